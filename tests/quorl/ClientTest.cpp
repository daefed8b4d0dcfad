// The bus client base: callbacks, the transaction counter, the callback table,
// its notifying attributes and its types.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorl/Client.h"

namespace {

using QuorlClient::Callback;
using QuorlClient::Client;
using QuorlClient::Xid;

// Exercises the client base through small recording subclasses: one keeps the xids passed to the
// table's change hook, one keeps the strings passed to a callback. The table tests compare lookup,
// count and recorded hook calls after each store or removal, and the shared-space test compares
// the free-xid search with a slow walk through the members' tables. The attribute tests set values
// through lambdas and look at what registered watchers heard. The last tests find type nodes by
// name, build an entity from one and read a response back from its text form.
class TestClient : public Client {
public:
  TestClient() : Client("c", "sys1", true) {}
  void xidToCallbackNotify(Xid xid) override { notified.push_back(xid); }
  std::vector<Xid> notified;
};

// Declaring one call overload here hides the inherited integer overloads, so a test that wants
// those must go through a Callback reference.
class StringCallback : public Callback {
public:
  StringCallback() : Callback("test") {}
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    calls.push_back((status ? "ok:" : "fail:") + data);
  }
  std::vector<std::string> calls;
};

// Yields the text of an InternalException, or "<accepted>" when f returns normally. Other
// exception types pass through and fail the calling test.
template <class F>
std::string internalText(F&& f) {
  try {
    f();
  } catch (Zyn::InternalException const& e) {
    return e.text();
  }
  return "<accepted>";
}

TEST(Callback, OnlyTheOverridenStringCallHasABody) {
  Zyn::Ptr<StringCallback> derived(new StringCallback);
  Zyn::Ptr<Callback> base(new Callback("base"));
  Callback& d = *derived;
  // The casts pick the overload by width. With a plain 1 the integer overloads would compete for
  // the call.
  std::vector<std::pair<char const*, std::function<void()>>> const cases = {
      {"base String8", [&] { base->call(true, Zyn::String8("x")); }},
      {"u64", [&] { d.call(true, std::uint64_t(1)); }},
      {"u32", [&] { d.call(true, std::uint32_t(1)); }},
      {"u16", [&] { d.call(true, std::uint16_t(1)); }},
      {"u8", [&] { d.call(true, std::uint8_t(1)); }},
  };
  for (auto const& [what, call] : cases) EXPECT_EQ(internalText(call), "no call for this data type") << what;

  d.call(false, Zyn::String8("ab"));
  EXPECT_EQ(derived->calls, std::vector<std::string>{"fail:ab"});
  EXPECT_EQ(base->name(), "base");
}

// a and b are separate objects, so comparing pointers tells a replaced callback from a kept one.
class CallbackTable : public ::testing::Test {
protected:
  Zyn::Ptr<TestClient> client{new TestClient};
  Callback::Ptr a{new StringCallback};
  Callback::Ptr b{new StringCallback};
};

// Both halves of the table: the flat one below 65536 and the map above.
TEST_F(CallbackTable, RegisterReplaceRemoveAcrossTheWholeXidRange) {
  // The values sit at the edges of both halves: 0xffff is the last flat xid, 0x10000 the first in
  // the map and 0xffffffff the largest of all.
  for (Xid xid : {Xid(0), Xid(1), Xid(0xffff), Xid(0x10000), Xid(0xffffffff)}) {
    SCOPED_TRACE(xid);
    client->notified.clear();
    // Rounds leave their xid registered, so the count at the start of a round is 0, 1, 2, 3 and
    // then 4.
    std::size_t before = client->callbacks();
    EXPECT_EQ(client->xidToCallback(xid), nullptr);

    client->xidToCallbackIs(xid, a);
    EXPECT_EQ(client->xidToCallback(xid), a);
    EXPECT_EQ(client->callbacks(), before + 1);

    client->xidToCallbackIs(xid, a);  // unchanged: no hook
    client->xidToCallbackIs(xid, b);  // replaced in place
    EXPECT_EQ(client->xidToCallback(xid), b);
    EXPECT_EQ(client->callbacks(), before + 1);
    // Three stores give two hook calls: one for the first a and one for b. The repeated a adds
    // none.
    EXPECT_EQ(client->notified, (std::vector<Xid>{xid, xid}));

    client->xidToCallbackDel(xid);
    client->xidToCallbackDel(xid);  // absent: nothing
    EXPECT_EQ(client->xidToCallback(xid), nullptr);
    EXPECT_EQ(client->callbacks(), before);
    // The third entry comes from the first removal. The second removal finds nothing and stays
    // silent.
    EXPECT_EQ(client->notified, (std::vector<Xid>{xid, xid, xid}));

    client->xidToCallbackIs(xid, a);  // kept for the next round: the halves stay apart
  }
  EXPECT_EQ(client->callbacks(), 5u);
  // 2 and 0x10001 lie next to registered xids, one in each half, and were never stored.
  EXPECT_EQ(client->xidToCallback(2), nullptr);
  EXPECT_EQ(client->xidToCallback(0x10001), nullptr);
}

// The first free xid from a start, wrapping, for two clients sharing one space,
// against a plain walk of the rule: word edges, full words and runs of them, a
// client joining with callbacks and leaving, everything taken.
TEST_F(CallbackTable, FreeXidOfASharedSpaceIsTheFirstThatNobodyHolds) {
  Zyn::Ptr<TestClient> other{new TestClient};
  auto space = client->xidSpace();
  // The reference answer: the start is reduced modulo 0x10000, so 0x10041 begins at 65, and each
  // xid is tried once. A result of 0x10000 means that none is free.
  auto walk = [&](Xid start) {
    auto held = [&](Xid xid) {
      for (auto* m : space->members())
        if (m->xidToCallback(xid)) return true;
      return false;
    };
    for (Xid n = 0, xid = start % 0x10000; n < 0x10000; ++n, xid = (xid + 1) % 0x10000)
      if (!held(xid)) return xid;
    return Xid(0x10000);
  };
  auto check = [&](char const* what) {
    SCOPED_TRACE(what);
    // 63 and 64 lie on either side of a word edge, 4095 to 4097 around 64 words of 64 bits. The
    // last two starts lie above the space and wrap to 0 and 65.
    for (Xid start : {0u, 1u, 63u, 64u, 100u, 4095u, 4096u, 4097u, 0x8000u, 0xfffeu, 0xffffu, 0x10000u, 0x10041u}) {
      Xid expected = walk(start);
      if (expected == 0x10000) {
        // With nothing free, the search has to throw instead of returning some xid.
        EXPECT_ANY_THROW(space->freeFrom(start)) << start;
      } else {
        EXPECT_EQ(space->freeFrom(start), expected) << start;
      }
    }
  };
  check("empty");
  for (Xid xid = 0; xid < 64; ++xid) client->xidToCallbackIs(xid, a);      // word 0 full
  for (Xid xid = 64; xid < 4160; ++xid) other->xidToCallbackIs(xid, b);    // then 64 more full words
  // Holding the last xid forces a wrap: once both tables are shared, a start of 0xffff goes round
  // to 0 and on to 4160.
  client->xidToCallbackIs(0xffff, a);
  // 4100 is now held by both clients, so a removal by one of them must leave it taken.
  client->xidToCallbackIs(4100, a);
  other->xidToCallbackIs(0x10005, b);  // above the space: not counted
  // The callbacks registered before joining must count in the shared space from here on.
  other->xidSpaceIs(space);
  check("shared, runs of full words");
  other->xidToCallbackDel(4100);
  check("one dropped in a run, still held by the other");
  other->xidToCallbackDel(4101);
  // 4101 was held by the other client alone, so dropping it makes it the first free xid, while
  // 4100 is still the first client's.
  EXPECT_EQ(space->freeFrom(0), 4101u);
  EXPECT_TRUE(space->taken(4100));
  EXPECT_FALSE(space->taken(4101));
  // Fills the gaps as the space reports them, 4101 among them, until the two clients together hold
  // all 65536 xids.
  for (Xid xid = 0; xid < 0x10000; ++xid)
    if (!space->taken(xid)) client->xidToCallbackIs(xid, a);
  check("every one taken");
  other->xidSpaceIs(QuorlClient::XidSpace::Ptr(new QuorlClient::XidSpace()));
  EXPECT_EQ(space->freeFrom(64), 64u);  // the leaver's callbacks leave with it
  // The remaining client still holds 0 to 63, so a start of 0xffff now wraps and ends at 64, while
  // a start of 0x8000 finds the xid just freed.
  client->xidToCallbackDel(0x8000);
  check("the other gone, one freed");
}

TEST_F(CallbackTable, NullCallbackRemoves) {
  client->xidToCallbackIs(7, a);
  client->xidToCallbackIs(7, nullptr);
  client->xidToCallbackIs(8, nullptr);
  EXPECT_EQ(client->xidToCallback(7), nullptr);
  EXPECT_EQ(client->callbacks(), 0u);
  // Two entries for 7, the store and the removal. Storing null at the empty xid 8 changes nothing
  // and calls no hook.
  EXPECT_EQ(client->notified, (std::vector<Xid>{7, 7}));
}

TEST_F(CallbackTable, TableHoldsItsCallbacksAndReleasesThem) {
  client->xidToCallbackIs(3, a);
  client->xidToCallbackIs(0x20000, a);
  // One reference is the fixture's own and two are the table's, one from each half.
  EXPECT_EQ(a->references(), 3);
  client->xidToCallbackDel(3);
  // The entry at 0x20000 is still registered here, so the final count of 1 shows that the client
  // lets go of it when it is destroyed.
  client = nullptr;
  EXPECT_EQ(a->references(), 1);
}

// ---- notifying attributes of the base ---------------------------------------------------

class Watcher : public Client::NotifieeConst {
public:
  void onNextXid() override { hear("nextXid"); }
  void onLastNonEmptyRequestQueueTime() override { hear("lastNonEmptyRequestQueueTime"); }
  void onLastResponseTime() override { hear("lastResponseTime"); }
  std::vector<std::string> heard;
  bool throws = false;

private:
  void hear(char const* what) {
    // Recorded before the throw, so a throwing watcher also keeps what it heard.
    heard.push_back(what);
    if (throws) throw Zyn::RangeException("boom");
  }
};

// Values travel as double so that one test body serves both the integer xid and the times. The
// name must equal the string that Watcher records.
struct ScalarCase {
  char const* name;
  Zyn::AttributeId id;
  std::function<void(Client&, double)> set;
  std::function<double(Client const&)> get;
};

// gtest finds this by argument-dependent lookup and prints the case by name instead of as raw
// bytes.
void PrintTo(ScalarCase const& c, std::ostream* os) { *os << c.name; }

class ClientScalar : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ClientScalar, SetterStoresNotifiesOnceAndSkipsEqualValues) {
  auto const& c = GetParam();
  Zyn::Ptr<TestClient> client(new TestClient);
  Zyn::Ptr<Watcher> w(new Watcher), thrower(new Watcher);
  thrower->throws = true;
  // The thrower is registered ahead of w, and its exception must be counted on it without keeping
  // w from being told.
  for (auto const& n : {thrower, w}) {
    n->notifierIs(client);
    n->isRegisteredNotifieeIs(true);
  }
  // A fresh client already holds 0, so this counts as an equal value and nobody is told.
  c.set(*client, 0);
  EXPECT_TRUE(w->heard.empty());
  c.set(*client, 7);
  c.set(*client, 7);
  EXPECT_EQ(c.get(*client), 7);
  EXPECT_EQ(w->heard, std::vector<std::string>{c.name});
  EXPECT_EQ(thrower->exceptions(), 1u);
  EXPECT_EQ(thrower->lastExceptionId(), c.id);
  EXPECT_EQ(client->attributeString(c.id), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, ClientScalar,
    ::testing::Values(
        ScalarCase{"nextXid", 261, [](Client& c, double v) { c.nextXidIs(Xid(v)); },
                   [](Client const& c) { return double(c.nextXid()); }},
        ScalarCase{"lastNonEmptyRequestQueueTime", 264,
                   [](Client& c, double v) { c.lastNonEmptyRequestQueueTimeIs(v); },
                   [](Client const& c) { return c.lastNonEmptyRequestQueueTime(); }},
        ScalarCase{"lastResponseTime", 265, [](Client& c, double v) { c.lastResponseTimeIs(v); },
                   [](Client const& c) { return c.lastResponseTime(); }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Client, ConstructionAndAttributeNames) {
  Zyn::Ptr<TestClient> client(new TestClient);
  EXPECT_EQ(client->sysname(), "sys1");
  EXPECT_TRUE(client->dieOnDisconnect());
  EXPECT_EQ(client->nextXid(), 0u);
  EXPECT_EQ(client->attributeString(260), "watchdogPuncher");
  EXPECT_EQ(client->attributeString(263), "handleResponse");
  EXPECT_EQ(client->attributeString(6), "isNondestructing");  // the entity's
  EXPECT_EQ(client->attributeString(262), "");
}

// ---- types ---------------------------------------------------------------------------------

TEST(QuorlTypes, InTheTypeTreeFromLoad) {
  auto* entity = Zyn::Entity::_fwkType();
  auto* status = Zyn::ZynType::typeNode("QuorlClient::Status");
  auto* client = Zyn::ZynType::typeNode("QuorlClient::Client");
  auto* response = Zyn::ZynType::typeNode("QuorlClient::Response");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(status, QuorlClient::Status::_fwkType());
  EXPECT_EQ(status->parentType(), entity);
  EXPECT_EQ(client->parentType(), entity);
  EXPECT_EQ(status->name(), "Status");

  auto made = status->newEntity("4711");
  ASSERT_NE(Zyn::ptr_cast<QuorlClient::Status>(made), nullptr);
  EXPECT_EQ(made->name(), "4711");
  EXPECT_EQ(made->fwkType(), status);
  EXPECT_EQ(made->attributeString(258), "response");
  // A client needs more than a name.
  EXPECT_THROW(client->newEntity("c"), Zyn::RangeException);
}

TEST(QuorlTypes, ResponseTextFormRoundTrips) {
  QuorlClient::Response r(70000);
  r.codeIs(3);
  r.dataIs(Zyn::String8("\xab\x00", 2));
  auto text = QuorlClient::valueToStrep(r);
  // rfind with position 0 tests for a prefix. The data's escaped form is left to the round trip
  // below.
  EXPECT_EQ(text.rfind("Value('QuorlClient::Response', ** {'xid': 70000, 'code': 3, 'data': ", 0), 0u) << text;
  EXPECT_EQ(Zyn::strepToValue<QuorlClient::Response>(text), r);
}

}  // namespace
