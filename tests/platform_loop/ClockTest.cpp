/*
 * Drives a Clock's notifiees under manual time and checks which of them run, in what order and at
 * what time. The first fixture owns its clock and keeps two steps apart: time is moved, then
 * service() is called by hand. The second uses the clock of the activity manager, where
 * timeAdvance itself runs the service at the deadlines it passes. A logging reactor links the two:
 * its log shows order, its counter shows calls, and its hook lets a test act from inside onTime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Clock.h"

namespace {

using Zyn::Clock;
using Zyn::Ptr;

constexpr double never = Clock::NotifieeConst::never;

// A clock reactor that logs its calls and runs an optional hook inside onTime.
class Reactor : public Clock::Notifiee {
public:
  // The reactor is attached to the clock before it is registered. Its minimum is then still the
  // initial 0.0, so the next service calls it unless a test sets another one. The log and
  // destroyed pointers may be null; otherwise they must outlive the reactor, whose destructor
  // still writes to destroyed.
  Reactor(Ptr<Clock> const& clock, std::string tag, std::vector<std::string>* log, bool* destroyed = nullptr)
      : tag_(std::move(tag)), log_(log), destroyed_(destroyed) {
    notifierIs(clock);
    isRegisteredNotifieeIs(true);
  }
  ~Reactor() override {
    if (destroyed_) *destroyed_ = true;
  }
  void onTime() override {
    // Log and count come before the hook, so a call whose hook throws is still recorded.
    if (log_) log_->push_back(tag_);
    ++calls;
    if (hook) hook(*this);
  }
  void onNotificationException(Zyn::AttributeId id) override { exceptionIds.push_back(id); }

  std::function<void(Reactor&)> hook;
  int calls = 0;
  std::vector<Zyn::AttributeId> exceptionIds;

private:
  std::string tag_;
  std::vector<std::string>* log_;
  bool* destroyed_;
};

class ClockTest : public ::testing::Test {
protected:
  // Declared before the clock, so manual time is in force when the clock is built and ends only
  // after the clock is gone.
  Zyn::ManualTime time_;
  Ptr<Clock> clock_ = Ptr<Clock>(new Clock("testClock"));
  std::vector<std::string> log_;
  Ptr<Reactor> make(std::string tag) { return Ptr<Reactor>(new Reactor(clock_, std::move(tag), &log_)); }
};

TEST_F(ClockTest, DueNotifieesRunInListOrderOncePerArming) {
  auto a = make("a"), b = make("b"), c = make("c");

  // Every minimum starts at 0.0: due at the next service, whatever the time.
  clock_->service();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(a->timeMin(), never);

  clock_->service();  // disarmed by the call
  EXPECT_EQ(log_.size(), 3u);

  // List order, not deadline order; one not yet due waits.
  log_.clear();
  c->timeMinIs(1.0);
  b->timeMinIs(2.0);
  a->timeMinIs(3.0);
  // At 2.5 the minimums 1.0 of c and 2.0 of b have passed, while 3.0 of a has not. c was due
  // first, yet b runs first because it comes earlier in the list.
  Zyn::timeAdvance(2.5);
  clock_->service();
  EXPECT_EQ(log_, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(a->timeMin(), 3.0);
}

TEST_F(ClockTest, RearmInsideOnTimeSurvives) {
  auto a = make("a");
  // The service at 0.0 sets the minimum to 1.0, so a second service at 0.0 finds nothing due. If
  // the clock disarmed the notifiee after onTime returned, this new minimum would be lost.
  a->hook = [](Reactor& r) { r.timeMinIs(Zyn::now() + 1.0); };
  clock_->service();
  EXPECT_EQ(a->timeMin(), 1.0);
  clock_->service();
  EXPECT_EQ(a->calls, 1);
  Zyn::timeAdvance(1.0);
  clock_->service();
  EXPECT_EQ(a->calls, 2);
  EXPECT_EQ(a->timeMin(), 2.0);
}

TEST_F(ClockTest, InfinityNeverFires) {
  auto a = make("a");
  a->timeMinIs(never);
  EXPECT_EQ(clock_->nextDeadline(), never);
  Zyn::timeAdvance(1e9);
  clock_->service();
  EXPECT_EQ(a->calls, 0);
}

TEST_F(ClockTest, NextDeadlineIsTheEarliestRegisteredMinimum) {
  EXPECT_EQ(clock_->nextDeadline(), never);
  auto a = make("a"), b = make("b");
  a->timeMinIs(7.0);
  b->timeMinIs(4.0);
  EXPECT_EQ(clock_->nextDeadline(), 4.0);
  b->isRegisteredNotifieeIs(false);
  EXPECT_EQ(clock_->nextDeadline(), 7.0);
  a->hasNotificationActiveIs(false);
  EXPECT_EQ(clock_->nextDeadline(), never);
}

// What the first due notifiee does to the second during the same service.
struct TakeOutCase {
  char const* name;
  // Takes the test's own pointer by reference, so that the released case can drop the last
  // reference by assigning null.
  std::function<void(Ptr<Reactor>& victim)> takeOut;
};
// gtest calls this to print the parameter, so failures show the case name and not raw bytes.
void PrintTo(TakeOutCase const& c, std::ostream* os) { *os << c.name; }

class ClockTakeOutTest : public ClockTest, public ::testing::WithParamInterface<TakeOutCase> {};

TEST_P(ClockTakeOutTest, SecondIsSkipped) {
  bool destroyed = false;
  auto a = make("a");
  auto b = Ptr<Reactor>(new Reactor(clock_, "b", &log_, &destroyed));
  auto c = make("c");
  // a runs first while b is already due in the same service, so b is taken out between the two
  // calls. c must still run afterwards.
  a->hook = [&](Reactor&) { GetParam().takeOut(b); };
  clock_->service();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "c"}));
  // b is null only in the released case. There the reactor must be gone by now; in the other cases
  // the test still holds it.
  EXPECT_EQ(destroyed, !b);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ClockTakeOutTest,
    ::testing::Values(TakeOutCase{"released", [](Ptr<Reactor>& v) { v = nullptr; }},
                      TakeOutCase{"unregistered", [](Ptr<Reactor>& v) { v->isRegisteredNotifieeIs(false); }},
                      TakeOutCase{"notificationOff", [](Ptr<Reactor>& v) { v->hasNotificationActiveIs(false); }},
                      TakeOutCase{"movedToOtherClock",
                                  [](Ptr<Reactor>& v) { v->notifierIs(Ptr<Clock>(new Clock("other"))); }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ClockTest, ThrowingOnTimeGoesToTheHookAndTheRestRun) {
  auto a = make("a"), b = make("b");
  a->hook = [](Reactor&) { throw Zyn::RangeException("boom"); };
  clock_->service();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->exceptionIds, (std::vector<Zyn::AttributeId>{Clock::timeId}));
  EXPECT_EQ(a->timeMin(), never);
}

// ---- manual time on the process clock ------------------------------------------

class ProcessClockTest : public ::testing::Test {
protected:
  Zyn::ManualTime time_;
  Ptr<Clock> clock_ = Zyn::activityManager()->config()->clock();
};

TEST_F(ProcessClockTest, ManualTimeStartsAtZeroAndMovesOnlyByAdvance) {
  EXPECT_TRUE(Zyn::manualTime());
  EXPECT_EQ(Zyn::now(), 0.0);
  Zyn::timeAdvance(2.5);
  Zyn::timeAdvance(0.0);
  EXPECT_EQ(Zyn::now(), 2.5);
}

TEST_F(ProcessClockTest, AdvanceServesEachDeadlineAtItsTime) {
  // Like the mount poller: first at the next service, then doubling from 0.05 s up to 5.0 s.
  std::vector<double> polls;
  auto poller = Ptr<Reactor>(new Reactor(clock_, "poller", nullptr));
  double delay = 0.0;
  poller->hook = [&](Reactor& r) {
    polls.push_back(Zyn::now());
    // A delay of 0.0 marks the first poll. Doubling then gives 0.05 up to 3.2, and the next value,
    // 6.4, is cut to 5.0.
    delay = delay == 0.0 ? 0.05 : std::min(2 * delay, 5.0);
    r.timeMinIs(Zyn::now() + delay);
  };

  // A step of zero still serves what is due at the current time, here the initial minimum of 0.0.
  Zyn::timeAdvance(0.0);
  ASSERT_EQ(polls, (std::vector<double>{0.0}));
  Zyn::timeAdvance(20.0);
  EXPECT_EQ(Zyn::now(), 20.0);

  // The gaps add up to 16.35, and one more of 5.0 would reach 21.35, past the 20.0 that was
  // advanced. So exactly nine follow the first poll.
  std::vector<double> const gaps{0.05, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 5.0, 5.0};
  ASSERT_EQ(polls.size(), gaps.size() + 1);
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(polls[i + 1] - polls[i], gaps[i], 1e-9) << i;
}

TEST_F(ProcessClockTest, RearmAtADueTimeIsCappedPerInstant) {
  auto r = Ptr<Reactor>(new Reactor(clock_, "r", nullptr));
  // Each call makes the reactor due again at the same instant, so serving until nothing is due
  // would never end. The cap stops it, and the step still arrives at 1.0.
  r->hook = [](Reactor& self) { self.timeMinIs(Zyn::now()); };
  Zyn::timeAdvance(1.0);
  EXPECT_EQ(r->calls, Zyn::timeAdvanceRoundsPerInstant);
  EXPECT_EQ(Zyn::now(), 1.0);
  EXPECT_LE(clock_->nextDeadline(), Zyn::now());  // still due for the next service
}

TEST_F(ProcessClockTest, AdvanceRefusesBadSteps) {
  for (double dt : {-1.0, std::nan(""), never}) EXPECT_THROW(Zyn::timeAdvance(dt), Zyn::RangeException) << dt;
  // Without manual time even a valid step is refused.
  Zyn::manualTimeIs(false);
  EXPECT_THROW(Zyn::timeAdvance(1.0), Zyn::RangeException);
}

TEST(TimeSource, DefaultIsMonotonicAndManualTimeRestoresIt) {
  // Needs the earlier tests to have put the real time source back.
  ASSERT_EQ(Zyn::timeSource(), &Zyn::monotonicNow);
  double const before = Zyn::now();
  {
    Zyn::ManualTime manual;
    EXPECT_EQ(Zyn::now(), 0.0);
  }
  EXPECT_EQ(Zyn::timeSource(), &Zyn::monotonicNow);
  EXPECT_GE(Zyn::now(), before);
}

}  // namespace
