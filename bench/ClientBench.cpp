// Socket mode: the client against an agent process (pellix-sim-agent unless
// PELLIX_AGENT names another), one transaction outstanding and many. bench/run.sh
// starts the agent and names its command in PELLIX_BENCH_AGENT; without it these
// benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "Benchmarks.h"
#include "Report.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"
#include "zyn/mount/Mount.h"

namespace Bench {
namespace {

std::uint64_t completed = 0;
std::uint64_t failed = 0;
std::uint64_t issuedTotal = 0;
std::uint64_t reissue = 0;
bool refill = false;
// When set, each callback issues the next request itself, as a caller that
// starts the next transaction from the completion of the last one does.
Pellix::Client* chained = nullptr;

void issue(Pellix::Client& client);

// A callback object per request, taken from a free list as a caller issuing a
// million requests a second keeps them: from malloc, with a window of them
// allocated and freed in bursts, each cost about 375 instructions a transaction
// (callgrind), a tenth of the client's work, none of it the library's.
class Done : public QuorlClient::Callback {
public:
  Done() : QuorlClient::Callback("bench") {}
  static void* operator new(std::size_t n) {
    if (n != sizeof(Done) || freeList().empty()) return ::operator new(n);
    void* p = freeList().back();
    freeList().pop_back();
    return p;
  }
  static void operator delete(void* p, std::size_t n) {
    if (n == sizeof(Done))
      freeList().push_back(p);
    else
      ::operator delete(p);
  }
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    ++completed;
    if (!status) ++failed;
    // Pipelined, the next one is issued after the callback has returned (the
    // answered request still holds its transaction id here, and a read's
    // completions then go out as one batch of requests).
    if (refill) ++reissue;
    if (chained) issue(*chained);
  }

private:
  static std::vector<void*>& freeList() {
    static std::vector<void*> v;
    return v;
  }
};

void issue(Pellix::Client& client) {
  ++issuedTotal;
  client.doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(3), Hardware::Mdio::BusId(2),
                      Hardware::Mdio::PortAddr(5), U5(1), 0x1a, Zyn::String8(), 1, Zyn::String8(), false,
                      QuorlClient::Callback::Ptr(new Done()));
}

// PELLIX_BENCH_AGENT: the command of the agent that bench/run.sh started
// (PELLIX_AGENT, else the simulated agent), shown in each socket benchmark's label.
std::string agentText() {
  char const* a = std::getenv("PELLIX_BENCH_AGENT");
  return a ? a : "";
}

std::string agentMissing() {
  if (agentText().empty())
    return "no agent: bench/run.sh starts one (PELLIX_AGENT, else pellix-sim-agent) and names it in PELLIX_BENCH_AGENT";
  return "";
}

// The client of agent 0, its mounts complete; null (and why) when they do not
// complete within 10 s.
Zyn::Ptr<Pellix::Client> socketClient(std::string& why) {
  why = agentMissing();
  if (!why.empty()) return nullptr;
  static Zyn::Ptr<Pellix::Client> client;
  bool up = false;
  try {
    if (!client) {
      auto dir = Zyn::Entity::singleton<Pellix::MdioDir>();
      client = dir->pellixIs(Zyn::activityManager()->config()->sysname(), false, "bench", Hardware::QuorlAgentId(0));
    }
    up = Zyn::activityManager()->runUntil([&] { return client->config() && client->status(); }, 10.0);
  } catch (std::exception const& e) {
    why = std::string("the client could not start: ") + e.what();
    return nullptr;
  }
  if (!up) {
    why = "the client's mounts did not complete within 10 s";
    return nullptr;
  }
  return client;
}

// The log connection that carries the client's request table, or null.
Zyn::NboAttrLog::Connection* configLog(Pellix::Client& client) {
  if (!client.mdioDir()) return nullptr;
  auto dir = client.mdioDir()->dir("config");
  if (!dir) return nullptr;
  auto mount = Zyn::ptr_cast<Zyn::SocketMount>(dir->mount(client.clientName()));
  if (!mount || !mount->adapter()) return nullptr;
  return mount->adapter()->connection();
}

// Records issued per write: 1024 request records (about 55 KiB) stay well inside
// the room of the log's socket (1 MiB). A batch larger than the room makes the
// log fall back to a resync that nothing starts when the socket then takes
// everything at once (see bench/README.md).
constexpr std::uint64_t batchRecords = 1024;

// Issues n requests, their records in as few writes as the log allows.
void issueMany(Pellix::Client& client, std::uint64_t n) {
  auto* log = configLog(client);
  if (!log) {
    for (; n; --n) issue(client);
    return;
  }
  while (n) {
    Zyn::NboAttrLog::Connection::Batch batch(*log);
    for (std::uint64_t k = 0; k < batchRecords && n; ++k, --n) issue(client);
  }
}

// System calls that read and write, of this process or of the agent (its pid in
// PELLIX_BENCH_AGENT_PID), from /proc/<pid>/io; zero when unreadable.
struct Syscalls {
  double reads = 0, writes = 0;
};
Syscalls syscallsOf(std::string const& pid) {
  Syscalls s;
  std::ifstream io("/proc/" + pid + "/io");
  std::string key;
  double v;
  while (io >> key >> v) {
    if (key == "syscr:") s.reads = v;
    if (key == "syscw:") s.writes = v;
  }
  return s;
}
std::string agentPid() {
  char const* p = std::getenv("PELLIX_BENCH_AGENT_PID");
  return p ? p : "";
}

// CPU time (nanoseconds) of every thread of a process so far, from
// /proc/<pid>/task/*/schedstat; zero when unreadable.
double cpuNsOf(std::string const& pid) {
  std::string dir = "/proc/" + pid + "/task";
  double total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream st(dir + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (st >> ns) total += ns;
  }
  ::closedir(d);
  return total;
}

// Counters of system calls and of CPU time per transaction over a timed loop,
// of this process and of the agent: both do the work of a transaction.
class SyscallCount {
public:
  SyscallCount()
      : self_(syscallsOf("self")),
        agent_(agentPid().empty() ? Syscalls() : syscallsOf(agentPid())),
        selfCpu_(cpuNsOf("self")),
        agentCpu_(agentPid().empty() ? 0 : cpuNsOf(agentPid())) {}
  void report(benchmark::State& state) const {
    double n = double(state.iterations());
    if (n <= 0) return;
    Syscalls s = syscallsOf("self");
    state.counters["reads_per_tx"] = (s.reads - self_.reads) / n;
    state.counters["writes_per_tx"] = (s.writes - self_.writes) / n;
    state.counters["cpu_ns_per_tx"] = (cpuNsOf("self") - selfCpu_) / n;
    if (agentPid().empty()) return;
    Syscalls a = syscallsOf(agentPid());
    state.counters["agent_reads_per_tx"] = (a.reads - agent_.reads) / n;
    state.counters["agent_writes_per_tx"] = (a.writes - agent_.writes) / n;
    state.counters["agent_cpu_ns_per_tx"] = (cpuNsOf(agentPid()) - agentCpu_) / n;
  }

private:
  Syscalls self_, agent_;
  double selfCpu_, agentCpu_;
};

constexpr double stallSeconds = 10.0;

// Runs the loop until upTo transactions have completed, calling between turns;
// false when no transaction completed for stallSeconds.
template <class Between>
bool await(std::uint64_t upTo, Between&& between) {
  while (completed < upTo) {
    std::uint64_t before = completed;
    bool moved = Zyn::activityManager()->runUntil(
        [&] {
          between();
          return completed != before;
        },
        stallSeconds);
    if (!moved) return false;
  }
  return true;
}

bool drain(std::uint64_t upTo) {
  return await(upTo, [] {});
}

// What is stuck: requests whose response the bus status holds although the
// client was never told, requests without any response, and what the log owes.
std::string stallText(Pellix::Client& client) {
  std::size_t answered = 0, unanswered = 0;
  for (auto it = client.config()->requestIteratorConst(); it; ++it)
    (client.status()->hasResponse(it.key()) ? answered : unanswered)++;
  std::string why = "no transaction completed for " + std::to_string(int(stallSeconds)) + " s: " +
                    std::to_string(client.callbacks()) + " outstanding, " + std::to_string(answered) +
                    " with a response in the bus status that was never delivered, " + std::to_string(unanswered) +
                    " without a response";
  if (auto* log = configLog(client)) {
    auto sa = client.config()->zynNboAttrLogSa(log);
    if (sa && sa->flowOutPending()) why += "; the request table still owes the agent a resync";
    if (auto* t = dynamic_cast<Zyn::LogSocket*>(log->transport()))
      why += "; " + std::to_string(t->pendingOutput()) + " bytes wait in the socket's output";
  }
  return why;
}

// One outstanding. Chained: each callback issues the next request, so the
// removal of the answered request and the next request leave in one write, as in
// the ping-pong; otherwise the next one is issued after the loop has returned.
void roundTripBody(benchmark::State& state, bool chain) {
  std::string why;
  auto client = socketClient(why);
  if (!client) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetLabel("agent: " + agentText() + (chain ? "; issued from the callback" : "; issued after the loop returns"));
  refill = false;
  std::uint64_t wanted = completed;
  SyscallCount calls;
  if (chain) {
    chained = client.ptr();
    issue(*client);
  }
  bool stalled = false;
  for (auto _ : state) {
    if (!chain) issue(*client);
    ++wanted;
    if (!await(wanted, [] {})) {
      stalled = true;
      break;
    }
  }
  chained = nullptr;
  calls.report(state);
  // The chain's last request completes untimed.
  if (stalled || !drain(issuedTotal)) state.SkipWithError(stallText(*client).c_str());
  if (failed) state.SkipWithError("the agent answered with a failure code");
}

void pipelinedBody(benchmark::State& state, std::size_t window) {
  std::string why;
  auto client = socketClient(why);
  if (!client) {
    state.SkipWithError(why.c_str());
    return;
  }
  refill = true;
  reissue = 0;
  issueMany(*client, window);
  std::uint64_t wanted = completed;
  SyscallCount calls;
  bool stalled = false;
  for (auto _ : state) {
    ++wanted;
    stalled = !await(wanted, [&] {
      std::uint64_t n = reissue;
      reissue = 0;
      issueMany(*client, n);
    });
    if (stalled) break;
  }
  calls.report(state);
  state.SetLabel("agent: " + agentText() +
                 (configLog(*client) ? "; requests issued in batches" : "; no log connection found: requests unbatched"));
  refill = false;
  // After the timed loop: what is still outstanding completes untimed.
  bool drained = drain(issuedTotal);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["window"] = double(window);
  if (stalled || !drained) state.SkipWithError(stallText(*client).c_str());
  if (failed) state.SkipWithError("the agent answered with a failure code");
}

// A run that starts with requests still outstanding from a stalled one measures
// nothing; an exception (all transaction ids taken) ends the run, not the program.
template <class Body>
void guarded(benchmark::State& state, Body&& body) {
  std::string why;
  auto client = socketClient(why);
  if (client && client->callbacks() != 0) {
    state.SkipWithError((std::to_string(client->callbacks()) + " requests are still outstanding from an earlier run").c_str());
    return;
  }
  try {
    body();
  } catch (std::exception const& e) {
    state.SkipWithError(e.what());
  }
}

void roundTrip(benchmark::State& state, bool chain) {
  guarded(state, [&] { roundTripBody(state, chain); });
}
void pipelined(benchmark::State& state, std::size_t window) {
  guarded(state, [&] { pipelinedBody(state, window); });
}

}  // namespace

// The windows of the pipelined runs; the baseline streams the same ones.
std::vector<std::size_t> const& pipelineWindows() {
  static std::vector<std::size_t> const w = {16, 256, 1024, 4096, 65536};
  return w;
}

void registerClientBenchmarks() {
  benchmark::RegisterBenchmark("Library/SocketRoundTrip", [](benchmark::State& s) { roundTrip(s, true); })
      ->UseRealTime();
  benchmark::RegisterBenchmark("Library/SocketRoundTripAfterLoop", [](benchmark::State& s) { roundTrip(s, false); })
      ->UseRealTime();
  for (std::size_t w : pipelineWindows())
    benchmark::RegisterBenchmark(("Library/SocketPipelined/w" + std::to_string(w)).c_str(),
                                 [w](benchmark::State& s) { pipelined(s, w); })
        ->UseRealTime();
}

void clientSummary() {
  timeRatioIs("round_trip_vs_unix_ping_pong", "Library/SocketRoundTrip", "Baseline/UnixPingPong", Goal::atMost, 1.3,
              "one outstanding, the next issued from the callback");
  double io = nsPerIteration("Baseline/SiocgmiiregLo");
  double best = 0, at256 = -1, worstAbove = -1;
  std::size_t bestWindow = 0;
  for (std::size_t window : pipelineWindows()) {
    std::string w = std::string("w").append(std::to_string(window));
    std::string lib = "Library/SocketPipelined/" + w;
    std::string base = "Baseline/UnixStream/" + w;
    if (window == 1024) {
      // Throughput ratio: transactions per second of the library over the plain
      // socket's, that is the plain socket's time per transaction over the library's.
      timeRatioIs("throughput_vs_unix_stream/" + w, base, lib, Goal::atLeast, 0.15, "library tx/s over plain tx/s");
    }
    double l = nsPerIteration(lib), b = nsPerIteration(base);
    if (l > 0) {
      double tx = 1e9 / l;
      figureIs("library_tx_per_s/" + w, tx, "tx/s");
      if (tx > best) best = tx, bestWindow = window;
      if (window == 256) at256 = tx;
      if (window > 256 && (worstAbove < 0 || tx < worstAbove)) worstAbove = tx;
    }
    if (b > 0) figureIs("plain_socket_tx_per_s/" + w, 1e9 / b, "tx/s");
    if (l > 0 && b > 0) figureIs("throughput_vs_unix_stream/" + w, b / l, "ratio");
    // The CPU of both processes that do a transaction's work, against the one
    // system call of the kernel's own path.
    double c = counterOf(lib, "cpu_ns_per_tx"), a = counterOf(lib, "agent_cpu_ns_per_tx");
    if (c >= 0) figureIs("client_cpu_per_tx/" + w, c, "ns");
    if (a >= 0) figureIs("agent_cpu_per_tx/" + w, a, "ns");
    if (window != 1024 && window != 65536) continue;
    if (c < 0 || a < 0 || io <= 0)
      skipIs("pipelined_cpu_vs_siocgmiireg/" + w, "no CPU figures of the client and the agent, or no ioctl time");
    else
      ratioIs("pipelined_cpu_vs_siocgmiireg/" + w, (c + a) / io, Goal::atMost, 1.0,
              "CPU of client and agent per pipelined transaction over one MII ioctl");
  }
  if (best > 0) {
    ratioIs("best_library_tx_per_s_in_millions", best / 1e6, Goal::atLeast, 1.0,
            "at window " + std::to_string(bestWindow));
  }
  if (at256 > 0 && worstAbove > 0)
    ratioIs("throughput_above_w256_over_w256", worstAbove / at256, Goal::atLeast, 0.9,
            "the lowest tx/s of the larger windows over w256's; 0.9 allows for the spread of one run");
  double rt = nsPerIteration("Library/SocketRoundTrip"), pp = nsPerIteration("Baseline/UnixPingPong");
  if (rt > 0) figureIs("library_round_trip", rt / 1e3, "us");
  double after = nsPerIteration("Library/SocketRoundTripAfterLoop");
  if (after > 0) figureIs("library_round_trip_issued_after_the_loop", after / 1e3, "us");
  if (after > 0 && pp > 0) figureIs("round_trip_issued_after_the_loop_vs_unix_ping_pong", after / pp, "ratio");
  if (pp > 0) figureIs("unix_ping_pong", pp / 1e3, "us");
  double ppe = nsPerIteration("Baseline/UnixPingPongEpoll");
  if (ppe > 0) figureIs("unix_ping_pong_through_epoll_wait", ppe / 1e3, "us");
  if (rt > 0 && ppe > 0) figureIs("round_trip_vs_unix_ping_pong_through_epoll_wait", rt / ppe, "ratio");
  if (io > 0) figureIs("siocgmiireg_lo", io, "ns");
}

}  // namespace Bench
