// The agent that the end-to-end tests, the demonstration and the benchmarks
// start: the command that PELLIX_AGENT names, else the simulated agent
// (docs/usage.md, "Choosing the agent").
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace AgentCommand {

constexpr char const* variable = "PELLIX_AGENT";

// The words of PELLIX_AGENT, split at blanks (no quoting: a wrapper script
// takes anything more); empty when it is unset or blank.
inline std::vector<std::string> configured() {
  std::vector<std::string> words;
  char const* v = std::getenv(variable);
  if (!v) return words;
  std::string word;
  for (char const* p = v;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// True when no other agent is named: the simulated agent, whose own options
// (--fail, --delay, --drop-after, ...) can be used.
inline bool simulated() { return configured().empty(); }

// What starts the agent, without the ready descriptor: the named command, or the
// simulated agent at simulatedPath followed by its own options; then what every
// agent gets: --socket-dir DIR --socket NAME. The caller appends
// --ready-fd FD. The simulated agent's options are dropped for another agent.
inline std::vector<std::string> argv(std::string const& simulatedPath, std::string const& socketDir,
                                     std::string const& socketName,
                                     std::vector<std::string> const& simulatedOptions = {}) {
  std::vector<std::string> a = configured();
  if (a.empty()) {
    a.push_back(simulatedPath);
    a.insert(a.end(), simulatedOptions.begin(), simulatedOptions.end());
  }
  a.insert(a.end(), {"--socket-dir", socketDir, "--socket", socketName});
  return a;
}

// The words as one line, for messages.
inline std::string text(std::vector<std::string> const& words) {
  std::string s;
  for (auto const& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace AgentCommand
