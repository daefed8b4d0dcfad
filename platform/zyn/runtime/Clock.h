// The framework clock and the process time source.
#pragma once

#include <limits>

#include "zyn/core/Entity.h"

namespace Zyn {

// Seconds on the scale of every clock minimum; from the current time source.
double now();

// The time source behind now(). Null restores the default (CLOCK_MONOTONIC).
// Returns the previous source. The activity loop sleeps for clock deadlines only
// under the default source.
using TimeSource = double (*)();
TimeSource timeSourceIs(TimeSource source);
TimeSource timeSource();
double monotonicNow();

// Manual time for tests. Switching it on makes now() read a time that starts at
// 0.0 and moves only by timeAdvance; switching it off restores the default
// source. Nothing changes when the state is unchanged.
void manualTimeIs(bool on);
bool manualTime();

// Move manual time forward by dt seconds without sleeping, servicing the process
// clock at each deadline on the way (each notifiee sees now() equal to the time it
// asked for, or later when two deadlines coincide) and once more at the end.
// A notifiee that keeps re-arming at a time already due is served at most
// timeAdvanceRoundsPerInstant rounds at one instant; it stays due for the next
// service. dt must be finite and >= 0, and manual time must be on
// (RangeException otherwise).
void timeAdvance(double dt);
inline constexpr int timeAdvanceRoundsPerInstant = 1000;

// Manual time for the life of a scope; restores the previous source after.
class ManualTime {
public:
  ManualTime();
  ~ManualTime();
  ManualTime(ManualTime const&) = delete;
  ManualTime& operator=(ManualTime const&) = delete;
  void advance(double dt) { timeAdvance(dt); }

private:
  TimeSource previous_;
};

// Calls each registered notifiee's onTime once its minimum time is reached.
// Minimum 0.0 (the start value) means the next service, +infinity never.
class Clock : public Entity {
public:
  class NotifieeConst;
  class Notifiee;

  // Id handed to onNotificationException when onTime throws.
  static constexpr AttributeId timeId = 261;

  explicit Clock(Name const& name);

  // One service: over a snapshot of the notifiee list, in list order, each
  // registered, notification-active notifiee whose minimum is <= now() is
  // disarmed (minimum +infinity) and then gets onTime(). So each arming gives one
  // call, and an arming made inside onTime survives the call.
  void service();

  // The earliest minimum of the registered notifiees; +infinity when none.
  double nextDeadline() const;

  ZynType* fwkType() const override;
  static ZynType* _fwkType();
};

class Clock::NotifieeConst : public NotifieeOf<Clock, Entity::NotifieeConst> {
public:
  static constexpr double never = std::numeric_limits<double>::infinity();

  virtual void onTime() {}
  virtual double timeMin() const { return timeMin_; }
  virtual void timeMinIs(double const& absoluteSeconds) { timeMin_ = absoluteSeconds; }

private:
  double timeMin_ = 0.0;
};

class Clock::Notifiee : public MutableNotifieeOf<Clock, Clock::NotifieeConst> {};

}  // namespace Zyn
