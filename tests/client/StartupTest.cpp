// Start-up of a client: its directories, local creation or the mounts, the
// mount-complete poller, the pending queue and readiness.
#include <gtest/gtest.h>

#include <cmath>

#include "ClientKit.h"

namespace {

using namespace clientkit;
using QuorlClient::Xid;

// ---- local mode --------------------------------------------------------------------------

class LocalStartup : public ClientFixture {
 protected:
  // Passing true selects the mode in which a client creates its own entities, so these tests need
  // no mounts and no clock steps to reach readiness.
  LocalStartup() : ClientFixture(true) {}
};

// The two log records show the path: handleParent creates the entities and readiness follows
// through handleMountComplete, both before newClient returns, since the clock is not advanced
// here.
TEST_F(LocalStartup, CreatesBothEntitiesAndIsReadyAtOnce) {
  auto client = newClient();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Creating local Pellix", "Pellix is now ready to process requests"}));
  EXPECT_EQ(capture.records()[0].level, 0);
  EXPECT_EQ(capture.records()[0].function, "handleParent");
  EXPECT_EQ(capture.records()[1].level, 0);
  EXPECT_EQ(capture.records()[1].function, "handleMountComplete");

  // The lookups go through dir(), which does not create, so reaching "config" and "status" proves
  // that the client made the whole path. The agent id (3) names the last directory and the client
  // name (4711) names both entities.
  auto mdio = Zyn::globalDir()->dir("sys1")->dir("mdio")->dir("3");
  EXPECT_EQ(client->mdioDir(), mdio);
  EXPECT_EQ(Zyn::Entity::Ptr(client->config()), mdio->dir("config")->entityRef("4711"));
  EXPECT_EQ(Zyn::Entity::Ptr(client->status()), mdio->dir("status")->entityRef("4711"));
  // With nothing mounted there is nothing to wait for, so no poller exists. The status reactor is
  // still needed and must watch the very status entity the client holds.
  EXPECT_FALSE(client->mountCompletePoller());
  ASSERT_TRUE(client->statusReactor());
  EXPECT_EQ(client->statusReactor()->notifier(), client->status());
  EXPECT_TRUE(mounts().empty());
  EXPECT_EQ(client->mountTableSocket(), "");
}

// ClientIs builds the client directly instead of through the client directory. A null parent must
// make handleParent return before it creates a directory or logs anything.
TEST_F(LocalStartup, AClientWithoutParentDoesNothing) {
  auto client = Pellix::Client::ClientIs("3", "sys1", true, "4711", Hardware::QuorlAgentId(3));
  client->handleParent(nullptr);
  EXPECT_FALSE(client->mdioDir());
  EXPECT_FALSE(Zyn::globalDir()->dir("sys1"));
  EXPECT_TRUE(capture.records().empty());
}

// Setting the same value again is not a no-op: both setters rerun the readiness step even when the
// pointer is unchanged, which gives one record per call.
TEST_F(LocalStartup, EverySetterCallWithBothHeldRunsReadinessAgain) {
  auto client = newClient();
  capture.clear();
  client->configIs(client->config());
  client->statusIs(client->status());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Pellix is now ready to process requests",
                                               "Pellix is now ready to process requests"}));
  // Readiness needs both.
  auto config = client->config();
  // With config cleared, a direct handleMountComplete throws, while statusIs merely stays silent
  // because only one of the two entities is held. Giving config back completes the pair and logs
  // readiness once.
  client->configIs(nullptr);
  capture.clear();
  EXPECT_THROW(client->handleMountComplete(), Zyn::RangeException);
  client->statusIs(client->status());
  EXPECT_TRUE(capture.records().empty());
  client->configIs(config);
  EXPECT_EQ(texts(), std::vector<std::string>{"Pellix is now ready to process requests"});
}

// An entity of the status type already occupies the config name. Creation must throw rather than
// adopt it, and the directory must not keep the half-built client.
TEST_F(LocalStartup, AnEntityOfAnotherTypeUnderTheNameIsRefused) {
  auto configDir = Zyn::globalDir()->dirIs("sys1")->dirIs("mdio")->dirIs("3")->dirIs("config");
  configDir->entityIs("4711", "QuorlClient::Status");
  EXPECT_THROW(newClient(), Zyn::RangeException);
  EXPECT_FALSE(dir->pellix(Hardware::QuorlAgentId(3)));
}

// ---- socket mode -------------------------------------------------------------------------

class SocketStartup : public SocketFixture {
 protected:
  Pellix::MdioMountCompletePoller::Ptr poller(Pellix::Client::Ptr const& c) { return c->mountCompletePoller(); }
  // Completes both mounts (the table first).
  void completeMounts() {
    mountOf("Pellix::Config")->completeIs();
    mountOf("QuorlClient::Status")->completeIs();
  }
  // Advances to the poller's next deadline.
  void nextPoll(Pellix::Client::Ptr const& c) {
    // timeMin is an absolute time while advance takes a step, hence the subtraction. A disarmed
    // poller has no finite deadline, so the assertion leaves this helper before the clock is
    // moved; it does not by itself end the calling test.
    double due = poller(c)->timeMin();
    ASSERT_TRUE(std::isfinite(due));
    time.advance(due - Zyn::now());
  }
  Zyn::Ptr<RecordingCallback> cb{new RecordingCallback};
};

TEST_F(SocketStartup, SocketNamesAndUris) {
  struct Case {
    unsigned agent;
    char const* base;
    char const* socket;
  };
  // The name is the base followed by the agent id, except that agent 0 adds no digit: base "x"
  // gives "x12" for agent 12 but plain "x" for agent 0. Without a base from the environment,
  // "mdio" is used.
  Case const cases[] = {{0, nullptr, "mdio"}, {12, nullptr, "mdio12"}, {12, "x", "x12"}, {0, "x", "x"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.socket);
    EnvVar base("MDIOAGENTSOCKNAME", c.base);
    // Each pass needs an empty directory tree, mount list and log, because the checks below
    // compare complete lists and read record 0.
    Zyn::globalDirReset();
    mounts().clear();
    capture.clear();
    auto client = newClient(Hardware::QuorlAgentId(c.agent));
    std::string a = std::to_string(c.agent), s = c.socket;
    EXPECT_EQ(mountUris(), (std::vector<std::string>{
                               "tbl://" + s + "/sys1/mdio/" + a + "/config/4711?type=Pellix::Config;flags=wm",
                               "tbl://" + s + "/sys1/mdio/" + a + "/status/4711?type=QuorlClient::Status;flags=-w"}));
    EXPECT_EQ(client->mountTableSocket(), s);
    EXPECT_EQ(texts(), std::vector<std::string>{"Mounting Pellix on socket " + s});
    EXPECT_EQ(capture.records()[0].level, 0);
    // Both directories also hold a child directory of the client's name.
    auto mdio = Zyn::globalDir()->dir("sys1")->dir("mdio")->dir(a);
    EXPECT_TRUE(mdio->dir("config")->dir("4711"));
    EXPECT_TRUE(mdio->dir("status")->dir("4711"));
    EXPECT_TRUE(mdio->dir("config")->mount("4711"));
    EXPECT_TRUE(mdio->dir("status")->mount("4711"));
    ASSERT_TRUE(poller(client));
    EXPECT_EQ(poller(client)->client(), client);
    EXPECT_EQ(poller(client)->clock(), Zyn::activityManager()->config()->clock());
    // The mounts exist but are not complete, so the client holds no config yet; taking the
    // entities is left to the poller.
    EXPECT_FALSE(client->config());
    // The client leaves the directory before the next pass resets the global tree underneath it.
    dir->pellixDel(Hardware::QuorlAgentId(c.agent));
    release(client);
  }
}

// A refusal must come before any side effect. Besides the exception, each case checks that no
// client is registered, no mount was requested and the global directory is still empty.
TEST_F(SocketStartup, UnsafeNamesAreRefusedBeforeAnythingIsMade) {
  // 60 characters of socket name and 3 of agent id fit in the default directory,
  // not in this one.
  std::string const longDir = "/tmp/" + std::string(60, 'd');
  // The two optionals separate "not set" from "set to an empty string", which is a refused case of
  // its own. Rows that leave out socketDir get nullopt through aggregate initialisation.
  struct Case {
    char const* what;
    std::string sysname;
    std::string clientName;
    std::optional<std::string> sockName;
    unsigned agent;
    std::optional<std::string> socketDir;
  };
  // Names fail at 65 characters. The last row passes that limit with 60 characters plus "200", but
  // a 65-character directory and a 63-character name already make 128, more than the 108 bytes a
  // Unix socket address offers on Linux.
  Case const cases[] = {
      {"sysname with a slash", "a/b", "4711", std::nullopt, 3},
      {"sysname going up", "..", "4711", std::nullopt, 3},
      {"hidden sysname", ".sys", "4711", std::nullopt, 3},
      {"empty sysname", "", "4711", std::nullopt, 3},
      {"client name with a query", "sys1", "4711?type=Zyn::Dir", std::nullopt, 3},
      {"client name with flags", "sys1", "a;flags=w", std::nullopt, 3},
      {"client name going up", "sys1", "../x", std::nullopt, 3},
      {"client name with a newline", "sys1", "47\n11", std::nullopt, 3},
      {"socket outside the directory", "sys1", "4711", "../evil", 3},
      {"socket with a slash", "sys1", "4711", "a/b", 0},
      {"empty socket", "sys1", "4711", "", 0},
      {"socket with a blank", "sys1", "4711", "my sock", 1},
      {"sysname of 65 characters", std::string(65, 's'), "4711", std::nullopt, 3},
      {"client name of 65 characters", "sys1", std::string(65, 'c'), std::nullopt, 3},
      {"socket base name of 65 characters", "sys1", "4711", std::string(65, 'm'), 3},
      {"socket name of 100000 characters", "sys1", "4711", std::string(100000, 'm'), 0},
      {"socket path beyond a socket address", "sys1", "4711", std::string(60, 'm'), 200, longDir},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EnvVar base("MDIOAGENTSOCKNAME", c.sockName ? c.sockName->c_str() : nullptr);
    EnvVar socketDir("ZYN_SOCKET_DIR", c.socketDir ? c.socketDir->c_str() : nullptr);
    EXPECT_THROW(dir->pellixIs(c.sysname, true, c.clientName, Hardware::QuorlAgentId(c.agent)), Zyn::RangeException);
    EXPECT_FALSE(dir->pellix(Hardware::QuorlAgentId(c.agent)));
    EXPECT_TRUE(mounts().empty());
    EXPECT_TRUE(Zyn::globalDir()->dirs().empty());
  }
  // The next attempt with usable names starts afresh; 64 characters are allowed.
  EnvVar base("MDIOAGENTSOCKNAME", std::string(64, 'm').c_str());
  // The limit applies to the base name, not to the finished socket name: 64 characters plus the
  // agent id "3" make 65 and are accepted.
  auto client = dir->pellixIs(std::string(64, 's'), true, std::string(64, 'c'), Hardware::QuorlAgentId(3));
  EXPECT_EQ(dir->pellix(Hardware::QuorlAgentId(3)), client);
  EXPECT_EQ(mounts().size(), 2u);
}

// Only the status name is taken, so creation fails partway, on the second of the two mounts. The
// exception must reach the caller and the directory must end up with no entry and a count of zero.
TEST_F(SocketStartup, AFailingMountLeavesNoClientBehind) {
  auto configDir = Zyn::globalDir()->dirIs("sys1")->dirIs("mdio")->dirIs("3")->dirIs("status");
  configDir->entityIs("4711", "QuorlClient::Status");  // the status mount's name is taken
  EXPECT_THROW(newClient(), Zyn::NameInUseException);
  EXPECT_FALSE(dir->pellix(Hardware::QuorlAgentId(3)));
  EXPECT_EQ(dir->pellixs(), 0u);
}

TEST_F(SocketStartup, ThePollerBacksOffUpToFiveSeconds) {
  auto client = newClient();
  capture.clear();
  time.advance(0);  // the first poll comes at the next clock service
  EXPECT_EQ(texts(), std::vector<std::string>{"handleTime: mount not complete."});
  EXPECT_EQ(capture.records()[0].level, 9);
  EXPECT_EQ(capture.records()[0].function, "handleTime");

  std::vector<double> gaps;
  double last = Zyn::now();
  for (int i = 0; i < 9; ++i) {
    double due = poller(client)->timeMin();
    std::size_t polls = capture.records().size();
    // Stopping at 99.9 percent of the remaining wait shows that the poller does not fire early;
    // nextPoll then covers the rest and must produce exactly one more record.
    time.advance((due - Zyn::now()) * 0.999);  // not yet
    EXPECT_EQ(capture.records().size(), polls);
    nextPoll(client);
    EXPECT_EQ(capture.records().size(), polls + 1);
    gaps.push_back(Zyn::now() - last);
    last = Zyn::now();
  }
  // The wait starts at 0.05 and doubles after each failed poll. Doubling 3.2 would give 6.4, so
  // the cap of 5.0 takes over, and the ninth gap shows that it holds.
  std::vector<double> const expected{0.05, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 5.0, 5.0};
  ASSERT_EQ(gaps.size(), expected.size());
  // The gaps are differences of accumulated floating-point times, so they are compared with a
  // tolerance instead of exactly.
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 1e-9) << i;
  EXPECT_DOUBLE_EQ(poller(client)->delay(), 5.0);
  EXPECT_DOUBLE_EQ(poller(client)->maxDelay(), 5.0);
}

TEST_F(SocketStartup, ATableAloneIsNotTaken) {
  auto client = newClient();
  time.advance(0);
  nextPoll(client);  // delay now 0.1
  mountOf("Pellix::Config")->completeIs();
  capture.clear();
  nextPoll(client);
  EXPECT_EQ(texts(), std::vector<std::string>{"handleTime: mount not complete."});
  EXPECT_FALSE(client->config());
  // A poll that finds one mount complete counts as a failure like any other: this is the third
  // failed poll, so the delay goes from 0.1 to 0.2 and config stays unset.
  EXPECT_DOUBLE_EQ(poller(client)->delay(), 0.2);

  mountOf("QuorlClient::Status")->completeIs();
  capture.clear();
  nextPoll(client);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"handleTime: mountComplete", "Pellix is now ready to process requests"}));
  EXPECT_EQ(Zyn::Entity::Ptr(client->config()), mountOf("Pellix::Config")->entity());
  EXPECT_EQ(Zyn::Entity::Ptr(client->status()), mountOf("QuorlClient::Status")->entity());
  // Success disarms the poller by setting its deadline to never. The 60 second step below would
  // otherwise bring further polls and records.
  EXPECT_EQ(poller(client)->timeMin(), Zyn::Clock::NotifieeConst::never);
  EXPECT_TRUE(poller(client));  // the poller stays, disarmed
  EXPECT_TRUE(client->statusReactor());
  capture.clear();
  time.advance(60);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(SocketStartup, MountsOfTheWrongTypeKeepThePollerPolling) {
  auto client = newClient();
  // The config mount completes with an entity of the status type, so completeness alone is
  // satisfied and only the type is wrong.
  mountOf("Pellix::Config")->completeIs(QuorlClient::Status::StatusIs("4711"));
  mountOf("QuorlClient::Status")->completeIs();
  capture.clear();
  time.advance(0);
  EXPECT_EQ(texts(1).size(), 1u);
  EXPECT_FALSE(client->config());
  // The status entity is of the right type and is still not taken: the client takes both or
  // neither. The delay of 0.05 shows that the poller rearmed as after an ordinary failed first
  // poll.
  EXPECT_FALSE(client->status());
  EXPECT_DOUBLE_EQ(poller(client)->delay(), 0.05);
}

TEST_F(SocketStartup, RequestsQueueUntilReadinessAndKeepTheirOrder) {
  auto client = newClient();
  capture.clear();
  for (int i = 0; i < 3; ++i) read(client, cb, U16(i));
  EXPECT_EQ(texts(9),
            (std::vector<std::string>{
                "Pellix::Config and Pellix::Status not yet mounted. Adding request 0 to pending request queue",
                "Pellix::Config and Pellix::Status not yet mounted. Adding request 1 to pending request queue",
                "Pellix::Config and Pellix::Status not yet mounted. Adding request 2 to pending request queue"}));
  // Requests get their xid when they are queued, counting from 0, and their callbacks are
  // registered at that point too. The address passed to read travels with the queued request.
  ASSERT_EQ(client->pendingRequests(), 3u);
  EXPECT_EQ(client->pendingRequest(0).xid(), 0u);
  EXPECT_EQ(client->pendingRequest(2).address(), 2);
  EXPECT_EQ(client->callbacks(), 3u);

  completeMounts();
  auto config = Zyn::ptr_cast<Pellix::Config>(mountOf("Pellix::Config")->entity());
  class Order : public Pellix::Config::NotifieeConst {
   public:
    void onRequest(Xid const& xid) override { seen.push_back(xid); }
    std::vector<Xid> seen;
  };
  // The watcher is registered on the table before the poll, so it sees the order in which the
  // queued requests enter it.
  Zyn::Ptr<Order> order(new Order);
  order->notifierIs(config);
  order->isRegisteredNotifieeIs(true);

  capture.clear();
  time.advance(0);
  // The queue is drained before readiness is announced, so the older requests enter the table
  // ahead of any that callers send afterwards.
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"handleTime: mountComplete", "Dequeuing request 0 from pending request queue.",
                                      "Dequeuing request 1 from pending request queue.",
                                      "Dequeuing request 2 from pending request queue.",
                                      "Pellix is now ready to process requests"}));
  EXPECT_EQ(order->seen, (std::vector<Xid>{0, 1, 2}));
  EXPECT_EQ(client->pendingRequests(), 0u);
  EXPECT_EQ(config->request(2).address(), 2);

  read(client, cb);  // now straight into the table
  EXPECT_EQ(order->seen, (std::vector<Xid>{0, 1, 2, 3}));
  EXPECT_EQ(client->pendingRequests(), 0u);

  auto status = Zyn::ptr_cast<QuorlClient::Status>(mountOf("QuorlClient::Status")->entity());
  // Only xid 1 is answered although 0, 2 and 3 are also outstanding. Responses are matched by xid,
  // not by position, so exactly one callback runs.
  status->responseIs(response(1, 0, "\x12\x34"));
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_EQ(cb->calls[0].data, "\x12\x34");
  order->isRegisteredNotifieeIs(false);
}

TEST_F(SocketStartup, LosingTheAgentWaitsForTheMountsAgain) {
  // The second argument is false here, so losing the connection is survivable; the death test
  // below covers the client that ends the process instead.
  auto client = dir->pellixIs("sys1", false, "4711", Hardware::QuorlAgentId(3));
  completeMounts();
  time.advance(0);
  ASSERT_TRUE(client->config());
  // The client drops its own references when the connection is lost. These copies let the test
  // post a response meanwhile and later check that the same entity is taken again.
  auto config = client->config();
  auto status = client->status();
  read(client, cb);  // xid 0, in the table

  capture.clear();
  client->handleConnectionLost();
  ASSERT_EQ(texts(0).size(), 1u);
  EXPECT_EQ(texts(0)[0], "Lost the connection to MDIO agent 3 on socket mdio3; waiting for the agent to come back");
  EXPECT_FALSE(client->config());
  read(client, cb);  // xid 1, queued
  EXPECT_EQ(client->pendingRequests(), 1u);
  // The response to xid 0 lands in the status entity while the client is detached, so its callback
  // must not run yet.
  status->responseIs(response(0, 0, "ok"));  // arrives before the poller sees the mounts again
  EXPECT_TRUE(cb->calls.empty());

  time.advance(0);  // the mounts are complete again
  EXPECT_EQ(client->config(), config);
  EXPECT_EQ(client->pendingRequests(), 0u);
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(1));
  // Taking the mounts again also handles responses already present, so the answer to xid 0 is not
  // lost. The answered request leaves the table, while the queued xid 1 has moved into it.
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_EQ(cb->calls[0].data, "ok");
  EXPECT_FALSE(config->requestIteratorConst().isMemberOf(0));
}

using SocketStartupDeathTest = SocketStartup;

// A suite name ending in DeathTest makes googletest run it ahead of ordinary suites. The statement
// runs in a child process, so the exit does not end the test program; the pattern is matched
// against the child's stderr.
TEST_F(SocketStartupDeathTest, LosingTheAgentEndsTheProcessWhenTheClientDiesOnDisconnect) {
  auto client = newClient();
  EXPECT_EXIT(client->handleConnectionLost(), ::testing::ExitedWithCode(EXIT_FAILURE),
              "lost the connection to MDIO agent 3 \\(socket 'mdio3'\\)");
}

TEST_F(SocketStartup, ThePollerFollowsItsClockAndStopsAsAZombie) {
  auto client = newClient();
  auto p = poller(client);
  capture.clear();
  // Another clock: polled at once, then armed on the new clock.
  Zyn::Ptr<Zyn::Clock> other(new Zyn::Clock("other"));
  // Changing the clock polls immediately, which is the first failed poll and leaves a delay of
  // 0.05.
  p->clockIs(other);
  EXPECT_EQ(texts(), std::vector<std::string>{"handleTime: mount not complete."});
  EXPECT_EQ(p->clock(), other);
  p->clockIs(other);  // the same clock: nothing
  EXPECT_EQ(texts().size(), 1u);
  time.advance(10);  // the process clock no longer drives it
  EXPECT_EQ(texts().size(), 1u);
  // The 10 second step is well past the 0.05 deadline, but the poll happens only when the new
  // clock is serviced. That second failure doubles the delay to 0.1.
  other->service();
  EXPECT_EQ(texts().size(), 2u);
  EXPECT_DOUBLE_EQ(p->delay(), 0.1);
  // A deadline of 0 makes the poller due at once, so the silence that follows comes from the
  // zombie flag alone. The flag blocks both the clock's service and a direct onTime call; clearing
  // it lets the next service poll again.
  p->timeMinIs(0);
  p->zynDoZombieReactors(true);
  other->service();
  EXPECT_EQ(texts().size(), 2u);
  p->onTime();
  EXPECT_EQ(texts().size(), 2u);
  p->zynDoZombieReactors(false);
  other->service();
  EXPECT_EQ(texts().size(), 3u);
}

TEST_F(SocketStartup, ReactorAttributesReplaceOnlyForAnotherClient) {
  class Watcher : public Pellix::Client::NotifieeConst {
   public:
    void onMountCompletePoller() override { ++pollers; }
    void onStatusReactor() override { ++reactors; }
    int pollers = 0, reactors = 0;
  };
  auto client = newClient();
  Zyn::Ptr<Watcher> w(new Watcher);
  w->notifierIs(client);
  w->isRegisteredNotifieeIs(true);

  auto clock = Zyn::activityManager()->config()->clock();
  auto first = poller(client);
  // Asking for a poller with the same client returns the existing one and notifies nobody. A
  // different client gives a new object and one notification.
  EXPECT_EQ(client->mountCompletePollerIs(clock, client), first);
  EXPECT_EQ(w->pollers, 0);
  auto other = Pellix::Client::ClientIs("9", "sys1", true, "x", Hardware::QuorlAgentId(9));
  auto second = client->mountCompletePollerIs(clock, other);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->client(), other);
  EXPECT_EQ(w->pollers, 1);
  // The replaced poller is only released; held elsewhere it still polls.
  EXPECT_TRUE(first->hasNotificationActive());
  EXPECT_TRUE(first->isRegisteredNotifiee());
  // Del hands back the removed poller and deactivates it, unlike replacement, which leaves the old
  // one active. A second Del finds nothing, returns null and does not notify.
  EXPECT_EQ(client->mountCompletePollerDel(), second);
  EXPECT_EQ(w->pollers, 2);
  EXPECT_FALSE(client->mountCompletePollerDel());
  EXPECT_EQ(w->pollers, 2);
  EXPECT_FALSE(second->hasNotificationActive());

  auto status = QuorlClient::Status::StatusIs("s");
  // The mounts are not complete, so there is no status reactor yet and this call creates the first
  // one. After that the rules match the poller's: same client, same reactor; another client, a new
  // one.
  auto r = client->statusReactorIs(status, client);
  EXPECT_EQ(w->reactors, 1);
  EXPECT_EQ(client->statusReactorIs(status, client), r);
  EXPECT_EQ(w->reactors, 1);
  auto replacing = client->statusReactorIs(status, other);
  EXPECT_NE(replacing, r);
  EXPECT_EQ(w->reactors, 2);
  EXPECT_TRUE(r->hasNotificationActive()) << "the replaced reactor is only released";
  EXPECT_EQ(client->statusReactorDel(), replacing);
  EXPECT_EQ(w->reactors, 3);
  EXPECT_FALSE(replacing->hasNotificationActive());
  w->isRegisteredNotifieeIs(false);
  // The replaced poller is still active while something holds it, so the test gives up its
  // references explicitly.
  first = nullptr;
  second = nullptr;
}

TEST_F(SocketStartup, PendingQueueOperations) {
  class Watcher : public Pellix::Client::NotifieeConst {
   public:
    void onPendingRequest(std::uint32_t const& index) override {
      seen.push_back(index);
      if (fail) throw Zyn::RangeException("watcher");
    }
    void onPendingRequestMetadata() override {
      ++metadata;
      if (fail) throw Zyn::RangeException("watcher");
    }
    std::vector<std::uint32_t> seen;
    int metadata = 0;
    bool fail = false;
  };
  auto client = Pellix::Client::ClientIs("9", "sys1", true, "x", Hardware::QuorlAgentId(9));
  Zyn::Ptr<Watcher> w(new Watcher), failing(new Watcher);
  failing->fail = true;
  // The throwing watcher is registered first, so the other one's records prove that an exception
  // in one watcher does not keep the next from being notified.
  for (auto const& n : {failing, w}) {
    n->notifierIs(client);
    n->isRegisteredNotifieeIs(true);
  }
  // Dequeuing from an empty queue is allowed: it returns an empty request, for which operator! is
  // true, and sends no notification.
  Pellix::Request r = client->pendingRequestDeq();
  EXPECT_EQ(r.xid(), 0u);
  EXPECT_TRUE(!r);
  EXPECT_TRUE(w->seen.empty());

  client->pendingRequestEnq(Pellix::Request(10));
  client->pendingRequestEnq(Pellix::Request(11));
  // Writing at index 5 leaves indexes 2 to 4 as a gap. The metadata becomes {0, 6}: the first
  // index and one past the last, not a count of elements.
  client->pendingRequestIs(5, Pellix::Request(12));
  EXPECT_EQ(w->seen, (std::vector<std::uint32_t>{0, 1, 5}));
  // The watcher's exception does not reach the caller of the enqueue; it is recorded on the
  // watcher as the id of the attribute that failed.
  EXPECT_EQ(failing->lastExceptionId(), Pellix::Client::pendingRequestId);
  EXPECT_EQ(client->pendingRequestMetadata(), (Pellix::Client::PendingRequestMetadata{0, 6}));
  client->pendingRequestIs(5, Pellix::Request(12));  // equal: nothing
  EXPECT_EQ(w->seen.size(), 3u);

  EXPECT_EQ(client->pendingRequestDeq().xid(), 10u);
  EXPECT_EQ(client->pendingRequestMetadata(), (Pellix::Client::PendingRequestMetadata{1, 6}));
  // Dequeuing moved the start to 1, so index 0 now lies before the queue and cannot be written
  // again.
  EXPECT_THROW(client->pendingRequestIs(0, Pellix::Request(13)), Zyn::RangeException);
  // Index 3 is in the gap, so Del returns an empty request without notifying. The count of 4 comes
  // from three insertions and one dequeue.
  EXPECT_EQ(client->pendingRequestDel(3).xid(), 0u);
  EXPECT_EQ(w->seen.size(), 4u);
  client->pendingRequestEnq(Pellix::Request(14));  // after the last element
  EXPECT_EQ(client->pendingRequestIteratorConst(6)->xid(), 14u);

  w->seen.clear();
  client->pendingRequestDelAll();
  // Deletion notifies for the occupied indexes only and skips the gap from 2 to 4. Indexes are not
  // reused: the emptied queue stands at {7, 7} instead of going back to 0.
  EXPECT_EQ(w->seen, (std::vector<std::uint32_t>{1, 5, 6}));
  EXPECT_EQ(client->pendingRequestMetadata(), (Pellix::Client::PendingRequestMetadata{7, 7}));

  client->pendingRequestMetadataIs(client->pendingRequestMetadata());  // notifies even unchanged
  // The count is 1 after this explicit call, so the earlier enqueues, dequeues and deletions
  // changed the metadata without a metadata notification.
  EXPECT_EQ(w->metadata, 1);
  EXPECT_EQ(failing->lastExceptionId(), Pellix::Client::pendingRequestMetadataId);
  for (auto const& n : {failing, w}) n->isRegisteredNotifieeIs(false);
}

}  // namespace
