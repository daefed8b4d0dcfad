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
#include "zyn/Dir.h"

namespace e2e {

using MountTest::runUntil;

inline std::string agentPath() {
  if (char const* p = getenv("PELLIX_SIM_AGENT")) return p;
#ifdef PELLIX_SIM_AGENT
  return PELLIX_SIM_AGENT;
#else
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string dir = n > 0 ? std::string(self, std::size_t(n)) : std::string();
  return dir.substr(0, dir.rfind('/')) + "/../tools/agent/pellix-sim-agent";
#endif
}

// Started with fork and exec; ready once it has written "ready" on its ready
// pipe; ended with SIGTERM.
class AgentProcess {
public:
  explicit AgentProcess(std::vector<std::string> args) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    args.insert(args.begin(), {agentPath(), "--ready-fd", std::to_string(p[1])});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      fcntl(p[1], F_SETFD, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(p[1]);
    readyFd_ = p[0];
    pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~AgentProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (readyFd_ >= 0) close(readyFd_);
    if (pidFd_ >= 0) close(pidFd_);
  }
  AgentProcess(AgentProcess const&) = delete;
  AgentProcess& operator=(AgentProcess const&) = delete;

  // Waits through the loop for "ready"; false when the agent ended first.
  bool ready() {
    std::string got;
    while (got.find('\n') == std::string::npos) {
      if (!MountTest::waitReadable(readyFd_, 30.0)) return false;
      char b[64];
      ssize_t n = read(readyFd_, b, sizeof(b));
      if (n <= 0) return false;
      got.append(b, std::size_t(n));
    }
    return got == "ready\n";
  }

  // SIGTERM, then the exit code (waiting through the loop); -1 when it does not end.
  int stop() {
    if (exited_) return code_;
    kill(pid_, SIGTERM);
    if (!MountTest::waitReadable(pidFd_, 30.0)) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  int pidFd_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// A private socket directory as the environment's, the default socket base name,
// socket mode. The directory tree, with every mount, goes before the agent ends,
// so that no client hears its connection go.
class AgentFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Zyn::globalDirReset();
    env_.emplace("ZYN_SOCKET_DIR", dir_.path());
    sockName_.emplace("MDIOAGENTSOCKNAME", std::nullopt);
    local_.emplace("MDIO_AGENT_LOCAL", std::nullopt);
  }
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

  MountTest::TempDir dir_;
  std::optional<MountTest::ScopedEnv> env_, sockName_, local_;
  std::unique_ptr<AgentProcess> agent_;
};

}  // namespace e2e
