// The adapter pattern on an entity with a logged scalar attribute (a small entity
// of the test that states only its particulars).
#include "LogKit.h"

namespace {

namespace L = Zyn::NboAttrLog;

class Probe : public Zyn::Entity {
public:
  ZYN_ENTITY_TYPE(Probe)
  class NotifieeConst : public Zyn::NotifieeOf<Probe, Zyn::Entity::NotifieeConst> {
  public:
    ZYN_ON_SCALAR(Level)
  };
  class Notifiee : public Zyn::MutableNotifieeOf<Probe, NotifieeConst> {};
  explicit Probe(Zyn::Name const& n) : Zyn::Entity(n) {}
  ZYN_MUTABLE(std::uint8_t, level, Level, 258)
};
// Without a type object an announcement has to fall back on the class name, which the last test
// checks.
Zyn::ZynType* Probe::_fwkType() { return nullptr; }

// The log reads the value through get when it writes a record and stores a received one through
// set.
struct LevelLog : L::ScalarLog<Probe, std::uint8_t> {
  static constexpr Zyn::AttributeId id = 258;
  static constexpr char const* name = "level";
  static std::uint8_t get(Probe const& p) { return p.level(); }
  static void set(Probe& p, std::uint8_t v) { p.levelIs(v); }
};

class ProbeNotifiee : public L::SaNotifieeOf<Probe::Notifiee> {
public:
  // The entity's notification is the only trigger for the log, so a change that does not notify is
  // not sent.
  void onLevel() override { changed<LevelLog>(); }
};

class ProbeSa : public L::SaOf<Probe, ProbeNotifiee, LevelLog> {
public:
  using SaOf::SaOf;
};

class ScalarLog : public ::testing::Test {
protected:
  // Unlike TablePair, no announcement is exchanged: both adapters are made directly and the ids
  // are matched by hand.
  ScalarLog() {
    localSa = L::saIs<ProbeSa>(local.ptr(), 0, pair.a().ptr(), nullptr);
    remoteSa = L::saIs<ProbeSa>(remote.ptr(), 0, pair.b().ptr(), nullptr);
    // Both ends name the probe by the local id.
    remoteSa->entityIdIs(local->entityId());
  }
  std::vector<L::Record> sent() const { return L::decodeFrames(pair.aOut().pending()); }

  L::MemoryPair pair;
  Zyn::Ptr<Probe> local{new Probe("p")};
  Zyn::Ptr<Probe> remote{new Probe("p")};
  // Members are destroyed in reverse order, so the adapters are released before the probes and the
  // log they are attached to.
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> localSa, remoteSa;
};

TEST_F(ScalarLog, ChangeIsOneRecordOfItsValue) {
  // The level starts at 0, so this call changes nothing. The second 9 is equal as well, which
  // leaves one record for three calls.
  local->levelIs(0);
  local->levelIs(9);
  local->levelIs(9);
  auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.attributeId, 258);
  EXPECT_EQ(records[0].body, Zyn::String8("\x09"));
  pair.deliver();
  EXPECT_EQ(remote->level(), 9);
  // Applying a received value must not send it back, or the two ends would echo each other.
  EXPECT_TRUE(pair.bOut().pending().empty());
}

TEST_F(ScalarLog, DirtyScalarIsSentOnceWithItsCurrentValue) {
  // With no room nothing can be written, and the three changes leave only a dirty mark. Making
  // room sends the record at once, with the value read at that moment: 3, not 1 or 2.
  pair.aOut().roomIs(0);
  for (std::uint8_t v : {1, 2, 3}) local->levelIs(v);
  EXPECT_TRUE(localSa->flowOut()->dirty(1));
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, Zyn::String8("\x03"));
  EXPECT_FALSE(localSa->flowOutPending());
}

TEST_F(ScalarLog, RecordsThatDoNotFitTheAttributeAreRefused) {
  auto eid = remoteSa->entityId();
  struct Case {
    Zyn::AttributeId id;
    Zyn::String8 body;
    std::string error;
  };
  // The body of the second case starts with a valid value 1, yet the level stays 0: the leftover
  // byte is found before the value is stored. A scalar has no deletion, so the negative id is
  // refused too.
  Case cases[] = {
      {258, "", "truncated record"},
      {258, "\x01\x02", "record 258: 1 bytes after its value"},
      {-258, "\x01", "record for attribute -258, which the log of (anonymous namespace)::Probe /p does not carry"},
  };
  for (auto const& c : cases) {
    std::string got = "<accepted>";
    try {
      pair.b()->handleBytes(L::frameOf(L::MsgHeader(eid, c.id), c.body));
    } catch (Zyn::RangeException const& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.error);
    EXPECT_EQ(remote->level(), 0);
  }
}

// The last argument marks the record as forwarded. The received 7 is not applied; the adapter
// answers with its own 4, so the other side returns to it.
TEST_F(ScalarLog, ForwardedRecordIsAnsweredWithOwnValue) {
  local->levelIs(4);
  // Drops the record of the change to 4, so that what is sent below can only be the answer.
  pair.aOut().pendingDelAll();
  Zyn::String8 body("\x07");
  L::In in(body);
  localSa->handleAttrDeserialization(L::MsgHeader(0, 258), in, true);
  auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, Zyn::String8("\x04"));
  EXPECT_EQ(local->level(), 4);
}

TEST_F(ScalarLog, AnnouncementOfAnEntityWithoutTypeObjectNamesItsClass) {
  localSa->doSerializeOrphan();
  auto records = sent();
  ASSERT_EQ(records.size(), 1u);
  L::In in(records[0].body);
  auto o = L::orphanOf(in);
  EXPECT_EQ(o.typeNames, std::vector<Zyn::String8>{"(anonymous namespace)::Probe"});
  EXPECT_EQ(o.entityId, local->entityId());
}

}  // namespace
