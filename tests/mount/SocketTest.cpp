// One end of a log on a socket pair, driven by the loop: when the log's owed
// flow-out runs, and what goes out in reaction to one read.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "Support.h"
#include "pellix/Config.h"
#include "zyn/mount/Socket.h"

namespace {

namespace L = Zyn::NboAttrLog;
using Pellix::Config;
using QuorlClient::Xid;

std::vector<Xid> keys(Config const& c) {
  std::vector<Xid> out;
  for (auto it = c.requestIteratorConst(); it; ++it) out.push_back(it.key());
  return out;
}

Pellix::Request request(Xid xid, Zyn::String8 const& data = "") {
  Pellix::Request r(xid);
  r.dataIs(data);
  return r;
}

// `sock` is the log's end on the loop; the test holds the other end, `peer`.
class SocketPair : public ::testing::Test {
protected:
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    sock = Zyn::LogSocket::Ptr(new Zyn::LogSocket(fds[0], "test peer"));
    peer = fds[1];
    log = Zyn::Ptr<L::Connection>(new L::Connection(sock));
  }
  ~SocketPair() override {
    sock->close();
    close(peer);
    Zyn::activityManager()->runOnce(0);
  }

  // Everything the log's end has sent so far.
  Zyn::String8 drain() {
    Zyn::String8 out;
    char b[65536];
    for (;;) {
      ssize_t n = read(peer, b, sizeof(b));
      if (n > 0) {
        out.append(b, std::size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return out;
    }
  }
  // Turns of the loop, without waiting, until done() or a bounded number.
  static bool turnsUntil(std::function<bool()> const& done) {
    for (int turn = 0; turn < 100 && !done(); ++turn) Zyn::activityManager()->runOnce(0);
    return done();
  }

  Zyn::LogSocket::Ptr sock;
  int peer = -1;
  Zyn::Ptr<L::Connection> log;
};

// A batch outgrows the room, so the changes at its end wait as dirty bits; the
// socket takes the whole batch at once, so no EPOLLOUT brings the room back. The
// owed resync still goes, at the next turns.
TEST_F(SocketPair, ResyncOwedByABatchThatTheSocketTookAtOnceStillGoes) {
  sock->outputLimitIs(4096);
  auto table = Config::ConfigIs("t");
  auto sa = table->zynNboAttrLogSaIs(0, log.ptr());
  auto replica = Config::ConfigIs("t");
  Zyn::Ptr<L::Connection> far(new L::Connection());
  far->onOrphanIs([&](Zyn::String8 const&, Zyn::Name const&, Zyn::EntityId id) {
    replica->zynNboAttrLogSaIs(0, far.ptr())->entityIdIs(id);
  });
  sa->doSerializeOrphan();

  Zyn::String8 const data(1024, 'd');
  {
    L::Connection::Batch batch(*log);
    for (Xid x = 1; x <= 8; ++x) table->requestIs(request(x, data));
    ASSERT_TRUE(sa->flowOutPending());
    ASSERT_TRUE(log->flowOutOwed());
  }
  ASSERT_EQ(sock->pendingOutput(), 0u) << "the socket was to take the batch at once";

  EXPECT_TRUE(turnsUntil([&] { return !sa->flowOutPending(); }));
  EXPECT_FALSE(log->flowOutOwed());
  EXPECT_EQ(sock->pendingOutput(), 0u);
  far->handleBytes(drain());
  EXPECT_EQ(keys(*replica), (std::vector<Xid>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(replica->request(8), request(8, data));
}

// Output that waited for EPOLLOUT and then left in a later write (the peer read
// meanwhile): the room hook still runs, once, at the next turn.
TEST_F(SocketPair, RoomHookRunsWhenAWriteDrainsTheOutput) {
  int small = 4096;
  ASSERT_EQ(setsockopt(sock->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  int rooms = 0;
  sock->roomHookIs([&] { ++rooms; });
  sock->write(Zyn::String8(256 * 1024, 'x'));
  ASSERT_GT(sock->pendingOutput(), 0u);
  for (int i = 0; i < 100000 && sock->pendingOutput() > 0; ++i) {
    drain();
    sock->write("y");
  }
  ASSERT_EQ(sock->pendingOutput(), 0u);
  EXPECT_EQ(rooms, 0);
  EXPECT_TRUE(turnsUntil([&] { return rooms > 0; }));
  Zyn::activityManager()->runOnce(0);
  EXPECT_EQ(rooms, 1);
}

// What the socket sends makes the loop poll for the answer before it sleeps,
// until the peer's input comes.
TEST_F(SocketPair, ASendMakesTheWaitPollUntilInputComes) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1)
    GTEST_SKIP() << "the process may run on one CPU only: the loop never polls there";
  auto* am = Zyn::activityManager();
  std::uint32_t const budget = am->config()->pollUs();
  am->config()->pollUsIs(100000);
  auto const& polls = am->pollCounts();
  std::uint64_t const before = polls.started, byEvent = polls.byEvent;

  sock->write("x");
  am->runOnce(0.0002);
  EXPECT_EQ(polls.started, before + 1) << "the send made the wait poll";
  EXPECT_EQ(drain(), "x");
  ASSERT_EQ(write(peer, "y", 1), 1);
  am->runOnce(0.0002);
  EXPECT_EQ(polls.started, before + 2);
  EXPECT_EQ(polls.byEvent, byEvent + 1) << "the input ended the poll";
  am->runOnce(0.0002);
  EXPECT_EQ(polls.started, before + 2) << "no answer is due after the input";
  am->config()->pollUsIs(budget);
}

// The peer writes `requests`; what the socket's end reads is applied to
// `replica`, whose watcher answers each request in `answers` on the same log.
class Reaction : public SocketPair {
protected:
  class Answerer : public Config::NotifieeConst {
  public:
    using Config::NotifieeConst::onRequest;
    void onRequest(Xid const& xid) override {
      ++heard;
      if (then) then(xid);
    }
    int heard = 0;
    std::function<void(Xid)> then;
  };

  Reaction() {
    log->onOrphanIs([this](Zyn::String8 const&, Zyn::Name const&, Zyn::EntityId id) {
      replica->zynNboAttrLogSaIs(0, log.ptr())->entityIdIs(id);
    });
    answers->zynNboAttrLogSaIs(0, log.ptr());
    answerer->notifierIs(replica);
    answerer->isRegisteredNotifieeIs(true);
    answerer->then = [this](Xid x) { answers->requestIs(request(x)); };
    requests->zynNboAttrLogSaIs(0, writer.a().ptr())->doSerializeOrphan();
    send();
  }
  ~Reaction() override { answerer->isRegisteredNotifieeIs(false); }

  // What `requests` has written, in one send.
  void send() {
    Zyn::String8 bytes = writer.aOut().pendingDelAll();
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }

  L::MemoryPair writer;
  Config::Ptr requests = Config::ConfigIs("r");
  Config::Ptr replica = Config::ConfigIs("r");
  Config::Ptr answers = Config::ConfigIs("a");
  Zyn::Ptr<Answerer> answerer{new Answerer()};
};

TEST_F(Reaction, RecordsWrittenInReactionToOneReadGoOutInOneSend) {
  ASSERT_TRUE(turnsUntil([&] { return log->recordsHandled() == 1; }));
  for (Xid x = 1; x <= 5; ++x) requests->requestIs(request(x));
  send();
  auto before = sock->writes();
  ASSERT_TRUE(turnsUntil([&] { return answerer->heard == 5; }));
  EXPECT_EQ(sock->writes(), before + 1);
  EXPECT_EQ(keys(*answers), (std::vector<Xid>{1, 2, 3, 4, 5}));
  auto records = L::decodeFrames(drain());
  EXPECT_EQ(records.size(), 5u);
}

// A burst of many reads' worth: every frame is handled whole and in order, also
// those cut by the end of a read, and what each read caused goes out before the
// next read is handled: several sends, each of whole records.
TEST_F(Reaction, ABurstOfManyReadsIsAnsweredInOrderASendPerRead) {
  ASSERT_TRUE(turnsUntil([&] { return log->recordsHandled() == 1; }));
  int const n = 3000;
  for (Xid x = 1; x <= Xid(n); ++x) requests->requestIs(request(x, Zyn::String8(100, 'z')));
  Zyn::String8 bytes = writer.aOut().pendingDelAll();
  ASSERT_GT(bytes.size(), 8 * Zyn::LogSocket::readChunk);
  auto before = sock->writes();
  std::size_t at = 0;
  Zyn::String8 back;
  ASSERT_TRUE(turnsUntil([&] {
    if (at < bytes.size()) {
      ssize_t k = ::send(peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (k > 0) at += std::size_t(k);
    }
    back += drain();
    return answerer->heard == n;
  }));
  back += drain();
  EXPECT_GT(sock->writes(), before + 1);
  std::vector<Xid> expected;
  for (Xid x = 1; x <= Xid(n); ++x) expected.push_back(x);
  EXPECT_EQ(keys(*replica), expected);
  EXPECT_EQ(keys(*answers), expected);
  EXPECT_EQ(L::decodeFrames(back).size(), std::size_t(n));
}

// A frame whose handling turns the loop (a nested wait) while more has come:
// what the nested turn reads is handled after the frames read before it, in
// the order sent.
TEST_F(Reaction, ANestedTurnDuringAFrameKeepsTheOrder) {
  ASSERT_TRUE(turnsUntil([&] { return log->recordsHandled() == 1; }));
  std::vector<Xid> heard;
  bool nested = false;
  answerer->then = [&](Xid x) {
    heard.push_back(x);
    if (x != 1 || nested) return;
    nested = true;
    for (Xid y = 4; y <= 6; ++y) requests->requestIs(request(y));
    send();
    Zyn::activityManager()->runOnce(0);
  };
  for (Xid x = 1; x <= 3; ++x) requests->requestIs(request(x));
  send();
  ASSERT_TRUE(turnsUntil([&] { return heard.size() == 6; }));
  EXPECT_EQ(heard, (std::vector<Xid>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(keys(*replica), (std::vector<Xid>{1, 2, 3, 4, 5, 6}));
}

// A frame whose handling closes the socket: the frames after it are not
// handled, and nothing reads the buffer that the close let go.
TEST_F(Reaction, SocketClosedWhileAFrameIsHandled) {
  ASSERT_TRUE(turnsUntil([&] { return log->recordsHandled() == 1; }));
  answerer->then = [this](Xid) { sock->close(); };
  for (Xid x = 1; x <= 3; ++x) requests->requestIs(request(x, Zyn::String8(100, 'z')));
  send();
  EXPECT_TRUE(turnsUntil([&] { return !sock->open(); }));
  EXPECT_EQ(answerer->heard, 1);
  EXPECT_EQ(keys(*replica), std::vector<Xid>{1});
}

}  // namespace
