// A blob written through the MDIO access method in local mode: the bloblet paths
// reach the request table, an agent played in the test answers them through the
// activity loop, and the writer follows the answers to its outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "BlobKit.h"
#include "mdio/MdioVorn.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/mount/Dir.h"

namespace {

using blobTest::attach;
using blobTest::Model;
using W = Mdio::BlobWriter;

// Watches one agent's request table and answers each new request at the next turn
// of the activity loop with the code that `code` gives for it.
class Responder : public Pellix::Config::Notifiee {
public:
  // Copies of the requests in order of arrival; they stay readable after the table has dropped the
  // entries.
  std::vector<Pellix::Request> requests;
  // The default code 0 counts as success for the writer. A test replaces this function to make
  // chosen requests fail.
  std::function<std::uint32_t(Pellix::Request const&)> code = [](Pellix::Request const&) { return 0u; };
  // Work handed to the loop and not yet run.
  int posted = 0;

  explicit Responder(Zyn::Ptr<QuorlClient::Status> const& status) : status_(status) {}

  // The callback comes both when a request appears and when it goes. An id no longer in the table
  // means the client is done with it, so its response is removed; an id still there is a new
  // request to answer. Either way the status changes only from the loop, not inside this callback.
  void onRequest(QuorlClient::Xid const& xid) override {
    auto config = notifier();
    if (!config->requestIteratorConst().isMemberOf(xid)) {
      // The posted work captures a plain `this`, so the responder must live until the work has
      // run; TearDown pumps for that reason.
      post([this, xid] { status_->responseDel(xid); });
      return;
    }
    Pellix::Request const r = config->request(xid);
    requests.push_back(r);
    QuorlClient::Response response(xid);
    response.codeIs(code(r));
    // Counts up from 1, so each response from this responder has its own serial.
    response.serialIs(++serial_);
    post([this, response] { status_->responseIs(response); });
  }

  // Runs the loop until the posted answers are done.
  void pump() {
    // Work may post more work, as when an answer leads to a request being removed, so the loop
    // goes on until the count is zero. The limit of 50 turns makes an endless exchange fail the
    // check below instead of hanging.
    for (int turn = 0; turn < 50 && posted > 0; ++turn) Zyn::activityManager()->runOnce(0);
    EXPECT_EQ(posted, 0);
  }

private:
  void post(std::function<void()> work) {
    ++posted;
    Zyn::activityManager()->post([this, work = std::move(work)] {
      --posted;
      work();
    });
  }
  Zyn::Ptr<QuorlClient::Status> status_;
  std::uint32_t serial_ = 0;
};

class BlobEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("MDIO_AGENT_LOCAL", "1", 1);
    Mdio::VornAddress base;
    base.agentIdIs(agentId);
    base.accelIdIs(3);
    base.busIdIs(4);
    base.portAddrIs(std::uint64_t(5));
    // Made after the local-mode variable is set and before the directories are looked up, since
    // those come from the access method.
    vorn = Mdio::Vorn::VornIs("vorn", base);

    Zyn::String8 const sysname = Zyn::activityManager()->config()->sysname();
    // The client's entries under config and status are named by the process id in decimal.
    Zyn::String8 const clientName = Zyn::format("%d", static_cast<int>(::getpid()));
    auto agentDir = Zyn::globalDir()->dir(sysname)->dir("mdio")->dir(Zyn::format("%u", agentId));
    ASSERT_TRUE(agentDir) << "the access method made no local client";
    auto config = Zyn::ptr_cast<Pellix::Config>(agentDir->dir("config")->entityRef(clientName));
    auto status = Zyn::ptr_cast<QuorlClient::Status>(agentDir->dir("status")->entityRef(clientName));
    ASSERT_TRUE(config && status);
    agent = attach(Zyn::Ptr<Responder>(new Responder(status)), config);
    req = Hardware::VornRequest::VornRequestIs("req", vorn);
  }
  void TearDown() override {
    // The check is needed because a failed assertion in SetUp can leave no agent, and TearDown
    // still runs then.
    if (agent) agent->pump();
  }

  static constexpr unsigned agentId = 41;
  Zyn::ManualTime time;
  Mdio::Vorn::Ptr vorn;
  Zyn::Ptr<Responder> agent;
  Hardware::VornRequest::Ptr req;
};

TEST_F(BlobEndToEnd, ABlobIsWrittenThroughTheAccessMethod) {
  Model m({0.5, 0.0});
  auto w = Mdio::blobWriterFactory("w", m.blob, Zyn::activityManager()->config()->clock(), req);
  w->stateIs(W::init);
  w->stateIs(W::started);
  // The request is already in the table, but its answer is only posted, so the writer stays in
  // flight until the pump.
  ASSERT_EQ(agent->requests.size(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletInFlight);

  agent->pump();
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  EXPECT_EQ(w->actualInternalState(), W::blobletSettling);
  // The first bloblet's delay is 0.5: at 0.4 nothing new is sent, and the further 0.1 releases the
  // second.
  time.advance(0.4);
  EXPECT_EQ(agent->requests.size(), 1u);
  time.advance(0.1);
  ASSERT_EQ(agent->requests.size(), 2u);

  agent->pump();
  // The last delay is 0.0, so moving the clock by nothing is enough to finish the write.
  time.advance(0.0);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->reason(), "success");
  EXPECT_EQ(w->state(), W::finished);

  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Pellix::Request const& r = agent->requests[i];
    EXPECT_EQ(r.blobletPath(), "fw.bin:grp:blobA:" + std::to_string(i));
    EXPECT_TRUE(r.write());
    // A bloblet request carries a path in place of data: count, data and addresses stay empty or
    // zero, while accelerator 3, bus 4 and port 5 come from the base address in SetUp.
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(r.data(), "");
    EXPECT_EQ(r.address(), 0u);
    EXPECT_EQ(r.devAddr().value(), 0u);
    EXPECT_EQ(r.accelId().value(), 3u);
    EXPECT_EQ(r.busId().value(), 4u);
    EXPECT_EQ(r.portAddr().value(), 5u);
  }
}

TEST_F(BlobEndToEnd, AnAgentsFailureFailsTheWrite) {
  Model m({0.1, 0.1, 0.1});
  // Only the second of three bloblets gets a nonzero code.
  agent->code = [](Pellix::Request const& r) { return r.blobletPath() == "fw.bin:grp:blobA:1" ? 5u : 0u; };
  auto w = Mdio::blobWriterFactory("w", m.blob, Zyn::activityManager()->config()->clock(), req);
  w->stateIs(W::init);
  w->stateIs(W::started);
  agent->pump();
  time.advance(0.1);
  agent->pump();
  EXPECT_EQ(w->status(), W::failed);
  EXPECT_EQ(w->reason(), "MDIO transaction failed");
  // The index stays on the bloblet that failed.
  EXPECT_EQ(w->currentBlobletIdx(), 1u);
  time.advance(1.0);
  // A full 1.0 passes, well beyond the delay of 0.1, and the third bloblet is still not requested.
  EXPECT_EQ(agent->requests.size(), 2u);
}

}  // namespace
