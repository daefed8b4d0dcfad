// The simulated MDIO agent: carries out the requests of every mounted request
// table against simulated devices and answers in the bus status of the same
// client path.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "Options.h"
#include "pellix/Config.h"
#include "quorl/Client.h"
#include "zyn/runtime/Clock.h"
#include "zyn/mount/Mount.h"

namespace SimAgent {

// Fixed fake identifiers: registers 2 and 3 of every clause 22 device and of
// clause 45 device address 1.
constexpr std::uint16_t clause22Id2 = 0x7a11;
constexpr std::uint16_t clause22Id3 = 0xc0de;
constexpr std::uint16_t clause45Id2 = 0x7a45;
constexpr std::uint16_t clause45Id3 = 0xbeef;

// Result codes.
constexpr std::uint32_t codeOk = 0;
constexpr std::uint32_t codeFail = 5;      // an address chosen with --fail
constexpr std::uint32_t codeInvalid = 22;  // a register range or data length that does not fit

// The registers behind one port of one bus of one accelerator.
struct Device {
  std::array<std::uint16_t, 32> clause22{};
  std::map<std::uint32_t, std::uint16_t> clause45;  // (device address << 16) | register
  Device();
  // A register: clause 22 by its number (the low 16 bits of at), clause 45 by
  // (device address << 16) | register; 0 where nothing was written.
  std::uint16_t read(bool c22, std::uint32_t at) const {
    if (c22) return clause22[at & 0x1f];
    auto it = clause45.find(at);
    return it == clause45.end() ? 0 : it->second;
  }
};

class Devices {
public:
  // The code and the data of one request. Reads give count words, two bytes
  // each, high byte first; a failing read gives count words of 0xffff.
  std::pair<std::uint32_t, Zyn::String8> carryOut(Pellix::Request const& r, Options const& options);

private:
  using DeviceKey = std::tuple<unsigned, unsigned, unsigned>;
  std::map<DeviceKey, Device> devices_;
};

class Agent : public Zyn::MountServer::NotifieeConst {
public:
  using Ptr = Zyn::Ptr<Agent>;
  Agent(Options const& o, Zyn::MountServer::Ptr const& server);
  ~Agent() override;

  void onEntity(Zyn::String8 const& path) override;
  void onMount(Zyn::String8 const& path, Zyn::MountServer::ClientId client) override;
  void onClientGone(Zyn::MountServer::ClientId client) override;

  class TableReactor;
  // A request of a table changed: answer it, or remove its response once it
  // has left the table. The reactor holds the table, its status and its path,
  // found once when the table appeared.
  void handleRequest(TableReactor& table, QuorlClient::Xid xid);
  void handleTime();
  std::uint64_t requests() const { return requests_; }

private:
  class Timer;
  class DropTimer;
  Pellix::Config::Ptr config(Zyn::String8 const& path) const;
  QuorlClient::Status::Ptr statusOf(Zyn::String8 const& configPath);
  void scan(TableReactor& table);
  void answer(TableReactor& table, QuorlClient::Xid xid);
  void armTimer();
  void dropUnread(Zyn::String8 const& path);
  void dropMidFrame(Zyn::String8 const& path);

  Options options_;
  Zyn::MountServer::Ptr server_;
  Devices devices_;
  std::map<Zyn::String8, Zyn::Ptr<TableReactor>> reactors_;
  std::multimap<double, std::pair<Zyn::String8, QuorlClient::Xid>> due_;
  std::set<std::pair<Zyn::String8, QuorlClient::Xid>> scheduled_;
  // The serial of the last response written, per bus status path.
  std::map<Zyn::String8, std::uint32_t> serials_;
  Zyn::Ptr<Timer> timer_;
  Zyn::Ptr<DropTimer> dropTimer_;
  // Where this run's serials start, per bus status.
  std::uint32_t const firstSerial_;
  std::uint64_t requests_ = 0;
  bool hadClient_ = false;
};

// "/sys/mdio/0/config/4711" -> "/sys/mdio/0/status/4711"; empty when the path
// is not a request table's.
Zyn::String8 statusPathOf(Zyn::String8 const& configPath);

// The activity loop's poll counts, traced at level 1 (bench/run.sh reads them).
void tracePollCounts();

}  // namespace SimAgent
