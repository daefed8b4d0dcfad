// The request table over the log: which records its changes produce, their bytes,
// and what the receiving table does with good and bad records.
#include "LogKit.h"

namespace {

using namespace logkit;

// ---- sending ----

using ConfigSend = TablePair;

// The second call stores an equal request, which is no change, so only the first one produces a
// record.
TEST_F(ConfigSend, EqualRequestIsSendsOneRecord) {
  local->requestIs(request(7, "ab"));
  local->requestIs(request(7, "ab"));
  auto records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.entityId, local->entityId());
  EXPECT_EQ(records[0].header.attributeId, 258);
  EXPECT_EQ(records[0].body, bodyOf(request(7, "ab")));
}

TEST_F(ConfigSend, ChangedRecordUnderAnExistingXidIsSentOnceWithTheNewContents) {
  local->requestIs(request(7, "ab"));
  // Empties the output, so that the count below covers the second change alone.
  takeSent();
  auto w = watch(local);
  local->requestIs(request(7, "cd"));
  auto records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, bodyOf(request(7, "cd")));
  EXPECT_EQ(w->seen, std::vector<Xid>{7});
}

// Deleting xid 9 before it exists sends nothing. Once it exists, the record carries the negated
// attribute id, -258, and its body is just the four-byte xid, without the request's contents.
TEST_F(ConfigSend, RequestDelSendsADeletionOfAPresentXidOnly) {
  local->requestDel(9);
  EXPECT_TRUE(sent().empty());
  local->requestIs(request(9));
  takeSent();
  local->requestDel(9);
  auto records = takeSent();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.attributeId, -258);
  EXPECT_EQ(records[0].body, Zyn::String8("\x00\x00\x00\x09", 4));
}

// The frame of a present request and of a deletion, byte by byte, as the wire
// format document gives them.
TEST_F(ConfigSend, BytesOnTheWire) {
  // Every field gets a distinct, non-default value, so that two fields written in the wrong order
  // would change the expected bytes.
  Request r(0x01020304);
  r.clauseIs(Pellix::clause45);
  r.agentIdIs(0x05);
  r.accelIdIs(Hardware::QuorlAccelId(0x7f));
  r.busIdIs(Hardware::Mdio::BusId(0xff));
  r.portAddrIs(Hardware::Mdio::PortAddr(0x03));
  r.devAddrIs(U5(0x1f));
  r.addressIs(0xabcd);
  r.dataIs("\x12\x34");
  r.blobletPathIs("f:g");
  r.writeIs(true);
  r.countIs(0x0102);
  local->requestIs(r);
  local->requestDel(0x01020304);

  auto id = local->entityId();
  std::string eid;
  // Shifting from the top byte down gives network order whatever the byte order of the host.
  for (int i = 7; i >= 0; --i) eid += char(id >> (8 * i));
  // The explicit lengths are needed because a plain literal would end at its first zero byte. The
  // head is attribute id 258 (0x0102), the record kind byte and nine zero bytes.
  std::string head = std::string("\x00\x00\x01\x02", 4) + "\x01" + std::string(9, '\0');
  // The length 0x37 is 55 and leaves out its own four bytes: 8 for the entity id, 14 for the head,
  // 1 before the body, 31 of body and 1 for the end token. Strings carry a four-byte length first.
  // The text f:g stays a separate literal because f is a hex digit and would be read as part of
  // the escape before it.
  std::string present = std::string("\x00\x00\x00\x37", 4) + eid + head + "\x01" +
                        std::string("\x01\x02\x03\x04" "\x00\x00\x00\x01" "\x05\x7f\xff\x03\x1f" "\xab\xcd", 15) +
                        std::string("\x00\x00\x00\x02\x12\x34", 6) + std::string("\x00\x00\x00\x03", 4) + "f:g" +
                        "\x01" + "\x01\x02" + "\x03";
  // Here the length is 8 + 4 + 1 + 9 + 1 + 4 + 1 = 28, or 0x1c. The attribute id -258 is
  // 0xfffffefe in two's complement.
  std::string gone = std::string("\x00\x00\x00\x1c", 4) + eid + std::string("\xff\xff\xfe\xfe", 4) + "\x01" +
                     std::string(9, '\0') + "\x01" + "\x01\x02\x03\x04" + "\x03";
  EXPECT_EQ(std::string(pair.aOut().pending()), present + gone);
}

// Both calls change the value, so each sends a record for attribute 6. The false byte is built by
// count, since a literal holding only a zero byte would give an empty string.
TEST_F(ConfigSend, IsNondestructingIsOneBool) {
  local->isNondestructingIs(true);
  local->isNondestructingIs(false);
  auto records = takeSent();
  ASSERT_EQ(shape(records), (std::vector<std::string>{"6", "6"}));
  EXPECT_EQ(records[0].body, Zyn::String8("\x01"));
  EXPECT_EQ(records[1].body, Zyn::String8(1, '\0'));
}

TEST_F(ConfigSend, AnnouncementNamesTypeNameAndEntityId) {
  // A third connection with no adapter on it, so the announced entity is unknown there and reaches
  // the orphan handler.
  Zyn::Ptr<L::Connection> c(new L::Connection());
  Zyn::String8 type, name;
  Zyn::EntityId id = 0;
  c->onOrphanIs([&](Zyn::String8 const& t, Zyn::Name const& n, Zyn::EntityId e) {
    type = t;
    name = n;
    id = e;
  });
  localSa->doSerializeOrphan();
  // The bytes are carried over by hand, so they go to c and not to the pair's own receiving end.
  c->handleBytes(pair.aOut().pendingDelAll());
  EXPECT_EQ(type, "Pellix::Config");
  EXPECT_EQ(name, "cfg");
  EXPECT_EQ(id, local->entityId());
  EXPECT_EQ(c->lastOrphan().typeNames, std::vector<Zyn::String8>{"Pellix::Config"});
  EXPECT_TRUE(c->lastOrphan().constructorValues.empty());
}

// ---- receiving ----

using ConfigReceive = TablePair;

// The empty output of the receiving side is the point here: applying a record must not echo it, or
// two tables following each other would send the same changes back and forth.
TEST_F(ConfigReceive, FollowsTheWriterAndSendsNothingBack) {
  local->requestIs(request(1));
  local->requestIs(request(2, "x"));
  local->requestDel(1);
  deliver();
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
  EXPECT_EQ(remote->request(2), request(2, "x"));
  EXPECT_TRUE(pair.bOut().pending().empty());
  EXPECT_EQ(remote->requestIteratorConst().isMemberOf(1), false);
}

// The watcher adds xid 50 from inside the notification for xid 1. The receiving table keeps both,
// but the writer never hears of 50, so the two tables differ afterwards. The test on x keeps the
// notification for 50 from acting again.
TEST_F(ConfigReceive, AChangeMadeWhileApplyingIsKeptButNotSentBack) {
  auto w = watch(remote);
  w->onCall = [&](Xid x) {
    if (x == 1) remote->requestIs(request(50));
  };
  local->requestIs(request(1));
  deliver();
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 50}));
  EXPECT_EQ(w->seen, (std::vector<Xid>{1, 50}));
  EXPECT_TRUE(pair.bOut().pending().empty());
  EXPECT_EQ(keys(*local), std::vector<Xid>{1});
}

TEST_F(ConfigReceive, NoChangeOfAnyAttributeIsSentWhileApplying) {
  auto w = watch(remote);
  w->onCall = [&](Xid) { remote->isNondestructingIs(true); };
  receive(present(request(1)));
  EXPECT_TRUE(remote->isNondestructing());
  EXPECT_TRUE(pair.bOut().pending().empty());
  // After receive() has returned, a local change is sent again, so the silence lasts only while a
  // record is being applied.
  remote->isNondestructingIs(false);
  EXPECT_EQ(shape(L::decodeFrames(pair.bOut().pending())), std::vector<std::string>{"6"});
}

TEST_F(ConfigReceive, DeletionOfAnAbsentXidChangesNothing) {
  receive(present(request(1)));
  auto w = watch(remote);
  receive(deleted(2));
  EXPECT_EQ(keys(*remote), std::vector<Xid>{1});
  EXPECT_TRUE(w->seen.empty());
}

// Xid 1 comes back equal and notifies nobody. Xid 3 has new contents and is notified as it
// arrives, while 2 and 4 are removed only at the end marker. That gives the order 3, 2, 4.
TEST_F(ConfigReceive, ResyncRemovesExactlyWhatWasNotResentAndNotifiesEach) {
  for (Xid x : {1u, 2u, 3u, 4u}) receive(present(request(x)));
  auto w = watch(remote);
  receive(marker(L::TransactionType::begin) + present(request(1)) + present(request(3, "new")) +
          marker(L::TransactionType::end));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 3}));
  EXPECT_EQ(remote->request(3), request(3, "new"));
  EXPECT_EQ(w->seen, (std::vector<Xid>{3, 2, 4}));
  EXPECT_TRUE(pair.bOut().pending().empty());
}

// Without a begin there are no marks for the end to act on, so 1 and 2 both stay. In the second
// part xid 2 is not resent, so it would be lost if the marks outlived the abort.
TEST_F(ConfigReceive, EndOrAbortWithoutABeginRemovesNothing) {
  for (Xid x : {1u, 2u}) receive(present(request(x)));
  receive(marker(L::TransactionType::end));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2}));
  // An aborted resync drops its marks: the end that follows removes nothing.
  receive(marker(L::TransactionType::begin) + present(request(1)) + marker(L::TransactionType::abort) +
          marker(L::TransactionType::end));
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2}));
}

TEST_F(ConfigReceive, SyncModeResyncCoversTheWholeTable) {
  for (Xid x : {1u, 2u, 3u}) receive(present(request(x)));
  // Builds a record for attribute 135, whose body is the mode as one 32-bit number.
  auto sync = [&](L::SyncMode m) {
    L::Out out;
    out.nextU32Is(std::uint32_t(m));
    return L::frameOf(L::MsgHeader(remoteSa->entityId(), 135), out.bytes());
  };
  // The resync mode acts like a begin marker and synced like an end: only 2 is resent between
  // them, so 1 and 3 go.
  receive(sync(L::SyncMode::resync) + present(request(2)) + sync(L::SyncMode::synced));
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
  EXPECT_EQ(pair.b()->syncMode(), L::SyncMode::synced);
  // In a demultiplexer state above 1 the mode is only stored.
  pair.b()->demuxStateIs(2);
  // Nothing is resent here, so a resync that took effect would empty the table; xid 2 staying
  // shows that it did not.
  receive(sync(L::SyncMode::resync) + sync(L::SyncMode::synced));
  EXPECT_EQ(keys(*remote), std::vector<Xid>{2});
}

// A bad record is refused whole with the exception that names what is wrong; the
// record before it stays applied, the one after it is still handled, and nothing
// else changes.
TEST_F(ConfigReceive, BadRecordsAreRefusedWhole) {
  // Overwrites bytes of a valid body at a fixed offset and keeps its length. The offsets follow
  // the wire order: xid at 0, clause at 4, agentId at 8, accelId at 9, busId at 10, portAddr at
  // 11, devAddr at 12, address at 13 and the length of data at 15.
  auto body = [](Request const& r, std::size_t at, std::string const& bytes) {
    auto b = bodyOf(r);
    return b.replace(at, bytes.size(), bytes);
  };
  Request good = request(5, "dd");
  auto eid = remoteSa->entityId();
  auto attr = [&](Zyn::AttributeId a, Zyn::String8 const& b) { return L::frameOf(L::MsgHeader(eid, a), b); };
  auto cut = bodyOf(good);
  // Six bytes end in the middle of the clause, which takes bytes 4 to 7.
  cut.resize(6);
  auto tooLong = bodyOf(good);
  // Makes the length of data 0xffffff00, far beyond the end of the record.
  tooLong.replace(15, 4, std::string("\xff\xff\xff\x00", 4));
  auto frame = present(good);
  auto noEnd = frame;
  noEnd.back() = '\x04';
  auto kind = frame;
  // The kind byte follows the four-byte frame length, the eight-byte entity id and the four-byte
  // attribute id, which puts it at index 16.
  kind[4 + 12] = '\x07';

  struct Case {
    char const* what;
    Zyn::String8 bytes;
    std::string error;  // the exception's exact text
  };
  // The range cases sit one past the limit, 0x80 against 0x7f and 0x20 against 0x1f, and the short
  // deletion has three of the four xid bytes. The frames for an unknown entity, a bad kind and a
  // bad end token are otherwise well formed, so just one thing is wrong in each.
  Case cases[] = {
      {"truncated request", attr(258, cut), "truncated record"},
      {"truncated deletion", attr(-258, Zyn::String8("\0\0\0", 3)), "truncated record"},
      {"string beyond the record", attr(258, tooLong), "string length beyond record"},
      {"clause 2", attr(258, body(good, 4, std::string("\0\0\0\x02", 4))), "Clause"},
      {"accelId 0x80", attr(258, body(good, 9, "\x80")), "QuorlAccelId::value > 0x7f not allowed"},
      {"devAddr 0x20", attr(258, body(good, 12, "\x20")), "U5::value < 0 or > 0x1f not allowed"},
      {"bytes after the value", attr(258, bodyOf(good) + "x"), "record 258: 1 bytes after its value"},
      {"unknown attribute", attr(999, bodyOf(good)), "record for attribute 999, which the log of Pellix::Config /cfg does not carry"},
      {"bool byte 2", attr(6, "\x02"), "bad bool byte 2"},
      {"sync mode 3", attr(135, Zyn::String8("\0\0\0\x03", 4)), "SyncMode"},
      {"marker type 3", L::frameOf(L::MsgHeader(eid, 258, L::RecordKind::marker), "\x03"), "unknown transaction marker type 3"},
      {"marker of a scalar", L::markerFrameOf(eid, 6, L::TransactionType::begin),
       "transaction marker for attribute 6, which the log of Pellix::Config /cfg does not carry as a collection"},
      {"unknown entity", L::frameOf(L::MsgHeader(eid + 100, 258), bodyOf(good)),
       "record for entity " + std::to_string(eid + 100) + ", which is not on this log"},
      {"unknown record kind", kind, "unknown record kind 7"},
      {"no end token", noEnd, "record without its end token"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from a table holding only xid 1, since the one before left 1, 2 and
    // 3.
    remote->requestDelAll();
    receive(present(request(1)));
    auto w = watch(remote);
    std::string got = "<accepted>";
    try {
      // The bad record sits between two good ones. The exception still reaches the test, yet xid 3
      // is applied as well, so an error must not stop the records behind it.
      receive(present(request(2)) + c.bytes + present(request(3)));
    } catch (Zyn::RangeException const& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.error);
    EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 2, 3}));
    EXPECT_EQ(w->seen, (std::vector<Xid>{2, 3}));
    // Guards against the bool byte 2 being stored as true before it is refused.
    EXPECT_FALSE(remote->isNondestructing());
    // A refused record leaves the connection usable; the next case goes over the same one.
    EXPECT_FALSE(pair.b()->broken());
  }
}

// A notifiee that feeds a record in while another is being applied gets an exception, and xid 2 is
// not added. Catching it inside the callback lets the outer record finish, and xid 3 is then
// applied as usual.
TEST_F(ConfigReceive, NestedIncomingRecordsAreRefused) {
  std::string nested = "<none>";
  auto w = watch(remote);
  w->onCall = [&](Xid x) {
    if (x != 1) return;
    try {
      pair.b()->handleFrame(present(request(2)));
    } catch (Zyn::InternalException const& e) {
      nested = e.text();
    }
  };
  receive(present(request(1)) + present(request(3)));
  EXPECT_EQ(nested, "entity reactor is already active");
  EXPECT_EQ(keys(*remote), (std::vector<Xid>{1, 3}));
}

// Remote writes to a read-only proxy.
TEST_F(ConfigReceive, ReadOnlyProxyRefusesRemoteWrites) {
  struct Case {
    bool remoteOk, converted, accepted;
  };
  // Either flag alone lifts the refusal: allowing remote writes, or having converted the adapter
  // to writable. With neither set, the record is refused and the table stays empty.
  for (auto c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    remote->requestDelAll();
    remoteSa->readOnlyIs(true);
    remoteSa->readOnlyRemoteOkIs(c.remoteOk);
    remoteSa->convertedToWritableIs(c.converted);
    std::string got = "<accepted>";
    try {
      // The end marker has no begin before it, so it removes nothing when the write is accepted.
      receive(present(request(1)) + marker(L::TransactionType::end));
    } catch (Zyn::InternalException const& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.accepted ? "<accepted>" : "write-update from readonly proxy: /cfg");
    EXPECT_EQ(keys(*remote).size(), c.accepted ? 1u : 0u);
  }
}

// A local change on a read-only stream raises the read-only error naming the
// attribute (it reaches the adapter notifiee's exception hook) and sends nothing;
// once the adapter is converted to writable it is sent.
TEST_F(ConfigSend, LocalChangeOnAReadOnlyStream) {
  localSa->readOnlyIs(true);
  // The call itself does not throw. The change stays in the local table, and the error is kept on
  // the adapter together with attribute id 258.
  local->requestIs(request(1));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(localSa->lastNotificationException());
  EXPECT_EQ(localSa->lastNotificationExceptionId(), 258);
  try {
    std::rethrow_exception(localSa->lastNotificationException());
  } catch (Zyn::ReadOnlyException const& e) {
    EXPECT_EQ(e.text(), "attribute request of /cfg is read-only on this log");
  }
  localSa->convertedToWritableIs(true);
  local->requestIs(request(2));
  // Only xid 2 goes out: the conversion does not send the earlier change to xid 1 after all.
  EXPECT_EQ(sentXids(takeSent()), std::vector<Xid>{2});
}

// A forwarded record is read, not applied; the adapter answers with its own state.
TEST_F(ConfigReceive, ForwardedRecordIsAnsweredWithOwnState) {
  local->requestIs(request(1, "mine"));
  takeSent();
  // Both a present request with other contents and a deletion of xid 1 are answered with the local
  // request, "mine". The final argument true is what marks the record as forwarded.
  for (auto const& [h, body] : {std::pair{L::MsgHeader(0, 258), bodyOf(request(1, "theirs"))},
                                std::pair{L::MsgHeader(0, -258), xidBody(1)}}) {
    L::In in(body);
    localSa->handleAttrDeserialization(h, in, true);
    auto records = takeSent();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body, bodyOf(request(1, "mine")));
  }
  // For an xid the table does not hold, its own state is absence, so the answer is a deletion
  // record.
  auto absent = xidBody(8);
  L::In in(absent);
  localSa->handleAttrDeserialization(L::MsgHeader(0, -258), in, true);
  EXPECT_EQ(shape(takeSent()), std::vector<std::string>{"-258"});
  EXPECT_EQ(local->request(1), request(1, "mine"));
}

TEST_F(ConfigSend, AdapterOperationsOfTheTable) {
  EXPECT_TRUE(local->zynHasAttrLogInterface());
  EXPECT_EQ(local->zynNboAttrLogSa(pair.a().ptr()), localSa);
  EXPECT_EQ(local->zynNboAttrLogSa(pair.b().ptr()), nullptr);
  // Asking again for the same log returns the existing adapter and stores the new mask in it,
  // rather than making a second one.
  auto again = local->zynNboAttrLogSaIs(4, pair.a().ptr());
  EXPECT_EQ(again, localSa);
  EXPECT_EQ(localSa->notificationMask(), 4u);

  // A second log: another message channel.
  L::MemoryPair other;
  auto second = local->zynNboAttrLogSaIs(0, other.a().ptr());
  // The lookup goes from one adapter to the table's adapter on another log with the same channel
  // id. With both at 3 it finds the second; with 3 against 4 it finds none.
  pair.a()->channelIdIs(3);
  other.a()->channelIdIs(3);
  EXPECT_EQ(local->zynNboAttrLogSaForMsgChannel(localSa.ptr()), second);
  other.a()->channelIdIs(4);
  EXPECT_EQ(local->zynNboAttrLogSaForMsgChannel(localSa.ptr()), nullptr);
  // Channel 0: one whose log id is the table's own.
  pair.a()->channelIdIs(0);
  EXPECT_EQ(local->zynNboAttrLogSaForMsgChannel(localSa.ptr()), second);
  // On channel 0 the match rests on the entity id, so moving it away from the table's own makes
  // the lookup fail.
  second->entityIdIs(local->entityId() + 1000);
  EXPECT_EQ(local->zynNboAttrLogSaForMsgChannel(localSa.ptr()), nullptr);

  // Removing the adapter also takes its reactor off the connection. Later changes no longer reach
  // this log, while the adapter on the other log keeps sending them.
  local->zynNboAttrLogSaDel(pair.a().ptr());
  EXPECT_EQ(local->zynNboAttrLogSa(pair.a().ptr()), nullptr);
  EXPECT_EQ(pair.a()->reactor(local->entityId()), nullptr);
  local->requestIs(request(1));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(sentXids(L::decodeFrames(other.aOut().pending())), std::vector<Xid>{1});
}

}  // namespace
