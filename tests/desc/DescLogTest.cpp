// The descriptor directory and its descriptors on the attribute log: the records
// that a serving directory sends, and what a mounted one does with good and bad
// records, over an in-memory log.
#include <gtest/gtest.h>

#include "DescKit.h"
#include "attrlog/LogKit.h"
#include "zyn/log/Adapter.h"

namespace {

using namespace desckit;
using MdioVorn::VornDesc;
using MdioVorn::VornDir;
namespace L = Zyn::NboAttrLog;
using Sa = Zyn::Entity::ZynNboAttrLogSa;
using logkit::shape;

// An adapter that carries only isNondestructing: it puts a device on a log, so
// that a descriptor's reference to it can be read there.
class PlainSa : public L::SaOf<Zyn::Entity, L::SaNotifieeOf<Zyn::Entity::Notifiee>> {
public:
  using SaOf::SaOf;
};

// The eight bytes of v, most significant first, as the log writes a 64-bit value: the shift runs
// from 56 down to 0 and char() keeps the low byte of each. u64(900) is six zero bytes, then 0x03
// 0x84.
std::string u64(std::uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += char(v >> (8 * i));
  return s;
}

// The values of one element record. The tests fill it by position, so the order of the fields
// matters: {"b", 0, 1, 2, 3, 9, 0, 701} sets clause to 9 and entityId to 701.
struct Element {
  std::string name;
  // An id on the log; 0 stands for a descriptor without a device.
  std::uint64_t device = 0;
  unsigned accelId = 1, busId = 2, portAddr = 3;
  // A plain number and not the enumeration, so that a record can carry values that Pellix::Clause
  // does not have.
  std::uint32_t clause = 1;
  unsigned agentId = 0;
  // The id that the descriptor's adapter takes on the log. Two descriptors in one test need
  // different ones, since an id already held by another entity is refused.
  std::uint64_t entityId = 700;
};

// The body of an element record (258), field by field.
Zyn::String8 elementBody(Element const& e) {
  // The entity id has to stay last: wrapped() and announcedValues() cut off the final eight bytes
  // to get the name and constructor values alone. With a one-letter name the body has 5 + 8 + 3 +
  // 4 + 1 + 8 = 29 bytes.
  L::Out out;
  out.nextStringIs(e.name);
  out.nextU64Is(e.device);
  out.nextU8Is(std::uint8_t(e.accelId));
  out.nextU8Is(std::uint8_t(e.busId));
  out.nextU8Is(std::uint8_t(e.portAddr));
  out.nextU32Is(e.clause);
  out.nextU8Is(std::uint8_t(e.agentId));
  out.nextU64Is(e.entityId);
  return out.bytes();
}

// A name with its four-byte length in front. It is the whole body of a deletion record, and also
// what a directory is made from.
Zyn::String8 nameBody(std::string const& name) {
  L::Out out;
  out.nextStringIs(name);
  return out.bytes();
}

// The names in a directory, sorted, so that comparisons do not depend on the order of the
// iterator.
std::vector<std::string> names(VornDir const& dir) {
  std::vector<std::string> out;
  for (auto it = dir.vornDescIteratorConst(); it; ++it) out.push_back(it.key());
  std::sort(out.begin(), out.end());
  return out;
}

// Like Route's own defaults, except that the agent id is 0 unless given, and that the three
// addresses must be named.
Route route(unsigned accelId, unsigned busId, unsigned portAddr, Pellix::Clause clause = Pellix::clause45, unsigned agentId = 0) {
  return Route{accelId, busId, portAddr, clause, agentId};
}

// `serving` sends, `mounted` follows it on the other end of the log (bound by
// the serving directory's announcement).
class DescLog : public ::testing::Test {
protected:
  // The handler has to be in place before deliver(), which hands it the announcement. It puts
  // `mounted` on the other end and gives that adapter the announced id; records from the serving
  // end are addressed to this id. The watcher is attached last and so hears nothing of the setup.
  DescLog() {
    servingSa = serving->zynNboAttrLogSaIs(0, pair.a().ptr());
    pair.b()->onOrphanIs([this](Zyn::String8 const& type, Zyn::Name const&, Zyn::EntityId id) {
      EXPECT_EQ(type, "MdioVorn::VornDir");
      mountedSa = mounted->zynNboAttrLogSaIs(0, pair.b().ptr());
      mountedSa->entityIdIs(id);
    });
    servingSa->doSerializeOrphan();
    pair.deliver();
    watcher->attach(mounted);
  }
  // Takes the watcher off `mounted` while both still exist.
  ~DescLog() override { watcher->notifierIs(nullptr); }

  // Decodes what the serving end has sent and empties its buffer. Tests that go on to call
  // pair.deliver() read pending() instead, which leaves the bytes to be delivered.
  std::vector<L::Record> takeSent() { return L::decodeFrames(pair.aOut().pendingDelAll()); }
  // A record for the mounted directory, as if the serving end had sent it.
  Zyn::String8 toMounted(Zyn::AttributeId id, Zyn::String8 const& body, std::uint32_t word2 = 0) const {
    // The adapter's id is the one taken from the announcement, so the record reaches the directory
    // itself and not one of its descriptors. Records for a descriptor are framed in the tests with
    // the descriptor's own id, such as 700.
    L::MsgHeader h(mountedSa->entityId(), id);
    h.word2 = word2;
    return L::frameOf(h, body);
  }
  // Element records carry instantiationWord2 in the header, as those of a serving directory do;
  // deletions and markers are built without it here.
  Zyn::String8 element(Element const& e) const { return toMounted(258, elementBody(e), L::instantiationWord2); }
  // A begin or end marker of a resync of the collection, attribute 258.
  Zyn::String8 marker(L::TransactionType t) const { return L::markerFrameOf(mountedSa->entityId(), 258, t); }
  // Feeds bytes to the mounted end; the text of what it refused, "" when nothing.
  std::string receive(Zyn::String8 const& bytes) {
    // A refusal comes out of handleBytes as an exception. Turning it into text lets a test compare
    // the exact reason and then go on using the same log.
    try {
      pair.b()->handleBytes(bytes);
    } catch (Zyn::Exception const& e) {
      return e.text();
    }
    return "";
  }
  // The descriptor's adapter on one end of a log, or null when it has none there. Many tests use
  // the null to show that a descriptor has left the log.
  Sa* adapterOn(L::Connection& c, VornDesc::Ptr const& d) const { return d->zynNboAttrLogSa(&c).ptr(); }

  // Declared first and so destroyed last: the references to the adapters and directories below are
  // dropped while the connections still exist.
  L::MemoryPair pair;
  VornDir::Ptr serving = MdioVorn::vornDirFactory("descs");
  VornDir::Ptr mounted = MdioVorn::vornDirFactory("descs");
  Zyn::Ptr<Sa> servingSa, mountedSa;
  Zyn::Ptr<DirWatcher> watcher{new DirWatcher};
  Topo topo;
};

// ---- sending ----

TEST_F(DescLog, ADirectoryOfTwoIsSentAsOneResyncOfTwoElementRecords) {
  descIn(serving, "a", nullptr, route(1, 2, 3));
  descIn(serving, "b", nullptr, route(4, 5, 6));
  // A second log, joined once both descriptors exist. It holds just the full state, while the
  // records of the two additions went to `pair`.
  L::MemoryPair fresh;
  auto sa = serving->zynNboAttrLogSaIs(0, fresh.a().ptr());
  sa->doFullStateSend();
  auto records = L::decodeFrames(fresh.aOut().pending());
  // Attribute 6 (isNondestructing) goes first; the collection follows between its begin and end
  // markers.
  EXPECT_EQ(shape(records), (std::vector<std::string>{"6", "b258", "258", "258", "e258"}));
  for (auto const& r : records) {
    EXPECT_EQ(r.header.entityId, sa->entityId());
    if (r.header.kind() == L::RecordKind::attribute && r.header.attributeId == 258) {
      EXPECT_EQ(r.header.word1, 0u);
      // 151 is 0x97, the word seen in the bytes of the next test.
      EXPECT_EQ(r.header.word2, 151u);
    }
  }
  // Each descriptor now has its adapter on the new log, named in its record.
  for (char const* n : {"a", "b"}) EXPECT_NE(adapterOn(*fresh.a(), serving->vornDesc(n)), nullptr) << n;
}

// Checks the serving end's bytes against a literal, then the values that the mounted end reads
// from the same bytes.
TEST_F(DescLog, TheElementRecordByteByByte) {
  auto desc = descIn(serving, "a", nullptr, route(0x11, 0x22, 0x03, Pellix::clause45, 0x05));
  Sa* child = adapterOn(*pair.a(), desc);
  ASSERT_NE(child, nullptr);
  // The leading length, 0x35 = 53, does not count its own four bytes: 8 for the directory's id, 15
  // of header, 29 of body and 1 at the end. Pieces with zero bytes need an explicit size, or the
  // string would stop at the first zero. "\x01" and "a" are separate literals because "\x01a"
  // would be read as the single byte 0x1a.
  std::string expected = std::string("\x00\x00\x00\x35", 4) + u64(servingSa->entityId()) +
                         std::string("\x00\x00\x01\x02" "\x01" "\x00\x00\x00\x00" "\x00\x00\x00\x97" "\x00" "\x01", 15) +
                         std::string("\x00\x00\x00\x01" "a", 5) + u64(0) + "\x11\x22\x03" +
                         std::string("\x00\x00\x00\x01" "\x05", 5) + u64(child->entityId()) + "\x03";
  EXPECT_EQ(std::string(pair.aOut().pending()), expected);
  pair.deliver();
  auto arrived = mounted->vornDesc("a");
  ASSERT_TRUE(arrived);
  // The device id of 0 in the record arrives as a null device.
  EXPECT_FALSE(arrived->device());
  EXPECT_EQ(arrived->quorlAccelId().value(), 0x11);
  EXPECT_EQ(arrived->busId().value(), 0x22);
  EXPECT_EQ(arrived->portAddr().value(), 0x03);
  EXPECT_EQ(arrived->clause(), Pellix::clause45);
  EXPECT_EQ(arrived->mdioAgentId().value(), 0x05);
  // Both adapters of the descriptor share one id, carried in the last eight bytes of the body;
  // later updates are addressed by it.
  EXPECT_EQ(adapterOn(*pair.b(), arrived)->entityId(), child->entityId());
}

TEST_F(DescLog, ARouteChangeIsOneUpdateRecordAndTheSameValueAgainSendsNothing) {
  auto desc = descIn(serving, "a", nullptr, route(1, 2, 3));
  // Delivered first, so that the mounted "a" exists for the watcher and the buffer then holds
  // nothing but the update.
  pair.deliver();
  Zyn::Ptr<DescWatcher> seen(new DescWatcher);
  seen->attach(mounted->vornDesc("a"));
  desc->busIdIs(BusId(9));
  desc->busIdIs(BusId(9));
  auto records = L::decodeFrames(pair.aOut().pending());
  ASSERT_EQ(records.size(), 1u);
  // An update is addressed to the descriptor's adapter, not to the directory's, and its body is
  // the bare value: one byte for a bus id.
  EXPECT_EQ(records[0].header.entityId, adapterOn(*pair.a(), desc)->entityId());
  EXPECT_EQ(records[0].header.attributeId, 388);
  EXPECT_EQ(records[0].body, Zyn::String8("\x09"));
  pair.deliver();
  EXPECT_EQ(mounted->vornDesc("a")->busId().value(), 9);
  EXPECT_EQ(seen->seen, std::vector<std::string>{"busId"});
  // Applied there, and not sent back.
  EXPECT_TRUE(pair.bOut().pending().empty());
}

// The ids run from 387 to 391, with 388 for the bus id covered by the test before. Each body has
// the width of its field: one byte, but four for the clause, where clause22 is 0.
TEST_F(DescLog, EachRouteAttributeHasItsUpdateRecord) {
  auto desc = descIn(serving, "a", nullptr, route(1, 2, 3, Pellix::clause45, 4));
  // Drops the element record, which would otherwise be the first one compared.
  takeSent();
  desc->quorlAccelIdIs(QuorlAccelId(0x7f));
  desc->portAddrIs(PortAddr(0x20));
  desc->clauseIs(Pellix::clause22);
  desc->mdioAgentIdIs(QuorlAgentId(0xff));
  auto records = takeSent();
  std::vector<std::pair<Zyn::AttributeId, Zyn::String8>> got;
  for (auto const& r : records) got.emplace_back(r.header.attributeId, r.body);
  EXPECT_EQ(got, (std::vector<std::pair<Zyn::AttributeId, Zyn::String8>>{
                     {387, "\x7f"}, {389, "\x20"}, {390, Zyn::String8("\x00\x00\x00\x00", 4)}, {391, "\xff"}}));
}

TEST_F(DescLog, ARemovedDescriptorIsOneDeletionOfItsNameAndItsAdapterLeavesTheLog) {
  descIn(serving, "a", nullptr, route(1, 2, 3));
  pair.deliver();
  // Holding the removed descriptor keeps it alive past its deletion, so that its adapter can still
  // be asked for. The id is read now because the adapter is gone afterwards.
  auto arrived = mounted->vornDesc("a");
  Zyn::EntityId childId = adapterOn(*pair.b(), arrived)->entityId();
  serving->vornDescDel("a");
  auto records = L::decodeFrames(pair.aOut().pending());
  ASSERT_EQ(records.size(), 1u);
  // A deletion has the negated id of the collection and carries the name alone, without values or
  // entity id.
  EXPECT_EQ(records[0].header.attributeId, -258);
  EXPECT_EQ(records[0].body, nameBody("a"));
  pair.deliver();
  EXPECT_FALSE(mounted->vornDesc("a"));
  EXPECT_EQ(pair.b()->reactor(childId), nullptr);
  EXPECT_EQ(adapterOn(*pair.b(), arrived), nullptr);
}

TEST_F(DescLog, AReferencedDeviceTravelsAsItsIdOnTheLog) {
  auto device = topo.device(topo.bus("b"));
  // The device gets its id, 900, before the descriptor is made, because the element record is
  // written at that moment and refers to the device by this id.
  auto devSa = L::saIs<PlainSa>(device.ptr(), 0, pair.a().ptr(), nullptr, 900);
  descIn(serving, "d", device, route(1, 2, 3));
  auto records = takeSent();
  // One record: the device is referred to and not sent along.
  ASSERT_EQ(records.size(), 1u);
  L::In in(records[0].body);
  // Steps over the name; the device id is the next field.
  in.nextString();
  EXPECT_EQ(in.nextU64(), 900u);
  devSa->detach();
}

TEST_F(DescLog, ReplayResendsTheNamedElementOrIsNondestructing) {
  descIn(serving, "a", nullptr, route(1, 2, 3));
  takeSent();
  Zyn::Name a("a");
  // The name picks the element to send again. For -258 it may be one that the directory does not
  // hold: the deletion of "gone" is sent although no such descriptor was there.
  servingSa->doNotification(258, &a);
  servingSa->doNotification(6);
  Zyn::Name gone("gone");
  servingSa->doNotification(-258, &gone);
  EXPECT_EQ(shape(takeSent()), (std::vector<std::string>{"258", "6", "-258"}));
  // A descriptor's route attributes are not replayed.
  adapterOn(*pair.a(), serving->vornDesc("a"))->doNotification(388);
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(DescLog, AnnouncementsNameTheTypesAndCarryTheConstructorValues) {
  auto desc = descIn(serving, "a", nullptr, route(0x11, 0x22, 0x03, Pellix::clause22, 0x05));
  takeSent();
  adapterOn(*pair.a(), desc)->doSerializeOrphan();
  servingSa->doSerializeOrphan();
  auto records = takeSent();
  ASSERT_EQ(records.size(), 2u);
  L::In one(records[0].body);
  auto o = L::orphanOf(one);
  EXPECT_EQ(o.typeNames, (std::vector<Zyn::String8>{"MdioVorn::VornDesc", "Hardware::VornDesc"}));
  EXPECT_EQ(o.name, "a");
  // The constructor values leave out the name, which the announcement carries apart, and the
  // entity id: eight bytes of device, three of addresses, four of clause (0 for clause22) and one
  // of agent id.
  EXPECT_EQ(std::string(o.constructorValues), u64(0) + "\x11\x22\x03" + std::string("\x00\x00\x00\x00\x05", 5));
  L::In two(records[1].body);
  auto d = L::orphanOf(two);
  EXPECT_EQ(d.typeNames, std::vector<Zyn::String8>{"MdioVorn::VornDir"});
  // A directory is made from its name alone, so nothing follows it.
  EXPECT_TRUE(d.constructorValues.empty());
}

// A remount takes the descriptors' adapters off each end but leaves the descriptors in their
// directories. The next full state gives both ends their adapters again, under the same names.
TEST_F(DescLog, AfterARemountNoDescriptorKeepsAnAdapterUntilTheCollectionIsSentAgain) {
  descIn(serving, "a", nullptr, route(1, 2, 3));
  descIn(serving, "b", nullptr, route(1, 2, 4));
  pair.deliver();
  servingSa->doRemountSelf();
  mountedSa->doRemountSelf();
  for (char const* n : {"a", "b"}) {
    EXPECT_EQ(adapterOn(*pair.a(), serving->vornDesc(n)), nullptr) << n;
    EXPECT_EQ(adapterOn(*pair.b(), mounted->vornDesc(n)), nullptr) << n;
  }
  servingSa->doFullStateSend();
  pair.deliver();
  for (char const* n : {"a", "b"}) {
    EXPECT_NE(adapterOn(*pair.a(), serving->vornDesc(n)), nullptr) << n;
    EXPECT_NE(adapterOn(*pair.b(), mounted->vornDesc(n)), nullptr) << n;
  }
  EXPECT_EQ(names(*mounted), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DescLog, WithoutRoomChangesWaitAndGoLaterWithTheCurrentState) {
  auto desc = descIn(serving, "a", nullptr, route(1, 2, 3));
  pair.deliver();
  // With no room, the five changes that follow leave nothing in the buffer. Giving the room back
  // sends what is owed without a further call.
  pair.aOut().roomIs(0);
  desc->busIdIs(BusId(7));
  desc->busIdIs(BusId(8));
  descIn(serving, "b", nullptr, route(4, 5, 6));
  serving->vornDescDel("a");
  descIn(serving, "a", nullptr, route(9, 9, 9));
  EXPECT_TRUE(pair.aOut().pending().empty());
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  auto records = L::decodeFrames(pair.aOut().pending());
  // The directory as one resync; the new "a" goes after its deletion, since the
  // mounted end holds the old one under that name.
  std::vector<std::string> got = shape(records);
  // The markers must enclose the rest, and the counts show two elements and one deletion. The
  // order of "a" and "b" between them is left open.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "b258");
  EXPECT_EQ(got.back(), "e258");
  EXPECT_EQ(std::count(got.begin(), got.end(), "258"), 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), "-258"), 1);
  pair.deliver();
  EXPECT_EQ(names(*mounted), (std::vector<std::string>{"a", "b"}));
  // 9 is from the new "a"; the 7 and 8 set on the old one do not survive.
  EXPECT_EQ(mounted->vornDesc("a")->busId().value(), 9);
  EXPECT_EQ(mounted->vornDesc("b")->busId().value(), 5);

  // A route attribute owed goes as one record of its value at the time.
  auto b = serving->vornDesc("b");
  pair.aOut().roomIs(0);
  b->busIdIs(BusId(10));
  b->busIdIs(BusId(11));
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.attributeId, 388);
  // 0x0b is 11, the second of the two values; the 10 is not sent.
  EXPECT_EQ(records[0].body, Zyn::String8("\x0b"));
}

TEST_F(DescLog, AForwardedRouteRecordIsReadAndNeitherAppliedNorAnswered) {
  receive(element({"a"}));
  // Empties the buffer of the mounted end, so that anything found there later is an answer.
  pair.bOut().pendingDelAll();
  Sa* child = adapterOn(*pair.b(), mounted->vornDesc("a"));
  Zyn::String8 body("\x09");
  L::In in(body);
  // The last argument marks the record as forwarded. The 9 in its body is not stored: the bus id
  // stays at the 2 of Element's default.
  child->handleAttrDeserialization(L::MsgHeader(700, 388), in, true);
  EXPECT_EQ(mounted->vornDesc("a")->busId().value(), 2);
  EXPECT_TRUE(pair.bOut().pending().empty());
  // isNondestructing is answered with the descriptor's own value.
  Zyn::String8 yes("\x01");
  L::In in6(yes);
  child->handleAttrDeserialization(L::MsgHeader(700, 6), in6, true);
  auto records = L::decodeFrames(pair.bOut().pendingDelAll());
  ASSERT_EQ(records.size(), 1u);
  // The answer is a single zero byte although the forwarded record said 1, so it shows the
  // descriptor's value and not an echo.
  EXPECT_EQ(records[0].body, Zyn::String8(1, '\0'));
}

// ---- receiving ----

TEST_F(DescLog, AnUpdateOfClauseOutsideTheEnumerationIsStoredAndCounted) {
  receive(element({"a"}));
  auto before = pair.b()->unknownEnums();
  EXPECT_EQ(receive(L::frameOf(L::MsgHeader(700, 390), Zyn::String8("\x00\x00\x00\x07", 4))), "");
  EXPECT_EQ(std::uint32_t(mounted->vornDesc("a")->clause()), 7u);
  EXPECT_EQ(pair.b()->unknownEnums(), before + 1);
  // In an element record too.
  EXPECT_EQ(receive(element({"b", 0, 1, 2, 3, 9, 0, 701})), "");
  EXPECT_EQ(std::uint32_t(mounted->vornDesc("b")->clause()), 9u);
  EXPECT_EQ(pair.b()->unknownEnums(), before + 2);
}

// 0x7f is the largest accelerator id. A refused update leaves the old 0x12, and a refused element
// record makes no descriptor at all.
TEST_F(DescLog, AnAcceleratorIdWithBit7IsRefusedAndLeavesTheValue) {
  receive(element({"a", 0, 0x12}));
  EXPECT_EQ(receive(L::frameOf(L::MsgHeader(700, 387), "\x80")), "QuorlAccelId::value > 0x7f not allowed");
  EXPECT_EQ(mounted->vornDesc("a")->quorlAccelId().value(), 0x12);
  EXPECT_EQ(receive(element({"b", 0, 0x80, 2, 3, 1, 0, 701})), "QuorlAccelId::value > 0x7f not allowed");
  EXPECT_FALSE(mounted->vornDesc("b"));
}

// A descriptor keeps its device for life here: a record with another device puts a new descriptor
// in its place, while one with the same device changes the existing descriptor.
TEST_F(DescLog, AnElementRecordWithAnotherDeviceReplacesTheDescriptor) {
  auto d1 = topo.device(topo.bus("b1"));
  auto d2 = topo.device(topo.bus("b2"));
  // The devices go on the mounted end, since that is where the ids 900 and 901 are looked up.
  auto sa1 = L::saIs<PlainSa>(d1.ptr(), 0, pair.b().ptr(), nullptr, 900);
  auto sa2 = L::saIs<PlainSa>(d2.ptr(), 0, pair.b().ptr(), nullptr, 901);
  ASSERT_EQ(receive(element({"a", 900, 1, 2, 3, 1, 0, 700})), "");
  auto first = mounted->vornDesc("a");
  EXPECT_EQ(first->device(), d1);
  ASSERT_EQ(receive(element({"a", 901, 1, 2, 3, 1, 0, 701})), "");
  auto second = mounted->vornDesc("a");
  EXPECT_NE(first, second);
  EXPECT_EQ(second->device(), d2);
  // One "a" for the first descriptor, then two for the replacement: the old one going and the new
  // one coming.
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"a", "a", "a"}));
  // The old descriptor is out of the directory, and its id 700 is free on the log; the test's own
  // reference is what still holds it.
  EXPECT_FALSE(first->parent());
  EXPECT_EQ(adapterOn(*pair.b(), second)->entityId(), 701u);
  EXPECT_EQ(pair.b()->reactor(700), nullptr);
  // The same device again updates in place.
  ASSERT_EQ(receive(element({"a", 901, 1, 7, 3, 1, 0, 701})), "");
  EXPECT_EQ(mounted->vornDesc("a"), second);
  EXPECT_EQ(second->busId().value(), 7);
  sa1->detach();
  sa2->detach();
}

TEST_F(DescLog, ADeviceReferenceToNoDeviceRefusesTheRecord) {
  struct Case {
    char const* what;
    std::uint64_t device;
  };
  for (Case c : {Case{"no entity on the log", 950}, Case{"an entity that is not a device", 0}}) {
    // The directory's id is known at run time only, so the second case holds 0 as a sign to use
    // it. Sent as it is, 0 would mean no device and be accepted.
    std::uint64_t id = c.device ? c.device : mountedSa->entityId();
    EXPECT_EQ(receive(element({"a", id})), "Entity is the wrong type") << c.what;
    EXPECT_FALSE(mounted->vornDesc("a")) << c.what;
  }
  // A refused record does not break the connection; later records are still read.
  EXPECT_FALSE(pair.b()->broken());
}

TEST_F(DescLog, AResyncRemovesExactlyWhatItOmits) {
  // Three descriptors without a device, each with an adapter id of its own: 700, 701 and 702.
  for (auto [n, id] : {std::pair{"a", 700}, {"b", 701}, {"c", 702}}) receive(element({n, 0, 1, 2, 3, 1, 0, std::uint64_t(id)}));
  watcher->seen.clear();
  receive(marker(L::TransactionType::begin));
  receive(element({"a", 0, 1, 2, 3, 1, 0, 700}));
  // Made here while the resync runs: it stays.
  descIn(mounted, "here", nullptr, route(1, 1, 1));
  receive(element({"c", 0, 1, 2, 3, 1, 0, 702}));
  receive(marker(L::TransactionType::end));
  EXPECT_EQ(names(*mounted), (std::vector<std::string>{"a", "c", "here"}));
  // "a" and "c" came again with the same values and were not reported. "here" is the local
  // addition, and "b" is the removal at the end marker, since the resync did not name it.
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"here", "b"}));
  EXPECT_EQ(pair.b()->reactor(701), nullptr);
  // An end marker without a begin removes nothing.
  receive(marker(L::TransactionType::end));
  EXPECT_EQ(names(*mounted), (std::vector<std::string>{"a", "c", "here"}));
}

TEST_F(DescLog, ADeletionRecordRemovesTheDescriptor) {
  receive(element({"a"}));
  EXPECT_EQ(receive(toMounted(-258, nameBody("a"))), "");
  EXPECT_FALSE(mounted->vornDesc("a"));
  // Deleting a name that is not there is no error and is not reported, so the watcher has one "a"
  // for the arrival and one for the removal.
  EXPECT_EQ(receive(toMounted(-258, nameBody("absent"))), "");
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"a", "a"}));
}

TEST_F(DescLog, AForwardedRecordIsReadNotAppliedAndAnsweredWithTheOwnState) {
  descIn(mounted, "mine", nullptr, route(1, 2, 3));
  // The local addition was sent to the other end; that record is dropped so that the answers stand
  // alone.
  pair.bOut().pendingDelAll();
  for (auto const& [id, body] : {std::pair<Zyn::AttributeId, Zyn::String8>{258, elementBody({"mine", 0, 9, 9, 9})},
                                 {-258, nameBody("other")}}) {
    // Given straight to the adapter, where the forwarded argument can be set.
    L::In in(body);
    mountedSa->handleAttrDeserialization(L::MsgHeader(mountedSa->entityId(), id), in, true);
  }
  EXPECT_EQ(mounted->vornDesc("mine")->busId().value(), 2);
  auto records = L::decodeFrames(pair.bOut().pendingDelAll());
  // Each answer states what this directory holds: "mine" is there, so its element goes out;
  // "other" is not, so a deletion does.
  EXPECT_EQ(shape(records), (std::vector<std::string>{"258", "-258"}));
}

// Id 700 already belongs to the adapter of "a". Accepting it for "b" would leave two descriptors
// to share the updates addressed to 700, so the record is refused and "b" is not made.
TEST_F(DescLog, ARecordForAnEntityIdThatNamesAnotherEntityIsRefused) {
  receive(element({"a", 0, 1, 2, 3, 1, 0, 700}));
  EXPECT_EQ(receive(element({"b", 0, 1, 2, 3, 1, 0, 700})),
            "element record for entity id 700, which names another entity on this log");
  EXPECT_FALSE(mounted->vornDesc("b"));
}

// ---- the wrapped element record ----

// span 3, then a word that is not an element id, 258, the element's name and
// constructor values, three bytes of padding and the entity id at offset 36.
struct Wrapped {
  Zyn::String8 body;
  // Counted from the start of the body, as is the offset written in the record.
  std::size_t entityIdAt;
};
// The defaults give a good record. Each argument spoils one thing: the span, the offset (moved by
// offsetDelta from its true place) or the id where 258 belongs.
Wrapped wrapped(unsigned span = 3, int offsetDelta = 0, std::int32_t id = 258) {
  L::Out out;
  out.nextU16Is(std::uint16_t(span));
  // Room for the offset, filled in below once the position of the entity id is known.
  out.nextU16Is(0);
  out.nextU32Is(0x0000dead);
  out.nextI32Is(id);
  Zyn::String8 element = elementBody({"w", 0, 0x11, 0x22, 0x03, 1, 0x05, 777});
  // Everything but the entity id: 29 - 8 = 21 bytes, which take the body from 12 to 33.
  out.nextBytesIs(element.data(), element.size() - 8);
  // The padding is not zero, so an entity id read from 33 instead of 36 would not come out as 777.
  out.nextBytesIs("\xaa\xbb\xcc", 3);
  std::size_t at = out.bytes().size();
  out.nextU64Is(777);
  Zyn::String8 body = out.bytes();
  // Computed as int because the delta may be negative: 36 - 16 gives 20.
  std::size_t offset = std::size_t(int(at) + offsetDelta);
  // Overwrites bytes 2 and 3, high byte first like the rest of the record.
  body[2] = char(offset >> 8);
  body[3] = char(offset & 0xff);
  return {body, at};
}

TEST_F(DescLog, AWrappedElementRecordIsReadWithinItsBounds) {
  auto w = wrapped();
  ASSERT_EQ(w.entityIdAt, 36u);
  EXPECT_EQ(receive(toMounted(144, w.body)), "");
  auto desc = mounted->vornDesc("w");
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->busId().value(), 0x22);
  EXPECT_EQ(desc->mdioAgentId().value(), 0x05);
  EXPECT_EQ(adapterOn(*pair.b(), desc)->entityId(), 777u);
  // The deletion form: the offset does not count for it.
  L::Out del;
  // A span of 1 is enough here, as -258 is the first word after the two 16-bit fields. In the form
  // above another word stands there, and wrapped(1) is refused.
  del.nextU16Is(1);
  del.nextU16Is(0xffff);
  del.nextI32Is(-258);
  del.nextStringIs("w");
  EXPECT_EQ(receive(toMounted(-144, del.bytes())), "");
  EXPECT_FALSE(mounted->vornDesc("w"));
}

// The frame around each shortened body is itself well formed, so the refusal comes from reading
// the body. It must come before anything is made: neither "w" nor id 777 may remain, and the full
// record must then be accepted.
TEST_F(DescLog, AWrappedElementRecordCutAtAnyLengthIsRefusedWholeAndTheLogGoesOn) {
  auto w = wrapped();
  for (std::size_t n = 0; n < w.body.size(); ++n) {
    EXPECT_NE(receive(toMounted(144, w.body.substr(0, n))), "") << "cut at " << n;
    EXPECT_FALSE(mounted->vornDesc("w")) << "cut at " << n;
  }
  EXPECT_FALSE(pair.b()->broken());
  EXPECT_EQ(pair.b()->reactor(777), nullptr);
  EXPECT_EQ(receive(toMounted(144, w.body)), "");
  EXPECT_TRUE(mounted->vornDesc("w"));
}

TEST_F(DescLog, AWrappedElementRecordOutsideItsBoundsIsRefused) {
  struct Case {
    char const* what;
    Wrapped w;
    std::string refusal;
  };
  // A good record has 44 bytes. 100 words are 400 bytes; an id at 40 would end at 48; an id at 20
  // would lie inside the constructor values, which end at 33.
  Case cases[] = {
      {"a span beyond the record", wrapped(100), "wrapped element record: a span of 100 words beyond its 44 bytes"},
      {"a span without an element id", wrapped(1), "wrapped element record: no element record within its span of 1 words"},
      {"a span of other ids", wrapped(3, 0, 259), "wrapped element record: no element record within its span of 3 words"},
      {"an offset beyond the record", wrapped(3, 4),
       "wrapped element record: entity id offset 40 beyond its 44 bytes"},
      {"an offset before the end of the constructor values", wrapped(3, -16),
       "wrapped element record: entity id offset 20 before the end of its constructor values at 33"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(receive(toMounted(144, c.w.body)), c.refusal) << c.what;
    EXPECT_FALSE(mounted->vornDesc("w")) << c.what;
  }
  EXPECT_FALSE(pair.b()->broken());
}

// Read-only refuses even records from the other end, until readOnlyRemoteOk lets those through.
// Local changes stay unsent either way.
TEST_F(DescLog, AReadOnlyMountRefusesRemoteWritesUnlessItAcceptsThem) {
  mountedSa->readOnlyIs(true);
  EXPECT_EQ(receive(element({"a"})), "write-update from readonly proxy: /descs");
  mountedSa->readOnlyRemoteOkIs(true);
  EXPECT_EQ(receive(element({"a"})), "");
  // The descriptor's adapter reads as its parent does; a local change on it is
  // not sent (the read-only error goes to the adapter's exception hook).
  auto desc = mounted->vornDesc("a");
  Sa* child = adapterOn(*pair.b(), desc);
  EXPECT_TRUE(child->readOnly());
  EXPECT_TRUE(child->readOnlyRemoteOk());
  EXPECT_EQ(receive(L::frameOf(L::MsgHeader(700, 388), "\x05")), "");
  EXPECT_EQ(desc->busId().value(), 5);
  pair.bOut().pendingDelAll();
  // The call returns normally to its caller; the error is found afterwards in
  // lastNotificationException().
  desc->busIdIs(BusId(6));
  EXPECT_TRUE(pair.bOut().pending().empty());
  EXPECT_TRUE(child->lastNotificationException());
}

// ---- the type objects' log operations ----

// Section 3 of a descriptor's announcement: the element record's fields up to
// the entity id.
Zyn::String8 announcedValues(Element const& e) {
  // Includes the name, which newEntityFromLog reads ahead of the constructor values.
  auto body = elementBody(e);
  return body.substr(0, body.size() - 8);
}

// What making an entity from the bytes raised: "" when nothing.
std::string fromLogRaises(Zyn::ZynType const* type, Zyn::String8 const& bytes, L::Connection const* log) {
  // The prefix tells a bad reference ("entity: ") from a bad value or length ("range: "). Other
  // exceptions are not caught and fail the test.
  L::In in(bytes);
  try {
    type->newEntityFromLog(in, nullptr, log);
  } catch (Zyn::AttrLogEntityException const& e) {
    return "entity: " + e.text();
  } catch (Zyn::RangeException const& e) {
    return "range: " + e.text();
  }
  return "";
}

TEST_F(DescLog, TheDescriptorTypeMakesADescriptorFromItsAnnouncement) {
  auto device = topo.device(topo.bus("b"));
  auto devSa = L::saIs<PlainSa>(device.ptr(), 0, pair.a().ptr(), nullptr, 900);
  auto desc = descIn(serving, "a", device, route(0x11, 0x22, 0x03, Pellix::clause22, 0x05));
  takeSent();
  adapterOn(*pair.a(), desc)->doSerializeOrphan();
  auto records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  L::In body(records[0].body);
  auto o = L::orphanOf(body);
  // Section 3 read back on the log it was written for: the same descriptor,
  // without a directory.
  Zyn::String8 section3 = nameBody("a") + o.constructorValues;
  // The name has to be put back in front, because orphanOf returns it apart from the constructor
  // values.
  L::In in(section3);
  auto made = Zyn::ptr_cast<VornDesc>(VornDesc::_fwkType()->newEntityFromLog(in, nullptr, pair.a().ptr()));
  ASSERT_TRUE(made);
  // A second descriptor named "a" does not clash with the first, as it is in no directory. Its
  // device is the same object, found through id 900 on this log.
  EXPECT_NE(made, desc);
  EXPECT_EQ(made->name(), "a");
  EXPECT_FALSE(made->parent());
  EXPECT_EQ(made->device(), device);
  EXPECT_EQ(made->quorlAccelId().value(), 0x11);
  EXPECT_EQ(made->busId().value(), 0x22);
  EXPECT_EQ(made->portAddr().value(), 0x03);
  EXPECT_EQ(made->clause(), Pellix::clause22);
  EXPECT_EQ(made->mdioAgentId().value(), 0x05);
  // Without a device.
  Zyn::String8 plainBytes = announcedValues({"p", 0, 1, 2, 3, 1, 4});
  L::In plain(plainBytes);
  auto p = Zyn::ptr_cast<VornDesc>(VornDesc::_fwkType()->newEntityFromLog(plain, nullptr, pair.b().ptr()));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->device());
  EXPECT_EQ(p->clause(), Pellix::clause45);
  EXPECT_EQ(p->mdioAgentId().value(), 4);
  devSa->detach();
}

TEST_F(DescLog, ABadDescriptorAnnouncementIsRefusedByItsField) {
  struct Case {
    char const* what;
    Zyn::String8 bytes;
    std::string raised;
  };
  // An id that does name an entity on this log, but one of the wrong type.
  std::uint64_t dirId = mountedSa->entityId();
  Case cases[] = {
      {"a device id that names no entity", announcedValues({"a", 950}), "entity: Entity is the wrong type"},
      {"a device id that names a directory", announcedValues({"a", dirId}), "entity: Entity is the wrong type"},
      {"an accelerator id with bit 7", announcedValues({"a", 0, 0x80}),
       "range: QuorlAccelId::value > 0x7f not allowed"},
      {"a clause outside the enumeration", announcedValues({"a", 0, 1, 2, 3, 7}), "range: Clause"},
      {"a byte after the values", announcedValues({"a"}) + "x",
       "range: announcement of 'a': 1 bytes after its constructor values"},
  };
  for (auto const& c : cases) EXPECT_EQ(fromLogRaises(VornDesc::_fwkType(), c.bytes, pair.b().ptr()), c.raised) << c.what;
  // A device reference read without a log names no entity either.
  EXPECT_EQ(fromLogRaises(VornDesc::_fwkType(), announcedValues({"a", 950}), nullptr), "entity: Entity is the wrong type");
  // Cut at every length.
  Zyn::String8 whole = announcedValues({"a"});
  // rfind with position 0 can match at the start alone, so this asks whether the text begins with
  // "range: ". The full 21 bytes are accepted below, which shows that each refusal is due to the
  // cut.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_EQ(fromLogRaises(VornDesc::_fwkType(), whole.substr(0, n), pair.b().ptr()).rfind("range: ", 0), 0u)
        << "cut at " << n;
  EXPECT_EQ(fromLogRaises(VornDesc::_fwkType(), whole, pair.b().ptr()), "");
}

TEST_F(DescLog, TheDirectoryTypeMakesADirectoryFromItsName) {
  Zyn::String8 bytes = nameBody("d");
  L::In in(bytes);
  auto dir = Zyn::ptr_cast<VornDir>(VornDir::_fwkType()->newEntityFromLog(in, nullptr, pair.b().ptr()));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->name(), "d");
  // Without any bytes not even the length of the name can be read.
  EXPECT_EQ(fromLogRaises(VornDir::_fwkType(), "", nullptr), "range: truncated record");
  // The descriptor's base makes nothing from a name.
  EXPECT_NE(fromLogRaises(Hardware::VornDesc::_fwkType(), nameBody("d"), nullptr), "");
}

TEST_F(DescLog, TheDirectoryTypeAttachesADescriptorThroughItsDirectorysAdapter) {
  auto desc = descIn(serving, "a", nullptr, route(1, 2, 3));
  // Takes the adapter off the descriptor but leaves the directory's own on the log; the call below
  // needs that one.
  servingSa->doRemountSelf();
  takeSent();
  ASSERT_EQ(adapterOn(*pair.a(), desc), nullptr);
  auto attached = VornDir::_fwkType()->childAttrLogIs("vornDesc", *desc, 0x4, pair.a().ptr());
  ASSERT_TRUE(attached);
  Sa* sa = adapterOn(*pair.a(), desc);
  EXPECT_EQ(attached.ptr(), sa);
  EXPECT_EQ(sa->notificationMask() & 0x4, 0x4u);
  // The new adapter hangs under the directory's, and attaching it sends the element record, which
  // tells the other end its id.
  EXPECT_EQ(sa->parent(), servingSa.ptr());
  auto records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.attributeId, 258);
  EXPECT_EQ(records[0].header.word2, L::instantiationWord2);
  L::In in(records[0].body);
  EXPECT_EQ(in.nextString(), "a");
  // Again: the same adapter, with the mask merged.
  EXPECT_EQ(VornDir::_fwkType()->childAttrLogIs("vornDesc", *desc, 0x8, pair.a().ptr()).ptr(), sa);
  // 0x4 from the first call and 0x8 from the second make 0xc: a repeated call adds to the mask and
  // does not replace it.
  EXPECT_EQ(sa->notificationMask() & 0xc, 0xcu);
  // Clears the buffer, since the cases below expect to find it empty.
  takeSent();
  // Nothing for another attribute, a descriptor of no directory, a log the
  // directory is not on, or a type without element adapters.
  auto lone = descOf("lone");
  L::MemoryPair other;
  // Each case changes one argument of the call that worked above. The result must be null with
  // nothing sent.
  struct Case {
    char const* what;
    Zyn::ZynType const* type;
    char const* attr;
    VornDesc* child;
    L::Connection* log;
  };
  Case cases[] = {
      {"another attribute", VornDir::_fwkType(), "isNondestructing", desc.ptr(), pair.a().ptr()},
      {"no directory", VornDir::_fwkType(), "vornDesc", lone.ptr(), pair.a().ptr()},
      {"the directory not on the log", VornDir::_fwkType(), "vornDesc", desc.ptr(), other.a().ptr()},
      {"no log", VornDir::_fwkType(), "vornDesc", desc.ptr(), nullptr},
      {"the descriptor's type", VornDesc::_fwkType(), "vornDesc", desc.ptr(), pair.a().ptr()},
  };
  for (auto const& c : cases) {
    EXPECT_FALSE(c.type->childAttrLogIs(c.attr, *c.child, 0, c.log)) << c.what;
    EXPECT_TRUE(takeSent().empty()) << c.what;
  }
  // The refused calls left no adapter behind either.
  EXPECT_EQ(adapterOn(*pair.a(), lone), nullptr);
  EXPECT_EQ(adapterOn(*other.a(), desc), nullptr);
}

}  // namespace
