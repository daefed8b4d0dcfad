// Helpers of the mount tests: a private socket directory, environment
// variables for the life of a scope, a raw peer that speaks bytes, and the loop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/epoll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/runtime/Activity.h"
#include "zyn/log/Adapter.h"
#include "zyn/mount/Mount.h"

namespace MountTest {

// An environment variable set (or unset) for the life of the scope.
class ScopedEnv {
public:
  ScopedEnv(char const* name, std::optional<std::string> value) : name_(name) {
    if (char const* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory under /tmp, removed with its content at the end. A death
// test's child uses its parent's (named by sharedDirVariable) and leaves it.
class TempDir {
public:
  static constexpr char const* sharedDirVariable = "ZYN_MOUNT_TEST_SHARED_DIR";
  TempDir() {
    if (char const* shared = getenv(sharedDirVariable)) {
      path_ = shared;
      owned_ = false;
      return;
    }
    char tmpl[] = "/tmp/zyn-mount-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp failed");
    path_ = d;
  }
  ~TempDir() {
    if (!owned_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string const& path() const { return path_; }

private:
  std::string path_;
  bool owned_ = true;
};

inline bool runUntil(std::function<bool()> const& done, double bound = 10.0) {
  return Zyn::activityManager()->runUntil(done, bound);
}

inline bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Serves the loop until fd is readable (or at its end), watching fd on the loop
// meanwhile so that its readiness ends the wait.
inline bool waitReadable(int fd, double bound = 10.0) {
  if (readable(fd)) return true;
  auto* am = Zyn::activityManager();
  bool watched = !am->fdReactor(fd);
  if (watched) am->fdReactorIs(fd, EPOLLIN, [](std::uint32_t) {});
  bool ok = am->runUntil([&] { return readable(fd); }, bound);
  if (watched) am->fdReactorDel(fd);
  return ok;
}

// A peer at the byte level: a listener the mount machinery connects to, or a
// client of a MountServer. Reads wait through the activity loop.
class RawPeer {
public:
  ~RawPeer() { closeAll(); }
  void listenOn(std::string const& path) {
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listenFd_, 8) != 0)
      throw std::runtime_error("raw listen failed");
  }
  // The connection the mount machinery made (it connects synchronously).
  bool acceptOne() {
    if (!waitReadable(listenFd_)) return false;
    fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  void connectTo(std::string const& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("raw connect failed");
  }
  void send(Zyn::String8 const& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // One whole frame from the peer, or nullopt at the end of the stream.
  std::optional<Zyn::NboAttrLog::Record> nextRecord() {
    for (;;) {
      if (buf_.size() >= 4) {
        std::uint32_t len = std::uint32_t(std::uint8_t(buf_[0])) << 24 | std::uint32_t(std::uint8_t(buf_[1])) << 16 |
                            std::uint32_t(std::uint8_t(buf_[2])) << 8 | std::uint8_t(buf_[3]);
        if (buf_.size() >= 4 + len) {
          auto recs = Zyn::NboAttrLog::decodeFrames(buf_.substr(0, 4 + len));
          buf_.erase(0, 4 + len);
          return recs.front();
        }
      }
      if (!waitReadable(fd_)) return std::nullopt;
      char b[4096];
      ssize_t n = read(fd_, b, sizeof(b));
      if (n <= 0) return std::nullopt;
      buf_.append(b, std::size_t(n));
    }
  }
  // True when the other end closed (after what it still sent).
  bool closedByPeer() {
    for (;;) {
      if (!waitReadable(fd_)) return false;
      char b[4096];
      ssize_t n = read(fd_, b, sizeof(b));
      if (n <= 0) return true;
    }
  }
  int fd() const { return fd_; }
  void closeAll() {
    if (fd_ >= 0) close(fd_);
    if (listenFd_ >= 0) close(listenFd_);
    fd_ = listenFd_ = -1;
  }

private:
  int listenFd_ = -1;
  int fd_ = -1;
  Zyn::String8 buf_;
};

// The simulated agent's executable: PELLIX_SIM_AGENT from the environment or the
// build, else beside the test binary's build tree.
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

// The simulated agent with these options: what AgentProcess starts.
inline std::vector<std::string> simulatedAgent(std::vector<std::string> args) {
  args.insert(args.begin(), agentPath());
  return args;
}

// An agent as a process of its own: argv[0] (a path, or a name looked up on
// PATH) started with fork and exec and "--ready-fd N" appended, ready once it
// has written "ready" on that descriptor, ended with SIGTERM.
class AgentProcess {
public:
  explicit AgentProcess(std::vector<std::string> argv) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    argv.insert(argv.end(), {"--ready-fd", std::to_string(p[1])});
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      fcntl(p[1], F_SETFD, 0);
      execvp(cargv[0], cargv.data());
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
      if (!waitReadable(readyFd_, 30.0)) return false;
      char b[64];
      ssize_t n = read(readyFd_, b, sizeof(b));
      if (n <= 0) return false;
      got.append(b, std::size_t(n));
    }
    return got == "ready\n";
  }
  // The exit status once the agent has ended (waiting through the loop), -1 if
  // it does not end in time.
  int exitCode() {
    if (exited_) return code_;
    if (!waitReadable(pidFd_, 30.0)) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit code.
  int stop() {
    if (!exited_) kill(pid_, SIGTERM);
    return exitCode();
  }

private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  int pidFd_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// A private socket directory as the environment's, the default socket base name
// and socket mode, over a fresh directory tree: what a test of an agent process
// stands on.
struct AgentEnvironment {
  AgentEnvironment() { Zyn::globalDirReset(); }
  TempDir dir;
  ScopedEnv socketDir{"ZYN_SOCKET_DIR", dir.path()};
  ScopedEnv sockName{"MDIOAGENTSOCKNAME", std::nullopt};
  ScopedEnv local{"MDIO_AGENT_LOCAL", std::nullopt};
};

}  // namespace MountTest
