// The generic interface of the request unit: the enumerations, the request
// record and the request table.
#include "reflect/ReflectKit.h"

namespace {

using namespace reflectkit;
using Pellix::Request;

// Two calls with the same arguments give equal requests, which the tests below use to check that a
// whole record came back and not just its xid.
Request request(QuorlClient::Xid xid, std::uint16_t count = 1) {
  Request r(xid);
  r.clauseIs(Pellix::clause45);
  r.countIs(count);
  return r;
}

// Calls the type object as a constructor. The arguments have to be a generic list, even when there
// is only one.
G::Ptr typeGeneric(char const* type, G::PtrConst const& args) {
  return Zyn::genericIf(Zyn::ZynType::typeNode(type), args);
}

// A generic enumeration value has a single attribute, "value" with id 1. The enumerators are
// registered as attributes of the type but can't be reached through a value.
TEST(EnumerationGeneric, OneAttributeValue) {
  // The wrapper is made from a type object and a pointer to raw storage, so the variable has to
  // have the enumeration's size of 4 bytes. The 1 reads back as clause45.
  std::uint32_t raw = 1;
  G::Ptr clause = Zyn::genericIf(Zyn::ZynType::typeNode("Pellix::Clause"), &raw, false);
  EXPECT_EQ(clause->attributeId("value"), 1);
  EXPECT_EQ(value<Pellix::Clause>(clause->attributeOp(1, G::read)), Pellix::clause45);
  // A write without an operand is accepted here and gives the present value, unlike the write
  // without a value to a Request field, which is refused.
  EXPECT_EQ(value<Pellix::Clause>(clause->attributeOp(1, G::write)), Pellix::clause45);
  expectRefused<Zyn::UnknownAttrException>([&] { clause->attributeOp(2, G::read); }, "Clause");
  expectRefused<Zyn::UnknownAttrException>([&] { clause->attributeId("clause45"); }, "Clause");
  G::Ptr speed = g(Pellix::mhz25);
  // Id 0 is the enumerator mhz1 in the registration table, yet it is unknown to a value of the
  // type. The exception carries the short type name.
  expectRefused<Zyn::UnknownAttrException>([&] { speed->attributeOp(0, G::read); }, "Speed");
  // A const wrapper refuses a change before anything else, and what it reads
  // is const too.
  for (G::Ptr const& constValue : {Zyn::toGeneric(Pellix::clause22, true), Zyn::toGeneric(Pellix::mhz25, true)}) {
    SCOPED_TRACE(constValue->typeShortName());
    // The expected name is empty because the refusal comes before an attribute has been looked up.
    expectRefused<Zyn::ConstException>([&] { constValue->attributeOp(1, G::write); }, "");
    G::Ptr read = constValue->attributeOp(1, G::read);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isConst());
    // The counterpart: the same read through a wrapper that is not const gives a value that is not
    // const.
    EXPECT_FALSE(Zyn::toGeneric(Pellix::clause22, false)->attributeOp(1, G::read)->isConst());
  }
}

// Ids and names lead to the same fields. The operands of attributeOp are id, operation, key and
// value, so a plain field is written with a null key.
TEST(RequestGeneric, FieldsByIdAndName) {
  Request r = request(7, 3);
  r.dataIs("ab");
  G::Ptr gr = g(r);
  EXPECT_EQ(value<std::uint32_t>(gr->attributeOp(gr->attributeId("xid"), G::read)), 7u);
  EXPECT_EQ(value<std::uint16_t>(gr->attributeOp(13, G::read)), 3u);
  EXPECT_EQ(value<Zyn::String8>(gr->attributeOp(gr->attributeId("data"), G::read)), "ab");
  EXPECT_EQ(value<Pellix::Clause>(gr->attributeOp(3, G::read)), Pellix::clause45);
  gr->attributeOp(13, G::write, nullptr, g(std::uint16_t(9)));
  gr->attributeOp(8, G::write, nullptr, g(U5(4)));
  EXPECT_EQ(value<std::uint16_t>(gr->attributeOp(13, G::read)), 9u);
  // Converting the wrapper back to a Request shows that the write by id reached the record itself.
  EXPECT_EQ(value<Request>(gr).devAddr(), U5(4));
  EXPECT_EQ(gr->attributeString(12), "write");

  // The operands of one refused call, together with the attribute name that the exception has to
  // carry.
  struct Case {
    Zyn::AttributeId id;
    int code;
    G::Ptr key, value;
    char const* name;
  };
  auto refusal = [&](Case const& c) { gr->attributeOp(c.id, c.code, c.key, c.value); };
  // The operation itself is missing: xid can't be written after construction, and remove does not
  // apply to a plain field.
  for (Case const& c : std::vector<Case>{{2, G::write, nullptr, g(std::uint32_t(1)), "xid"},
                                         {13, G::remove, nullptr, nullptr, "count"}})
    expectRefused<Zyn::OpNotSupportedException>([&] { refusal(c); }, c.name);
  // Values are not converted: a 32-bit 9 is refused for the 16-bit count although it would fit,
  // and an integer is refused for an enumeration. A missing value counts as a wrong type.
  for (Case const& c : std::vector<Case>{{13, G::write, nullptr, g(std::uint32_t(9)), "count"},
                                         {13, G::write, nullptr, nullptr, "count"},
                                         {3, G::write, nullptr, g(std::uint32_t(1)), "clause"}})
    expectRefused<Zyn::TypeException>([&] { refusal(c); }, c.name);
  // A key on a field that has none is refused for reads and writes alike. The second case has a
  // value of the right type, so the key alone causes the refusal.
  for (Case const& c : std::vector<Case>{{2, G::read, g(std::uint32_t(1)), nullptr, "xid"},
                                         {13, G::write, g(std::uint32_t(1)), g(std::uint16_t(1)), "count"}})
    expectRefused<Zyn::BadIndexAttrException>([&] { refusal(c); }, c.name);
  // The write with a key carried 1, so a count that is still 9 shows that nothing was stored
  // before the refusal.
  EXPECT_EQ(value<std::uint16_t>(gr->attributeOp(13, G::read)), 9u);
}

// Id 0 addresses the value as a whole, with the other operand in the value position.
TEST(RequestGeneric, TheWholeValue) {
  G::Ptr a = g(request(1));
  EXPECT_TRUE(value<bool>(a->attributeOp(0, G::equal, nullptr, g(request(1)))));
  EXPECT_FALSE(value<bool>(a->attributeOp(0, G::equal, nullptr, g(request(2)))));
  EXPECT_TRUE(value<bool>(a->attributeOp(0, G::notEqual, nullptr, g(request(2)))));
  // Request(1) counts as true and Request(0) as false, so logicalNot gives false here and true on
  // the next line.
  EXPECT_FALSE(value<bool>(a->attributeOp(0, G::logicalNot)));
  EXPECT_TRUE(value<bool>(g(Request(0))->attributeOp(0, G::logicalNot)));
  // A missing operand is reported under the fixed name zynOpArg, as there is no attribute to name.
  expectRefused<Zyn::TypeException>([&] { a->attributeOp(0, G::equal); }, "zynOpArg");
}

// Surplus arguments are reported with the short type name, wrong or missing ones with the name of
// the parameter.
TEST(RequestGeneric, TheTypeObjectsConstructor) {
  // The xid may be left out and is then 0. The name of a Config may not, as the empty list further
  // down shows.
  EXPECT_EQ(value<Request>(typeGeneric("Pellix::Request", list({}))), Request(0));
  EXPECT_EQ(value<Request>(typeGeneric("Pellix::Request", list({g(std::uint32_t(5))}))), Request(5));
  expectRefused<Zyn::UnknownArgException>(
      [&] { typeGeneric("Pellix::Request", list({g(std::uint32_t(5)), g(std::uint32_t(6))})); }, "Request");
  // A 16-bit 5 is not widened to the 32-bit xid.
  expectRefused<Zyn::TypeException>([&] { typeGeneric("Pellix::Request", list({g(std::uint16_t(5))})); }, "xid");
  expectRefused<Zyn::TypeException>([&] { typeGeneric("Pellix::Request", g(std::uint32_t(5))); },
                                    "Zyn::GenericIf::List_");
  // A table is made by its creator.
  G::Ptr table = typeGeneric("Pellix::Config", list({g(Zyn::Name("t"))}));
  // The generic result is cast through the type object first, then to the C++ class; null would
  // mean that another type had been made.
  EXPECT_NE(Zyn::ptr_cast<Pellix::Config>(table->cast(Pellix::Config::_fwkType())), nullptr);
  expectRefused<Zyn::TypeException>([&] { typeGeneric("Pellix::Config", list({})); }, "name");
  expectRefused<Zyn::TypeException>([&] { typeGeneric("Pellix::Config", list({g(true)})); }, "name");
  expectRefused<Zyn::UnknownArgException>(
      [&] { typeGeneric("Pellix::Config", list({g(Zyn::Name("t")), g(Zyn::Name("u"))})); }, "Config");
}

// Counts the table's notifications.
class Counter : public Pellix::Config::Notifiee {
 public:
  void onRequest(QuorlClient::Xid const&) override { ++count; }
  int count = 0;
};

// The members are initialized in the order of declaration, so config has to stay ahead of the two
// wrappers made from it. Both wrappers stand for the same table and differ only in being const.
class ConfigGeneric : public ::testing::Test {
 protected:
  void SetUp() override {
    counter->notifierIs(config);
    counter->isRegisteredNotifieeIs(true);
  }
  Pellix::Config::Ptr config = Pellix::configFactory("table");
  G::Ptr table = Zyn::genericIfOf(config.ptr(), false);
  G::Ptr constTable = Zyn::genericIfOf(config.ptr(), true);
  Zyn::Ptr<Counter> counter{new Counter};
};

TEST_F(ConfigGeneric, TheRequestCollection) {
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::count)), 0u);
  EXPECT_FALSE(value<bool>(table->attributeOp(258, G::member, g(std::uint32_t(4)))));
  // Removing an absent xid is no error: it gives Request(0), and the counter shows that no
  // notification went out.
  EXPECT_EQ(value<Request>(table->attributeOp(258, G::remove, g(std::uint32_t(4)))), Request(0));
  EXPECT_EQ(counter->count, 0);

  // Writes to the collection carry no key; the table files each request under its own xid.
  table->attributeOp(258, G::write, nullptr, g(request(9)));
  table->attributeOp(258, G::write, nullptr, g(request(4)));
  EXPECT_EQ(config->request(9), request(9));
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::count)), 2u);
  // Counts changes, not elements: the two writes make 2, and the earlier remove of the absent xid
  // 4 added nothing. Removing 9 below brings it to 3 while the element count falls to 1.
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::changes)), 2u);
  EXPECT_TRUE(value<bool>(table->attributeOp(258, G::member, g(std::uint32_t(4)))));
  EXPECT_EQ(value<Request>(table->attributeOp(258, G::read, g(std::uint32_t(4)))), request(4));
  // Reading an absent xid gives Request(0) too, so only the member operation tells absence apart
  // from a stored default request.
  EXPECT_EQ(value<Request>(table->attributeOp(258, G::read, g(std::uint32_t(5)))), Request(0));
  EXPECT_EQ(value<Request>(table->attributeOp(258, G::remove, g(std::uint32_t(9)))), request(9));
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::changes)), 3u);
  // Attribute 154 is a function: it is called with the read operation, and its argument list takes
  // the place of the key.
  EXPECT_TRUE(value<bool>(table->attributeOp(154, G::read, list({}))));

  // A missing or wrongly typed key is reported under the name of the key attribute, a bad value
  // under that of the collection.
  expectRefused<Zyn::TypeException>([&] { table->attributeOp(258, G::read); }, "xid");
  expectRefused<Zyn::TypeException>([&] { table->attributeOp(258, G::remove, g(std::uint16_t(4))); }, "xid");
  // A key is refused on a write even when it equals the xid of the request, as it does here.
  expectRefused<Zyn::BadIndexAttrException>(
      [&] { table->attributeOp(258, G::write, g(std::uint32_t(1)), g(request(1))); }, "request");
  expectRefused<Zyn::TypeException>([&] { table->attributeOp(258, G::write, nullptr, g(true)); }, "request");
  expectRefused<Zyn::OpNotSupportedException>([&] { table->attributeOp(258, G::enq, nullptr, g(request(1))); },
                                              "request");
  // Only xid 4 is left: 9 was removed, and none of the refused calls stored anything.
  EXPECT_EQ(config->zynRequestMap().size(), 1u);
}

TEST_F(ConfigGeneric, AConstWrapperRefusesEveryChangeBeforeAnythingIsStored) {
  // A collection, a plain attribute and an id that the table does not have: the const check has to
  // come before the lookup, or 999 would be refused as unknown.
  for (Zyn::AttributeId id : {258, 6, 999}) {
    SCOPED_TRACE(id);
    for (int code : {128, 129, 130, 131, 200, 255})
      expectRefused<Zyn::ConstException>([&] { constTable->attributeOp(id, code, nullptr, g(request(3))); }, "");
  }
  EXPECT_EQ(config->zynRequestMap().size(), 0u);
  EXPECT_EQ(counter->count, 0);
  // Reading and calling through it work.
  EXPECT_EQ(value<std::uint32_t>(constTable->attributeOp(258, G::count)), 0u);
  // Calling a function attribute is a read, so a const wrapper allows it.
  EXPECT_TRUE(value<bool>(constTable->attributeOp(154, G::read, list({}))));
  EXPECT_TRUE(constTable->isConst());
}

// Inserted out of order, with 0x80000000 among the xids to show that the order is unsigned; as a
// signed number it would come first.
TEST_F(ConfigGeneric, IteratesInAscendingXidOrder) {
  for (QuorlClient::Xid xid : {0xffffu, 0u, 0x80000000u, 7u}) config->requestIs(request(xid));
  std::vector<std::uint32_t> keys, xids;
  for (auto it = table->attributeIteratorConst(258); G::attributeIterator_nonNull(it);
       G::attributeIterator_iterInc(it)) {
    keys.push_back(value<std::uint32_t>(G::attributeIterator_iterKey(it)));
    xids.push_back(value<Request>(G::attributeIterator_iterObj(it)).xid());
  }
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 7, 0xffff, 0x80000000u}));
  EXPECT_EQ(xids, keys);

  // Starts at the first key not below the given one: 8 is absent, so the iterator stands on
  // 0xffff.
  auto from = table->attributeIteratorKeyConst(258, g(std::uint32_t(8)));
  EXPECT_EQ(value<std::uint32_t>(G::attributeIterator_iterKey(from)), 0xffffu);
  // The clone has its own position and stays on 0xffff while the original moves on to 0x80000000
  // and then past the end.
  auto copy = G::attributeIterator_iterClone(from);
  G::attributeIterator_iterInc(from);
  EXPECT_EQ(value<std::uint32_t>(G::attributeIterator_iterKey(copy)), 0xffffu);
  G::attributeIterator_iterInc(from);
  EXPECT_FALSE(G::attributeIterator_nonNull(from));
  EXPECT_EQ(G::attributeIterator_iterObj(from), nullptr);
  // Deleting also sets the caller's handle to null.
  G::attributeIterator_iterDel(from);
  EXPECT_EQ(from, nullptr);
  expectRefused<Zyn::TypeException>([&] { table->attributeIteratorKeyConst(258, g(true)); }, "xid");
}

// A host may hold an iterator while the table changes: an element removed under
// it moves it to the next one.
TEST_F(ConfigGeneric, AnIteratorOutlivesTheElementItStandsOn) {
  for (QuorlClient::Xid xid : {1u, 2u, 3u}) config->requestIs(request(xid));
  auto it = table->attributeIteratorConst(258);
  // The copy is not moved by hand, so it has to follow the removal by itself, like the original.
  auto copy = it->clone();
  config->requestDel(1);
  EXPECT_EQ(value<std::uint32_t>(it->key()), 2u);
  EXPECT_EQ(value<Request>(copy->obj()).xid(), 2u);
  // The iterator moves on to 3, and removing 3 as well leaves it at the end.
  config->requestDel(2);
  config->requestDel(3);
  EXPECT_FALSE(it->nonNull());
  // Advancing at the end has no effect: object and key stay null.
  it->inc();
  EXPECT_EQ(it->obj(), nullptr);
  EXPECT_EQ(it->key(), nullptr);
}

TEST_F(ConfigGeneric, TheAdapterTellsObservers) {
  // Each notification as attribute id and key. An attribute without a key passes null, which is
  // recorded as 0xdead, a value that is not used as an xid here.
  std::vector<std::pair<Zyn::AttributeId, std::uint32_t>> seen;
  table->observerIs([&](Zyn::AttributeId id, G::PtrConst const& key) {
    seen.push_back({id, key ? Zyn::fromGeneric<std::uint32_t>(*key, "key") : 0xdead});
  });
  config->requestIs(request(5));
  config->isNondestructingIs(true);
  config->requestDel(5);
  // Insertion and removal look the same to an observer, {258, 5} both times; it has to read the
  // table to tell them apart.
  EXPECT_EQ(seen, (std::vector<std::pair<Zyn::AttributeId, std::uint32_t>>{{258, 5}, {6, 0xdead}, {258, 5}}));
  config->isNondestructingIs(false);  // so that the table can go
  // The wrapper gone, its adapter leaves the table's notifiees.
  auto const before = config->notifiees().size();
  // The count is compared with the one taken just before, because the counter of the fixture stays
  // attached to the same table.
  table = nullptr;
  EXPECT_EQ(config->notifiees().size(), before - 1);
}

}  // namespace
