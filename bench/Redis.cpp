// The same replication through a Redis server on loopback, in the style of a
// producer/consumer state table: per change the producer adds the key to a key
// set and writes the record as a hash (HSET, or DEL for a removal); per batch it
// publishes one notification, as a tuned user pipelining a batch would. The
// consumer, on notifications, pops keys from the set, reads
// each hash and deletes it. Built only when CMake finds hiredis; run only when
// PELLIX_BENCH_REDIS_PORT names a server (bench/run.sh starts one).
#include <hiredis/hiredis.h>
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Benchmarks.h"
#include "Peer.h"
#include "Replication.h"

namespace Bench {
namespace {

constexpr char const* keySet = "PELLIX_REQUEST_KEY_SET";
constexpr char const* channel = "PELLIX_REQUEST_CHANNEL";
constexpr char const* prefix = "_PELLIX_REQUEST:";

int redisPort() {
  char const* p = std::getenv("PELLIX_BENCH_REDIS_PORT");
  if (!p || !*p) return 0;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  return (*end == 0 && v > 0 && v < 65536) ? int(v) : 0;
}

redisContext* connectOrThrow(int port) {
  timeval tv{5, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
  if (!c || c->err) {
    std::string why = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    throw std::runtime_error("redis connect: " + why);
  }
  return c;
}

class Reply {
public:
  explicit Reply(void* r) : r_(static_cast<redisReply*>(r)) {
    if (!r_) throw std::runtime_error("redis: no reply");
    if (r_->type == REDIS_REPLY_ERROR) {
      std::string e(r_->str, r_->len);
      freeReplyObject(r_);
      r_ = nullptr;
      throw std::runtime_error("redis: " + e);
    }
  }
  ~Reply() {
    if (r_) freeReplyObject(r_);
  }
  Reply(Reply const&) = delete;
  Reply& operator=(Reply const&) = delete;
  redisReply* operator->() const { return r_; }

private:
  redisReply* r_;
};

// Checks a reply for an error and frees it.
void discard(void* r) { Reply checked(r); }

redisReply* nextReply(redisContext* c) {
  void* r = nullptr;
  if (redisGetReply(c, &r) != REDIS_OK) throw std::runtime_error(std::string("redis: ") + c->errstr);
  return static_cast<redisReply*>(r);
}

std::string field(unsigned v) { return std::to_string(v); }

// Appends the commands of one change: the key set, the hash or its removal.
void appendChange(redisContext* c, Pellix::Request const* r, QuorlClient::Xid xid) {
  std::string x = std::to_string(xid);
  std::string key = prefix + x;
  redisAppendCommand(c, "SADD %s %b", keySet, x.data(), x.size());
  if (r) {
    std::string clause = r->clause() == Pellix::clause45 ? "clause45" : "clause22";
    std::string fields[] = {x,
                            clause,
                            field(r->agentId()),
                            field(r->accelId().value()),
                            field(r->busId().value()),
                            field(r->portAddr().value()),
                            field(r->devAddr().value()),
                            field(r->address()),
                            r->data(),
                            r->blobletPath(),
                            r->write() ? "true" : "false",
                            field(r->count())};
    char const* names[] = {"xid",  "clause",  "agentId", "accelId",     "busId", "portAddr",
                           "devAddr", "address", "data", "blobletPath", "write", "count"};
    std::vector<char const*> argv = {"HSET", key.c_str()};
    std::vector<std::size_t> lens = {4, key.size()};
    for (int i = 0; i < 12; ++i) {
      argv.push_back(names[i]);
      lens.push_back(std::strlen(names[i]));
      argv.push_back(fields[i].data());
      lens.push_back(fields[i].size());
    }
    redisAppendCommandArgv(c, int(argv.size()), argv.data(), lens.data());
  } else {
    redisAppendCommand(c, "DEL %b", key.data(), key.size());
  }
}

bool isEnd(redisReply* m) {
  return m && m->type == REDIS_REPLY_ARRAY && m->elements == 3 && m->element[2]->type == REDIS_REPLY_STRING &&
         std::string(m->element[2]->str, m->element[2]->len) == "END";
}

// The consumer: subscribed, it pops what the key set holds after each batch of
// notifications, reads and deletes each hash, and keeps its own table.
int redisConsumer(int fd, int port) {
  redisContext* sub = connectOrThrow(port);
  redisContext* data = connectOrThrow(port);
  discard(redisCommand(sub, "SUBSCRIBE %s", channel));
  char ready = 'R';
  writeAll(fd, &ready, 1);
  std::map<std::uint32_t, std::size_t> table;
  std::uint64_t seen = 0;
  for (bool end = false; !end;) {
    {
      Reply m(nextReply(sub));
      end = isEnd(m.operator->());
    }
    // Everything already received counts as one notification.
    for (void* more = nullptr; redisReaderGetReply(sub->reader, &more) == REDIS_OK && more; more = nullptr) {
      end = end || isEnd(static_cast<redisReply*>(more));
      freeReplyObject(more);
    }
    for (;;) {
      Reply keys(redisCommand(data, "SPOP %s 1024", keySet));
      if (keys->type != REDIS_REPLY_ARRAY || keys->elements == 0) break;
      for (std::size_t i = 0; i < keys->elements; ++i) {
        std::string key = prefix + std::string(keys->element[i]->str, keys->element[i]->len);
        redisAppendCommand(data, "HGETALL %b", key.data(), key.size());
        redisAppendCommand(data, "DEL %b", key.data(), key.size());
      }
      for (std::size_t i = 0; i < keys->elements; ++i) {
        std::uint32_t xid = std::uint32_t(std::strtoul(keys->element[i]->str, nullptr, 10));
        {
          Reply h(nextReply(data));
          if (h->type == REDIS_REPLY_ARRAY && h->elements > 0)
            table[xid] = h->elements / 2;
          else
            table.erase(xid);
        }
        discard(nextReply(data));
        ++seen;
      }
    }
  }
  char verdict = table.empty() && seen > 0 ? 'D' : 'E';
  writeAll(fd, &verdict, 1);
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  redisFree(sub);
  redisFree(data);
  return verdict == 'D' ? 0 : 3;
}

char byteFrom(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  ::poll(&pfd, 1, -1);
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

void redisStateTable(benchmark::State& state) {
  int port = redisPort();
  if (!port) {
    state.SkipWithError(redisUnavailableReason().c_str());
    return;
  }
  auto const records = replicationRecords();
  redisContext* producer = nullptr;
  try {
    producer = connectOrThrow(port);
    discard(redisCommand(producer, "DEL %s", keySet));
  } catch (std::exception const& e) {
    state.SkipWithError(e.what());
    if (producer) redisFree(producer);
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Peer consumer([port](int fd) { return redisConsumer(fd, port); });
    if (byteFrom(consumer.fd()) != 'R') {
      state.SkipWithError("the Redis consumer did not subscribe");
      break;
    }
    state.ResumeTiming();

    auto flushReplies = [&](std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) discard(nextReply(producer));
    };
    // One batch: its changes, then one notification for all of them.
    auto batch = [&](std::size_t i, bool add) {
      std::size_t n = 0;
      for (std::size_t j = i; j < i + replicationBatch && j < records.size(); ++j, n += 2)
        appendChange(producer, add ? &records[j] : nullptr, records[j].xid());
      redisAppendCommand(producer, "PUBLISH %s G", channel);
      flushReplies(n + 1);
    };
    for (std::size_t i = 0; i < records.size(); i += replicationBatch) batch(i, true);
    for (std::size_t i = 0; i < records.size(); i += replicationBatch) batch(i, false);
    discard(redisCommand(producer, "PUBLISH %s END", channel));
    char verdict = byteFrom(consumer.fd());

    state.PauseTiming();
    int rc = consumer.finish();
    state.ResumeTiming();
    if (verdict != 'D' || rc != 0) {
      state.SkipWithError("the Redis consumer's table did not end empty");
      break;
    }
  }
  redisFree(producer);
}

}  // namespace

void registerRedisBenchmarks() {
  benchmark::RegisterBenchmark("Replication/RedisStateTable", redisStateTable)->UseRealTime()->Unit(benchmark::kMillisecond);
}

std::string redisUnavailableReason() {
  if (!redisPort()) return "no Redis server: set PELLIX_BENCH_REDIS_PORT to its port on 127.0.0.1 (bench/run.sh starts one)";
  return "";
}

}  // namespace Bench
