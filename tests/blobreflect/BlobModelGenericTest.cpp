// The blob model through the generic interface: the type objects' constructors,
// every attribute's codes and refusals, the argument lists of the instantiating
// collections, the const wrapper, iteration and the adapters.
#include "blobreflect/BlobReflectKit.h"

namespace {

using namespace blobReflectTest;
using Mdio::MdioOp;

// The initializer runs before main, so the environment is registered in time for its set-up to
// come ahead of the first test. GoogleTest takes ownership of the object, which therefore must not
// be deleted here; the pointer exists just to give the call a place at namespace scope.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new Registered);

// Builds the operation that tests compare against. The key goes in through the constructor because
// it is fixed from then on: AnOperationsFields shows that a generic write of opKey is refused,
// while addr and data stay writable.
MdioOp op(U32 key, std::uint32_t addr, std::uint16_t data) {
  MdioOp o(key);
  o.addrIs(U21(addr));
  o.dataIs(data);
  return o;
}

// Makes the directory from an argument list with exactly one entry, its name, and gets back to the
// C++ object through the wrapper's type check. A fresh directory has no parent, and its wrapper
// allows changes.
TEST(BlobModelGeneric, TheDirectoryIsMadeByItsTypeObject) {
  G::Ptr dir = construct("Mdio::BlobDir", list({name("blobs")}));
  auto d = Zyn::ptr_cast<Mdio::BlobDir>(dir->cast(Mdio::BlobDir::_fwkType()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name(), "blobs");
  EXPECT_EQ(d->parent(), nullptr);
  EXPECT_FALSE(dir->isConst());
  // The kind of refusal tells what was wrong with the arguments. An absent entry and a null entry
  // both give a TypeException naming the argument, a value that is no list names the list type,
  // and one entry too many gives an UnknownArgException naming the type under construction.
  expectRefused<Zyn::TypeException>([] { construct("Mdio::BlobDir", list({})); }, "name");
  expectRefused<Zyn::TypeException>([] { construct("Mdio::BlobDir", list({nullptr})); }, "name");
  expectRefused<Zyn::TypeException>([] { construct("Mdio::BlobDir", name("blobs")); }, "Zyn::GenericIf::List_");
  expectRefused<Zyn::TypeException>([] { construct("Mdio::BlobDir", nullptr); }, "Zyn::GenericIf::List_");
  expectRefused<Zyn::UnknownArgException>([] { construct("Mdio::BlobDir", list({name("a"), name("b")})); },
                                          "BlobDir");
  // The other entities are made only through their parents' collections.
  for (char const* type : {"Mdio::Bloblet", "Mdio::Blob", "Mdio::BlobGroup"}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(construct(type, list({str("x"), str("y")})), Zyn::Exception);
  }
}

// Unlike the directory's name, the key here is optional: an empty list gives the default
// operation. A null entry is still refused, so leaving an argument out and passing it empty are
// different things.
TEST(BlobModelGeneric, TheOperationsTypeObject) {
  EXPECT_EQ(value<MdioOp>(construct("Mdio::MdioOp", list({}))), MdioOp());
  EXPECT_EQ(value<MdioOp>(construct("Mdio::MdioOp", list({num(7)}))), MdioOp(7));
  expectRefused<Zyn::UnknownArgException>([] { construct("Mdio::MdioOp", list({num(7), num(8)})); }, "MdioOp");
  expectRefused<Zyn::TypeException>([] { construct("Mdio::MdioOp", list({nullptr})); }, "opKey");
  expectRefused<Zyn::TypeException>([] { construct("Mdio::MdioOp", num(7)); }, "Zyn::GenericIf::List_");
  // A missing raw value wraps the default operation.
  MdioOp const raw = op(3, 0x1234, 9);
  EXPECT_EQ(value<MdioOp>(Zyn::genericIf(typeNamed("Mdio::MdioOp"), &raw, false)), raw);
  // The cast makes the null a raw value pointer, the same kind of argument as the address passed
  // just above.
  EXPECT_EQ(value<MdioOp>(Zyn::genericIf(typeNamed("Mdio::MdioOp"), static_cast<void const*>(nullptr), false)),
            MdioOp());
}

// The text comes from valueToStrep instead of a literal, so this checks that writing and parsing
// agree without fixing the format itself. The parser must use up the whole text: a valid form
// followed by " x" is a RangeException, not a value with the rest ignored.
TEST(BlobModelGeneric, AnOperationFromItsTextForm) {
  MdioOp const o = op(1, 0x10, 255);
  EXPECT_EQ(value<MdioOp>(Zyn::genericIfFromText(typeNamed("Mdio::MdioOp"), Mdio::valueToStrep(o))), o);
  EXPECT_THROW(Zyn::genericIfFromText(typeNamed("Mdio::MdioOp"), Mdio::valueToStrep(o) + " x"), Zyn::RangeException);
}

// Ids 2, 3 and 4 are opKey, addr and data, while id 0 carries the operators that concern the value
// as a whole: equal, notEqual and logicalNot. The writes change the wrapped value in place, so the
// later comparisons see address 0x1fffff and data 7.
TEST(BlobModelGeneric, AnOperationsFields) {
  G::Ptr o = g(op(1, 0x10, 255));
  EXPECT_EQ(value<std::uint32_t>(o->attributeOp(o->attributeId("opKey"), G::read)), 1u);
  EXPECT_EQ(value<U21>(o->attributeOp(3, G::read)), U21(0x10));
  EXPECT_EQ(value<std::uint16_t>(o->attributeOp(4, G::read)), 255u);
  // 0x1fffff has its 21 low bits set, so it exercises the full width of the address. A successful
  // write returns null, not the old or new value.
  EXPECT_EQ(o->attributeOp(3, G::write, nullptr, g(U21(0x1fffff))), nullptr);
  o->attributeOp(4, G::write, nullptr, g(std::uint16_t(7)));
  EXPECT_EQ(value<MdioOp>(o), op(1, 0x1fffff, 7));
  EXPECT_TRUE(value<bool>(o->attributeOp(0, G::equal, nullptr, g(op(1, 0x1fffff, 7)))));
  EXPECT_TRUE(value<bool>(o->attributeOp(0, G::notEqual, nullptr, g(op(1, 0x1fffff, 8)))));
  // logicalNot asks whether the value equals the default: false for this operation, true for a
  // default one.
  EXPECT_FALSE(value<bool>(o->attributeOp(0, G::logicalNot)));
  EXPECT_TRUE(value<bool>(g(MdioOp())->attributeOp(0, G::logicalNot)));

  // Each refusal names the attribute concerned, except that a missing or mistyped operand of an
  // operator is called zynOpArg. The comparison at the end of the test proves that none of the
  // refused calls altered the operation.
  expectRefused<Zyn::OpNotSupportedException>([&] { o->attributeOp(2, G::write, nullptr, num(2)); }, "opKey");
  expectRefused<Zyn::OpNotSupportedException>([&] { o->attributeOp(3, G::remove); }, "addr");
  expectRefused<Zyn::BadIndexAttrException>([&] { o->attributeOp(4, G::read, num(0)); }, "data");
  expectRefused<Zyn::TypeException>([&] { o->attributeOp(3, G::write); }, "addr");
  expectRefused<Zyn::TypeException>([&] { o->attributeOp(0, G::equal); }, "zynOpArg");
  expectRefused<Zyn::TypeException>([&] { o->attributeOp(0, G::equal, nullptr, g(true)); }, "zynOpArg");
  EXPECT_EQ(value<MdioOp>(o), op(1, 0x1fffff, 7));
}

// A model to work on generically: a directory with its wrapper.
class ModelGeneric : public ::testing::Test {
protected:
  // The tests act through one of these two views and check through the other, as both stand for
  // the same directory. The order of declaration matters: gdir is initialized from dir.
  Mdio::BlobDir::Ptr dir = Mdio::blobDirFactory("blobs");
  G::Ptr gdir = Zyn::genericIfOf(dir.ptr(), false);

  // Writes to the instantiating collection with a null key, since the group's name travels as the
  // first list entry. The result wraps the group, whether it was just made or existed before with
  // the same file name.
  G::Ptr group(char const* g_, char const* file) {
    return gdir->attributeOp(Mdio::BlobDir::blobGroupId, G::write, nullptr, list({str(g_), str(file)}));
  }
};

// Builds the tree from the top down through wrappers and checks each step against the model by
// object identity, then takes it apart from the innermost entity outwards.
TEST_F(ModelGeneric, InstantiatingAGroupABlobAndItsBloblets) {
  G::Ptr grp = group("grpA", "fw-1.bin");
  ASSERT_TRUE(grp);
  auto created = dir->blobGroup("grpA");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->filename(), "fw-1.bin");
  EXPECT_EQ(grp->object(), created.ptr());
  // Repeating a creation with equal arguments is harmless and returns the existing group. The same
  // name with another file name must throw and leave the first file name in place, because
  // filename is constant once the group exists.
  EXPECT_EQ(group("grpA", "fw-1.bin")->object(), created.ptr());
  try {
    group("grpA", "fw-2.bin");
    ADD_FAILURE() << "a second file name was accepted";
  } catch (Zyn::NameInUseException const& e) {
    EXPECT_NE(std::string(e.text()).find("_filename"), std::string::npos) << e.text();
  }
  EXPECT_EQ(created->filename(), "fw-1.bin");

  G::Ptr blob = grp->attributeOp(grp->attributeId("blob"), G::write, nullptr, list({str("blob7"), str("v1")}));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->object(), created->blob("blob7").ptr());
  G::Ptr bl = blob->attributeOp(blob->attributeId("bloblet"), G::write, nullptr, list({num(3)}));
  auto b3 = created->blob("blob7")->bloblet(3);
  ASSERT_TRUE(b3);
  EXPECT_EQ(bl->object(), b3.ptr());
  EXPECT_EQ(b3->name(), "3");
  EXPECT_EQ(value<std::uint32_t>(bl->attributeOp(258, G::read)), 3u);
  // Reading an absent key returns null and creates nothing: the count two lines below is still 1,
  // for bloblet 3 alone.
  EXPECT_EQ(blob->attributeOp(Mdio::Blob::blobletId, G::read, num(4)), nullptr);
  EXPECT_EQ(blob->attributeOp(Mdio::Blob::blobletId, G::read, num(3))->object(), b3.ptr());
  EXPECT_EQ(value<std::uint32_t>(blob->attributeOp(Mdio::Blob::blobletId, G::count)), 1u);
  EXPECT_TRUE(value<bool>(blob->attributeOp(Mdio::Blob::blobletId, G::member, num(3))));
  // Removal hands back the entity taken out. b3 keeps the bloblet alive afterwards, which makes it
  // possible to see that its parent link has been cleared.
  EXPECT_EQ(blob->attributeOp(Mdio::Blob::blobletId, G::remove, num(3))->object(), b3.ptr());
  EXPECT_EQ(b3->parent(), nullptr);
  EXPECT_EQ(grp->attributeOp(Mdio::BlobGroup::blobId, G::remove, str("blob7"))->object(),
            blob->object());
  EXPECT_EQ(gdir->attributeOp(Mdio::BlobDir::blobGroupId, G::remove, str("grpA"))->object(), created.ptr());
  EXPECT_EQ(dir->blobGroup("grpA"), nullptr);
}

// A list that runs short, an empty entry, a surplus entry, a key, a value that
// is no list: refused with the names of the table, and nothing is made.
TEST_F(ModelGeneric, TheArgumentListsOfTheInstantiatingCollections) {
  // One valid group and one valid blob serve as targets for the refused calls. They also set the
  // sizes expected at the end: one group, one blob, no bloblet.
  G::Ptr grp = group("grpA", "fw-1.bin");
  G::Ptr blob = grp->attributeOp(Mdio::BlobGroup::blobId, G::write, nullptr, list({str("blob7"), str("v1")}));
  struct Case {
    char const* what;
    G::Ptr target;
    Zyn::AttributeId id;
    G::Ptr key, value;
    char const* refusal;
  };
  // The name reported is that of the first argument that is absent or null. A list of just "g2"
  // gets as far as "filename", while a null followed by "f" already stops at "group". A null value
  // counts as no list, not as an empty one.
  Case const typeCases[] = {
      {"a group without file name", gdir, Mdio::BlobDir::blobGroupId, nullptr, list({str("g2")}), "filename"},
      {"an empty group name", gdir, Mdio::BlobDir::blobGroupId, nullptr, list({nullptr, str("f")}), "group"},
      {"a group of an empty list", gdir, Mdio::BlobDir::blobGroupId, nullptr, list({}), "group"},
      {"a blob of only a key", grp, Mdio::BlobGroup::blobId, nullptr, list({str("b2")}), "version"},
      {"a blob with an empty version", grp, Mdio::BlobGroup::blobId, nullptr, list({str("b2"), nullptr}), "version"},
      {"a bloblet without key", blob, Mdio::Blob::blobletId, nullptr, list({}), "blobletKey"},
      {"a bloblet of no list", blob, Mdio::Blob::blobletId, nullptr, num(1), "Zyn::GenericIf::List_"},
      {"a bloblet of nothing", blob, Mdio::Blob::blobletId, nullptr, nullptr, "Zyn::GenericIf::List_"},
      {"a group of no list", gdir, Mdio::BlobDir::blobGroupId, nullptr, str("g2"), "Zyn::GenericIf::List_"},
  };
  for (auto const& c : typeCases) {
    SCOPED_TRACE(c.what);
    expectRefused<Zyn::TypeException>([&] { c.target->attributeOp(c.id, G::write, c.key, c.value); }, c.refusal);
  }
  // Surplus entries have no argument name to report, so the refusal names the collection instead,
  // and with a different exception type than a list that runs short.
  Case const otherCases[] = {
      {"a surplus group argument", gdir, Mdio::BlobDir::blobGroupId, nullptr, list({str("g2"), str("f"), str("x")}),
       "blobGroup"},
      {"a surplus blob argument", grp, Mdio::BlobGroup::blobId, nullptr, list({str("b2"), str("v"), str("x")}),
       "blob"},
      {"a surplus bloblet argument", blob, Mdio::Blob::blobletId, nullptr, list({num(1), num(2)}), "bloblet"},
  };
  for (auto const& c : otherCases) {
    SCOPED_TRACE(c.what);
    expectRefused<Zyn::UnknownArgException>([&] { c.target->attributeOp(c.id, G::write, c.key, c.value); },
                                            c.refusal);
  }
  // The key belongs in the list and nowhere else. Passing it separately is refused even when both
  // agree, as with key 1 beside a list holding 1.
  expectRefused<Zyn::BadIndexAttrException>(
      [&] { blob->attributeOp(Mdio::Blob::blobletId, G::write, num(1), list({num(1)})); }, "bloblet");
  expectRefused<Zyn::BadIndexAttrException>(
      [&] { gdir->attributeOp(Mdio::BlobDir::blobGroupId, G::write, str("g2"), list({str("g2"), str("f")})); },
      "blobGroup");
  // Looks at the model directly to show that arguments are checked before anything is inserted:
  // neither "g2" nor "b2" was left behind by a call that failed halfway through its list.
  auto g1 = dir->blobGroup("grpA");
  EXPECT_EQ(dir->zynBlobGroupMap().size(), 1u);
  EXPECT_EQ(g1->zynBlobMap().size(), 1u);
  EXPECT_EQ(g1->blob("blob7")->zynBlobletMap().size(), 0u);
}

TEST_F(ModelGeneric, ConstantsAreReadOnlyAndUnsupportedCodesNameTheirAttribute) {
  G::Ptr grp = group("grpA", "fw-1.bin");
  G::Ptr blob = grp->attributeOp(Mdio::BlobGroup::blobId, G::write, nullptr, list({str("blob7"), str("v1")}));
  EXPECT_EQ(value<Zyn::String8>(grp->attributeOp(grp->attributeId("group"), G::read)), "grpA");
  EXPECT_EQ(value<Zyn::String8>(grp->attributeOp(grp->attributeId("filename"), G::read)), "fw-1.bin");
  EXPECT_EQ(value<Zyn::String8>(blob->attributeOp(258, G::read)), "blob7");
  EXPECT_EQ(value<Zyn::String8>(blob->attributeOp(259, G::read)), "v1");
  struct Case {
    G::Ptr target;
    Zyn::AttributeId id;
    int code;
    char const* name;
  };
  // Ids 258 and 259 are the constants of a blob or group and 260 is its collection; in the
  // directory both are collections. The same value "x" goes with each code, and the refusal must
  // name the attribute addressed.
  Case const cases[] = {
      {blob, 258, G::write, "blobKey"},  {blob, 259, G::write, "version"}, {grp, 258, G::write, "group"},
      {grp, 259, G::remove, "filename"}, {blob, 260, G::enq, "bloblet"},   {grp, 260, G::deq, "blob"},
      {gdir, 259, 200, "blobGroup"},     {gdir, 258, G::enq, "blobLoadRequest"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused<Zyn::OpNotSupportedException>([&] { c.target->attributeOp(c.id, c.code, nullptr, str("x")); },
                                                c.name);
  }
  expectRefused<Zyn::BadIndexAttrException>([&] { blob->attributeOp(258, G::read, str("k")); }, "blobKey");
}

// An operation carries its own key, so writes to this collection pass a null key and the key is
// taken from the value. Reading key 9 before anything is stored gives a default operation without
// adding it, which member and count confirm.
TEST_F(ModelGeneric, ABlobletsOperationsAndSettleTime) {
  auto blob = dir->blobGroupIs("grpA", "fw-1.bin")->blobIs("blob7", "v1");
  auto b0 = blob->blobletIs(0);
  G::Ptr bl = Zyn::genericIfOf(b0.ptr(), false);
  Zyn::AttributeId const ops = bl->attributeId("op");
  EXPECT_EQ(ops, 259);
  EXPECT_EQ(value<MdioOp>(bl->attributeOp(ops, G::read, num(9))), MdioOp());
  EXPECT_FALSE(value<bool>(bl->attributeOp(ops, G::member, num(9))));
  EXPECT_EQ(value<std::uint32_t>(bl->attributeOp(ops, G::count)), 0u);
  // The keys go in unsorted to make the iteration below meaningful. The mask keeps the address
  // small: key 3 gives address 3, and 0x80000000 gives 0.
  for (U32 k : {5u, 1u, 3u, 0x80000000u}) bl->attributeOp(ops, G::write, nullptr, g(op(k, k & 0xff, 1)));
  EXPECT_EQ(b0->op(3), op(3, 3, 1));
  EXPECT_EQ(value<std::uint32_t>(bl->attributeOp(ops, G::count)), 4u);
  EXPECT_EQ(value<std::uint32_t>(bl->attributeOp(ops, G::changes)), 4u);
  EXPECT_EQ(value<MdioOp>(bl->attributeOp(ops, G::remove, num(5))), op(5, 5, 1));
  EXPECT_EQ(value<MdioOp>(bl->attributeOp(ops, G::remove, num(5))), MdioOp());
  // changes counts modifications, not entries: four writes and one effective removal make 5. The
  // second removal of key 5 found nothing and is not counted.
  EXPECT_EQ(value<std::uint32_t>(bl->attributeOp(ops, G::changes)), 5u);

  std::vector<std::uint32_t> keys;
  // The iterator is a handle moved on and read through static functions of the generic interface.
  // Key and object are read separately, so the loop checks that they belong to the same entry.
  for (auto it = bl->attributeIteratorConst(ops); G::attributeIterator_nonNull(it); G::attributeIterator_iterInc(it)) {
    keys.push_back(value<std::uint32_t>(G::attributeIterator_iterKey(it)));
    EXPECT_EQ(value<MdioOp>(G::attributeIterator_iterObj(it)).opKey(), keys.back());
  }
  // Key 5 was removed above. 0x80000000 comes last, which shows that keys are ordered as unsigned
  // numbers; a signed comparison would put it first.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 3, 0x80000000u}));

  bl->attributeOp(bl->attributeId("settleTime"), G::write, nullptr, g(0.25));
  EXPECT_EQ(b0->settleTime(), 0.25);
  EXPECT_EQ(value<double>(bl->attributeOp(260, G::read)), 0.25);

  // A missing value is reported under the attribute's name, a missing key under the key's own
  // name, opKey.
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(ops, G::write); }, "op");
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(ops, G::read); }, "opKey");
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(ops, G::remove); }, "opKey");
  expectRefused<Zyn::BadIndexAttrException>([&] { bl->attributeOp(ops, G::write, num(1), g(op(1, 1, 1))); }, "op");
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(260, G::write); }, "settleTime");
  expectRefused<Zyn::OpNotSupportedException>([&] { bl->attributeOp(258, G::write, nullptr, num(4)); },
                                              "blobletKey");
  // A value of another type fails its own type check.
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(260, G::write, nullptr, g(true)); }, "Builtin<bool>");
  expectRefused<Zyn::TypeException>([&] { bl->attributeOp(ops, G::write, nullptr, g(Mdio::BlobWriter::init)); },
                                    "State");
  EXPECT_EQ(b0->settleTime(), 0.25);
  // Four operations written less one removed: the refused calls added nothing.
  EXPECT_EQ(b0->zynOpMap().size(), 3u);
}

// Here the key is not part of the value, so a write must pass it separately. Storing false still
// makes an entry, although a read gives false for an absent key too; member and count tell the two
// apart. Removal returns the stored value, so removing "up" gives true first and false once it is
// gone.
TEST_F(ModelGeneric, TheLoadRequests) {
  Zyn::AttributeId const lr = gdir->attributeId("blobLoadRequest");
  EXPECT_EQ(lr, 258);
  EXPECT_FALSE(value<bool>(gdir->attributeOp(lr, G::read, str("fw"))));
  gdir->attributeOp(lr, G::write, str("fw"), g(false));
  EXPECT_TRUE(value<bool>(gdir->attributeOp(lr, G::member, str("fw"))));
  gdir->attributeOp(lr, G::write, str("up"), g(true));
  EXPECT_TRUE(dir->blobLoadRequest("up"));
  EXPECT_EQ(value<std::uint32_t>(gdir->attributeOp(lr, G::count)), 2u);
  EXPECT_TRUE(value<bool>(gdir->attributeOp(lr, G::remove, str("up"))));
  EXPECT_FALSE(value<bool>(gdir->attributeOp(lr, G::remove, str("up"))));
  expectRefused<Zyn::TypeException>([&] { gdir->attributeOp(lr, G::write, nullptr, g(true)); }, "zyn_index");
  expectRefused<Zyn::TypeException>([&] { gdir->attributeOp(lr, G::write, str("x")); }, "blobLoadRequest");
  expectRefused<Zyn::TypeException>([&] { gdir->attributeOp(lr, G::read); }, "zyn_index");
  EXPECT_FALSE(dir->blobLoadRequest("x"));
}

// Id 999 is among the attributes tried, so constness must be tested before the attribute is even
// looked up. Three wrappers, five ids and five codes make 75 refused calls, after which the
// collections are unchanged.
TEST_F(ModelGeneric, AConstWrapperRefusesEveryChangeBeforeAnythingElse) {
  auto blob = dir->blobGroupIs("grpA", "fw-1.bin")->blobIs("blob7", "v1");
  auto b0 = blob->blobletIs(0);
  G::Ptr const cdir = Zyn::genericIfOf(dir.ptr(), true);
  G::Ptr const cblob = Zyn::genericIfOf(blob.ptr(), true);
  G::Ptr const cbl = Zyn::genericIfOf(b0.ptr(), true);
  for (G::Ptr const& w : {cdir, cblob, cbl})
    for (Zyn::AttributeId id : {258, 259, 260, 6, 999})
      for (int code : {128, 129, 130, 131, 255}) {
        SCOPED_TRACE(id);
        // Even with a key on an attribute that takes none, or no value at all.
        expectRefused<Zyn::ConstException>([&] { w->attributeOp(id, code, str("k"), nullptr); }, "");
      }
  EXPECT_EQ(dir->zynBlobGroupMap().size(), 1u);
  EXPECT_EQ(blob->zynBlobletMap().size(), 1u);
  // Reading through a const wrapper gives const wrappers.
  G::Ptr const grp = cdir->attributeOp(259, G::read, str("grpA"));
  EXPECT_TRUE(grp->isConst());
  EXPECT_EQ(value<std::uint32_t>(cblob->attributeOp(260, G::count)), 1u);
}

// The wrapper's type check: the type itself, Zyn::Entity and Zyn::PtrInterface.
TEST_F(ModelGeneric, TheTypeCheckOfAWrapper) {
  auto grp = dir->blobGroupIs("grpA", "fw-1.bin");
  G::Ptr ggrp = Zyn::genericIfOf(grp.ptr(), false);
  EXPECT_EQ(ggrp->cast(Mdio::BlobGroup::_fwkType()).ptr(), grp.ptr());
  EXPECT_EQ(ggrp->cast(Zyn::Entity::_fwkType()).ptr(), grp.ptr());
  EXPECT_EQ(ggrp->cast(typeNamed("Zyn::PtrInterface")).ptr(), grp.ptr());
  // The refusal names the type of the wrapped object, not the type asked for.
  expectRefused<Zyn::TypeException>([&] { ggrp->cast(Mdio::Blob::_fwkType()); }, "BlobGroup");
  expectRefused<Zyn::TypeException>([&] { gdir->cast(Mdio::BlobGroup::_fwkType()); }, "BlobDir");
}

// Ids have meaning only together with a type: 260 is bloblet on a blob but settleTime on a
// bloblet. Likewise fwkKey resolves to 0 on a blob and is unknown to the directory.
// attributeString is the way back from id to name.
TEST_F(ModelGeneric, AttributeIdsByName) {
  auto blob = dir->blobGroupIs("grpA", "fw-1.bin")->blobIs("blob7", "v1");
  G::Ptr gblob = Zyn::genericIfOf(blob.ptr(), false);
  G::Ptr gbl = Zyn::genericIfOf(blob->blobletIs(0).ptr(), false);
  EXPECT_EQ(gblob->attributeId("blobKey"), 258);
  EXPECT_EQ(gblob->attributeId("version"), 259);
  EXPECT_EQ(gblob->attributeId("bloblet"), 260);
  EXPECT_EQ(gblob->attributeId("fwkKey"), 0);
  EXPECT_EQ(gblob->attributeId("isNondestructing"), 6);
  EXPECT_EQ(gbl->attributeId("settleTime"), 260);
  EXPECT_EQ(gdir->attributeId("blobGroup"), 259);
  EXPECT_THROW(gdir->attributeId("fwkKey"), Zyn::UnknownAttrException);
  EXPECT_THROW(gblob->attributeId("blobs"), Zyn::UnknownAttrException);
  EXPECT_EQ(gblob->attributeString(260), "bloblet");
}

// Bloblets are made in the order 2, 0, 1 and must be visited as 0, 1, 2, so the order follows the
// key and not the creation. An iterator made with a key starts at that entry.
TEST_F(ModelGeneric, IterationInEachCollectionsOrder) {
  auto blob = dir->blobGroupIs("grpA", "fw-1.bin")->blobIs("blob7", "v1");
  for (U32 k : {2u, 0u, 1u}) blob->blobletIs(k);
  G::Ptr gblob = Zyn::genericIfOf(blob.ptr(), false);
  std::vector<std::uint32_t> keys;
  for (auto it = gblob->attributeIteratorConst(260); G::attributeIterator_nonNull(it);
       G::attributeIterator_iterInc(it)) {
    keys.push_back(value<std::uint32_t>(G::attributeIterator_iterKey(it)));
    G::Ptr e = G::attributeIterator_iterObj(it);
    EXPECT_EQ(e->object(), blob->bloblet(keys.back()).ptr());
  }
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 1, 2}));
  auto from = gblob->attributeIteratorKeyConst(260, num(1));
  EXPECT_EQ(value<std::uint32_t>(G::attributeIterator_iterKey(from)), 1u);

  dir->blobLoadRequestIs("a", true);
  // The counter proves that the loop body ran; without it an empty iteration would pass unnoticed.
  std::size_t n = 0;
  for (auto it = gdir->attributeIteratorConst(258); G::attributeIterator_nonNull(it); G::attributeIterator_iterInc(it)) {
    EXPECT_EQ(value<Zyn::String8>(G::attributeIterator_iterKey(it)), "a");
    EXPECT_TRUE(value<bool>(G::attributeIterator_iterObj(it)));
    ++n;
  }
  EXPECT_EQ(n, 1u);

  G::Ptr grp = Zyn::genericIfOf(dir->blobGroup("grpA").ptr(), false);
  G::Ptr gbl = Zyn::genericIfOf(blob->bloblet(0).ptr(), false);
  struct Case {
    G::Ptr target;
    Zyn::AttributeId id;
    char const* keyName;
  };
  // Starting at a key needs a key: null is refused under the same key names that keyed reads use,
  // not treated as a start from the beginning.
  for (Case const& c : {Case{gbl, 259, "opKey"}, Case{gblob, 260, "blobletKey"}, Case{grp, 260, "blobKey"},
                        Case{gdir, 258, "zyn_index"}, Case{gdir, 259, "group"}}) {
    SCOPED_TRACE(c.keyName);
    expectRefused<Zyn::TypeException>([&] { c.target->attributeIteratorKeyConst(c.id, nullptr); }, c.keyName);
  }
}

// Each listener is attached as soon as its entity exists and before anything is added below it, so
// no event is missed. The template argument is the key type of the entity's collections: strings
// for directory and group, numbers for blob and bloblet.
TEST_F(ModelGeneric, TheAdaptersTellObservers) {
  Heard dirHeard, groupHeard, blobHeard, blobletHeard;
  dirHeard.listen<Zyn::String8>(gdir);
  G::Ptr grp = group("grpA", "fw-1.bin");
  groupHeard.listen<Zyn::String8>(grp);
  G::Ptr blob = grp->attributeOp(260, G::write, nullptr, list({str("blob7"), str("v1")}));
  blobHeard.listen<std::uint32_t>(blob);
  G::Ptr bl = blob->attributeOp(260, G::write, nullptr, list({num(0)}));
  blobletHeard.listen<std::uint32_t>(bl);
  bl->attributeOp(259, G::write, nullptr, g(op(4, 1, 1)));
  bl->attributeOp(260, G::write, nullptr, g(0.5));
  // These changes bypass the wrapper and go straight to the directory, yet the listener attached
  // through gdir must hear them too.
  dir->blobLoadRequestIs("k", true);
  dir->isNondestructingIs(true);
  dir->isNondestructingIs(false);
  using E = std::vector<std::pair<Zyn::AttributeId, std::string>>;
  // Events pair the attribute id with the key as text, or "-" where there is no key. They stay
  // with the entity that changed: the directory hears of group "grpA" but not of the blob inside
  // it. Setting isNondestructing to true and back gives two events.
  EXPECT_EQ(dirHeard.events, (E{{259, "grpA"}, {258, "k"}, {6, "-"}, {6, "-"}}));
  EXPECT_EQ(groupHeard.events, (E{{260, "blob7"}}));
  EXPECT_EQ(blobHeard.events, (E{{260, "0"}}));
  EXPECT_EQ(blobletHeard.events, (E{{259, "4"}, {260, "-"}}));
}

}  // namespace
