// The agent as a process of its own, and a fixture that gives each test a
// private socket directory and an agent in it. The agent is the one that
// PELLIX_AGENT names, else the simulated agent (docs/usage.md); a test that
// needs an option of the simulated agent starts it with E2E_START_AGENT, which
// skips the test for another agent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/AgentCommand.h"
#include "mount/Support.h"
#include "zyn/mount/Dir.h"

namespace e2e {

using MountTest::runUntil;

using MountTest::AgentProcess;

// The socket name of an agent id, as the client makes it from the default base
// name.
inline std::string socketNameOf(unsigned agentId) { return agentId == 0 ? "mdio" : "mdio" + std::to_string(agentId); }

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

  // False when the agent did not get ready. simulatedOptions go to the simulated
  // agent only (see E2E_START_AGENT).
  bool start(std::vector<std::string> simulatedOptions = {}, unsigned agentId = 0) {
    if (!simulatedOptions.empty() && !AgentCommand::simulated()) {
      ADD_FAILURE() << "start with the simulated agent's options through E2E_START_AGENT, which skips for another agent";
      return false;
    }
    command_ = AgentCommand::argv(MountTest::agentPath(), env_.dir.path(), socketNameOf(agentId), simulatedOptions);
    agent_ = std::make_unique<AgentProcess>(command_);
    return agent_->ready();
  }
  std::string commandText() const { return AgentCommand::text(command_); }

  MountTest::AgentEnvironment env_;
  std::unique_ptr<AgentProcess> agent_;
  std::vector<std::string> command_;
};

}  // namespace e2e

// Skips the test when PELLIX_AGENT names another agent than the simulated one,
// which need not have the simulated agent's option OPTION; one reason for every
// such skip.
#define E2E_NEEDS_OPTION(OPTION)                                                                                  \
  do {                                                                                                            \
    if (!AgentCommand::simulated())                                                                               \
      GTEST_SKIP() << "needs the simulated agent's option " << (OPTION) << "; PELLIX_AGENT names "                \
                   << AgentCommand::text(AgentCommand::configured());                                            \
  } while (0)

// In a test of an AgentFixture: starts the agent with options of the simulated
// agent (a braced list), or skips the test when PELLIX_AGENT names another agent.
#define E2E_START_AGENT(AGENT_ID, ...)                                                              \
  do {                                                                                             \
    std::vector<std::string> const e2eOptions_ = __VA_ARGS__;                                      \
    if (!e2eOptions_.empty()) E2E_NEEDS_OPTION(e2eOptions_.front());                               \
    ASSERT_TRUE(start(e2eOptions_, AGENT_ID)) << "the agent did not get ready: " << commandText(); \
  } while (0)
