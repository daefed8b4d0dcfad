// Command line of the simulated MDIO agent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SimAgent {

// An address that answers with a failure: accelerator, bus and port, optionally
// narrowed to one device address and one register.
struct FailSpec {
  unsigned accelId = 0;
  unsigned busId = 0;
  unsigned portAddr = 0;
  std::optional<unsigned> devAddr;
  std::optional<unsigned> reg;
};

struct Options {
  std::string socketName;  // resolved: --socket, else from MDIOAGENTSOCKNAME and the agent id
  std::string socketDir;   // empty: the environment's socket directory
  unsigned agentId = 0;
  std::vector<FailSpec> fail;
  std::vector<std::string> failBloblet;  // bloblet paths answered with a failure
  double delay = 0;
  bool neverAnswer = false;
  // How the agent drops a client's connection at one of its requests.
  enum class Drop {
    after,     // --drop-after: the request is not answered
    unread,    // --drop-unread: answered, the client's later records left unread
    midFrame,  // --drop-mid-frame: answered, the connection cut inside a frame
  };
  // By the number of the request (counted over all clients), each once.
  std::map<unsigned, Drop> drops;
  int readyFd = -1;        // -1: print "ready" on stdout
  bool exitWhenIdle = false;
  bool help = false;

  // The descriptor directory's file (empty: no directory is filled).
  std::string descriptors;
};

// A refused command line: the message for stderr (exit code 2).
class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses argv[1..]; the socket name falls back to MDIOAGENTSOCKNAME (default
// "mdio"), followed by the agent id when that is not 0.
Options parseOptions(int argc, char const* const* argv);
FailSpec parseFailSpec(std::string const& text);

extern char const* const usageText;

}  // namespace SimAgent
