// The simulated agent as a process of its own, reached the way the client
// reaches an agent.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support.h"
#include "pellix/PellixNotLogged.h"
#include "quorl/Client.h"
#include "zyn/mount/Mount.h"

using MountTest::AgentProcess;
using MountTest::agentPath;
using MountTest::ScopedEnv;
using MountTest::TempDir;
using MountTest::runUntil;
using ::testing::HasSubstr;

namespace {

// Keeps what the client hands back.
class Recorder : public QuorlClient::Callback {
public:
  Recorder() : QuorlClient::Callback("test") {}
  // Counts the calls, so that a second one is noticed; status and data are overwritten each time.
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    ++calls;
    status_ = status;
    data_ = data;
  }
  int calls = 0;
  bool status_ = false;
  Zyn::String8 data_;
};

// Filled by position: the label, what is sent, then the status and data expected back. count is in
// 16-bit words, and the bloblet case has a path with a count of 0.
struct Transaction {
  char const* label;
  Pellix::Clause clause;
  unsigned port, dev, address;
  Zyn::String8 data;
  unsigned count;
  Zyn::String8 blobletPath;
  bool write;
  bool status;
  Zyn::String8 expected;
};

class AgentFixture : public ::testing::Test {
protected:
  // Takes the client's two tables out of their directories, then drops the client, its directory
  // and the global tree. The loop runs once after that, so work left by the removals gets a turn
  // while the agent still lives.
  void TearDown() override {
    if (client_) {
      // A test may end before these directories exist; a null one is skipped.
      for (char const* d : {"config", "status"})
        if (auto dir = client_->mdioDir() ? client_->mdioDir()->dir(d) : nullptr) dir->entityDel("4711");
    }
    client_ = nullptr;
    clients_ = nullptr;
    Zyn::globalDirReset();
    Zyn::activityManager()->runOnce(0);
  }

  // The agent ends after TearDown, once the mounts are gone.
  AgentProcess* start(std::vector<std::string> args) {
    args.insert(args.end(), {"--socket-dir", env_.dir.path()});
    // The new process is started before the old one held here is destroyed. A test that wants the
    // same socket again therefore stops or resets the earlier agent first.
    agent_ = std::make_unique<AgentProcess>(MountTest::simulatedAgent(args));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The
    // pointer returned is not owned and is good until the next start() or reset.
    EXPECT_TRUE(agent_->ready()) << "the agent at " << agentPath() << " did not get ready";
    return agent_.get();
  }

  // dieOnDisconnect counts only in the call that makes the client. Later calls, such as the one in
  // issue(), return the same client whatever they pass.
  Pellix::Client::Ptr client(bool dieOnDisconnect = false) {
    if (!client_) {
      clients_ = Pellix::mdioDirFactory("mdioDir");
      client_ = clients_->pellixIs("sys1", dieOnDisconnect, "4711", Hardware::QuorlAgentId(0));
    }
    return client_;
  }

  // A request table and its bus status mounted from the agent by hand, without a client.
  void mountTable(Pellix::Config::Ptr* config, QuorlClient::Status::Ptr* status) {
    Zyn::Dir::Ptr d = Zyn::globalDir()->dirIs("t");
    // The request table is mounted for writing, since the test plays the client's part and enters
    // requests itself. The status is only read.
    d->mountIs("config", Zyn::EntityUri("tbl://mdio/sys1/mdio/0/config/4711?type=Pellix::Config;flags=wm"));
    d->mountIs("status", Zyn::EntityUri("tbl://mdio/sys1/mdio/0/status/4711?type=QuorlClient::Status;flags=-w"));
    // The entities are fetched only after both mounts are complete. The results go out through
    // pointers because ASSERT needs a void function; callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop on a failure here.
    ASSERT_TRUE(runUntil([&] { return d->instMountComplete("config") && d->instMountComplete("status"); }));
    *config = Zyn::ptr_cast<Pellix::Config>(d->entityPtr("config"));
    *status = Zyn::ptr_cast<QuorlClient::Status>(d->entityPtr("status"));
    ASSERT_TRUE(*config && *status);
  }

  // One request through the client, waiting for its callback.
  Zyn::Ptr<Recorder> issue(Transaction const& t) {
    // Returns as soon as the request is handed over. The caller runs the loop until calls changes.
    Zyn::Ptr<Recorder> cb(new Recorder());
    client()->doNewRequest(t.clause, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0), Hardware::Mdio::PortAddr(t.port),
                           U5(t.dev), U16(t.address), t.data, U16(t.count), t.blobletPath, t.write, cb);
    return cb;
  }

  // Declared first and so destroyed last: the agent process ends while the directory of its socket
  // is still there.
  MountTest::AgentEnvironment env_;
  std::unique_ptr<AgentProcess> agent_;
  Pellix::MdioDir::Ptr clients_;
  Pellix::Client::Ptr client_;
};

TEST_F(AgentFixture, ClientTransactionsAgainstTheSimulatedDevices) {
  start({"--fail", "0:0:5"});
  using Pellix::clause22;
  using Pellix::clause45;
  // The order matters: each read back depends on the write before it, and port 2 is read after
  // port 1 was written to show that it still holds zero. Data with zero bytes needs an explicit
  // length, or the string would end at the first. Two registers from 31 would reach 32, one past
  // the end.
  Transaction const cases[] = {
      {"clause 22 identifier", clause22, 1, 0, 2, "", 2, "", false, true, Zyn::String8("\x7a\x11\xc0\xde", 4)},
      {"clause 22 write", clause22, 1, 0, 4, Zyn::String8("\x12\x34", 2), 1, "", true, true, ""},
      {"clause 22 read back", clause22, 1, 0, 4, "", 1, "", false, true, Zyn::String8("\x12\x34", 2)},
      {"another port keeps its own", clause22, 2, 0, 4, "", 1, "", false, true, Zyn::String8("\x00\x00", 2)},
      {"clause 45 identifier", clause45, 1, 1, 2, "", 2, "", false, true, Zyn::String8("\x7a\x45\xbe\xef", 4)},
      {"clause 45 other device", clause45, 1, 2, 2, "", 2, "", false, true, Zyn::String8(4, '\0')},
      {"clause 45 write", clause45, 1, 3, 0x1000, Zyn::String8("\xab\xcd\x00\x01", 4), 2, "", true, true, ""},
      {"clause 45 read back", clause45, 1, 3, 0x1000, "", 2, "", false, true, Zyn::String8("\xab\xcd\x00\x01", 4)},
      {"failing read", clause22, 5, 0, 2, "", 2, "", false, false, Zyn::String8(4, '\xff')},
      {"failing write", clause22, 5, 0, 4, Zyn::String8("\x12\x34", 2), 1, "", true, false, ""},
      {"bloblet", clause22, 1, 0, 0, "", 0, "blob.bin:g:k:0", true, true, ""},
      {"beyond clause 22 registers", clause22, 1, 0, 31, "", 2, "", false, false, ""},
  };
  for (auto const& t : cases) {
    // One request at a time, each answered before the next is issued.
    auto cb = issue(t);
    ASSERT_TRUE(runUntil([&] { return cb->calls > 0; })) << t.label;
    EXPECT_EQ(cb->calls, 1) << t.label;
    EXPECT_EQ(cb->status_, t.status) << t.label;
    EXPECT_EQ(cb->data_, t.expected) << t.label;
  }
  // Handled requests leave the table, and the agent then drops their responses.
  auto status = client()->status();
  ASSERT_TRUE(status);
  // Already true when the callback has run, so there is no wait. The responses go only after the
  // agent has seen the requests leave, so the next check runs the loop.
  EXPECT_FALSE(client()->config()->requestIteratorConst());
  EXPECT_TRUE(runUntil([&] { return !status->responseIteratorConst(); }));
}

TEST_F(AgentFixture, DroppedConnectionIsSurvivedAndTheRequestAnsweredAfterwards) {
  start({"--drop-after", "2"});
  Transaction const read{"read", Pellix::clause22, 1, 0, 2, "", 1, "", false, true, Zyn::String8("\x7a\x11", 2)};
  auto first = issue(read);
  ASSERT_TRUE(runUntil([&] { return first->calls == 1; }));
  // Looked up after the first answer, when the mount surely exists. The same mount object is kept
  // over the reconnect, so its loss counter can be compared before and after.
  auto mount = Zyn::ptr_cast<Zyn::SocketMount>(client()->mdioDir()->dir("config")->mount("4711"));
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->connectionsLost(), 0u);

  auto second = issue(read);
  ASSERT_TRUE(runUntil([&] { return second->calls == 1; }));
  EXPECT_EQ(mount->connectionsLost(), 1u);
  // The first connection and the one that replaced it.
  EXPECT_EQ(Zyn::mountLinkState(env_.dir.path(), "mdio").connections, 2u);
  EXPECT_TRUE(second->status_);
  EXPECT_EQ(second->data_, read.expected);
}

// A client that dies on disconnect hears the lost connection from its mount. The
// child runs in a process of its own, with an agent of its own that ends with it.
TEST_F(AgentFixture, ClientThatDiesOnDisconnectEndsWhenTheAgentDrops) {
  // In this style the child is a fresh run of the test binary that repeats this test up to
  // EXPECT_EXIT, so it inherits no loop or mounts. The agent and client are therefore made inside
  // the lambda.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [this] {
    start({"--drop-after", "1", "--exit-when-idle"});
    // Has to come before issue(), which would otherwise make a client that survives the
    // disconnect.
    client(true);
    issue(Transaction{"read", Pellix::clause22, 1, 0, 2, "", 1, "", false, true, ""});
    // A condition that never holds keeps the loop going until the client ends the process. If it
    // does not, the wait runs out and code 3 makes the test fail, as it differs from EXIT_FAILURE.
    runUntil([] { return false; });
    std::exit(3);
  };
  // An environment variable reaches the process that EXPECT_EXIT starts, which a member of this
  // fixture would not.
  ScopedEnv shared(TempDir::sharedDirVariable, env_.dir.path());
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(EXIT_FAILURE), "the client dies on disconnect");
}

// The answer trace names every id as a number.
TEST_F(AgentFixture, TheAnswerTraceNamesItsIdsAsNumbers) {
  TempDir out;
  std::string const file = out.path() + "/agent.out";
  {
    // Set only while the agent starts, as it takes its environment from this process at that
    // moment.
    ScopedEnv trace("ZYN_TRACE", "MdioSimAgent=2");
    // The agent's output goes to the file; the test's comes back at once.
    int const saved = dup(2), fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The agent inherits descriptor 2, so the redirection must be in place before start() and
    // undone after it. dup2 leaves close-on-exec off on the copy, so 2 stays open in the agent
    // although fd itself does not.
    dup2(fd, 2);
    start({});
    dup2(saved, 2);
    close(saved);
    close(fd);
  }
  auto read = issue({"read", Pellix::clause22, 1, 0, 2, "", 1, "", false, true, ""});
  ASSERT_TRUE(runUntil([&] { return read->calls == 1; }));
  std::string text;
  // The callback may come before the agent's line is in the file, so the whole file is read again
  // on each try until the answer part appears.
  ASSERT_TRUE(runUntil([&] {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text.find("-> code") != std::string::npos;
  }));
  // The first request of a new client has xid 0. Port 1, device 0 and register 2 appear as 0:0:1
  // 0.0002, and the data as hex digits.
  EXPECT_THAT(text, HasSubstr("/sys1/mdio/0/config/4711 xid 0 read 0:0:1 0.0002 count 1 -> code 0 data 7a11"));
}

TEST_F(AgentFixture, DelayedAnswersArriveOnTheAgentsClock) {
  start({"--delay", "0.05"});
  // Register 3 holds the second word of the identifier that the transaction test reads from
  // register 2.
  Transaction const read{"read", Pellix::clause22, 4, 0, 3, "", 1, "", false, true, Zyn::String8("\xc0\xde", 2)};
  auto cb = issue(read);
  ASSERT_TRUE(runUntil([&] { return cb->calls == 1; }));
  EXPECT_TRUE(cb->status_);
  EXPECT_EQ(cb->data_, read.expected);
}

// The first answer of each run of the agent, as a client that outlives a
// restart sees it under one xid.
TEST_F(AgentFixture, ARestartedAgentDoesNotRepeatTheSerialsOfItsEarlierRun) {
  std::vector<std::uint32_t> serials;
  for (int run = 0; run < 2; ++run) {
    start({});
    Pellix::Config::Ptr config;
    QuorlClient::Status::Ptr status;
    ASSERT_NO_FATAL_FAILURE(mountTable(&config, &status));
    // No address or count is set: only the serial of the answer matters. Both runs use xid 7, so
    // nothing but the serial can tell their answers apart.
    config->requestIs(Pellix::Request(7));
    ASSERT_TRUE(runUntil([&] { return status->hasResponse(7); }));
    serials.push_back(status->response(7).serial());
    // The mounts go before the agent stops, so the second run starts with new tables and cannot
    // find the first run's response.
    Zyn::globalDirReset();
    Zyn::activityManager()->runOnce(0);
    EXPECT_EQ(agent_->stop(), 0);
  }
  EXPECT_NE(serials[0], serials[1]);
}

// Each answer carries the next serial of its bus status: a reused xid with the
// same data is still a new response.
TEST_F(AgentFixture, AnswersUnderAReusedXidDifferBySerial) {
  start({});
  Pellix::Config::Ptr config;
  QuorlClient::Status::Ptr status;
  ASSERT_NO_FATAL_FAILURE(mountTable(&config, &status));
  Pellix::Request read(7);
  read.addressIs(2);
  read.countIs(1);
  std::vector<std::uint32_t> serials;
  for (int round = 0; round < 2; ++round) {
    config->requestIs(read);
    ASSERT_TRUE(runUntil([&] { return status->hasResponse(7); }));
    EXPECT_EQ(status->response(7).data(), Zyn::String8("\x7a\x11", 2));
    serials.push_back(status->response(7).serial());
    // Taking the request out makes the agent drop its response. Without the wait, hasResponse(7)
    // would be true at once in the second round and the old serial would be read twice.
    config->requestDel(7);
    ASSERT_TRUE(runUntil([&] { return !status->hasResponse(7); }));
  }
  EXPECT_GT(serials[0], 0u);
  // The second answer has the same xid and data, so a larger serial is what marks it as new.
  EXPECT_GT(serials[1], serials[0]);
}

TEST_F(AgentFixture, ExitsWhenItsLastClientHasGone) {
  auto agent = start({"--exit-when-idle", "--socket", "agent7"});
  Zyn::Dir::Ptr d = Zyn::globalDir()->dirIs("t");
  d->mountIs("s", Zyn::EntityUri("tbl://agent7/sys1/mdio/0/status/4711?type=QuorlClient::Status;flags=-w"));
  ASSERT_TRUE(runUntil([&] { return d->instMountComplete("s"); }));
  // This was the agent's only mount. Nothing else tells it to stop, so the exit code 0 is that of
  // its own ending.
  d->entityDel("s");
  EXPECT_EQ(agent->exitCode(), 0);
}

TEST_F(AgentFixture, DefaultSocketNameFollowsTheAgentId) {
  // The id is appended to the base name unless it is 0: base x with id 12 gives x12, with id 0
  // just x. Without a base the variable is unset and the name starts from mdio.
  struct Case {
    std::optional<std::string> base;
    char const* agentId;
    char const* socket;
  } const cases[] = {{std::nullopt, "0", "mdio"}, {std::nullopt, "3", "mdio3"}, {"x", "12", "x12"}, {"x", "0", "x"}};
  for (auto const& c : cases) {
    ScopedEnv base("MDIOAGENTSOCKNAME", c.base);
    start({"--agent-id", c.agentId});
    struct stat st;
    EXPECT_EQ(lstat((env_.dir.path() + "/" + c.socket).c_str(), &st), 0) << c.socket;
    // Ends the agent inside the loop, so that the next check sees whether its socket file went
    // with it.
    agent_.reset();
    EXPECT_NE(lstat((env_.dir.path() + "/" + c.socket).c_str(), &st), 0) << c.socket << " is left after SIGTERM";
  }
}

TEST(AgentOptionsTest, MalformedOptionsExitWithCode2) {
  // Each inner list is one whole command line. In the last one both options have a value, and it
  // is the pair that is refused.
  std::vector<std::vector<std::string>> const cases = {
      {"--fail", "1:2"},          {"--fail", "1:2:x"},       {"--fail", "128:0:0"}, {"--fail", "0:0:0:32"},
      {"--delay", "-1"},          {"--delay", "soon"},       {"--delay", "inf"},    {"--agent-id", "256"},
      {"--socket", ".hidden"},    {"--socket", "a/b"},       {"--bogus"},           {"--drop-after", "0"}, {"--drop-unread", "0"},
      {"--never-answer=yes"},     {"--ready-fd", "12345"},   {"--socket"},          {"--drop-mid-frame", "0"},
      {"--drop-after", "5", "--drop-mid-frame", "5"},
  };
  for (auto const& args : cases) {
    // Started directly and not through the fixture, so no socket directory is added and the
    // arguments are exactly those listed.
    AgentProcess a(MountTest::simulatedAgent(args));
    EXPECT_FALSE(a.ready());
    EXPECT_EQ(a.exitCode(), 2) << ::testing::PrintToString(args);
  }
}

}  // namespace
