// The process activity loop and its configuration.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "zyn/runtime/Clock.h"
#include "zyn/core/Entity.h"

namespace Zyn {

// Configuration of the activity manager: the process clock, the system name and
// the poll budget.
// One per process; Entity::singleton<ActivityManagerConfig>() gives the same object.
class ActivityManagerConfig : public Entity {
public:
  using Ptr = Zyn::Ptr<ActivityManagerConfig>;

  // The process clock: the same object on every call.
  Zyn::Ptr<Clock> clock() const { return clock_; }

  // The system name. It starts as sysnameFromEnvironment().
  String8 const& sysname() const { return sysname_; }
  // An empty name, or one with '/' or NUL, is refused with a line on stderr and
  // the current name stays.
  void sysnameIs(String8 const& name);

  // ZYN_SYSNAME when set and usable, else "zyn"; an unusable value is refused
  // with a line on stderr.
  static String8 sysnameFromEnvironment();
  static bool sysnameValid(String8 const& name);

  // The poll budget in microseconds, 0 for off: how long after the process sent
  // something (ActivityManager::outputSent) a wait that would sleep first polls
  // for the answer. It starts as pollUsFromEnvironment().
  std::uint32_t pollUs() const { return pollUs_; }
  // A budget above pollUsMax is a RangeException and the budget stays.
  void pollUsIs(std::uint32_t us);
  // A peer woken from its sleep answered in about 14 us on the machine of the
  // benchmarks, a polling one in 3: 50 catches both with room for a loaded
  // machine, and a poll ends at the answer (bench/README.md).
  static constexpr std::uint32_t pollUsDefault = 50;
  static constexpr std::uint32_t pollUsMax = 100000;
  // ZYN_POLL_US when set and usable (decimal digits, 0 to pollUsMax), else
  // pollUsDefault; an unusable value is refused with a line on stderr.
  static std::uint32_t pollUsFromEnvironment();

  ZynType* fwkType() const override;
  static ZynType* _fwkType();

private:
  friend class ActivityManager;
  ActivityManagerConfig();
  Zyn::Ptr<Clock> clock_;
  String8 sysname_;
  std::uint32_t pollUs_;
};

// The one activity loop of the process, on epoll. Everything runs on the thread
// that runs it; nothing here takes a lock.
class ActivityManager {
public:
  using FdCallback = std::function<void(std::uint32_t revents)>;

  Zyn::Ptr<ActivityManagerConfig> config() const { return config_; }

  // Watch fd for the epoll events given; a second call for the same fd replaces
  // the events and the callback. A reactor may add or remove reactors (itself
  // included) inside its callback; a reactor removed during a turn gets no more
  // events in that turn. RangeException when epoll refuses the fd or cb is empty.
  void fdReactorIs(int fd, std::uint32_t events, FdCallback cb);
  // Change the events watched (e.g. add EPOLLOUT while output is pending).
  // RangeException for an fd without a reactor.
  void fdReactorEventsIs(int fd, std::uint32_t events);
  // Stop watching fd; nothing when it has no reactor.
  void fdReactorDel(int fd);
  bool fdReactor(int fd) const { return fds_.count(fd) != 0; }

  // Run work at the next turn, in the order posted. Work posted by posted work
  // runs at the turn after.
  void post(std::function<void()> work);

  // One turn: wait for fd events, at most maxWaitSeconds (negative or infinite:
  // no bound) and not beyond the clock's next deadline under the default time
  // source (under another source the clock is served by whoever moves time); no
  // wait when work is posted or a notifiee is due. Then dispatch fd events, run
  // the posted work and service the process clock. An exception of an fd callback
  // or of posted work leaves the turn; work not yet run stays posted.
  //
  // A wait that would sleep while an answer is due (outputSent less than one
  // poll budget ago, no input since) first polls the descriptors without
  // sleeping, until an event, the end of the budget, the wait bound or the
  // clock's deadline; the wait after it ends where it would have without the
  // poll. No poll under a time source other than the default, nor while the
  // process may run on one CPU only (checked at each poll), where it would only
  // hold back the peer that has to answer.
  void runOnce(double maxWaitSeconds);
  // Turns until done() is true (true) or maxWaitSeconds of real time have passed
  // (false, after at least one turn).
  bool runUntil(std::function<bool()> const& done, double maxWaitSeconds);
  // Turns until stop(). A stop() made while not running ends the next run() at once.
  void run();
  void stop() { stop_ = true; }

  // The process has just sent a peer something that it may answer (the sockets
  // call it for each send that moved bytes).
  void outputSent();

  // The polls made so far and how each ended.
  struct PollCounts {
    std::uint64_t started = 0;
    std::uint64_t byEvent = 0;
    std::uint64_t byBudget = 0;
    std::uint64_t byBound = 0;
    std::uint64_t byDeadline = 0;
    std::uint64_t oneCpu = 0;  // not started: the process may run on one CPU only
    double seconds = 0;        // spent polling
  };
  PollCounts const& pollCounts() const { return polls_; }

  // Drop every fd reactor and all posted work, forget a pending stop and a due
  // answer, and zero the poll counts (tests).
  void testReset();

private:
  friend ActivityManager* activityManager();
  ActivityManager();
  ~ActivityManager() = delete;

  struct FdEntry {
    std::uint32_t serial;
    std::uint32_t events;
    std::shared_ptr<FdCallback> cb;
  };
  void ctl(int op, int fd, FdEntry const& e);
  int epollWait(epoll_event* events, int max, int timeoutMs);
  bool pollDue(double t);
  int poll(epoll_event* events, int max, double t, double boundEnd, double deadline);

  int epollFd_ = -1;
  std::uint32_t nextSerial_ = 1;
  std::map<int, FdEntry> fds_;
  std::deque<std::function<void()>> posted_;
  Zyn::Ptr<ActivityManagerConfig> config_;
  bool stop_ = false;
  bool answerDue_ = false;
  double sentAt_ = 0;
  PollCounts polls_;
};

// The process activity manager, made on first use and never destroyed.
ActivityManager* activityManager();

}  // namespace Zyn
