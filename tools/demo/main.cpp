// pellix-demo: MDIO transactions through the library's access method, carried
// out by the simulated agent running as a process of its own.
//
// The demo makes a private socket directory, starts pellix-sim-agent in it (told
// to fail one register) or the agent that PELLIX_AGENT names, submits
// hardware-access requests to two access methods of agent 0 (one clause 22, one
// clause 45), runs the activity loop until every request has succeeded or
// failed, prints what happened and stops the agent. With --attach it uses the
// agent already listening on agent 0's socket instead and only reports.
//
// Exit codes: 0 when every transaction came back as expected; 1 otherwise, with
// the reason on stderr; 2 for a refused command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/AgentCommand.h"
#include "hardware/Vorn.h"
#include "mdio/MdioVorn.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"
#include "zyn/runtime/Clock.h"
#include "zyn/mount/Dir.h"
#include "zyn/mount/SocketDir.h"

namespace {

using Hardware::VornOp;
using Hardware::VornRequest;

// Bounds on waiting for the agent; each wait ends as soon as its event comes.
constexpr double readyBound = 10.0;
constexpr double answerBound = 10.0;
constexpr double exitBound = 5.0;

// The register the agent is told to fail: accelerator 0, bus 0, port 1, device 0.
constexpr char const failSpec[] = "0:0:1:0:0x10";
constexpr unsigned failRegister = 0x10;

// The simulated devices' fake identifiers (docs/wire-format.md, "The simulated agent").
constexpr unsigned clause22Id2 = 0x7a11, clause22Id3 = 0xc0de;
constexpr unsigned clause45Id2 = 0x7a45, clause45Id3 = 0xbeef;

class Failure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string errnoText(std::string const& what) { return what + ": " + std::strerror(errno); }

// A private socket directory (mode 0700 from mkdtemp), removed with its content
// at the end.
class SocketDirectory {
 public:
  SocketDirectory() {
    char const* tmp = std::getenv("TMPDIR");
    std::string const base = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = base + "/pellix-demo-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw Failure(errnoText("cannot make a socket directory under " + base));
    std::error_code ec;
    auto absolute = std::filesystem::absolute(tmpl, ec);
    path_ = ec ? tmpl : absolute.string();
  }
  ~SocketDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SocketDirectory(SocketDirectory const&) = delete;
  SocketDirectory& operator=(SocketDirectory const&) = delete;
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

// The agent's executable: beside this program (an installed layout), else in the
// build tree's tools/agent.
std::string agentExecutable() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) throw Failure(errnoText("cannot read /proc/self/exe"));
  std::string dir(self, std::size_t(n));
  dir.erase(dir.rfind('/'));
  for (std::string const& candidate : {dir + "/pellix-sim-agent", dir + "/../agent/pellix-sim-agent"})
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  throw Failure("no executable pellix-sim-agent in " + dir + " or " + dir + "/../agent");
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Waits until fd is readable or the bound has passed; false on time-out.
bool awaitReadable(int fd, double deadline) {
  for (;;) {
    double left = deadline - Zyn::monotonicNow();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left * 1000) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) throw Failure(errnoText("poll"));
  }
}

// The agent process: argv[0] (a path, or a name looked up on PATH) forked and
// executed with "--ready-fd N" appended, ready once it has written "ready" on
// that descriptor, ended with SIGTERM. It also gets SIGTERM when the demo ends
// without stopping it.
class AgentProcess {
 public:
  explicit AgentProcess(std::vector<std::string> args) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw Failure(errnoText("pipe2"));
    args.insert(args.end(), {"--ready-fd", std::to_string(p[1])});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t const parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      close(p[0]);
      close(p[1]);
      throw Failure(errnoText("fork"));
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      fcntl(p[1], F_SETFD, 0);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(p[1]);
    readyFd_ = p[0];
    pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~AgentProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!awaitExit(exitBound)) {
        kill(pid_, SIGKILL);
        awaitExit(exitBound);
      }
    }
    if (readyFd_ >= 0) close(readyFd_);
    if (pidFd_ >= 0) close(pidFd_);
  }
  AgentProcess(AgentProcess const&) = delete;
  AgentProcess& operator=(AgentProcess const&) = delete;

  pid_t pid() const { return pid_ > 0 ? pid_ : exitedPid_; }

  void awaitReady() {
    double const deadline = Zyn::monotonicNow() + readyBound;
    std::string got;
    while (got.find('\n') == std::string::npos && got.size() < 64) {
      if (!awaitReadable(readyFd_, deadline))
        throw Failure("the agent did not get ready within " + std::to_string(int(readyBound)) + " s");
      char b[64];
      ssize_t n = read(readyFd_, b, sizeof(b));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string how = awaitExit(exitBound) ? exitText(status_) : "still running";
        throw Failure("the agent ended before it was ready (" + how + ")");
      }
      got.append(b, std::size_t(n));
    }
    if (got != "ready\n") throw Failure("the agent wrote '" + got + "' on its ready pipe instead of ready");
  }

  // SIGTERM, then its exit status (a Failure when it does not end in time).
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!awaitExit(exitBound))
        throw Failure("the agent did not end within " + std::to_string(int(exitBound)) + " s of SIGTERM");
    }
    return status_;
  }

 private:
  bool awaitExit(double bound) {
    if (pid_ <= 0) return true;
    if (pidFd_ >= 0 && !awaitReadable(pidFd_, Zyn::monotonicNow() + bound)) return false;
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    status_ = status;
    exitedPid_ = pid_;
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  pid_t exitedPid_ = -1;
  int readyFd_ = -1;
  int pidFd_ = -1;
  int status_ = 0;
};

// An address from its route fields.
Mdio::VornAddress addressOf(bool clause22, unsigned port, unsigned dev, unsigned reg) {
  Mdio::VornAddress a;
  a.txnTypeIs(std::uint64_t(clause22 ? 1 : 0));
  a.portAddrIs(std::uint64_t(port));
  a.devAddrIs(std::uint64_t(dev));
  a.addressIs(reg);
  return a;
}

Zyn::String8 bytesOf(std::vector<unsigned> const& words) {
  Zyn::String8 s;
  for (unsigned w : words) {
    s += char(w >> 8);
    s += char(w & 0xff);
  }
  return s;
}

std::string wordsOf(Zyn::String8 const& bytes) {
  if (bytes.empty()) return "-";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i) s += ' ';
    unsigned hi = std::uint8_t(bytes[i]), lo = i + 1 < bytes.size() ? std::uint8_t(bytes[i + 1]) : 0;
    s += Zyn::format("%02x%02x", hi, lo);
  }
  return s;
}

char const* stateText(unsigned s) {
  switch (s) {
    case VornOp::idle_: return "idle";
    case VornOp::issued_: return "issued";
    case VornOp::failed_: return "failed";
    case VornOp::succeeded_: return "succeeded";
    default: return "?";
  }
}

// One operation of the demonstration and what it should come back with.
struct OpSpec {
  VornOp::Opcode opcode;
  unsigned dev, reg, count;
  std::vector<unsigned> written;  // a write's words
  VornOp::OpState expectedState;
  std::vector<unsigned> expectedRead;  // a read's words
};

struct RequestSpec {
  std::string name;
  Mdio::Vorn::Ptr vorn;
  Zyn::Request::Status expected;
  std::vector<OpSpec> ops;
};

// One operation as the table shows it.
struct Row {
  std::string request;
  Mdio::Vorn::Ptr vorn;
  VornOp::Ptr op;
  OpSpec spec;
};

struct Submission {
  std::string name;
  VornRequest::Ptr request;
  Zyn::Request::Status expected;
};

bool settled(Zyn::Request::Status s) { return s == Zyn::Request::succeeded_ || s == Zyn::Request::failed_; }

void printTable(std::vector<Row> const& rows) {
  std::printf("%-10s  %-5s  %-6s  %-20s  %-3s  %-6s  %-5s  %-7s  %-9s  %s\n", "request", "op", "clause",
              "agent:accel:bus:port", "dev", "reg", "count", "written", "read", "status");
  for (auto const& r : rows) {
    // The route as the access method builds it: the base address plus the operation's, field by field.
    Mdio::VornAddress const a(r.op->address());
    Mdio::VornAddress const& b = r.vorn->baseAddr();
    bool const clause22 = a.txnType().value() || b.txnType().value();
    std::string const route = Zyn::format("%u:%u:%u:%u", (a.agentId() + b.agentId()) & 0xff,
                                          (a.accelId() + b.accelId()) & 0xff, (a.busId() + b.busId()) & 0xff,
                                          a.portAddr().value() + b.portAddr().value());
    bool const write = r.op->op() == VornOp::write_;
    std::printf("%-10s  %-5s  %-6s  %-20s  %-3u  0x%04x  %-5u  %-7s  %-9s  %u %s\n", r.request.c_str(),
                write ? "write" : "read", clause22 ? "22" : "45", route.c_str(),
                unsigned(a.devAddr().value() + b.devAddr().value()), unsigned((a.address() + b.address()) & 0xffff),
                unsigned(r.op->count()), write ? wordsOf(r.op->data()).c_str() : "-",
                write ? "-" : wordsOf(r.op->data()).c_str(), unsigned(r.op->state()), stateText(r.op->state()));
  }
}

char const usage[] =
    "usage: pellix-demo [--attach] [--help]\n"
    "Runs MDIO transactions through libPellix's access method against an MDIO agent\n"
    "(agent id 0) and prints each operation with its outcome.\n"
    "\n"
    "  (no option)  start the agent in a private socket directory: the command that\n"
    "               PELLIX_AGENT names, else pellix-sim-agent (told with --fail to\n"
    "               fail one register); check every outcome against the simulated\n"
    "               devices, then stop the agent\n"
    "  --attach     use the agent already listening on agent 0's socket\n"
    "               ($ZYN_SOCKET_DIR, else $XDG_RUNTIME_DIR/zyn or /tmp/zyn-<uid>;\n"
    "               socket $MDIOAGENTSOCKNAME, else mdio); report what it answers\n"
    "               without judging it, and leave it running\n"

    "  --help       this text\n"
    "\n"
    "The transactions go to accelerator 0, bus 0, port 1: clause 22 reads of\n"
    "registers 2 and 3, a write of 0x01e1 into register 4 and its read-back, a\n"
    "clause 45 read of device 1 registers 2 and 3, and (simulated agent only) a\n"
    "read of the failing register 0x10.\n"
    "\n"
    "Exit codes: 0 as expected, 1 otherwise (the reason on stderr), 2 bad usage.\n";

struct Options {
  bool attach = false;
  bool help = false;
};

// The socket of agent 0, as the client names it.
std::string socketName() {
  char const* base = std::getenv("MDIOAGENTSOCKNAME");
  return base ? base : "mdio";
}

int run(Options const& options) {
  // The demonstration is of the agent process, so the in-process mode is off.
  unsetenv("MDIO_AGENT_LOCAL");
  std::unique_ptr<SocketDirectory> socketDir;
  std::unique_ptr<AgentProcess> agent;
  // Only the simulated agent has failing addresses; only an agent started here is
  // held to the simulated devices.
  bool const simulated = !options.attach && AgentCommand::simulated();
  bool const judged = !options.attach;
  std::string agentText;
  if (options.attach) {
    agentText = "the agent listening on socket " + std::string(Zyn::socketDirFromEnvironment()) + "/" + socketName();
  } else {
    // Both sides find the socket there.
    socketDir = std::make_unique<SocketDirectory>();
    setenv("ZYN_SOCKET_DIR", socketDir->path().c_str(), 1);
    auto const command = AgentCommand::argv(simulated ? agentExecutable() : std::string(), socketDir->path(),
                                            socketName(), {"--fail", failSpec});
    agent = std::make_unique<AgentProcess>(command);
    agent->awaitReady();
    agentText = (simulated ? std::string("pellix-sim-agent") : AgentCommand::text(command)) + " (pid " +
                std::to_string(agent->pid()) + (simulated ? std::string(", --fail ") + failSpec : std::string()) + ")";
  }

  // Two access methods of agent 0 on port 1 of accelerator 0, bus 0; making the
  // first one starts the agent's client and its mounts.
  auto c22 = Mdio::Vorn::VornIs("port1-c22", addressOf(true, 1, 0, 0));
  auto c45 = Mdio::Vorn::VornIs("port1-c45", addressOf(false, 1, 0, 0));

  using Zyn::Request;
  std::vector<RequestSpec> specs = {
      {"ident", c22, Request::succeeded_,
       {{VornOp::read_, 0, 2, 1, {}, VornOp::succeeded_, {clause22Id2}},
        {VornOp::read_, 0, 3, 1, {}, VornOp::succeeded_, {clause22Id3}}}},
      {"write-back", c22, Request::succeeded_,
       {{VornOp::write_, 0, 4, 1, {0x01e1}, VornOp::succeeded_, {}},
        {VornOp::read_, 0, 4, 1, {}, VornOp::succeeded_, {0x01e1}}}},
      {"c45-ident", c45, Request::succeeded_,
       {{VornOp::read_, 1, 2, 2, {}, VornOp::succeeded_, {clause45Id2, clause45Id3}}}},
  };
  // A failing read gets words of 0xffff, as a bus without a device reads.
  if (simulated)
    specs.push_back(
        {"fail", c22, Request::failed_, {{VornOp::read_, 0, failRegister, 1, {}, VornOp::failed_, {0xffff}}}});
  std::vector<Row> rows;
  std::vector<Submission> submissions;
  for (auto const& spec : specs) {
    auto req = VornRequest::VornRequestIs(spec.name, spec.vorn);
    for (auto const& o : spec.ops) {
      U64 const address = addressOf(false, 0, o.dev, o.reg).value();
      auto op = o.opcode == VornOp::write_ ? req->doMakeWriteOp(address, o.count, bytesOf(o.written))
                                           : req->doMakeReadOp(address, o.count);
      rows.push_back({spec.name, spec.vorn, op, o});
    }
    submissions.push_back({spec.name, req, spec.expected});
  }

  for (auto const& s : submissions) s.request->stateIs(1);
  bool const answered = Zyn::activityManager()->runUntil(
      [&] {
        for (auto const& s : submissions)
          if (!settled(s.request->status())) return false;
        return true;
      },
      answerBound);
  if (!answered) {
    std::string pending;
    for (auto const& s : submissions)
      if (!settled(s.request->status()))
        pending += (pending.empty() ? "" : ", ") + s.name + " (status " + std::to_string(s.request->status()) + ")";
    throw Failure("no answer within " + std::to_string(int(answerBound)) + " s from " + agentText + " for " + pending);
  }

  // The last request is done: the mounts go first, so that nothing here hears the
  // agent's connection go (the access method's client dies on disconnect).
  auto client = Zyn::Entity::singleton<Pellix::MdioDir>()->pellix(Hardware::QuorlAgentId(0));
  if (client && client->mdioDir())
    for (char const* d : {"config", "status"})
      if (auto dir = client->mdioDir()->dir(d)) dir->entityDel(client->clientName());
  int const agentStatus = agent ? agent->stop() : 0;

  std::vector<std::string> wrong;
  for (auto const& r : judged ? rows : std::vector<Row>()) {
    Zyn::String8 const expectedRead = bytesOf(r.spec.expectedRead);
    if (r.op->state() != r.spec.expectedState)
      wrong.push_back(r.request + ": operation " + stateText(r.op->state()) + ", expected " +
                      stateText(r.spec.expectedState));
    else if (r.op->op() == VornOp::read_ && r.op->data() != expectedRead)
      wrong.push_back(r.request + ": read " + wordsOf(r.op->data()) + ", expected " + wordsOf(expectedRead));
  }
  std::string statuses;
  for (auto const& s : submissions) {
    statuses += (statuses.empty() ? "" : ", ") + s.name + " " + std::to_string(s.request->status());
    if (judged && s.request->status() != s.expected)
      wrong.push_back(s.name + ": request status " + std::to_string(s.request->status()) + ", expected " +
                      std::to_string(s.expected));
  }
  if (!WIFEXITED(agentStatus) || WEXITSTATUS(agentStatus) != 0)
    wrong.push_back("the agent ended with " + exitText(agentStatus) + " after SIGTERM");

  std::printf("pellix-demo: MDIO through libPellix, answered by %s\n", agentText.c_str());
  printTable(rows);
  std::printf("%zu requests, %zu operations; request status (3 succeeded, 2 failed): %s; %s; %s\n",
              submissions.size(), rows.size(), statuses.c_str(),
              !judged ? "not judged" : wrong.empty() ? "all as expected" : "NOT as expected",
              agent ? "agent stopped" : "agent left running");
  std::fflush(stdout);
  for (auto const& w : wrong) std::fprintf(stderr, "pellix-demo: %s\n", w.c_str());
  return wrong.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--attach") {
      options.attach = true;
    } else {
      std::fprintf(stderr, "pellix-demo: unknown option '%s'\n%s", arg.c_str(), usage);
      return 2;
    }
  }
  if (options.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(options);
  } catch (std::exception const& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "pellix-demo: %s\n", e.what());
    return 1;
  }
}
