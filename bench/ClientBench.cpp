// Socket mode: the client against an agent process (pellix-sim-agent unless
// PELLIX_AGENT names another), one transaction outstanding and many. bench/run.sh
// starts the agent and names its command in PELLIX_BENCH_AGENT; without it these
// benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "Benchmarks.h"
#include "Report.h"
#include "mdio/MdioVorn.h"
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

// The agents that bench/run.sh starts, by agent id, each with its pid in a
// variable of the environment. Agent 1 is the one that never answers
// (pellix-bench-local memory-socket).
struct Agent {
  unsigned id;
  char const* pidVariable;
  char const* what;
};
Agent const mainAgent{0, "PELLIX_BENCH_AGENT_PID", "the agent with polling off"};
Agent const pollingAgent{2, "PELLIX_BENCH_POLLING_AGENT_PID", "the simulated agent polling at its default budget"};
Agent const slowAgent{3, "PELLIX_BENCH_SLOW_AGENT_PID", "the simulated agent answering after --delay 0.001"};
Agent const pinnedAgent{4, "PELLIX_BENCH_PINNED_AGENT_PID", "the simulated agent under taskset -c 0"};
Agent const pinnedOffAgent{5, "PELLIX_BENCH_PINNED_OFF_AGENT_PID",
                           "the simulated agent under taskset -c 0 with polling off"};
// The access method makes a client of its own, one that dies with its
// connection, so it has an agent of its own: as agent 0.
Agent const vornAgent{6, "PELLIX_BENCH_VORN_AGENT_PID", "a second agent as agent 0, polling off"};

std::string pidOf(Agent const& agent) {
  char const* p = std::getenv(agent.pidVariable);
  return p ? p : "";
}

std::string agentMissing(Agent const& agent) {
  if (agentText().empty())
    return "no agent: bench/run.sh starts one (PELLIX_AGENT, else pellix-sim-agent) and names it in PELLIX_BENCH_AGENT";
  if (agent.id != mainAgent.id && pidOf(agent).empty())
    return std::string("needs ") + agent.what + " (bench/run.sh starts it and names its pid in " + agent.pidVariable + ")";
  return "";
}

// The client of an agent, its mounts complete; null (and why) when they do not
// complete within 10 s.
Zyn::Ptr<Pellix::Client> socketClient(std::string& why, Agent const& agent = mainAgent) {
  why = agentMissing(agent);
  if (!why.empty()) return nullptr;
  static std::map<unsigned, Zyn::Ptr<Pellix::Client>> clients;
  Zyn::Ptr<Pellix::Client>& client = clients[agent.id];
  bool up = false;
  try {
    if (!client) {
      auto dir = Zyn::Entity::singleton<Pellix::MdioDir>();
      client = dir->pellixIs(Zyn::activityManager()->config()->sysname(), false, "bench",
                             Hardware::QuorlAgentId(agent.id));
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

// This process's poll budget for the life of a benchmark (none: the default).
class ClientBudget {
public:
  explicit ClientBudget(std::optional<std::uint32_t> us) : saved_(config()->pollUs()) {
    if (us) config()->pollUsIs(*us);
  }
  ~ClientBudget() { config()->pollUsIs(saved_); }
  ClientBudget(ClientBudget const&) = delete;
  ClientBudget& operator=(ClientBudget const&) = delete;

private:
  static Zyn::Ptr<Zyn::ActivityManagerConfig> config() { return Zyn::activityManager()->config(); }
  std::uint32_t saved_;
};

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

// Counters of system calls, of CPU time and of this process's polls per
// transaction over a timed loop, of this process and of the agent (agentPid,
// empty when unknown): both do the work of a transaction.
class SyscallCount {
public:
  explicit SyscallCount(std::string agentPid)
      : agentPid_(std::move(agentPid)),
        self_(syscallsOf("self")),
        agent_(agentPid_.empty() ? Syscalls() : syscallsOf(agentPid_)),
        selfCpu_(cpuNsOf("self")),
        agentCpu_(agentPid_.empty() ? 0 : cpuNsOf(agentPid_)),
        polls_(Zyn::activityManager()->pollCounts()) {}
  void report(benchmark::State& state) const {
    double n = double(state.iterations());
    if (n <= 0) return;
    Syscalls s = syscallsOf("self");
    state.counters["reads_per_tx"] = (s.reads - self_.reads) / n;
    state.counters["writes_per_tx"] = (s.writes - self_.writes) / n;
    state.counters["cpu_ns_per_tx"] = (cpuNsOf("self") - selfCpu_) / n;
    auto const& p = Zyn::activityManager()->pollCounts();
    state.counters["polls_per_tx"] = double(p.started - polls_.started) / n;
    state.counters["poll_us_per_tx"] = (p.seconds - polls_.seconds) * 1e6 / n;
    state.counters["polls_by_event_per_tx"] = double(p.byEvent - polls_.byEvent) / n;
    state.counters["one_cpu_refusals"] = double(p.oneCpu - polls_.oneCpu);
    if (agentPid_.empty()) return;
    Syscalls a = syscallsOf(agentPid_);
    state.counters["agent_reads_per_tx"] = (a.reads - agent_.reads) / n;
    state.counters["agent_writes_per_tx"] = (a.writes - agent_.writes) / n;
    state.counters["agent_cpu_ns_per_tx"] = (cpuNsOf(agentPid_) - agentCpu_) / n;
  }
  std::uint64_t pollsStarted() const { return Zyn::activityManager()->pollCounts().started - polls_.started; }

private:
  std::string agentPid_;
  Syscalls self_, agent_;
  double selfCpu_, agentCpu_;
  Zyn::ActivityManager::PollCounts polls_;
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

bool oneCpuOnly() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

// Polls started by the pinned round trips, all repetitions together.
std::uint64_t pinnedPolls = 0;
bool pinnedRan = false;

// One transaction outstanding against an agent, with this process's poll budget
// (none: the default).
struct RoundTripCase {
  Agent const* agent;
  bool chain;
  std::optional<std::uint32_t> clientBudget;
  bool pinned;  // needs this process on one CPU (bench/run.sh runs it under taskset -c 0)
};

// One outstanding. Chained: each callback issues the next request, so the
// removal of the answered request and the next request leave in one write, as in
// the ping-pong; otherwise the next one is issued after the loop has returned.
void roundTripBody(benchmark::State& state, RoundTripCase const& c, Pellix::Client& client) {
  if (c.pinned && !oneCpuOnly()) {
    state.SkipWithError("needs this process on one CPU: bench/run.sh runs it under taskset -c 0");
    return;
  }
  ClientBudget budget(c.clientBudget);
  state.SetLabel("agent: " + (c.agent->id == mainAgent.id ? agentText() : std::string(c.agent->what)) +
                 (c.chain ? "; issued from the callback" : "; issued after the loop returns") +
                 "; this process polls up to " + std::to_string(Zyn::activityManager()->config()->pollUs()) + " us");
  refill = false;
  std::uint64_t wanted = completed;
  SyscallCount calls(pidOf(*c.agent));
  if (c.chain) {
    chained = &client;
    issue(client);
  }
  bool stalled = false;
  for (auto _ : state) {
    if (!c.chain) issue(client);
    ++wanted;
    if (!await(wanted, [] {})) {
      stalled = true;
      break;
    }
  }
  chained = nullptr;
  calls.report(state);
  if (c.pinned) {
    pinnedPolls += calls.pollsStarted();
    pinnedRan = true;
  }
  // The chain's last request completes untimed.
  if (stalled || !drain(issuedTotal)) state.SkipWithError(stallText(client).c_str());
  if (failed) state.SkipWithError("the agent answered with a failure code");
}

void pipelinedBody(benchmark::State& state, std::size_t window, Pellix::Client& client) {
  refill = true;
  reissue = 0;
  issueMany(client, window);
  std::uint64_t wanted = completed;
  SyscallCount calls(pidOf(mainAgent));
  bool stalled = false;
  for (auto _ : state) {
    ++wanted;
    stalled = !await(wanted, [&] {
      std::uint64_t n = reissue;
      reissue = 0;
      issueMany(client, n);
    });
    if (stalled) break;
  }
  calls.report(state);
  state.SetLabel("agent: " + agentText() +
                 (configLog(client) ? "; requests issued in batches" : "; no log connection found: requests unbatched"));
  refill = false;
  // After the timed loop: what is still outstanding completes untimed.
  bool drained = drain(issuedTotal);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["window"] = double(window);
  if (stalled || !drained) state.SkipWithError(stallText(client).c_str());
  if (failed) state.SkipWithError("the agent answered with a failure code");
}

// The address of register 2 of clause 22 port 1 of an agent, as the access
// method takes it.
Mdio::VornAddress port1Register2(unsigned agentId) {
  Mdio::VornAddress a;
  a.agentIdIs(agentId);
  a.txnTypeIs(std::uint64_t(1));
  a.portAddrIs(std::uint64_t(1));
  a.addressIs(2);
  return a;
}

// Reads one register through the access method, each read started from the
// completion of the previous one, as a status poll makes them.
class SerialReads : public Hardware::VornRequest::NotifieeConst {
public:
  explicit SerialReads(Zyn::Ptr<Hardware::VornRequest> const& request) : request_(request) {
    notifierIs(request);
    isRegisteredNotifieeIs(true);
  }
  void onStatus() override {
    auto const s = request_->status();
    if (s != Zyn::Request::succeeded_ && s != Zyn::Request::failed_) return;
    ++completed;
    if (s == Zyn::Request::failed_) ++failed;
    if (going) start();
  }
  void start() {
    ++issuedTotal;
    request_->stateIs(0);
    request_->doMakeReadOp(0, 1);
    request_->stateIs(1);
  }
  bool going = false;

private:
  Zyn::Ptr<Hardware::VornRequest> request_;
};

void vornSerialReadBody(benchmark::State& state) {
  static auto reads = Zyn::Ptr<SerialReads>(new SerialReads(Hardware::VornRequest::VornRequestIs(
      "benchSerialRead", Mdio::Vorn::VornIs("benchPort1", port1Register2(vornAgent.id)))));
  state.SetLabel("agent: " + agentText() + "; one Mdio::Vorn read of one register at a time");
  std::uint64_t wanted = completed;
  SyscallCount calls(pidOf(vornAgent));
  reads->going = true;
  reads->start();
  bool stalled = false;
  for (auto _ : state) {
    ++wanted;
    if (!await(wanted, [] {})) {
      stalled = true;
      break;
    }
  }
  reads->going = false;
  calls.report(state);
  if (stalled || !drain(issuedTotal)) {
    auto client = Zyn::Entity::singleton<Pellix::MdioDir>()->pellix(Hardware::QuorlAgentId(vornAgent.id));
    state.SkipWithError(client ? stallText(*client).c_str() : "the access method's client has gone");
  }
  if (failed) state.SkipWithError("the agent answered with a failure code");
}

// The CPU of this process and of an agent over 5 s with nothing to do, both
// clients' mounts up.
void idleBody(benchmark::State& state) {
  std::string const pid = pidOf(pollingAgent);
  state.SetLabel(std::string("agent: ") + pollingAgent.what);
  Zyn::activityManager()->runUntil([] { return false; }, 0.2);  // the last answers of the runs before
  for (auto _ : state) {
    double const self = cpuNsOf("self"), agent = cpuNsOf(pid);
    auto const polls = Zyn::activityManager()->pollCounts().started;
    Zyn::activityManager()->runUntil([] { return false; }, 5.0);
    state.counters["client_cpu_ms"] = (cpuNsOf("self") - self) / 1e6;
    state.counters["agent_cpu_ms"] = (cpuNsOf(pid) - agent) / 1e6;
    state.counters["client_polls"] = double(Zyn::activityManager()->pollCounts().started - polls);
  }
}

// A run that starts with requests still outstanding from a stalled one measures
// nothing; an exception (all transaction ids taken) ends the run, not the program.
template <class Body>
void guarded(benchmark::State& state, Agent const& agent, Body&& body) {
  std::string why;
  auto client = socketClient(why, agent);
  if (!client) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (client->callbacks() != 0) {
    state.SkipWithError((std::to_string(client->callbacks()) + " requests are still outstanding from an earlier run").c_str());
    return;
  }
  try {
    body(*client);
  } catch (std::exception const& e) {
    state.SkipWithError(e.what());
  }
}

void roundTrip(benchmark::State& state, RoundTripCase const& c) {
  guarded(state, *c.agent, [&](Pellix::Client& client) { roundTripBody(state, c, client); });
}
void pipelined(benchmark::State& state, std::size_t window) {
  guarded(state, mainAgent, [&](Pellix::Client& client) { pipelinedBody(state, window, client); });
}

// The round trips by name: the default and the after-the-loop form against the
// agent with polling off, then the cases of polling.
std::vector<std::pair<std::string, RoundTripCase>> const& roundTrips() {
  static std::vector<std::pair<std::string, RoundTripCase>> const cases = {
      {"Library/SocketRoundTrip", {&mainAgent, true, std::nullopt, false}},
      {"Library/SocketRoundTripAfterLoop", {&mainAgent, false, std::nullopt, false}},
      {"Library/SocketRoundTripBothPolling", {&pollingAgent, true, std::nullopt, false}},
      {"Library/SocketRoundTripNoPolling", {&mainAgent, true, 0u, false}},
      {"Library/SlowAgentRoundTrip/polling", {&slowAgent, true, std::nullopt, false}},
      {"Library/SlowAgentRoundTrip/off", {&slowAgent, true, 0u, false}},
      {"Library/PinnedRoundTrip/polling", {&pinnedAgent, true, std::nullopt, true}},
      {"Library/PinnedRoundTrip/off", {&pinnedOffAgent, true, 0u, true}},
  };
  return cases;
}

}  // namespace

// The windows of the pipelined runs; the baseline streams the same ones.
std::vector<std::size_t> const& pipelineWindows() {
  static std::vector<std::size_t> const w = {16, 256, 1024, 4096, 65536};
  return w;
}

void registerClientBenchmarks() {
  for (auto const& [name, c] : roundTrips())
    benchmark::RegisterBenchmark(name.c_str(), [c = c](benchmark::State& s) { roundTrip(s, c); })->UseRealTime();
  benchmark::RegisterBenchmark("Library/VornSerialRead", [](benchmark::State& s) {
    std::string const why = agentMissing(vornAgent);
    if (!why.empty()) return s.SkipWithError(why.c_str());
    try {
      vornSerialReadBody(s);
    } catch (std::exception const& e) {
      s.SkipWithError(e.what());
    }
  })->UseRealTime();
  benchmark::RegisterBenchmark("Library/Idle5s", [](benchmark::State& s) {
    std::string why;
    if (!socketClient(why) || !socketClient(why, pollingAgent)) return s.SkipWithError(why.c_str());
    idleBody(s);
  })
      ->Iterations(1)
      ->UseRealTime();
  for (std::size_t w : pipelineWindows())
    benchmark::RegisterBenchmark(("Library/SocketPipelined/w" + std::to_string(w)).c_str(),
                                 [w](benchmark::State& s) { pipelined(s, w); })
        ->UseRealTime();
}

namespace {

// The round trips with and without polling, the serial access-method read, the
// slow agent, idle and pinned processes.
void pollingSummary() {
  std::string const pp = "Baseline/UnixPingPong";
  timeRatioIs("round_trip_both_polling_vs_unix_ping_pong", "Library/SocketRoundTripBothPolling", pp, Goal::atMost, 0.8,
              "this process and the simulated agent polling at their default");
  timeRatioIs("round_trip_no_polling_vs_unix_ping_pong_through_epoll_wait", "Library/SocketRoundTripNoPolling",
              "Baseline/UnixPingPongEpoll", Goal::atMost, 1.3, "polling off on both sides; by the median of three runs");
  timeRatioIs("serial_vorn_read_vs_unix_ping_pong", "Library/VornSerialRead", pp, Goal::atMost, 1.3,
              "one Mdio::Vorn read at a time, this process polling, the agent not");
  timeRatioIs("slow_agent_round_trip_polling_vs_off", "Library/SlowAgentRoundTrip/polling",
              "Library/SlowAgentRoundTrip/off", Goal::atMost, 1.05, "the agent answering after 1 ms");
  double const budget = Zyn::activityManager()->config()->pollUs();
  double const slowPoll = counterOf("Library/SlowAgentRoundTrip/polling", "poll_us_per_tx");
  if (slowPoll >= 0 && budget > 0)
    ratioIs("slow_agent_polling_per_request_in_budgets", slowPoll / budget, Goal::atMost, 1.0,
            "time this process polled per request over its budget of " + std::to_string(int(budget)) + " us");
  for (char const* side : {"client", "agent"}) {
    double const ms = counterOf("Library/Idle5s", std::string(side) + "_cpu_ms");
    if (ms >= 0)
      ratioIs(std::string("idle_") + side + "_cpu_ms_over_5s", ms, Goal::atMost, 5.0,
              "from schedstat; both polling at their default budget");
  }
  // Only the run under taskset -c 0 makes these.
  if (pinnedRan) {
    timeRatioIs("pinned_round_trip_polling_vs_off", "Library/PinnedRoundTrip/polling", "Library/PinnedRoundTrip/off",
                Goal::atMost, 1.1, "both processes under taskset -c 0");
    ratioIs("pinned_client_polls_started", double(pinnedPolls), Goal::atMost, 0,
            "polls this process started on one CPU, all repetitions");
  }

  // Each one-at-a-time run's time, CPU of both sides and polls per transaction.
  double const ppNs = nsPerIteration(pp);
  std::vector<std::string> serial;
  for (auto const& [name, c] : roundTrips()) serial.push_back(name);
  serial.push_back("Library/VornSerialRead");
  for (auto const& name : serial) {
    double const ns = nsPerIteration(name);
    if (ns <= 0) continue;
    std::string const n = name.substr(name.find('/') + 1);
    figureIs("round_trip_us/" + n, ns / 1e3, "us");
    if (ppNs > 0) figureIs("round_trip_vs_unix_ping_pong/" + n, ns / ppNs, "ratio");
    for (auto [counter, unit] : {std::pair{"cpu_ns_per_tx", "ns"}, {"agent_cpu_ns_per_tx", "ns"},
                                 {"polls_per_tx", "polls"}, {"polls_by_event_per_tx", "polls"},
                                 {"poll_us_per_tx", "us"}}) {
      double const v = counterOf(name, counter);
      if (v >= 0) figureIs(std::string(counter) + "/" + n, v, unit);
    }
  }
  double const ppp = nsPerIteration("Baseline/UnixPingPongPolling");
  if (ppp > 0) figureIs("unix_ping_pong_polling_us", ppp / 1e3, "us");
  if (ppp > 0 && ppNs > 0) figureIs("unix_ping_pong_polling_vs_blocking", ppp / ppNs, "ratio");
  double const idlePolls = counterOf("Library/Idle5s", "client_polls");
  if (idlePolls >= 0) figureIs("idle_client_polls_over_5s", idlePolls, "polls");
  double const pipelinedPolls = counterOf("Library/SocketPipelined/w1024", "polls_per_tx");
  if (pipelinedPolls >= 0) figureIs("polls_per_tx/SocketPipelined/w1024", pipelinedPolls, "polls");
}

}  // namespace

void clientSummary() {
  timeRatioIs("round_trip_vs_unix_ping_pong", "Library/SocketRoundTrip", "Baseline/UnixPingPong", Goal::atMost, 1.1,
              "one outstanding, the next issued from the callback; this process polling, the agent not; the median of "
              "three runs, and at most 1.2 in each");
  pollingSummary();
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
