// pellix-bench-local: the client in local mode (MDIO_AGENT_LOCAL, the request
// table and the bus status in the process) with an in-process responder, next to
// the hand-written path of bench/HandPath.h.
//
//   pellix-bench-local run <pellix|hand> <count>
//       1000 transactions to warm up, then count more, each from doNewRequest
//       through the responder to the callback and the request's removal. Run it
//       under callgrind with two counts: the difference of the instruction
//       totals over the difference of the counts is the cost of one transaction.
//   pellix-bench-local memory <pellix|hand>
//       65536 requests left outstanding (nobody answers); prints the resident
//       size before and after and the bytes per request, callback included.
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

constexpr unsigned warmUp = 1000;
constexpr unsigned outstanding = 65536;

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
    if (notifier()->requestIteratorConst().isMemberOf(xid)) {
      QuorlClient::Response r(xid);
      r.dataIs(Zyn::String8("\xbe\xef", 2));
      status_->responseIs(r);
    } else {
      status_->responseDel(xid);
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

void issue(Hand::Client& client) {
  client.doNewRequest(1, 3, 2, 5, 1, 0x1a, std::string(), 1, std::string(), false, std::make_shared<HandDone>());
}

// ---- the two measures ------------------------------------------------------------------

int run(std::string const& mode, unsigned long count) {
  unsigned long total = warmUp + count;
  if (mode == "pellix") {
    auto client = localClient();
    Zyn::Ptr<Responder> responder(new Responder(client->status()));
    responder->notifierIs(client->config());
    responder->isRegisteredNotifieeIs(true);
    for (unsigned long i = 0; i < total; ++i) issue(*client);
    responder->isRegisteredNotifieeIs(false);
  } else if (mode == "hand") {
    Hand::Table<Hand::Request> requests;
    Hand::Table<Hand::Response> responses;
    Hand::Client client(requests, responses);
    Hand::Responder responder(requests, responses);
    for (unsigned long i = 0; i < total; ++i) issue(client);
  } else {
    return 1;
  }
  std::printf("completed %llu of %lu\n", (unsigned long long)completed, total);
  return completed == total ? 0 : 3;
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int memory(std::string const& mode) {
  long before = 0, after = 0;
  if (mode == "pellix") {
    auto client = localClient();
    before = residentBytes();
    for (unsigned i = 0; i < outstanding; ++i) issue(*client);
    after = residentBytes();
    if (client->config()->zynRequestMap().size() != outstanding) return 3;
  } else if (mode == "hand") {
    Hand::Table<Hand::Request> requests;
    Hand::Table<Hand::Response> responses;
    Hand::Client client(requests, responses);
    before = residentBytes();
    for (unsigned i = 0; i < outstanding; ++i) issue(client);
    after = residentBytes();
    if (client.outstanding() != outstanding) return 3;
  } else {
    return 1;
  }
  std::printf("MEMORY %s outstanding=%u rss_before=%ld rss_after=%ld bytes_per_request=%.1f\n", mode.c_str(),
              outstanding, before, after, double(after - before) / outstanding);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
    char* end = nullptr;
    unsigned long n = std::strtoul(argv[3], &end, 10);
    if (*end || n > 100000000) return 1;
    return run(argv[2], n);
  }
  if (argc == 3 && std::strcmp(argv[1], "memory") == 0) return memory(argv[2]);
  std::fprintf(stderr, "usage: pellix-bench-local run <pellix|hand> <count> | memory <pellix|hand>\n");
  return 1;
}
