/*
 * Answers the MDIO requests that clients put into tables mounted on a server. A table gets a
 * TableReactor, which passes changes of its requests to Agent::handleRequest(); from there a
 * request is answered at once, queued for the timer, or left unanswered. answer() lets Devices
 * carry the request out on simulated registers and writes the outcome to the status that stands
 * beside the table. scheduled_ and due_ together hold the waiting requests, and a request must
 * still be in its table when its time comes.
 */
#include "SimAgent.h"

#include <chrono>
#include <optional>

#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Trace.h"

namespace SimAgent {

namespace {
constexpr char const* fileName = "SimAgent";

Zyn::TraceHandle const& agentTrace() {
  static auto* h = new Zyn::TraceHandle("MdioSimAgent", true);
  return *h;
}

Zyn::String8 hex(Zyn::String8 const& data) {
  Zyn::String8 s;
  // c is unsigned because a plain char may be signed: 0xbe would then widen and print as ffffffbe.
  for (unsigned char c : data) s += Zyn::format("%02x", unsigned(c));
  return s;
}

bool matches(FailSpec const& f, Pellix::Request const& r) {
  if (f.accelId != r.accelId().value() || f.busId != r.busId().value() || f.portAddr != r.portAddr().value()) return false;
  if (f.devAddr && *f.devAddr != r.devAddr().value()) return false;
  if (f.reg) {
    unsigned first = r.address(), n = r.count();
    // A request for 4 words at 0x10 covers 0x10 to 0x13, so register 0x13 matches and 0x14 does
    // not. A request with count 0 matches on its start address alone.
    if (n == 0 ? *f.reg != first : (*f.reg < first || *f.reg >= first + n)) return false;
  }
  return true;
}
}  // namespace

// Swaps the last "/config/" for "/status/": "/sys/mdio/2/config/host" becomes
// "/sys/mdio/2/status/host". Exactly one non-empty name has to follow it; for any other path the
// result is empty, which callers take as not served.
Zyn::String8 statusPathOf(Zyn::String8 const& configPath) {
  static Zyn::String8 const config = "/config/";
  auto at = configPath.rfind(config);
  if (at == Zyn::String8::npos || configPath.find('/', at + config.size()) != Zyn::String8::npos ||
      at + config.size() == configPath.size())
    return Zyn::String8();
  return configPath.substr(0, at) + "/status/" + configPath.substr(at + config.size());
}

// ---- devices ------------------------------------------------------------------------------

Device::Device() {
  clause22[2] = clause22Id2;
  clause22[3] = clause22Id3;
  // The key holds the device address above the 16-bit register number, so device 1, register 2 is
  // 0x10002; carryOut() builds its keys the same way.
  clause45[1u << 16 | 2] = clause45Id2;
  clause45[1u << 16 | 3] = clause45Id3;
}

// The order of the checks decides the code: a bloblet path is settled first and touches no
// register, then a matching --fail wins over a bad range or size.
std::pair<std::uint32_t, Zyn::String8> Devices::carryOut(Pellix::Request const& r, Options const& options) {
  if (!r.blobletPath().empty()) {
    for (auto const& path : options.failBloblet)
      if (r.blobletPath() == path) return {codeFail, Zyn::String8()};
    return {codeOk, Zyn::String8()};
  }
  auto const& fail = options.fail;
  unsigned first = r.address(), n = r.count();
  bool c22 = r.clause() == Pellix::clause22;
  unsigned limit = c22 ? 32 : 0x10000;
  for (auto const& f : fail)
    if (matches(f, r)) return {codeFail, r.write() ? Zyn::String8() : Zyn::String8(2 * n, char(0xff))};
  // The span may end at the limit but not pass it: in clause 22, one word at 31 is accepted (32),
  // two are not (33).
  if (first + n > limit) return {codeInvalid, Zyn::String8()};
  if (r.write() && r.data().size() != 2 * n) return {codeInvalid, Zyn::String8()};

  DeviceKey key{r.accelId().value(), r.busId().value(), r.portAddr().value()};
  std::uint32_t space = std::uint32_t(r.devAddr().value()) << 16;
  Zyn::String8 data;
  if (r.write()) {
    // Only writes make state: reads of any address cost nothing to keep.
    Device& d = devices_[key];
    for (unsigned i = 0; i < n; ++i) {
      // The high byte comes first: 0xbe 0xef is stored as 0xbeef. The casts keep a signed char
      // from being sign-extended, which would set the upper bits of the word.
      std::uint16_t v = std::uint16_t(std::uint8_t(r.data()[2 * i]) << 8 | std::uint8_t(r.data()[2 * i + 1]));
      if (c22)
        d.clause22[first + i] = v;
      else
        d.clause45[space | (first + i)] = v;
    }
    return {codeOk, data};
  }
  static Device const untouched;
  auto dev = devices_.find(key);
  Device const& d = dev != devices_.end() ? dev->second : untouched;
  for (unsigned i = 0; i < n; ++i) {
    std::uint16_t v = d.read(c22, space | (first + i));
    data += char(v >> 8);
    data += char(v & 0xff);
  }
  return {codeOk, data};
}

// ---- the agent ------------------------------------------------------------------------------

class Agent::TableReactor : public Pellix::Config::NotifieeConst {
public:
  TableReactor(Agent* agent, Zyn::String8 const& path, Pellix::Config::Ptr const& config,
               QuorlClient::Status::Ptr const& status, std::uint32_t* serial)
      : agent_(agent), path(path), config(config), status(status), serial(serial) {
    notifierIs(config);
    isRegisteredNotifieeIs(true);
  }
  void onRequest(QuorlClient::Xid const& xid) override {
    if (agent_) agent_->handleRequest(*this, xid);
  }
  // Not owning. The agent clears it before it lets a reactor go, so a late notification does
  // nothing even if something else still holds the reactor.
  Agent* agent_;
  Zyn::String8 const path;
  Pellix::Config::Ptr const config;
  QuorlClient::Status::Ptr const status;
  // The serial of the last response written to this status (kept by the agent
  // per status path, across reactors of the same path).
  std::uint32_t* const serial;
};

class Agent::Timer : public Zyn::Clock::Notifiee {
public:
  Agent* agent = nullptr;
  void onTime() override {
    if (agent) agent->handleTime();
  }
};

// Drops, at its time, the connections that were to go with unread records and
// did not go by themselves.
class Agent::DropTimer : public Zyn::Clock::Notifiee {
public:
  Zyn::MountServer::Ptr server;
  std::vector<Zyn::MountServer::ClientId> ids;
  void onTime() override {
    timeMinIs(never);
    if (!server) return;
    for (auto id : ids) server->clientDel(id);
    ids.clear();
  }
};

// A client outlives a restart of its agent: the serials of this run start where
// no earlier run's are likely to be, from the wall clock.
static std::uint32_t firstSerialOfRun() {
  auto const us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The result is 1 to 0x7fffffff: never 0, so firstSerial_ - 1 does not wrap, and over 2^31
  // serials are left to count through. The start repeats about every 36 minutes.
  return 1 + std::uint32_t(std::uint64_t(us) % 0x7fffffffu);
}

// Keeps its own copy of the options, because handleRequest() erases each drop it has used. The
// timers are set to never before they are registered, so neither can fire until armed.
Agent::Agent(Options const& o, Zyn::MountServer::Ptr const& server)
    : options_(o),
      server_(server),
      timer_(new Timer()),
      dropTimer_(new DropTimer()),
      firstSerial_(firstSerialOfRun()) {
  timer_->agent = this;
  timer_->timeMinIs(Zyn::Clock::NotifieeConst::never);
  timer_->notifierIs(Zyn::activityManager()->config()->clock());
  timer_->isRegisteredNotifieeIs(true);
  dropTimer_->server = server;
  dropTimer_->timeMinIs(Zyn::Clock::NotifieeConst::never);
  dropTimer_->notifierIs(Zyn::activityManager()->config()->clock());
  dropTimer_->isRegisteredNotifieeIs(true);
  notifierIs(server);
  isRegisteredNotifieeIs(true);
}

Agent::~Agent() {
  timer_->agent = nullptr;
  timer_->isRegisteredNotifieeIs(false);
  dropTimer_->server = nullptr;
  dropTimer_->isRegisteredNotifieeIs(false);
  for (auto& [path, r] : reactors_) {
    r->agent_ = nullptr;
    r->isRegisteredNotifieeIs(false);
  }
}

Pellix::Config::Ptr Agent::config(Zyn::String8 const& path) const {
  return Zyn::ptr_cast<Pellix::Config>(server_->entity(path));
}

QuorlClient::Status::Ptr Agent::statusOf(Zyn::String8 const& configPath) {
  static Zyn::String8 const statusType = "QuorlClient::Status";
  Zyn::String8 const sp = statusPathOf(configPath);
  if (sp.empty()) return nullptr;
  return Zyn::ptr_cast<QuorlClient::Status>(server_->entityIs(sp, statusType));
}

void Agent::onEntity(Zyn::String8 const& path) {
  auto c = config(path);
  if (!c) return;
  if (statusPathOf(path).empty()) {
    ZYN_TRACE(agentTrace(), 0, path, fileName, "onEntity", "a request table at " << path << " has no status path: not served");
    return;
  }
  auto status = statusOf(path);
  if (!status) return;
  // A new table at a known path takes over from the old one, whose reactor is cut off first so
  // that it answers nothing more.
  if (auto old = reactors_.find(path); old != reactors_.end()) {
    old->second->agent_ = nullptr;
    old->second->isRegisteredNotifieeIs(false);
  }
  // try_emplace() keeps the count of an earlier table at this path, so its serials go on instead
  // of starting over. The entry holds the last serial used: with firstSerial_ 500 it starts at 499
  // and the first answer gets 500.
  auto [serial, added] = serials_.try_emplace(statusPathOf(path), firstSerial_ - 1);
  reactors_[path] = Zyn::Ptr<TableReactor>(new TableReactor(this, path, c, status, &serial->second));
}

void Agent::onMount(Zyn::String8 const& path, Zyn::MountServer::ClientId) {
  hadClient_ = true;
  if (auto r = reactors_.find(path); r != reactors_.end()) scan(*r->second);
}

void Agent::onClientGone(Zyn::MountServer::ClientId) {
  // A client that left without mounting anything does not end the agent by itself, since only
  // onMount() sets hadClient_ here.
  if (options_.exitWhenIdle && hadClient_ && server_->clients() == 0) Zyn::activityManager()->stop();
}

// Requests that are in a table and neither answered nor waiting: after a
// connection came back, the table may hold some that were never answered.
void Agent::scan(TableReactor& table) {
  Zyn::Ptr<TableReactor> hold(&table);
  std::vector<QuorlClient::Xid> xids;
  for (auto it = table.config->requestIteratorConst(); it; ++it) xids.push_back(it.key());
  for (auto xid : xids) handleRequest(table, xid);
}

void Agent::handleRequest(TableReactor& table, QuorlClient::Xid xid) {
  auto const& c = table.config;
  auto const& status = table.status;
  Zyn::String8 const& path = table.path;
  // No longer in the table, so its response goes too. Without its key in scheduled_, the entry
  // left in due_ is skipped by handleTime().
  if (!c->zynRequestMap().contains(xid)) {
    if (!scheduled_.empty()) scheduled_.erase({path, xid});
    status->responseErase(xid);
    return;
  }
  // A request already answered or waiting is not counted again. One left unanswered does pass and
  // counts anew: with --drop-after 1 it is dropped as number 1 and, once the client has mounted
  // again, answered as number 2.
  if (status->hasResponse(xid) || (!scheduled_.empty() && scheduled_.count({path, xid}))) return;
  ++requests_;
  // The drop due at this request, if any; each goes once.
  std::optional<Options::Drop> drop;
  if (auto d = options_.drops.find(unsigned(requests_)); d != options_.drops.end()) {
    drop = d->second;
    options_.drops.erase(d);
  }
  if (drop == Options::Drop::after) {
    ZYN_TRACE(agentTrace(), 0, path, fileName, "handleRequest", "dropping the connection of " << path << " at request " << requests_);
    // Not from inside the record being handled: at the next turn.
    Zyn::MountServer::Ptr server = server_;
    // path refers into the table's reactor, which may be gone by the next turn, so the closure
    // takes a copy; it holds the server and not the agent for the same reason.
    Zyn::String8 p = path;
    Zyn::activityManager()->post([server, p] {
      for (auto id : server->clientsOf(p)) server->clientDel(id);
    });
    return;
  }
  // Leaves the request in its table with no answer, yet the unread and mid-frame drops below still
  // happen.
  if (options_.neverAnswer) {
  } else if (options_.delay > 0) {
    scheduled_.insert({path, xid});
    due_.emplace(Zyn::now() + options_.delay, std::make_pair(path, xid));
    armTimer();
  } else {
    answer(table, xid);
  }
  if (drop == Options::Drop::unread) dropUnread(path);
  if (drop == Options::Drop::midFrame) dropMidFrame(path);
}

// The client's records after this one stay unread; its connection goes once the
// answers written so far are out and it has sent more (or after a second).
void Agent::dropUnread(Zyn::String8 const& path) {
  ZYN_TRACE(agentTrace(), 0, path, fileName, "dropUnread",
            "dropping the connection of " << path << " at request " << requests_ << " with its last records unread");
  // The ids are taken now, so the timer closes these connections and not one that the client opens
  // at the same path later.
  auto ids = server_->clientsOf(path);
  for (auto id : ids) server_->clientDropUnread(id);
  dropTimer_->ids = ids;
  dropTimer_->timeMinIs(Zyn::now() + 1.0);
}

// The next bytes written to the client (its answers so far, when they have not
// gone yet) go out short of their last byte, and its connection closes.
void Agent::dropMidFrame(Zyn::String8 const& path) {
  ZYN_TRACE(agentTrace(), 0, path, fileName, "dropMidFrame",
            "cutting the connection of " << path << " inside a frame at request " << requests_);
  for (auto id : server_->clientsOf(path)) server_->clientDropMidFrame(id);
}

void Agent::armTimer() { timer_->timeMinIs(due_.empty() ? Zyn::Clock::NotifieeConst::never : due_.begin()->first); }

void Agent::handleTime() {
  double t = Zyn::now();
  // One alarm can cover several entries: with 10.0, 10.1 and 10.5 queued and t at 10.2, two are
  // handled and the timer is set to 10.5.
  while (!due_.empty() && due_.begin()->first <= t) {
    auto [path, xid] = due_.begin()->second;
    due_.erase(due_.begin());
    if (!scheduled_.erase({path, xid})) continue;
    // Looked up by path because the table may have been replaced since the request was queued;
    // hence also the second look for xid below.
    auto r = reactors_.find(path);
    if (r == reactors_.end()) continue;
    Zyn::Ptr<TableReactor> table = r->second;
    if (table->config->zynRequestMap().contains(xid)) answer(*table, xid);
  }
  armTimer();
}

void Agent::answer(TableReactor& table, QuorlClient::Xid xid) {
  Zyn::String8 const& path = table.path;
  // The stored request, read in place: nothing below changes the table.
  auto const* stored = table.config->zynRequestMap().find(xid);
  if (!stored) return;
  Pellix::Request const& r = stored->value;
  auto [code, data] = devices_.carryOut(r, options_);
  ZYN_TRACE(agentTrace(), 2, path, fileName, "answer",
            path << " xid " << xid << (r.write() ? " write " : " read ") << unsigned(r.accelId().value()) << ":" << unsigned(r.busId().value())
                 << ":" << unsigned(r.portAddr().value()) << " " << unsigned(r.devAddr().value()) << "."
                 << Zyn::format("%04x", unsigned(r.address())) << " count " << r.count() << " -> code " << code
                 << " data " << hex(data));
  QuorlClient::Response response(xid);
  response.codeIs(code);
  response.dataIs(data);
  // Never equal to an earlier answer under the same xid.
  response.serialIs(++*table.serial);
  // Once stored, the response makes handleRequest() pass over this xid until the request leaves
  // the table.
  table.status->responseIs(std::move(response));
}

void tracePollCounts() {
  // The time is kept in seconds and scaled for the trace: 0.00025 prints as 250 us.
  auto const& p = Zyn::activityManager()->pollCounts();
  ZYN_TRACE(agentTrace(), 1, "agent", fileName, "tracePollCounts",
            "polls " << p.started << " (ended by event " << p.byEvent << ", budget " << p.byBudget << ", bound "
                     << p.byBound << ", deadline " << p.byDeadline << "), not started on one CPU " << p.oneCpu
                     << ", polling " << p.seconds * 1e6 << " us");
}

}  // namespace SimAgent
