/*
 * Keeps one process-wide table of fault points by name and ties the records of a section to it.
 * Registration walks the section at a fixed stride, finds or makes the point for each name and
 * writes its address into the record, so a later trigger goes from record to point without a
 * lookup. A harness reaches the same objects by name, and what it sets is seen through every
 * record of that name. Conditions are only stored and matched here: triggerFault does not look at
 * them, so its caller has to evaluate them first.
 */
#include "faultpt/FaultPt.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace FaultPt {

// With 8-byte pointers a record takes 136 bytes and the stride is 160. The stride must be a
// multiple of the alignment, or an aligned first record would not imply aligned later ones.
static_assert(recordStride % recordAlign == 0 && recordSize <= recordStride);

FaultInjected::FaultInjected(Zyn::String8 const& pointName)
    : Zyn::Exception("fault injected at fault point " + pointName), pointName_(pointName) {}

Zyn::String8 FaultPoint::conditionVal(Zyn::String8 const& key) const {
  auto it = conditions_.find(key);
  return it == conditions_.end() ? Zyn::String8() : it->second;
}

void FaultPoint::conditionIs(Zyn::String8 const& key, Zyn::String8 const& value) {
  if (value.empty()) {
    conditions_.erase(key);
  } else {
    conditions_[key] = value;
  }
}

void FaultPoint::actionIs(Action action, Callback fn) {
  // Tested before any assignment, so a refused call leaves the old action and function in place.
  if (action == Action::callback && !fn) {
    Zyn::throwRangeException("fault point " + name_ + ": callback action without a function");
  }
  action_ = action;
  callback_ = action == Action::callback ? std::move(fn) : Callback();
}

void FaultPoint::reset() {
  enabled_ = false;
  conditions_.clear();
  action_ = Action::count;
  callback_ = Callback();
  triggerCount_ = 0;
}

// Every point of the process, by name. Records hold raw pointers to the
// points, so they live until the process ends: the registry is never freed.
class Registry {
public:
  static Registry& instance() {
    static Registry* r = new Registry;
    return *r;
  }
  FaultPoint* point(Zyn::String8 const& name) const {
    // A find, not operator[], so that asking for an unknown name does not create an entry.
    auto it = points_.find(name);
    return it == points_.end() ? nullptr : it->second.get();
  }
  FaultPoint* pointIs(Zyn::String8 const& name) {
    auto& slot = points_[name];
    // Plain new, because the constructor is private and open to Registry as a friend, which
    // std::make_unique is not.
    if (!slot) slot.reset(new FaultPoint(name));
    return slot.get();
  }
  void resetAll() {
    // Points are reset in place, not erased, so the addresses already written into records stay
    // valid.
    for (auto& [name, fp] : points_) fp->reset();
  }

private:
  std::map<Zyn::String8, std::unique_ptr<FaultPoint>> points_;
};

void doAddFaultPointSection(unsigned char* begin, unsigned char* end) {
  if (!begin || !end) Zyn::throwRangeException("fault-point section: null bounds");
  auto const first = reinterpret_cast<std::uintptr_t>(begin);
  auto const last = reinterpret_cast<std::uintptr_t>(end);
  if (last < first) Zyn::throwRangeException("fault-point section: bounds reversed");
  if (first % recordAlign != 0) {
    Zyn::throwRangeException(Zyn::format("fault-point section: start not aligned to %zu bytes", recordAlign));
  }
  std::size_t const size = last - first;
  // The last record may lack its padding but not its fields. With 136-byte records and a stride of
  // 160, a size of 296 leaves 136 and passes; a size of 200 leaves 40 and is refused.
  std::size_t const tail = size % recordStride;
  if (tail != 0 && tail < recordSize) {
    Zyn::throwRangeException("fault-point section: ends inside a record");
  }

  Registry& registry = Registry::instance();
  std::size_t index = 0;
  for (std::size_t offset = 0; offset + recordSize <= size; offset += recordStride, ++index) {
    unsigned char* const p = begin + offset;
    auto const* name = reinterpret_cast<char const*>(p + offsetof(FaultPointRecord, name));
    // The search is bounded by the field, so the longest accepted name has 127 characters and a
    // NUL.
    auto const* nul = static_cast<char const*>(std::memchr(name, '\0', nameSize));
    std::size_t const length = nul ? std::size_t(nul - name) : nameSize;
    if (length == nameSize) {
      Zyn::throwRangeException(
          Zyn::format("fault-point section: record %zu: name not NUL-terminated within %zu bytes", index, nameSize));
    }
    if (length == 0) Zyn::throwRangeException(Zyn::format("fault-point section: record %zu: empty name", index));
    FaultPoint const* fp = registry.pointIs(Zyn::String8(name, length));
    std::memcpy(p + offsetof(FaultPointRecord, point), &fp, sizeof fp);
  }
}

Zyn::String8 faultPointConditionVal(FaultPoint const* fip, Zyn::String8 const& key) {
  return fip ? fip->conditionVal(key) : Zyn::String8();
}

namespace {

// Glob match of [p, pe) against [s, se). On a mismatch after a '*', the star
// takes one more character and the rest is tried again: no recursion, at most
// (pattern length x name length) steps.
bool globMatch(char const* p, char const* pe, char const* s, char const* se) {
  char const* star = nullptr;  // just past the last '*' seen
  char const* starS = nullptr; // name position that star currently stands for
  while (s != se) {
    // A '*' in the pattern is kept out of the literal comparison; otherwise a '*' in the name
    // would use it up as an ordinary character.
    if (p != pe && (*p == '?' || (*p != '*' && *p == *s))) {
      ++p;
      ++s;
    } else if (p != pe && *p == '*') {
      star = ++p;
      starS = s;
    } else if (star) {
      // For "a*c" against "abcc" the star first stands for nothing, then for "b", then for "bc",
      // where the final 'c' ends both strings.
      p = star;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p != pe && *p == '*') ++p;
  // The name is used up; anything left in the pattern apart from stars would need more characters.
  return p == pe;
}

}  // namespace

bool faultPointConditionIntfMatch(Zyn::String8 const& conditionValue, Zyn::String8 const& interfaceName) {
  if (conditionValue.empty()) return true;
  char const* const s = interfaceName.data();
  char const* const se = s + interfaceName.size();
  char const* alt = conditionValue.data();
  char const* const end = alt + conditionValue.size();
  for (;;) {
    char const* comma = static_cast<char const*>(std::memchr(alt, ',', std::size_t(end - alt)));
    char const* altEnd = comma ? comma : end;
    // The first alternative that matches decides: "Et1,Et2*" against "Et25" fails on "Et1" and
    // succeeds on "Et2*".
    if (globMatch(alt, altEnd, s, se)) return true;
    if (!comma) return false;
    alt = comma + 1;
  }
}

void triggerFault(FaultPoint const* fip) {
  if (!fip || !fip->enabled_) return;
  // Counted before the action runs, so a trigger that throws is counted too.
  ++fip->triggerCount_;
  switch (fip->action_) {
    case FaultPoint::Action::count:
      break;
    case FaultPoint::Action::throwing:
      throw FaultInjected(fip->name_);
    case FaultPoint::Action::callback: {
      // A copy, so that a callback may reconfigure its own point.
      FaultPoint::Callback fn = fip->callback_;
      fn(*fip);
      break;
    }
  }
}

FaultPoint* faultPoint(Zyn::String8 const& name) { return Registry::instance().point(name); }

void faultPointsReset() { Registry::instance().resetAll(); }

}  // namespace FaultPt
