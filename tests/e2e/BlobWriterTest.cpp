// The blob writer against the simulated agent in a process of its own: what
// reaches the agent when a driver restarts the writer during the write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentProcess.h"
#include "blob/BlobKit.h"
#include "mdio/MdioVorn.h"
#include "pellix/PellixNotLogged.h"

namespace {

using W = Mdio::BlobWriter;

// The bloblet paths of the records the client writes into its request table,
// that is, what the agent is asked to carry out.
class TableLog : public Pellix::Config::NotifieeConst {
public:
  std::vector<std::string> paths;
  void onRequest(QuorlClient::Xid const& xid) override {
    auto config = notifier();
    if (config->requestIteratorConst().isMemberOf(xid)) paths.push_back(config->request(xid).blobletPath());
  }
};

class BlobWriterEndToEnd : public e2e::AgentFixture {
protected:
  static constexpr unsigned agentId = 23;
  void TearDown() override {
    Zyn::Entity::singleton<Pellix::MdioDir>()->pellixDel(Hardware::QuorlAgentId(agentId));
    AgentFixture::TearDown();
  }
  Pellix::Client::Ptr client() const {
    return Zyn::Entity::singleton<Pellix::MdioDir>()->pellix(Hardware::QuorlAgentId(agentId));
  }
};

TEST_F(BlobWriterEndToEnd, ARestartHandsEachBlobletOverOnceAndKeepsTheSettleTime) {
  E2E_START_AGENT(agentId, {});
  Mdio::VornAddress base;
  base.agentIdIs(agentId);
  base.txnTypeIs(std::uint64_t(1));
  base.portAddrIs(std::uint64_t(1));
  auto vorn = Mdio::Vorn::VornIs("vorn", base);
  ASSERT_TRUE(e2e::runUntil([&] { return client() && client()->config() && client()->status(); }));
  auto table = blobTest::attach(Zyn::Ptr<TableLog>(new TableLog), client()->config());

  // From here on time moves only when the test says so.
  Zyn::ManualTime time;
  blobTest::Model m({1.0, 1.0}, "fw-1.bin", "grpA", "blob7");
  auto req = Hardware::VornRequest::VornRequestIs("req", vorn);
  auto w = Mdio::blobWriterFactory("w", m.blob, Zyn::activityManager()->config()->clock(), req);
  auto restart = [&] {
    w->stateIs(W::cancelled);
    w->stateIs(W::started);
  };
  using Paths = std::vector<std::string>;
  Paths const first{"fw-1.bin:grpA:blob7:0"};
  Paths const both{"fw-1.bin:grpA:blob7:0", "fw-1.bin:grpA:blob7:1"};

  w->stateIs(W::init);
  w->stateIs(W::started);
  restart();  // before the agent's answer is in
  EXPECT_EQ(table->paths, first);
  ASSERT_TRUE(e2e::runUntil([&] { return w->actualInternalState() == W::blobletSettling; }));
  EXPECT_EQ(w->currentBlobletIdx(), 1u);

  restart();  // while the first bloblet settles
  e2e::runUntil([] { return false; }, 0.2);
  EXPECT_EQ(table->paths, first) << "the settle time is not cut short";
  time.advance(0.9);
  EXPECT_EQ(table->paths, first);
  time.advance(0.1);
  EXPECT_EQ(table->paths, both);

  ASSERT_TRUE(e2e::runUntil([&] { return w->currentBlobletIdx() == 2u; }));
  time.advance(1.0);
  EXPECT_EQ(w->status(), W::succeeded);
  EXPECT_EQ(w->reason(), "success");
  EXPECT_EQ(table->paths, both);
}

}  // namespace
