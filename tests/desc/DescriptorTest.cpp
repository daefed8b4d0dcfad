// The descriptor's route attributes and their setters, whom they notify, and the
// platform base's stored access method.
#include <gtest/gtest.h>

#include "DescKit.h"

namespace {

using namespace desckit;
using MdioVorn::VornDesc;

// Exercises one descriptor outside a directory: who hears a route change, what the constructor
// stores, and how the platform base keeps and makes an access method. The table of setters feeds
// both the parameterized notification test and the test of a derived descriptor, which relies on
// the table's order. Two small subclasses observe the virtual calls: one records each setter
// before passing the value on, the other counts calls to doMakeVorn and can be told to store
// nothing.
struct Setter {
  char const* attr;
  Zyn::AttributeId id;
  std::function<void(VornDesc&)> change;  // to a value unlike the route's
  std::function<void(VornDesc&)> same;    // to the route's own value
  std::function<unsigned(VornDesc const&)> get;
  unsigned changed;
};

// The values under same must equal the default route of descOf (5, 2, 3, clause 45, agent 1), or
// the first check of the notification test fails. Rows stand in the order of the route's fields,
// which RouteSettersAreVirtualOperations expects in its list of calls.
Setter const setters[] = {
    {"quorlAccelId", 387, [](VornDesc& d) { d.quorlAccelIdIs(QuorlAccelId(0x7f)); },
     [](VornDesc& d) { d.quorlAccelIdIs(QuorlAccelId(5)); }, [](VornDesc const& d) { return d.quorlAccelId().value(); },
     0x7f},
    {"busId", 388, [](VornDesc& d) { d.busIdIs(BusId(0xff)); }, [](VornDesc& d) { d.busIdIs(BusId(2)); },
     [](VornDesc const& d) { return d.busId().value(); }, 0xff},
    // Above what a route can use: stored and notified all the same.
    {"portAddr", 389, [](VornDesc& d) { d.portAddrIs(PortAddr(0x20)); }, [](VornDesc& d) { d.portAddrIs(PortAddr(3)); },
     [](VornDesc const& d) { return d.portAddr().value(); }, 0x20},
    // A value without a name is stored as well.
    {"clause", 390, [](VornDesc& d) { d.clauseIs(static_cast<Pellix::Clause>(7)); },
     [](VornDesc& d) { d.clauseIs(Pellix::clause45); }, [](VornDesc const& d) { return unsigned(d.clause()); }, 7},
    {"mdioAgentId", 391, [](VornDesc& d) { d.mdioAgentIdIs(QuorlAgentId(200)); },
     [](VornDesc& d) { d.mdioAgentIdIs(QuorlAgentId(1)); }, [](VornDesc const& d) { return d.mdioAgentId().value(); },
     200},
};

// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(Setter const& s, std::ostream* os) { *os << s.attr; }

class RouteSetter : public ::testing::TestWithParam<Setter> {};

TEST_P(RouteSetter, NotifiesOnlyTheDescriptorsNotifieesOfAChange) {
  Setter const& s = GetParam();
  auto desc = descOf("d0");
  Zyn::Ptr<DescWatcher> failing(new DescWatcher), watcher(new DescWatcher);
  Zyn::Ptr<BaseWatcher> base(new BaseWatcher);
  failing->fail = true;
  failing->attach(desc);
  base->attach(desc);
  watcher->attach(desc);

  // Has to come before the first change, while the descriptor still holds its default route;
  // afterwards the same call would be a real change and notify.
  s.same(*desc);
  EXPECT_TRUE(watcher->seen.empty()) << "an equal value notifies nobody";

  s.change(*desc);
  EXPECT_EQ(s.get(*desc), s.changed);
  EXPECT_EQ(watcher->seen, std::vector<std::string>{s.attr}) << "after a throwing notifiee";
  // The exception does not reach the caller of the setter, since change is called bare above; it
  // is kept by the notifiee together with the id of the attribute it was handling.
  EXPECT_EQ(failing->lastExceptionId(), s.id);
  EXPECT_TRUE(base->seen.empty()) << "a notifiee of the platform base hears no route change";

  // Repeats the value just stored, for example 0xff over 0xff for busId, so the list keeps its
  // single entry.
  s.change(*desc);
  EXPECT_EQ(watcher->seen.size(), 1u) << "the same value again notifies nobody";
  EXPECT_EQ(desc->attributeString(s.id), s.attr);
}

// The attribute name becomes the suffix of the test name, so the names in the table must be
// distinct and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Descriptor, RouteSetter, ::testing::ValuesIn(setters),
                         [](auto const& info) { return std::string(info.param.attr); });

TEST(Descriptor, StoresItsConstructorValuesUnchecked) {
  Topo topo;
  auto device = topo.device(topo.bus("b"));
  // A port address beyond five bits and a clause without a name are both taken here. They are
  // refused later, when doMakeVorn packs the route.
  auto desc = descOf("d0", device, {0x7f, 0xff, 0xff, static_cast<Pellix::Clause>(9), 0xff});
  EXPECT_EQ(desc->name(), "d0");
  EXPECT_EQ(desc->fwkKey(), "d0");
  EXPECT_EQ(desc->device(), device);
  EXPECT_EQ(desc->quorlAccelId(), QuorlAccelId(0x7f));
  EXPECT_EQ(desc->busId(), BusId(0xff));
  EXPECT_EQ(desc->portAddr(), PortAddr(0xff));
  EXPECT_EQ(unsigned(desc->clause()), 9u);
  EXPECT_EQ(desc->mdioAgentId(), QuorlAgentId(0xff));
  EXPECT_EQ(desc->parent(), nullptr);
  EXPECT_FALSE(desc->vorn());
  EXPECT_EQ(desc->attributeString(VornDesc::deviceId), "device");
  // Ids declared by the base classes resolve through the descriptor too, so a caller needs no cast
  // to name an inherited attribute.
  EXPECT_EQ(desc->attributeString(Hardware::VornDesc::doMakeVornId), "doMakeVorn");
  EXPECT_EQ(desc->attributeString(Zyn::Entity::isNondestructingId), "isNondestructing");
}

// A derived descriptor sees every route change made through the descriptor.
class Audited : public VornDesc {
public:
  // Inherited constructors keep the access they have in the base, whatever section holds the using
  // declaration. A member function can reach them even where they are protected.
  static Zyn::Ptr<Audited> make() {
    return Zyn::Ptr<Audited>(new Audited("audited", nullptr, QuorlAccelId(0), BusId(0), PortAddr(0), Pellix::clause22,
                                         QuorlAgentId(0)));
  }
  // Records first and then calls the base setter, without which nothing would be stored or
  // notified. The comparison with the old value happens in the base, so a repeated value is
  // recorded here as well. The four overrides below follow the same pattern.
  void quorlAccelIdIs(QuorlAccelId const& v) override {
    audit("quorlAccelId");
    VornDesc::quorlAccelIdIs(v);
  }
  void busIdIs(BusId const& v) override {
    audit("busId");
    VornDesc::busIdIs(v);
  }
  void portAddrIs(PortAddr const& v) override {
    audit("portAddr");
    VornDesc::portAddrIs(v);
  }
  void clauseIs(Pellix::Clause const& v) override {
    audit("clause");
    VornDesc::clauseIs(v);
  }
  void mdioAgentIdIs(QuorlAgentId const& v) override {
    audit("mdioAgentId");
    VornDesc::mdioAgentIdIs(v);
  }
  std::vector<std::string> audited;

private:
  using VornDesc::VornDesc;
  void audit(char const* what) { audited.push_back(what); }
};

TEST(Descriptor, RouteSettersAreVirtualOperations) {
  auto audited = Audited::make();
  // The calls go through a reference to the base, so an override is reached by virtual dispatch
  // alone; a setter that lost its virtual would be missing from the list.
  VornDesc& desc = *audited;
  for (auto const& s : setters) s.change(desc);
  EXPECT_EQ(audited->audited,
            (std::vector<std::string>{"quorlAccelId", "busId", "portAddr", "clause", "mdioAgentId"}));
  // The bus id started at 0, so 0xff shows that the override passed the value on.
  EXPECT_EQ(desc.busId(), BusId(0xff));
}

// ---- the platform base -------------------------------------------------------------------

// Makes an access method only when told to.
class Lazy : public Hardware::VornDesc {
public:
  static Zyn::Ptr<Lazy> make() { return Zyn::Ptr<Lazy>(new Lazy("lazy")); }
  // Returns nothing: the result is handed over through vornIs, which replaces what was stored.
  // With makes false it returns normally with nothing stored, a case doEnsureVorn has to detect
  // itself.
  void doMakeVorn() override {
    ++made;
    if (makes) vornIs(Mdio::Vorn::VornIs("lazy", Mdio::VornAddress()));
  }
  int made = 0;
  bool makes = true;

private:
  using Hardware::VornDesc::VornDesc;
};

class BaseDescriptor : public DescFixture {};

TEST_F(BaseDescriptor, KeepsTheAccessMethodAndNotifiesEachReplacement) {
  auto desc = Lazy::make();
  Zyn::Ptr<BaseWatcher> watcher(new BaseWatcher);
  watcher->attach(desc);
  auto first = Mdio::Vorn::VornIs("one", Mdio::VornAddress());
  auto second = Mdio::Vorn::VornIs("two", Mdio::VornAddress());

  desc->vornIs(first);
  desc->vornIs(first);
  EXPECT_EQ(watcher->seen.size(), 1u) << "the same access method again changes nothing";
  desc->vornIs(second);
  EXPECT_EQ(desc->vorn(), second);
  // The one reference left is the local variable; a higher count would mean that the descriptor or
  // a notifiee still holds the replaced one.
  EXPECT_EQ(first->references(), 1) << "the replaced one is released";
  // Clearing counts as a change like the others: one notice for first, one for second and one for
  // null make three.
  desc->vornIs(nullptr);
  EXPECT_EQ(watcher->seen.size(), 3u);
  EXPECT_EQ(desc->attributeString(Hardware::VornDesc::vornId), "vorn");
  // Neither storing nor clearing an access method leads to a call of doMakeVorn.
  EXPECT_EQ(desc->made, 0) << "the base makes nothing on its own";
}

TEST_F(BaseDescriptor, EnsuringTheAccessMethodMakesItOnlyWhileNoneIsStored) {
  auto desc = Lazy::make();
  // Nothing is stored yet, so this calls doMakeVorn and returns what it stored; the next call
  // finds that one and leaves the count at 1.
  auto made = desc->doEnsureVorn();
  ASSERT_TRUE(made);
  EXPECT_EQ(desc->doEnsureVorn(), made);
  EXPECT_EQ(desc->made, 1);

  // A direct call skips the check for a stored one and replaces it. The local pointer keeps the
  // old one alive, so the new one cannot have its address and the comparison below is sound.
  desc->doMakeVorn();
  EXPECT_NE(desc->doEnsureVorn(), made) << "an explicit call makes a new one";

  auto empty = Lazy::make();
  empty->makes = false;
  // doMakeVorn succeeds without storing anything, and doEnsureVorn raises an internal error that
  // names the descriptor rather than returning null.
  auto r = raised([&] { empty->doEnsureVorn(); });
  EXPECT_EQ(r.kind, "internal");
  EXPECT_EQ(r.text, "Hardware::VornDesc /lazy: doMakeVorn stored no access method");
}

TEST_F(BaseDescriptor, TheMdioDescriptorIsMadeOnDemandByThePlatform) {
  auto desc = descOf("on-demand");
  // The base's doEnsureVorn reaches the override of doMakeVorn in the MDIO descriptor, so no
  // earlier explicit call is needed.
  auto vorn = desc->doEnsureVorn();
  ASSERT_TRUE(Zyn::ptr_cast<Mdio::Vorn>(vorn));
  EXPECT_EQ(desc->doEnsureVorn(), vorn);
  EXPECT_EQ(vorn->name(), "on-demand");
}

}  // namespace
