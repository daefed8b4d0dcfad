// The kernel's own per-register path without the bus: one SIOCGMIIREG on the
// loopback device, which has no PHY and answers at once.
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstring>

#include "Benchmarks.h"

namespace Bench {
namespace {

void miiRegisterIoctl(benchmark::State& state) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    state.SkipWithError("no AF_INET socket");
    return;
  }
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  auto* mii = reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru);
  mii->phy_id = 0;
  mii->reg_num = MII_BMSR;
  int rc = ::ioctl(s, SIOCGMIIREG, &ifr);
  int err = rc < 0 ? errno : 0;
  for (auto _ : state) {
    int r = ::ioctl(s, SIOCGMIIREG, &ifr);
    benchmark::DoNotOptimize(r);
  }
  ::close(s);
  // The loopback device has no MII: the kernel refuses at once (EOPNOTSUPP).
  state.SetLabel(rc < 0 ? std::string("lo: ") + std::strerror(err) : "lo answered");
}

}  // namespace

void registerIoctlBaseline() { benchmark::RegisterBenchmark("Baseline/SiocgmiiregLo", miiRegisterIoctl)->UseRealTime(); }

}  // namespace Bench
