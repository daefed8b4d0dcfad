// Issuing requests and handling the agent's responses, on a client in local mode.
#include <gtest/gtest.h>

#include "ClientKit.h"
#include "zyn/log/Frame.h"

namespace {

using namespace clientkit;
using Pellix::Request;
using QuorlClient::Xid;

// One local-mode client, named 4711 and made for agent 3, serves each test here. An answer put
// into the bus status reaches the client before answer() returns, so the tests check callbacks and
// the table straight after it, without running the loop.
class Requests : public LocalFixture {
 protected:
  Zyn::Ptr<RecordingCallback> cb{new RecordingCallback};

  // Gives the xids in the table's own iteration order, which is by xid and not by time of issue:
  // in the first test xid 1 is issued last, yet the list reads 0, 1, 2. Comparisons against
  // ascending lists depend on this.
  std::vector<Xid> tableKeys() const {
    std::vector<Xid> out;
    for (auto it = config->requestIteratorConst(); it; ++it) out.push_back(it.key());
    return out;
  }
};

// The counter is a starting point for the search and not a promise: an xid still in the request
// table is stepped over when the request is issued.
TEST_F(Requests, XidsCountFromZeroAndSkipTheOnesStillOutstanding) {
  read(client, cb);
  read(client, cb);
  EXPECT_EQ(tableKeys(), (std::vector<Xid>{0, 1}));
  EXPECT_EQ(client->nextXid(), 2u);

  // Back at 0 with 0 and 1 unanswered: the next request takes 2.
  client->nextXidIs(0);
  read(client, cb);
  EXPECT_EQ(tableKeys(), (std::vector<Xid>{0, 1, 2}));
  EXPECT_EQ(client->nextXid(), 3u);

  // Once 1 is answered its xid is free again.
  answer(1, 0, "");
  client->nextXidIs(0);
  read(client, cb);
  EXPECT_EQ(tableKeys(), (std::vector<Xid>{0, 1, 2}));
  // The counter is left one past the xid just given, even though 2 is itself still taken; the
  // skipping happens at the next issue.
  EXPECT_EQ(client->nextXid(), 2u);
}

TEST_F(Requests, TheCounterWrapsAfter65536AndRefusesWhenAllAreTaken) {
  // The fixture captures Pellix traces at level 9. This narrower capture is there because the test
  // issues more than 65,000 requests, whose trace lines are of no interest.
  Zyn::TraceCapture quiet{{"Pellix", -1}};
  client->nextXidIs(65535);
  read(client, cb);
  EXPECT_EQ(client->nextXid(), 0u);
  client->nextXidIs(0);
  // Xid 65535 is already taken, so these requests fill 0 to 65534 and bring the table to 65536
  // entries. The counter then stands at 65535, which is in use like all the others.
  for (int i = 0; i < 65535; ++i) read(client, cb);
  EXPECT_EQ(client->nextXid(), 65535u);
  EXPECT_EQ(config->zynRequestMap().size(), 65536u);

  // With no xid free the search has to end in an exception and not loop for ever. Counter, table
  // and callback count stay as they were, so the client can go on once an answer frees an xid.
  EXPECT_THROW(read(client, cb), Zyn::RangeException);
  EXPECT_EQ(client->nextXid(), 65535u);
  EXPECT_EQ(config->zynRequestMap().size(), 65536u);
  EXPECT_EQ(client->callbacks(), 65536u);

  // Only xid 7 becomes free. The search starts at 65535, wraps to 0, passes 0 to 6 and takes 7,
  // which leaves the counter at 8.
  answer(7, 0, "");
  read(client, cb);
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(7));
  EXPECT_EQ(client->nextXid(), 8u);
}

// A request needs a callback, and one that names a bloblet path must leave device address,
// register address, data and count at zero or empty. Each case breaks one of these rules, so a
// failure points at a single check.
TEST_F(Requests, RefusalsChangeNothing) {
  struct Case {
    char const* what;
    U5 devAddr;
    U16 address;
    char const* data;
    U16 count;
    char const* path;
    bool nullCallback;
  };
  Case const cases[] = {
      {"null callback", U5(0), 0, "", 0, "", true},
      {"bloblet with a device address", U5(1), 0, "", 0, "f:g:k:0", false},
      {"bloblet with a register address", U5(0), 2, "", 0, "f:g:k:0", false},
      {"bloblet with data", U5(0), 0, "x", 0, "f:g:k:0", false},
      {"bloblet with a count", U5(0), 0, "", 1, "f:g:k:0", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    QuorlClient::Callback::Ptr callback = c.nullCallback ? QuorlClient::Callback::Ptr() : cb;
    EXPECT_THROW(client->doNewRequest(Pellix::clause22, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                                      Hardware::Mdio::PortAddr(0), c.devAddr, c.address, c.data, c.count, c.path, true,
                                      callback),
                 Zyn::RangeException);
    // Checked after each case on the same client: the arguments must be judged before an xid is
    // taken, a callback registered or a record written, or a refused call would leave something
    // behind that no answer ever clears.
    EXPECT_EQ(client->nextXid(), 0u);
    EXPECT_EQ(client->callbacks(), 0u);
    EXPECT_TRUE(config->zynRequestMap().empty());
  }
}

// The largest request record that one frame of the log carries: the frame's
// maximum less its header and tokens (24 bytes) and the record's fixed fields and
// string lengths (26 bytes).
constexpr std::size_t largestPayload = Zyn::NboAttrLog::maxFrameLength - 24 - 26;

TEST_F(Requests, ARequestTooLargeForTheLogIsRefusedBeforeAnXidIsTaken) {
  Zyn::TraceCapture quiet{{"Pellix", -1}};
  struct Case {
    char const* what;
    std::size_t data, path;
    bool refused;
  };
  // The accepted case has to stay last, because the refused ones expect an empty table and a
  // counter at 0. Data and path are tried separately, with count 0, so that the bloblet rules do
  // not refuse the request first and hide the size check.
  Case const cases[] = {
      {"17 MiB of data", 17u << 20, 0, true},
      {"one byte above the largest", largestPayload + 1, 0, true},
      {"a bloblet path one byte above the largest", 0, largestPayload + 1, true},
      {"the largest that fits", largestPayload, 0, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Zyn::String8 const data(c.data, 'd'), path(c.path, 'p');
    auto issue = [&] {
      client->doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                           Hardware::Mdio::PortAddr(0), U5(0), 0, data, U16(0), path, true, cb);
    };
    if (c.refused) {
      EXPECT_THROW(issue(), Zyn::RangeException);
      EXPECT_EQ(client->nextXid(), 0u);
      EXPECT_EQ(client->callbacks(), 0u);
      EXPECT_TRUE(config->zynRequestMap().empty());
    } else {
      // The request gets xid 0, which shows that the three refusals before it used none up.
      issue();
      EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
    }
  }
}

TEST_F(Requests, TheRecordCarriesTheRouteAndAgentIdStaysZero) {
  // The route numbers 5, 6, 7 and 8 all differ, so two fields swapped on the way into the record
  // would show up in the checks below.
  client->doNewRequest(Pellix::clause22, Hardware::QuorlAccelId(5), Hardware::Mdio::BusId(6),
                       Hardware::Mdio::PortAddr(7), U5(8), 0x1a, Zyn::String8("\x12\x34", 2), 1, "", true, cb);
  client->doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(1), Hardware::Mdio::BusId(2),
                       Hardware::Mdio::PortAddr(3), U5(0), 0, "", 0, "file:grp:blob:4", true, cb);
  Request w = config->request(0);
  EXPECT_EQ(w.clause(), Pellix::clause22);
  // The client was made for agent 3, yet the record's agent id is 0.
  EXPECT_EQ(w.agentId(), 0);
  EXPECT_EQ(w.accelId(), Hardware::QuorlAccelId(5));
  EXPECT_EQ(w.busId(), Hardware::Mdio::BusId(6));
  EXPECT_EQ(w.portAddr(), Hardware::Mdio::PortAddr(7));
  EXPECT_EQ(w.devAddr(), U5(8));
  EXPECT_EQ(w.address(), 0x1a);
  EXPECT_EQ(w.data(), Zyn::String8("\x12\x34", 2));
  EXPECT_EQ(w.count(), 1);
  EXPECT_TRUE(w.write());
  EXPECT_EQ(w.blobletPath(), "");
  Request b = config->request(1);
  EXPECT_EQ(b.blobletPath(), "file:grp:blob:4");
  EXPECT_EQ(b.clause(), Pellix::clause45);
  EXPECT_TRUE(b.write());
  EXPECT_EQ(b.count(), 0);
}

// Numbers in the request line are hexadecimal, the address padded to four digits. The data line
// shows count words of two bytes each: one byte ab with count 1 is filled up to ab00, and a read
// of two words without data shows eight zeros.
TEST_F(Requests, EachRequestIsTracedInHexadecimal) {
  struct Case {
    char const* what;
    bool write;
    U16 address;
    Zyn::String8 data;
    U16 count;
    char const* path;
    std::vector<std::string> lines;
  };
  Case const cases[] = {
      {"write of one word",
       true,
       0x1a,
       Zyn::String8("\x12\x34", 2),
       1,
       "",
       {"4711 WRITE request xid:0 to 2a:a:11 1f.001a count:1", "  data: 1234"}},
      {"read of two words",
       false,
       0xbeef,
       "",
       2,
       "",
       {"4711 READ request xid:1 to 2a:a:11 1f.beef count:2", "  data: 00000000"}},
      {"odd byte count",
       true,
       0,
       Zyn::String8("\xab", 1),
       1,
       "",
       {"4711 WRITE request xid:2 to 2a:a:11 1f.0000 count:1", "  data: ab00"}},
      {"nothing to write", true, 0, "", 0, "", {"4711 WRITE request xid:3 to 2a:a:11 1f.0000 count:0", "  data: "}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture gathers records across cases, so it is emptied before each request. The client
    // is not renewed, which is why the expected xids run from 0 to 3.
    capture.clear();
    // Values above 9 tell hexadecimal from decimal: bus 10 appears as a, port 17 as 11 and device
    // 31 as 1f.
    client->doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(0x2a), Hardware::Mdio::BusId(10),
                         Hardware::Mdio::PortAddr(17), U5(31), c.address, c.data, c.count, c.path, c.write, cb);
    EXPECT_EQ(texts(2), c.lines);
    for (auto const& r : capture.records()) {
      EXPECT_EQ(r.facility, "Pellix");
      EXPECT_EQ(r.objectName, "<unknown>");
      EXPECT_EQ(r.file, "PellixNotLogged");
      EXPECT_EQ(r.function, "doNewRequest");
    }
  }
  capture.clear();
  // The xids 0 to 3 above read the same in either base; this one shows that the xid is printed in
  // hexadecimal too.
  client->nextXidIs(0x1234);
  client->doNewRequest(Pellix::clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                       Hardware::Mdio::PortAddr(0), U5(0), 0, "", 0, "f\ng:grp:k:0", true, cb);
  // A bloblet request is followed by its path in place of a data line. The newline inside the path
  // comes out as a backslash and an n, so a path cannot break one trace record into two lines.
  EXPECT_EQ(texts(2), (std::vector<std::string>{"4711 WRITE request xid:1234 to 0:0:0 0.0000 count:0",
                                                "blobletPath: f\\ng:grp:k:0"}));
}

// Code 0 is success, and the other codes tried, up to 0xffffffff, are failures whose data is still
// passed on unchanged. The client removes request and callback after the call returns, so the
// callback may still look up its own request.
TEST_F(Requests, TheCallbackGetsTheOutcomeWhileTheRequestIsStillInTheTable) {
  struct Case {
    std::uint32_t code;
    bool status;
  };
  for (auto const& c : {Case{0, true}, Case{5, false}, Case{0xffffffff, false}}) {
    SCOPED_TRACE(c.code);
    Zyn::Ptr<RecordingCallback> callback(new RecordingCallback);
    read(client, callback);
    // The counter is one past the xid last given, so this is the request just issued. It holds
    // here because the counter has not wrapped.
    Xid xid = client->nextXid() - 1;
    bool inTable = false, registered = false;
    // The lambda refers to locals of this loop turn, which works because answer() below runs the
    // callback before the turn ends.
    callback->during = [&] {
      inTable = config->requestIteratorConst().isMemberOf(xid);
      registered = client->xidToCallback(xid) == callback;
    };
    answer(xid, c.code, Zyn::String8("\x01\x02\x03", 3));
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0].status, c.status);
    EXPECT_EQ(callback->calls[0].data, std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(inTable);
    EXPECT_TRUE(registered);
    EXPECT_FALSE(config->requestIteratorConst().isMemberOf(xid));
    EXPECT_FALSE(client->xidToCallback(xid));
    status->responseDel(xid);
  }
}

// The response data is shown in the length the request asked for, here one word: ab is filled up
// to ab00, nothing becomes 0000, and of 123456 the third byte is left out. The xid in response
// lines is decimal, unlike in request lines.
TEST_F(Requests, ResponsesAreTraced) {
  struct Case {
    Zyn::String8 data;
    char const* text;
  };
  for (auto const& c :
       {Case{Zyn::String8("\xab", 1), "ab00"}, Case{"", "0000"}, Case{Zyn::String8("\x12\x34\x56", 3), "1234"}}) {
    read(client, cb);
    Xid xid = client->nextXid() - 1;
    capture.clear();
    answer(xid, 0, c.data);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Pellix 4711 got response xid:" + std::to_string(xid),
                                                 std::string("Pellix 4711 got response data:") + c.text}));
    EXPECT_EQ(capture.records()[0].level, 2);
    EXPECT_EQ(capture.records()[1].level, 9);
    EXPECT_EQ(capture.records()[1].function, "handleResponse");
    status->responseDel(xid);
  }
}

// Xid 0 has a request waiting and xid 99 has none; with no response in the status both calls
// return without a trace and without touching the request.
TEST_F(Requests, ACallWithoutAResponseChangesNothing) {
  read(client, cb);
  capture.clear();
  client->handleResponse(0);
  client->handleResponse(99);
  EXPECT_TRUE(cb->calls.empty());
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_EQ(client->xidToCallback(0), cb);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(Requests, ACallbackThatThrowsLeavesTheRequestInPlace) {
  read(client, cb);
  cb->during = [] { throw Zyn::InternalException("callback failed"); };
  // newResponse stores the response without setting off the reactor, so the direct call below is
  // the first to run the callback. The total of two calls further down depends on that.
  status->newResponse(response(0, 0, "ab"));
  // Called directly, the client lets the callback's exception through. Since request and callback
  // are removed after the call, both are still there and a later answer can be delivered.
  EXPECT_THROW(client->handleResponse(0), Zyn::InternalException);
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_EQ(client->xidToCallback(0), cb);

  // Through the reactor the exception stops at the reactor's hook.
  status->responseDel(0);
  answer(0, 0, "cd");
  // One call came from the direct handleResponse and one through the reactor. The recorder notes a
  // call before it runs the throwing hook, so both count.
  EXPECT_EQ(cb->calls.size(), 2u);
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_EQ(client->statusReactor()->lastExceptionId(), QuorlClient::Status::responseId);
}

TEST_F(Requests, ResponsesWithoutRequestOrCallbackAreTracedAndOnlyTheRequestGoes) {
  read(client, cb);
  answer(99, 0, "");  // no request with that xid
  EXPECT_EQ(texts(1),
            std::vector<std::string>{"Pellix 4711 got response xid:99 for no request in the request table; ignored"});
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_EQ(client->xidToCallback(0), cb);

  capture.clear();
  // Written straight into the table, past doNewRequest, so no callback is registered for xid 42.
  config->requestIs(Request(42));  // a request nobody waits for
  answer(42, 0, "");
  EXPECT_EQ(texts(1), std::vector<std::string>{
                          "Pellix 4711 got response xid:42 for a request without a callback; request removed"});
  EXPECT_FALSE(config->requestIteratorConst().isMemberOf(42));
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_TRUE(cb->calls.empty());
}

TEST_F(Requests, ARequestThatCannotBeQueuedTakesItsCallbackBack) {
  // A client not yet attached queues; its queue refuses once the index space is used up.
  auto detached = Pellix::Client::ClientIs("9", "sys1", true, "4711", Hardware::QuorlAgentId(9));
  // The second number is the index the next queued request gets. The first read takes 0xfffffffe,
  // and the second finds no index left.
  detached->pendingRequestMetadataIs({0, 0xfffffffe});
  read(detached, cb);
  // The callback is registered before the queue refuses, so the failure has to undo that
  // registration. Otherwise xid 1 would keep a callback for a request that was never queued.
  EXPECT_THROW(read(detached, cb), Zyn::RangeException);
  EXPECT_EQ(detached->callbacks(), 1u);
  EXPECT_EQ(detached->xidToCallback(0), cb);
  EXPECT_FALSE(detached->xidToCallback(1));
  EXPECT_EQ(detached->pendingRequests(), 1u);
  EXPECT_EQ(detached->pendingRequestIteratorConst().key(), 0xfffffffeu);
}

}  // namespace

namespace {

// A successful answer with a serial number, by which the client tells an answer it has already
// handed on from a new one under the same xid.
QuorlClient::Response numbered(Xid xid, Zyn::String8 const& data, std::uint32_t serial) {
  auto r = response(xid, 0, data);
  r.serialIs(serial);
  return r;
}

// An xid is free again once its request is answered, while the answer stays in
// the bus status until the agent sees the request gone.
TEST_F(Requests, TheAnswerHandedOnUnderAnXidIsPassedOverUntilTheStatusRemovesIt) {
  read(client, cb);  // xid 0
  status->responseIs(numbered(0, "ab", 1));
  ASSERT_EQ(cb->calls.size(), 1u);

  Zyn::Ptr<RecordingCallback> next(new RecordingCallback);
  client->nextXidIs(0);
  read(client, next);  // xid 0 again, the old answer still there
  capture.clear();
  // The old answer is offered twice, once by this direct call and once when the reactor is
  // attached again, hence the two trace lines. Without the serial check the new request would be
  // completed with the data "ab" meant for the old one.
  client->handleResponse(0);
  client->statusReactor()->notifierIs(nullptr);
  client->statusReactor()->notifierIs(status);  // hands on what the status holds
  EXPECT_TRUE(next->calls.empty());
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(0));
  EXPECT_EQ(texts(1), std::vector<std::string>(
                          2, "Pellix 4711 got response xid:0 serial:1 again, an answer already handed on; passed over"));

  // With no request waiting under the xid, a repeated answer is traced as well.
  client->nextXidIs(1);
  read(client, Zyn::Ptr<RecordingCallback>(new RecordingCallback));  // xid 1
  status->responseIs(numbered(1, "xy", 9));
  capture.clear();
  // Request 1 is answered and gone from the table. The repeat check comes before the table lookup,
  // or the trace would speak of a response for no request.
  client->handleResponse(1);
  EXPECT_EQ(texts(1), std::vector<std::string>{
                          "Pellix 4711 got response xid:1 serial:9 again, an answer already handed on; passed over"});

  // Removed, the serial means nothing any more: an agent that numbers nothing
  // answers with the same one.
  status->responseDel(0);
  status->responseIs(numbered(0, "cd", 1));
  ASSERT_EQ(next->calls.size(), 1u);
  EXPECT_EQ(next->calls[0].data, "cd");
  EXPECT_EQ(cb->calls.size(), 1u);

  // A removal that came while the reactor was detached counts as well.
  Zyn::Ptr<RecordingCallback> third(new RecordingCallback);
  client->nextXidIs(0);
  read(client, third);
  // Detached, the reactor does not hear of the removal. On attaching again the client must drop
  // its note of serial 1 because the status no longer holds xid 0; otherwise the answer "ef" with
  // the same serial would be passed over.
  client->statusReactor()->notifierIs(nullptr);
  status->responseDel(0);
  client->statusReactor()->notifierIs(status);
  status->responseIs(numbered(0, "ef", 1));
  ASSERT_EQ(third->calls.size(), 1u);
  EXPECT_EQ(third->calls[0].data, "ef");
}

TEST_F(Requests, ClientsOfOneTableShareItsXidsAndEachGetsItsOwnAnswers) {
  // The removed client keeps running; a second directory makes a third client.
  dir->pellixDel(Hardware::QuorlAgentId(3));
  // The teardown walks the directory to break the rings between clients and reactors. This client
  // has just left the directory, so it has to be handed over separately.
  keep(client);
  auto second = newClient();
  auto otherDir = Pellix::mdioDirFactory("other");
  auto third = otherDir->pellixIs("sys1", true, "4711", Hardware::QuorlAgentId(3));
  keep(third);
  ASSERT_EQ(second->config(), config);
  ASSERT_EQ(third->config(), config);

  struct Issued {
    Pellix::Client::Ptr by;
    Zyn::Ptr<RecordingCallback> cb;
  };
  std::vector<Issued> issued;
  // The turns are mixed so that no client owns a run of neighbouring xids: the first gets 0, 3 and
  // 5, the second 1 and 4, the third 2.
  for (auto const& c : {client, second, third, client, second, client}) {
    issued.push_back({c, Zyn::Ptr<RecordingCallback>(new RecordingCallback)});
    read(c, issued.back().cb);
  }
  std::vector<Xid> keys = tableKeys();
  ASSERT_EQ(keys, (std::vector<Xid>{0, 1, 2, 3, 4, 5})) << "every request its own xid";
  // Answers arrive in the reverse order of issue. The test compares before it decrements, so the
  // unsigned xid runs from 5 down to 0; xid 5 gets the letter f and serial 6.
  for (Xid xid = 6; xid-- > 0;) status->responseIs(numbered(xid, Zyn::String8(1, char('a' + xid)), xid + 1));
  for (Xid xid = 0; xid < 6; ++xid) {
    SCOPED_TRACE(xid);
    ASSERT_EQ(issued[xid].cb->calls.size(), 1u);
    EXPECT_EQ(issued[xid].cb->calls[0].data, std::string(1, char('a' + xid)));
  }
  EXPECT_TRUE(config->zynRequestMap().empty());
  // All three clients watch the same status, so each answer also reaches two that did not issue
  // the request. These must stay silent and leave the request alone for its owner.
  EXPECT_TRUE(texts(1).empty());

  // A request that no client waits for is removed once.
  config->requestIs(Request(42));
  // All three clients hear this answer too, but a single trace line is expected: the first to
  // handle it removes the request, and the others must not report it again.
  status->responseIs(numbered(42, "", 7));
  EXPECT_FALSE(config->requestIteratorConst().isMemberOf(42));
  EXPECT_EQ(texts(1), std::vector<std::string>{
                          "Pellix 4711 got response xid:42 for a request without a callback; request removed"});
  release(second);
  release(third);
}

// A mounted client, and the agent's end of its table's log: records that the
// agent sends.
class AgentRecords : public SocketFixture {
 protected:
  void SetUp() override {
    SocketFixture::SetUp();
    client = newClient();
    mountOf("Pellix::Config")->completeIs();
    mountOf("QuorlClient::Status")->completeIs();
    // Lets the client's poller run on the manual clock and notice that both mounts are complete;
    // config and status are read from the client after that.
    time.advance(0);
    config = client->config();
    status = client->status();
    ASSERT_TRUE(config && status);
    // Ties the request table to end b of the in-memory pair. Frames passed to that end act on the
    // table as records from the agent, and what the table sends gathers in bOut().
    sa = config->zynNboAttrLogSaIs(0, pair.b().ptr());
    capture.clear();
  }
  void TearDown() override {
    // The log is detached before the base class takes clients and directories apart. The pointer
    // is still null if SetUp stopped at its assertion.
    if (sa) sa->detach();
    SocketFixture::TearDown();
  }
  void answer(Xid xid, std::uint32_t code, Zyn::String8 const& data) { status->responseIs(response(xid, code, data)); }
  void send(Zyn::String8 const& frame) { pair.b()->handleFrame(frame); }
  // A removal is sent under the negated attribute id and carries just the key, whereas present()
  // uses the positive id with the whole record.
  Zyn::String8 deletion(Xid xid) {
    Zyn::NboAttrLog::Out body;
    body.nextU32Is(xid);
    return Zyn::NboAttrLog::frameOf(Zyn::NboAttrLog::MsgHeader(sa->entityId(), -Pellix::Config::requestId), body.bytes());
  }
  Zyn::String8 present(Request const& r) {
    Zyn::NboAttrLog::Out body;
    Zyn::NboAttrLog::logWrite(body, r);
    return Zyn::NboAttrLog::frameOf(Zyn::NboAttrLog::MsgHeader(sa->entityId(), Pellix::Config::requestId), body.bytes());
  }
  Zyn::String8 marker(Zyn::NboAttrLog::TransactionType t) {
    return Zyn::NboAttrLog::markerFrameOf(sa->entityId(), Pellix::Config::requestId, t);
  }

  Zyn::NboAttrLog::MemoryPair pair;
  Zyn::Ptr<Zyn::Entity::ZynNboAttrLogSa> sa;
  Pellix::Client::Ptr client;
  Pellix::Config::Ptr config;
  QuorlClient::Status::Ptr status;
  Zyn::Ptr<RecordingCallback> cb{new RecordingCallback};
};

// The agent can remove a request by a single record or by leaving it out of a resync. In both
// cases the callback fails later, from the activity loop, so that what it issues does not change
// the table while a record is being applied.
TEST_F(AgentRecords, ARequestRemovedByTheAgentFailsItsCallbackOnceAfterTheRecord) {
  std::vector<Zyn::Ptr<RecordingCallback>> cbs;
  for (int i = 0; i < 4; ++i) {
    cbs.emplace_back(new RecordingCallback);
    read(client, cbs.back());
  }
  Request const kept = config->request(1);
  // What the failed callback issues goes into the table and out on the log.
  cbs[0]->during = [&] { read(client, cb); };
  // Drops the frames of the four requests above, so that the check for pending output further down
  // can be met only by what is sent afterwards.
  pair.bOut().pendingDelAll();
  capture.clear();

  send(deletion(0));
  EXPECT_EQ(texts(0), std::vector<std::string>{
                          "Pellix 4711 request xid:0 was removed by the agent before its answer; its callback fails"});
  EXPECT_TRUE(cbs[0]->calls.empty()) << "not inside the record";
  // A resync from the agent that holds only xid 1: 2 and 3 go at its end.
  send(marker(Zyn::NboAttrLog::TransactionType::begin));
  send(present(kept));
  send(marker(Zyn::NboAttrLog::TransactionType::end));
  // Counted since the capture was cleared: one line for xid 0 from the deletion, and one each for
  // 2 and 3, which the resync left out.
  EXPECT_EQ(texts(0).size(), 3u);
  // Runs the failures put off until now. The callback of xid 0 issues a read from inside its call,
  // and that read gets xid 4.
  Zyn::activityManager()->runOnce(0);

  for (int i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(cbs[i]->calls.size(), 1u);
    EXPECT_FALSE(cbs[i]->calls[0].status);
    EXPECT_EQ(cbs[i]->calls[0].data, "");
  }
  EXPECT_TRUE(cbs[1]->calls.empty());
  EXPECT_EQ(client->xidToCallback(1), cbs[1]);
  EXPECT_FALSE(client->xidToCallback(2));
  EXPECT_FALSE(client->xidToCallback(3));
  EXPECT_EQ(client->xidToCallback(4), cb) << "issued from the failed callback";
  EXPECT_TRUE(config->requestIteratorConst().isMemberOf(4));
  EXPECT_FALSE(pair.bOut().pending().empty()) << "and sent";

  // The client's own removals fail nothing; an absent xid changes nothing.
  capture.clear();
  // A normal answer also ends with the request leaving the table, but by the client's own hand, so
  // it must not be taken for a removal by the agent and fail the callback a second time.
  answer(1, 0, "ok");
  send(deletion(77));
  // The loop runs once more because a wrongly scheduled failure would show up only here.
  Zyn::activityManager()->runOnce(0);
  ASSERT_EQ(cbs[1]->calls.size(), 1u);
  EXPECT_TRUE(cbs[1]->calls[0].status);
  EXPECT_TRUE(texts(0).empty());
}

}  // namespace
