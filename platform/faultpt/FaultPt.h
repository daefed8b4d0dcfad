// Fault injection: named fault points declared by a library in a data section
// of its own, switched on and configured only by a test harness.
//
// A library declares one record per point in its section and registers the
// section (the linker's __start_/__stop_ bounds) with doAddFaultPointSection.
// Registration fills each record's point field; at the place where a point can
// fire the library tests `record.point && record.point->enabled()`, evaluates
// the conditions it understands and calls triggerFault.
//
// Not thread-safe: like the rest of the platform, use it from the thread that
// runs the activity loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "zyn/core/Base.h"

namespace FaultPt {

class FaultPoint;

// One record of a fault-point section. Declare each record writable and
// aligned to recordAlign, e.g.
//   FaultPt::FaultPointRecord rec __attribute__((section("mySection"), used,
//       aligned(FaultPt::recordAlign))) = {"MyPoint", nullptr};
// so records lie recordStride apart and the last one may end the section
// without its tail padding.
struct FaultPointRecord {
  char name[128];            // NUL-padded
  FaultPoint const* point;   // declared null; filled in by registration
};
inline constexpr std::size_t nameSize = sizeof(FaultPointRecord::name);
inline constexpr std::size_t recordAlign = 32;
inline constexpr std::size_t recordSize = sizeof(FaultPointRecord);
inline constexpr std::size_t recordStride = (recordSize + recordAlign - 1) / recordAlign * recordAlign;

// Thrown by the throwing action; the text names the point.
class FaultInjected : public Zyn::Exception {
public:
  explicit FaultInjected(Zyn::String8 const& pointName);
  Zyn::String8 const& pointName() const { return pointName_; }

private:
  Zyn::String8 pointName_;
};

// A fault point. Made by registration, owned by the library, never destroyed,
// shared by every record of that name. Disabled, without conditions and with
// the counting action until a harness configures it.
class FaultPoint {
public:
  enum class Action {
    count,     // only count the trigger
    throwing,  // count, then throw FaultInjected
    callback,  // count, then call the harness's function
  };
  using Callback = std::function<void(FaultPoint const&)>;

  Zyn::String8 const& name() const { return name_; }
  bool enabled() const { return enabled_; }
  // The value of a condition; "" when it is not set.
  Zyn::String8 conditionVal(Zyn::String8 const& key) const;
  Action action() const { return action_; }
  // Number of triggers since registration or the last reset.
  std::uint64_t triggerCount() const { return triggerCount_; }

  // Harness control.
  void enabledIs(bool b) { enabled_ = b; }
  void conditionIs(Zyn::String8 const& key, Zyn::String8 const& value);  // "" clears the key
  void conditionsDelAll() { conditions_.clear(); }
  // Action::callback needs a function; the other actions drop any held one.
  void actionIs(Action action, Callback fn = {});
  // Back to the state after registration: disabled, no conditions, counting, count 0.
  void reset();

  FaultPoint(FaultPoint const&) = delete;
  FaultPoint& operator=(FaultPoint const&) = delete;

private:
  friend class Registry;
  friend void triggerFault(FaultPoint const* fip);
  explicit FaultPoint(Zyn::String8 name) : name_(std::move(name)) {}

  Zyn::String8 name_;
  bool enabled_ = false;
  std::map<Zyn::String8, Zyn::String8> conditions_;
  Action action_ = Action::count;
  Callback callback_;
  mutable std::uint64_t triggerCount_ = 0;
};

// Registers every record of [begin, end): finds or makes the point of the
// record's name and stores it in the record. Registering a section again keeps
// the points and their configuration. Null, reversed or misaligned bounds, or a
// section that ends inside a record, raise Zyn::RangeException and register
// nothing; a record whose name is empty or not NUL-terminated within 128 bytes
// raises Zyn::RangeException, and that record and those after it stay
// unregistered.
void doAddFaultPointSection(unsigned char* begin, unsigned char* end);

// The value of a point's condition; "" when unset (or for a null point).
Zyn::String8 faultPointConditionVal(FaultPoint const* fip, Zyn::String8 const& key);

// Whether an interface name matches an "interface" condition value: a
// comma-separated list of alternatives, each a glob in which '*' matches any
// run of characters and '?' any one character; all else matches itself. An
// empty value matches every name; an empty alternative only the empty name.
bool faultPointConditionIntfMatch(Zyn::String8 const& conditionValue, Zyn::String8 const& interfaceName);

// Counts the trigger and performs the point's action; exceptions of the action
// propagate. A null or disabled point does nothing.
void triggerFault(FaultPoint const* fip);

// Harness: the point of that name, null when no section has declared it.
FaultPoint* faultPoint(Zyn::String8 const& name);
// Harness: reset() of every point.
void faultPointsReset();

}  // namespace FaultPt
