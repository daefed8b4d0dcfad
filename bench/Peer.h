// A peer process for the two-process benchmarks: forked with one end of a Unix
// stream socket pair, it runs a function and exits. Closing our end tells it to
// stop; the destructor then waits for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace Bench {

class Peer {
public:
  // Runs body(fd) in a child; the child exits with body's return value. The
  // parent keeps the other end (fd()).
  explicit Peer(std::function<int(int fd)> const& body);
  ~Peer();
  Peer(Peer const&) = delete;
  Peer& operator=(Peer const&) = delete;

  int fd() const { return fd_; }
  // Closes our end and waits for the child; its exit status (-1 if it died).
  int finish();

private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

// The other end has gone.
struct EndOfStream {};

// Blocking helpers on a socket: std::runtime_error on a failure, EndOfStream
// when the other end has closed.
void writeAll(int fd, char const* p, std::size_t n);
void setNonBlocking(int fd);
void setBuffers(int fd, int bytes);

// A byte queue to write out without blocking: what the socket does not take now
// stays for the next call.
class OutQueue {
public:
  void append(std::string const& s) { buf_.append(s); }
  void append(char const* p, std::size_t n) { buf_.append(p, n); }
  std::size_t size() const { return buf_.size() - off_; }
  bool empty() const { return size() == 0; }
  // Writes what the socket takes; false when it took nothing (EAGAIN).
  bool writeSome(int fd);

private:
  std::string buf_;
  std::size_t off_ = 0;
};

// Received bytes cut into frames of the attribute log.
class InFrames {
public:
  explicit InFrames(std::size_t capacity = 1 << 20);
  ~InFrames();
  InFrames(InFrames const&) = delete;
  InFrames& operator=(InFrames const&) = delete;
  // Reads what is there and fits; false at the end of the stream. With a
  // non-blocking socket, returns true having read nothing on EAGAIN.
  bool readSome(int fd);
  // The next whole frame, or false. The frame stays valid until readSome.
  bool next(char const*& frame, std::size_t& size);

private:
  char* buf_;
  std::size_t cap_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace Bench
