// Table replication: a producer puts 65536 requests into its request table and
// then removes them; a consumer in another process follows. Here through the
// attribute log of the table over a Unix socket; bench/Redis.cpp does the same
// through a Redis server.
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Peer.h"
#include "Replication.h"
#include "Report.h"
#include "SocketTransport.h"
#include "Wire.h"
#include "pellix/Config.h"

namespace Bench {

std::vector<Pellix::Request> replicationRecords() {
  std::vector<Pellix::Request> v;
  v.reserve(replicationTableSize);
  for (std::uint32_t x = 0; x < replicationTableSize; ++x) v.push_back(writeRequest(x));
  return v;
}

namespace {

// The consumer's view: every change, and the producer's end mark (the table's
// isNondestructing set).
class Follower : public Pellix::Config::Notifiee {
public:
  void onRequest(QuorlClient::Xid const&) override { ++changes; }
  // The callback carries no value, so the flag is read back from the notifier.
  void onIsNondestructing() override { done = notifier() && notifier()->isNondestructing(); }
  std::uint64_t changes = 0;
  bool done = false;
};

// Exit status 0 means the replica was empty when the end mark arrived, 3 that entries were left,
// and 2 that the stream ended or failed before the mark. The verdict byte goes out ahead of the
// exit, so the producer can stop its clock without timing the child's shutdown.
int logConsumer(int fd, Zyn::EntityId producerId) {
  auto replica = Pellix::configFactory("replica");
  Zyn::Ptr<Zyn::NboAttrLog::Connection> conn(new Zyn::NboAttrLog::Connection());
  auto sa = replica->zynNboAttrLogSaIs(0, conn.ptr(), nullptr);
  sa->entityIdIs(producerId);
  Zyn::Ptr<Follower> follower(new Follower());
  follower->notifierIs(replica);
  follower->isRegisteredNotifieeIs(true);
  std::vector<char> buf(1 << 20);
  while (!follower->done) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return 2;
    conn->handleBytes(buf.data(), std::size_t(n));
  }
  char verdict = replica->zynRequestMap().size() == 0 ? 'D' : 'E';
  writeAll(fd, &verdict, 1);
  // Discards what still arrives until the producer closes its end, so that nothing sent during its
  // teardown meets a closed socket.
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  follower->isRegisteredNotifieeIs(false);
  return verdict == 'D' ? 0 : 3;
}

// Waits for the consumer's verdict byte.
char verdictOf(int fd) {
  // The producer's descriptor is non-blocking, so a bare read would fail at once while the
  // consumer is still working. A closed stream or a failed read gives 0, which the caller counts
  // as a failure because it is not 'D'.
  pollfd pfd{fd, POLLIN, 0};
  ::poll(&pfd, 1, -1);
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

void attrLogReplication(benchmark::State& state) {
  auto const records = replicationRecords();
  std::uint64_t sent = 0, writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = Pellix::configFactory("table");
    Zyn::EntityId id = table->entityId();
    // The fork happens before the transport and connection exist, so the child inherits no copy of
    // them. It builds its own replica and needs only the table's id from here.
    Peer consumer([id](int fd) { return logConsumer(fd, id); });
    setNonBlocking(consumer.fd());
    // Room for everything: no change is folded into a later resync.
    Zyn::Ptr<SocketTransport> transport(new SocketTransport(consumer.fd(), std::size_t(256) << 20));
    Zyn::Ptr<Zyn::NboAttrLog::Connection> conn(new Zyn::NboAttrLog::Connection(transport));
    auto sa = table->zynNboAttrLogSaIs(0, conn.ptr(), nullptr);
    state.ResumeTiming();

    for (std::size_t i = 0; i < records.size(); i += replicationBatch) {
      // The batch ends with the loop body, so 65536 records in steps of 1024 make 64 batches of
      // additions and, in the next loop, 64 of removals.
      Zyn::NboAttrLog::Connection::Batch batch(*conn);
      for (std::size_t j = i; j < i + replicationBatch && j < records.size(); ++j) table->requestIs(records[j]);
    }
    for (std::size_t i = 0; i < records.size(); i += replicationBatch) {
      Zyn::NboAttrLog::Connection::Batch batch(*conn);
      for (std::size_t j = i; j < i + replicationBatch && j < records.size(); ++j) table->requestDel(records[j].xid());
    }
    // The mark has to follow the last removal, because the consumer stops and judges its table as
    // soon as it sees it.
    table->isNondestructingIs(true);
    // Repeats until pump returns true, sleeping in poll while the socket has no room instead of
    // spinning.
    while (!transport->pump()) {
      pollfd pfd{consumer.fd(), POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    }
    char verdict = verdictOf(consumer.fd());

    state.PauseTiming();
    // Read before the flag is reset and the connection detached, so that teardown traffic stays
    // out of the counts. Each iteration overwrites the last one's values; they are not summed.
    sent = conn->recordsSent();
    writes = transport->writes();
    table->isNondestructingIs(false);
    table->zynNboAttrLogSaDel(conn.ptr());
    // Closing our end is what releases the consumer from its draining loop, so this can come only
    // after the verdict has been read.
    int rc = consumer.finish();
    state.ResumeTiming();
    if (verdict != 'D' || rc != 0) {
      state.SkipWithError("the consumer's table did not end empty");
      return;
    }
  }
  state.counters["records_sent"] = double(sent);
  state.counters["transport_writes"] = double(writes);
}

}  // namespace

void registerReplicationBenchmarks() {
  benchmark::RegisterBenchmark("Replication/AttrLogUnixSocket", attrLogReplication)->UseRealTime()->Unit(benchmark::kMillisecond);
  registerRedisBenchmarks();
}

void replicationSummary() {
  std::string why = redisUnavailableReason();
  if (!why.empty()) {
    skipIs("replication_redis_over_attrlog", why);
    return;
  }
  double lib = nsPerIteration("Replication/AttrLogUnixSocket");
  double redis = nsPerIteration("Replication/RedisStateTable");
  // A benchmark without a recorded time yields -1 and gets no figure. Times are in nanoseconds, so
  // 25000000 is shown as 25 ms.
  if (lib > 0) figureIs("replication_attrlog_65536_adds_and_removals", lib / 1e6, "ms");
  if (redis > 0) figureIs("replication_redis_65536_adds_and_removals", redis / 1e6, "ms");
  // How many times faster the log is: Redis's time over the log's.
  timeRatioIs("replication_redis_over_attrlog", "Replication/RedisStateTable", "Replication/AttrLogUnixSocket",
              Goal::atLeast, 10.0, "Redis time / attribute-log time");
}

}  // namespace Bench
