// One end of an attribute log on a connected Unix stream socket, driven by the
// activity loop.
//
// Input is cut into frames here: a frame whose length word is outside the log's
// bounds means the byte stream has lost its place, and the socket is closed. A
// whole frame goes first to the record hook (the mount protocol's records) and
// otherwise to the log connection; a record that fails is refused whole and
// traced, and the next one is handled; the records written in reaction to one
// read go out together. Output is buffered up to outputLimit bytes; EPOLLOUT is
// watched only while output is pending. Whenever the buffer drains, and whenever
// a write leaves it empty while the log still owes a flow-out, the log's
// flow-out runs (at the next turn when the write is the log's own).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "zyn/log/Adapter.h"
#include "zyn/mount/SocketDir.h"
#include "zyn/runtime/Trace.h"

namespace Zyn {

class LogSocket : public NboAttrLog::Transport {
public:
  using Ptr = Zyn::Ptr<LogSocket>;
  // A framework record with the announcement's entity id (1) that the owner may
  // take; true when it took it (an exception refuses the record).
  using RecordHook = std::function<bool(NboAttrLog::MsgHeader const& header, NboAttrLog::In& body)>;
  // The socket closed by itself (the peer left, a read or write failed, a frame
  // was broken). Runs once, from the activity loop.
  using ClosedHook = std::function<void(String8 const& why)>;
  // The output has drained and the log's flow-out has run.
  using RoomHook = std::function<void()>;

  // Room for the records of a whole window of 16-bit xids in flight (65536
  // requests of about 90 bytes with their removals): a full window flows without
  // falling back to resyncs, which stay for a peer that does not read.
  static constexpr std::size_t defaultOutputLimit = 8u << 20;
  static constexpr std::size_t readChunk = 32u * 1024;
  static constexpr int chunksPerTurn = 32;

  // Takes a connected non-blocking socket and watches it on the activity loop.
  // description names the peer in traces.
  LogSocket(int fd, String8 const& description);
  ~LogSocket() override;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  String8 const& description() const { return description_; }
  void recordHookIs(RecordHook h) { recordHook_ = std::move(h); }
  void closedHookIs(ClosedHook h) { closedHook_ = std::move(h); }
  void roomHookIs(RoomHook h) { roomHook_ = std::move(h); }

  // Closes at once; the closed hook does not run.
  void close();
  // Handles nothing more that the peer sent: the rest of the input already read,
  // and whatever comes later, stays unread. Once the output has drained and the
  // peer is known to have sent more, the socket closes as if the peer had gone
  // (the closed hook runs). For tools that play a peer that goes away.
  void dropUnreadIs();
  bool droppingUnread() const { return deaf_; }
  // The next bytes written go out short of their last byte, which is always
  // inside their last frame; nothing after them is sent, and once they have gone
  // the socket closes as if the peer had gone. For tools that play a peer that
  // dies while it writes.
  void dropMidFrameIs() { cutNext_ = true; }

  // ---- transport ----
  std::size_t room() const override;
  void write(String8 const& bytes) override;
  std::size_t pendingOutput() const { return out_.size() - outPos_; }
  // Buffered output beyond which the log keeps its changes as dirty bits
  // (defaultOutputLimit; tests take a small one).
  std::size_t outputLimit() const { return outputLimit_; }
  void outputLimitIs(std::size_t n) { outputLimit_ = n; }
  // Calls of write that had bytes to send.
  std::uint64_t writes() const { return writes_; }

  std::uint64_t framesRefused() const { return refused_; }

private:
  void onEvents(std::uint32_t events);
  // A chunk read whole (more may wait), the socket read dry, or the stream's
  // end (or a read error).
  enum class Read { full, drained, ended };
  Read readOne();
  void writeSome();
  // Sends what the socket takes now; the bytes it took.
  std::size_t sendFrom(char const* p, std::size_t n);
  void handleInput();
  void handleInputOnce();
  // held: the connection that the caller holds (no second reference for it).
  void handleOneFrame(unsigned char const* frame, std::size_t size, NboAttrLog::Connection const* held);
  // The output drained: the log's flow-out, then the room hook.
  void roomBack();
  void roomBackLater();
  void lost(String8 const& why);
  void lostLater(String8 const& why);
  // Dropping unread: closes once nothing is left to send and something was left unread.
  void dropWhenDone();
  // Cut inside a frame: closes once the bytes before the cut have gone.
  void closeOnceCut();
  void watch();

  // Received bytes, read straight into the spare room (a string would zero it
  // first, or take a copy of a read buffer).
  class Input {
  public:
    char const* data() const { return p_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Room for n more bytes at the end.
    char* spare(std::size_t n);
    void grew(std::size_t n) { size_ += n; }
    void append(Input const& o) {
      if (o.empty()) return;
      std::memcpy(spare(o.size_), o.p_.get(), o.size_);
      size_ += o.size_;
    }
    // Drops the first n bytes.
    void consume(std::size_t n);
    void swap(Input& o) noexcept {
      p_.swap(o.p_);
      std::swap(size_, o.size_);
      std::swap(cap_, o.cap_);
    }

  private:
    std::unique_ptr<char[]> p_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
  };

  int fd_;
  String8 description_;
  RecordHook recordHook_;
  ClosedHook closedHook_;
  RoomHook roomHook_;
  String8 out_;
  std::size_t outPos_ = 0;
  std::size_t outputLimit_ = defaultOutputLimit;
  std::uint64_t writes_ = 0;
  bool watchingOut_ = false;
  bool failed_ = false;
  bool roomPosted_ = false;
  bool deaf_ = false;
  bool cutNext_ = false;
  bool cut_ = false;
  bool handlingInput_ = false;
  bool readWhileHandling_ = false;
  bool unread_ = false;
  Input in_;
  std::uint64_t refused_ = 0;
};

// A non-blocking stream socket connected to a socket name of a directory; -1,
// the reason in *why and the errno of connect in *err (0 for other failures)
// when that fails.
int socketConnect(String8 const& dir, String8 const& name, String8* why, int* err = nullptr);

}  // namespace Zyn
