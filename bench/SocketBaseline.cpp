// The transport's limit: the bytes of MDIO transactions moved over a plain Unix
// stream socket between this process and a forked peer, with nothing of the
// library in between. The peer plays the agent at the byte level only: for each
// request frame it sends a response frame, for each removal a removal.
#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <optional>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Peer.h"
#include "Wire.h"
#include "zyn/runtime/Activity.h"

namespace Bench {
namespace {

TxnFrames const& frames() {
  static TxnFrames f = txnFrames(readRequest(7), readResponse(7));
  return f;
}

// How a side waits for its input.
enum class Wait {
  blocking,  // in read
  epoll,     // in epoll_wait, then a non-blocking read
  polling,   // epoll_wait without sleeping for up to the poll budget, then as epoll
};

double seconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Waits in epoll_wait for input on one socket, as a process with an event loop
// does before it reads; with a budget, it polls first as the library's loop does
// while an answer is due.
class EpollWait {
public:
  EpollWait(int fd, double pollSeconds) : ep_(::epoll_create1(0)), pollSeconds_(pollSeconds) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
  ~EpollWait() { ::close(ep_); }
  void wait() {
    epoll_event ev;
    if (pollSeconds_ > 0) {
      double const end = seconds() + pollSeconds_;
      do {
        if (::epoll_wait(ep_, &ev, 1, 0) > 0) return;
      } while (seconds() < end);
    }
    while (::epoll_wait(ep_, &ev, 1, -1) < 0) {
    }
  }

private:
  int ep_;
  double pollSeconds_;
};

// The library's budget, so that the polling baseline polls as long as it does.
double pollSeconds(Wait w) { return w == Wait::polling ? Zyn::activityManager()->config()->pollUs() * 1e-6 : 0; }

std::optional<EpollWait> waiterOf(int fd, Wait w) {
  std::optional<EpollWait> loop;
  if (w == Wait::blocking) return loop;
  setNonBlocking(fd);
  loop.emplace(fd, pollSeconds(w));
  return loop;
}

// The peer: one write of all the answers to what one read brought.
int answeringPeer(int fd, Wait w) {
  TxnFrames const& f = frames();
  std::optional<EpollWait> loop = waiterOf(fd, w);
  InFrames in;
  std::string out;
  for (;;) {
    if (loop) loop->wait();
    if (!in.readSome(fd)) return 0;
    char const* p;
    std::size_t n;
    while (in.next(p, n)) out += frameAttributeId(p, n) > 0 ? f.response : f.responseDel;
    if (!out.empty()) {
      writeAll(fd, out.data(), out.size());
      out.clear();
    }
  }
}
int plainAgent(int fd) { return answeringPeer(fd, Wait::blocking); }

// One transaction outstanding: our removal of the last one and the next request
// in one write, the peer's removal and response in one write back. Both sides
// wait the same way: blocking reads, epoll_wait (the floor of an event loop's
// round trip), or epoll_wait after a poll.
void pingPong(benchmark::State& state, Wait w) {
  TxnFrames const& f = frames();
  std::string ping = f.requestDel + f.request;
  Peer peer([w](int fd) { return answeringPeer(fd, w); });
  std::optional<EpollWait> loop = waiterOf(peer.fd(), w);
  InFrames in;
  for (auto _ : state) {
    writeAll(peer.fd(), ping.data(), ping.size());
    for (bool answered = false; !answered;) {
      char const* p;
      std::size_t n;
      while (in.next(p, n))
        if (frameAttributeId(p, n) > 0) answered = true;
      if (answered) break;
      if (loop) loop->wait();
      if (!in.readSome(peer.fd())) {
        state.SkipWithError("peer closed the socket");
        return;
      }
    }
  }
  state.counters["bytes_out"] = double(ping.size());
  state.counters["bytes_back"] = double(f.backBytes());
  if (w == Wait::polling) state.counters["poll_us"] = pollSeconds(w) * 1e6;
}

// window transactions outstanding at every moment: each response is answered at
// once by the removal and a new request, queued and written in as few system
// calls as the socket allows. One iteration is one completed transaction.
void streaming(benchmark::State& state, std::size_t window) {
  TxnFrames const& f = frames();
  std::string reissue = f.requestDel + f.request;
  Peer peer(plainAgent);
  int fd = peer.fd();
  setNonBlocking(fd);
  OutQueue out;
  for (std::size_t i = 0; i < window; ++i) out.append(f.request);
  InFrames in;
  std::uint64_t completed = 0;
  std::uint64_t wanted = 0;
  auto pump = [&]() -> bool {
    pollfd pfd{fd, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&pfd, 1, -1) < 0) return true;
    if (pfd.revents & POLLOUT) out.writeSome(fd);
    if (pfd.revents & (POLLIN | POLLHUP)) {
      if (!in.readSome(fd)) return false;
      char const* p;
      std::size_t n;
      while (in.next(p, n)) {
        if (frameAttributeId(p, n) <= 0) continue;
        ++completed;
        out.append(reissue);
      }
      out.writeSome(fd);
    }
    return true;
  };
  for (auto _ : state) {
    ++wanted;
    while (completed < wanted)
      if (!pump()) {
        state.SkipWithError("peer closed the socket");
        return;
      }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["window"] = double(window);
}

}  // namespace

void registerSocketBaselines() {
  for (auto [name, w] : {std::pair{"Baseline/UnixPingPong", Wait::blocking}, {"Baseline/UnixPingPongEpoll", Wait::epoll},
                         {"Baseline/UnixPingPongPolling", Wait::polling}})
    benchmark::RegisterBenchmark(name, [w = w](benchmark::State& s) { pingPong(s, w); })->UseRealTime();
  for (std::size_t w : pipelineWindows())
    benchmark::RegisterBenchmark(("Baseline/UnixStream/w" + std::to_string(w)).c_str(),
                                 [w](benchmark::State& s) { streaming(s, w); })
        ->UseRealTime();
}

}  // namespace Bench
