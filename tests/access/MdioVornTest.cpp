// The MDIO access method against a local agent: how an operation becomes an MDIO
// request (field sums, clause, data), what it refuses, and how completions come
// back to the request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LocalAgent.h"
#include "zyn/runtime/Trace.h"

namespace {

using accessTest::Agent;
using accessTest::Route;
using accessTest::pump;
using Hardware::VornOp;
using Hardware::VornRequest;
using Zyn::Request;

// Each test uses agent ids of its own, so that tests run in one process do not
// see each other's clients.
class MdioVorn : public ::testing::Test {
protected:
  void SetUp() override {
    accessTest::localModeIs();
    // Tests below leave points enabled, one of them with a callback that refers to its own locals;
    // the reset keeps such a point from firing in a later test.
    FaultPt::faultPointsReset();
  }
  void TearDown() override { pump(); }

  static Mdio::Vorn::Ptr vornOn(Route const& r, char const* name = "vorn0") {
    return Mdio::Vorn::VornIs(name, r.address64());
  }
  static VornRequest::Ptr requestOf(Mdio::Vorn::Ptr const& vorn) { return VornRequest::VornRequestIs("req", vorn); }
  // Returns the exception's text so that a row can compare it directly. When nothing is thrown,
  // the fixed text makes the comparison fail readably; exceptions of other types pass through to
  // the test framework.
  static std::string rangeText(std::function<void()> const& f) {
    try {
      f();
    } catch (Zyn::RangeException const& e) {
      return e.text();
    }
    return "no exception";
  }
};

// ---- field sums and clause ---------------------------------------------------------------

struct Expected {
  // A refused row fills in just the agent; the remaining fields are zero and are not compared.
  unsigned agent;
  Pellix::Clause clause;
  unsigned accelId, busId, portAddr, devAddr, address;
};

struct SumCase {
  char const* what;
  Route base;
  Route op;
  Expected expected;      // the agent is also where a refused request would go
  char const* refusal;    // the range exception, or null
};

// Agent, accelerator and bus ids are added modulo 256, so agents 200 + 100 give 44. Register
// addresses are added modulo 65536, so 0xffff + 2 gives 1. The range check follows the wrap:
// accelerators 0x40 + 0x40 give 0x80 and are refused, but 0x80 + 0x80 give 0 and pass. Device
// addresses are refused above 0x1f, and before the accelerator is looked at. A transaction type of
// 1 in either address, or in both, selects clause 22.
SumCase const sumCases[] = {
    {"agent ids add", {.agentId = 2}, {.agentId = 1}, {3, Pellix::clause45, 0, 0, 0, 0, 0}, nullptr},
    {"agent ids wrap", {.agentId = 200}, {.agentId = 100}, {44, Pellix::clause45, 0, 0, 0, 0, 0}, nullptr},
    {"op clause 22", {.agentId = 30}, {.txnType = 1}, {30, Pellix::clause22, 0, 0, 0, 0, 0}, nullptr},
    {"base clause 22", {.agentId = 30, .txnType = 1}, {}, {30, Pellix::clause22, 0, 0, 0, 0, 0}, nullptr},
    {"both clause 22", {.agentId = 30, .txnType = 1}, {.txnType = 1}, {30, Pellix::clause22, 0, 0, 0, 0, 0},
     nullptr},
    {"device address at its top", {.agentId = 30, .devAddr = 0x10}, {.devAddr = 0x0f},
     {30, Pellix::clause45, 0, 0, 0, 0x1f, 0}, nullptr},
    {"device address beyond", {.agentId = 30, .devAddr = 0x10}, {.devAddr = 0x10}, {30}, "U5::value < 0 or > 0x1f not allowed"},
    {"accelerator beyond 0x7f", {.agentId = 30, .accelId = 0x40}, {.accelId = 0x40}, {30},
     "QuorlAccelId::value > 0x7f not allowed"},
    {"accelerator wraps to 0", {.agentId = 30, .accelId = 0x80}, {.accelId = 0x80},
     {30, Pellix::clause45, 0, 0, 0, 0, 0}, nullptr},
    {"device checked before accelerator", {.agentId = 30, .accelId = 0x40, .devAddr = 0x1f},
     {.accelId = 0x40, .devAddr = 1}, {30}, "U5::value < 0 or > 0x1f not allowed"},
    {"register address wraps", {.agentId = 30, .address = 0xffff}, {.address = 2},
     {30, Pellix::clause45, 0, 0, 0, 0, 1}, nullptr},
    {"bus id wraps", {.agentId = 30, .busId = 0xff}, {.busId = 1}, {30, Pellix::clause45, 0, 0, 0, 0, 0}, nullptr},
    {"port addresses pass unchecked", {.agentId = 30, .portAddr = 0x1f}, {.portAddr = 0x1f},
     {30, Pellix::clause45, 0, 0, 62, 0, 0}, nullptr},
    {"every field at once", {.agentId = 30, .accelId = 0x10, .busId = 2, .portAddr = 3, .devAddr = 4, .address = 0x100},
     {.accelId = 1, .busId = 1, .portAddr = 1, .devAddr = 1, .address = 0x23},
     {30, Pellix::clause45, 0x11, 3, 4, 5, 0x123}, nullptr},
};

TEST_F(MdioVorn, AnOperationAddressIsAddedToTheBaseFieldByField) {
  for (auto const& c : sumCases) {
    SCOPED_TRACE(c.what);
    // The agent is made from the summed id, not the base id: base 2 plus operation 1 must arrive
    // at agent 3. A new Agent per row also starts with an empty request list, although many rows
    // share id 30.
    auto agent = Agent::of(c.expected.agent);
    auto req = requestOf(vornOn(c.base));
    // The operation's route is packed into one 64-bit address, which the access method has to take
    // apart again to add it field by field.
    auto op = req->doMakeReadOp(c.op.value(), 1);
    if (c.refusal) {
      // The exception comes out of stateIs itself, because the request is handled inside that
      // call.
      EXPECT_EQ(rangeText([&] { req->stateIs(1); }), c.refusal);
      EXPECT_EQ(op->state(), VornOp::issued_) << "set issued before it was refused";
      pump();
      EXPECT_TRUE(agent->requests.empty());
      EXPECT_EQ(req->status(), Request::running_);
      continue;
    }
    req->stateIs(1);
    pump();
    // The next line indexes the list, so a wrong count must end the test here; the rows after it
    // are then not run.
    ASSERT_EQ(agent->requests.size(), 1u);
    Pellix::Request const& r = agent->requests[0];
    EXPECT_EQ(r.clause(), c.expected.clause);
    EXPECT_EQ(r.accelId().value(), c.expected.accelId);
    EXPECT_EQ(r.busId().value(), c.expected.busId);
    EXPECT_EQ(r.portAddr().value(), c.expected.portAddr);
    EXPECT_EQ(r.devAddr().value(), c.expected.devAddr);
    EXPECT_EQ(r.address(), c.expected.address);
    EXPECT_EQ(r.agentId(), 0u) << "the agent is chosen by the client, not named in the record";
    EXPECT_EQ(req->status(), Request::succeeded_);
  }
}

// ---- when it acts --------------------------------------------------------------------------

TEST_F(MdioVorn, ARequestInAnyStateButOneIsLeftAlone) {
  auto agent = Agent::of(31);
  auto vorn = vornOn({.agentId = 31});
  FaultPt::FaultPoint* before = FaultPt::faultPoint("MdioBeforeDoPrepareRequest");
  ASSERT_NE(before, nullptr);
  // Enabled without conditions, the point fires for a request that gets as far as preparation, so
  // its count shows whether handleState turned back earlier.
  before->enabledIs(true);

  // 0xffffffff has the lowest bit set and must still be ignored: the state is compared as a whole
  // value with 1, not tested for a bit.
  for (Request::State state : {0u, 2u, 4u, 0xffffffffu}) {
    SCOPED_TRACE(state);
    auto req = VornRequest::VornRequestIs("detached");  // so that only the direct call reaches the method
    auto op = req->doMakeReadOp(0, 1);
    if (state != 0) req->stateIs(state);
    vorn->handleState(req);
    EXPECT_EQ(op->state(), VornOp::idle_);
  }
  EXPECT_EQ(before->triggerCount(), 0u);
  EXPECT_EQ(vorn->requestsPrepared(), 0u);
  pump();
  EXPECT_TRUE(agent->requests.empty());

  // The same direct call with state 1 does issue the operation, which shows that the checks above
  // could have noticed an effect.
  auto req = VornRequest::VornRequestIs("detached");
  auto op = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  vorn->handleState(req);
  EXPECT_EQ(op->state(), VornOp::issued_);
  EXPECT_EQ(before->triggerCount(), 1u);
  EXPECT_EQ(vorn->requestsPrepared(), 1u);
}

TEST_F(MdioVorn, AccessMethodsOfOneAgentShareOneClient) {
  auto dir = Zyn::Entity::singleton<Pellix::MdioDir>();
  // The id must be unused in the process so far. An existing client would hide who made it, and
  // its transaction counter would no longer start at 0.
  ASSERT_FALSE(dir->pellix(Hardware::QuorlAgentId(91))) << "agent 91 belongs to this test";
  auto first = vornOn({.agentId = 91}, "first");
  EXPECT_TRUE(first->initialized());
  auto client = dir->pellix(Hardware::QuorlAgentId(91));
  ASSERT_TRUE(client) << "the first access method makes the client, before any request";
  // The count is taken after the first access method, so a client made by the second would raise
  // it.
  std::uint32_t const clients = dir->pellixs();
  auto second = vornOn({.agentId = 91}, "second");
  EXPECT_EQ(dir->pellixs(), clients);
  EXPECT_EQ(dir->pellix(Hardware::QuorlAgentId(91)), client);

  // The agent comes this late because Agent::of makes the client when it is absent; placed
  // earlier, it would spoil the check that the access method does so.
  auto agent = Agent::of(91);
  auto a = requestOf(first);
  a->doMakeReadOp(0x1, 1);
  auto b = requestOf(second);
  b->doMakeReadOp(0x2, 1);
  a->stateIs(1);
  b->stateIs(1);
  pump();
  ASSERT_EQ(agent->requests.size(), 2u);
  EXPECT_EQ(agent->requests[0].xid(), 0u) << "one transaction counter";
  // Two separate clients would both have begun at 0; 0 followed by 1 shows one counter behind both
  // access methods.
  EXPECT_EQ(agent->requests[1].xid(), 1u);
  EXPECT_EQ(a->status(), Request::succeeded_);
  EXPECT_EQ(b->status(), Request::succeeded_);
}

// ---- refusals --------------------------------------------------------------------------------

struct RefusalCase {
  char const* what;
  Route base;
  VornOp::Opcode opcode;
  U64 address;
  U32 count;
  char const* data;
  char const* path;
  char const* refusal;
};

// Shared by all bloblet rows: the text is the same whichever of the conditions is broken.
char const blobletRefusal[] =
    "Mdio::Vorn: bloblet operation refused: it must be a write with count 0 and register and device address 0 in "
    "both addresses";

// Each row breaks one rule. A count of 0x10000 is one more than 16 bits hold. A write of count 2
// needs 2 x 2 = 4 bytes, and "abc" has 3. Bit 16 of an address is the lowest bit of the device
// address, so U64(1) << 16 is device address 1. For a bloblet the base address is held to the same
// rule as the operation's. The agent id is left out here and set by the test.
RefusalCase const refusalCases[] = {
    {"unknown opcode", {}, VornOp::Opcode(7), 0, 1, "", "", "Mdio::Vorn: operation opcode 7 is neither read nor write"},
    {"count beyond 16 bits", {}, VornOp::read_, 0, 0x10000, "", "",
     "Mdio::Vorn: operation count 65536 does not fit 16 bits"},
    {"write data short", {}, VornOp::write_, 0, 2, "abc", "", "Mdio::Vorn: write of count 2 holds 3 data bytes, needs 4"},
    {"bloblet read", {}, VornOp::read_, 0, 0, "", "f:g:b:0", blobletRefusal},
    {"bloblet with a count", {}, VornOp::write_, 0, 1, "ab", "f:g:b:0", blobletRefusal},
    {"bloblet with a register address", {}, VornOp::write_, 5, 0, "", "f:g:b:0", blobletRefusal},
    {"bloblet with a device address", {}, VornOp::write_, U64(1) << 16, 0, "", "f:g:b:0", blobletRefusal},
    {"bloblet on a base device address", {.devAddr = 1}, VornOp::write_, 0, 0, "", "f:g:b:0", blobletRefusal},
    {"bloblet on a base register address", {.address = 3}, VornOp::write_, 0, 0, "", "f:g:b:0", blobletRefusal},
};

TEST_F(MdioVorn, AnOperationTheClientCannotCarryIsRefusedBeforeItIsSent) {
  auto agent = Agent::of(32);
  for (auto const& c : refusalCases) {
    SCOPED_TRACE(c.what);
    // One agent serves all rows, so its list is emptied to make the count below that of this row
    // alone.
    agent->requests.clear();
    Route base = c.base;
    base.agentId = 32;
    auto req = requestOf(vornOn(base));
    auto before = req->doMakeReadOp(0, 1);
    auto bad = VornOp::VornOpIs(c.opcode, c.address, c.count, c.data, c.path);
    // The refused operation stands between two good reads. The first shows that work already sent
    // is kept and completes, the second that the walk ends at the refusal.
    req->opqEnq(bad);
    auto after = req->doMakeReadOp(0, 1);

    EXPECT_EQ(rangeText([&] { req->stateIs(1); }), c.refusal);
    pump();
    ASSERT_EQ(agent->requests.size(), 1u) << "the operation before stays issued";
    EXPECT_EQ(before->state(), VornOp::succeeded_);
    EXPECT_EQ(bad->state(), VornOp::issued_);
    EXPECT_EQ(after->state(), VornOp::idle_) << "later operations are not touched";
    EXPECT_EQ(req->status(), Request::running_) << "the refused operation never completes";
  }
}

TEST_F(MdioVorn, ABlobletOperationCarriesItsPathOnTheBaseRoute) {
  auto agent = Agent::of(33);
  auto req = requestOf(vornOn({.agentId = 33, .accelId = 3, .busId = 4, .portAddr = 5}));
  req->stateIs(0);
  // The route fields are still added for a bloblet: accelerator 3 + 1 gives 4, while bus 4 and
  // port 5 come from the base alone. Register and device address stay 0 in both, as a bloblet
  // requires.
  req->doMakeBlobletOp(Hardware::write_, Route{.accelId = 1}.value(), "fw.bin:grp:blobA:0");
  req->stateIs(1);
  pump();
  ASSERT_EQ(agent->requests.size(), 1u);
  Pellix::Request const& r = agent->requests[0];
  EXPECT_EQ(r.blobletPath(), "fw.bin:grp:blobA:0");
  EXPECT_TRUE(r.write());
  EXPECT_EQ(r.count(), 0u);
  EXPECT_EQ(r.data(), "");
  EXPECT_EQ(r.devAddr().value(), 0u);
  EXPECT_EQ(r.address(), 0u);
  EXPECT_EQ(r.accelId().value(), 4u);
  EXPECT_EQ(r.busId().value(), 4u);
  EXPECT_EQ(r.portAddr().value(), 5u);
  EXPECT_EQ(req->status(), Request::succeeded_);
}

// ---- data and status -------------------------------------------------------------------------

struct DataCase {
  char const* what;
  VornOp::Opcode opcode;
  char const* data;  // of a write
  std::uint32_t code;
  // what goes to the agent
  char const* sentData;
  // what the platform records
  VornOp::OpState opState;
  Request::Status status;
};

// Every row has count 3, that is 6 data bytes. The 8 bytes of the first write are cut to "ABCDEF"
// on the way to the agent, while the operation keeps all 8. A nonzero code fails the operation and
// with it the request.
DataCase const dataCases[] = {
    {"read", VornOp::read_, "", 0, "", VornOp::succeeded_, Request::succeeded_},
    {"write", VornOp::write_, "ABCDEFGH", 0, "ABCDEF", VornOp::succeeded_, Request::succeeded_},
    {"failed read", VornOp::read_, "", 5, "", VornOp::failed_, Request::failed_},
    {"failed write", VornOp::write_, "ABCDEF", 1, "ABCDEF", VornOp::failed_, Request::failed_},
};

TEST_F(MdioVorn, ReadsAndWritesCarryTheirDataAndTheAgentsOutcome) {
  auto agent = Agent::of(34);
  auto vorn = vornOn({.agentId = 34});
  for (auto const& c : dataCases) {
    SCOPED_TRACE(c.what);
    agent->requests.clear();
    // Starting from the success answer gives reads their 6 bytes, 0x10 to 0x15, even when the code
    // reports a failure; the check on op->data() below relies on that for the failed read. The
    // function refers to the current row, so it is replaced for each one.
    agent->answer = [&c](Pellix::Request const& r) {
      QuorlClient::Response response = Agent::success(r);
      response.codeIs(c.code);
      return response;
    };
    auto req = requestOf(vorn);
    auto op = c.opcode == VornOp::read_ ? req->doMakeReadOp(0x10, 3) : req->doMakeWriteOp(0x10, 3, c.data);
    req->stateIs(1);
    pump();
    ASSERT_EQ(agent->requests.size(), 1u);
    Pellix::Request const& r = agent->requests[0];
    EXPECT_EQ(r.data(), c.sentData);
    EXPECT_EQ(r.count(), 3u);
    EXPECT_EQ(r.write(), c.opcode == VornOp::write_);
    EXPECT_EQ(r.blobletPath(), "");
    EXPECT_EQ(op->state(), c.opState);
    EXPECT_EQ(req->status(), c.status);
    if (c.opcode == VornOp::read_) EXPECT_EQ(op->data(), "\x10\x11\x12\x13\x14\x15") << "the agent's data";
    else EXPECT_EQ(op->data(), c.data) << "a write keeps its bytes";
  }
}

struct ShortCase {
  char const* what;
  std::uint32_t code;
  Zyn::String8 data;
  VornOp::OpState opState;
  Zyn::String8 recorded;
  bool traced;
};

TEST_F(MdioVorn, AReadAnsweredWithTooFewBytesFails) {
  auto agent = Agent::of(35);
  auto vorn = vornOn({.agentId = 35});
  // A read of count 2 needs 4 bytes. With fewer, the operation fails and records 4 zero bytes, not
  // the part that came. Extra bytes are cut off, so "abcdef" is recorded as "abcd". The trace line
  // appears just where the agent reported success and the length turned it into a failure; with
  // code 9 the agent had already reported one. The zero bytes are built by length because a
  // literal would end at its first zero.
  ShortCase const cases[] = {
      {"short success", 0, "abc", VornOp::failed_, Zyn::String8(4, '\0'), true},
      {"short failure", 9, "a", VornOp::failed_, Zyn::String8(4, '\0'), false},
      {"empty success", 0, "", VornOp::failed_, Zyn::String8(4, '\0'), true},
      {"long success", 0, "abcdef", VornOp::succeeded_, "abcd", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture lives for one row, so the trace count below starts at zero each time.
    Zyn::TraceCapture capture({{"Pellix", 1}});
    agent->answer = [&c](Pellix::Request const& r) {
      QuorlClient::Response response(r.xid());
      response.codeIs(c.code);
      response.dataIs(c.data);
      return response;
    };
    auto req = requestOf(vorn);
    auto op = req->doMakeReadOp(0, 2);
    req->stateIs(1);
    pump();
    EXPECT_EQ(op->state(), c.opState);
    EXPECT_EQ(op->data(), c.recorded);
    int traces = 0;
    for (auto const& rec : capture.records())
      if (rec.function == "handleMdioOpCompletion") {
        ++traces;
        EXPECT_EQ(rec.level, 1);
        EXPECT_EQ(rec.text, Zyn::format("read of count 2 answered with %zu data bytes: completed as failed",
                                        c.data.size()));
      }
    EXPECT_EQ(traces, c.traced ? 1 : 0);
  }
}

// ---- completion ------------------------------------------------------------------------------

TEST_F(MdioVorn, ACallbackCompletesItsOperationOnce) {
  Zyn::TraceCapture capture({{"Pellix", 1}});
  auto agent = Agent::of(36);
  // Holding leaves the operation unanswered, so the test can take the callback from the client and
  // complete the operation itself.
  agent->holding = true;
  auto req = requestOf(vornOn({.agentId = 36}));
  auto op = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  ASSERT_EQ(agent->requests.size(), 1u);
  QuorlClient::Xid const xid = agent->requests[0].xid();
  auto callback = Zyn::ptr_cast<Mdio::VornOpCallback>(accessTest::clientOf(36)->xidToCallback(xid));
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->name(), "Mdio::VornOp");
  EXPECT_EQ(callback->op(), op);
  EXPECT_EQ(callback->request(), req);

  // Called directly, the callback completes the operation at once, without a turn of the activity
  // loop.
  callback->call(true, "ab");
  EXPECT_TRUE(callback->completed());
  EXPECT_EQ(op->data(), "ab");
  EXPECT_EQ(req->status(), Request::succeeded_);

  // The repeated call reports the opposite outcome and the later response carries other data, so a
  // second completion would show in the state or in the bytes.
  callback->call(false, "");
  agent->respond(xid, 0, "cd");  // the client calls the same callback again
  pump();
  EXPECT_EQ(op->state(), VornOp::succeeded_);
  EXPECT_EQ(op->data(), "ab");
  int ignored = 0;
  for (auto const& rec : capture.records())
    if (rec.function == "call") {
      ++ignored;
      EXPECT_EQ(rec.text, "Mdio::VornOp: operation already completed; call ignored");
    }
  // One is the direct call with false, the other the client's call for the agent's response. That
  // response also makes the client drop the callback, which the direct calls had left in place.
  EXPECT_EQ(ignored, 2);
  EXPECT_FALSE(accessTest::clientOf(36)->xidToCallback(xid)) << "the client has dropped it";
}

TEST_F(MdioVorn, ACompletionCarriesTheGenerationOfItsIssue) {
  auto agent = Agent::of(37);
  agent->holding = true;
  auto req = requestOf(vornOn({.agentId = 37}));
  req->stateIs(0);
  auto old = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  std::uint32_t const issuedAt = req->generation();

  // The new round starts while the first read is still unanswered, so two transactions of one
  // request are open under different generations.
  req->stateIs(0);  // a new round
  auto current = req->doMakeReadOp(0, 1);
  req->stateIs(1);
  ASSERT_EQ(agent->requests.size(), 2u);
  auto client = accessTest::clientOf(37);
  // Both callbacks are fetched before an answer is sent, because the client drops a callback once
  // its response has been handled.
  auto oldCallback = Zyn::ptr_cast<Mdio::VornOpCallback>(client->xidToCallback(agent->requests[0].xid()));
  auto newCallback = Zyn::ptr_cast<Mdio::VornOpCallback>(client->xidToCallback(agent->requests[1].xid()));
  ASSERT_TRUE(oldCallback && newCallback);
  EXPECT_EQ(oldCallback->generation(), issuedAt);
  EXPECT_EQ(newCallback->generation(), req->generation());
  EXPECT_NE(issuedAt, req->generation());

  // The old transaction is answered first, while the new one is open. Without the generation check
  // its completion would be counted towards the round now running.
  agent->respond(agent->requests[0].xid(), 0, "ab");
  pump();
  EXPECT_EQ(old->state(), VornOp::issued_) << "the old round's completion is ignored";
  EXPECT_EQ(req->status(), Request::running_);
  agent->respond(agent->requests[1].xid(), 0, "cd");
  pump();
  EXPECT_EQ(current->data(), "cd");
  EXPECT_EQ(req->status(), Request::succeeded_);
}

TEST_F(MdioVorn, TheWalkFollowsTheQueueAsItChanges) {
  auto agent = Agent::of(38);
  agent->holding = true;
  auto req = requestOf(vornOn({.agentId = 38}));
  auto a = req->doMakeReadOp(1, 1);
  auto b = req->doMakeReadOp(2, 1);
  auto c = req->doMakeReadOp(3, 1);
  Zyn::Ptr<VornOp> d;

  // After the first transaction the queue changes: the next operation goes and
  // one is added behind the last.
  FaultPt::FaultPoint* point = FaultPt::faultPoint("MdioAfterDoNewRequest");
  ASSERT_NE(point, nullptr);
  point->enabledIs(true);
  // The callback runs inside the walk, after each transaction. The test of d makes the change
  // happen once, although the point fires again for the operations at addresses 3 and 4.
  point->actionIs(FaultPt::FaultPoint::Action::callback, [&](FaultPt::FaultPoint const&) {
    if (d) return;
    // This removes the operation the walk would take next. A walk that had already fetched its
    // successor would still send address 2, and one that had fixed its end or count beforehand
    // would miss address 4.
    req->opqDel(b->index());
    d = req->doMakeReadOp(4, 1);
  });
  req->stateIs(1);

  std::vector<unsigned> addresses;
  for (auto const& r : agent->requests) addresses.push_back(r.address());
  EXPECT_EQ(addresses, (std::vector<unsigned>{1, 3, 4})) << "each operation once, the new one included";
  EXPECT_EQ(b->state(), VornOp::idle_);
  // One firing for each operation sent, at addresses 1, 3 and 4; the removed one adds none.
  EXPECT_EQ(point->triggerCount(), 3u);
}

}  // namespace
