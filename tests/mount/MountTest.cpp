// Mounts and a serving side in one process, over a real socket on the loop.
#include <sys/stat.h>

#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support.h"
#include "pellix/Config.h"
#include "quorl/Client.h"
#include "zyn/runtime/Clock.h"
#include "zyn/mount/Mount.h"
#include "zyn/runtime/Trace.h"

using MountTest::RawPeer;
using MountTest::ScopedEnv;
using MountTest::TempDir;
using MountTest::runUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Zyn::EntityUri;

namespace {

char const* const configUri = "tbl://agent/sys1/mdio/0/config/4711?type=Pellix::Config;flags=wm";
char const* const statusUri = "tbl://agent/sys1/mdio/0/status/4711?type=QuorlClient::Status;flags=-w";
char const* const configPath = "/sys1/mdio/0/config/4711";
char const* const statusPath = "/sys1/mdio/0/status/4711";

// Two calls with the same arguments give equal requests, so a test can compare what arrived with a
// freshly made one.
Pellix::Request request(QuorlClient::Xid xid, std::uint16_t address = 2) {
  Pellix::Request r(xid);
  r.accelIdIs(Hardware::QuorlAccelId(1));
  r.portAddrIs(Hardware::Mdio::PortAddr(3));
  r.addressIs(address);
  r.countIs(1);
  return r;
}

QuorlClient::Response response(QuorlClient::Xid xid, std::uint32_t code = 0, Zyn::String8 data = "\x12\x34") {
  QuorlClient::Response r(xid);
  r.codeIs(code);
  r.dataIs(data);
  return r;
}

// Gives the xids in the table's own iteration order, which the tests expect to be ascending. Both
// table types are served, since they differ only in the name of their iterator.
template <class X>
std::vector<QuorlClient::Xid> keys(X const& x) {
  std::vector<QuorlClient::Xid> k;
  if constexpr (std::is_same_v<X, Pellix::Config>)
    for (auto it = x.requestIteratorConst(); it; ++it) k.push_back(it.key());
  else
    for (auto it = x.responseIteratorConst(); it; ++it) k.push_back(it.key());
  return k;
}

// Counts what a mount reports.
class MountWatch : public Zyn::SocketMount::NotifieeConst {
public:
  // Counts only from here on. A test has to make its watch before it runs the loop over the event
  // it wants to see.
  explicit MountWatch(Zyn::Mount::Ptr const& m) {
    notifierIs(m);
    isRegisteredNotifieeIs(true);
  }
  void onConnectionLost() override { ++lost; }
  void onMountComplete() override { ++completed; }
  int lost = 0;
  int completed = 0;
};

class MountFixture : public ::testing::Test {
protected:
  // The directory must be in the environment before the first mount or server looks for its
  // socket. The agent user is unset so that a value from outside cannot change which peers are
  // accepted.
  void SetUp() override {
    env_.emplace("ZYN_SOCKET_DIR", dir_.path());
    agentUser_.emplace("ZYN_AGENT_USER", std::nullopt);
    Zyn::globalDirReset();
  }
  // The mounts go first and the server after them. The uid overrides are global to the process and
  // would otherwise reach into the next test.
  void TearDown() override {
    Zyn::globalDirReset();
    server_ = nullptr;
    Zyn::testPeerUidIs(Zyn::PeerRole::agent, std::nullopt);
    Zyn::testPeerUidIs(Zyn::PeerRole::client, std::nullopt);
    // Closes posted by the sockets run here, while the test's objects are gone.
    Zyn::activityManager()->runOnce(0);
  }

  // Need not come before the mounts: a mount without a server keeps trying to connect, and some
  // tests use that.
  Zyn::MountServer::Ptr serve(char const* name = "agent") {
    server_ = Zyn::MountServer::MountServerIs(name);
    return server_;
  }
  // Starts from the global root on each call and keeps no pointer, since globalDirReset drops the
  // tree. The names match the path in configUri.
  Zyn::Dir::Ptr configDir() { return Zyn::globalDir()->dirIs("sys1")->dirIs("mdio")->dirIs("0")->dirIs("config"); }
  Zyn::Dir::Ptr statusDir() { return Zyn::globalDir()->dirIs("sys1")->dirIs("mdio")->dirIs("0")->dirIs("status"); }

  // Returns while the mount is still under way. Completion needs the loop to run.
  Zyn::SocketMount::Ptr mountConfig() {
    configDir()->mountIs("4711", EntityUri(configUri));
    return Zyn::ptr_cast<Zyn::SocketMount>(configDir()->mount("4711"));
  }
  Zyn::SocketMount::Ptr mountStatus() {
    statusDir()->mountIs("4711", EntityUri(statusUri));
    return Zyn::ptr_cast<Zyn::SocketMount>(statusDir()->mount("4711"));
  }
  // Null while the mount is not complete, also after a lost connection. Tests that change the
  // table while apart use a pointer they took before.
  Pellix::Config::Ptr clientConfig() { return Zyn::ptr_cast<Pellix::Config>(configDir()->entityPtr("4711")); }
  QuorlClient::Status::Ptr clientStatus() { return Zyn::ptr_cast<QuorlClient::Status>(statusDir()->entityPtr("4711")); }
  // Only looks the entity up, so it is null until a client's mount has created it on the serving
  // side. agentStatus below creates its entity if need be, which lets a test fill it before anyone
  // mounts it.
  Pellix::Config::Ptr replica() { return Zyn::ptr_cast<Pellix::Config>(server_->entity(configPath)); }
  QuorlClient::Status::Ptr agentStatus() {
    return Zyn::ptr_cast<QuorlClient::Status>(server_->entityIs(statusPath, "QuorlClient::Status"));
  }
  bool bothComplete() { return configDir()->instMountComplete("4711") && statusDir()->instMountComplete("4711"); }

  // Declared first and so destroyed last, after the environment that names it has been restored.
  TempDir dir_;
  std::optional<ScopedEnv> env_, agentUser_;
  Zyn::MountServer::Ptr server_;
};

// ---- the records, byte by byte ---------------------------------------------------------------

TEST(MountProtocolTest, RecordsAreFramesOfEntityOne) {
  // The length counts what follows it: 8 for the entity id, 4 for the attribute, 10 for kind,
  // words and trailer, then 1 + 8 + 1 for the tokens around the log id, together 32 = 0x20. With
  // its own 4 bytes the frame is 36 long.
  Zyn::String8 const complete("\x00\x00\x00\x20"                  // length
                              "\x00\x00\x00\x00\x00\x00\x00\x01"  // entity id 1
                              "\x00\x00\x00\x8a"                  // attribute 138
                              "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"  // kind, words, trailer
                              "\x01"                                // begin token
                              "\x00\x00\x00\x00\x00\x00\x00\x2a"  // log id
                              "\x03",                               // end token
                              36);
  EXPECT_EQ(Zyn::MountProtocol::completeFrameOf(0x2a), complete);

  Zyn::String8 uri = "tbl://mdio/sys1/mdio/0/config/4711?type=Pellix::Config;flags=wm";
  auto mount = Zyn::NboAttrLog::decodeFrames(Zyn::MountProtocol::mountFrameOf(uri, 0x2a));
  ASSERT_EQ(mount.size(), 1u);
  EXPECT_EQ(mount[0].header.entityId, 1u);
  EXPECT_EQ(mount[0].header.attributeId, 137);
  // A string goes as a four-byte length and its characters, here 0x3f = 63 of them, followed by
  // the 8-byte log id without a separator.
  EXPECT_EQ(mount[0].body, Zyn::String8("\x00\x00\x00\x3f", 4) + uri + Zyn::String8("\0\0\0\0\0\0\0\x2a", 8));

  auto refused = Zyn::NboAttrLog::decodeFrames(Zyn::MountProtocol::refusedFrameOf(0x2a, "no"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].header.attributeId, 139);
  // The order is the other way round here: the id comes first, then the text. 8 + 4 + 2 bytes make
  // 14.
  EXPECT_EQ(refused[0].body, Zyn::String8("\0\0\0\0\0\0\0\x2a\0\0\0\x02no", 14));
}

// ---- writer and reader mounts ----------------------------------------------------------------

TEST_F(MountFixture, WriterMountCarriesTheTableToTheAgent) {
  serve();
  auto m = mountConfig();
  ASSERT_TRUE(m);
  EXPECT_FALSE(configDir()->instMountComplete("4711"));
  EXPECT_FALSE(configDir()->entityPtr("4711"));
  // Written before the mount completes: it travels with the full state.
  Zyn::ptr_cast<Pellix::Config>(m->entity())->requestIs(request(7));

  ASSERT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
  auto config = clientConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->parent(), configDir().ptr());
  EXPECT_EQ(config->name(), "4711");
  // Needs a wait of its own. A writer sends its state only after the completion has arrived, so a
  // complete mount does not mean that the replica has the request yet.
  ASSERT_TRUE(runUntil([&] { return replica() && replica()->requestIteratorConst().isMemberOf(7); }));

  config->requestIs(request(8, 0x10));
  ASSERT_TRUE(runUntil([&] { return replica()->requestIteratorConst().isMemberOf(8); }));
  EXPECT_EQ(replica()->request(8), request(8, 0x10));

  config->requestDel(7);
  ASSERT_TRUE(runUntil([&] { return !replica()->requestIteratorConst().isMemberOf(7); }));
  EXPECT_THAT(keys(*replica()), ElementsAre(8u));
}

TEST_F(MountFixture, ReaderMountGetsThePeersStateThenFollowsIt) {
  serve();
  // The agent's table exists and is filled before the client mounts it, so the two responses can
  // reach the client only through the resync.
  auto status = agentStatus();
  status->responseIs(response(1));
  status->responseIs(response(2, 5, ""));
  mountStatus();
  ASSERT_TRUE(runUntil([&] { return statusDir()->instMountComplete("4711"); }));
  auto mine = clientStatus();
  ASSERT_TRUE(mine);
  // The resync came before the completion.
  EXPECT_THAT(keys(*mine), ElementsAre(1u, 2u));
  EXPECT_EQ(mine->response(2), response(2, 5, ""));

  status->responseDel(1);
  status->responseIs(response(3));
  // Changes travel in the order they were made. Once response 3 is here, the deletion of 1 sent
  // before it has been applied too, and the keys can be checked without another wait.
  ASSERT_TRUE(runUntil([&] { return mine->hasResponse(3); }));
  EXPECT_THAT(keys(*mine), ElementsAre(2u, 3u));
}

// More state than the socket's output takes at once: the completion waits for all of it.
TEST_F(MountFixture, ReaderMountCompletesOnlyOnceTheWholeStateHasGoneOut) {
  serve();
  auto status = agentStatus();
  Zyn::String8 const big(16 * 1024, 'x');
  // 200 responses of 16 KiB are over 3 MiB, which must go out in several turns of the loop.
  for (QuorlClient::Xid x = 0; x < 200; ++x) status->responseIs(response(x, 0, big));
  mountStatus();
  ASSERT_TRUE(runUntil([&] { return statusDir()->instMountComplete("4711"); }));
  auto mine = clientStatus();
  // Checked right after the completion, with no wait in between, so a completion that overtook
  // part of the state would show up as a smaller count.
  EXPECT_EQ(keys(*mine).size(), 200u);
  EXPECT_EQ(mine->response(199), response(199, 0, big));
}

TEST_F(MountFixture, MountsToOneSocketShareOneConnection) {
  serve();
  mountConfig();
  mountStatus();
  ASSERT_TRUE(runUntil([&] { return bothComplete(); }));
  EXPECT_EQ(server_->clients(), 1u);
  EXPECT_EQ(server_->mountsServed(), 2u);
  auto state = Zyn::mountLinkState(dir_.path(), "agent");
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.connections, 1u);
  EXPECT_EQ(state.mounts, 2u);
  // Dropping the mounts closes the connection.
  Zyn::globalDirReset();
  // The loop has not run since the reset, so the client's side of the link goes at once. The
  // server learns of it only from its socket, hence the wait below.
  EXPECT_FALSE(Zyn::mountLinkState(dir_.path(), "agent").exists);
  EXPECT_TRUE(runUntil([&] { return server_->clients() == 0; }));
}

// No server runs here: the name and the type are checked on the client's side, before anything
// could be sent. The mount call itself throws.
TEST_F(MountFixture, MountsThatCannotBeMadeAreRefusedAtOnce) {
  struct Case {
    char const* uri;
    char const* text;
  } const cases[] = {
      {"tbl://.agent/sys1/x?type=Pellix::Config;flags=wm", "bad socket name"},
      {"tbl://agent/sys1/x?type=No::Such;flags=wm", "type No::Such is not in the type tree"},
      {"tbl://agent/sys1/x?type=Zyn::Dir;flags=wm", "type Zyn::Dir is not mountable"},
  };
  for (auto const& c : cases) {
    try {
      configDir()->mountIs("x", EntityUri(c.uri));
      ADD_FAILURE() << c.uri << " was mounted";
    } catch (Zyn::RangeException const& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.text)) << c.uri;
    }
    // A refused mount must leave nothing behind under its name in the directory.
    EXPECT_FALSE(configDir()->mount("x")) << c.uri;
  }
}

TEST_F(MountFixture, AgentRefusesAMountOfAPathHeldByAnotherType) {
  serve();
  // Occupies the path of the config table with an entity of the other type, so the client's mount
  // record asks for something the server cannot give.
  server_->entityIs(configPath, "QuorlClient::Status");
  Zyn::TraceCapture capture({{"Zyn", 0}});
  auto m = mountConfig();
  // The refusal comes back as a record, so it takes a run of the loop, and the mount object stays
  // to hold the text. This differs from the mounts refused at once, which throw.
  ASSERT_TRUE(runUntil([&] { return !m->refusal().empty(); }));
  EXPECT_THAT(m->refusal(), HasSubstr("holds a QuorlClient::Status, not a Pellix::Config"));
  EXPECT_FALSE(configDir()->instMountComplete("4711"));
  ASSERT_FALSE(capture.records().empty());
  EXPECT_THAT(capture.records().back().text, HasSubstr("the agent refused the mount of"));
}

// ---- credentials ------------------------------------------------------------------------------

TEST_F(MountFixture, AgentOfAnotherUserIsRefusedUnlessNamed) {
  // Time stands still until the test advances it, so a retry happens only where the test wants one
  // and the attempts can be counted.
  Zyn::ManualTime time;
  serve();
  // Has the client see uid 4242 for the agent, though both sides run in this process.
  Zyn::testPeerUidIs(Zyn::PeerRole::agent, 4242);
  Zyn::TraceCapture capture({{"Zyn", 0}});
  mountConfig();
  // No loop has run yet: connecting and checking the agent's uid are part of making the mount. The
  // refused attempt still counts as one.
  auto state = Zyn::mountLinkState(dir_.path(), "agent");
  EXPECT_FALSE(state.connected);
  EXPECT_EQ(state.attempts, 1u);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].facility, "Zyn");
  EXPECT_EQ(capture.records()[0].level, 0);
  EXPECT_THAT(capture.records()[0].text, HasSubstr("refusing the agent on socket"));
  EXPECT_THAT(capture.records()[0].text, HasSubstr("uid 4242"));
  EXPECT_FALSE(configDir()->instMountComplete("4711"));

  // Set only after the first attempt was refused. The same mount then succeeds, so the variable is
  // looked at again on a later attempt.
  ScopedEnv named("ZYN_AGENT_USER", "4242");
  // 0.05 is the first retry delay. Advancing the clock runs the attempt that has come due, so the
  // link is connected on the next line without a run of the loop.
  time.advance(0.05);
  EXPECT_TRUE(Zyn::mountLinkState(dir_.path(), "agent").connected);
  EXPECT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
}

TEST_F(MountFixture, ClientOfAnotherUserIsRefusedByTheServingSide) {
  Zyn::ManualTime time;
  serve();
  Zyn::testPeerUidIs(Zyn::PeerRole::client, 4242);
  Zyn::TraceCapture capture({{"Zyn", 0}});
  auto m = mountConfig();
  Zyn::Ptr<MountWatch> watch(new MountWatch(m));
  // The refusal lies with the server, which closes the connection after accepting it. The client
  // sees it as a lost connection and not as a refused mount.
  ASSERT_TRUE(runUntil([&] { return watch->lost == 1; }));
  EXPECT_FALSE(configDir()->instMountComplete("4711"));
  EXPECT_EQ(server_->clients(), 0u);
  bool refused = false;
  // Looks through every record, because the client may trace on its own account and the place of
  // the server's message among them is not fixed.
  for (auto const& r : capture.records()) refused = refused || r.text.find("refusing a client on socket") != Zyn::String8::npos;
  EXPECT_TRUE(refused);
}

// ---- lost connections --------------------------------------------------------------------------

TEST_F(MountFixture, LostConnectionIsReportedAndBothSidesResyncAfterReconnecting) {
  Zyn::ManualTime time;
  serve();
  auto cm = mountConfig();
  auto sm = mountStatus();
  Zyn::Ptr<MountWatch> cw(new MountWatch(cm)), sw(new MountWatch(sm));
  ASSERT_TRUE(runUntil([&] { return bothComplete(); }));
  auto config = clientConfig();
  auto status = agentStatus();
  config->requestIs(request(1));
  config->requestIs(request(2));
  status->responseIs(response(10));
  status->responseIs(response(11));
  auto mine = clientStatus();
  // Both directions must have carried their state before the cut. Otherwise the resync later could
  // not be told from a first transfer.
  ASSERT_TRUE(runUntil([&] { return replica() && keys(*replica()).size() == 2 && keys(*mine).size() == 2; }));

  // Cuts the clients off but leaves the server listening, so the next attempt can succeed.
  server_->clientsDelAll();
  ASSERT_TRUE(runUntil([&] { return cw->lost == 1 && sw->lost == 1; }));
  EXPECT_FALSE(configDir()->instMountComplete("4711"));
  EXPECT_FALSE(statusDir()->instMountComplete("4711"));
  // The directory hides the table while its mount is incomplete, but the object lives on through
  // config and mine, and can still be changed.
  EXPECT_FALSE(configDir()->entityPtr("4711"));
  auto state = Zyn::mountLinkState(dir_.path(), "agent");
  EXPECT_FALSE(state.connected);
  // The clock has not moved since the loss, so the time of the retry can be compared exactly.
  EXPECT_DOUBLE_EQ(state.retryAt, Zyn::now() + 0.05);

  // Both sides move on while apart.
  config->requestDel(1);
  config->requestIs(request(3));
  status->responseDel(10);
  status->responseIs(response(12));

  time.advance(0.05);
  ASSERT_TRUE(runUntil([&] { return bothComplete(); }));
  EXPECT_EQ(cw->completed, 2);
  EXPECT_EQ(sw->completed, 2);
  // The directory shows the same object again and no new one, so pointers taken before the loss
  // stay good.
  EXPECT_EQ(clientConfig(), config);
  // Waits for the replica but not for the status below it: a writer's state follows the
  // completion, while a reader's comes before it.
  ASSERT_TRUE(runUntil([&] { return keys(*replica()) == std::vector<QuorlClient::Xid>{2, 3}; }));
  EXPECT_THAT(keys(*mine), ElementsAre(11u, 12u));
  EXPECT_EQ(Zyn::mountLinkState(dir_.path(), "agent").connections, 2u);
}

// What a table hears, in order: the xid and whether it is then present.
class TableWatch : public Pellix::Config::NotifieeConst {
public:
  explicit TableWatch(Pellix::Config::Ptr const& t) {
    notifierIs(t);
    isRegisteredNotifieeIs(true);
  }
  // One callback serves for setting and for deleting. Whether the xid is in the table at that
  // moment tells the two apart, so it has to be asked here and not later.
  void onRequest(QuorlClient::Xid const& xid) override {
    heard.emplace_back(xid, notifier()->requestIteratorConst().isMemberOf(xid));
  }
  std::vector<std::pair<QuorlClient::Xid, bool>> heard;
};

// A request removed and made again under its xid while the log had no room, or
// while the connection was gone, reaches the agent after the reconnection as its
// deletion followed by the request, even when the two are equal.
TEST_F(MountFixture, ARequestMadeAgainUnderItsXidGoesAsItsDeletionFirstAfterAReconnection) {
  Zyn::ManualTime time;
  serve();
  auto cm = mountConfig();
  ASSERT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
  auto config = clientConfig();
  for (QuorlClient::Xid xid : {1, 2, 3}) config->requestIs(request(xid));
  ASSERT_TRUE(runUntil([&] { return replica() && keys(*replica()).size() == 3; }));
  // Registered after the first three requests have arrived, so the list starts empty and holds
  // only what comes later.
  Zyn::Ptr<TableWatch> watch(new TableWatch(replica()));
  using Heard = std::vector<std::pair<QuorlClient::Xid, bool>>;

  auto* socket = dynamic_cast<Zyn::LogSocket*>(cm->adapter()->connection()->transport());
  ASSERT_TRUE(socket);
  socket->outputLimitIs(0);  // no room: the removal is owed
  config->requestDel(1);
  config->requestIs(request(1));
  // Closes the connection while the removal is still waiting for room, so it was never sent and
  // must be kept over the reconnection.
  server_->clientsDelAll();
  // The mount has no adapter once it has noticed the loss. The changes to request 2 below are thus
  // made with no log at all, the second way in which a removal can be owed.
  ASSERT_TRUE(runUntil([&] { return !cm->adapter(); }));
  config->requestDel(2);  // while apart
  config->requestIs(request(2));
  EXPECT_TRUE(watch->heard.empty());

  time.advance(0.05);
  ASSERT_TRUE(runUntil([&] { return watch->heard.size() >= 4; }));
  // The deletion goes first even though the request after it equals the old one. Without it the
  // agent would see no change and would not carry the request out anew. Request 3 was left alone
  // and is not heard of.
  EXPECT_EQ(watch->heard, (Heard{{1, false}, {1, true}, {2, false}, {2, true}}));
  EXPECT_EQ(keys(*replica()), (std::vector<QuorlClient::Xid>{1, 2, 3}));

  // Made new on purpose: once per xid and log, and not for one whose deletion
  // went first on this log already.
  watch->heard.clear();
  // The four calls cover the rule: 3 goes out once though it is renewed twice, 1 had its deletion
  // sent first on this log already, and 99 is not in the table. Only 3 is heard.
  for (QuorlClient::Xid xid : {3, 3, 1, 99}) cm->adapter()->zynElementRenew(Pellix::Config::requestId, &xid);
  ASSERT_TRUE(runUntil([&] { return watch->heard.size() >= 2; }));
  // The condition is never true, so this just runs the loop for a while. Anything sent too much
  // would arrive here and spoil the comparison below.
  runUntil([] { return false; }, 0.05);  // nothing more comes
  EXPECT_EQ(watch->heard, (Heard{{3, false}, {3, true}}));
  watch->isRegisteredNotifieeIs(false);
}

// Held by a notifiee after its directory dropped it, a mount takes no part any more.
TEST_F(MountFixture, DroppedMountReportsNothingAndStopsReconnecting) {
  serve();
  auto m = mountConfig();
  Zyn::Ptr<MountWatch> watch(new MountWatch(m));
  ASSERT_TRUE(runUntil([&] { return m->complete(); }));
  // Dropping the directory entry ends the mount, although m and the watch still hold the object.
  configDir()->entityDel("4711");
  EXPECT_TRUE(m->dropped());
  EXPECT_FALSE(m->complete());
  server_->clientsDelAll();
  // With its only mount gone the link itself goes, so there is nothing left that could reconnect.
  ASSERT_TRUE(runUntil([&] { return !Zyn::mountLinkState(dir_.path(), "agent").exists; }));
  EXPECT_EQ(watch->lost, 0);
}

TEST_F(MountFixture, ReconnectBacksOffOnTheFrameworkClock) {
  Zyn::ManualTime time;
  mountConfig();
  // The delay doubles from 0.05 and stops at 5: after 3.2 the next would be 6.4, which is cut to
  // 5.0 and stays there.
  double const delays[] = {0.05, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 5.0, 5.0};
  // The first attempt is made by mountConfig itself, with nobody listening.
  unsigned attempts = 1;
  for (double d : delays) {
    auto s = Zyn::mountLinkState(dir_.path(), "agent");
    EXPECT_EQ(s.attempts, attempts);
    EXPECT_NEAR(s.retryAt - Zyn::now(), d, 1e-9);
    // Moving the clock by just the delay makes one attempt due. It fails, and the next delay
    // starts from the new time.
    time.advance(d);
    ++attempts;
  }
  // An agent appears: the next attempt connects, and a later loss starts over.
  serve();
  time.advance(Zyn::mountLinkState(dir_.path(), "agent").retryAt - Zyn::now());
  ASSERT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
  server_->clientsDelAll();
  ASSERT_TRUE(runUntil([&] { return !Zyn::mountLinkState(dir_.path(), "agent").connected; }));
  // A connection that was made resets the delay, so the retry after its loss waits 0.05 again and
  // not 5.
  EXPECT_NEAR(Zyn::mountLinkState(dir_.path(), "agent").retryAt - Zyn::now(), 0.05, 1e-9);
}

TEST_F(MountFixture, RefusedSocketDirectoryIsTracedAndRetried) {
  Zyn::ManualTime time;
  // The mode has to be changed before the mount, since the directory is checked on each attempt to
  // connect and the first one is made at once.
  chmod(dir_.path().c_str(), 0777);
  Zyn::TraceCapture capture({{"Zyn", 0}});
  mountConfig();
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_THAT(capture.records()[0].text, HasSubstr("is writable by group or others"));
  // Only the mode is put right; the mount is not made again. Its next retry finds the directory
  // acceptable and connects.
  chmod(dir_.path().c_str(), 0700);
  serve();
  time.advance(0.05);
  EXPECT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
}

// ---- bad input from the peer --------------------------------------------------------------------

// The agent's records, made by hand.
Zyn::String8 frame(Zyn::AttributeId id, Zyn::String8 const& body, std::uint8_t kind = 1, Zyn::EntityId e = 1) {
  // The entity id defaults to 1, the one the protocol's own records go under. Records for a table
  // pass its log id instead, and the kind goes into the header's flags.
  Zyn::NboAttrLog::MsgHeader h(e, id);
  h.flags = kind;
  return Zyn::NboAttrLog::frameOf(h, body);
}
// Written in network order, so the low half comes last: substr(4) of the result is the same number
// as 32 bits.
Zyn::String8 u64(std::uint64_t v) {
  Zyn::NboAttrLog::Out o;
  o.nextU64Is(v);
  return o.bytes();
}

class RawAgentFixture : public MountFixture {
protected:
  // The mount's first record at the raw agent, and the entity id it names.
  Zyn::EntityId acceptMount() {
    // Must listen before the mount is made, because the mount tries to connect at once and would
    // otherwise wait for its retry.
    raw_.listenOn(dir_.path() + "/agent");
    mount_ = mountConfig();
    EXPECT_TRUE(raw_.acceptOne());
    auto rec = raw_.nextRecord();
    EXPECT_TRUE(rec);
    // A value must be returned here, so a failure cannot stop the test. The 0 stands for it, and
    // callers assert that the id is not 0.
    if (!rec) return 0;
    EXPECT_EQ(rec->header.attributeId, Zyn::MountProtocol::mountId);
    Zyn::NboAttrLog::In in(rec->body);
    EXPECT_EQ(in.nextString(), configUri);
    Zyn::EntityId id = in.nextU64();
    EXPECT_TRUE(in.atEnd());
    // The client names its table by the entity's own id. The agent uses that id in its answers and
    // in the records for the table.
    EXPECT_EQ(id, mount_->entity()->entityId());
    return id;
  }
  RawPeer raw_;
  Zyn::SocketMount::Ptr mount_;
};

TEST_F(RawAgentFixture, MalformedRecordsAreRefusedWholeAndTheConnectionStays) {
  Zyn::EntityId id = acceptMount();
  ASSERT_NE(id, 0u);
  // The frames themselves are sound, so the reader always knows where the next record starts. That
  // is why each of these can be refused alone while the connection stays.
  Zyn::String8 const bad[] = {
      frame(Zyn::MountProtocol::completeId, u64(id), 7),              // unknown record kind
      frame(Zyn::MountProtocol::completeId, u64(id) + "junk"),        // bytes after the id
      frame(Zyn::MountProtocol::completeId, "\x01\x02"),             // truncated id
      frame(Zyn::MountProtocol::completeId, u64(id + 1000)),          // no such mount
      frame(Zyn::MountProtocol::refusedId, u64(id) + "\xff\xff\xff\xff"),  // string longer than the record
      frame(Zyn::MountProtocol::mountId, u64(id)),                   // a mount record from the agent
      frame(258, "\x00", 1, 999),                                     // an entity not on this log
      frame(Zyn::NboAttrLog::orphanId, "\x01\x00\x00\x00\x09zz"),     // a broken announcement
      frame(258, "\x00\x00\x00\x01", 1, id),                          // a request cut short
  };
  Zyn::TraceCapture capture({{"Zyn", 1}});
  for (auto const& b : bad) raw_.send(b);
  // Sent last on purpose. Records are taken in order, so once the mount is complete all the bad
  // ones before it have been dealt with and can be counted.
  raw_.send(frame(Zyn::MountProtocol::completeId, u64(id)));
  ASSERT_TRUE(runUntil([&] { return mount_->complete(); }));
  std::size_t refused = 0;
  for (auto const& r : capture.records()) refused += r.text.find("refused a record") != Zyn::String8::npos;
  EXPECT_EQ(refused, std::size(bad));
  EXPECT_TRUE(Zyn::mountLinkState(dir_.path(), "agent").connected);
  // The writer announced itself and sent its (empty) state after the completion.
  auto rec = raw_.nextRecord();
  ASSERT_TRUE(rec);
  // This is the first record since the mount record, which also shows that the client sent nothing
  // in answer to the bad ones.
  EXPECT_EQ(rec->header.attributeId, Zyn::NboAttrLog::orphanId);
}

TEST_F(RawAgentFixture, BrokenFrameClosesTheConnection) {
  Zyn::EntityId id = acceptMount();
  ASSERT_NE(id, 0u);
  Zyn::Ptr<MountWatch> watch(new MountWatch(mount_));
  Zyn::TraceCapture capture({{"Zyn", 0}});
  // The four bytes read as a length of 4294967295. With a length that cannot be right the start of
  // the next record is lost, so the whole connection has to go and not just one record.
  raw_.send(Zyn::String8("\xff\xff\xff\xff", 4) + "whatever follows");
  EXPECT_TRUE(raw_.closedByPeer());
  ASSERT_TRUE(runUntil([&] { return watch->lost == 1; }));
  EXPECT_FALSE(mount_->complete());
  ASSERT_FALSE(capture.records().empty());
  EXPECT_THAT(capture.records()[0].text, HasSubstr("broken frame: length 4294967295"));
}

// The serving side gets bad bytes from a client.
TEST_F(MountFixture, ServingSideRefusesBadMountsAndClosesOnABrokenFrame) {
  serve();
  RawPeer raw;
  raw.connectTo(server_->socketPath());
  ASSERT_TRUE(runUntil([&] { return server_->clients() == 1; }));

  Zyn::NboAttrLog::Out body;
  body.nextStringIs("tbl://agent/no-query");
  // The id the client chose comes back in the refusal, so the client can tell which of its mounts
  // is meant.
  body.nextU64Is(77);
  raw.send(frame(Zyn::MountProtocol::mountId, body.bytes()));
  auto rec = raw.nextRecord();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->header.attributeId, Zyn::MountProtocol::refusedId);
  Zyn::NboAttrLog::In in(rec->body);
  EXPECT_EQ(in.nextU64(), 77u);
  EXPECT_THAT(in.nextString(), HasSubstr("bad entity URI"));

  // A cut mount record gets no answer; a good one after it is served.
  raw.send(frame(Zyn::MountProtocol::mountId, "\x00\x00\x00\x10tbl"));
  Zyn::NboAttrLog::Out good;
  good.nextStringIs(statusUri);
  good.nextU64Is(78);
  raw.send(frame(Zyn::MountProtocol::mountId, good.bytes()));
  std::vector<Zyn::AttributeId> ids;
  // The loop stops at the completion and is bounded at six, one more than the five records
  // expected, so an extra record shows up in the list.
  for (int i = 0; i < 6; ++i) {
    auto r = raw.nextRecord();
    ASSERT_TRUE(r);
    ids.push_back(r->header.attributeId);
    if (r->header.attributeId == Zyn::MountProtocol::completeId) break;
  }
  // Announcement, isNondestructing, resync markers around the (empty) responses,
  // completion.
  EXPECT_THAT(ids, ElementsAre(Zyn::NboAttrLog::orphanId, Zyn::Entity::isNondestructingId, 258, 258,
                               Zyn::MountProtocol::completeId));

  // The frame claims a length of 2, too short to hold a header, which counts as broken. The server
  // drops this client only and goes on listening.
  raw.send(Zyn::String8("\x00\x00\x00\x02xx", 6));
  EXPECT_TRUE(raw.closedByPeer());
  EXPECT_TRUE(runUntil([&] { return server_->clients() == 0; }));
  EXPECT_TRUE(server_->listening());
}

// A client chooses the log ids: one may equal the id that an entity of the
// serving side has of its own. Each record still reaches its own entity.
TEST_F(MountFixture, ClientChosenLogIdsMayEqualTheServersOwnIds) {
  serve();
  auto status = agentStatus();
  // The id the status has of its own in this process. The client below picks the very same number
  // for the other table.
  Zyn::EntityId const taken = status->entityId();
  RawPeer raw;
  raw.connectTo(server_->socketPath());
  auto mountRecord = [&](char const* uri, Zyn::EntityId id) {
    Zyn::NboAttrLog::Out b;
    b.nextStringIs(uri);
    b.nextU64Is(id);
    raw.send(frame(Zyn::MountProtocol::mountId, b.bytes()));
  };
  // Skips the announcements and the state, and stops at the first completion. It returns false if
  // that is for another id or if no record comes.
  auto untilComplete = [&](Zyn::EntityId id) {
    for (;;) {
      auto r = raw.nextRecord();
      if (!r) return false;
      if (r->header.attributeId == Zyn::MountProtocol::completeId) return Zyn::NboAttrLog::In(r->body).nextU64() == id;
    }
  };
  mountRecord(configUri, taken);  // the replica takes the status's own id on this log
  ASSERT_TRUE(untilComplete(taken));
  mountRecord(statusUri, 91);
  ASSERT_TRUE(untilComplete(91));

  Zyn::NboAttrLog::Out req;
  Pellix::nboWrite(req, request(5));
  // On this connection the id means the config table. If the server looked it up among its own
  // entities, the request would land at the status.
  raw.send(frame(258, req.bytes(), 1, taken));
  ASSERT_TRUE(runUntil([&] { return replica()->requestIteratorConst().isMemberOf(5); }));
  status->responseIs(response(5));
  auto r = raw.nextRecord();
  ASSERT_TRUE(r);
  // The response leaves under the id the client gave for the status, 91, and not under the
  // status's own id, which would mean the config table to this client.
  EXPECT_EQ(r->header.entityId, 91u);
  EXPECT_EQ(r->header.attributeId, 258);
}

// Mangled copies of good records (their lengths kept) never bring the serving
// side down: it keeps serving the next client.
TEST_F(MountFixture, ServingSideSurvivesMangledRecords) {
  serve();
  Zyn::NboAttrLog::Out good;
  good.nextStringIs(configUri);
  good.nextU64Is(90);
  Zyn::NboAttrLog::Orphan o;
  o.typeNames = {"Pellix::Config"};
  o.name = "4711";
  o.entityId = 90;
  Pellix::Request r = request(5);
  Zyn::NboAttrLog::Out req;
  Pellix::nboWrite(req, r);
  // All of them belong together under the id 90, so a copy whose damage does no harm still acts on
  // a table that an earlier mount record has set up.
  Zyn::String8 const seeds[] = {
      frame(Zyn::MountProtocol::mountId, good.bytes()),
      frame(Zyn::NboAttrLog::orphanId, Zyn::NboAttrLog::orphanBodyOf(o)),
      frame(258, req.bytes(), 1, 90),
      frame(-258, u64(5).substr(4), 1, 90),
      frame(258, "\x00", 2, 90),
  };
  // The fixed seed makes each run produce the same bytes, so a failure can be repeated.
  std::mt19937 random(1);
  for (int round = 0; round < 20; ++round) {
    RawPeer raw;
    raw.connectTo(server_->socketPath());
    Zyn::String8 bytes;
    for (int i = 0; i < 50; ++i) {
      Zyn::String8 f = seeds[random() % std::size(seeds)];
      // Overwrites one to four bytes, possibly the same one twice. The offset starts at 4, past
      // the length, so each frame still ends where the next begins and all fifty get as far as the
      // checks on their contents.
      for (int k = 0, n = 1 + int(random() % 4); k < n; ++k) f[4 + random() % (f.size() - 4)] = char(random());
      bytes += f;
    }
    raw.send(bytes);
    // A frame of length 1 is broken and makes the server close. Seeing the close therefore means
    // that the server has worked through what was sent before, unless one of the mangled records
    // ended the connection sooner.
    raw.send(Zyn::String8("\x00\x00\x00\x01x", 5));
    EXPECT_TRUE(raw.closedByPeer()) << "round " << round;
  }
  EXPECT_TRUE(runUntil([&] { return server_->clients() == 0; }));
  // An ordinary mount under the same path has to complete after all this, whatever the mangled
  // records left in the server's tree.
  mountConfig();
  EXPECT_TRUE(runUntil([&] { return configDir()->instMountComplete("4711"); }));
}

// ---- the listener ------------------------------------------------------------------------------

TEST_F(MountFixture, ListenerTakesOverAStaleSocketOnly) {
  serve();
  // The name is held by a server that is listening, so the second one must be refused and must
  // leave the first one's socket in place, as the next checks show.
  EXPECT_THROW(Zyn::MountServer::MountServerIs("agent"), Zyn::RangeException);
  struct stat st;
  ASSERT_EQ(lstat(server_->socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write, and so connect.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A socket file that nobody listens on is stale.
  RawPeer stale;
  stale.listenOn(dir_.path() + "/stale");
  // Closing the descriptors leaves the socket file in the directory, as an agent that ended
  // abruptly would.
  stale.closeAll();
  EXPECT_NO_THROW(Zyn::MountServer::MountServerIs("stale"));
  // Anything else is left alone.
  std::ofstream(dir_.path() + "/file") << "x";
  // The path holds a regular file, which the listener must not remove to make room for its socket.
  EXPECT_THROW(Zyn::MountServer::MountServerIs("file"), Zyn::RangeException);

  // Copied before the close, so that the check below does not depend on what the server says
  // afterwards.
  std::string path = server_->socketPath();
  server_->close();
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

}  // namespace
