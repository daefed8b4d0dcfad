/*
 * Runs the process's event loop on epoll and holds its settings. A turn (runOnce) picks its wait
 * from the posted work, the clock's next deadline and the caller's bound, may poll briefly for an
 * expected answer, then dispatches descriptor events, runs posted work and services the clock, in
 * that order. runUntil and run only repeat turns. The loop's constructor makes the settings
 * object, so the two share one lifetime. Callbacks may change reactors and post work during a
 * turn; entry serials and a count taken beforehand keep that turn consistent.
 */
#include "zyn/runtime/Activity.h"
#include "zyn/core/Text.h"
#include "zyn/runtime/Trace.h"

#include <sched.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Zyn {

namespace {

char const defaultSysname[] = "zyn";

class ActivityManagerConfigType : public ZynType {
public:
  ActivityManagerConfigType() : ZynType("ActivityManagerConfig", Entity::_fwkType()) {}
  // There is one configuration per process, however often it is asked for.
  Zyn::Ptr<Entity> newEntity(Name const&, Dir*) const override { return activityManager()->config(); }
};

}  // namespace

// ---- configuration ---------------------------------------------------------------

ActivityManagerConfig::ActivityManagerConfig()
    : Entity("activityManagerConfig"),
      clock_(new Clock("clock")),
      sysname_(sysnameFromEnvironment()),
      pollUs_(pollUsFromEnvironment()) {}

// The system name goes into directory names, socket paths and mount URIs: a plain
// name, by the rule that socket names follow as well.
bool ActivityManagerConfig::sysnameValid(String8 const& name) { return plainNameValid(name); }

String8 ActivityManagerConfig::sysnameFromEnvironment() {
  char const* v = std::getenv("ZYN_SYSNAME");
  if (!v) return defaultSysname;
  String8 s(v);
  if (sysnameValid(s)) return s;
  // printable escapes control bytes and cuts the value after 64 bytes, so whatever the variable
  // holds, the warning stays on one line.
  std::fprintf(stderr,
               "zyn: ZYN_SYSNAME \"%s\" refused: a system name is a plain name (letters, digits, '.', '_', '-', not starting with '.'); "
               "using \"%s\"\n",
               printable(s, 64).c_str(), defaultSysname);
  return defaultSysname;
}

void ActivityManagerConfig::sysnameIs(String8 const& name) {
  if (name == sysname_) return;
  if (!sysnameValid(name)) {
    std::fprintf(stderr,
                 "zyn: system name \"%s\" refused: a system name is a plain name (letters, digits, '.', '_', '-', not starting with '.'); "
                 "keeping \"%s\"\n",
                 printable(name, 64).c_str(), printable(sysname_, 64).c_str());
    return;
  }
  sysname_ = name;
}

std::uint32_t ActivityManagerConfig::pollUsFromEnvironment() {
  char const* v = std::getenv("ZYN_POLL_US");
  if (!v) return pollUsDefault;
  String8 const s(v);
  unsigned long long us = 0;
  // The length test admits no more digits than pollUsMax has, so "0000050" is refused although its
  // value is in range.
  if (s.size() <= 6 && decimalSettingParse(s, pollUsMax, &us)) return std::uint32_t(us);
  std::fprintf(stderr,
               "zyn: ZYN_POLL_US \"%s\" refused: the poll budget is a decimal number of microseconds from 0 (off) to %u; "
               "using %u\n",
               printable(s, 64).c_str(), unsigned(pollUsMax), unsigned(pollUsDefault));
  return pollUsDefault;
}

void ActivityManagerConfig::pollUsIs(std::uint32_t us) {
  if (us > pollUsMax) throwRangeException(format("poll budget %u us: above %u us", unsigned(us), unsigned(pollUsMax)));
  pollUs_ = us;
}

ZynType* ActivityManagerConfig::fwkType() const { return _fwkType(); }

ZynType* ActivityManagerConfig::_fwkType() {
  static ZynType* t =
      makeTypeObject<ActivityManagerConfigType>("Zyn::ActivityManagerConfig", Entity::_fwkType());
  return t;
}

namespace {
// Calls the accessor during static initialisation, so the type object exists even when nothing
// asks for the configuration.
ZynType* const configTypeAtLoad = ActivityManagerConfig::_fwkType();
}

// ---- the loop ----------------------------------------------------------------------

ActivityManager* activityManager() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static ActivityManager* am = new ActivityManager();
  return am;
}

ActivityManager::ActivityManager() : epollFd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epollFd_ < 0) throwInternalException(format("epoll_create1: %s", std::strerror(errno)));
  // Made directly, not through the type's newEntity: that calls activityManager(), which would
  // re-enter the static still being initialised here.
  config_ = Zyn::Ptr<ActivityManagerConfig>(new ActivityManagerConfig());
}

void ActivityManager::ctl(int op, int fd, FdEntry const& e) {
  epoll_event ev{};
  ev.events = e.events;
  // The event carries the serial in the high 32 bits and the fd in the low 32: serial 3 on fd 7 is
  // 0x0000000300000007. runOnce takes the two apart again to tell whether an event belongs to the
  // present entry or to an earlier one for the same number.
  ev.data.u64 = (std::uint64_t(e.serial) << 32) | std::uint32_t(fd);
  int rc = epoll_ctl(epollFd_, op, fd, &ev);
  // A descriptor closed and reused under the same number has left the epoll set.
  if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0) throwRangeException(format("fd reactor for fd %d: epoll_ctl: %s", fd, std::strerror(errno)));
}

void ActivityManager::fdReactorIs(int fd, std::uint32_t events, FdCallback cb) {
  if (!cb) throwRangeException(format("fd reactor for fd %d: no callback", fd));
  // A replacement gets a fresh serial too, so events already fetched for the old callback are not
  // handed to the new one.
  FdEntry e{nextSerial_++, events, std::make_shared<FdCallback>(std::move(cb))};
  // epoll is told first: if it refuses, ctl throws and fds_ still holds what it held before.
  ctl(fds_.count(fd) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, e);
  fds_[fd] = std::move(e);
}

void ActivityManager::fdReactorEventsIs(int fd, std::uint32_t events) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) throwRangeException(format("fd reactor for fd %d: none registered", fd));
  // Works on a copy so that a refusal by epoll leaves the entry unchanged. The serial is kept, so
  // events already fetched in this turn still reach the callback.
  FdEntry e = it->second;
  e.events = events;
  ctl(EPOLL_CTL_MOD, fd, e);
  it->second.events = events;
}

void ActivityManager::fdReactorDel(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly for a closed fd
  fds_.erase(it);
}

void ActivityManager::post(std::function<void()> work) {
  if (work) posted_.push_back(std::move(work));
}

void ActivityManager::outputSent() {
  if (config_->pollUs_ == 0) return;
  answerDue_ = true;
  // Each send restarts the budget. The time is read from monotonicNow, not now(), because pollDue
  // compares the two only while that is the time source.
  sentAt_ = monotonicNow();
}

namespace {
constexpr char const* fileName = "Activity";

// Polling there would only keep the peer that has to answer off the CPU.
bool oneCpuAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as more than one CPU, so polling stays possible.
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}
}  // namespace

// The events; none when a signal cut the wait short.
int ActivityManager::epollWait(epoll_event* events, int max, int timeoutMs) {
  int const n = epoll_wait(epollFd_, events, max, timeoutMs);
  if (n >= 0) return n;
  if (errno != EINTR) throwInternalException(format("epoll_wait: %s", std::strerror(errno)));
  return 0;
}

bool ActivityManager::pollDue(double t) {
  std::uint32_t const us = config_->pollUs_;
  // With a budget of 50 us and a send at 10.000000 s, a wait starting at 10.000020 polls and one
  // starting at 10.000060 sleeps at once. The CPU check comes last, so its system call is made
  // only when a poll would otherwise start.
  if (!answerDue_ || us == 0 || timeSource() != &monotonicNow || t >= sentAt_ + us * 1e-6) return false;
  if (!oneCpuAllowed()) return true;
  ++polls_.oneCpu;
  ZYN_TRACE(zynTrace(), 1, "activityManager", fileName, "runOnce", "no poll: the process may run on one CPU only");
  return false;
}

// Polls without sleeping from t until an event or the first of the budget's end,
// the wait bound and the clock's deadline; the events, or 0.
int ActivityManager::poll(epoll_event* events, int max, double t, double boundEnd, double deadline) {
  double const budgetEnd = sentAt_ + config_->pollUs_ * 1e-6;
  double const end = std::min({budgetEnd, boundEnd, deadline});
  // The counter is chosen before polling; on a tie the deadline wins over the bound, and the bound
  // over the budget. For example, with the budget ending at 10.000050, the bound at 10.5 and the
  // deadline at 10.000030, the poll stops at 10.000030 and counts in byDeadline unless an event
  // comes first.
  std::uint64_t& ending = end == deadline ? polls_.byDeadline : end == boundEnd ? polls_.byBound : polls_.byBudget;
  char const* const why = end == deadline ? "deadline" : end == boundEnd ? "wait bound" : "budget";
  ++polls_.started;
  ZYN_TRACE(zynTrace(), 1, "activityManager", fileName, "runOnce",
            "poll for an answer: up to " << (end - t) * 1e6 << " us (the " << why << ")");
  int n = 0;
  double at = t;
  do {
    // Timeout 0 returns at once. A signal also gives 0 here, so it does not end the poll.
    n = epollWait(events, max, 0);
    at = monotonicNow();
  } while (n == 0 && at < end);
  polls_.seconds += at - t;
  ++(n > 0 ? polls_.byEvent : ending);
  ZYN_TRACE(zynTrace(), 1, "activityManager", fileName, "runOnce",
            "poll ended by " << (n > 0 ? "an event" : why) << " after " << (at - t) * 1e6 << " us");
  return n;
}

void ActivityManager::runOnce(double maxWaitSeconds) {
  if (std::isnan(maxWaitSeconds)) throwRangeException("runOnce: wait bound is not a number");
  Zyn::Ptr<Clock> clock = config_->clock();

  // From here on infinity stands for no bound, which lets the minimums below work without a
  // special case.
  double const bound = maxWaitSeconds < 0 ? Clock::NotifieeConst::never : maxWaitSeconds;
  double wait = bound;
  double t = 0;
  double deadline = Clock::NotifieeConst::never;
  // Posted work makes wait 0, which also rules out a poll, so t and deadline may keep their
  // starting values.
  if (!posted_.empty()) {
    wait = 0;
  } else {
    // A deadline already due cancels the wait under any time source, but a future one shortens it
    // only under the default: elsewhere its distance is not in real seconds.
    deadline = clock->nextDeadline();
    t = now();
    if (deadline <= t)
      wait = 0;
    else if (timeSource() == &monotonicNow)
      wait = std::min(wait, deadline - t);
  }

  epoll_event events[64];
  int n = 0;
  bool const polled = wait > 0 && pollDue(t);
  if (polled) n = poll(events, 64, t, t + bound, deadline);
  if (n == 0) {
    int timeoutMs = -1;
    if (std::isfinite(wait)) {
      // After a poll, the same end as without it.
      double const left = polled ? t + wait - monotonicNow() : wait;
      // Rounded up, since epoll counts whole milliseconds: 0.0004 s left becomes 1 ms, where
      // rounding down would give 0 and spin through empty turns until the deadline. The cap keeps
      // the conversion to int in range. An infinite wait keeps timeoutMs at -1, which blocks
      // without limit.
      timeoutMs = left <= 0 ? 0 : int(std::min(std::ceil(left * 1000.0), double(INT_MAX)));
    }
    n = epollWait(events, 64, timeoutMs);
  }
  for (int i = 0; i < n; ++i) {
    int const fd = int(std::uint32_t(events[i].data.u64));
    std::uint32_t const serial = std::uint32_t(events[i].data.u64 >> 32);
    // Input ends the wait for an answer; what its handling sends starts another.
    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) answerDue_ = false;
    auto it = fds_.find(fd);
    // Removed or replaced by an earlier callback of this turn.
    if (it == fds_.end() || it->second.serial != serial) continue;
    std::shared_ptr<FdCallback> cb = it->second.cb;  // survives the reactor removing itself
    (*cb)(events[i].events);
  }

  // Only the work posted before this point; later work waits for the next turn.
  for (std::size_t k = posted_.size(); k > 0 && !posted_.empty(); --k) {
    // Taken off the queue before it runs, so the work may post more, and if it throws, it is gone
    // while the rest stays queued. The emptiness test in the loop covers work that calls
    // testReset.
    std::function<void()> work = std::move(posted_.front());
    posted_.pop_front();
    work();
  }

  // Last in the turn, so a notifiee armed as due by a callback or posted work is served in this
  // same turn. An exception above skips it until the next turn.
  clock->service();
}

bool ActivityManager::runUntil(std::function<bool()> const& done, double maxWaitSeconds) {
  if (std::isnan(maxWaitSeconds)) throwRangeException("runUntil: wait bound is not a number");
  if (done()) return true;
  // Measured in real time even under manual time, which might otherwise never reach the end.
  double const end = maxWaitSeconds < 0 ? Clock::NotifieeConst::never : monotonicNow() + maxWaitSeconds;
  for (;;) {
    double const left = end - monotonicNow();
    // Clamped at 0 because runOnce takes a negative bound as no bound. A bound of 0 therefore
    // still makes one turn that does not sleep.
    runOnce(left > 0 ? left : 0.0);
    if (done()) return true;
    if (monotonicNow() >= end) return false;
  }
}

void ActivityManager::run() {
  while (!stop_) runOnce(-1);
  // Cleared on the way out, not on entry, so that a stop made before run() is not lost.
  stop_ = false;
}

// nextSerial_ is not reset, so when a callback calls this, events already fetched cannot match
// reactors registered afterwards.
void ActivityManager::testReset() {
  for (auto const& [fd, e] : fds_) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  fds_.clear();
  posted_.clear();
  stop_ = false;
  answerDue_ = false;
  polls_ = PollCounts();
}

}  // namespace Zyn
