/*
 * Supplies the process time through a replaceable source function and calls clock notifiees once
 * that time reaches their minimum. Manual time is one such source: timeAdvance moves it from
 * deadline to deadline and services the process clock at each. nextDeadline gives timeAdvance its
 * next stop, and service uses it to return early.
 */
#include "zyn/runtime/Clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "zyn/runtime/Activity.h"

namespace Zyn {

// ---- time sources ---------------------------------------------------------------

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {
TimeSource source_ = &monotonicNow;
double manualNow_ = 0.0;
double manualNow() { return manualNow_; }
}  // namespace

double now() { return source_(); }

TimeSource timeSource() { return source_; }

TimeSource timeSourceIs(TimeSource source) {
  TimeSource old = source_;
  source_ = source ? source : &monotonicNow;
  return old;
}

bool manualTime() { return source_ == &manualNow; }

void manualTimeIs(bool on) {
  // Switching on twice must not rewind a running manual time to 0.0.
  if (on == manualTime()) return;
  if (on) {
    manualNow_ = 0.0;
    source_ = &manualNow;
  } else {
    source_ = &monotonicNow;
  }
}

void timeAdvance(double dt) {
  if (!manualTime()) throwRangeException("timeAdvance: manual time is off");
  // The negated comparison also refuses NaN.
  if (!(dt >= 0.0) || !std::isfinite(dt)) throwRangeException(format("timeAdvance: bad step %g", dt));
  Ptr<Clock> clock = activityManager()->config()->clock();
  double const target = manualNow_ + dt;
  int rounds = 0;
  for (;;) {
    double const next = clock->nextDeadline();
    if (!(next <= target)) break;
    // A minimum already in the past, such as the initial 0.0, is served without moving time
    // backwards. The round count restarts only when time moves: from 0 with dt 5 and a deadline at
    // 2, time goes to 2, then to 5.
    if (next > manualNow_) {
      manualNow_ = next;
      rounds = 0;
    }
    if (++rounds > timeAdvanceRoundsPerInstant) break;
    clock->service();
  }
  manualNow_ = target;
}

// The source is saved before the switch. A nested scope therefore carries on the outer one's time
// and leaves it running.
ManualTime::ManualTime() : previous_(timeSource()) { manualTimeIs(true); }
ManualTime::~ManualTime() { timeSourceIs(previous_); }

// ---- clock ------------------------------------------------------------------------

Clock::Clock(Name const& name) : Entity(name) {}

void Clock::service() {
  // Read once, so one pass judges every notifiee against the same time.
  double const t = now();
  // Most turns of the loop find nothing due.
  if (!(nextDeadline() <= t)) return;
  notifyEach<Clock::NotifieeConst>(notifiees(), timeId, [&](Clock::NotifieeConst& n) {
    // An earlier callback may have switched this one off or moved it elsewhere.
    if (!n.isRegisteredNotifiee() || !n.hasNotificationActive() || n.notifierBase().ptr() != this) return;
    if (!(n.timeMin() <= t)) return;
    // Disarmed before the call, so a throwing onTime that has not re-armed is not due again.
    n.timeMinIs(NotifieeConst::never);
    n.onTime();
  });
}

double Clock::nextDeadline() const {
  // Asked at every turn of the loop: the list's cast of each entry is kept.
  double next = NotifieeConst::never;
  ListRaw const& list = notifiees();
  for (std::size_t i = 0, count = list.size(); i < count; ++i) {
    auto* n = list.as<Clock::NotifieeConst>(i);
    if (n && n->timeMin() < next) next = n->timeMin();
  }
  return next;
}

ZynType* Clock::fwkType() const { return _fwkType(); }

ZynType* Clock::_fwkType() {
  static ZynType* t = makeTypeObject<ZynType>("Zyn::Clock", Entity::_fwkType(), "Clock", Entity::_fwkType());
  return t;
}

namespace {
ZynType* const clockTypeAtLoad = Clock::_fwkType();
}

}  // namespace Zyn
