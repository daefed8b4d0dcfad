// The bus status on the attribute log: the response record, and a reused xid
// reaching the client as a new response.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl/Client.h"

namespace {

namespace L = Zyn::NboAttrLog;
using QuorlClient::Response;
using QuorlClient::Status;
using QuorlClient::Xid;

Response response(Xid xid, Zyn::String8 const& data, std::uint32_t serial) {
  Response r(xid);
  r.dataIs(data);
  r.serialIs(serial);
  return r;
}

TEST(ResponseRecord, FieldsInOrderWithTheSerialLast) {
  Response r(0x01020304);
  r.codeIs(5);
  r.dataIs("\x12\x34");
  r.serialIs(0x0a0b0c0d);
  L::Out out;
  L::logWrite(out, r);
  Zyn::String8 const bytes("\x01\x02\x03\x04"   // xid
                           "\x00\x00\x00\x05"   // code
                           "\x00\x00\x00\x02"   // data: length...
                           "\x12\x34"           // ...and bytes
                           "\x0a\x0b\x0c\x0d",  // serial
                           18);
  EXPECT_EQ(out.bytes(), bytes);
  L::In in(bytes);
  EXPECT_EQ(L::logRead<Response>(in), r);
  EXPECT_TRUE(in.atEnd());
  // A record without its serial is short.
  Zyn::String8 const noSerial = bytes.substr(0, 14);
  L::In cut(noSerial);
  EXPECT_THROW(L::logRead<Response>(cut), Zyn::RangeException);
}

// The frame of a present response as the wire format document gives it.
TEST(ResponseRecord, PresentResponseOnTheWire) {
  auto status = Status::StatusIs("4711");
  Zyn::Ptr<L::MemoryTransport> t(new L::MemoryTransport());
  Zyn::Ptr<L::Connection> c(new L::Connection(t));
  auto sa = status->zynNboAttrLogSaIs(0, c.ptr());
  sa->entityIdIs(0x2b);
  status->responseIs(response(7, "\x7a\x11", 3));
  Zyn::String8 const frame("\x00\x00\x00\x2a"
                           "\x00\x00\x00\x00\x00\x00\x00\x2b" "\x00\x00\x01\x02"
                           "\x01" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00"
                           "\x01"
                           "\x00\x00\x00\x07" "\x00\x00\x00\x00" "\x00\x00\x00\x02\x7a\x11" "\x00\x00\x00\x03"
                           "\x03",
                           46);
  EXPECT_EQ(t->pending(), frame);
  sa->detach();
}

TEST(ResponseRecord, SerialDefaultsToZeroAndTellsAnswersApart) {
  Response plain(7);
  plain.codeIs(1);
  EXPECT_EQ(plain.serial(), 0u);
  EXPECT_NE(response(7, "ab", 1), response(7, "ab", 2));
  auto text = QuorlClient::valueToStrep(response(7, "", 9));
  EXPECT_NE(text.find("'serial': 9"), std::string::npos) << text;
  EXPECT_EQ(Zyn::strepToValue<Response>(text), response(7, "", 9));
}

// Whatever the peer sends, the mirror holds responses of the 16-bit xids only.
TEST(ResponseRecord, AResponseAboveTheXidSpaceIsRefusedWhole) {
  auto mine = Status::StatusIs("4711");
  Zyn::Ptr<L::Connection> c(new L::Connection(Zyn::Ptr<L::MemoryTransport>(new L::MemoryTransport())));
  auto sa = mine->zynNboAttrLogSaIs(0, c.ptr());
  sa->entityIdIs(0x2b);
  auto frameFor = [](Xid xid) {
    L::Out body;
    L::logWrite(body, response(xid, "ab", 1));
    return L::frameOf(L::MsgHeader(0x2b, Status::responseId), body.bytes());
  };
  struct Case {
    Xid xid;
    bool kept;
  } const cases[] = {{0, true}, {0xffff, true}, {0x10000, false}, {0xffffffff, false}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.xid);
    if (k.kept) {
      c->handleFrame(frameFor(k.xid));
    } else {
      EXPECT_THROW(c->handleFrame(frameFor(k.xid)), Zyn::RangeException);
    }
    EXPECT_EQ(mine->hasResponse(k.xid), k.kept);
  }
  // A flood of them leaves nothing behind.
  for (Xid xid = 0x10000; xid < 0x10000 + 1000; ++xid) EXPECT_ANY_THROW(c->handleFrame(frameFor(xid)));
  EXPECT_EQ(mine->zynResponseMap().size(), 2u);
  sa->detach();
}

class RecordingClient : public QuorlClient::Client {
public:
  RecordingClient() : Client("c", "sys1", true) {}
  void handleResponse(Xid xid) override { handled.push_back(xid); }
  std::vector<Xid> handled;
};

// The agent's status on end a of a log, the client's on end b, watched by the
// client's status reactor.
// The agent answers xid 7, removes the answer and answers the same xid again
// with the same data.
struct ReuseCase {
  char const* name;
  bool full;             // the agent's output is full from the removal on
  std::uint32_t serial;  // of the second answer; the first has 1
};

void PrintTo(ReuseCase const& c, std::ostream* os) { *os << c.name; }

class StatusReuse : public ::testing::TestWithParam<ReuseCase> {
protected:
  StatusReuse() {
    agentSa = agent->zynNboAttrLogSaIs(0, pair.a().ptr());
    pair.b()->onOrphanIs([this](Zyn::String8 const&, Zyn::Name const&, Zyn::EntityId id) {
      mine->zynNboAttrLogSaIs(0, pair.b().ptr())->entityIdIs(id);
    });
    agentSa->doSerializeOrphan();
    pair.deliver();
  }
  ~StatusReuse() override { reactor->isRegisteredNotifieeIs(false); }

  L::MemoryPair pair;
  Status::Ptr agent = Status::StatusIs("4711");
  Status::Ptr mine = Status::StatusIs("4711");
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> agentSa;
  Zyn::Ptr<RecordingClient> client{new RecordingClient()};
  QuorlClient::StatusReactor::Ptr reactor{new QuorlClient::StatusReactor(mine, client)};
};

TEST_P(StatusReuse, SecondAnswerIsHandedOnAgain) {
  agent->responseIs(response(7, "\x7a\x11", 1));
  pair.deliver();
  ASSERT_EQ(client->handled, std::vector<Xid>{7});
  if (GetParam().full) pair.aOut().roomIs(0);
  agent->responseDel(7);
  agent->responseIs(response(7, "\x7a\x11", GetParam().serial));
  pair.aOut().roomIs(L::MemoryTransport::unlimited);
  pair.deliver();
  EXPECT_EQ(client->handled, (std::vector<Xid>{7, 7}));
  EXPECT_EQ(mine->response(7), response(7, "\x7a\x11", GetParam().serial));
}

INSTANTIATE_TEST_SUITE_P(Answers, StatusReuse,
                         ::testing::Values(ReuseCase{"room_new_serial", false, 2}, ReuseCase{"full_new_serial", true, 2},
                                           // A writer that leaves the serial alone.
                                           ReuseCase{"room_same_serial", false, 1},
                                           ReuseCase{"full_same_serial", true, 1}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
