// The simulated agent as a process of its own, and a fixture that gives each test
// a private socket directory and an agent in it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mount/Support.h"
#include "zyn/mount/Dir.h"

namespace e2e {

using MountTest::runUntil;

using MountTest::AgentProcess;

// A private socket directory as the environment's, the default socket base name,
// socket mode. The directory tree, with every mount, goes before the agent ends,
// so that no client hears its connection go.
class AgentFixture : public ::testing::Test {
protected:
  void TearDown() override {
    Zyn::globalDirReset();
    Zyn::activityManager()->runOnce(0);
    if (agent_) {
      EXPECT_EQ(agent_->stop(), 0) << "the agent's exit code after SIGTERM";
    }
  }

  // False when the agent did not get ready.
  bool start(std::vector<std::string> args) {
    agent_ = std::make_unique<AgentProcess>(std::move(args));
    return agent_->ready();
  }

  MountTest::AgentEnvironment env_;
  std::unique_ptr<AgentProcess> agent_;
};

}  // namespace e2e
