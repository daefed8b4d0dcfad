// A host learns its devices from the simulated agent in a process of its own:
// the agent serves a descriptor directory filled from a file, the host mounts it
// read-only, follows its changes, and reads a device through an access method
// made from an arrived descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "AgentProcess.h"
#include "mdio/MdioVorn.h"
#include "mdio/MdioVornDesc.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/mount/SocketDir.h"
#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"

namespace {

using Hardware::VornOp;
using Hardware::VornRequest;
using MdioVorn::VornDesc;
using MdioVorn::VornDir;

constexpr unsigned agentId = 31;

std::vector<std::string> names(VornDir const& dir) {
  std::vector<std::string> out;
  for (auto it = dir.vornDescIteratorConst(); it; ++it) out.push_back(it.key());
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the route callbacks of one descriptor.
class RouteWatch : public VornDesc::NotifieeConst {
public:
  std::vector<std::string> seen;
  void onQuorlAccelId() override { seen.push_back("quorlAccelId"); }
  void onBusId() override { seen.push_back("busId"); }
  void onPortAddr() override { seen.push_back("portAddr"); }
  void onClause() override { seen.push_back("clause"); }
  void onMdioAgentId() override { seen.push_back("mdioAgentId"); }
};

class DescDirEndToEnd : public e2e::AgentFixture {
protected:
  void TearDown() override {
    Zyn::Entity::singleton<Pellix::MdioDir>()->pellixDel(Hardware::QuorlAgentId(agentId));
    AgentFixture::TearDown();
  }
  std::string file() const { return env_.dir.path() + "/descriptors"; }
  // Whole files only: the agent may read it at any moment.
  void write(std::string const& text) const {
    std::string next = file() + ".next";
    std::ofstream(next) << text;
    ASSERT_EQ(std::rename(next.c_str(), file().c_str()), 0);
  }
  bool startAgent() { return start({"--agent-id", std::to_string(agentId), "--descriptors", file()}, agentId); }

  // The host's mount of the directory, at the place and by the URI that
  // docs/usage.md gives.
  VornDir::Ptr mountDir() {
    std::string sys = Zyn::activityManager()->config()->sysname();
    std::string id = std::to_string(agentId);
    dir_ = Zyn::globalDir()->dirIs(sys)->dirIs("mdio")->dirIs(id);
    dir_->mountIs("vornDir", Zyn::EntityUri("tbl://" + e2e::socketNameOf(agentId) + "/" + sys + "/mdio/" + id +
                                            "/vornDir?type=MdioVorn::VornDir;flags=-w"));
    if (!waitForMount_ || !e2e::runUntil([&] { return dir_->instMountComplete("vornDir"); })) return nullptr;
    return Zyn::ptr_cast<VornDir>(dir_->entityPtr("vornDir"));
  }
  // Records the host has taken from its connection to the agent.
  std::uint64_t recordsIn() const {
    auto m = Zyn::ptr_cast<Zyn::SocketMount>(dir_->mount("vornDir"));
    return m && m->adapter() && m->adapter()->connection() ? m->adapter()->connection()->recordsHandled() : 0;
  }
  void reload() { ASSERT_EQ(kill(agent_->pid(), SIGHUP), 0); }

  Zyn::Dir::Ptr dir_;
  bool waitForMount_ = true;
};

// Only the simulated agent serves descriptors from a file.
#define SKIP_UNLESS_SIMULATED() E2E_NEEDS_OPTION("--descriptors")

TEST_F(DescDirEndToEnd, DescriptorsArriveFollowTheAgentAndMakeAnAccessMethod) {
  SKIP_UNLESS_SIMULATED();
  write("# name accel bus port clause agent\n"
        "phy0 0 0 1 22 31\n"
        "phy1 0 1 2 45 31\n"
        "phy2 0 2 3 22 31\n");
  ASSERT_TRUE(startAgent());
  auto host = mountDir();
  ASSERT_TRUE(host);
  ASSERT_TRUE(e2e::runUntil([&] { return host->vornDescs() == 3; }));
  EXPECT_EQ(names(*host), (std::vector<std::string>{"phy0", "phy1", "phy2"}));
  auto phy1 = host->vornDesc("phy1");
  EXPECT_FALSE(phy1->device());
  EXPECT_EQ(phy1->busId().value(), 1);
  EXPECT_EQ(phy1->portAddr().value(), 2);
  EXPECT_EQ(phy1->clause(), Pellix::clause45);
  EXPECT_EQ(phy1->mdioAgentId().value(), agentId);

  // A route changed there comes as one update record.
  Zyn::Ptr<RouteWatch> watch(new RouteWatch);
  watch->notifierIs(phy1);
  watch->isRegisteredNotifieeIs(true);
  auto before = recordsIn();
  write("phy0 0 0 1 22 31\nphy1 0 9 2 45 31\nphy2 0 2 3 22 31\n");
  reload();
  ASSERT_TRUE(e2e::runUntil([&] { return phy1->busId().value() == 9; }));
  Zyn::activityManager()->runOnce(0);
  EXPECT_EQ(recordsIn(), before + 1);
  EXPECT_EQ(watch->seen, std::vector<std::string>{"busId"});
  EXPECT_EQ(host->vornDesc("phy1"), phy1);

  // One removed there goes here.
  write("phy0 0 0 1 22 31\nphy1 0 9 2 45 31\n");
  reload();
  ASSERT_TRUE(e2e::runUntil([&] { return host->vornDescs() == 2; }));
  EXPECT_EQ(names(*host), (std::vector<std::string>{"phy0", "phy1"}));

  // The agent starts again with other descriptors: the host's directory ends
  // with exactly those.
  EXPECT_EQ(agent_->stop(), 0);
  write("phy0 0 0 1 22 31\nphy3 0 4 5 22 31\n");
  ASSERT_TRUE(startAgent());
  ASSERT_TRUE(e2e::runUntil([&] { return names(*host) == std::vector<std::string>{"phy0", "phy3"}; }))
      << "host holds " << ::testing::PrintToString(names(*host));
  EXPECT_EQ(host->vornDesc("phy3")->busId().value(), 4);

  // An arrived descriptor makes an access method that reads the simulated device.
  auto phy0 = host->vornDesc("phy0");
  phy0->doMakeVorn();
  auto vorn = Zyn::ptr_cast<Mdio::Vorn>(phy0->vorn());
  ASSERT_TRUE(vorn);
  auto req = VornRequest::VornRequestIs("req", vorn);
  Mdio::VornAddress reg2;
  reg2.addressIs(2);
  auto op = req->doMakeReadOp(reg2.value(), 1);
  req->stateIs(1);
  ASSERT_TRUE(e2e::runUntil([&] { return op->state() != VornOp::issued_; }));
  EXPECT_EQ(op->state(), VornOp::succeeded_);
  EXPECT_EQ(op->data(), Zyn::String8("\x7a\x11"));
}

TEST_F(DescDirEndToEnd, AFileThatIsNoDescriptorListStopsTheAgentAndAReloadOfOneChangesNothing) {
  SKIP_UNLESS_SIMULATED();
  write("phy0 0 0 1 23 31\n");
  EXPECT_FALSE(startAgent());
  EXPECT_EQ(agent_->exitCode(), 1);
  agent_.reset();

  write("phy0 0 0 1 22 31\nphy1 0 1 2 22 31\n");
  ASSERT_TRUE(startAgent());
  auto host = mountDir();
  ASSERT_TRUE(host);
  ASSERT_TRUE(e2e::runUntil([&] { return host->vornDescs() == 2; }));
  write("phy0 0 0 1 22 31\nphy0 0 5 5 22 31\n");
  reload();
  // A reload of a good file after it shows that the bad one changed nothing.
  write("phy0 0 0 1 22 31\nphy1 0 6 2 22 31\n");
  reload();
  ASSERT_TRUE(e2e::runUntil([&] {
    auto phy1 = host->vornDesc("phy1");
    return phy1 && phy1->busId().value() == 6;
  }));
  EXPECT_EQ(host->vornDesc("phy0")->busId().value(), 0);
  EXPECT_EQ(host->vornDescs(), 2u);
}

TEST_F(DescDirEndToEnd, NoDescriptorArrivesFromAnAgentThatFailsTheCredentialCheck) {
  SKIP_UNLESS_SIMULATED();
  write("phy0 0 0 1 22 31\n");
  ASSERT_TRUE(startAgent());
  struct Restore {
    ~Restore() { Zyn::testPeerUidIs(Zyn::PeerRole::agent, std::nullopt); }
  } restore;
  Zyn::TraceCapture refusals{{"Zyn", 0}};
  Zyn::testPeerUidIs(Zyn::PeerRole::agent, 4242);
  waitForMount_ = false;
  mountDir();
  // Refused at the first attempt and again at the next.
  ASSERT_TRUE(e2e::runUntil(
      [&] { return Zyn::mountLinkState(env_.dir.path(), e2e::socketNameOf(agentId)).attempts >= 2; }));
  auto m = Zyn::ptr_cast<Zyn::SocketMount>(dir_->mount("vornDir"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->complete());
  EXPECT_EQ(Zyn::ptr_cast<VornDir>(m->entity())->vornDescs(), 0u);
  auto texts = refusals.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](Zyn::String8 const& t) { return t.find("refusing the agent on socket") != Zyn::String8::npos; }));
}

}  // namespace
