// The registry's view of the descriptor unit and the access-method unit,
// checked against the tables of Expected.h: types in order, bases, kinds, sizes,
// constructor parameters, and every attribute with id, type, flag words,
// introspection marks, key and arguments; registration runs once and only while
// the reactor is active.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Expected.h"
#include "ReflectKit.h"
#include "mdio/MdioVornDesc.h"

namespace {

using Zyn::RegisteredType;
using Zyn::TypeRegistry;

struct Row {
  std::string name;
  Zyn::AttributeId id;
  std::string type;
  std::uint32_t word1, word2, marks;
  std::string keyType, keyAttr;
  std::vector<Zyn::ArgDecl> args;
  bool operator==(Row const&) const = default;
};
std::ostream& operator<<(std::ostream& os, Row const& r) {
  os << r.name << " id " << r.id << " " << r.type << std::hex << " 0x" << r.word1 << " 0x" << r.word2 << " marks 0x"
     << r.marks << std::dec << " key " << r.keyType << "/" << r.keyAttr << " args";
  for (auto const& a : r.args) os << " " << a.name << ":" << a.typeName;
  return os;
}
Row rowOf(Zyn::ZynAttr const& a) {
  return {a.name(),          a.id(),          a.typeName(),    a.flags().word1, a.flags().word2,
          a.introspection(), a.keyTypeName(), a.keyAttrName(), a.args()};
}
Row rowOf(expected::Attr const& a) {
  return {a.name, a.id, a.type, a.word1, a.word2, a.marks, a.keyType, a.keyAttr, a.args};
}

// The base's attributes (without those the type registers anew), then its own.
std::vector<Row> expectedRows(expected::Type const& t) {
  std::vector<Row> rows;
  if (*t.base) {
    RegisteredType const* base = TypeRegistry::type(t.base);
    EXPECT_TRUE(base) << t.base << " is registered before " << t.fullName;
    if (base)
      for (auto const& a : base->attrs) {
        bool const own =
            std::any_of(t.attrs.begin(), t.attrs.end(), [&](auto const& o) { return a->name() == o.name; });
        if (!own) rows.push_back(rowOf(*a));
      }
  }
  for (auto const& a : t.attrs) rows.push_back(rowOf(a));
  return rows;
}

std::size_t sizeOf(std::string const& fullName) {
  if (fullName == "MdioVorn::VornDesc") return sizeof(MdioVorn::VornDesc);
  if (fullName == "MdioVorn::VornDir") return sizeof(MdioVorn::VornDir);
  if (fullName == "Mdio::VornAddress") return sizeof(Mdio::VornAddress);
  if (fullName == "Mdio::Vorn") return sizeof(Mdio::Vorn);
  return 0;
}

class Registration : public ::testing::Test {
protected:
  static void SetUpTestSuite() { reflkit::registerAll(); }
};

TEST_F(Registration, EachTypeAsItsTableSays) {
  for (auto const* unit : {&expected::descUnit, &expected::vornUnit}) {
    for (auto const& t : *unit) {
      SCOPED_TRACE(t.fullName);
      RegisteredType const* r = TypeRegistry::type(t.fullName);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->type, Zyn::ZynType::typeNode(t.fullName));
      EXPECT_EQ(r->nameSpace, t.nameSpace);
      EXPECT_EQ(r->base, *t.base ? Zyn::ZynType::typeNode(t.base) : nullptr);
      EXPECT_EQ(r->isEntity, t.kind == expected::Kind::entity);
      EXPECT_EQ(r->isValue, t.kind == expected::Kind::value);
      EXPECT_FALSE(r->isEnumType);
      EXPECT_TRUE(r->hasGenericIfSupport);
      EXPECT_EQ(r->size, sizeOf(t.fullName));
      std::vector<Zyn::ArgDecl> ctor;
      for (std::size_t i = 0; i < r->ctorArgNames.size() && i < r->ctorArgTypes.size(); ++i)
        ctor.push_back({r->ctorArgNames[i], r->ctorArgTypes[i]});
      EXPECT_EQ(r->ctorArgNames.size(), r->ctorArgTypes.size());
      EXPECT_EQ(ctor, t.ctorArgs);
      EXPECT_EQ(r->valueAttr, t.valueAttr);

      std::vector<Row> got;
      for (auto const& a : r->attrs) got.push_back(rowOf(*a));
      std::vector<Row> want = expectedRows(t);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "attribute " << i;
    }
  }
}

TEST_F(Registration, EachUnitsTypesInTheirOrder) {
  auto names = TypeRegistry::typeNames();
  auto at = [&](char const* n) { return std::find(names.begin(), names.end(), Zyn::String8(n)) - names.begin(); };
  for (auto const* unit : {&expected::descUnit, &expected::vornUnit})
    for (std::size_t i = 1; i < unit->size(); ++i)
      EXPECT_LT(at((*unit)[i - 1].fullName), at((*unit)[i].fullName)) << (*unit)[i].fullName;
}

// In a process of its own: the library was loaded with the reactor inactive.
TEST(RegistrationRuns, OnlyWhileTheReactorIsActiveAndOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto registered = [] { return TypeRegistry::type("MdioVorn::VornDesc") && TypeRegistry::type("Mdio::Vorn"); };
        bool ok = !registered() && Zyn::ZynType::typeNode("MdioVorn::VornDir") && Zyn::ZynType::typeNode("Mdio::Vorn");
        MdioVorn::registerMdioVornDescTypes();
        Mdio::registerMdioVornTypes();
        ok = ok && !registered();

        reflkit::registerAll();
        ok = ok && registered();
        std::vector<Zyn::ZynAttr*> before;
        for (auto const& a : TypeRegistry::type("MdioVorn::VornDir")->attrs) before.push_back(a.ptr());
        auto const types = TypeRegistry::typeNames().size();
        MdioVorn::registerMdioVornDescTypes();
        Mdio::registerMdioVornTypes();
        std::vector<Zyn::ZynAttr*> after;
        for (auto const& a : TypeRegistry::type("MdioVorn::VornDir")->attrs) after.push_back(a.ptr());
        ok = ok && before == after && types == TypeRegistry::typeNames().size();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
