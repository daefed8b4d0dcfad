// A seeded search for answers handed to the wrong request around lost
// connections. Each seed picks a window, how the window is refilled, when and how
// the simulated agent drops the connection (once or several times) and whether it
// answers at once or late; every read's data is checked against the registers
// written before. PELLIX_ANSWER_SEEDS ("1-50" or "3,9,12") names the seeds to
// run instead of the few of every test run; a failure names its seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "pellix/PellixNotLogged.h"

namespace {

using Pellix::clause45;

constexpr unsigned registers = 4096, chunk = 64, bigWords = 128;

unsigned valueOf(unsigned reg) { return (reg * 40503u + 7) & 0xffff; }

Zyn::String8 wordsFrom(unsigned reg, unsigned count) {
  Zyn::String8 s;
  for (unsigned r = reg; r < reg + count; ++r) {
    s += char(valueOf(r) >> 8);
    s += char(valueOf(r) & 0xff);
  }
  return s;
}

// Where the next read is issued once one is answered.
enum class Refill { inside, posted, afterLoop };
char const* nameOf(Refill r) {
  return r == Refill::inside ? "inside the callback" : r == Refill::posted ? "posted from the callback" : "after the loop";
}

struct Plan {
  std::uint32_t seed = 0;
  std::uint32_t window = 1, total = 1;
  Refill refill = Refill::inside;
  std::vector<std::string> agent;  // the simulated agent's options
  unsigned drops = 0;
  // Every n-th request a write of bigWords words elsewhere (0: none): records large
  // enough that a whole window outgrows the room of the log and its resync pauses.
  unsigned bigEvery = 0;

  std::string text() const {
    std::ostringstream o;
    o << "seed " << seed << ": " << total << " reads, window " << window << ", refilled " << nameOf(refill);
    if (bigEvery) o << ", every " << bigEvery << (bigEvery == 1 ? "st" : "nd") << " a large write";
    o << ", agent";
    for (auto const& a : agent) o << " " << a;
    return o.str();
  }
};

// Requests the agent counts before the reads: one write per chunk of registers.
constexpr std::uint32_t writes = registers / chunk;

Plan planOf(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  static constexpr std::uint32_t windows[] = {1, 16, 1024, 65535, 65536};
  Plan p;
  p.seed = seed;
  p.window = windows[pick(0, 4)];
  p.refill = Refill(pick(0, 2));
  // Enough reads to go around the xids at a full window, few where each one is
  // a round trip of its own.
  p.total = p.window >= 1024 ? p.window + pick(20000, 140000) : p.window == 16 ? pick(4000, 30000) : pick(500, 3000);
  bool const late = pick(0, 3) == 0;
  if (late) {
    // Late answers: many outstanding at the agent when it drops the connection.
    static constexpr char const* delays[] = {"0.0002", "0.001", "0.003"};
    p.agent.insert(p.agent.end(), {"--delay", delays[p.window == 1 ? 0 : pick(0, 2)]});
  }
  static constexpr char const* kinds[] = {"--drop-after", "--drop-unread", "--drop-mid-frame"};
  p.drops = pick(1, 3);
  std::uint32_t const last = writes + p.total;
  std::set<std::uint32_t> at;  // the agent drops once per request
  for (unsigned d = 0; d < p.drops; ++d) {
    p.agent.push_back(kinds[pick(0, 2)]);
    std::uint32_t n = pick(writes + 1, last);
    while (!at.insert(n).second) n = n == last ? writes + 1 : n + 1;
    p.agent.push_back(std::to_string(n));
  }
  // Drawn last, so that the draws before it keep their plans.
  if (p.window >= 1024 && pick(0, 3) == 0) p.bigEvery = pick(1, 2);
  return p;
}

std::vector<std::uint32_t> seedsToRun() {
  char const* env = std::getenv("PELLIX_ANSWER_SEEDS");
  std::vector<std::uint32_t> seeds;
  // Each window and refill style, every kind of drop, late answers.
  if (!env || !*env) return {4, 8, 14, 20, 25, 28, 38, 45, 54};
  std::stringstream in(env);
  std::string item;
  while (std::getline(in, item, ',')) {
    auto dash = item.find('-');
    try {
      std::uint32_t lo = std::stoul(item.substr(0, dash));
      std::uint32_t hi = dash == std::string::npos ? lo : std::stoul(item.substr(dash + 1));
      for (std::uint32_t s = lo; s <= hi; ++s) seeds.push_back(s);
    } catch (std::exception const&) {
      std::fprintf(stderr, "PELLIX_ANSWER_SEEDS: '%s' is not a seed or a range of seeds\n", item.c_str());
      std::exit(2);
    }
  }
  return seeds;
}

// The reads of one run and their refills. Callbacks and posted refills reach it
// only while the run holds it.
struct Reads : std::enable_shared_from_this<Reads> {
  struct Read {
    bool write = false;
    unsigned reg = 0, count = 0;
    int calls = 0;
    bool status = false;
    Zyn::String8 data;
  };
  Pellix::Client* client = nullptr;
  Refill refill = Refill::inside;
  std::uint32_t window = 1;
  unsigned bigEvery = 0;
  std::vector<Read> reads;
  std::uint32_t issued = 0, done = 0;

  // Tops the window up. Inside a callback every xid can still be held (the
  // answered request keeps its own until its callback returns): the read that
  // finds none waits for the next answer.
  void fill() {
    while (issued - done < window && issued < reads.size()) {
      Read& r = reads[issued];
      // Neighbouring reads differ in register and count; the large writes go to
      // a device that no read reads.
      r.write = bigEvery && issued % bigEvery == 0;
      r.reg = r.write ? (issued * 131u) % (0x10000 - bigWords) : (issued * 7919u) % (registers - 8);
      r.count = r.write ? bigWords : 1 + issued % 8;
      try {
        client->doNewRequest(clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                             Hardware::Mdio::PortAddr(1), U5(r.write ? 4 : 3), U16(r.reg),
                             r.write ? Zyn::String8(2 * bigWords, char(issued)) : Zyn::String8(), U16(r.count), "",
                             r.write, QuorlClient::Callback::Ptr(new Answer(weak_from_this(), issued)));
      } catch (Zyn::RangeException const&) {
        if (client->callbacks() < QuorlClient::XidSpace::size) throw;
        return;
      }
      ++issued;
    }
  }

  struct Answer : QuorlClient::Callback {
    Answer(std::weak_ptr<Reads> r, std::uint32_t i) : Callback("search"), run(std::move(r)), index(i) {}
    void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
      auto r = run.lock();
      if (!r) return;
      Read& read = r->reads[index];
      ++read.calls;
      read.status = status;
      read.data = data;
      ++r->done;
      if (r->refill == Refill::inside) {
        r->fill();
      } else if (r->refill == Refill::posted) {
        Zyn::activityManager()->post([weak = run] {
          if (auto r = weak.lock()) r->fill();
        });
      }
    }
    std::weak_ptr<Reads> run;
    std::uint32_t index;
  };
};

class AnswerSearch : public e2e::AgentFixture {
protected:
  void TearDown() override {
    client_ = nullptr;
    clients_ = nullptr;
    AgentFixture::TearDown();
  }

  // Runs one plan against a fresh agent; every failure names the plan.
  void run(Plan const& plan) {
    SCOPED_TRACE(plan.text());
    ASSERT_TRUE(start(plan.agent)) << "the agent did not get ready: " << commandText();
    clients_ = Pellix::mdioDirFactory("searchClients");
    client_ = clients_->pellixIs("sys1", false, "4711", Hardware::QuorlAgentId(0));
    // What the client says of its connection and the answers it passes over.
    Zyn::TraceCapture trace{{"Pellix", 1}, {"Zyn", 1}};

    // Registers that tell every read apart, by address and count.
    std::uint32_t written = 0;
    struct Write : QuorlClient::Callback {
      explicit Write(std::uint32_t* n) : Callback("write"), n(n) {}
      void call(QuorlClient::QuorlStatus const& ok, Zyn::String8) override { *n += ok ? 1 : 0x10000; }
      std::uint32_t* n;
    };
    for (unsigned at = 0; at < registers; at += chunk)
      client_->doNewRequest(clause45, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0), Hardware::Mdio::PortAddr(1),
                            U5(3), U16(at), wordsFrom(at, chunk), U16(chunk), "", true,
                            QuorlClient::Callback::Ptr(new Write(&written)));
    ASSERT_TRUE(e2e::runUntil([&] { return written >= writes; }, 60.0)) << written << " writes answered";
    ASSERT_EQ(written, writes) << "every write succeeded";

    auto r = std::make_shared<Reads>();
    r->client = client_.ptr();
    r->refill = plan.refill;
    r->window = plan.window;
    r->bigEvery = plan.bigEvery;
    r->reads.resize(plan.total);
    r->fill();
    bool const finished = e2e::runUntil(
        [&] {
          if (plan.refill == Refill::afterLoop) r->fill();
          return r->done >= plan.total;
        },
        120.0);
    auto const links = Zyn::mountLinkState(env_.dir.path(), "mdio");
    std::printf("%s: %u connections\n", plan.text().c_str(), unsigned(links.connections));

    std::uint32_t wrong = 0, twice = 0, failed = 0, never = 0, firstWrong = plan.total;
    for (std::uint32_t i = 0; i < r->issued; ++i) {
      auto const& read = r->reads[i];
      if (read.calls == 0) ++never;
      if (read.calls > 1) ++twice;
      if (read.calls && !read.status) ++failed;
      Zyn::String8 const expected = read.write ? Zyn::String8() : wordsFrom(read.reg, read.count);
      if (read.calls && read.data != expected && wrong++ == 0) firstWrong = i;
    }
    EXPECT_TRUE(finished) << r->done << " of " << plan.total << " answered";
    EXPECT_EQ(wrong, 0u) << "reads given another read's data; the first is read " << firstWrong;
    EXPECT_EQ(twice, 0u) << "reads answered twice";
    EXPECT_EQ(failed, 0u) << "reads that failed";
    EXPECT_EQ(finished ? never : 0u, 0u) << "reads never answered";
    EXPECT_GE(links.connections, 2u) << "the agent dropped the connection";
    EXPECT_LE(links.connections, plan.drops + 1);
    if (finished) {
      EXPECT_EQ(client_->callbacks(), 0u);
    }
    if (std::getenv("PELLIX_ANSWER_TRACE"))
      for (auto const& t : trace.texts())
        std::printf("  %s\n", t.c_str());
    if (HasFailure()) {
      auto const texts = trace.texts();
      std::ostringstream o;
      for (std::size_t i = texts.size() > 40 ? texts.size() - 40 : 0; i < texts.size(); ++i) o << texts[i] << "\n";
      ADD_FAILURE() << "to run it again: PELLIX_ANSWER_SEEDS=" << plan.seed << "\nthe client's last traces:\n" << o.str();
    }
  }

  Pellix::MdioDir::Ptr clients_;
  Pellix::Client::Ptr client_;
};


// A full window refilled from inside the callbacks, the agent dropping the
// connection after reading what followed its 70000th request.
TEST_F(AnswerSearch, AFullWindowRefilledFromItsCallbacksAcrossADrop) {
  E2E_NEEDS_OPTION("--drop-after");
  Plan p;
  p.window = 65536;
  p.total = 160000;
  p.refill = Refill::inside;
  p.agent = {"--drop-after", "70000"};
  p.drops = 1;
  run(p);
}

// The agent drops the connection while the client keeps a full window of 65536
// reads outstanding, refilled by work posted from the callbacks: answers handed
// on just before the drop are still in the agent's bus status, and the client's
// removals of those requests, with new requests under the same xids, are among
// what the agent leaves unread.
TEST_F(AnswerSearch, AFullWindowAcrossADropWithTheClientsLastRecordsUnread) {
  E2E_NEEDS_OPTION("--drop-unread");
  Plan p;
  p.window = 65536;
  p.total = 65536 + 12000;
  p.refill = Refill::posted;
  p.agent = {"--drop-unread", "70000"};
  p.drops = 1;
  run(p);
}

class SeededSearch : public AnswerSearch, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SeededSearch, EveryReadGetsItsOwnAnswerOnce) {
  Plan const p = planOf(GetParam());
  E2E_NEEDS_OPTION(p.agent.front());
  run(p);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededSearch, ::testing::ValuesIn(seedsToRun()),
                         [](auto const& info) { return "seed" + std::to_string(info.param); });

}  // namespace
