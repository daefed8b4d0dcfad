/*
 * Drives the activity loop turn by turn and checks what each turn serves: descriptor events,
 * posted work, due timers, the poll made before a sleep, and the settings read from the
 * environment. Descriptor cases write one byte into a socket pair and count what the reactor at
 * the other end is told. The tests share the process's one activity manager, so the socket
 * fixtures reset it before and after each case. Poll cases announce a send with outputSent(), run
 * a turn, and then read which counter rose. LoopTest runs under manual time, while PollTest
 * insists on the default time source.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"
#include "zyn/core/Type.h"

namespace {

using Zyn::activityManager;
using Zyn::Clock;
using Zyn::Ptr;

class Timer : public Clock::Notifiee {
public:
  // Registers with the clock that the loop itself services, then arms. A time already reached,
  // such as 0.0, is due in the next turn; Clock::NotifieeConst::never leaves the timer registered
  // but not armed.
  explicit Timer(double at) {
    notifierIs(activityManager()->config()->clock());
    isRegisteredNotifieeIs(true);
    timeMinIs(at);
  }
  void onTime() override { ++calls; }
  int calls = 0;
};

// Two connected sockets and a clean loop around each case.
class SocketsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Reset before the sockets are made: they may get descriptor numbers for which an earlier test
    // left a reactor.
    activityManager()->testReset();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, a_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, b_), 0);
  }
  void TearDown() override {
    // Reset before the closes, so that the loop holds no reactor for a number that is closed and
    // may be handed out again.
    activityManager()->testReset();
    for (int fd : {a_[0], a_[1], b_[0], b_[1]}) close(fd);
  }
  // The assertion ends only this helper when it fails; the calling test goes on, with the failure
  // recorded.
  static void send(int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }

  Zyn::ActivityManager* am_ = activityManager();
  int a_[2] = {-1, -1};
  int b_[2] = {-1, -1};
};

// Under manual time.
class LoopTest : public SocketsTest {
protected:
  // A member, so it is built before SetUp and destroyed after TearDown: both resets run under
  // manual time too.
  Zyn::ManualTime time_;
};

TEST_F(LoopTest, ReadableFdIsDispatchedWithItsEvents) {
  std::vector<std::uint32_t> seen;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t ev) { seen.push_back(ev); });
  am_->runOnce(0);
  EXPECT_TRUE(seen.empty());

  send(a_[1]);
  EXPECT_TRUE(am_->runUntil([&] { return !seen.empty(); }, 5.0));
  EXPECT_TRUE(seen[0] & EPOLLIN);
}

TEST_F(LoopTest, ReactorRemovingItselfGetsNoMoreEvents) {
  int calls = 0;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) {
    ++calls;
    am_->fdReactorDel(a_[0]);  // the byte stays unread
  });
  send(a_[1]);
  ASSERT_TRUE(am_->runUntil([&] { return calls > 0; }, 5.0));
  EXPECT_FALSE(am_->fdReactor(a_[0]));
  // The unread byte keeps a_[0] readable, so a registration still in force would be called again
  // here and calls would be 2.
  am_->runOnce(0);
  EXPECT_EQ(calls, 1);
}

// Both sockets are readable in one turn; whichever reactor runs first removes or
// replaces the other, whose event of that turn is then dropped. Each drains its own.
class LoopTakeOutTest : public LoopTest, public ::testing::WithParamInterface<bool /* replace */> {};

TEST_P(LoopTakeOutTest, OtherReactorGetsNoEventOfThatTurn) {
  bool const replace = GetParam();
  std::vector<int> called;
  int replacementCalls = 0;
  auto reactor = [&](int own, int other) {
    // own and other are copied because they are parameters that end when reactor() returns, long
    // before the loop calls the callback. The rest is captured by reference and lives as long as
    // the test body.
    return [&, own, other](std::uint32_t) {
      char c;
      (void)!read(own, &c, 1);
      called.push_back(own);
      if (replace)
        am_->fdReactorIs(other, EPOLLIN, [&](std::uint32_t) { ++replacementCalls; });
      else
        am_->fdReactorDel(other);
    };
  };
  am_->fdReactorIs(a_[0], EPOLLIN, reactor(a_[0], b_[0]));
  am_->fdReactorIs(b_[0], EPOLLIN, reactor(b_[0], a_[0]));
  send(a_[1]);
  send(b_[1]);
  am_->runOnce(0);
  ASSERT_EQ(called.size(), 1u);
  // The order in which epoll reports two ready descriptors is not fixed, so the one left out is
  // worked out from the one called: if called[0] is a_[0], other is b_[0].
  int const other = called[0] == a_[0] ? b_[0] : a_[0];
  EXPECT_EQ(am_->fdReactor(other), replace);
  // The event for other was collected for the old registration. Handing it to the new callback
  // would make this 1 already in the first turn.
  EXPECT_EQ(replacementCalls, 0);
  if (replace) {
    am_->runOnce(0);  // unread, so reported again: now to the replacement
    EXPECT_EQ(replacementCalls, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Loop, LoopTakeOutTest, ::testing::Bool(),
                         [](auto const& info) { return std::string(info.param ? "replaced" : "removed"); });

TEST_F(LoopTest, WritableInterestFollowsEventsIs) {
  std::vector<std::uint32_t> seen;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t ev) { seen.push_back(ev); });
  am_->runOnce(0);
  EXPECT_TRUE(seen.empty());

  am_->fdReactorEventsIs(a_[0], EPOLLIN | EPOLLOUT);
  am_->runOnce(0);
  ASSERT_EQ(seen.size(), 1u);
  // EPOLLOUT alone: the empty send buffer has room, while no byte waits to be read, so EPOLLIN is
  // not set beside it.
  EXPECT_EQ(seen[0], std::uint32_t(EPOLLOUT));

  // The socket stays writable, so the count can stay at 1 only if the interest in EPOLLOUT was
  // really withdrawn.
  am_->fdReactorEventsIs(a_[0], EPOLLIN);
  am_->runOnce(0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopTest, SecondRegistrationReplacesTheCallback) {
  std::string who;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) { who += "old"; });
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) { who += "new"; });
  send(a_[1]);
  am_->runOnce(0);
  EXPECT_EQ(who, "new");
}

TEST_F(LoopTest, BadRegistrationsAreRefused) {
  EXPECT_THROW(am_->fdReactorIs(-1, EPOLLIN, [](std::uint32_t) {}), Zyn::RangeException);
  EXPECT_THROW(am_->fdReactorIs(a_[0], EPOLLIN, nullptr), Zyn::RangeException);
  EXPECT_THROW(am_->fdReactorEventsIs(a_[0], EPOLLOUT), Zyn::RangeException);
  EXPECT_FALSE(am_->fdReactor(-1));
  // The refused null callback must not leave a registration behind.
  EXPECT_FALSE(am_->fdReactor(a_[0]));
  am_->fdReactorDel(a_[0]);  // nothing registered: nothing happens
}

TEST_F(LoopTest, PostedWorkRunsInOrderAndLaterPostsWaitATurn) {
  std::string order;
  am_->post([&] { order += "1"; });
  am_->post([&] {
    order += "2";
    // Work posted by running work belongs to the next turn; otherwise work that posts itself again
    // would keep a turn from ending.
    am_->post([&] { order += "4"; });
  });
  am_->post([&] { order += "3"; });
  am_->runOnce(10.0);  // posted work means no wait
  EXPECT_EQ(order, "123");
  am_->runOnce(0);
  EXPECT_EQ(order, "1234");
}

TEST_F(LoopTest, ThrowingWorkLeavesTheRestPosted) {
  std::string order;
  am_->post([] { throw Zyn::RangeException("boom"); });
  am_->post([&] { order += "b"; });
  EXPECT_THROW(am_->runOnce(0), Zyn::RangeException);
  EXPECT_EQ(order, "");
  // The item that threw was already taken off the queue: this turn does not throw again and goes
  // straight to "b".
  am_->runOnce(0);
  EXPECT_EQ(order, "b");
}

TEST_F(LoopTest, RunOnceServicesTheClock) {
  auto due = Ptr<Timer>(new Timer(0.0));
  am_->runOnce(10.0);  // something due: no wait
  EXPECT_EQ(due->calls, 1);
}

TEST_F(LoopTest, RunUntilReportsWhetherDoneBecameTrue) {
  int turns = 0;
  am_->post([&] { ++turns; });
  EXPECT_TRUE(am_->runUntil([] { return true; }, 0));
  EXPECT_EQ(turns, 0);  // done at once: no turn

  EXPECT_FALSE(am_->runUntil([] { return false; }, 0));
  EXPECT_EQ(turns, 1);  // at least one turn

  bool flag = false;
  am_->post([&] { flag = true; });
  EXPECT_TRUE(am_->runUntil([&] { return flag; }, 5.0));
}

TEST_F(LoopTest, ManualTimeNeverSleepsForTimers) {
  auto later = Ptr<Timer>(new Timer(10.0));
  // Manual time stands still during the turn, so the deadline cannot be reached by waiting.
  EXPECT_FALSE(am_->runUntil([&] { return later->calls > 0; }, 0));
  // Advancing the time serves the clock by itself: calls is 1 with no further turn of the loop.
  Zyn::timeAdvance(10.0);
  EXPECT_EQ(later->calls, 1);
}

TEST_F(LoopTest, RunEndsOnStop) {
  int turns = 0;
  am_->post([&] { ++turns; });
  am_->post([&] { am_->stop(); });
  am_->run();
  EXPECT_EQ(turns, 1);

  am_->stop();  // before run: the next run ends at once
  am_->post([&] { ++turns; });
  am_->run();
  // The second post is still queued here. It refers to the local turns, which is gone by TearDown,
  // so the reset there has to drop the work and not run it.
  EXPECT_EQ(turns, 1);
}

TEST_F(LoopTest, TestResetDropsReactorsAndWork) {
  int calls = 0;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) { ++calls; });
  am_->post([&] { ++calls; });
  send(a_[1]);
  // Both kinds are pending at this point, a readable descriptor and a queued call; either one
  // surviving the reset would raise calls.
  am_->testReset();
  am_->runOnce(0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(am_->fdReactor(a_[0]));
}

TEST_F(LoopTest, BadWaitBoundIsRefused) {
  // NaN compares false with every number, so a check such as bound < 0 would let it pass, and a
  // deadline computed from it would never be reached.
  EXPECT_THROW(am_->runOnce(std::nan("")), Zyn::RangeException);
  EXPECT_THROW(am_->runUntil([] { return false; }, std::nan("")), Zyn::RangeException);
}

// Under the default source the loop wakes for the clock's next deadline.
TEST(LoopRealTime, WakesForTheNextDeadline) {
  ASSERT_FALSE(Zyn::manualTime());
  activityManager()->testReset();
  auto soon = Ptr<Timer>(new Timer(Zyn::now() + 0.001));
  EXPECT_TRUE(activityManager()->runUntil([&] { return soon->calls > 0; }, 5.0));
}

// ---- the poll before a sleep ------------------------------------------------------------

bool oneCpuOnly() {
  cpu_set_t set;
  // What counts is the affinity mask, not the machine: a process pinned to one CPU of eight gives
  // 1. If the mask cannot be read, the answer is false and the poll tests run.
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

// Under the default time source, a budget of 1000 us, with nothing sent yet.
class PollTest : public SocketsTest {
protected:
  void SetUp() override {
    SocketsTest::SetUp();
    if (oneCpuOnly()) GTEST_SKIP() << "the process may run on one CPU only: the loop never polls there";
    ASSERT_FALSE(Zyn::manualTime());
    budget_ = am_->config()->pollUs();
    am_->config()->pollUsIs(1000);
  }
  void TearDown() override {
    am_->config()->pollUsIs(budget_);
    SocketsTest::TearDown();
  }
  // Refers to the manager's live counters, so a read after a turn includes that turn.
  Zyn::ActivityManager::PollCounts const& polls() const { return am_->pollCounts(); }

  std::uint32_t budget_ = 0;
};

// How each poll ends: the first of an event, the budget, the wait bound and the
// clock's deadline; the wait after it ends where it would have without it.
struct PollEndCase {
  char const* name;
  std::uint32_t budgetUs;
  double bound;       // of runOnce
  double timerAhead;  // a notifiee due this far ahead; 0: none
  bool input;         // ready before the turn
  // The counter that has to rise, as a pointer to member, so that one test body serves all the
  // cases.
  std::uint64_t Zyn::ActivityManager::PollCounts::*ending;
  double polledAtLeast;  // seconds
};

class PollEndTest : public PollTest, public ::testing::WithParamInterface<PollEndCase> {};

TEST_P(PollEndTest, EndsAtTheFirstLimitAndTheWaitKeepsItsEnd) {
  PollEndCase const& c = GetParam();
  am_->config()->pollUsIs(c.budgetUs);
  int reads = 0;
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) {
    char b;
    (void)!read(a_[0], &b, 1);
    ++reads;
  });
  if (c.input) send(a_[1]);
  Zyn::TraceCapture trace({{"Zyn", 1}});
  std::optional<Ptr<Timer>> timer;
  if (c.timerAhead > 0) {
    timer = Ptr<Timer>(new Timer(Clock::NotifieeConst::never));
    // Armed last before the turn, so that a slow build does not reach it before.
    (*timer)->timeMinIs(Zyn::now() + c.timerAhead);
  }
  // Marks an answer as due without writing anything; without this mark the loop would not poll.
  am_->outputSent();
  double const start = Zyn::now();
  am_->runOnce(c.bound);
  double const took = Zyn::now() - start;

  EXPECT_EQ(polls().started, 1u);
  EXPECT_EQ(polls().*c.ending, 1u);
  // Together with the line before, this shows that no second ending was counted for the same poll.
  EXPECT_EQ(polls().byEvent + polls().byBudget + polls().byBound + polls().byDeadline, 1u);
  EXPECT_EQ(reads, c.input ? 1 : 0);
  if (timer) {
    EXPECT_EQ((*timer)->calls, 1) << "the notifiee is served in the turn of the poll";
  }
  if (!c.input && !timer) {
    // In the budget case the poll gives up after about 200 us, yet runOnce must go on waiting
    // until its bound of 3000 us.
    EXPECT_GE(took, c.bound) << "the wait after the poll ends at the bound";
  }
  EXPECT_GE(polls().seconds, c.polledAtLeast);
  auto texts = trace.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("poll for an answer"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("poll ended by"), std::string::npos) << texts[1];
}

using Counts = Zyn::ActivityManager::PollCounts;
// The limit under test is the first to be reached in its case. For "deadline", 100 us comes before
// the budget of 1000 us and the bound of 1 s; for "bound", 200 us comes before the budget of
// 100000 us.
INSTANTIATE_TEST_SUITE_P(Loop, PollEndTest,
                         ::testing::Values(PollEndCase{"event", 1000, 1.0, 0, true, &Counts::byEvent, 0},
                                           // From the send, a moment before the poll starts.
                                           PollEndCase{"budget", 200, 0.003, 0, false, &Counts::byBudget, 0.00015},
                                           PollEndCase{"bound", 100000, 0.0002, 0, false, &Counts::byBound, 0.0002},
                                           PollEndCase{"deadline", 1000, 1.0, 0.0001, false, &Counts::byDeadline, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

// When a wait would not sleep, or no answer is due, or the time is not the
// default source's, the loop makes no poll.
struct NoPollCase {
  char const* name;
  // Takes the base fixture because NoPollTest is declared only after this struct. Timers go into
  // the test's vector, which keeps them alive through the turn.
  std::function<void(SocketsTest&, std::vector<Ptr<Timer>>&)> arrange;
  bool sent;
};

class NoPollTest : public PollTest, public ::testing::WithParamInterface<NoPollCase> {
public:
  // Public, since the lambdas in the case table call these from outside the class, where send()
  // and am_ are out of reach.
  void post() { am_->post([] {}); }
  void input() { send(a_[1]); }
};

TEST_P(NoPollTest, MakesNoPoll) {
  NoPollCase const& c = GetParam();
  // Takes the byte out, so that in the input case the second turn finds nothing readable and would
  // really sleep.
  am_->fdReactorIs(a_[0], EPOLLIN, [&](std::uint32_t) {
    char b;
    (void)!read(a_[0], &b, 1);
  });
  if (c.sent) am_->outputSent();
  std::vector<Ptr<Timer>> timers;
  // Comes after outputSent(), because the input case has to deliver its byte after the send to
  // cancel the expected answer.
  c.arrange(*this, timers);
  // A bound above zero, so that a turn with nothing to do has a sleep before which it could poll.
  am_->runOnce(0.002);
  EXPECT_EQ(polls().started, 0u);
  for (auto const& t : timers) EXPECT_EQ(t->calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, NoPollTest,
    ::testing::Values(
        NoPollCase{"postedWork", [](SocketsTest& t, auto&) { static_cast<NoPollTest&>(t).post(); }, true},
        NoPollCase{"dueNotifiee", [](SocketsTest&, auto& timers) { timers.push_back(Ptr<Timer>(new Timer(0.0))); },
                   true},
        NoPollCase{"nothingSent", [](SocketsTest&, auto&) {}, false},
        NoPollCase{"budgetOff", [](SocketsTest&, auto&) { activityManager()->config()->pollUsIs(0); }, true},
        // The input comes in the first turn; the second waits with nothing due.
        NoPollCase{"inputSinceTheSend",
                   [](SocketsTest& t, auto&) {
                     // The cast holds because the fixture passed in is the running NoPollTest
                     // itself.
                     static_cast<NoPollTest&>(t).input();
                     activityManager()->runOnce(0);
                   },
                   true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PollTest, ManualTimeNeverPolls) {
  // Made in the body because SetUp asserts the default source; it ends with the body, before
  // TearDown.
  Zyn::ManualTime manual;
  am_->outputSent();
  am_->runOnce(0.002);
  EXPECT_EQ(polls().started, 0u);
}

// On one CPU the poll would keep the peer that has to answer off it.
TEST_F(PollTest, OneCpuNeverPolls) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Looks for the lowest CPU the mask allows, as CPU 0 may not be among them: with 2 and 3
  // allowed, cpu becomes 2.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &all)) ++cpu;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Zyn::TraceCapture trace({{"Zyn", 1}});
  am_->outputSent();
  am_->runOnce(0.001);
  // Widened again before the checks on the counts and the trace, so that a failing assertion there
  // does not leave later tests pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(polls().started, 0u);
  // The poll that was due but not made is counted apart from those started.
  EXPECT_EQ(polls().oneCpu, 1u);
  ASSERT_EQ(trace.texts().size(), 1u);
  EXPECT_NE(trace.texts()[0].find("one CPU"), std::string::npos);

  am_->outputSent();  // all CPUs again: checked at each poll
  am_->runOnce(0.0002);
  EXPECT_EQ(polls().started, 1u);
}

// ---- configuration -------------------------------------------------------------------

TEST(ActivityManagerConfig, OneProcessInstanceWithOneClock) {
  auto config = activityManager()->config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->clock(), activityManager()->config()->clock());
  EXPECT_EQ(Zyn::Entity::singleton<Zyn::ActivityManagerConfig>(), config);

  Zyn::Entity::singletonsDelAll();
  // Deleting the singletons leaves this one in place: the lookup still finds the same object.
  EXPECT_EQ(Zyn::Entity::singleton<Zyn::ActivityManagerConfig>(), config);

  Zyn::ZynType* type = Zyn::ZynType::typeNode("Zyn::ActivityManagerConfig");
  ASSERT_NE(type, nullptr);
  // Asking the type for a new entity yields the existing instance, not a second one.
  EXPECT_EQ(type->newEntity("any"), config);
  EXPECT_EQ(Zyn::ZynType::typeNode("Zyn::Clock"), Clock::_fwkType());
}

// A setting read from the environment: its value, or the default after one
// refusal line naming the variable.
template <class T>
struct EnvCase {
  char const* env;  // null: unset
  T expected;
  bool refused;
};

// Sets the variable for each case and calls read afresh. The callers pass the static parsing
// functions, so the configuration in use by the loop is not touched.
template <class T, class Read>
void expectFromEnvironment(char const* variable, std::vector<EnvCase<T>> const& cases, Read read) {
  for (auto const& c : cases) {
    if (c.env)
      setenv(variable, c.env, 1);
    else
      unsetenv(variable);
    testing::internal::CaptureStderr();
    T got = read();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected) << (c.env ? c.env : "(unset)");
    if (c.refused) {
      EXPECT_NE(err.find(variable), std::string::npos) << err;
      EXPECT_NE(err.find("refused"), std::string::npos) << err;
    } else {
      // An unset or accepted value must write nothing at all to stderr.
      EXPECT_EQ(err, "");
    }
  }
  unsetenv(variable);
}

TEST(ActivityManagerConfig, SysnameFromEnvironment) {
  // Unset and empty differ: unset takes the default silently, while a variable set to "" is
  // refused with a line.
  expectFromEnvironment<std::string>("ZYN_SYSNAME",
                                     {
                                         {nullptr, "zyn", false},
                                         {"sys1", "sys1", false},
                                         {"", "zyn", true},
                                         {"a/b", "zyn", true},
                                         {"/", "zyn", true},
                                         {"a b", "zyn", true},
                                         {".hidden", "zyn", true},
                                     },
                                     [] { return std::string(Zyn::ActivityManagerConfig::sysnameFromEnvironment()); });
}

TEST(ActivityManagerConfig, PollBudgetFromEnvironment) {
  std::uint32_t const dflt = Zyn::ActivityManagerConfig::pollUsDefault;
  // The maximum is inclusive: 100000 is taken, 100001 is not. Only plain decimal digits count, so
  // the leading blank, the sign, the trailing letter and the hex prefix are refused. The last
  // value does not fit in 64 bits, so overflow has to be noticed and not wrapped into range.
  expectFromEnvironment<std::uint32_t>(
      "ZYN_POLL_US",
      {
          {nullptr, dflt, false}, {"0", 0, false},     {"50", 50, false},    {"100000", 100000, false},
          {"100001", dflt, true}, {"", dflt, true},    {"-1", dflt, true},   {"12x", dflt, true},
          {" 5", dflt, true},     {"0x10", dflt, true}, {"99999999999999999999", dflt, true},
      },
      [] { return Zyn::ActivityManagerConfig::pollUsFromEnvironment(); });
}

TEST(ActivityManagerConfig, PollBudgetAboveTheMaximumIsRefused) {
  auto config = activityManager()->config();
  std::uint32_t const original = config->pollUs();
  // A known value first, so that the check after the throw shows that the refused call changed
  // nothing.
  config->pollUsIs(35);
  EXPECT_THROW(config->pollUsIs(Zyn::ActivityManagerConfig::pollUsMax + 1), Zyn::RangeException);
  EXPECT_EQ(config->pollUs(), 35u);
  config->pollUsIs(original);
}

TEST(ActivityManagerConfig, SysnameIsRefusesUnusableNames) {
  auto config = activityManager()->config();
  std::string const original = config->sysname();
  config->sysnameIs("sysA");
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string could
  // end at the NUL and be the usable name "a".
  for (Zyn::String8 bad : {Zyn::String8(""), Zyn::String8("a/b"), Zyn::String8("a\0b", 3)}) {
    testing::internal::CaptureStderr();
    config->sysnameIs(bad);
    std::string err = testing::internal::GetCapturedStderr();
    // A refused setter call keeps the name in force, whereas a refused environment value falls
    // back to the default.
    EXPECT_EQ(config->sysname(), "sysA");
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    // Exactly one newline: the refusal stays on a single line for each of the bad names.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  config->sysnameIs(original);
  EXPECT_EQ(config->sysname(), original);
}

}  // namespace
