// The MDIO client against the simulated agent in a process of its own: order of
// queued requests, the wrap of the transaction counter, failure codes.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "AgentProcess.h"
#include "pellix/PellixNotLogged.h"

namespace {

using Pellix::clause22;
using Pellix::clause45;

// Each value becomes two bytes, high byte first, so words({0x1003}) is the bytes 10 03. Appending
// byte by byte keeps zero bytes, which a C string literal without a length would end at.
Zyn::String8 words(std::vector<unsigned> const& ws) {
  Zyn::String8 s;
  for (unsigned w : ws) {
    s += char(w >> 8);
    s += char(w & 0xff);
  }
  return s;
}

// Keeps what the client hands back, and the order of the calls.
class Recorder : public QuorlClient::Callback {
public:
  // order may be null, and then only the recorder's own fields change. The vector is not owned and
  // has to outlive every call.
  Recorder(std::vector<std::uint32_t>* order, std::uint32_t index)
      : QuorlClient::Callback("e2e"), order_(order), index_(index) {}
  // A counter rather than a flag, so a callback that comes twice shows as 2. Status and data are
  // those of the latest call.
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    ++calls;
    status_ = status;
    data_ = data;
    if (order_) order_->push_back(index_);
  }
  int calls = 0;
  bool status_ = false;
  Zyn::String8 data_;

private:
  std::vector<std::uint32_t>* order_;
  std::uint32_t index_;
};

// The tests fill this by position, so the order of the fields matters. count is in 16-bit words,
// and the data of a write has two bytes for each.
struct Transaction {
  Pellix::Clause clause;
  unsigned port, dev, reg, count;
  Zyn::String8 data;
  bool write;
};

// A fresh directory of clients and its client of agent 0, which does not die
// when the agent goes.
class ClientEndToEnd : public e2e::AgentFixture {
protected:
  void TearDown() override {
    client_ = nullptr;
    clients_ = nullptr;
    AgentFixture::TearDown();
  }
  // Made on first use, and the same client for the rest of the test. The reference is to the
  // member, so it holds only until TearDown clears it.
  Pellix::Client::Ptr const& client() {
    if (!client_) {
      clients_ = Pellix::mdioDirFactory("e2eClients");
      client_ = clients_->pellixIs("sys1", false, "4711", Hardware::QuorlAgentId(0));
    }
    return client_;
  }
  // Returns at once; the answer arrives only when the loop runs. Tests that look just at how many
  // answers came leave index at 0.
  Zyn::Ptr<Recorder> issue(Transaction const& t, std::uint32_t index = 0) {
    Zyn::Ptr<Recorder> cb(new Recorder(&order_, index));
    client()->doNewRequest(t.clause, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                           Hardware::Mdio::PortAddr(t.port), U5(t.dev), U16(t.reg), t.data, U16(t.count), "",
                           t.write, cb);
    return cb;
  }

  // Its size is also the number of callbacks so far, which the tests wait on. A repeated callback
  // adds a second entry and so breaks the comparison with upTo().
  std::vector<std::uint32_t> order_;  // indices of the callbacks, in the order called

private:
  Pellix::MdioDir::Ptr clients_;
  Pellix::Client::Ptr client_;
};

std::vector<std::uint32_t> upTo(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

TEST_F(ClientEndToEnd, RequestsQueuedBeforeTheMountsArriveAndAreAnsweredInOrder) {
  E2E_START_AGENT(0, {});
  ASSERT_FALSE(client()->config()) << "nothing has run the loop yet";
  // Writes and reads of one register in turn: each read sees the write before it
  // only when the agent carries them out in issue order.
  constexpr unsigned pairs = 8;
  std::vector<Zyn::Ptr<Recorder>> reads;
  for (unsigned i = 0; i < pairs; ++i) {
    // For i = 3 the write of 0x1003 has index 6 and its read index 7. All writes go to one
    // register, so a read carried out too early or too late returns a neighbour's word.
    issue({clause45, 1, 3, 0x20, 1, words({0x1000 + i}), true}, 2 * i);
    reads.push_back(issue({clause45, 1, 3, 0x20, 1, "", false}, 2 * i + 1));
  }
  // Still all 16, since the loop has not run since the first request.
  EXPECT_EQ(client()->pendingRequests(), 2 * pairs);

  ASSERT_TRUE(e2e::runUntil([&] { return order_.size() >= 2 * pairs; }));
  EXPECT_EQ(client()->pendingRequests(), 0u);
  EXPECT_EQ(order_, upTo(2 * pairs)) << "answered in issue order";
  for (unsigned i = 0; i < pairs; ++i) {
    EXPECT_TRUE(reads[i]->status_) << i;
    EXPECT_EQ(reads[i]->data_, words({0x1000 + i})) << i;
  }
}

// 65536 transaction ids and a few more, never more than one batch outstanding:
// writes of distinct words, each followed by a read of the same register.
TEST_F(ClientEndToEnd, TheTransactionCounterWrapsAndEveryCallbackIsCalledOnceWithItsData) {
  E2E_START_AGENT(0, {});
  // 65552 requests make 32 full batches, which use up all 65536 ids, and a last one of 16 that
  // takes ids 0 to 15 again.
  constexpr std::uint32_t total = 65536 + 16, batch = 2048;
  // The factor is odd, so any 65536 consecutive indices give distinct words: value(0) is 1 and
  // value(2) is 81007 - 65536 = 15471.
  auto value = [](std::uint32_t i) { return (i * 40503u + 1) & 0xffff; };
  // A write and the read after it share a register: reg(6) and reg(7) are both 3. The highest is
  // 65551 / 2 = 32775, so the mask never folds two pairs together.
  auto reg = [](std::uint32_t i) { return (i / 2) & 0xffff; };
  auto const& c = client();
  std::vector<Zyn::Ptr<Recorder>> cbs;
  cbs.reserve(total);
  // Mismatches are counted and reported once after the loop, with the first index, instead of
  // failing for each of the many requests.
  std::uint32_t wrongXids = 0, firstWrongXid = 0;
  for (std::uint32_t from = 0; from < total; from += batch) {
    std::uint32_t const to = std::min(total, from + batch);
    for (std::uint32_t i = from; i < to; ++i) {
      QuorlClient::Xid const xid = i % 65536;
      // Has to be read before issue(), which takes the id and moves the counter on.
      bool const rightNext = c->nextXid() == xid;
      cbs.push_back(i % 2 == 0 ? issue({clause45, 1, 3, reg(i), 1, words({value(i)}), true}, i)
                               : issue({clause45, 1, 3, reg(i), 1, "", false}, i));
      // The increment runs only on a mismatch, so firstWrongXid is set by the first one alone.
      if ((!rightNext || c->xidToCallback(xid) != cbs.back()) && wrongXids++ == 0) firstWrongXid = i;
    }
    // order_ grows over all batches, hence the comparison with to and not with the batch size.
    // Waiting here means that id 0 has long been answered when request 65536 takes it again.
    ASSERT_TRUE(e2e::runUntil([&] { return order_.size() >= to; }, 60.0))
        << "batch from " << from << ": " << order_.size() << " answered";
  }
  EXPECT_EQ(wrongXids, 0u) << "first at request " << firstWrongXid;
  EXPECT_EQ(c->nextXid(), total % 65536);

  EXPECT_EQ(order_, upTo(total)) << "each callback once, in issue order";
  std::uint32_t wrong = 0, firstWrong = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    // A write answers without data. A read at odd i expects the word written at i - 1.
    Zyn::String8 const expected = i % 2 == 0 ? Zyn::String8() : words({value(i - 1)});
    if ((cbs[i]->calls != 1 || !cbs[i]->status_ || cbs[i]->data_ != expected) && wrong++ == 0) firstWrong = i;
  }
  EXPECT_EQ(wrong, 0u) << "first at request " << firstWrong << ": " << cbs[firstWrong]->calls << " calls";
  std::uint32_t held = 0;
  // The recorders themselves live on in cbs, so this finds only references the client still keeps
  // under an id.
  for (std::uint32_t xid = 0; xid < 65536; ++xid) held += c->xidToCallback(xid) ? 1 : 0;
  EXPECT_EQ(held, 0u) << "callbacks left with the client";
}

// One request per case, all outstanding at once; each callback's status and data.
struct Outcome {
  char const* what;
  Transaction t;
  bool status;
  Zyn::String8 data;
};

class OutcomeEndToEnd : public ClientEndToEnd {
protected:
  // The cases must not depend on each other's answers, as nothing is checked until all are in.
  // Every recorder has index 0 here, so order_ serves only as a count.
  void expectOutcomes(std::vector<Outcome> const& cases) {
    std::vector<Zyn::Ptr<Recorder>> cbs;
    for (auto const& c : cases) cbs.push_back(issue(c.t));
    ASSERT_TRUE(e2e::runUntil([&] { return order_.size() >= cbs.size(); }));
    for (std::size_t i = 0; i < cbs.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      EXPECT_EQ(cbs[i]->calls, 1);
      EXPECT_EQ(cbs[i]->status_, cases[i].status);
      EXPECT_EQ(cbs[i]->data_, cases[i].data);
    }
  }
};

TEST_F(OutcomeEndToEnd, AFailureCodeGivesStatusFalseWithTheAgentsData) {
  E2E_START_AGENT(0, {"--fail", "0:0:5", "--fail", "0:0:6:0:7"});
  // The first option fails all of port 5, the second only register 7 of port 6. Two words from
  // register 6 take in register 7 and fail; one word does not. A failed read still has ffff for
  // each word asked for, a failed write has nothing.
  expectOutcomes({
      {"read of a failing port", {clause22, 5, 0, 2, 2, "", false}, false, words({0xffff, 0xffff})},
      {"write to a failing port", {clause22, 5, 0, 4, 1, words({1}), true}, false, ""},
      {"clause 45 read of a failing port", {clause45, 5, 1, 2, 1, "", false}, false, words({0xffff})},
      {"read over a failing register", {clause22, 6, 0, 6, 2, "", false}, false, words({0xffff, 0xffff})},
      {"read beside the failing register", {clause22, 6, 0, 6, 1, "", false}, true, words({0})},
  });
}

TEST_F(OutcomeEndToEnd, ARequestThatDoesNotFitIsRefusedWithoutData) {
  E2E_START_AGENT(0, {});
  // Four registers from 30 would end at 33, past the last one, 31. A count of 2 needs four bytes,
  // and words({1}) has two.
  expectOutcomes({
      {"registers beyond clause 22's 32", {clause22, 1, 0, 30, 4, "", false}, false, ""},
      {"write data that does not match its count", {clause22, 1, 0, 4, 2, words({1}), true}, false, ""},
  });
}

// Two live clients under one client name (the first one removed from its
// directory, a second directory's client) share the agent's table.
TEST_F(ClientEndToEnd, TwoClientsUnderOneNameEachGetTheirOwnAnswers) {
  E2E_START_AGENT(0, {});
  auto first = client();
  auto otherDir = Pellix::mdioDirFactory("e2eOther");
  // The same arguments as the fixture's client, but through another directory, which gives a
  // second client object.
  auto second = otherDir->pellixIs("sys1", false, "4711", Hardware::QuorlAgentId(0));
  ASSERT_NE(first, second);
  constexpr unsigned n = 64;
  std::vector<Zyn::Ptr<Recorder>> cbs;
  for (unsigned i = 0; i < n; ++i) {
    auto const& c = i % 2 ? second : first;
    Zyn::Ptr<Recorder> cb(new Recorder(&order_, i));
    // Called directly because issue() only goes through the fixture's client. Register i gets
    // 0x100 + i, so an answer handed to the wrong client shows up as wrong data.
    c->doNewRequest(clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0), Hardware::Mdio::PortAddr(2),
                    U5(4), U16(i), words({0x100 + i}), U16(1), "", true, cb);
    cbs.push_back(cb);
  }
  // The writes of both clients are in before the first read goes out, so the reads rely on no
  // order between the two.
  ASSERT_TRUE(e2e::runUntil([&] { return order_.size() >= n; }));
  for (unsigned i = 0; i < n; ++i) {
    auto const& c = i % 2 ? second : first;
    Zyn::Ptr<Recorder> cb(new Recorder(&order_, n + i));
    c->doNewRequest(clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0), Hardware::Mdio::PortAddr(2),
                    U5(4), U16(i), "", U16(1), "", false, cb);
    cbs.push_back(cb);
  }
  ASSERT_TRUE(e2e::runUntil([&] { return order_.size() >= 2 * n; }));
  for (unsigned i = 0; i < 2 * n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cbs[i]->calls, 1);
    EXPECT_TRUE(cbs[i]->status_);
    // Request 69 is the read for i = 5 and expects 0x100 + 69 - 64 = 0x105, the word that the same
    // client wrote.
    EXPECT_EQ(cbs[i]->data_, i < n ? Zyn::String8() : words({0x100 + i - n}));
  }
  EXPECT_EQ(first->callbacks() + second->callbacks(), 0u);
  // The fixture's TearDown knows nothing of the second client, so the test ends the pollers and
  // reactors of both itself.
  for (auto const& c : {first, second}) {
    c->mountCompletePollerDel();
    c->statusReactorDel();
  }
}

// Refused before it takes an xid; the requests after it go on.
TEST_F(ClientEndToEnd, ARequestTooLargeForTheLogIsRefusedAndTheNextOneAnswered) {
  E2E_START_AGENT(0, {});
  // 17 MiB of data. The exception leaves doNewRequest itself, so no loop run is needed to see the
  // refusal.
  EXPECT_THROW(issue({clause45, 1, 3, 0, 1, Zyn::String8(17u << 20, 'x'), true}), Zyn::RangeException);
  // The counter has not moved, and the next request takes id 0.
  EXPECT_EQ(client()->nextXid(), 0u);
  auto cb = issue({clause22, 1, 0, 2, 1, "", false});
  ASSERT_TRUE(e2e::runUntil([&] { return cb->calls > 0; }));
  EXPECT_EQ(cb->data_, words({0x7a11}));
}

}  // namespace
