// Test support: the MDIO agent played inside the test process. In local mode the
// client makes its request table and bus status in the process; an Agent watches
// one agent's table and answers each new request through the activity loop, so
// that completions come after doNewRequest has returned, as with a real agent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "mdio/MdioVorn.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"
#include "zyn/mount/Dir.h"

namespace accessTest {

// Before the first client of the process is made.
inline void localModeIs() { ::setenv("MDIO_AGENT_LOCAL", "1", 1); }

inline Zyn::String8 clientName() { return Zyn::format("%d", static_cast<int>(::getpid())); }
inline Zyn::String8 sysname() { return Zyn::activityManager()->config()->sysname(); }

inline Zyn::Ptr<Pellix::Client> clientOf(unsigned agentId) {
  return Zyn::Entity::singleton<Pellix::MdioDir>()->pellixIs(sysname(), true, clientName(),
                                                             Hardware::QuorlAgentId(agentId));
}

// Work posted by agents and not yet run.
inline int& agentWorkPosted() {
  static int n = 0;
  return n;
}

// Runs the activity loop until the agents' posted work is done.
inline void pump() {
  for (int turn = 0; turn < 100 && agentWorkPosted() > 0; ++turn) Zyn::activityManager()->runOnce(0);
  EXPECT_EQ(agentWorkPosted(), 0) << "the agents' work did not settle";
}

class Agent : public Pellix::Config::Notifiee {
public:
  using Ptr = Zyn::Ptr<Agent>;
  using Answer = std::function<QuorlClient::Response(Pellix::Request const&)>;

  // The agent of that id, its client made when absent. It sees the requests that
  // reach the table from now on.
  static Ptr of(unsigned agentId) {
    clientOf(agentId);
    Zyn::Dir::Ptr agentDir = Zyn::globalDir()->dir(sysname())->dir("mdio")->dir(Zyn::format("%u", agentId));
    auto config = Zyn::ptr_cast<Pellix::Config>(agentDir->dir("config")->entityRef(clientName()));
    auto status = Zyn::ptr_cast<QuorlClient::Status>(agentDir->dir("status")->entityRef(clientName()));
    EXPECT_TRUE(config && status) << "agent " << agentId << " has no local table or status";
    Ptr agent(new Agent(status));
    agent->notifierIs(config);
    agent->isRegisteredNotifieeIs(true);
    return agent;
  }

  // A read answers 2 x count bytes 0x10, 0x11, ...; anything else answers no data.
  static QuorlClient::Response success(Pellix::Request const& r) {
    QuorlClient::Response response(r.xid());
    if (!r.write() && r.blobletPath().empty())
      for (unsigned i = 0; i < 2u * r.count(); ++i) response.dataIs(response.data() + char(0x10 + i));
    return response;
  }

  // Every request that reached the table, in order.
  std::vector<Pellix::Request> requests;
  // While holding, requests wait for respond().
  bool holding = false;
  Answer answer = &Agent::success;

  void respond(QuorlClient::Xid xid, std::uint32_t code, Zyn::String8 const& data) {
    QuorlClient::Response response(xid);
    response.codeIs(code);
    response.dataIs(data);
    post([status = status_, response] { status->responseIs(response); });
  }

  void onRequest(QuorlClient::Xid const& xid) override {
    auto config = notifier();
    if (!config->requestIteratorConst().isMemberOf(xid)) {
      // The request has left the table: its response goes too.
      post([status = status_, xid] { status->responseDel(xid); });
      return;
    }
    Pellix::Request const request = config->request(xid);
    requests.push_back(request);
    if (holding) return;
    QuorlClient::Response const response = answer(request);
    respond(xid, response.code(), response.data());
  }

  Zyn::Ptr<QuorlClient::Status> const& status() const { return status_; }

private:
  explicit Agent(Zyn::Ptr<QuorlClient::Status> const& status) : status_(status) {}
  static void post(std::function<void()> work) {
    ++agentWorkPosted();
    Zyn::activityManager()->post([work = std::move(work)] {
      --agentWorkPosted();
      work();
    });
  }

  Zyn::Ptr<QuorlClient::Status> status_;
};

// A base address from its fields.
struct Route {
  unsigned agentId = 0, txnType = 0, accelId = 0, busId = 0, portAddr = 0, devAddr = 0, address = 0;
  Mdio::VornAddress address64() const {
    Mdio::VornAddress a;
    a.agentIdIs(agentId);
    a.txnTypeIs(std::uint64_t(txnType));
    a.accelIdIs(accelId);
    a.busIdIs(busId);
    a.portAddrIs(std::uint64_t(portAddr));
    a.devAddrIs(std::uint64_t(devAddr));
    a.addressIs(address);
    return a;
  }
  U64 value() const { return address64().value(); }
};

}  // namespace accessTest
