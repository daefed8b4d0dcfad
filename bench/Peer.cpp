/*
 * Forks a child joined to the parent by a Unix stream socket pair, and supplies the I/O helpers
 * around it: a blocking write loop, an output queue and a buffer that cuts received bytes into
 * frames. Queued bytes wait behind an offset until writeSome has sent them. Received bytes go from
 * readSome to next, whose frames point into the buffer that the following readSome may move. A
 * vanished peer shows up as EndOfStream when writing and as false from readSome.
 */
#include "Peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Wire.h"

namespace Bench {

namespace {
std::runtime_error sysError(char const* what) { return std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }
}  // namespace

Peer::Peer(std::function<int(int fd)> const& body) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw sysError("socketpair");
  // Text still buffered here would be copied into the child by fork, and its own flush of stderr
  // would print it again.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = ::fork();
  if (pid_ < 0) throw sysError("fork");
  if (pid_ == 0) {
    ::close(sv[0]);
    // The parent may go away with our answers unread: that is the end, not a fault.
    ::signal(SIGPIPE, SIG_IGN);
    int rc = 1;
    try {
      rc = body(sv[1]);
    } catch (EndOfStream const&) {
      rc = 0;
    } catch (std::exception const& e) {
      std::fprintf(stderr, "bench peer: %s\n", e.what());
    }
    // _exit skips the exit handlers and stdio flushing inherited from the parent, so the error
    // text must be flushed by hand.
    std::fflush(stderr);
    ::_exit(rc);
  }
  ::close(sv[1]);
  fd_ = sv[0];
}

Peer::~Peer() { finish(); }

int Peer::finish() {
  // Closing comes before waiting: a child blocked in read leaves only at end of stream, so the
  // reverse order could hang. Both members are reset, which makes the destructor's repeat call
  // return 0 at once.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ <= 0) return 0;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeAll(int fd, char const* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) throw EndOfStream();
      throw sysError("write");
    }
    p += w;
    n -= std::size_t(w);
  }
}

void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) throw sysError("fcntl");
}

void setBuffers(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool OutQueue::writeSome(int fd) {
  if (empty()) return true;
  ssize_t w = ::write(fd, buf_.data() + off_, size());
  if (w < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    if (errno == EPIPE || errno == ECONNRESET) throw EndOfStream();
    throw sysError("write");
  }
  off_ += std::size_t(w);
  // The sent prefix is dropped only once it passes 1 MiB and half the buffer, so an erase moves
  // fewer bytes than were already sent. With 3 MiB buffered and 2 MiB sent, 1 MiB moves.
  if (off_ == buf_.size()) {
    buf_.clear();
    off_ = 0;
  } else if (off_ > (1u << 20) && off_ > buf_.size() / 2) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  return true;
}

InFrames::InFrames(std::size_t capacity) : buf_(new char[capacity]), cap_(capacity) {}
InFrames::~InFrames() { delete[] buf_; }

bool InFrames::readSome(int fd) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buf_, buf_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // With no room left, read would be asked for 0 bytes and its 0 would pass for the end of the
  // stream.
  if (end_ == cap_) throw std::runtime_error("frame larger than the receive buffer");
  ssize_t r;
  do {
    r = ::read(fd, buf_ + end_, cap_ - end_);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == ECONNRESET) return false;
    throw sysError("read");
  }
  end_ += std::size_t(r);
  return r > 0;
}

bool InFrames::next(char const*& frame, std::size_t& size) {
  std::size_t avail = end_ - begin_;
  std::size_t len = frameLength(buf_ + begin_, avail);
  if (len == 0 || len > avail) return false;
  frame = buf_ + begin_;
  size = len;
  begin_ += len;
  return true;
}

}  // namespace Bench
