// pellix-bench-local: the client in local mode (MDIO_AGENT_LOCAL, the request
// table and the bus status in the process) with an in-process responder, next to
// the hand-written paths of bench/HandPath.h (hand: standard ordered containers;
// flat: flat tables indexed by the 16-bit xid).
//
//   pellix-bench-local run <pellix|hand|flat> <count> [unanswered]
//       First `unanswered` requests that nobody answers (the responder starts
//       after them), then 66000 transactions to warm up (one whole cycle of the
//       16-bit xids, so that the tables' slots all exist), then count more, each from
//       doNewRequest through the responder to the callback and the request's
//       removal. Run it under callgrind with two counts: the difference of the
//       instruction totals over the difference of the counts is the cost of one
//       transaction.
//   pellix-bench-local memory <pellix|hand|flat>
//       Requests left outstanding (nobody answers), each with its own callback:
//       the resident size at 16384 and at 65000 gives the marginal bytes per
//       request (the slope); the line's value at zero, less the size before the
//       client, is the fixed cost of the client.
//   pellix-bench-local memory-socket
//       The same in socket mode against an agent that never answers (its pid in
//       PELLIX_BENCH_HOLD_AGENT_PID, agent id 1): the slope of this process and of
//       the agent, and the fixed cost of the client in each. A client of agent 0
//       (the answering one) comes first: it pays for the library's start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "HandPath.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"

namespace {

constexpr unsigned warmUp = 66000;
constexpr unsigned fewer = 16384;
constexpr unsigned outstanding = 65000;

std::uint64_t completed = 0;

// ---- the library -------------------------------------------------------------------

class Done : public QuorlClient::Callback {
public:
  Done() : QuorlClient::Callback("bench") {}
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    if (status && data.size() == 2) ++completed;
  }
};

// Answers each request that appears in the table and removes the answer once
// the request has gone, as the agent does.
class Responder : public Pellix::Config::Notifiee {
public:
  explicit Responder(Zyn::Ptr<QuorlClient::Status> const& status) : status_(status) {}
  void onRequest(QuorlClient::Xid const& xid) override {
    if (notifier()->zynRequestMap().contains(xid)) {
      QuorlClient::Response r(xid);
      r.dataIs(Zyn::String8("\xbe\xef", 2));
      status_->responseIs(std::move(r));
    } else {
      status_->responseErase(xid);
    }
  }

private:
  Zyn::Ptr<QuorlClient::Status> status_;
};

Zyn::Ptr<Pellix::Client> localClient() {
  ::setenv("MDIO_AGENT_LOCAL", "1", 1);
  auto dir = Zyn::Entity::singleton<Pellix::MdioDir>();
  auto client = dir->pellixIs(Zyn::activityManager()->config()->sysname(), true, "bench", Hardware::QuorlAgentId(0));
  if (!client || !client->config() || !client->status()) {
    std::fprintf(stderr, "pellix-bench-local: the local client has no request table or bus status\n");
    std::exit(2);
  }
  return client;
}

void issue(Pellix::Client& client) {
  client.doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(3), Hardware::Mdio::BusId(2),
                      Hardware::Mdio::PortAddr(5), U5(1), 0x1a, Zyn::String8(), 1, Zyn::String8(), false,
                      QuorlClient::Callback::Ptr(new Done()));
}

// ---- by hand ------------------------------------------------------------------------

class HandDone : public Hand::Callback {
public:
  void call(bool status, std::string const& data) override {
    if (status && data.size() == 2) ++completed;
  }
};

template <class HandClient>
void issue(HandClient& client) {
  client.doNewRequest(1, 3, 2, 5, 1, 0x1a, std::string(), 1, std::string(), false, std::make_shared<HandDone>());
}

// ---- the two measures ------------------------------------------------------------------

// The hand-written path with its two tables; the responder starts after the
// requests left unanswered.
template <template <class> class Table, class Callbacks>
void runHand(unsigned long unanswered, unsigned long total) {
  Table<Hand::Request> requests;
  Table<Hand::Response> responses;
  Hand::ClientOf<Table, Callbacks> client(requests, responses);
  for (unsigned long i = 0; i < unanswered; ++i) issue(client);
  completed = 0;
  Hand::ResponderOf<Table> responder(requests, responses);
  for (unsigned long i = 0; i < total; ++i) issue(client);
}

int run(std::string const& mode, unsigned long count, unsigned long unanswered) {
  unsigned long total = warmUp + count;
  if (mode == "pellix") {
    auto client = localClient();
    for (unsigned long i = 0; i < unanswered; ++i) issue(*client);
    completed = 0;
    Zyn::Ptr<Responder> responder(new Responder(client->status()));
    responder->notifierIs(client->config());
    responder->isRegisteredNotifieeIs(true);
    for (unsigned long i = 0; i < total; ++i) issue(*client);
    responder->isRegisteredNotifieeIs(false);
  } else if (mode == "hand") {
    runHand<Hand::MapTable, Hand::MapCallbacks>(unanswered, total);
  } else if (mode == "flat") {
    runHand<Hand::FlatTable, Hand::FlatCallbacks>(unanswered, total);
  } else {
    return 1;
  }
  std::printf("completed %llu of %lu\n", (unsigned long long)completed, total);
  return completed == total ? 0 : 3;
}

long residentBytes(std::string const& pid = "self") {
  std::ifstream statm("/proc/" + pid + "/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Resident sizes: before the client, with `fewer` and with `outstanding`
// requests outstanding.
struct Sizes {
  long before = 0, atFewer = 0, atAll = 0;
  double slope() const { return double(atAll - atFewer) / (outstanding - fewer); }
  double fixed() const { return double(atFewer) - slope() * fewer - double(before); }
};

void printMemory(char const* mode, char const* side, Sizes const& s) {
  std::printf("MEMORY %s side=%s outstanding=%u..%u rss_before=%ld rss_fewer=%ld rss_after=%ld bytes_per_request=%.1f "
              "fixed_bytes=%.0f\n",
              mode, side, fewer, outstanding, s.before, s.atFewer, s.atAll, s.slope(), s.fixed());
}

template <template <class> class Table, class Callbacks>
bool handMemory(Sizes& s) {
  s.before = residentBytes();
  Table<Hand::Request> requests;
  Table<Hand::Response> responses;
  Hand::ClientOf<Table, Callbacks> client(requests, responses);
  for (unsigned i = 0; i < fewer; ++i) issue(client);
  s.atFewer = residentBytes();
  for (unsigned i = fewer; i < outstanding; ++i) issue(client);
  s.atAll = residentBytes();
  return client.outstanding() == outstanding;
}

int memory(std::string const& mode) {
  Sizes s;
  if (mode == "pellix") {
    s.before = residentBytes();
    auto client = localClient();
    for (unsigned i = 0; i < fewer; ++i) issue(*client);
    s.atFewer = residentBytes();
    for (unsigned i = fewer; i < outstanding; ++i) issue(*client);
    s.atAll = residentBytes();
    if (client->config()->zynRequestMap().size() != outstanding) return 3;
  } else if (mode == "hand") {
    if (!handMemory<Hand::MapTable, Hand::MapCallbacks>(s)) return 3;
  } else if (mode == "flat") {
    if (!handMemory<Hand::FlatTable, Hand::FlatCallbacks>(s)) return 3;
  } else {
    return 1;
  }
  printMemory(mode.c_str(), "client", s);
  return 0;
}

// Socket mode: a client of an agent, its mounts complete.
Zyn::Ptr<Pellix::Client> socketClient(char const* name, unsigned agent) {
  auto dir = Zyn::Entity::singleton<Pellix::MdioDir>();
  auto client =
      dir->pellixIs(Zyn::activityManager()->config()->sysname(), false, name, Hardware::QuorlAgentId(agent));
  if (!Zyn::activityManager()->runUntil([&] { return client->config() && client->status(); }, 10.0)) {
    std::fprintf(stderr, "pellix-bench-local: the mounts of client %s did not complete within 10 s\n", name);
    std::exit(2);
  }
  return client;
}

// Runs the loop until the agent's resident size stays the same over two
// consecutive quarter seconds (at most 10 s): it has taken in what was sent.
void settle(std::string const& agent) {
  long last = -1;
  for (int i = 0; i < 40; ++i) {
    Zyn::activityManager()->runUntil([] { return false; }, 0.25);
    long now = residentBytes(agent);
    if (now == last) return;
    last = now;
  }
}

int memorySocket() {
  char const* pid = std::getenv("PELLIX_BENCH_HOLD_AGENT_PID");
  if (!pid || !*pid) {
    std::fprintf(stderr, "pellix-bench-local: PELLIX_BENCH_HOLD_AGENT_PID names no agent\n");
    return 1;
  }
  std::string agent = pid;
  ::unsetenv("MDIO_AGENT_LOCAL");
  // The first client (of agent 0) pays for the library's start.
  auto first = socketClient("benchfirst", 0);
  settle(agent);
  Sizes self, peer;
  self.before = residentBytes();
  peer.before = residentBytes(agent);
  auto client = socketClient("bench", 1);
  settle(agent);
  long selfFixed = residentBytes() - self.before, peerFixed = residentBytes(agent) - peer.before;
  for (unsigned i = 0; i < fewer; ++i) issue(*client);
  settle(agent);
  self.atFewer = residentBytes();
  peer.atFewer = residentBytes(agent);
  for (unsigned i = fewer; i < outstanding; ++i) issue(*client);
  settle(agent);
  self.atAll = residentBytes();
  peer.atAll = residentBytes(agent);
  if (client->callbacks() != outstanding) return 3;
  printMemory("socket", "client", self);
  printMemory("socket", "agent", peer);
  std::printf("MEMORY socket fixed_per_client client=%ld agent=%ld\n", selfFixed, peerFixed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto number = [](char const* text, unsigned long max, unsigned long& n) {
    char* end = nullptr;
    n = std::strtoul(text, &end, 10);
    return *text && !*end && n <= max;
  };
  unsigned long n = 0, unanswered = 0;
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "run") == 0) {
    if (!number(argv[3], 100000000, n) || (argc == 5 && !number(argv[4], 65000, unanswered))) return 1;
    return run(argv[2], n, unanswered);
  }
  if (argc == 3 && std::strcmp(argv[1], "memory") == 0) return memory(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "memory-socket") == 0) return memorySocket();
  std::fprintf(stderr,
               "usage: pellix-bench-local run <pellix|hand|flat> <count> [unanswered] | memory <pellix|hand|flat> | "
               "memory-socket\n");
  return 1;
}
