// Fault points once registered: defaults, conditions, the interface pattern,
// actions and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "faultpt/FaultPt.h"

namespace {

using FaultPt::FaultPoint;
using ::testing::HasSubstr;

// Two points registered from a hand-made section.
class FaultPointTest : public ::testing::Test {
protected:
  // The names must be in the records before registration, as the lookups that follow go by name.
  // The reset comes last, so each test starts with both points disabled, at count zero and without
  // conditions, whatever ran before it.
  void SetUp() override {
    std::strcpy(records_[0].name, "TestPointA");
    std::strcpy(records_[1].name, "TestPointB");
    // The section is a half-open byte range: the second pointer is one past the last record.
    FaultPt::doAddFaultPointSection(reinterpret_cast<unsigned char*>(records_),
                                    reinterpret_cast<unsigned char*>(records_ + 2));
    a_ = FaultPt::faultPoint("TestPointA");
    b_ = FaultPt::faultPoint("TestPointB");
    ASSERT_NE(nullptr, a_);
    ASSERT_NE(nullptr, b_);
    FaultPt::faultPointsReset();
  }
  // Callbacks set in the tests capture locals by reference, or the fixture itself, so none may
  // stay on a point after the test.
  void TearDown() override { FaultPt::faultPointsReset(); }

  // The alignment pads sizeof to a multiple of recordAlign, so neighbours in an array lie
  // recordStride bytes apart, which the assertion checks. Without that, an array could not stand
  // in for a section.
  struct alignas(FaultPt::recordAlign) Record : FaultPt::FaultPointRecord {};
  static_assert(sizeof(Record) == FaultPt::recordStride);
  // Zeroed at first; registration sets each record's point.
  Record records_[2] = {};
  // Borrowed from the registry: the fixture looks the points up and does not delete them.
  FaultPoint* a_ = nullptr;
  FaultPoint* b_ = nullptr;
};

void expectDefaults(FaultPoint const* fp) {
  SCOPED_TRACE(fp->name());
  EXPECT_FALSE(fp->enabled());
  EXPECT_EQ(0u, fp->triggerCount());
  EXPECT_EQ(FaultPoint::Action::count, fp->action());
  EXPECT_EQ("", fp->conditionVal("interface"));
}

// Registers a third record because a_ and b_ have been through the reset in SetUp, which would
// hide wrong initial values. The point is taken from the record itself, without a lookup by name.
TEST_F(FaultPointTest, NothingIsEnabledByDefault) {
  Record fresh = {};
  std::strcpy(fresh.name, "TestPointFresh");
  FaultPt::doAddFaultPointSection(reinterpret_cast<unsigned char*>(&fresh),
                                  reinterpret_cast<unsigned char*>(&fresh + 1));
  expectDefaults(fresh.point);
  EXPECT_EQ(nullptr, FaultPt::faultPoint("TestPointNeverDeclared"));
}

// Both points have an action that would show, but neither is enabled, so a trigger neither acts
// nor counts. A null point is accepted too.
TEST_F(FaultPointTest, DisabledOrNullPointNeverActs) {
  bool called = false;
  a_->actionIs(FaultPoint::Action::callback, [&](FaultPoint const&) { called = true; });
  b_->actionIs(FaultPoint::Action::throwing);
  EXPECT_NO_THROW(FaultPt::triggerFault(a_));
  EXPECT_NO_THROW(FaultPt::triggerFault(b_));
  EXPECT_NO_THROW(FaultPt::triggerFault(nullptr));
  EXPECT_FALSE(called);
  EXPECT_EQ(0u, a_->triggerCount());
  EXPECT_EQ(0u, b_->triggerCount());

  // The throwing action is still set here; switching the point off again is enough to hold it
  // back.
  b_->enabledIs(true);
  b_->enabledIs(false);
  EXPECT_NO_THROW(FaultPt::triggerFault(b_));
}

TEST_F(FaultPointTest, ConditionValues) {
  EXPECT_EQ("", FaultPt::faultPointConditionVal(a_, "interface"));
  EXPECT_EQ("", FaultPt::faultPointConditionVal(nullptr, "interface"));

  a_->conditionIs("interface", "vorn*");
  a_->conditionIs("mdio-len", "3");
  EXPECT_EQ("vorn*", FaultPt::faultPointConditionVal(a_, "interface"));
  EXPECT_EQ("3", FaultPt::faultPointConditionVal(a_, "mdio-len"));
  EXPECT_EQ("", FaultPt::faultPointConditionVal(a_, "mdio-position"));
  // Keys are case-sensitive.
  EXPECT_EQ("", FaultPt::faultPointConditionVal(a_, "Interface"));
  EXPECT_EQ("", FaultPt::faultPointConditionVal(b_, "interface"));  // per point

  a_->conditionIs("mdio-len", "4");
  EXPECT_EQ("4", FaultPt::faultPointConditionVal(a_, "mdio-len"));
  // An empty value reads back like a condition that was not set, and leaves the point's other
  // conditions alone.
  a_->conditionIs("mdio-len", "");
  EXPECT_EQ("", FaultPt::faultPointConditionVal(a_, "mdio-len"));
  EXPECT_EQ("vorn*", FaultPt::faultPointConditionVal(a_, "interface"));

  a_->conditionsDelAll();
  EXPECT_EQ("", FaultPt::faultPointConditionVal(a_, "interface"));
}

// An empty pattern matches every name, but an empty alternative matches only the empty name:
// "vorn0," takes "" and not "vorn1". For "a*b" against "acbb" the star has to take "cb"; a matcher
// that settled for the first b would leave one over and fail. In the row with many stars, trying
// every split of the name would take exponential time.
TEST(FaultPointIntfMatch, PatternTable) {
  struct Case {
    char const* pattern;
    char const* name;
    bool match;
  };
  Case const cases[] = {
      // empty value: every interface
      {"", "vorn0", true},
      {"", "", true},
      // literal
      {"vorn0", "vorn0", true},
      {"vorn0", "vorn1", false},
      {"vorn0", "vorn00", false},
      {"vorn0", "vorn", false},
      {"Vorn0", "vorn0", false},
      {"mdio vorn", "mdio vorn", true},
      // '*'
      {"vorn*", "vorn", true},
      {"vorn*", "vorn12", true},
      {"vorn*", "vor", false},
      {"*", "", true},
      {"*", "anything", true},
      {"*0", "vorn10", true},
      {"*0", "vorn01", false},
      {"a*b", "ab", true},
      {"a*b", "acbb", true},
      {"a*b", "acbc", false},
      {"a**b", "ab", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false},
      // '?'
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"v?rn*", "varn7", true},
      {"*?", "", false},
      // alternatives
      {"vorn0,vorn1", "vorn1", true},
      {"vorn0,vorn1", "vorn2", false},
      {"x,*", "anything", true},
      {"vorn0,", "", true},
      {"vorn0,", "vorn1", false},
      {",", "", true},
      // nothing else is special
      {"[a]", "a", false},
      {"[a]", "[a]", true},
      {".*", "abc", false},
      {".*", ".abc", true},
      {"a\\*", "a\\bc", true},
      {"^vorn$", "vorn", false},
      // many stars against a long name that fails only at its end
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.match, FaultPt::faultPointConditionIntfMatch(c.pattern, c.name))
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

// The explicit length keeps the NUL inside the name. Cut at the NUL, the name would be "vo", and
// both expectations would turn round.
TEST(FaultPointIntfMatch, NameWithNulIsMatchedWhole) {
  Zyn::String8 const name("vo\0rn", 5);
  EXPECT_TRUE(FaultPt::faultPointConditionIntfMatch("vo?rn", name));
  EXPECT_FALSE(FaultPt::faultPointConditionIntfMatch("vo", name));
}

TEST_F(FaultPointTest, CountActionOnlyCounts) {
  a_->enabledIs(true);
  FaultPt::triggerFault(a_);
  FaultPt::triggerFault(a_);
  EXPECT_EQ(2u, a_->triggerCount());
  EXPECT_EQ(0u, b_->triggerCount());
}

// The second trigger catches by the base class, so handlers for Zyn::Exception see injected faults
// as well. A trigger that throws still counts, hence two.
TEST_F(FaultPointTest, ThrowActionPropagatesNamingThePoint) {
  a_->enabledIs(true);
  a_->actionIs(FaultPoint::Action::throwing);
  try {
    FaultPt::triggerFault(a_);
    ADD_FAILURE() << "no exception";
  } catch (FaultPt::FaultInjected const& e) {
    EXPECT_EQ("TestPointA", e.pointName());
    EXPECT_THAT(e.what(), HasSubstr("TestPointA"));
  }
  EXPECT_THROW(FaultPt::triggerFault(a_), Zyn::Exception);
  EXPECT_EQ(2u, a_->triggerCount());
}

TEST_F(FaultPointTest, CallbackActionGetsThePointAndMayThrow) {
  a_->enabledIs(true);
  FaultPoint const* seen = nullptr;
  std::uint64_t countSeen = 0;
  a_->actionIs(FaultPoint::Action::callback, [&](FaultPoint const& fp) {
    seen = &fp;
    countSeen = fp.triggerCount();
  });
  FaultPt::triggerFault(a_);
  EXPECT_EQ(a_, seen);
  // The count goes up before the callback runs, so the callback already sees its own trigger.
  EXPECT_EQ(1u, countSeen);

  a_->actionIs(FaultPoint::Action::callback, [](FaultPoint const&) { throw Zyn::InternalException("harness"); });
  EXPECT_THROW(FaultPt::triggerFault(a_), Zyn::InternalException);

  // A callback may switch its own point off.
  a_->actionIs(FaultPoint::Action::callback, [this](FaultPoint const&) { a_->actionIs(FaultPoint::Action::count); });
  // The callback replaces the stored action while its own function is still running.
  FaultPt::triggerFault(a_);
  EXPECT_EQ(FaultPoint::Action::count, a_->action());
  // One for each trigger, including the one whose callback threw.
  EXPECT_EQ(3u, a_->triggerCount());
}

// A non-default action is set first, so that a refused change can be told from a fall back to
// count.
TEST_F(FaultPointTest, CallbackActionNeedsAFunction) {
  a_->actionIs(FaultPoint::Action::throwing);
  EXPECT_THROW(a_->actionIs(FaultPoint::Action::callback, {}), Zyn::RangeException);
  EXPECT_EQ(FaultPoint::Action::throwing, a_->action());
}

TEST_F(FaultPointTest, ResetRestoresDefaultsAndKeepsThePoints) {
  for (FaultPoint* fp : {a_, b_}) {
    fp->enabledIs(true);
    fp->conditionIs("interface", "vorn*");
    // Triggered while the action is still count: after the next line it would throw out of this
    // loop.
    FaultPt::triggerFault(fp);
    fp->actionIs(FaultPoint::Action::callback, [](FaultPoint const&) { throw Zyn::InternalException("stale"); });
  }
  FaultPt::faultPointsReset();
  // The reset keeps the point objects, so pointers held by callers and in the records stay valid.
  EXPECT_EQ(a_, FaultPt::faultPoint("TestPointA"));
  EXPECT_EQ(a_, records_[0].point);
  expectDefaults(a_);
  expectDefaults(b_);

  // The counting action is back: triggering calls nothing.
  b_->enabledIs(true);
  // The reset disabled the point, so it had to be enabled again; a callback left over would throw
  // here. The count of one shows that counting restarted from zero.
  EXPECT_NO_THROW(FaultPt::triggerFault(b_));
  EXPECT_EQ(1u, b_->triggerCount());
}

}  // namespace
