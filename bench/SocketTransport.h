// A transport of the attribute log over a connected, non-blocking Unix stream
// socket, for the replication benchmark: it writes what the socket takes at once
// and keeps the rest; its room is what it may still keep. When pump() frees room
// after the log ran out of it, the log's flow-out runs.
#pragma once

#include "Peer.h"
#include "zyn/log/Adapter.h"

namespace Bench {

class SocketTransport : public Zyn::NboAttrLog::Transport {
public:
  SocketTransport(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
  std::size_t room() const override { return out_.size() < limit_ ? limit_ - out_.size() : 0; }
  void write(Zyn::String8 const& bytes) override {
    ++writes_;
    out_.append(bytes.data(), bytes.size());
    out_.writeSome(fd_);
  }
  // Writes what the socket takes now; true when nothing is left.
  bool pump() {
    bool wasFull = room() == 0;
    out_.writeSome(fd_);
    if (wasFull && room() > 0 && connection()) connection()->handleRoom();
    return out_.empty();
  }
  bool idle() const { return out_.empty(); }
  std::uint64_t writes() const { return writes_; }

private:
  int fd_;
  std::size_t limit_;
  OutQueue out_;
  std::uint64_t writes_ = 0;
};

}  // namespace Bench
