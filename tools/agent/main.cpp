// pellix-sim-agent: a simulated MDIO agent for tests and the demonstration.
//
// Exit codes: 0 after SIGTERM, SIGINT or --exit-when-idle; 1 when the socket
// cannot be served; 2 for a refused command line.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "DescSource.h"
#include "Options.h"
#include "SimAgent.h"
#include "zyn/runtime/Activity.h"

// Sets up the agent process and runs its activity loop until something stops it. Signals are
// blocked and routed to a descriptor first, then the socket is served, the agent attached to that
// server and the optional descriptor source loaded. Readiness is announced only after all of this
// has worked, so a client that waits for it finds the socket served. Teardown follows the loop.
int main(int argc, char** argv) {
  SimAgent::Options options;
  try {
    options = SimAgent::parseOptions(argc, argv);
  } catch (SimAgent::UsageError const& e) {
    std::cerr << "pellix-sim-agent: " << e.what() << " (see --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << SimAgent::usageText;
    return 0;
  }

  // Termination comes through the loop, so that the socket file is removed.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // signalfd needs the signals blocked: an unblocked SIGTERM would take its default action and end
  // the process before the loop could read it.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  // A write to a peer that has gone then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sfd < 0) {
    std::cerr << "pellix-sim-agent: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }

  Pellix::Config::_fwkType();
  QuorlClient::Status::_fwkType();
  auto* am = Zyn::activityManager();
  Zyn::MountServer::Ptr server;
  try {
    server = Zyn::MountServer::MountServerIs(options.socketName, options.socketDir);
  } catch (std::exception const& e) {
    std::cerr << "pellix-sim-agent: " << e.what() << "\n";
    return 1;
  }
  SimAgent::Agent::Ptr agent(new SimAgent::Agent(options, server));
  std::unique_ptr<SimAgent::DescSource> descriptors;
  if (!options.descriptors.empty()) {
    try {
      descriptors = std::make_unique<SimAgent::DescSource>(
          options.descriptors, server, SimAgent::vornDirPath(am->config()->sysname(), options.agentId));
    } catch (std::exception const& e) {
      std::cerr << "pellix-sim-agent: --descriptors " << options.descriptors << ": " << e.what() << "\n";
      return 1;
    }
  }
  // SIGHUP reads the descriptors again; SIGTERM and SIGINT end the agent.
  am->fdReactorIs(sfd, EPOLLIN, [am, sfd, &descriptors](std::uint32_t) {
    signalfd_siginfo si;
    // One wake-up may stand for several pending signals; the non-blocking read drains them and
    // ends the loop with EAGAIN.
    while (read(sfd, &si, sizeof(si)) == ssize_t(sizeof(si))) {
      if (si.ssi_signo != SIGHUP)
        am->stop();
      else if (descriptors)
        descriptors->reload();
    }
  });

  if (options.readyFd >= 0) {
    static char const ready[] = "ready\n";
    // sizeof counts the terminating NUL, so 7 - 1 = 6 bytes go out.
    if (write(options.readyFd, ready, sizeof(ready) - 1) < 0) {
      std::cerr << "pellix-sim-agent: --ready-fd: " << std::strerror(errno) << "\n";
      return 1;
    }
    close(options.readyFd);
  } else {
    std::cout << "ready" << std::endl;
  }

  am->run();
  SimAgent::tracePollCounts();
  // The reactor goes before its descriptor is closed, as its callback reads from sfd.
  am->fdReactorDel(sfd);
  close(sfd);
  agent = nullptr;
  server->close();
  return 0;
}
