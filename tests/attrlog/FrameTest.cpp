// Cutting received bytes into records: any split of the stream, a bad record
// dropped whole, a bad frame length breaking the connection, announcements.
#include "LogKit.h"

namespace {

using namespace logkit;

using Frames = TablePair;

// Requests 1, 2 and 3 are set and then 2 is deleted, so 1 and 3 must remain. Request x carries x
// data bytes, which makes the three records differ in length and moves the cuts to other places in
// each. The last piece may be short, as substr stops at the end.
TEST_F(Frames, AnySplitOfTheStreamGivesTheSameRecords) {
  Zyn::String8 bytes;
  for (Xid x : {1u, 2u, 3u}) bytes += present(request(x, std::string(x, 'd')));
  bytes += deleted(2);
  for (std::size_t piece : {1u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(piece);
    // The remote table is shared by the rounds. Without clearing it, a round that applied nothing
    // would still find the keys of the round before.
    remote->requestDelAll();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      receive(bytes.substr(at, piece));
      // Finished records have to leave the buffer as they arrive; a reader that collected the
      // whole stream first would reach the full size here.
      EXPECT_LT(pair.b()->bufferedInput(), bytes.size());
    }
    EXPECT_EQ(pair.b()->bufferedInput(), 0u);
    EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 3}));
    EXPECT_EQ(remote->request(3), request(3, "ddd"));
  }
}

// A frame length that no record can have leaves the reader without a place to go
// on from: the connection is broken, now and for every later call. Records before
// it stay applied.
TEST_F(Frames, BadFrameLengthBreaksTheConnection) {
  // The values sit on both sides of the permitted range: one above the maximum, the largest 32-bit
  // value, one below the minimum, and zero.
  for (std::uint32_t len : {L::maxFrameLength + 1, 0xffffffffu, std::uint32_t(L::minFrameLength - 1), 0u}) {
    SCOPED_TRACE(len);
    // A broken connection stays broken, so each length needs a pair and a table of its own.
    L::MemoryPair fresh;
    auto table = Config::ConfigIs("t");
    auto sa = table->zynNboAttrLogSaIs(0, fresh.b().ptr());
    L::Out length;
    length.nextU32Is(len);
    auto good = L::frameOf(L::MsgHeader(sa->entityId(), 258), bodyOf(request(1)));
    // Only the length word of the bad frame is sent. The reader must refuse it from that word
    // alone instead of waiting for a body.
    EXPECT_THROW(fresh.b()->handleBytes(good + length.bytes() + good), L::BrokenConnectionException);
    EXPECT_TRUE(fresh.b()->broken());
    EXPECT_EQ(keys(*table), std::vector<Xid>{1});
    // Even a well-formed frame is now refused, and the check after it shows that its bytes are not
    // kept either.
    EXPECT_THROW(fresh.b()->handleBytes(good), L::BrokenConnectionException);
    EXPECT_EQ(fresh.b()->bufferedInput(), 0u);
  }
}

// A frame at the maximum is taken in pieces without being refused; its string is
// the record's.
TEST_F(Frames, LargestFrameIsAccepted) {
  // The frame length does not count its own length word. Taking the smallest frame and the body of
  // a request with empty data off the maximum leaves the data bytes that fill the frame exactly;
  // the assertion below confirms the sum.
  std::size_t dataSize = L::maxFrameLength - L::minFrameLength - bodyOf(request(1)).size();
  auto frame = present(request(1, std::string(dataSize, 'x')));
  ASSERT_EQ(frame.size(), L::lengthWordSize + L::maxFrameLength);
  receive(frame.substr(0, 100));
  receive(frame.substr(100));
  EXPECT_EQ(remote->request(1).data().size(), dataSize);
}

// The data alone is as long as the largest frame, so header and fixed fields push the record over.
// The table change itself succeeds: requestIs does not throw, and the adapter keeps the exception
// as its last notification exception. The log goes on with the next change and does not try
// request 1 again.
TEST_F(Frames, RecordAboveTheMaximumIsNotSent) {
  local->requestIs(request(1, std::string(L::maxFrameLength, 'x')));
  EXPECT_TRUE(sent().empty());
  try {
    std::rethrow_exception(localSa->lastNotificationException());
  } catch (Zyn::RangeException const& e) {
    EXPECT_NE(e.text().find("above the log's maximum"), std::string::npos) << e.text();
  }
  local->requestIs(request(2));
  EXPECT_EQ(sentXids(sent()), std::vector<Xid>{2});
}

// With a handler set, handleBytes returns normally and continues after a refused record. Without
// one the exception leaves handleBytes, as BadAnnouncementsAreRefused relies on.
TEST_F(Frames, RefusedRecordsGoToTheHandlerWhenThereIsOne) {
  std::vector<std::string> refused;
  pair.b()->onRecordExceptionIs([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (Zyn::Exception const& x) {
      refused.push_back(x.text());
    }
  });
  auto bad = bodyOf(request(2));
  // The new byte is 0x80, one above the 0x7f limit named in the expected text. The body keeps its
  // length, so the frame is still well formed and only the record is refused.
  bad[9] = '\x80';
  auto badFrame = L::frameOf(L::MsgHeader(remoteSa->entityId(), 258), bad);
  EXPECT_NO_THROW(receive(badFrame + present(request(1)) + badFrame));
  EXPECT_EQ(refused, (std::vector<std::string>(2, "QuorlAccelId::value > 0x7f not allowed")));
  // Request 2 appears only in the refused records, so its absence shows that nothing of a bad
  // record reaches the table.
  EXPECT_EQ(keys(*remote), std::vector<Xid>{1});
  EXPECT_EQ(pair.b()->recordsRefused(), 2u);
}

TEST(Orphan, AnnouncementRoundTrip) {
  L::Orphan o;
  o.typeNames = {"MdioVorn::VornDesc", "Hardware::VornDesc"};
  o.name = "d1";
  // The length is given because the first byte is zero; built from the bare literal, the string
  // would end there.
  o.constructorValues = Zyn::String8("\x00\x01\x02", 3);
  // Eight different bytes, so a swapped or lost byte changes the value.
  o.entityId = 0x1122334455667788ull;
  auto body = L::orphanBodyOf(o);
  L::In in(body);
  auto back = L::orphanOf(in);
  EXPECT_EQ(back.typeNames, o.typeNames);
  EXPECT_EQ(back.name, o.name);
  EXPECT_EQ(back.constructorValues, o.constructorValues);
  EXPECT_EQ(back.entityId, o.entityId);
}

// The connection has no orphan handler, so a well-formed announcement is refused too, but with the
// "binds none" text. That text shows that parsing got to the end; the other texts name the section
// that stopped it.
TEST(Orphan, BadAnnouncementsAreRefused) {
  // A section is a number byte followed by a length-prefixed string. Sections 1 and 3 hold a
  // second length-prefixed string inside, while section 4 holds the eight raw bytes of the id.
  auto section = [](std::uint8_t n, Zyn::String8 const& bytes) {
    L::Out out;
    out.nextU8Is(n);
    out.nextStringIs(bytes);
    return out.bytes();
  };
  auto str = [](Zyn::String8 const& s) {
    L::Out out;
    out.nextStringIs(s);
    return out.bytes();
  };
  auto id = [](std::uint64_t v) {
    L::Out out;
    out.nextU64Is(v);
    return out.bytes();
  };
  auto s1 = section(1, str("Pellix::Config"));
  auto s3 = section(3, str("cfg"));
  auto s4 = section(4, id(77));
  struct Case {
    char const* what;
    Zyn::String8 body;
    std::string error;
  };
  // In "section beyond the record" the header announces 9 bytes but the id supplies 8. In "name
  // cut" the inner length is 9 with 3 bytes behind it; its literal is split because "c" would
  // otherwise be read as part of the hex escape.
  Case cases[] = {
      {"well formed, nobody binds", s1 + s3 + s4, "announcement of Pellix::Config 'cfg' on a log that binds none"},
      {"unknown section skipped", s1 + section(2, "??") + s3 + s4 + section(9, "later"),
       "announcement of Pellix::Config 'cfg' on a log that binds none"},
      {"no entity id", s1 + s3, "orphan announcement without section 4"},
      {"no type", s3 + s4, "orphan announcement without section 1"},
      {"empty type section", section(1, "") + s3 + s4, "orphan announcement without a type name"},
      {"out of order", s3 + s1 + s4, "orphan section 1 out of order"},
      {"section beyond the record", s1 + s3 + Zyn::String8("\x04\x00\x00\x00\x09", 5) + id(77), "orphan section 4 longer than the record"},
      {"entity id too long", s1 + s3 + section(4, id(77) + "x"), "orphan section 4 longer than an entity id"},
      {"entity id 1", s1 + s3 + section(4, id(1)), "orphan announcement with entity id 1"},
      {"name cut", s1 + section(3, Zyn::String8("\0\0\0\x09" "cfg", 7)) + s4, "string length beyond record"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Zyn::Ptr<L::Connection> conn(new L::Connection());
    std::string got = "<accepted>";
    try {
      conn->handleBytes(L::frameOf(L::MsgHeader(L::orphanEntityId, L::orphanId), c.body));
    } catch (Zyn::RangeException const& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.error);
  }
}

// An adapter made while its log applies a record (here: bound from an
// announcement during a whole resync) joins the resync: what it had before and
// does not get again is removed when the resync ends.
TEST(Orphan, AdapterBoundDuringAResyncJoinsIt) {
  L::MemoryPair pair;
  auto remote = Config::ConfigIs("cfg");
  for (Xid x : {1u, 2u}) remote->requestIs(request(x));
  Zyn::Ptr<Sa> sa;
  // This runs inside handleBytes, while the announcement is being applied. The id must be set
  // here, since the next frame in the same call is already addressed to it.
  pair.b()->onOrphanIs([&](Zyn::String8 const&, Zyn::Name const&, Zyn::EntityId id) {
    sa = remote->zynNboAttrLogSaIs(0, pair.b().ptr());
    sa->entityIdIs(id);
  });
  pair.b()->syncModeIs(L::SyncMode::resync);
  L::Orphan o;
  o.typeNames = {"Pellix::Config"};
  o.name = "cfg";
  o.entityId = 500;
  L::Out mode;
  mode.nextU32Is(std::uint32_t(L::SyncMode::synced));
  // Request 2 is sent again and request 1 is not, so the switch to synced removes 1 and leaves 2.
  pair.b()->handleBytes(L::frameOf(L::MsgHeader(L::orphanEntityId, L::orphanId), L::orphanBodyOf(o)) +
                        L::frameOf(L::MsgHeader(500, 258), bodyOf(request(2))) +
                        L::frameOf(L::MsgHeader(500, 135), mode.bytes()));
  ASSERT_TRUE(sa);
  EXPECT_EQ(pair.b()->reactor(500), sa.ptr());
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
}

TEST(Orphan, EntityIdsOnALogAreUnique) {
  L::MemoryPair pair;
  auto a = Config::ConfigIs("a");
  auto b = Config::ConfigIs("b");
  auto saA = a->zynNboAttrLogSaIs(0, pair.a().ptr());
  auto saB = b->zynNboAttrLogSaIs(0, pair.a().ptr());
  // An adapter starts with the id of its own entity. Both the id in use by saA and the id 1 are
  // refused, and afterwards saB is still registered under its old id.
  EXPECT_THROW(saB->entityIdIs(a->entityId()), Zyn::RangeException);
  EXPECT_THROW(saB->entityIdIs(1), Zyn::RangeException);
  EXPECT_EQ(saB->entityId(), b->entityId());
  EXPECT_EQ(pair.a()->reactor(b->entityId()), saB.ptr());
}

}  // namespace
