// The registration of the blob model and the writer unit against their tables:
// types in order with names, base, kind, size and constructor parameters; every
// attribute with id, registered type, flag words, marks, key and arguments; the
// enumerations with their enumerators.
#include <algorithm>
#include <set>

#include "Tables.h"
#include "blobreflect/BlobReflectKit.h"

namespace {

using namespace blobReflectTest;

// The mark values in Tables.h are compared as plain numbers with what introspection() answers, so
// they have to equal the framework's own flags. A difference stops the build here instead of
// failing on many attributes at run time.
static_assert(unsigned(function) == unsigned(Zyn::isFunction) &&
              unsigned(independent) == unsigned(Zyn::isIndependentDomainAttr) &&
              unsigned(internalIndex) == unsigned(Zyn::hasInternalIndex));

// Sizes come from the compiler rather than from the tables, so a changed class layout needs no
// edit there. A type added to the tables needs a line here.
std::size_t sizeOf(std::string const& type) {
  if (type == "Mdio::MdioOp") return sizeof(Mdio::MdioOp);
  if (type == "Mdio::Bloblet") return sizeof(Mdio::Bloblet);
  if (type == "Mdio::Blob") return sizeof(Mdio::Blob);
  if (type == "Mdio::BlobGroup") return sizeof(Mdio::BlobGroup);
  if (type == "Mdio::BlobDir") return sizeof(Mdio::BlobDir);
  if (type == "Mdio::BlobWriter") return sizeof(Mdio::BlobWriter);
  if (type == "Mdio::BlobWriterCreator") return sizeof(Mdio::BlobWriterCreator);
  if (type == "Mdio::BlobWriterRoot") return sizeof(Mdio::BlobWriterRoot);
  // No complete C++ type has size 0, so an unlisted name cannot match a real size in
  // expectRegistered.
  return 0;
}

// The base's registered attributes come first, less those the type registers
// anew under the same name; then the type's own, in table order.
std::vector<AttrRow> expectedAttrs(TypeRow const& row) {
  // Zyn::Entity's attributes are taken from the registry, as the tables do not list them. For
  // Mdio::Bloblet the result is Entity's attributes without isNondestructing, followed by the
  // row's five, with isNondestructing first among them.
  std::vector<AttrRow> out;
  if (row.copiesBase) {
    auto const* base = Zyn::TypeRegistry::type(row.base);
    // ASSERT_NE returns without a value, which a function returning a vector cannot do; hence
    // EXPECT_NE with a separate null check.
    EXPECT_NE(base, nullptr) << row.base;
    if (base)
      for (auto const& a : base->attrs) {
        // The match is by name and not by id, because ids may repeat within a type: several
        // attributes carry id 0.
        bool const renewed = std::any_of(row.attrs.begin(), row.attrs.end(),
                                         [&](AttrRow const& own) { return own.name == a->name(); });
        if (renewed) continue;
        // The initializers follow the field order of AttrRow; the arguments are converted one by
        // one afterwards.
        AttrRow copy{a->name(), a->id(), a->typeName(), a->flags().word1, a->flags().word2, a->introspection(),
                     a->keyTypeName(), a->keyAttrName()};
        for (auto const& arg : a->args()) copy.args.push_back({arg.name, arg.typeName});
        out.push_back(copy);
      }
  }
  out.insert(out.end(), row.attrs.begin(), row.attrs.end());
  return out;
}

// A failed ASSERT leaves this function but not the calling loop, so the remaining rows are still
// checked. The trace names the row concerned.
void expectRegistered(TypeRow const& row) {
  SCOPED_TRACE(row.fullName);
  Zyn::ZynType* type = Zyn::ZynType::typeNode(row.fullName);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name(), row.shortName);
  // A type without a parent is compared as an empty text, which is how the tables write "no base".
  EXPECT_EQ(type->parentType() ? type->parentType()->fullName() : Zyn::String8(), row.base);
  Zyn::RegisteredType const* t = Zyn::TypeRegistry::type(row.fullName);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, type);
  EXPECT_EQ(t->nameSpace, "Mdio");
  EXPECT_EQ(t->base ? t->base->fullName() : Zyn::String8(), row.base);
  // Kind::object shows up as both isValue and isEntity being false.
  EXPECT_EQ(t->isValue, row.kind == Kind::value);
  EXPECT_FALSE(t->isEnumType);
  EXPECT_EQ(t->isEntity, row.kind == Kind::entity);
  EXPECT_TRUE(t->hasGenericIfSupport);
  EXPECT_EQ(t->size, sizeOf(row.fullName));
  // Both lengths are asserted first because the loop indexes the two lists in parallel with the
  // row.
  ASSERT_EQ(t->ctorArgNames.size(), row.ctorArgs.size());
  ASSERT_EQ(t->ctorArgTypes.size(), row.ctorArgs.size());
  for (std::size_t i = 0; i < row.ctorArgs.size(); ++i) {
    EXPECT_EQ(t->ctorArgNames[i], row.ctorArgs[i].name);
    EXPECT_EQ(t->ctorArgTypes[i], row.ctorArgs[i].typeName);
  }
  auto const want = expectedAttrs(row);
  // The count includes the attributes taken from the base. It guards the indexing below and also
  // catches an attribute that the table lacks.
  ASSERT_EQ(t->attrs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto const& w = want[i];
    auto const& got = *t->attrs[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(got.name(), w.name);
    EXPECT_EQ(got.id(), w.id);
    EXPECT_EQ(got.typeName(), w.typeName);
    EXPECT_EQ(got.flags().word1, w.word1);
    EXPECT_EQ(got.flags().word2, w.word2);
    EXPECT_EQ(got.introspection(), w.marks);
    EXPECT_EQ(got.keyTypeName(), w.keyType);
    EXPECT_EQ(got.keyAttrName(), w.keyAttr);
    ASSERT_EQ(got.args().size(), w.args.size());
    for (std::size_t j = 0; j < w.args.size(); ++j) {
      EXPECT_EQ(got.args()[j].name, w.args[j].name);
      EXPECT_EQ(got.args()[j].typeName, w.args[j].typeName);
    }
  }
}

TEST(BlobRegistration, TheBlobModelAsItsTableGivesIt) {
  for (auto const& row : blobModelTypes()) expectRegistered(row);
}

TEST(BlobRegistration, TheWriterUnitsObjectsAsTheirTableGivesThem) {
  for (auto const& row : writerObjectTypes()) expectRegistered(row);
}

TEST(BlobRegistration, TheWritersEnumerations) {
  for (auto const& e : writerEnums()) {
    SCOPED_TRACE(e.fullName);
    Zyn::ZynType* type = Zyn::ZynType::typeNode(e.fullName);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name(), e.shortName);
    EXPECT_EQ(type->parentType(), nullptr);
    Zyn::RegisteredType const* t = Zyn::TypeRegistry::type(e.fullName);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nameSpace, "Mdio");
    EXPECT_EQ(t->base, nullptr);
    EXPECT_TRUE(t->isValue);
    EXPECT_TRUE(t->isEnumType);
    EXPECT_FALSE(t->isEntity);
    EXPECT_TRUE(t->hasGenericIfSupport);
    EXPECT_EQ(t->size, 4u);
    EXPECT_TRUE(t->ctorArgNames.empty());
    EXPECT_EQ(t->valueAttr, "value");
    ASSERT_EQ(t->attrs.size(), e.enumerators.size());
    for (std::size_t i = 0; i < e.enumerators.size(); ++i) {
      auto const& got = *t->attrs[i];
      SCOPED_TRACE(e.enumerators[i].first);
      EXPECT_EQ(got.name(), e.enumerators[i].first);
      // An enumerator's attribute id is its numeric value: State's started has value 2 and so id
      // 2.
      EXPECT_EQ(got.id(), Zyn::AttributeId(e.enumerators[i].second));
      EXPECT_EQ(got.typeName(), e.fullName);
      EXPECT_EQ(got.flags().word1, 0x20001u);
      EXPECT_EQ(got.flags().word2, 0x40200400u);
      EXPECT_EQ(got.introspection(), 0u);
      EXPECT_TRUE(got.args().empty());
    }
  }
}

// Registration order of the registry: each unit's types together, in the
// order of its tables.
TEST(BlobRegistration, EachUnitsTypesInTheirOrder) {
  auto const names = Zyn::TypeRegistry::typeNames();
  auto positionsOf = [&](std::vector<std::string> const& types) {
    std::vector<std::ptrdiff_t> at;
    // A name that is not registered gets the position names.size(), which the ASSERT_LT below
    // turns into a failure.
    for (auto const& t : types) at.push_back(std::find(names.begin(), names.end(), t) - names.begin());
    return at;
  };
  auto const model = positionsOf({"Mdio::MdioOp", "Mdio::Bloblet", "Mdio::Blob", "Mdio::BlobGroup", "Mdio::BlobDir"});
  auto const writer = positionsOf(writerRegistryOrder);
  for (auto const* unit : {&model, &writer}) {
    for (std::size_t i = 0; i < unit->size(); ++i) {
      ASSERT_LT((*unit)[i], std::ptrdiff_t(names.size()));
      if (i) {
        // Neighbouring positions must differ by exactly one, so no foreign type may stand between
        // a unit's types. How the two units lie relative to each other is left open.
        EXPECT_EQ((*unit)[i], (*unit)[i - 1] + 1);
      }
    }
  }
}

TEST(BlobRegistration, RunsOncePerProcess) {
  auto const before = Zyn::TypeRegistry::typeNames();
  // Both lists are copied before the repeated calls. A second registration that added a type, or
  // added attributes to the writer, would make the copies differ from the registry.
  auto const attrs = Zyn::TypeRegistry::type("Mdio::BlobWriter")->attrs;
  Mdio::registerMdioBlobTypes();
  Mdio::registerMdioBlobWriterTypes();
  Zyn::IntrospectionReactor::doRegisterAll();
  EXPECT_EQ(Zyn::TypeRegistry::typeNames(), before);
  EXPECT_EQ(Zyn::TypeRegistry::type("Mdio::BlobWriter")->attrs, attrs);
}

}  // namespace
