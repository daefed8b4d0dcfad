// The access method's fault points: the section it registers, the conditions
// clientTriggerFault evaluates with their trace lines, and where each point
// fires in the life of a request.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LocalAgent.h"
#include "zyn/runtime/Trace.h"

namespace {

using accessTest::Agent;
using accessTest::pump;
using FaultPt::FaultPoint;
using Hardware::VornOp;
using Hardware::VornRequest;

// The names stand in the order of the records in the section; the section test compares record i
// with entry i, so a new point has to go in at its own place here.
char const* const pointNames[] = {"MdioAfterDoNewRequest", "MdioAfterDoPrepareRequest", "MdioBeforeDoPrepareRequest",
                                  "MdioBeforeHandleOpCompletion"};

class MdioFaultPoint : public ::testing::Test {
protected:
  void SetUp() override {
    // Local mode has to be set before VornIs, because making an access method also makes the
    // agent's client, and the client must find the setting by then.
    accessTest::localModeIs();
    vorn = Mdio::Vorn::VornIs("vorn0", accessTest::Route{.agentId = 40}.address64());
    // Making an access method registers the points but leaves their settings alone, so conditions
    // and counts from an earlier test have to be cleared here.
    FaultPt::faultPointsReset();
  }
  // Some tests end with answers still posted. The count of posted work is shared by the whole
  // process, so it is drained here before the next test. The posted work holds the bus status
  // itself, not the Agent, and can run after the test's agent is gone.
  void TearDown() override { pump(); }

  static FaultPoint* point(char const* name) {
    FaultPoint* p = FaultPt::faultPoint(name);
    EXPECT_NE(p, nullptr) << name << " is not registered";
    return p;
  }
  // The lines clientTriggerFault traced.
  static std::vector<Zyn::String8> notices(Zyn::TraceCapture const& capture) {
    // Records of other functions in the capture are skipped, so callers can compare the returned
    // list exactly, order included.
    std::vector<Zyn::String8> out;
    for (auto const& r : capture.records())
      if (r.function == "clientTriggerFault") {
        EXPECT_EQ(r.facility, "Pellix");
        EXPECT_EQ(r.level, 1);
        EXPECT_EQ(r.objectName, "<unknown>");
        out.push_back(r.text);
      }
    return out;
  }
  // The operations read one word each at register addresses 0 to ops - 1. Without an access method
  // the request is just an argument for a direct clientTriggerFault call; with one, setting its
  // state to 1 sends it.
  static VornRequest::Ptr requestWith(unsigned ops, Mdio::Vorn::Ptr const& v = Mdio::Vorn::Ptr()) {
    auto req = VornRequest::VornRequestIs("req", v);
    for (unsigned i = 0; i < ops; ++i) req->doMakeReadOp(i, 1);
    return req;
  }

  Mdio::Vorn::Ptr vorn;
};

TEST_F(MdioFaultPoint, TheSectionHoldsTheFourRecordsInOrder) {
  unsigned char* begin = Mdio::faultPointSectionBegin();
  unsigned char* end = Mdio::faultPointSectionEnd();
  // No padding follows the last record, so n records take n - 1 strides plus one record size, here
  // three strides plus one.
  EXPECT_EQ(static_cast<std::size_t>(end - begin), 3 * FaultPt::recordStride + FaultPt::recordSize);
  for (std::size_t i = 0; i < std::size(pointNames); ++i) {
    // The step is the stride and not the size of the record type, so the address is computed in
    // bytes and then cast.
    auto const* rec = reinterpret_cast<FaultPt::FaultPointRecord const*>(begin + i * FaultPt::recordStride);
    EXPECT_STREQ(rec->name, pointNames[i]);
    EXPECT_EQ(rec->point, FaultPt::faultPoint(pointNames[i])) << "filled in by the registration";
  }
}

// The settings are made between two registrations. The second must find the same FaultPoint object
// and keep its enabled flag and condition; otherwise a point set up early would be lost as soon as
// another interface appeared.
TEST_F(MdioFaultPoint, EveryAccessMethodRegistersTheSectionWithoutResettingIt) {
  FaultPoint* p = point("MdioAfterDoPrepareRequest");
  p->enabledIs(true);
  p->conditionIs("interface", "vorn*");
  auto another = Mdio::Vorn::VornIs("vorn1", accessTest::Route{.agentId = 40}.address64());
  EXPECT_EQ(FaultPt::faultPoint("MdioAfterDoPrepareRequest"), p);
  EXPECT_TRUE(p->enabled());
  EXPECT_EQ(p->conditionVal("interface"), "vorn*");
}

// ---- conditions ----------------------------------------------------------------------------

struct ConditionCase {
  char const* what;
  std::map<Zyn::String8, Zyn::String8> conditions;
  unsigned numOps;
  // Zero-based place of the operation among numOps; numOps is also the value that mdio-len is
  // compared with.
  unsigned index;
  bool fires;
  char const* trace;  // the line traced when it does not fire, or null
};

char const enabledLine[] = "clientTriggerFault: fip MdioAfterDoNewRequest is enabled";

// The middle is numOps / 2 rounded down: 5 gives index 2, 4 gives 2 and 1 gives 0. The last is
// numOps - 1. A length is read from its leading digits, so "2abc" is 2 and "many" is 0. Position
// is tested first, then length, then interface, and the first mismatch ends the evaluation:
// position "first" at index 1 hides a wrong length of 9. An interface mismatch leaves no trace
// line.
ConditionCase const conditionCases[] = {
    {"no conditions", {}, 3, 1, true, nullptr},
    {"first at 0", {{"mdio-position", "first"}}, 3, 0, true, nullptr},
    {"first at 1", {{"mdio-position", "first"}}, 3, 1, false, "Skipping Action: condition=first index=1"},
    {"middle of 5", {{"mdio-position", "middle"}}, 5, 2, true, nullptr},
    {"middle of 5 at 1", {{"mdio-position", "middle"}}, 5, 1, false, "Skipping Action: condition=middle index=1"},
    {"middle of 4", {{"mdio-position", "middle"}}, 4, 2, true, nullptr},
    {"middle of 1", {{"mdio-position", "middle"}}, 1, 0, true, nullptr},
    {"last of 3 at 0", {{"mdio-position", "last"}}, 3, 0, false, "Skipping Action: condition=last index=0 numOps=3"},
    {"last of 3", {{"mdio-position", "last"}}, 3, 2, true, nullptr},
    {"positions are case-sensitive", {{"mdio-position", "Last"}}, 3, 0, true, nullptr},
    {"another position filters nothing", {{"mdio-position", "sometimes"}}, 3, 1, true, nullptr},
    {"length differs", {{"mdio-len", "3"}}, 2, 0, false, "Skipping Action: condition=3 len=2"},
    {"length read as a number", {{"mdio-len", "2abc"}}, 2, 1, true, nullptr},
    {"length that is no number", {{"mdio-len", "many"}}, 1, 0, false, "Skipping Action: condition=0 len=1"},
    {"position before length", {{"mdio-position", "first"}, {"mdio-len", "9"}}, 3, 1, false,
     "Skipping Action: condition=first index=1"},
    {"length after position", {{"mdio-position", "last"}, {"mdio-len", "9"}}, 3, 2, false,
     "Skipping Action: condition=9 len=3"},
    {"interface matches", {{"interface", "vorn*"}}, 3, 1, true, nullptr},
    {"interface differs", {{"interface", "other*"}}, 3, 1, false, nullptr},
    {"interface checked last", {{"interface", "other"}, {"mdio-len", "2"}}, 3, 1, false,
     "Skipping Action: condition=2 len=3"},
};

TEST_F(MdioFaultPoint, TheOperationFormEvaluatesPositionLengthAndInterface) {
  FaultPoint* p = point("MdioAfterDoNewRequest");
  for (auto const& c : conditionCases) {
    SCOPED_TRACE(c.what);
    // The point is shared by all rows, so the previous row's conditions and trigger count must go
    // before this row's are set.
    p->reset();
    p->enabledIs(true);
    for (auto const& [key, value] : c.conditions) p->conditionIs(key, value);
    auto req = requestWith(c.numOps);
    Zyn::TraceCapture capture({{"Pellix", 1}});
    FaultPoint const* fip = p;
    // The evaluation is called directly on a request that was never started, so neither an agent
    // nor a transaction is involved.
    Mdio::clientTriggerFault(fip, "vorn0", req, c.index);
    EXPECT_EQ(p->triggerCount(), c.fires ? 1u : 0u);
    std::vector<Zyn::String8> expected;
    if (c.fires) expected.push_back(enabledLine);
    if (c.trace) expected.push_back(c.trace);
    EXPECT_EQ(notices(capture), expected);
  }
}

// An empty interface condition counts as none. "v*,x" is a list in which one matching pattern is
// enough, here v* for vorn0. Matching is case-sensitive, so VORN0 does not match.
TEST_F(MdioFaultPoint, TheInterfaceFormFiresForAMatchingOrMissingInterface) {
  FaultPoint* p = point("MdioBeforeDoPrepareRequest");
  struct Case {
    char const* interface;
    bool fires;
  } const cases[] = {{"", true}, {"vorn0", true}, {"v*,x", true}, {"vorn1", false}, {"VORN0", false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.interface);
    p->reset();
    p->enabledIs(true);
    p->conditionIs("interface", c.interface);
    Zyn::TraceCapture capture({{"Pellix", 1}});
    FaultPoint const* fip = p;
    Mdio::clientTriggerFault(fip, "vorn0");
    EXPECT_EQ(p->triggerCount(), c.fires ? 1u : 0u);
    std::vector<Zyn::String8> expected;
    if (c.fires) expected.push_back("clientTriggerFault: fip MdioBeforeDoPrepareRequest is enabled");
    EXPECT_EQ(notices(capture), expected) << "a mismatch traces nothing";
  }
}

// ---- where they fire -----------------------------------------------------------------------

TEST_F(MdioFaultPoint, ThePreparePointsFireAroundThePreparationOfEachHandledRequest) {
  auto agent = Agent::of(40);
  FaultPoint* before = point("MdioBeforeDoPrepareRequest");
  FaultPoint* after = point("MdioAfterDoPrepareRequest");
  std::vector<std::string> order;
  for (FaultPoint* p : {before, after}) {
    p->enabledIs(true);
    p->actionIs(FaultPoint::Action::callback, [&](FaultPoint const& fp) {
      // The counters are read at the moment of firing. prepared goes from 0 to 1 between the two
      // points, while sent stays 0 because both fire before the first operation reaches the table.
      order.push_back(fp.name() + " prepared=" + std::to_string(vorn->requestsPrepared()) +
                      " sent=" + std::to_string(agent->requests.size()));
    });
  }
  auto req = requestWith(1, vorn);
  req->stateIs(1);
  // No pump is needed before this check: the request is prepared and sent inside stateIs(1), and
  // only the completions wait for the activity loop.
  EXPECT_EQ(order, (std::vector<std::string>{"MdioBeforeDoPrepareRequest prepared=0 sent=0",
                                             "MdioAfterDoPrepareRequest prepared=1 sent=0"}));
  pump();

  // Both points stay enabled with their callbacks, so a firing would lengthen order beyond the two
  // entries from the first request.
  before->conditionIs("interface", "elsewhere");
  after->conditionIs("interface", "elsewhere");
  Zyn::TraceCapture capture({{"Pellix", 1}});
  auto second = requestWith(1, vorn);
  second->stateIs(1);
  EXPECT_EQ(order.size(), 2u) << "another interface: neither fires";
  EXPECT_TRUE(notices(capture).empty());
}

TEST_F(MdioFaultPoint, TheNewRequestPointSeesEachOperationOfTheWalkInTurn) {
  auto agent = Agent::of(40);
  FaultPoint* p = point("MdioAfterDoNewRequest");
  p->enabledIs(true);
  p->conditionIs("mdio-position", "last");
  std::size_t sentWhenFired = 0;
  // The agent records a request while it enters the table, so its count is already current inside
  // the callback.
  p->actionIs(FaultPoint::Action::callback, [&](FaultPoint const&) { sentWhenFired = agent->requests.size(); });
  Zyn::TraceCapture capture({{"Pellix", 1}});
  auto req = requestWith(3, vorn);
  req->stateIs(1);
  // With three operations "last" means index 2, so indexes 0 and 1 each trace a skip before the
  // third fires.
  EXPECT_EQ(notices(capture), (std::vector<Zyn::String8>{"Skipping Action: condition=last index=0 numOps=3",
                                                         "Skipping Action: condition=last index=1 numOps=3",
                                                         enabledLine}));
  EXPECT_EQ(p->triggerCount(), 1u);
  EXPECT_EQ(sentWhenFired, 3u) << "after the third doNewRequest";
}

TEST_F(MdioFaultPoint, ADisabledPointIsNotEvaluated) {
  auto agent = Agent::of(40);
  // If the new-request point were evaluated, "last" would trace skips for indexes 0 and 1 of the
  // three operations. The empty capture therefore shows that a disabled point is not looked at,
  // rather than looked at and rejected.
  for (char const* name : pointNames) point(name)->conditionIs("mdio-position", "last");
  Zyn::TraceCapture capture({{"Pellix", 1}});
  auto req = requestWith(3, vorn);
  req->stateIs(1);
  pump();
  EXPECT_TRUE(notices(capture).empty());
  EXPECT_EQ(req->status(), Zyn::Request::succeeded_);
  for (char const* name : pointNames) EXPECT_EQ(point(name)->triggerCount(), 0u) << name;
}

TEST_F(MdioFaultPoint, AFaultBeforeTheCompletionKeepsItFromThePlatform) {
  auto agent = Agent::of(40);
  FaultPoint* p = point("MdioBeforeHandleOpCompletion");
  p->enabledIs(true);
  // The exception comes before the platform records the outcome, which is why the operation stays
  // issued and the request running although the agent has answered.
  p->actionIs(FaultPoint::Action::throwing);
  auto req = requestWith(1, vorn);
  auto op = req->opq(req->opqIterator().index());
  req->stateIs(1);
  ASSERT_EQ(agent->requests.size(), 1u);
  QuorlClient::Xid const xid = agent->requests[0].xid();

  // The action's exception leaves the client's response handling; the bus
  // status's notification loop takes it.
  pump();
  EXPECT_EQ(p->triggerCount(), 1u);
  EXPECT_EQ(op->state(), VornOp::issued_);
  EXPECT_EQ(req->status(), Zyn::Request::running_);
  auto callback = accessTest::clientOf(40)->xidToCallback(xid);
  ASSERT_TRUE(callback) << "the client keeps the callback of a response it could not hand on";

  // The failed delivery did not count: a later one completes the operation.
  p->enabledIs(false);
  // A read of count 1 needs two bytes; with fewer it would complete as failed. The point had to be
  // disabled first, or this call would throw as well.
  callback->call(true, Zyn::String8("\x10\x11"));
  EXPECT_EQ(op->state(), VornOp::succeeded_);
  EXPECT_EQ(req->status(), Zyn::Request::succeeded_);
}

}  // namespace
