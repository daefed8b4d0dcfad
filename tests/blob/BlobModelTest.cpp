// The blob model: the MDIO operation value (text form, parser), the bloblet's
// operations and settle time, and the instantiating and value collections of blobs,
// groups and the directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "BlobKit.h"

namespace {

using blobTest::attach;
using blobTest::nameInUseText;
using blobTest::rangeText;
using blobTest::Strings;
using Mdio::MdioOp;

// ---- MdioOp -------------------------------------------------------------------------------

MdioOp op(U32 key, std::uint32_t addr, std::uint16_t data) {
  // The setters are used rather than raw fields, so an address out of range throws here as well.
  MdioOp o(key);
  o.addrIs(addr);
  o.dataIs(data);
  return o;
}

TEST(MdioOpValue, TextFormShowsEveryFieldInIdOrder) {
  EXPECT_EQ(Mdio::valueToStrep(op(1, 0, 255)), "Value('Mdio::MdioOp', ** {'opKey': 1, 'addr': 0, 'data': 255})");
  EXPECT_EQ(Mdio::valueToStrep(MdioOp()), "Value('Mdio::MdioOp', ** {'opKey': 0, 'addr': 0, 'data': 0})");
  // The largest value of each field: 32 bits of key, 21 of address and 16 of data. The text must
  // carry them back without loss.
  MdioOp const top = op(0xffffffff, 0x1fffff, 0xffff);
  EXPECT_EQ(Zyn::strepToValue<MdioOp>(Mdio::valueToStrep(top)), top);
}

// Each unequal pair differs in one field only, so a field left out of the comparison would show.
// The negation is true for the default value, and one nonzero field is enough to make it false.
TEST(MdioOpValue, EqualityAndDefault) {
  EXPECT_EQ(op(1, 2, 3), op(1, 2, 3));
  EXPECT_NE(op(1, 2, 3), op(2, 2, 3));
  EXPECT_NE(op(1, 2, 3), op(1, 3, 3));
  EXPECT_NE(op(1, 2, 3), op(1, 2, 4));
  EXPECT_TRUE(!MdioOp());
  EXPECT_FALSE(!op(0, 0, 1));
}

// 0x200000 is 2 to the power 21, the first value that does not fit. The refusal comes before the
// store, so the address keeps its old value.
TEST(MdioOpValue, AddressBeyond21BitsIsRefused) {
  MdioOp o(1);
  EXPECT_EQ(rangeText([&] { o.addrIs(0x200000); }), "U21::value < 0 or > 0x001fffff not allowed");
  EXPECT_EQ(rangeText([&] { o.addrIs(-1); }), "U21::value < 0 or > 0x001fffff not allowed");
  EXPECT_EQ(o.addr().value(), 0u);
}

// Rows with an error leave out the last three members, which are then zero and not looked at.
struct ParseCase {
  char const* text;
  char const* error;  // null: parses to the value below
  U32 key;
  std::uint32_t addr;
  std::uint16_t data;
};

// Attributes may come in any order, missing ones keep their default, and the last of a repeated
// one wins. Key and data wrap to their width: 65537 is 65536 + 1 and gives 1, 4294967298 is 2^32 +
// 2 and gives 2, and -1 gives 0xffffffff. The address is checked instead, so 2097152, which is
// 0x200000, and -1 are refused with the attribute's name in front.
ParseCase const parseCases[] = {
    {"Value('Mdio::MdioOp', ** {})", nullptr, 0, 0, 0},
    {"Value('Mdio::MdioOp', ** {'addr': 7})", nullptr, 0, 7, 0},
    {"Value('Mdio::MdioOp', ** {'data': 2, 'opKey': 9, 'addr': 3})", nullptr, 9, 3, 2},
    {"Value('Mdio::MdioOp', ** {'data': 1, 'data': 5})", nullptr, 0, 0, 5},
    {"Value('Mdio::MdioOp', ** {'data': 65537})", nullptr, 0, 0, 1},
    {"Value('Mdio::MdioOp', ** {'opKey': 4294967298})", nullptr, 2, 0, 0},
    {"Value('Mdio::MdioOp', ** {'opKey': -1})", nullptr, 0xffffffff, 0, 0},
    {" Value ( 'Mdio::MdioOp' , ** { 'addr' : 0x10 } ) ", nullptr, 0, 16, 0},
    {"Value('Mdio::MdioOp', ** {'addr': 2097152})", "addr: U21::value < 0 or > 0x001fffff not allowed"},
    {"Value('Mdio::MdioOp', ** {'addr': -1})", "addr: U21::value < 0 or > 0x001fffff not allowed"},
    {"Value('Mdio::MdioOp', ** {'mask': 1})", "MdioOp has no such attribute: mask"},
    {"Value('Mdio::MdioOp', ** {'addr': 1", "premature end of value type MdioOp"},
    {"Value('Mdio::MdioOp', ** {", "premature end of value type MdioOp"},
    {"Value('Mdio::MdioOp', ** {}) x", "junk at column 29 deserializing Value('Mdio::MdioOp', ** {}) x"},
    {"Value('Pellix::Request', ** {})", "expected ' 'Mdio::MdioOp'' at column 7"},
};

TEST(MdioOpValue, ParserTable) {
  for (auto const& c : parseCases) {
    SCOPED_TRACE(c.text);
    if (c.error) {
      EXPECT_EQ(rangeText([&] { Zyn::strepToValue<MdioOp>(c.text); }), c.error);
      continue;
    }
    MdioOp const o = Zyn::strepToValue<MdioOp>(c.text);
    EXPECT_EQ(o, op(c.key, c.addr, c.data));
  }
}

// ---- bloblet ---------------------------------------------------------------------------------

class BlobletLog : public Mdio::Bloblet::NotifieeConst {
public:
  Strings events;
  void onOp(U32 const& key) override { events.push_back("op " + std::to_string(key)); }
  void onSettleTime() override { events.push_back("settle"); }
};

struct BlobletFixture : ::testing::Test {
  blobTest::Model m;
  // Members are initialised in the order they are declared: the model first, then the bloblet,
  // then its log. The log is attached last and so starts without events.
  Mdio::Bloblet::Ptr b = m.blob->blobletIs(12);
  Zyn::Ptr<BlobletLog> log = attach(Zyn::Ptr<BlobletLog>(new BlobletLog), b);
};

TEST_F(BlobletFixture, IsNamedByItsKeyAndParentedByItsBlob) {
  EXPECT_EQ(b->name(), "12");
  EXPECT_EQ(b->blobletKey(), 12u);
  EXPECT_EQ(b->fwkKey(), 12u);
  EXPECT_EQ(b->parent(), m.blob.ptr());
  // 260 is the id of the bloblet collection in the blob, not of an attribute of the bloblet; see
  // AttributeNames.
  EXPECT_EQ(b->parentAttrId(), 260);
  EXPECT_EQ(b->settleTime(), 0.0);
}

TEST_F(BlobletFixture, OpIsInsertsOverwritesInPlaceAndSkipsEqual) {
  b->opIs(op(1, 10, 100));
  // With one operation stored, the iterator stands on the node of key 1. The same node at the end
  // shows that a new value is written into the existing entry, not put in by removing and
  // inserting.
  auto const node = b->opIteratorConst().node();
  b->opIs(op(1, 10, 100));
  EXPECT_EQ(log->events, (Strings{"op 1"}));
  b->opIs(op(1, 11, 100));
  EXPECT_EQ(log->events, (Strings{"op 1", "op 1"}));
  EXPECT_EQ(b->op(1), op(1, 11, 100));
  EXPECT_EQ(b->opIteratorConst().node(), node);
}

// Removing or reading an absent key gives a default operation, so the return value alone cannot
// tell "absent" from a stored default; isMemberOf can. Insertion and removal send the same
// notification with the key, hence two equal events.
TEST_F(BlobletFixture, OpDelOfAbsentKeyGivesDefaultSilently) {
  EXPECT_EQ(b->opDel(4), MdioOp());
  EXPECT_EQ(b->op(4), MdioOp());
  EXPECT_TRUE(log->events.empty());
  b->opIs(op(4, 1, 2));
  EXPECT_EQ(b->opDel(4), op(4, 1, 2));
  EXPECT_EQ(log->events, (Strings{"op 4", "op 4"}));
  EXPECT_FALSE(b->opIteratorConst().isMemberOf(4));
}

TEST_F(BlobletFixture, OpsIterateInUnsignedKeyOrderAndDelAllNotifiesEach) {
  // 0x7fffffff and 0x80000000 are neighbours as unsigned numbers. Compared as signed, the second
  // would be negative and come first.
  for (U32 k : {5u, 1u, 0x80000000u, 3u, 0x7fffffffu}) b->opIs(op(k, 0, 0));
  std::vector<U32> keys;
  for (auto it = b->opIteratorConst(); it.nonNull(); ++it) keys.push_back(it->opKey());
  EXPECT_EQ(keys, (std::vector<U32>{1, 3, 5, 0x7fffffff, 0x80000000u}));
  log->events.clear();
  b->opDelAll();
  // Removing everything notifies once per key, in key order. The last two keys are the hexadecimal
  // ones above in decimal.
  EXPECT_EQ(log->events, (Strings{"op 1", "op 3", "op 5", "op 2147483647", "op 2147483648"}));
  EXPECT_FALSE(b->opIteratorConst().nonNull());
}

// The time starts at 0.0, so setting 0.0 is silent, and a negative time is stored as given. NaN is
// not equal to itself, so setting it twice counts as two changes: one event for -2.5 and two for
// NaN.
TEST_F(BlobletFixture, SettleTimeEqualNegativeAndNaN) {
  b->settleTimeIs(0.0);
  EXPECT_TRUE(log->events.empty());
  b->settleTimeIs(-2.5);
  EXPECT_EQ(b->settleTime(), -2.5);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  b->settleTimeIs(nan);
  b->settleTimeIs(nan);
  EXPECT_TRUE(std::isnan(b->settleTime()));
  EXPECT_EQ(log->events, (Strings{"settle", "settle", "settle"}));
}

// The exception of a notifiee does not reach the caller of the setter. It is kept at the notifiee
// with the id of the attribute being notified, 259 for op and 260 for settleTime. The notifiee
// attached later is still called and the new value stays.
TEST_F(BlobletFixture, ThrowingNotifieeGetsTheAttributeIdAndOthersAreStillCalled) {
  struct Thrower : Mdio::Bloblet::NotifieeConst {
    void onOp(U32 const&) override { throw Zyn::RangeException("boom"); }
    void onSettleTime() override { throw Zyn::RangeException("boom"); }
  };
  auto thrower = attach(Zyn::Ptr<Thrower>(new Thrower), b);
  auto after = attach(Zyn::Ptr<BlobletLog>(new BlobletLog), b);
  b->opIs(op(2, 0, 0));
  EXPECT_EQ(thrower->lastExceptionId(), 259);
  b->settleTimeIs(1.0);
  EXPECT_EQ(thrower->lastExceptionId(), 260);
  EXPECT_EQ(after->events, (Strings{"op 2", "settle"}));
  EXPECT_EQ(b->op(2), op(2, 0, 0));
}

// ---- blob, group, directory ----------------------------------------------------------------------

template <class X>
class CollectionLog : public X::NotifieeConst {
public:
  Strings events;
  // These are not marked override because each X declares only some of them. Those it does declare
  // are overridden all the same, since the signatures match.
  void onBloblet(U32 const& k) { events.push_back("bloblet " + std::to_string(k)); }
  void onBlob(Zyn::String8 const& k) { events.push_back("blob " + k); }
  void onBlobGroup(Zyn::String8 const& k) { events.push_back("group " + k); }
  void onBlobLoadRequest(Zyn::String8 const& k) { events.push_back("load " + k); }
};
// The override here makes the compiler reject a signature that no longer matches the model's. The
// qualified call is not virtual, so it reaches the base version and does not call itself.
struct BlobLog : CollectionLog<Mdio::Blob> {
  void onBloblet(U32 const& k) override { CollectionLog::onBloblet(k); }
};
struct GroupLog : CollectionLog<Mdio::BlobGroup> {
  void onBlob(Zyn::String8 const& k) override { CollectionLog::onBlob(k); }
};
struct DirLog : CollectionLog<Mdio::BlobDir> {
  void onBlobGroup(Zyn::String8 const& k) override { CollectionLog::onBlobGroup(k); }
  void onBlobLoadRequest(Zyn::String8 const& k) override { CollectionLog::onBlobLoadRequest(k); }
};

TEST(Blob, BlobletIsCreatesOnceAndIteratesInKeyOrder) {
  auto blob = Mdio::Blob::BlobIs("b", "v");
  auto log = attach(Zyn::Ptr<BlobLog>(new BlobLog), blob);
  auto three = blob->blobletIs(3);
  // Asking again for an existing key returns the same bloblet without a second notification.
  EXPECT_EQ(blob->blobletIs(3), three);
  EXPECT_EQ(log->events, (Strings{"bloblet 3"}));
  blob->blobletIs(2);
  blob->blobletIs(0);
  blob->blobletIs(1);
  std::vector<U32> keys;
  for (auto it = blob->blobletIteratorConst(); it.nonNull(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<U32>{0, 1, 2, 3}));
  EXPECT_EQ(blob->bloblet(7), nullptr);
  EXPECT_EQ(blob->blobletDel(7), nullptr);
  // Four creations and nothing else: looking up or removing the absent key 7 returns null
  // silently.
  EXPECT_EQ(log->events.size(), 4u);

  // The removed bloblet is handed back and lives on through the pointer held here, but without its
  // parent.
  EXPECT_EQ(blob->blobletDel(3), three);
  EXPECT_EQ(three->parent(), nullptr);
  log->events.clear();
  blob->blobletDelAll();
  EXPECT_EQ(log->events, (Strings{"bloblet 0", "bloblet 1", "bloblet 2"}));
}

// The version is fixed when the blob is made. The same key with the same version finds the
// existing blob; with another version it throws, and neither replaces the blob nor returns one
// that does not match.
TEST(Blob, ReinstantiatingWithAnotherVersionIsNameInUse) {
  auto dir = Mdio::blobDirFactory("d");
  auto group = dir->blobGroupIs("g", "f.bin");
  auto log = attach(Zyn::Ptr<GroupLog>(new GroupLog), group);
  auto blob = group->blobIs("k", "v1");
  EXPECT_EQ(group->blobIs("k", "v1"), blob);
  EXPECT_EQ(log->events, (Strings{"blob k"}));
  EXPECT_EQ(nameInUseText([&] { group->blobIs("k", "v2"); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute _version has a different "
            "value of 'v2' than the current value of 'v1' not allowed");
  // The refused call leaves no trace: same blob, same version, no further event.
  EXPECT_EQ(group->blob("k"), blob);
  EXPECT_EQ(blob->version(), "v1");
  EXPECT_EQ(blob->parent(), group.ptr());
  EXPECT_EQ(blob->parentAttrId(), 260);
  EXPECT_EQ(log->events.size(), 1u);
}

// The filename plays the part for a group that the version plays for a blob: it must match when an
// existing key is asked for again.
TEST(BlobGroup, ReinstantiatingWithAnotherFilenameIsNameInUse) {
  auto dir = Mdio::blobDirFactory("d");
  auto log = attach(Zyn::Ptr<DirLog>(new DirLog), dir);
  auto group = dir->blobGroupIs("g", "f.bin");
  EXPECT_EQ(dir->blobGroupIs("g", "f.bin"), group);
  EXPECT_EQ(nameInUseText([&] { dir->blobGroupIs("g", "other.bin"); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute _filename has a different "
            "value of 'other.bin' than the current value of 'f.bin' not allowed");
  EXPECT_EQ(group->filename(), "f.bin");
  EXPECT_EQ(group->parent(), dir.ptr());
  // 259 is the directory's blobGroup attribute, whereas a blob's parent attribute is 260, the
  // group's blob.
  EXPECT_EQ(group->parentAttrId(), 259);
  EXPECT_EQ(log->events, (Strings{"group g"}));
}

// Each directory looks up keys in its own collection, so two groups named "g" may have different
// filenames, and their blobs "k" different versions, without a name conflict.
TEST(BlobGroup, KeysAreLocalToTheirCollection) {
  auto d1 = Mdio::blobDirFactory("d1");
  auto d2 = Mdio::blobDirFactory("d2");
  auto g1 = d1->blobGroupIs("g", "a.bin");
  auto g2 = d2->blobGroupIs("g", "b.bin");
  EXPECT_NE(g1, g2);
  EXPECT_NE(g1->blobIs("k", "v"), g2->blobIs("k", "w"));
}

// Removal detaches the group from the directory and goes no deeper. The second removal finds
// nothing, returns null and notifies nobody, so the two events are the creation and the first
// removal.
TEST(BlobGroup, RemovedGroupLosesItsParentButItsBlobsKeepTheirs) {
  auto dir = Mdio::blobDirFactory("d");
  auto log = attach(Zyn::Ptr<DirLog>(new DirLog), dir);
  auto group = dir->blobGroupIs("g", "f.bin");
  auto blob = group->blobIs("k", "v");
  EXPECT_EQ(dir->blobGroupDel("g"), group);
  EXPECT_EQ(dir->blobGroupDel("g"), nullptr);
  EXPECT_EQ(group->parent(), nullptr);
  EXPECT_EQ(blob->parent(), group.ptr());
  EXPECT_EQ(log->events, (Strings{"group g", "group g"}));
  // Once the group goes, a blob still held elsewhere survives without parent.
  group = nullptr;
  // The test held the last pointer to the group. Its end clears the blob's parent, so no pointer
  // to a destroyed group is left behind.
  EXPECT_EQ(blob->parent(), nullptr);
  EXPECT_EQ(blob->blobKey(), "k");
}

TEST(BlobGroup, HashedCollectionsWalkEveryElementOnceAndDelAllEmptiesThem) {
  auto dir = Mdio::blobDirFactory("d");
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("g" + std::to_string(i));
  for (auto const& n : names) dir->blobGroupIs(n, "f");
  std::vector<std::string> seen;
  for (auto it = dir->blobGroupIteratorConst(); it.nonNull(); ++it) {
    EXPECT_EQ((*it)->group(), it.key());
    seen.push_back(it.key());
  }
  // The walk order of a hashed collection is not defined, so both lists are sorted before they are
  // compared. An element visited twice or missed would still make them differ.
  std::sort(seen.begin(), seen.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(seen, names);

  // Attached after the groups are made, so the 40 events counted below are all removals.
  auto log = attach(Zyn::Ptr<DirLog>(new DirLog), dir);
  // Holding one group across the removal makes it possible to see that its parent has been
  // cleared.
  auto kept = dir->blobGroup("g7");
  dir->blobGroupDelAll();
  EXPECT_EQ(log->events.size(), 40u);
  EXPECT_FALSE(dir->blobGroupIteratorConst().nonNull());
  EXPECT_EQ(kept->parent(), nullptr);
}

// An absent request reads as false, just like a stored false; only isMemberOf tells them apart.
// Storing false under a new key is therefore a change and notifies, while storing it again does
// not. The three events are the insertion, the change to true and the removal.
TEST(BlobDir, LoadRequestsAreStoredAndNotified) {
  auto dir = Mdio::blobDirFactory("d");
  auto log = attach(Zyn::Ptr<DirLog>(new DirLog), dir);
  EXPECT_FALSE(dir->blobLoadRequest("x"));
  dir->blobLoadRequestIs("x", false);
  EXPECT_TRUE(dir->blobLoadRequestIteratorConst().isMemberOf("x"));
  EXPECT_FALSE(dir->blobLoadRequest("x"));
  dir->blobLoadRequestIs("x", false);
  EXPECT_EQ(log->events, (Strings{"load x"}));
  dir->blobLoadRequestIs("x", true);
  EXPECT_TRUE(dir->blobLoadRequest("x"));
  EXPECT_TRUE(dir->blobLoadRequestDel("x"));
  EXPECT_FALSE(dir->blobLoadRequestDel("x"));
  EXPECT_EQ(log->events, (Strings{"load x", "load x", "load x"}));

  dir->blobLoadRequestIs("a", true);
  dir->blobLoadRequestIs("b", false);
  log->events.clear();
  dir->blobLoadRequestDelAll();
  // Only the number of events is checked, as the order of removal is not something to rely on.
  EXPECT_EQ(log->events.size(), 2u);
  EXPECT_FALSE(dir->blobLoadRequestIteratorConst().nonNull());
}

TEST(BlobDir, TypeObjectMakesADirectoryFromAName) {
  // The lookup takes the full name with its namespace, while the type object gives back the short
  // one.
  auto* type = Zyn::ZynType::typeNode("Mdio::BlobDir");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name(), "BlobDir");
  auto dir = Zyn::ptr_cast<Mdio::BlobDir>(type->newEntity("made"));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->name(), "made");
  // These types are registered and can be looked up, but a blob, for example, also needs a
  // version, which newEntity with its single name cannot supply.
  for (char const* name : {"Mdio::MdioOp", "Mdio::Bloblet", "Mdio::Blob", "Mdio::BlobGroup"})
    EXPECT_NE(Zyn::ZynType::typeNode(name), nullptr) << name;
  // Only the directory is made from a name.
  EXPECT_THROW(Zyn::ZynType::typeNode("Mdio::Blob")->newEntity("x"), Zyn::RangeException);
}

// Ids are counted per class from 258, so the same number means different things: 260 is settleTime
// in a bloblet, bloblet in a blob and blob in a group. The numbers used as parentAttrId and
// lastExceptionId in the tests above can be read from this list.
TEST(BlobDir, AttributeNames) {
  blobTest::Model m({1.0});
  auto b = m.blob->bloblet(0);
  EXPECT_EQ(b->attributeString(258), "blobletKey");
  EXPECT_EQ(b->attributeString(259), "op");
  EXPECT_EQ(b->attributeString(260), "settleTime");
  EXPECT_EQ(b->attributeString(6), "isNondestructing");
  EXPECT_EQ(m.blob->attributeString(258), "blobKey");
  EXPECT_EQ(m.blob->attributeString(259), "version");
  EXPECT_EQ(m.blob->attributeString(260), "bloblet");
  EXPECT_EQ(m.group->attributeString(258), "group");
  EXPECT_EQ(m.group->attributeString(259), "filename");
  EXPECT_EQ(m.group->attributeString(260), "blob");
  EXPECT_EQ(m.dir->attributeString(258), "blobLoadRequest");
  EXPECT_EQ(m.dir->attributeString(259), "blobGroup");
}

}  // namespace
