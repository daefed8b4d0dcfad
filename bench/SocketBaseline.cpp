// The transport's limit: the bytes of MDIO transactions moved over a plain Unix
// stream socket between this process and a forked peer, with nothing of the
// library in between. The peer plays the agent at the byte level only: for each
// request frame it sends a response frame, for each removal a removal.
#include <poll.h>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Peer.h"
#include "Wire.h"

namespace Bench {
namespace {

TxnFrames const& frames() {
  static TxnFrames f = txnFrames(readRequest(7), readResponse(7));
  return f;
}

// The peer: blocking reads, and one write of all the answers to what one read
// brought.
int plainAgent(int fd) {
  TxnFrames const& f = frames();
  InFrames in;
  std::string out;
  for (;;) {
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

// One transaction outstanding: our removal of the last one and the next request
// in one write, the peer's removal and response in one write back.
void pingPong(benchmark::State& state) {
  TxnFrames const& f = frames();
  std::string ping = f.requestDel + f.request;
  Peer peer(plainAgent);
  InFrames in;
  for (auto _ : state) {
    writeAll(peer.fd(), ping.data(), ping.size());
    for (bool answered = false; !answered;) {
      char const* p;
      std::size_t n;
      while (in.next(p, n))
        if (frameAttributeId(p, n) > 0) answered = true;
      if (!answered && !in.readSome(peer.fd())) {
        state.SkipWithError("peer closed the socket");
        return;
      }
    }
  }
  state.counters["bytes_out"] = double(ping.size());
  state.counters["bytes_back"] = double(f.backBytes());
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
  benchmark::RegisterBenchmark("Baseline/UnixPingPong", pingPong)->UseRealTime();
  for (std::size_t w : pipelineWindows())
    benchmark::RegisterBenchmark(("Baseline/UnixStream/w" + std::to_string(w)).c_str(),
                                 [w](benchmark::State& s) { streaming(s, w); })
        ->UseRealTime();
}

}  // namespace Bench
