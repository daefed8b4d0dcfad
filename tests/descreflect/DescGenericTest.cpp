// The generic interface of the descriptor and the descriptor directory: the
// route attributes through the virtual setters, device read only, doMakeVorn
// called with an empty list, the directory's instantiating collection, the
// generic constructors, casts and the adapters' forwarding.
#include <gtest/gtest.h>

#include "../desc/DescKit.h"
#include "ReflectKit.h"

namespace {

using desckit::DescWatcher;
using desckit::DirWatcher;
using Hardware::QuorlAccelId;
using Hardware::QuorlAgentId;
using Hardware::Mdio::BusId;
using Hardware::Mdio::PortAddr;
using MdioVorn::VornDesc;
using MdioVorn::VornDir;
using reflkit::gen;
using reflkit::list;
using reflkit::Raised;
using reflkit::raised;
using G = Zyn::GenericIf;

// Drives the descriptor and its directory through generic wrappers, where an operation is an
// attribute id, a code and wrapped arguments. Tests wrap a typed object, act through attributeOp,
// then check the typed object, its notifiees and the kind and text of any refusal. The ids used
// are 258 for the directory's collection, 259 for doMakeVorn, 386 for the device and 387 to 391
// for the route. The fixture registers the types once, before the first test of the suite.
class DescGeneric : public desckit::DescFixture {
protected:
  static void SetUpTestSuite() { reflkit::registerAll(); }
};

// Constness belongs to the wrapper and not to the object: the same descriptor can be wrapped both
// ways, and only the const wrapper refuses changes.
G::Ptr wrap(Zyn::Ptr<Zyn::PtrInterface> const& o, bool isConst = false) { return Zyn::genericIfOf(o.ptr(), isConst); }

// The seven constructor values of a descriptor, as generic arguments.
std::vector<G::Ptr> descArgs(char const* name, Hardware::Mdio::Device::Ptr const& device = nullptr,
                             unsigned busId = 2) {
  // Position matters, since tests alter single entries: index 0 is the name, 3 the bus id, 5 the
  // clause, and the last the agent id. A null entry in second place means no device.
  return {gen(Zyn::Name(name)), device ? wrap(device) : G::Ptr(),
          gen(QuorlAccelId(5)), gen(BusId(busId)),
          gen(PortAddr(3)),     gen(Pellix::clause45),
          gen(QuorlAgentId(1))};
}

// ---- route attributes --------------------------------------------------------------------

struct RouteCase {
  Zyn::AttributeId id;
  char const* name;
  // A function and not a value, so that nothing is wrapped during static initialization, before
  // registerAll has run.
  std::function<G::Ptr()> next;  // a value other than the descriptor's
  std::function<bool(VornDesc const&)> changed;
};

// The new values must differ from the default route (5, 2, 3, clause 45, agent 1); an equal one
// would store nothing new and notify nobody.
RouteCase const routeCases[] = {
    {387, "quorlAccelId", [] { return gen(QuorlAccelId(0x11)); },
     [](VornDesc const& d) { return d.quorlAccelId().value() == 0x11; }},
    {388, "busId", [] { return gen(BusId(9)); }, [](VornDesc const& d) { return d.busId().value() == 9; }},
    {389, "portAddr", [] { return gen(PortAddr(0x20)); },
     [](VornDesc const& d) { return d.portAddr().value() == 0x20; }},
    {390, "clause", [] { return gen(Pellix::clause22); },
     [](VornDesc const& d) { return d.clause() == Pellix::clause22; }},
    {391, "mdioAgentId", [] { return gen(QuorlAgentId(7)); },
     [](VornDesc const& d) { return d.mdioAgentId().value() == 7; }},
};

TEST_F(DescGeneric, RouteAttributesReadAndWriteThroughTheirSetters) {
  for (auto const& c : routeCases) {
    SCOPED_TRACE(c.name);
    // A new descriptor for each case, so the watcher's list holds the notices of one attribute
    // only.
    auto desc = desckit::descOf("d");
    Zyn::Ptr<DescWatcher> w(new DescWatcher);
    w->attach(desc);
    G::Ptr g = wrap(desc);
    std::vector<G::Ptr> seen;
    // A single attribute has no key, so the observer gets none; the directory's collection passes
    // the name there.
    g->observerIs([&](Zyn::AttributeId id, G::PtrConst const& key) {
      EXPECT_FALSE(key);
      seen.push_back(gen(int(id)));
    });

    EXPECT_EQ(g->attributeId(c.name), c.id);
    EXPECT_EQ(g->attributeString(c.id), c.name);
    // An empty Raised means that the write went through without an exception.
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::write, nullptr, c.next()); }), Raised{});
    EXPECT_TRUE(c.changed(*desc));
    EXPECT_EQ(w->seen, std::vector<std::string>{c.name});
    ASSERT_EQ(seen.size(), 1u) << "the adapter forwards the change";
    EXPECT_EQ(reflkit::value<int>(seen[0]), int(c.id));

    // Read back as the attribute's own type; the same value again changes nothing.
    G::Ptr read = g->attributeOp(c.id, G::read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), c.next()->type());
    // What was read can be written back as it is. Being equal to the stored value, it causes no
    // second notice.
    g->attributeOp(c.id, G::write, nullptr, read);
    EXPECT_EQ(w->seen.size(), 1u);

    // A plain integer is not converted to the attribute's type, even where the value would fit.
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::write, nullptr, gen(std::uint16_t(1))); }),
              (Raised{"type", c.name}));
    // A write without a value is a type error and does not reset the attribute.
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::write); }), (Raised{"type", c.name}));
    // These attributes are single values, so a read with an index is refused, as are the removal
    // and membership operations of collections.
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::read, gen(1u)); }), (Raised{"bad index", c.name}));
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::remove); }), (Raised{"not supported", c.name}));
    EXPECT_EQ(raised([&] { g->attributeOp(c.id, G::member); }), (Raised{"not supported", c.name}));
    EXPECT_TRUE(c.changed(*desc)) << "refused writes leave the value";

    // A const wrapper refuses before anything is stored.
    auto other = desckit::descOf("c");
    G::Ptr cg = wrap(other, true);
    EXPECT_EQ(raised([&] { cg->attributeOp(c.id, G::write, nullptr, c.next()); }).kind, "const");
    EXPECT_FALSE(c.changed(*other));
    // Reading through a const wrapper is allowed, and the constness passes on to the value that
    // comes back.
    EXPECT_TRUE(cg->attributeOp(c.id, G::read)->isConst());
  }
}

// A derived descriptor's setter override is what the generic write reaches.
class CountingDesc : public VornDesc {
public:
  // Uses the default route's values, so the write of bus id 4 in the test is a real change from 2.
  CountingDesc()
      : VornDesc("counting", nullptr, QuorlAccelId(5), BusId(2), PortAddr(3), Pellix::clause45, QuorlAgentId(1)) {}
  void busIdIs(BusId const& v) override {
    ++calls;
    VornDesc::busIdIs(v);
  }
  int calls = 0;
};

TEST_F(DescGeneric, AWriteCallsTheVirtualSetter) {
  Zyn::Ptr<CountingDesc> desc(new CountingDesc());
  wrap(desc)->attributeOp(388, G::write, nullptr, gen(BusId(4)));
  // Exactly one call: the generic write goes through the virtual function once and does not store
  // the value by another path.
  EXPECT_EQ(desc->calls, 1);
  EXPECT_EQ(desc->busId().value(), 4);
}

TEST_F(DescGeneric, DeviceIsReadOnly) {
  desckit::Topo topo;
  auto bus = topo.bus("b");
  auto device = topo.device(bus);
  auto with = desckit::descOf("with", device);
  auto without = desckit::descOf("without");

  G::Ptr read = wrap(with, true)->attributeOp(386, G::read);
  ASSERT_TRUE(read);
  // The read gives a wrapper around the very device, not a copy. It is const here because the
  // descriptor's wrapper is.
  EXPECT_EQ(read->object(), device.ptr());
  EXPECT_TRUE(read->isConst());
  EXPECT_FALSE(wrap(without)->attributeOp(386, G::read)) << "no device reads as none";

  G::Ptr g = wrap(with);
  // Refused although it is the device already stored: the attribute has no write at all, so the
  // values are not compared.
  EXPECT_EQ(raised([&] { g->attributeOp(386, G::write, nullptr, wrap(device)); }), (Raised{"not supported", "device"}));
  EXPECT_EQ(raised([&] { g->attributeOp(386, G::read, gen(1u)); }), (Raised{"bad index", "device"}));
  EXPECT_EQ(with->device(), device);
}

TEST_F(DescGeneric, DoMakeVornIsCalledWithAnEmptyList) {
  auto desc = desckit::descOf("maker");
  G::Ptr g = wrap(desc);

  // A method is called as a read with the argument list in the place of the index. The list must
  // be there even when empty: a missing one or a bare value is a type error, and an extra argument
  // an unknown one.
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read, list({gen(1u)})); }), (Raised{"unknown arg", "doMakeVorn"}));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read); }), (Raised{"type", "Zyn::GenericIf::List_"}));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read, gen(1u)); }), (Raised{"type", "Zyn::GenericIf::List_"}));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::write, list()); }), (Raised{"not supported", "doMakeVorn"}));
  EXPECT_FALSE(desc->vorn()) << "refused calls make nothing";

  // The method returns nothing, so the result is none; the access method has to be fetched from
  // the descriptor.
  EXPECT_FALSE(g->attributeOp(259, G::read, list()));
  auto first = vornOf(desc);
  ASSERT_TRUE(first);
  // The default route packed as agent 1, accelerator 5, bus 2 and port 3, which comes to
  // 0x81408600000. Clause 45 leaves bit 42 clear.
  EXPECT_EQ(first->baseAddr().value(), (U64(1) << 43) + 5 * (U64(1) << 34) + 2 * (U64(1) << 26) + 3 * (U64(1) << 21));
  g->attributeOp(259, G::read, list());
  EXPECT_NE(vornOf(desc), first) << "every call makes a new access method";

  // The typed refusals reach the generic caller; the stored access method stays.
  auto stored = vornOf(desc);
  // The setter accepts the value, and the refusal follows when the method packs it into five bits.
  desc->portAddrIs(PortAddr(0x20));
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read, list()); }),
            (Raised{"range", "U5::value < 0 or > 0x1f not allowed"}));
  EXPECT_EQ(vornOf(desc), stored);

  // A clause without a name, written generically, is refused before the rest.
  std::uint32_t const seven = 7;
  // Wraps the raw 32-bit number as a clause, the way to pass a value that no enumerator has.
  g->attributeOp(390, G::write, nullptr, Zyn::genericIf(Pellix::_fwkType_Clause(), &seven, false));
  EXPECT_EQ(desc->clause(), static_cast<Pellix::Clause>(7));
  // The port address is still 0x20, so both values are bad at this point; getting "Clause" shows
  // that the clause is checked first.
  EXPECT_EQ(raised([&] { g->attributeOp(259, G::read, list()); }), (Raised{"range", "Clause"}));
  EXPECT_EQ(vornOf(desc), stored);
}

TEST_F(DescGeneric, OtherIdsAreTheBasesAndCastsNameTheType) {
  auto desc = desckit::descOf("d");
  G::Ptr g = wrap(desc);
  // An attribute of Entity is found through the descriptor's wrapper, while the directory's
  // collection, asked for next, is unknown to it.
  EXPECT_EQ(g->attributeId("isNondestructing"), 6);
  EXPECT_EQ(raised([&] { g->attributeId("vornDesc"); }).kind, "unknown attr");

  for (Zyn::ZynType* t : {VornDesc::_fwkType(), Hardware::VornDesc::_fwkType(), Zyn::Entity::_fwkType()})
    EXPECT_EQ(g->cast(t).ptr(), desc.ptr()) << t->fullName();
  EXPECT_EQ(g->cast(Zyn::ZynType::typeNode("Zyn::PtrInterface")).ptr(), desc.ptr());
  // The error names the type of the wrapped object and not the one asked for.
  EXPECT_EQ(raised([&] { g->cast(VornDir::_fwkType()); }), (Raised{"type", "VornDesc"}));
}

// ---- generic constructors and type objects --------------------------------------------------

TEST_F(DescGeneric, TheDescriptorsGenericConstructorMakesARootDescriptor) {
  Zyn::ZynType const* t = VornDesc::_fwkType();
  // Called through the type object with all seven arguments in one list. The descriptor belongs to
  // no directory, and its wrapper allows changes.
  G::Ptr made = Zyn::genericIf(t, list(descArgs("root")));
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->isConst());
  auto* desc = dynamic_cast<VornDesc*>(made->object());
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->name(), "root");
  EXPECT_FALSE(desc->parent());
  EXPECT_FALSE(desc->device());
  EXPECT_EQ(desc->busId().value(), 2);

  // Without the agent id the arguments are not filled up with a default: the missing one is
  // reported by its name as a type error.
  auto six = descArgs("six");
  six.pop_back();
  auto eight = descArgs("eight");
  // An argument too many is reported with the name of the type, as it matches no parameter.
  eight.push_back(gen(1u));
  auto mistyped = descArgs("mistyped");
  // Holds the right number in the wrong type; a bus id has to be wrapped as a BusId.
  mistyped[3] = gen(std::uint8_t(2));
  auto unnamed = descArgs("unnamed");
  // A null entry is accepted for the device but not for the name.
  unnamed[0] = nullptr;
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list(six)); }), (Raised{"type", "mdioAgentId"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list(eight)); }), (Raised{"unknown arg", "VornDesc"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list(mistyped)); }), (Raised{"type", "busId"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list(unnamed)); }), (Raised{"type", "name"}));
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, gen(1u)); }), (Raised{"type", "Zyn::GenericIf::List_"}));
  // The type object's shortcut by name has no route to give, so it is refused here as well.
  EXPECT_EQ(raised([&] { t->newEntity("byName"); }).kind, "range") << "no descriptor from a name alone";
}

TEST_F(DescGeneric, TheDirectorysGenericConstructorAndTypeObject) {
  Zyn::ZynType const* t = VornDir::_fwkType();
  G::Ptr made = Zyn::genericIf(t, list({gen(Zyn::Name("dir"))}));
  ASSERT_TRUE(made);
  auto* dir = dynamic_cast<VornDir*>(made->object());
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->name(), "dir");
  EXPECT_EQ(raised([&] { Zyn::genericIf(t, list()); }), (Raised{"type", "name"}));
  EXPECT_EQ(raised([&] {
              Zyn::genericIf(t, list({gen(Zyn::Name("a")), gen(Zyn::Name("b"))}));
            }),
            (Raised{"unknown arg", "VornDir"}));
  // A directory needs only its name, so this shortcut works for it.
  EXPECT_TRUE(dynamic_cast<VornDir*>(t->newEntity("byName").ptr()));

  // Wrapping through a type object: on the object when it is of the type, else on none.
  auto desc = desckit::descOf("d");
  EXPECT_EQ(Zyn::genericIf(t, static_cast<Zyn::PtrInterface*>(dir), true)->object(), dir);
  // The mismatch raises nothing. A wrapper comes back, but its object is null, so a caller has to
  // look at object() and not just at the pointer.
  G::Ptr onNone = Zyn::genericIf(t, static_cast<Zyn::PtrInterface*>(desc.ptr()), false);
  ASSERT_TRUE(onNone);
  EXPECT_FALSE(onNone->object());
  EXPECT_EQ(Zyn::genericIf(VornDesc::_fwkType(), static_cast<Zyn::PtrInterface*>(desc.ptr()), false)->object(),
            desc.ptr());

  for (Zyn::ZynType* a : {VornDir::_fwkType(), Zyn::Entity::_fwkType()})
    EXPECT_EQ(made->cast(a).ptr(), dir) << a->fullName();
  EXPECT_EQ(raised([&] { made->cast(VornDesc::_fwkType()); }), (Raised{"type", "VornDir"}));
}

// ---- the directory's collection --------------------------------------------------------------

TEST_F(DescGeneric, InstantiatingTwiceReturnsTheSameDescriptor) {
  auto dir = MdioVorn::vornDirFactory("dir");
  Zyn::Ptr<DirWatcher> dw(new DirWatcher);
  dw->attach(dir);
  G::Ptr g = wrap(dir);
  std::vector<std::pair<Zyn::AttributeId, std::string>> forwarded;
  g->observerIs([&](Zyn::AttributeId id, G::PtrConst const& key) {
    // A dash records a notice without a key, which would then differ from the expected name.
    forwarded.push_back({id, key ? std::string(Zyn::fromGeneric<Zyn::Name>(*key, "key")) : std::string("-")});
  });

  // Instantiation is a write without a key, as the name is the first argument in the list. It
  // returns the descriptor, the new one or the one already there.
  G::Ptr first = g->attributeOp(258, G::write, nullptr, list(descArgs("a")));
  ASSERT_TRUE(first);
  auto desc = dir->vornDesc("a");
  ASSERT_TRUE(desc);
  EXPECT_EQ(first->object(), desc.ptr());
  EXPECT_EQ(desc->parent(), dir.ptr());
  EXPECT_EQ(dw->seen, std::vector<std::string>{"a"});
  // The observer hears the notice once, with the collection's id and the new name as its key.
  EXPECT_EQ(forwarded, (decltype(forwarded){{258, "a"}}));

  Zyn::Ptr<DescWatcher> w(new DescWatcher);
  w->attach(desc);
  EXPECT_EQ(g->attributeOp(258, G::write, nullptr, list(descArgs("a")))->object(), desc.ptr());
  EXPECT_EQ(dw->seen.size(), 1u) << "the same values notify nothing";
  EXPECT_TRUE(w->seen.empty());

  // Changes the bus id from 2 to 9 under the same name, so the descriptor is kept and its setter
  // does the work.
  EXPECT_EQ(g->attributeOp(258, G::write, nullptr, list(descArgs("a", nullptr, 9)))->object(), desc.ptr());
  EXPECT_EQ(desc->busId().value(), 9);
  EXPECT_EQ(w->seen, std::vector<std::string>{"busId"});
  EXPECT_EQ(dw->seen.size(), 1u) << "an update in place is the descriptor's notice only";

  desckit::Topo topo;
  auto device = topo.device(topo.bus("b"));
  // The stored descriptor has no device, so giving one now is a conflict and not an update.
  auto r = raised([&] { g->attributeOp(258, G::write, nullptr, list(descArgs("a", device))); });
  EXPECT_EQ(r.kind, "name in use");
  // Compares a part of the message only, enough to show that the device is the parameter in
  // conflict.
  EXPECT_NE(r.name.find(" where constructor parameter attribute _device has a different value of "), std::string::npos);
  EXPECT_EQ(dir->vornDesc("a"), desc);
}

TEST_F(DescGeneric, TheCollectionsOperations) {
  auto dir = MdioVorn::vornDirFactory("dir");
  G::Ptr g = wrap(dir);
  // Count and changes take no key and return 32-bit numbers.
  auto u32 = [&](int code) { return reflkit::value<std::uint32_t>(g->attributeOp(258, code)); };
  EXPECT_EQ(u32(G::count), 0u);
  // Taken as the starting point, so the test does not assume that a new directory counts from
  // zero.
  std::uint32_t const changes = u32(G::changes);
  EXPECT_FALSE(reflkit::value<bool>(g->attributeOp(258, G::member, gen(Zyn::Name("a")))));
  // Reading an absent name gives none and raises nothing.
  EXPECT_FALSE(g->attributeOp(258, G::read, gen(Zyn::Name("a"))));

  desckit::descIn(dir, "a");
  desckit::descIn(dir, "b");
  desckit::descIn(dir, "c");
  EXPECT_EQ(u32(G::count), 3u);
  EXPECT_EQ(u32(G::changes), changes + 3);
  EXPECT_TRUE(reflkit::value<bool>(g->attributeOp(258, G::member, gen(Zyn::Name("b")))));
  EXPECT_EQ(g->attributeOp(258, G::read, gen(Zyn::Name("b")))->object(), dir->vornDesc("b").ptr());

  // Iteration walks the map's order with the names as keys.
  std::vector<std::string> walked, order;
  // Taken from the typed iterator. The two walks are then compared as sequences, so the generic
  // one must keep the same order as well as the same names.
  for (auto it = dir->vornDescIteratorConst(); it.nonNull(); ++it) order.push_back(it.key());
  for (auto it = g->attributeIteratorConst(258); G::attributeIterator_nonNull(it); G::attributeIterator_iterInc(it)) {
    std::string key = Zyn::fromGeneric<Zyn::Name>(*G::attributeIterator_iterKey(it), "key");
    walked.push_back(key);
    EXPECT_EQ(G::attributeIterator_iterObj(it)->object(), dir->vornDesc(key).ptr());
  }
  EXPECT_EQ(walked, order);

  Zyn::Ptr<DirWatcher> dw(new DirWatcher);
  dw->attach(dir);
  // The removed descriptor comes back in a wrapper that keeps it alive, so its name can still be
  // read.
  G::Ptr removed = g->attributeOp(258, G::remove, gen(Zyn::Name("b")));
  ASSERT_TRUE(removed);
  EXPECT_EQ(dynamic_cast<VornDesc*>(removed->object())->name(), "b");
  EXPECT_EQ(dw->seen, std::vector<std::string>{"b"});
  EXPECT_FALSE(g->attributeOp(258, G::remove, gen(Zyn::Name("b"))));
  EXPECT_EQ(dw->seen.size(), 1u) << "removing an absent name notifies nobody";
  // Three insertions and one removal make four; reads, membership tests and the removal of an
  // absent name do not count.
  EXPECT_EQ(u32(G::changes), changes + 4);
}

TEST_F(DescGeneric, AWalkOutlivesTheRemovalOfItsElements) {
  auto dir = MdioVorn::vornDirFactory("dir");
  for (char const* n : {"a", "b", "c"}) desckit::descIn(dir, n);
  G::Ptr g = wrap(dir);
  auto it = g->attributeIteratorConst(258);
  ASSERT_TRUE(G::attributeIterator_nonNull(it));
  std::string const first = Zyn::fromGeneric<Zyn::Name>(*G::attributeIterator_iterKey(it), "key");
  // The copy has a position of its own: stepping the original later does not move it.
  auto copy = G::attributeIterator_iterClone(it);
  dir->vornDescDelAll();
  EXPECT_FALSE(G::attributeIterator_iterObj(it)) << "the removed element is none";
  // The key stays readable after the removal, although the element itself is gone.
  EXPECT_EQ(Zyn::fromGeneric<Zyn::Name>(*G::attributeIterator_iterKey(copy), "key"), first);
  // One step from the first of three removed elements reaches the end, so the other two are
  // skipped and not returned as none.
  G::attributeIterator_iterInc(it);
  EXPECT_FALSE(G::attributeIterator_nonNull(it)) << "removed elements are passed over";
  // Drops the test's own references to the directory. The copy is stepped after this, so it must
  // keep alive what it walks over.
  dir = nullptr;
  g = nullptr;
  G::attributeIterator_iterInc(copy);
  EXPECT_FALSE(G::attributeIterator_nonNull(copy)) << "the iterator holds its directory";
}

TEST_F(DescGeneric, TheCollectionsRefusals) {
  auto dir = MdioVorn::vornDirFactory("dir");
  desckit::descIn(dir, "a");
  G::Ptr g = wrap(dir);
  G::Ptr cg = wrap(dir, true);
  auto six = descArgs("six");
  six.pop_back();
  auto eight = descArgs("eight");
  // The extra argument is reported here with the attribute's name, vornDesc, whereas the generic
  // constructor reports the type's name, VornDesc.
  eight.push_back(gen(1u));
  auto mistyped = descArgs("mistyped");
  // Index 5 is the clause; a plain unsigned number is not accepted in its place.
  mistyped[5] = gen(1u);

  struct Refusal {
    char const* what;
    // Deferred, so that each refusal is provoked inside the loop. The lambdas refer to the locals
    // above and must not outlive this test.
    std::function<void()> call;
    Raised raised;
  } const refusals[] = {
      {"a key with an instantiation",
       [&] { g->attributeOp(258, G::write, gen(Zyn::Name("k")), list(descArgs("k"))); },
       {"bad index", "vornDesc"}},
      {"six arguments", [&] { g->attributeOp(258, G::write, nullptr, list(six)); }, {"type", "mdioAgentId"}},
      {"eight arguments", [&] { g->attributeOp(258, G::write, nullptr, list(eight)); }, {"unknown arg", "vornDesc"}},
      {"a mistyped clause", [&] { g->attributeOp(258, G::write, nullptr, list(mistyped)); }, {"type", "clause"}},
      {"no list", [&] { g->attributeOp(258, G::write, nullptr, gen(1u)); }, {"type", "Zyn::GenericIf::List_"}},
      {"no key to read", [&] { g->attributeOp(258, G::read); }, {"type", "name"}},
      {"no key to remove", [&] { g->attributeOp(258, G::remove); }, {"type", "name"}},
      {"an append", [&] { g->attributeOp(258, G::enq, nullptr, list(descArgs("q"))); }, {"not supported", "vornDesc"}},
      {"an instantiation through a const wrapper",
       [&] { cg->attributeOp(258, G::write, nullptr, list(descArgs("k"))); },
       {"const", "attempting to modify a const instance"}},
      {"a removal through a const wrapper",
       [&] { cg->attributeOp(258, G::remove, gen(Zyn::Name("a"))); },
       {"const", "attempting to modify a const instance"}},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(raised(r.call), r.raised);
    // Checked after each case, so a refusal that had already made or removed something shows under
    // its own trace.
    EXPECT_EQ(dir->vornDescs(), 1u) << "nothing is made or removed";
    EXPECT_TRUE(dir->vornDesc("a"));
  }
}

}  // namespace
