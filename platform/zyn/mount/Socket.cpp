#include "zyn/mount/Socket.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "zyn/runtime/Activity.h"

namespace Zyn {

namespace {
constexpr char const* fileName = "Socket";

}  // namespace

LogSocket::LogSocket(int fd, String8 const& description) : fd_(fd), description_(description) {
  activityManager()->fdReactorIs(fd_, EPOLLIN, [this](std::uint32_t ev) { onEvents(ev); });
}

LogSocket::~LogSocket() { close(); }

void LogSocket::close() {
  if (fd_ < 0) return;
  activityManager()->fdReactorDel(fd_);
  ::close(fd_);
  fd_ = -1;
  out_.clear();
  outPos_ = 0;
  in_.clear();
}

std::size_t LogSocket::room() const {
  if (fd_ < 0 || failed_ || cut_) return 0;
  std::size_t p = pendingOutput();
  return p < outputLimit_ ? outputLimit_ - p : 0;
}

void LogSocket::write(String8 const& bytes) {
  if (fd_ < 0 || failed_ || bytes.empty() || cut_) return;
  ++writes_;
  std::size_t n = bytes.size();
  if (cutNext_) {
    cutNext_ = false;
    cut_ = true;
    --n;
  }
  bool hadPending = pendingOutput() > 0;
  if (!hadPending) {
    // Sent from the caller's bytes; only what the socket does not take now is kept.
    std::size_t sent = sendFrom(bytes.data(), n);
    if (fd_ >= 0 && !failed_ && sent < n) {
      out_.assign(bytes, sent, n - sent);
      outPos_ = 0;
    }
    watch();
  } else {
    out_.append(bytes, 0, n);
    writeSome();
  }
  if (cut_) return closeOnceCut();
  // Drained here, no EPOLLOUT will come: what the log owes (a batch that outgrew
  // the room leaves dirty bits) or what waited for the drain goes at the next turn.
  if (fd_ >= 0 && !failed_ && pendingOutput() == 0 && (hadPending || (connection() && connection()->flowOutOwed())))
    roomBackLater();
}

std::size_t LogSocket::sendFrom(char const* p, std::size_t n) {
  std::size_t sent = 0;
  while (fd_ >= 0 && !failed_ && sent < n) {
    ssize_t k = ::send(fd_, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      sent += std::size_t(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Called from inside the log's output: the loss is handled at the next turn.
    failed_ = true;
    lostLater(String8("write failed: ") + std::strerror(errno));
  }
  if (sent) activityManager()->outputSent();
  return sent;
}

void LogSocket::writeSome() {
  outPos_ += sendFrom(out_.data() + outPos_, out_.size() - outPos_);
  if (failed_) return;
  if (outPos_ == out_.size()) {
    // A burst's buffer is given back once it has gone; a usual one is kept.
    if (out_.capacity() > NboAttrLog::keptBufferCapacity) String8().swap(out_);
    out_.clear();
    outPos_ = 0;
  }
  watch();
  if (cut_) closeOnceCut();
}

void LogSocket::closeOnceCut() {
  if (fd_ >= 0 && !failed_ && pendingOutput() == 0) lostLater("cut inside a frame");
}

void LogSocket::watch() {
  if (fd_ < 0) return;
  bool want = pendingOutput() > 0;
  if (want == watchingOut_) return;
  watchingOut_ = want;
  activityManager()->fdReactorEventsIs(fd_, EPOLLIN | (want ? EPOLLOUT : 0u));
}

void LogSocket::roomBack() {
  if (connection()) connection()->handleRoom();
  if (fd_ >= 0 && roomHook_) roomHook_();
}

void LogSocket::roomBackLater() {
  if (roomPosted_) return;
  roomPosted_ = true;
  Ptr self(this);
  activityManager()->post([self] {
    self->roomPosted_ = false;
    // Output pending again: EPOLLOUT brings the room back when it drains.
    if (self->fd_ < 0 || self->failed_ || self->pendingOutput() > 0) return;
    Zyn::Ptr<NboAttrLog::Connection> log(self->connection());
    self->roomBack();
  });
}

void LogSocket::lostLater(String8 const& why) {
  Ptr self(this);
  activityManager()->post([self, why] { self->lost(why); });
}

void LogSocket::lost(String8 const& why) {
  if (fd_ < 0) return;
  close();
  if (auto hook = std::move(closedHook_)) {
    closedHook_ = nullptr;
    hook(why);
  }
}

void LogSocket::dropUnreadIs() { deaf_ = true; }

void LogSocket::dropWhenDone() {
  if (fd_ >= 0 && deaf_ && unread_ && pendingOutput() == 0) lost("dropped with the peer's last records unread");
}

void LogSocket::onEvents(std::uint32_t events) {
  Ptr self(this);
  Zyn::Ptr<NboAttrLog::Connection> log(connection());
  if (events & EPOLLOUT) {
    std::size_t before = pendingOutput();
    writeSome();
    if (fd_ >= 0 && !failed_ && before > 0 && pendingOutput() == 0) roomBack();
  }
  if (fd_ < 0) return;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    // Each chunk read is handled, and what it caused sent, before the next is
    // read: the peer works on the answers while this end reads on, and the
    // records of a window in flight keep moving in several batches instead of
    // merging into one that each end handles while the other waits.
    for (int i = 0; i < chunksPerTurn && fd_ >= 0; ++i) {
      Read r = readOne();
      handleInput();
      // Inside a frame's handling the end waits for the frames before it; the
      // loop reports it again.
      if (r == Read::ended && fd_ >= 0 && !handlingInput_) lost("closed by the peer");
      if (r != Read::full) break;
    }
  }
  dropWhenDone();
}

char* LogSocket::Input::spare(std::size_t n) {
  if (cap_ - size_ < n) {
    std::size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> p(new char[cap]);
    if (size_) std::memcpy(p.get(), p_.get(), size_);
    p_.swap(p);
    cap_ = cap;
  }
  return p_.get() + size_;
}

void LogSocket::Input::consume(std::size_t n) {
  if (n >= size_) {
    size_ = 0;
    return;
  }
  std::memmove(p_.get(), p_.get() + n, size_ - n);
  size_ -= n;
}

// One read of at most a chunk into the input.
LogSocket::Read LogSocket::readOne() {
  for (;;) {
    ssize_t n = ::read(fd_, in_.spare(readChunk), readChunk);
    if (n > 0) {
      in_.grew(std::size_t(n));
      if (handlingInput_) readWhileHandling_ = true;
      return std::size_t(n) < readChunk ? Read::drained : Read::full;
    }
    if (n == 0) return Read::ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::drained;
    ZYN_TRACE(zynTrace(), 1, description_, fileName, "readOne", "read failed: " << std::strerror(errno));
    return Read::ended;
  }
}

void LogSocket::handleInput() {
  // A frame's handling may turn the loop (a nested wait) and so read more here:
  // that waits behind the frames being handled and comes after them, in order.
  if (handlingInput_) return;
  FlagScope handling(handlingInput_);
  do {
    readWhileHandling_ = false;
    handleInputOnce();
  } while (readWhileHandling_ && fd_ >= 0 && !deaf_);
}

void LogSocket::handleInputOnce() {
  using namespace NboAttrLog;
  // Frames are handled in place. The bytes are ours for the loop: a frame whose
  // handling closes the socket (which clears in_) does not free them under it.
  Input buf;
  buf.swap(in_);
  std::size_t pos = 0;
  {
    // What the frames' handling writes goes out in one send, when the loop ends.
    Zyn::Ptr<Connection> log(connection());
    std::optional<Connection::Batch> batch;
    if (log) batch.emplace(*log);
    auto const* bytes = reinterpret_cast<unsigned char const*>(buf.data());
    while (fd_ >= 0 && !deaf_) {
      std::size_t avail = buf.size() - pos;
      if (avail < lengthWordSize) break;
      std::uint32_t len = NboAttrLog::be32(bytes + pos);
      if (len < minFrameLength || len > maxFrameLength) {
        String8 why = format("broken frame: length %" PRIu32 " outside %zu to %" PRIu32, len, minFrameLength, maxFrameLength);
        ZYN_TRACE(zynTrace(), 0, description_, fileName, "handleInput", why << "; closing the connection");
        lost(why);
        return;
      }
      if (avail - lengthWordSize < len) break;
      std::size_t at = pos;
      pos += lengthWordSize + len;
      handleOneFrame(bytes + at, lengthWordSize + len, log.ptr());
    }
  }
  if (fd_ < 0) return;
  if (deaf_) {
    // Left unread, now and later.
    unread_ = unread_ || pos < buf.size() || !in_.empty();
    in_.clear();
    return;
  }
  // The partial frame stays, ahead of anything read meanwhile.
  buf.consume(pos);
  buf.append(in_);
  // A burst's buffer is given back once it has been handled, as the output's is.
  if (buf.empty() && buf.capacity() > NboAttrLog::keptBufferCapacity) buf = Input();
  in_.swap(buf);
}

void LogSocket::handleOneFrame(unsigned char const* frame, std::size_t size, NboAttrLog::Connection const* held) {
  using namespace NboAttrLog;
  try {
    FrameView f = frameView(frame, size);
    if (recordHook_ && f.header.kind() == RecordKind::attribute && f.header.entityId == orphanEntityId &&
        f.header.attributeId != orphanId) {
      In body(f.body, f.body + f.bodySize);
      if (recordHook_(f.header, body)) return;
    }
    Connection* log = connection();
    if (!log) return;
    Zyn::Ptr<Connection> hold(log == held ? nullptr : log);
    log->handleFrame(f);
  } catch (BrokenConnectionException const& e) {
    lost(String8("log broken: ") + e.what());
  } catch (std::exception const& e) {
    ++refused_;
    ZYN_TRACE(zynTrace(), 1, description_, fileName, "handleOneFrame", "refused a record: " << e.what());
  }
}

int socketConnect(String8 const& dir, String8 const& name, String8* why, int* err) {
  if (err) *err = 0;
  sockaddr_un addr;
  socklen_t len;
  try {
    len = socketAddress(dir, name, &addr);
  } catch (std::exception const& e) {
    *why = e.what();
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = String8("socket: ") + std::strerror(errno);
    return -1;
  }
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr const*>(&addr), len);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    *why = String8("connect to ") + addr.sun_path + ": " + std::strerror(e);
    if (err) *err = e;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace Zyn
