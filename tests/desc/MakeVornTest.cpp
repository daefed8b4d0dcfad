// Making the access method: the base address packed from an explicit route or
// from the device's bus master found in the topology, the refusals, and a new
// access method on every call.
#include <gtest/gtest.h>

#include <cctype>
#include <utility>

#include "DescKit.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"

namespace {

using namespace desckit;
using MdioVorn::VornDesc;

// Checks how doMakeVorn turns a route into the packed base address of an access method, and when
// it refuses. One table gives routes stored in a descriptor without a device; the other builds
// small topologies in which the bus master supplies the accelerator and bus ids and the device its
// port address. Calls that may be refused run inside raised, which yields the kind and text of the
// exception for comparison. Further tests cover repeated calls, a stored access method surviving a
// failure, and which master or connection wins when several would do. The function here gives the
// weight of a bit in the expected addresses.
constexpr U64 bit(unsigned n) { return U64(1) << n; }

// ---- explicit route --------------------------------------------------------------------

struct Packing {
  char const* what;
  Route route;
  // Not looked at in rows that have a refusal, where it is 0.
  U64 value;
  char const* refusal;  // the range exception, or null
};

// Route fields are accelerator id, bus id, port address, clause and agent id. In the first row
// agent 1 lands at bit 43, accelerator 5 at bit 34, bus 2 at bit 26 and port 3 at bit 21, giving
// 0x81408600000; clause 22 adds bit 42, giving 0xc1408600000. The row with every field at its top
// shows that no field spills into its neighbour. Where clause and port address are both bad, the
// clause is the one reported.
Packing const packings[] = {
    {"clause 45", {5, 2, 3, Pellix::clause45, 1}, bit(43) + 5 * bit(34) + 2 * bit(26) + 3 * bit(21), nullptr},
    {"clause 22 sets the transaction bit", {5, 2, 3, Pellix::clause22, 1},
     bit(43) + bit(42) + 5 * bit(34) + 2 * bit(26) + 3 * bit(21), nullptr},
    {"an unnamed clause", {5, 2, 3, static_cast<Pellix::Clause>(7), 1}, 0, "Clause"},
    {"an unnamed clause before the port address", {5, 2, 0x20, static_cast<Pellix::Clause>(2), 1}, 0, "Clause"},
    {"every field at its top", {0x7f, 0xff, 0x1f, Pellix::clause22, 0xff},
     0xffull * bit(43) + bit(42) + 0x7full * bit(34) + 0xffull * bit(26) + 0x1full * bit(21), nullptr},
    {"port address beyond five bits", {5, 2, 0x20, Pellix::clause45, 1}, 0, "U5::value < 0 or > 0x1f not allowed"},
};

class MakeVorn : public DescFixture {};

TEST_F(MakeVorn, PacksTheExplicitRouteIntoTheBaseAddress) {
  for (auto const& p : packings) {
    SCOPED_TRACE(p.what);
    // With a null device the descriptor's own route is used and no topology is searched.
    auto desc = descOf("explicit", nullptr, p.route);
    auto r = raised([&] { desc->doMakeVorn(); });
    if (p.refusal) {
      EXPECT_EQ(r.kind, "range");
      EXPECT_EQ(r.text, p.refusal);
      EXPECT_FALSE(desc->vorn()) << "no access method is made";
      continue;
    }
    EXPECT_EQ(r.kind, "") << r.text;
    auto vorn = vornOf(desc);
    ASSERT_TRUE(vorn);
    EXPECT_EQ(vorn->baseAddr().value(), p.value);
    EXPECT_EQ(vorn->name(), "explicit");
  }
}

TEST_F(MakeVorn, EachCallMakesANewAccessMethodFromTheRouteOfThatTime) {
  auto desc = descOf("twice");
  Zyn::Ptr<DescWatcher> watcher(new DescWatcher);
  watcher->attach(desc);

  desc->doMakeVorn();
  auto first = vornOf(desc);
  // The address was packed when doMakeVorn ran, so the first access method keeps bus id 2 until a
  // new one is made.
  desc->busIdIs(BusId(9));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->baseAddr().busId(), 2u) << "a route change does not remake the access method";
  EXPECT_EQ(desc->vorn(), first);

  desc->doMakeVorn();
  auto second = vornOf(desc);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->baseAddr().busId(), 9u);
  // Replacing an access method does not shut it down while somebody still holds it.
  EXPECT_TRUE(first->initialized());
  EXPECT_TRUE(second->initialized());
  // A descriptor's notifiee also hears the base's access method change. The route change in the
  // middle brings no further "vorn" entry, since nothing is remade on its own.
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"vorn", "busId", "vorn"}));

  // The access method's client is the agent's, in the directory of clients.
  auto client = Zyn::Entity::singleton<Pellix::MdioDir>()->pellix(QuorlAgentId(1));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->mdioAgentId(), QuorlAgentId(1));
}

TEST_F(MakeVorn, AFailedCreationLeavesTheStoredAccessMethod) {
  // The agent's client exists under another client name: the directory of
  // clients refuses the new access method.
  Zyn::Entity::singleton<Pellix::MdioDir>()->pellixIs(Zyn::activityManager()->config()->sysname(), true,
                                                      "someone-else", QuorlAgentId(77));
  // Apart from the agent id this is the default route, so the clash over the client's name is the
  // sole reason for the refusal.
  auto desc = descOf("refused", nullptr, {.agentId = 77});
  auto before = Mdio::Vorn::VornIs("before", Mdio::VornAddress());
  desc->vornIs(before);

  auto r = raised([&] { desc->doMakeVorn(); });
  EXPECT_EQ(r.kind, "name in use");
  EXPECT_NE(r.text.find("_clientName"), std::string::npos) << r.text;
  // The new access method is created before it is stored, so an exception on the way leaves the
  // old one in place.
  EXPECT_EQ(desc->vorn(), before);
}

// ---- route from the topology -------------------------------------------------------------

struct Lookup {
  char const* what;
  // Builds the case inside the test's own Topo, and returns the device whose master is to be
  // found.
  std::function<Device::Ptr(Topo&)> build;
  // Zero in rows that expect a refusal, where they are not compared.
  unsigned accelId, busId, portAddr;  // found
  char const* kind;                   // of the refusal, or "" when found
  char const* text;
};

// Mind the argument order: block takes the bus, the bus id, the node and then the accelerator id,
// while a row lists the accelerator id first. So block(b, 7, here, 3) with a device at port 4 is
// expected as 3, 7, 4. A device made without a port address has 4.
Lookup const lookups[] = {
    {"a block of this cell masters the bus",
     [](Topo& t) {
       auto b = t.bus("b");
       t.block(b, 7, t.here, 3);
       return t.device(b, 4);
     },
     3, 7, 4, ""},
    {"a block of another cell is passed over",
     [](Topo& t) {
       auto b = t.bus("b");
       // A block on a node of another cell is no error in itself; the walk goes on and fails only
       // because nothing else is left.
       t.block(b, 7, t.away, 3);
       return t.device(b);
     },
     0, 0, 0, "internal", "Could not find device master"},
    {"a bus without masters or connections",
     [](Topo& t) { return t.device(t.bus("b")); }, 0, 0, 0, "internal", "Could not find device master"},
    {"a device on no bus", [](Topo& t) { return t.device(nullptr); }, 0, 0, 0, "internal",
     "Could not find device master"},
    {"a mux takes the upstream bus's route",
     [](Topo& t) {
       auto b = t.bus("b"), up = t.bus("up");
       // The mux's own bus id, 9, does not appear in the result. Accelerator 6 and bus id 11 come
       // from the block on the upstream bus, and port 1 from the device.
       t.mux(b, 9, up);
       t.block(up, 11, t.here, 6);
       return t.device(b, 1);
     },
     6, 11, 1, ""},
    {"a mux above a block of another cell",
     [](Topo& t) {
       auto b = t.bus("b"), up = t.bus("up");
       t.mux(b, 9, up);
       t.block(up, 11, t.away, 6);
       return t.device(b);
     },
     0, 0, 0, "internal", "Could not find device master"},
    {"a connection leads to a mastered bus",
     [](Topo& t) {
       auto b = t.bus("b"), other = t.bus("other");
       t.block(b, 7, t.away, 3);
       // The block on b belongs to another cell, so the walk crosses the connection and finds
       // accelerator 2 with bus id 5.
       t.connect(b, other);
       t.block(other, 5, t.here, 2);
       return t.device(b, 0x1f);
     },
     2, 5, 0x1f, ""},
    {"a connection and then a mux",
     [](Topo& t) {
       auto b = t.bus("b"), other = t.bus("other"), up = t.bus("up");
       t.connect(b, other);
       // After the connection the other bus is searched like the first, muxes included, so the
       // route is that of the block above the mux.
       t.mux(other, 1, up);
       t.block(up, 12, t.here, 0x7f);
       return t.device(b);
     },
     0x7f, 12, 4, ""},
    {"an endpoint that is not connected",
     [](Topo& t) {
       auto b = t.bus("b");
       // An endpoint without an other end is skipped, not treated as an error.
       t.connect(b, nullptr);
       return t.device(b);
     },
     0, 0, 0, "internal", "Could not find device master"},
    {"masters come before connections",
     [](Topo& t) {
       auto b = t.bus("b"), other = t.bus("other");
       // Made before the blocks, yet the block on b itself wins: a bus's masters are examined
       // before its connections are followed.
       t.connect(b, other);
       t.block(other, 9, t.here, 9);
       t.block(b, 7, t.here, 3);
       return t.device(b);
     },
     3, 7, 4, ""},
    {"a connection seen from both ends",
     [](Topo& t) {
       auto b = t.bus("b"), other = t.bus("other");
       t.connect(b, other);
       // Closes a loop between the two buses. The walk has to remember where it has been, or it
       // would never end.
       t.connect(other, b);
       return t.device(b);
     },
     0, 0, 0, "internal", "Could not find device master"},
    {"a bus met again does not end the walk",
     [](Topo& t) {
       auto b = t.bus("b"), other = t.bus("other"), third = t.bus("third");
       t.connect(b, other);
       // Leads back to b, which has been visited. That endpoint is skipped and the one to the
       // third bus still followed, where accelerator 4 with bus id 8 is found.
       t.connect(other, b, 1);
       t.connect(other, third, 2);
       t.block(third, 8, t.here, 4);
       return t.device(b, 2);
     },
     4, 8, 2, ""},
    {"a mux above its own bus",
     [](Topo& t) {
       auto b = t.bus("b");
       // The shortest loop, a bus that is its own upstream; it too must end in a plain failure to
       // find a master.
       t.mux(b, 1, b);
       return t.device(b);
     },
     0, 0, 0, "internal", "Could not find device master"},
    {"a master of another kind",
     [](Topo& t) {
       auto b = t.bus("b");
       // An unknown kind of master stops the search with its own error, unlike a block of another
       // cell, which is passed over.
       b->mdioIdIs(Zyn::Ptr<Bridge>(new Bridge("bridge")), BusId(1));
       return t.device(b);
     },
     0, 0, 0, "internal", "Unknown master type"},
    {"an entry without a master",
     [](Topo& t) {
       auto b = t.bus("b");
       // A null master is reported in the same way as one of an unknown kind.
       b->mdioIdIs(nullptr, BusId(1));
       return t.device(b);
     },
     0, 0, 0, "internal", "Unknown master type"},
    {"a master of another kind above a mux",
     [](Topo& t) {
       auto b = t.bus("b"), up = t.bus("up");
       t.mux(b, 1, up);
       // The error from the upstream bus comes through the mux unchanged and is not turned into a
       // failure to find a master.
       up->mdioIdIs(Zyn::Ptr<Bridge>(new Bridge("bridge")), BusId(1));
       return t.device(b);
     },
     0, 0, 0, "internal", "Unknown master type"},
    {"a block with an accelerator id beyond 0x7f",
     [](Topo& t) {
       auto b = t.bus("b");
       // One above the largest id of seven bits. The topology accepts it, and the range check
       // strikes when the route is formed.
       t.block(b, 7, t.here, 0x80);
       return t.device(b);
     },
     0, 0, 0, "range", "QuorlAccelId::value > 0x7f not allowed"},
    {"a device port address beyond five bits",
     [](Topo& t) {
       auto b = t.bus("b");
       t.block(b, 7, t.here, 3);
       // The master is found here; the refusal concerns the device's own port address, which must
       // fit in five bits.
       return t.device(b, 0x20);
     },
     0, 0, 0, "range", "U5::value < 0 or > 0x1f not allowed"},
    {"a connection to something that is not a bus",
     [](Topo& t) {
       auto b = t.bus("b");
       // The last argument numbers the endpoint and appears in the message as '/b/4'.
       t.connect(b, t.here, 4);
       return t.device(b);
     },
     0, 0, 0, "internal",
     "Connection endpoint '/b/4' leads to Ptr('Hardware::Node', '/here'), which is not an MDIO bus"},
};

void PrintTo(Lookup const& l, std::ostream* os) { *os << l.what; }

class BusMasterLookup : public DescFixture, public ::testing::WithParamInterface<Lookup> {};

TEST_P(BusMasterLookup, GivesTheRouteOrRefusesAndKeepsTheStoredAccessMethod) {
  Lookup const& l = GetParam();
  Topo topo;
  // The descriptor's own route must not show through a device's.
  auto desc = descOf("dev0", l.build(topo), {0x11, 0x22, 0x0a, Pellix::clause22, 1});
  auto before = Mdio::Vorn::VornIs("before", Mdio::VornAddress());
  desc->vornIs(before);

  auto r = raised([&] { desc->doMakeVorn(); });
  EXPECT_EQ(r.kind, l.kind) << r.text;
  if (*l.kind) {
    EXPECT_EQ(r.text, l.text);
    EXPECT_EQ(desc->vorn(), before);
    return;
  }
  auto vorn = vornOf(desc);
  ASSERT_TRUE(vorn);
  ASSERT_NE(vorn, before);
  Mdio::VornAddress const& a = vorn->baseAddr();
  EXPECT_EQ(a.accelId(), l.accelId);
  EXPECT_EQ(a.busId(), l.busId);
  EXPECT_EQ(a.portAddr().value(), l.portAddr);
  EXPECT_EQ(a.agentId(), 1u);
  EXPECT_EQ(a.txnType().value(), 1u);
  EXPECT_EQ(a.devAddr().value(), 0u);
  EXPECT_EQ(a.address(), 0u);
  // The agent id has eight bits from bit 43 on, so the first bit above the packed fields is 43 + 8
  // = 51.
  EXPECT_EQ(a.value() >> 51, 0u);
}

// Names of parameterized tests may hold only letters, digits and underscores, so "a device on no
// bus" becomes "a_device_on_no_bus". Two descriptions must not turn into the same name.
INSTANTIATE_TEST_SUITE_P(Topology, BusMasterLookup, ::testing::ValuesIn(lookups), [](auto const& info) {
  std::string name;
  for (char const* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Two ways to a block of this cell: the one met first in the collection's order
// wins, a mux's way counting where the mux stands, not after the direct blocks.
class FirstMatch : public DescFixture {
protected:
  // The route found for the device.
  Mdio::VornAddress routeOf(Device::Ptr const& device) {
    // The address is returned by value, because the descriptor made here goes away with the call.
    auto desc = descOf("dev0", device);
    desc->doMakeVorn();
    return vornOf(desc)->baseAddr();
  }
};

TEST_F(FirstMatch, AmongTheMastersOfABusTheFirstInOrderWins) {
  bool muxFirstSeen = false, blockFirstSeen = false;
  // The order of the collection depends on what it holds, so two pairs of names are tried, one for
  // each order.
  for (auto const& [muxName, blockName] : {std::pair{"mux", "block"}, std::pair{"mux1", "block1"}}) {
    SCOPED_TRACE(muxName);
    Topo t;
    auto b = t.bus("b"), up = t.bus("up");
    auto mux = t.mux(b, 9, up, muxName);
    t.block(up, 11, t.here, 6, "upper");
    t.block(b, 7, t.here, 3, blockName);
    // Asks the collection itself which master comes first instead of assuming it. The expected
    // route follows from that: 6 and 11 through the mux, 3 and 7 from the block.
    bool const muxFirst = b->mdioIdIteratorConst().master() == Zyn::Ptr<Hardware::Mdio::Master>(mux);
    (muxFirst ? muxFirstSeen : blockFirstSeen) = true;

    auto a = routeOf(t.device(b));
    EXPECT_EQ(a.accelId(), muxFirst ? 6u : 3u);
    EXPECT_EQ(a.busId(), muxFirst ? 11u : 7u);
  }
  // Fails if both pairs of names fall in the same order, for instance after a change to the
  // collection; other names are then needed for the test to cover both.
  EXPECT_TRUE(muxFirstSeen && blockFirstSeen) << "both orders must be walked";
}

TEST_F(FirstMatch, AmongTheConnectionsOfABusTheFirstInOrderWins) {
  Topo t;
  auto b = t.bus("b"), one = t.bus("one"), two = t.bus("two");
  t.connect(b, one, 1);
  t.connect(b, two, 2);
  t.block(one, 1, t.here, 1, "b1");
  t.block(two, 2, t.here, 2, "b2");
  // Each block uses the number of its bus for both ids, so one value read from the first endpoint
  // predicts the whole route.
  unsigned const first = b->connectionEndpointIteratorConst()->otherEnd() == Zyn::Ptr<Zyn::Entity>(one) ? 1 : 2;

  auto a = routeOf(t.device(b));
  EXPECT_EQ(a.accelId(), first);
  EXPECT_EQ(a.busId(), first);
}

TEST(Topology, AnAcceleratorBlockIsAlwaysOnANode) {
  // A null node is refused when the block is created, so the lookup cannot meet a block without
  // one.
  auto r = raised([] { AccelBlock::AccelBlockIs("orphan", nullptr, 1); });
  EXPECT_EQ(r.kind, "range");
  EXPECT_EQ(r.text, "AccelBlock 'orphan': null node");
}

}  // namespace
