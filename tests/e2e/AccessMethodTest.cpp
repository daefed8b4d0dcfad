// The access method against the simulated agent in a process of its own: what
// the operations of a request come back with, and which generation each
// completion carries.
#include <gtest/gtest.h>

#include <vector>

#include "AgentProcess.h"
#include "mdio/MdioVorn.h"
#include "pellix/PellixNotLogged.h"

namespace {

using Hardware::VornOp;
using Hardware::VornRequest;
using Zyn::Request;

// The simulated devices' fake identifiers (docs/wire-format.md).
constexpr unsigned c22Id2 = 0x7a11, c22Id3 = 0xc0de, c45Id2 = 0x7a45, c45Id3 = 0xbeef;

struct Route {
  unsigned clause22 = 0, port = 0, dev = 0, reg = 0;
};

Mdio::VornAddress addressOf(unsigned agentId, Route const& r) {
  Mdio::VornAddress a;
  a.agentIdIs(agentId);
  a.txnTypeIs(std::uint64_t(r.clause22));
  a.portAddrIs(std::uint64_t(r.port));
  a.devAddrIs(std::uint64_t(r.dev));
  a.addressIs(r.reg);
  return a;
}

Zyn::String8 words(std::vector<unsigned> const& ws) {
  Zyn::String8 s;
  for (unsigned w : ws) {
    s += char(w >> 8);
    s += char(w & 0xff);
  }
  return s;
}

bool settled(VornRequest::Ptr const& r) { return r->status() == Request::succeeded_ || r->status() == Request::failed_; }

struct OpCase {
  VornOp::Opcode opcode;
  Route at;  // added to the access method's base address
  unsigned count;
  std::vector<unsigned> written;
  VornOp::OpState state;
  std::vector<unsigned> read;
};

struct RequestCase {
  char const* what;
  Route base;
  std::vector<OpCase> ops;
  Request::Status status;
};

// The access method's clients belong to the process, one per agent id: each test
// has an agent id of its own and removes its client at the end.
class AccessMethodEndToEnd : public e2e::AgentFixture {
protected:
  void TearDown() override {
    Zyn::Entity::singleton<Pellix::MdioDir>()->pellixDel(Hardware::QuorlAgentId(agentId_));
    AgentFixture::TearDown();
  }
  Pellix::Client::Ptr client() const {
    return Zyn::Entity::singleton<Pellix::MdioDir>()->pellix(Hardware::QuorlAgentId(agentId_));
  }
  Mdio::VornOpCallback::Ptr callbackOf(QuorlClient::Xid xid) const {
    return Zyn::ptr_cast<Mdio::VornOpCallback>(client()->xidToCallback(xid));
  }

  // Each case as one request of its operations to an access method of the case's
  // base address; the request's status and each operation's state and data.
  void expectRequests(std::vector<RequestCase> const& cases) {
    using Op = VornOp;
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      auto vorn = Mdio::Vorn::VornIs("vorn", addressOf(agentId_, c.base));
      auto req = VornRequest::VornRequestIs("req", vorn);
      std::vector<VornOp::Ptr> ops;
      for (auto const& o : c.ops) {
        U64 const address = addressOf(0, o.at).value();
        ops.push_back(o.opcode == Op::write_ ? req->doMakeWriteOp(address, o.count, words(o.written))
                                             : req->doMakeReadOp(address, o.count));
      }
      req->stateIs(1);
      // A request fails at its first failing operation; the later ones still complete.
      auto allCompleted = [&] {
        for (auto const& op : ops)
          if (op->state() == VornOp::issued_) return false;
        return true;
      };
      ASSERT_TRUE(e2e::runUntil([&] { return settled(req) && allCompleted(); })) << "status " << req->status();
      EXPECT_EQ(req->status(), c.status);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i]->state(), c.ops[i].state);
        // A write keeps its own bytes; a read holds the agent's.
        EXPECT_EQ(ops[i]->data(), words(c.ops[i].opcode == Op::write_ ? c.ops[i].written : c.ops[i].read));
      }
    }
  }

  // Set before the agent starts: its socket name follows it.
  unsigned agentId_ = 0;
};

TEST_F(AccessMethodEndToEnd, ARequestComesBackWithTheAgentsDataAndStatus) {
  agentId_ = 21;
  E2E_START_AGENT(agentId_, {});
  using Op = VornOp;
  expectRequests({
      {"clause 22 identifier in one read", {.clause22 = 1, .port = 1},
       {{Op::read_, {.reg = 2}, 2, {}, Op::succeeded_, {c22Id2, c22Id3}}}, Request::succeeded_},
      {"clause 22 write and read back", {.clause22 = 1, .port = 1},
       {{Op::write_, {.reg = 4}, 2, {0x1234, 0x5678}, Op::succeeded_, {}},
        {Op::read_, {.reg = 4}, 2, {}, Op::succeeded_, {0x1234, 0x5678}},
        {Op::read_, {.reg = 5}, 1, {}, Op::succeeded_, {0x5678}}},
       Request::succeeded_},
      {"clause 45 identifier of device 1", {.port = 1},
       {{Op::read_, {.dev = 1, .reg = 2}, 2, {}, Op::succeeded_, {c45Id2, c45Id3}}}, Request::succeeded_},
      {"clause 45 device 0 has no identifier", {.port = 1},
       {{Op::read_, {.reg = 2}, 1, {}, Op::succeeded_, {0}}}, Request::succeeded_},
      {"clause 45 write and read back on the base's device 3", {.port = 1, .dev = 3},
       {{Op::write_, {.reg = 0x1000}, 1, {0xabcd}, Op::succeeded_, {}},
        {Op::read_, {.reg = 0x1000}, 1, {}, Op::succeeded_, {0xabcd}}},
       Request::succeeded_},
      {"the operation's clause 22 bit on a clause 45 base", {.port = 1},
       {{Op::read_, {.clause22 = 1, .reg = 2}, 1, {}, Op::succeeded_, {c22Id2}}}, Request::succeeded_},
      {"registers beyond clause 22's 32: refused by the agent without data", {.clause22 = 1, .port = 1},
       {{Op::read_, {.reg = 31}, 2, {}, Op::failed_, {0, 0}}}, Request::failed_},
  });
}

TEST_F(AccessMethodEndToEnd, AFailingAddressFailsItsOperationAndTheRequest) {
  agentId_ = 23;
  E2E_START_AGENT(agentId_, {"--fail", "0:0:5", "--fail", "0:0:1:0:0x10"});
  using Op = VornOp;
  expectRequests({
      {"the failing port 5 reached as base port 1 plus port 4", {.clause22 = 1, .port = 1},
       {{Op::read_, {.port = 4, .reg = 2}, 2, {}, Op::failed_, {0xffff, 0xffff}}}, Request::failed_},
      {"a failing register between good ones", {.clause22 = 1, .port = 1},
       {{Op::read_, {.reg = 2}, 1, {}, Op::succeeded_, {c22Id2}},
        {Op::read_, {.reg = 0x10}, 1, {}, Op::failed_, {0xffff}},
        {Op::read_, {.reg = 3}, 1, {}, Op::succeeded_, {c22Id3}}},
       Request::failed_},
      {"a failing write", {.clause22 = 1, .port = 5},
       {{Op::write_, {.reg = 4}, 1, {0x0001}, Op::failed_, {}}}, Request::failed_},
  });
}

TEST_F(AccessMethodEndToEnd, ACompletionCarriesTheGenerationOfItsIssue) {
  agentId_ = 22;
  E2E_START_AGENT(agentId_, {});
  auto vorn = Mdio::Vorn::VornIs("vorn", addressOf(agentId_, {.clause22 = 1, .port = 1}));
  auto req = VornRequest::VornRequestIs("req", vorn);

  auto first = req->doMakeReadOp(addressOf(0, {.reg = 2}).value(), 1);
  req->stateIs(1);
  ASSERT_TRUE(callbackOf(0));
  EXPECT_EQ(callbackOf(0)->generation(), 0u);
  ASSERT_TRUE(e2e::runUntil([&] { return settled(req); }));
  EXPECT_EQ(req->status(), Request::succeeded_);
  EXPECT_EQ(first->data(), words({c22Id2}));

  // A second round, and at once a third over it, before the agent's answers are in.
  req->stateIs(0);
  auto second = req->doMakeReadOp(addressOf(0, {.reg = 3}).value(), 1);
  req->stateIs(1);
  req->stateIs(0);
  auto third = req->doMakeReadOp(addressOf(0, {.reg = 2}).value(), 2);
  req->stateIs(1);
  ASSERT_TRUE(callbackOf(1) && callbackOf(2));
  EXPECT_EQ(callbackOf(1)->op(), second);
  EXPECT_EQ(callbackOf(1)->generation(), 1u);
  EXPECT_EQ(callbackOf(2)->op(), third);
  EXPECT_EQ(callbackOf(2)->generation(), 2u);
  EXPECT_EQ(req->generation(), 2u);

  ASSERT_TRUE(e2e::runUntil([&] { return !callbackOf(1) && !callbackOf(2); })) << "both answers handled";
  EXPECT_EQ(req->status(), Request::succeeded_);
  EXPECT_EQ(third->data(), words({c22Id2, c22Id3}));
  EXPECT_EQ(second->state(), VornOp::issued_) << "the answer of the superseded round is not taken";
  EXPECT_EQ(second->data(), "");
}

}  // namespace
