// The registration of the request unit and the client unit against their
// tables: every type's base, kind, size, constructor arguments and every
// attribute with id, name, type name, order, flag words, marks, key and
// arguments.
#include <vector>

#include "reflect/ReflectKit.h"

namespace {

// GoogleTest owns the environment and runs its SetUp before the first test. The variable exists
// only for its initializer, which has to run during static initialization, ahead of RUN_ALL_TESTS.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new reflectkit::Registered);

using Zyn::ArgDecl;
// Short names for the marks column of the tables below. They combine with |, as in index | indep
// for a collection that is looked up by key.
constexpr std::uint32_t fn = Zyn::isFunction;
constexpr std::uint32_t indep = Zyn::isIndependentDomainAttr;
constexpr std::uint32_t index = Zyn::hasInternalIndex;

// One expected attribute. It is an aggregate, so the rows fill it by position and the order of the
// members is part of the table format.
struct Attr {
  Zyn::AttributeId id;
  char const* name;
  char const* type;
  // Compared with flags().word1, flags().word2 and introspection() in turn. The test compares
  // whole words, so one changed flag bit fails the row.
  std::uint32_t word1, word2, marks;
  std::vector<ArgDecl> args;
  // Filled only for keyed collections: the request attribute of Pellix::Config gives
  // "QuorlClient::Xid" and "xid". A row that stops earlier keeps the empty strings and so demands
  // that the attribute reports no key.
  char const* keyType = "";
  char const* keyName = "";
};

// One expected registration. The ctor and attrs vectors are compared index by index, so their
// entries have to stand in registration order.
struct TypeCase {
  char const* type;
  char const* base;  // "" for none
  bool isValue, isEnum, isEntity;
  // The class rows use sizeof, so a new member needs no edit here. The enumeration rows demand 4
  // bytes.
  std::size_t size;
  std::vector<ArgDecl> ctor;
  std::vector<Attr> attrs;
  // Only the enumerations name a value attribute. For the other types the default demands an empty
  // one.
  char const* valueAttr = "";
};

// The type name expected of the function attributes that give no value, such as handleTime and
// doNewRequest.
char const* const voidFn = "Zyn::Builtin<void*>";
// Shared by the Config and Client rows. MdioDir registers the same attribute with 0 as its second
// flag word, so its row is written out in place.
Attr const isNondestructing{6, "isNondestructing", "Zyn::Builtin<bool>", 0x2043, 0x1000000, 0};
// Shared by the three entity types, Config, Client and MdioDir, each of which registers it itself.
Attr const handleParent{149, "handleParent", voidFn, 0x20001, 0x400, fn, {{"oldParent", "Zyn::Entity"}}};
// Row of one enumerator. The first argument is the attribute id and need not follow the row order:
// the Speed rows run 3, 2, 1, 0.
Attr const enumerator(Zyn::AttributeId id, char const* name, char const* type) {
  return Attr{id, name, type, 0x20001, 0x40200400, 0};
}
// Row of a writable Request field. The xid is fixed at construction and has other flag words
// (0x220109 and 0x40000400), so its row does not use this helper.
Attr field(Zyn::AttributeId id, char const* name, char const* type) {
  return Attr{id, name, type, 0x220107, 0x400, indep};
}

// Built at each call, when the tests already run. A new attribute in a unit needs a row at the
// same position here, because both the count and the order are checked.
std::vector<TypeCase> cases() {
  return {
      {"Pellix::Clause", "", true, true, false, 4, {},
       {enumerator(0, "clause22", "Pellix::Clause"), enumerator(1, "clause45", "Pellix::Clause")}, "value"},
      {"Pellix::Speed", "", true, true, false, 4, {},
       {enumerator(3, "mhz10", "Pellix::Speed"), enumerator(2, "mhz5", "Pellix::Speed"),
        enumerator(1, "mhz25", "Pellix::Speed"), enumerator(0, "mhz1", "Pellix::Speed")},
       "value"},
      {"Pellix::Request", "", true, false, false, sizeof(Pellix::Request), {{"xid", "QuorlClient::Xid"}},
       {{2, "xid", "QuorlClient::Xid", 0x220109, 0x40000400, indep},
        field(3, "clause", "Pellix::Clause"),
        field(4, "agentId", "Zyn::Builtin<unsigned char>"),
        field(5, "accelId", "Hardware::QuorlAccelId"),
        field(6, "busId", "Hardware::Mdio::BusId"),
        field(7, "portAddr", "Hardware::Mdio::PortAddr"),
        field(8, "devAddr", "U5"),
        field(9, "address", "Zyn::Builtin<unsigned short>"),
        field(10, "data", "Zyn::Builtin<Zyn::String8>"),
        field(11, "blobletPath", "Zyn::Builtin<Zyn::String8>"),
        field(12, "write", "Zyn::Builtin<bool>"),
        field(13, "count", "Zyn::Builtin<unsigned short>")}},
      {"Pellix::Config", "Zyn::Entity", false, false, true, sizeof(Pellix::Config), {{"name", "Zyn::Name"}},
       {handleParent, isNondestructing,
        {154, "zynHasAttrLogInterface", "Zyn::Builtin<bool>", 0x22001, 0x400, fn},
        {258, "request", "Pellix::Request", 0x1a20143, 0x1000400, index | indep, {}, "QuorlClient::Xid", "xid"}}},
      {"Pellix::MdioMountCompletePoller", "Zyn::Entity::NotifieeConst", false, false, false,
       sizeof(Pellix::MdioMountCompletePoller), {{"notifier", "Zyn::Clock"}, {"client", "Pellix::Client"}},
       {{0, "zynFwkActivity", "Zyn::ActivityConfig", 0x8200001, 0x400, 0},
        {262, "clock", "Zyn::Clock", 0x8220001, 0x400, 0},
        {264, "client", "Pellix::Client", 0x8220109, 0x40000400, indep},
        {265, "delay", "Zyn::Builtin<double>", 0x220103, 0x400, indep},
        {266, "maxDelay", "Zyn::Builtin<double>", 0x220001, 0x40000410, 0},
        {267, "handleTime", voidFn, 0x20001, 0x400, fn},
        {0, "hasNotificationActiveIs", "Zyn::Builtin<bool>", 0x1, 0x400, fn, {{"hasNotificationActiveIs", "bool"}}},
        {0, "zynDoZombieReactors", voidFn, 0x1, 0x400, fn, {{"on", "bool"}}}}},
      {"Pellix::Client", "QuorlClient::Client", false, false, true, sizeof(Pellix::Client),
       {{"name", "Zyn::Name"},
        {"sysname", "Zyn::String"},
        {"dieOnDisconnect", "bool"},
        {"clientName", "Zyn::Name"},
        {"mdioAgentId", "Hardware::QuorlAgentId"}},
       {// Copied from the bus client, less what the client registers anew.
        isNondestructing,
        {260, "watchdogPuncher", "Zyn::Clock::NotifieeConst", 0x220143, 0x400, indep},
        {261, "nextXid", "QuorlClient::Xid", 0x220143, 0x400, indep},
        {264, "lastNonEmptyRequestQueueTime", "Zyn::Builtin<double>", 0x220143, 0x400, indep},
        {265, "lastResponseTime", "Zyn::Builtin<double>", 0x220143, 0x400, indep},
        // Its own.
        handleParent,
        {263, "handleResponse", voidFn, 0x20001, 0x400, fn, {{"xid", "QuorlClient::Xid"}}},
        {386, "clientName", "Zyn::Name", 0x220109, 0x40000400, indep},
        {387, "mdioAgentId", "Hardware::QuorlAgentId", 0x220109, 0x40000400, indep},
        {388, "config", "Pellix::Config", 0x8220143, 0x400, indep},
        {389, "status", "QuorlClient::Status", 0x8220143, 0x400, indep},
        {390, "mountCompletePoller", "Pellix::MdioMountCompletePoller", 0x8220143, 0x10000400, indep,
         {{"notifier", "Zyn::Clock"}, {"client", "Pellix::Client"}}},
        {391, "handleMountComplete", voidFn, 0x20001, 0x400, fn},
        {392, "statusReactor", "QuorlClient::StatusReactor", 0x8220143, 0x10000400, indep,
         {{"notifier", "QuorlClient::Status"}, {"client", "QuorlClient::Client"}}},
        {393, "doNewRequest", voidFn, 0x20001, 0x400, fn,
         {{"clause", "Pellix::Clause"},
          {"accelId", "Hardware::QuorlAccelId"},
          {"busId", "Hardware::Mdio::BusId"},
          {"portAddr", "Hardware::Mdio::PortAddr"},
          {"devAddr", "U5"},
          {"address", "U16"},
          {"data", "Zyn::String"},
          {"count", "U16"},
          {"blobletPath", "Zyn::String"},
          {"write", "bool"},
          {"callback", "QuorlClient::Callback"}}},
        {394, "mdioDir", "Zyn::Dir", 0x8220143, 0x400, indep},
        {396, "pendingRequest", "Pellix::Request", 0x5a20143, 0x400, indep, {}, "Zyn::Builtin<unsigned int>",
         "zyn_index"},
        {0, "fwkKey", "Hardware::QuorlAgentId", 0x200001, 0x400, 0}}},
      {"Pellix::MdioDir", "Zyn::Entity", false, false, true, sizeof(Pellix::MdioDir), {{"name", "Zyn::Name"}},
       {handleParent,
        {6, "isNondestructing", "Zyn::Builtin<bool>", 0x2043, 0x0, 0},
        {258, "pellix", "Pellix::Client", 0x9a20143, 0x10000400, index | indep,
         {{"sysname", "Zyn::String"},
          {"dieOnDisconnect", "bool"},
          {"clientName", "Zyn::Name"},
          {"mdioAgentId", "Hardware::QuorlAgentId"}},
         "Hardware::QuorlAgentId",
         "mdioAgentId"}}},
  };
}

// Walks the tables with two nested traces, so that a failure names the type and, inside the inner
// loop, the attribute as well.
TEST(Registration, EveryTypeAndAttributeAsItsTableGivesThem) {
  for (auto const& c : cases()) {
    SCOPED_TRACE(c.type);
    Zyn::RegisteredType const* t = Zyn::TypeRegistry::type(c.type);
    // The lines below dereference t, so a missing type ends the whole test here and the later
    // types go unchecked.
    ASSERT_NE(t, nullptr);
    // The registry entry and the type tree have to share one type object; two objects of equal
    // name would fail.
    EXPECT_EQ(t->type, Zyn::ZynType::typeNode(c.type));
    EXPECT_EQ(t->nameSpace, "Pellix");
    // A type without a base has a null pointer here, which is turned into an empty name to match
    // the "" of the table.
    EXPECT_EQ(t->base ? t->base->fullName() : Zyn::String8(), c.base);
    EXPECT_EQ(t->isValue, c.isValue);
    EXPECT_EQ(t->isEnumType, c.isEnum);
    EXPECT_EQ(t->isEntity, c.isEntity);
    EXPECT_TRUE(t->hasGenericIfSupport);
    EXPECT_EQ(t->size, c.size);
    EXPECT_EQ(t->valueAttr, c.valueAttr);
    // The sizes are asserted before the loop because it indexes both sides with the same i. The
    // same holds for the attributes below.
    ASSERT_EQ(t->ctorArgNames.size(), c.ctor.size());
    for (std::size_t i = 0; i < c.ctor.size(); ++i) {
      EXPECT_EQ(t->ctorArgNames[i], c.ctor[i].name);
      EXPECT_EQ(t->ctorArgTypes[i], c.ctor[i].typeName);
    }
    // Attributes are matched by position and not by id, since ids repeat: the poller has three
    // attributes with id 0.
    ASSERT_EQ(t->attrs.size(), c.attrs.size());
    for (std::size_t i = 0; i < c.attrs.size(); ++i) {
      auto const& want = c.attrs[i];
      auto const& got = *t->attrs[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name(), want.name);
      EXPECT_EQ(got.id(), want.id);
      EXPECT_EQ(got.typeName(), want.type);
      EXPECT_EQ(got.flags().word1, want.word1);
      EXPECT_EQ(got.flags().word2, want.word2);
      EXPECT_EQ(got.introspection(), want.marks);
      EXPECT_EQ(got.args(), want.args);
      EXPECT_EQ(got.keyTypeName(), want.keyType);
      EXPECT_EQ(got.keyAttrName(), want.keyName);
    }
  }
}

// isA against a registered base holds for every type of the library: its type
// object's parent is the base it is registered with (none for none).
TEST(Registration, EachLibraryTypeObjectsParentIsItsRegisteredBase) {
  // Counts the types that pass the filter, so that the test can't succeed by checking none.
  std::size_t checked = 0;
  for (Zyn::String8 const& name : Zyn::TypeRegistry::typeNames()) {
    Zyn::RegisteredType const* t = Zyn::TypeRegistry::type(name);
    // Skips the platform's own types; the three namespaces are those of the library's units.
    if (t->nameSpace != "Pellix" && t->nameSpace != "Mdio" && t->nameSpace != "MdioVorn") continue;
    SCOPED_TRACE(name);
    ++checked;
    // Holds for types without a base too: then both sides have to be null.
    EXPECT_EQ(t->type->parentType(), t->base);
    if (t->base) {
      EXPECT_TRUE(t->type->isA(t->base));
    }
  }
  // A lower bound, so that further types can be added without an edit here.
  EXPECT_GE(checked, 22u);
  // The poller's registered base is Zyn::Entity::NotifieeConst, so this holds only if isA follows
  // the chain of parents beyond the first one.
  EXPECT_TRUE(Pellix::MdioMountCompletePoller::_fwkType()->isA(Zyn::ZynType::typeNode("Zyn::PtrInterface")));
}

// The test environment has already registered everything, so each of the three calls below is a
// repeat and has to leave the registry as it was.
TEST(Registration, RunsOncePerProcess) {
  auto const before = Zyn::TypeRegistry::typeNames();
  Zyn::RegisteredType const* client = Zyn::TypeRegistry::type("Pellix::Client");
  // A copy, not a reference: a reference would follow any change and make the comparison at the
  // end pass by itself.
  auto const attrs = client->attrs;
  Pellix::registerPellixClientTypes();
  Pellix::registerPellixTypes();
  Zyn::IntrospectionReactor::doRegisterAll();
  EXPECT_EQ(Zyn::TypeRegistry::typeNames(), before);
  EXPECT_EQ(Zyn::TypeRegistry::type("Pellix::Client")->attrs, attrs);
}

// Every type that the units name as a base or as an attribute or argument type
// is registered, and found by name in the type tree.
TEST(Registration, ThePlatformsTypesAreThere) {
  // A name that a unit starts to use as a base, attribute type or argument type has to be added to
  // this list by hand.
  for (char const* name :
       {"Zyn::Entity", "Zyn::Entity::NotifieeConst", "Zyn::PtrInterface", "Zyn::PtrInterface::NotifieeConst",
        "Zyn::Clock", "Zyn::Clock::NotifieeConst", "Zyn::Dir", "Zyn::ActivityConfig", "Zyn::Name", "Zyn::String",
        "bool", "U16", "U5", "Zyn::Builtin<bool>", "Zyn::Builtin<unsigned char>", "Zyn::Builtin<unsigned short>",
        "Zyn::Builtin<unsigned int>", "Zyn::Builtin<double>", "Zyn::Builtin<Zyn::String8>", "Zyn::Builtin<void*>",
        "QuorlClient::Client", "QuorlClient::Status", "QuorlClient::StatusReactor", "QuorlClient::Callback",
        "QuorlClient::Xid", "Hardware::Vorn", "Hardware::VornDesc", "Hardware::VornRequest", "Hardware::Mdio::Device",
        "Hardware::QuorlAccelId", "Hardware::QuorlAgentId", "Hardware::Mdio::BusId", "Hardware::Mdio::PortAddr"}) {
    SCOPED_TRACE(name);
    // Two separate lookups: the type tree and the registry both have to know the name.
    EXPECT_NE(Zyn::ZynType::typeNode(name), nullptr);
    EXPECT_NE(Zyn::TypeRegistry::type(name), nullptr);
  }
  // The attributes that Pellix::Client copies come from this list. It registers 149 and 263 anew,
  // so its table starts with 6, 260, 261, 264 and 265, and the other two follow among its own. A
  // change of ids here also changes that table.
  auto const* bus = Zyn::TypeRegistry::type("QuorlClient::Client");
  std::vector<Zyn::AttributeId> ids;
  for (auto const& a : bus->attrs) ids.push_back(a->id());
  EXPECT_EQ(ids, (std::vector<Zyn::AttributeId>{6, 149, 260, 261, 263, 264, 265}));
}

}  // namespace
