/*
 * Turns the command line into one Options value in a single pass over argv. Each option takes its
 * value from "=VALUE" or from the following word, and whole numbers go through one strict parser
 * that names the option in its message. What is refused ends in a UsageError, so a caller gets a
 * complete Options or none. The socket name is settled after the pass, because its default depends
 * on the agent id.
 */
#include "Options.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zyn/mount/SocketDir.h"

namespace SimAgent {

// The limits named here are enforced as bare numbers in parseOptions(), so a change to one needs
// the other.
char const* const usageText =
    "usage: pellix-sim-agent [options]\n"
    "  --socket NAME          socket name (default: $MDIOAGENTSOCKNAME or mdio, then the agent id unless 0)\n"
    "  --agent-id N           agent id, 0 to 255 (default 0)\n"
    "  --socket-dir DIR       socket directory (default: $ZYN_SOCKET_DIR, $XDG_RUNTIME_DIR/zyn or /tmp/zyn-<uid>)\n"
    "  --fail A:B:P[:D[:R]]   answer requests to accelerator A, bus B, port P (device D, register R) with code 5\n"
    "  --fail-bloblet PATH    answer the bloblet request of this path with code 5\n"
    "  --delay SECONDS        answer each request after this delay\n"
    "  --never-answer         answer nothing\n"
    "  --drop-after N         drop the client's connection on its N-th request, unanswered\n"
    "  --drop-unread N        answer the N-th request, then drop the client's connection with its later records\n"
    "                         unread\n"
    "  --drop-mid-frame N     answer the N-th request, then cut the client's connection inside a frame\n"
    "                         (each --drop option may be given several times, at another N each; each drop\n"
    "                         happens once)\n"
    "  --ready-fd FD          write \"ready\\n\" to FD once listening (default: print ready on stdout)\n"
    "  --exit-when-idle       exit when the last client has gone\n"
    "  --descriptors FILE     serve a descriptor directory filled from FILE, read again on SIGHUP\n"
    "  --help                 this text\n";

namespace {

[[noreturn]] void refuse(std::string const& text) { throw UsageError(text); }

// Decimal or 0x-hexadecimal, no sign, no blanks, at most max.
unsigned parseNumber(std::string const& option, std::string const& text, unsigned long max) {
  if (text.empty()) refuse(option + ": empty number");
  int base = 10;
  std::size_t start = 0;
  // The size test leaves a bare "0x" to the decimal branch, where the 'x' is refused. A leading
  // zero does not mean octal: "010" is ten.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  unsigned long long v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      refuse(option + ": '" + text + "' is not a number");
    v = v * base + d;
    // Tested after each digit, so v stays near max and cannot overflow however long the text is.
    // With max 255, "256" goes 2, 25, 256 and is refused at the last digit.
    if (v > max) refuse(option + ": " + text + " is above " + std::to_string(max));
  }
  return unsigned(v);
}

}  // namespace

FailSpec parseFailSpec(std::string const& text) {
  std::vector<std::string> parts;
  std::size_t p = 0;
  for (;;) {
    auto q = text.find(':', p);
    // An empty part is kept: "1:0:5:" gives four parts, and parseNumber() refuses the empty fourth
    // instead of taking the device as unset.
    parts.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  if (parts.size() < 3 || parts.size() > 5) refuse("--fail: '" + text + "' is not ACCEL:BUS:PORT[:DEV[:REG]]");
  FailSpec f;
  f.accelId = parseNumber("--fail accelerator id", parts[0], 0x7f);
  f.busId = parseNumber("--fail bus id", parts[1], 0xff);
  f.portAddr = parseNumber("--fail port address", parts[2], 0x1f);
  // Unset is not the same as 0: "1:0:5" covers the whole port, "1:0:5:0" device 0 alone.
  if (parts.size() > 3) f.devAddr = parseNumber("--fail device address", parts[3], 0x1f);
  if (parts.size() > 4) f.reg = parseNumber("--fail register", parts[4], 0xffff);
  return f;
}

Options parseOptions(int argc, char const* const* argv) {
  Options o;
  std::optional<std::string> socket;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg, value;
    bool inlineValue = false;
    // Only a word starting with "--" is split, and at its first '=', so "--descriptors=a=b" names
    // the file "a=b".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    auto flag = [&] {
      if (inlineValue) refuse(name + " takes no value");
    };
    // Advances i past the word it takes, so a branch must call it no more than once. An inline
    // value wins even when empty: "--socket=" yields an empty name and leaves the following word
    // alone.
    auto next = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) refuse(name + " needs a value");
      return argv[++i];
    };
    if (name == "--help") {
      flag();
      o.help = true;
    } else if (name == "--socket") {
      socket = next();
    } else if (name == "--agent-id") {
      o.agentId = parseNumber(name, next(), 0xff);
    } else if (name == "--socket-dir") {
      o.socketDir = next();
      if (o.socketDir.empty()) refuse("--socket-dir: empty directory");
    } else if (name == "--fail") {
      o.fail.push_back(parseFailSpec(next()));
    } else if (name == "--fail-bloblet") {
      o.failBloblet.push_back(next());
      if (o.failBloblet.back().empty()) refuse("--fail-bloblet: empty path");
    } else if (name == "--delay") {
      std::string v = next();
      char* end = nullptr;
      errno = 0;
      double d = v.empty() ? NAN : std::strtod(v.c_str(), &end);
      // strtod() also takes what is no delay: "inf" and "nan" fail isfinite(), "1e999" sets errno,
      // "5s" leaves end on the 's', and the search catches leading blanks, which strtod() skips.
      // v.empty() is tested first because end is still null then.
      if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(d) || d < 0 || d > 86400 ||
          v.find_first_of(" \t\n") != std::string::npos)
        refuse("--delay: '" + v + "' is not a number of seconds from 0 to 86400");
      o.delay = d;
    } else if (name == "--never-answer") {
      flag();
      o.neverAnswer = true;
    } else if (name == "--drop-after" || name == "--drop-unread" || name == "--drop-mid-frame") {
      unsigned const n = parseNumber(name, next(), 1u << 30);
      if (n == 0) refuse(name + ": needs at least 1");
      Options::Drop const kind = name == "--drop-after"    ? Options::Drop::after
                                 : name == "--drop-unread" ? Options::Drop::unread
                                                           : Options::Drop::midFrame;
      // The three kinds share one map keyed by the request number, and emplace() leaves an
      // existing entry alone: --drop-after 3 with --drop-unread 3 is refused, not overridden.
      if (!o.drops.emplace(n, kind).second) refuse(name + ": request " + std::to_string(n) + " already drops the connection");
    } else if (name == "--ready-fd") {
      o.readyFd = int(parseNumber(name, next(), 1 << 20));
      if (fcntl(o.readyFd, F_GETFD) < 0) refuse("--ready-fd: " + std::to_string(o.readyFd) + " is not an open file descriptor");
    } else if (name == "--exit-when-idle") {
      flag();
      o.exitWhenIdle = true;
    } else if (name == "--descriptors") {
      o.descriptors = next();
      if (o.descriptors.empty()) refuse("--descriptors: empty file name");
    } else {
      refuse("unknown option '" + arg + "'");
    }
  }
  // An explicit name is used with no agent id added. With neither --socket nor the variable,
  // --agent-id 3 gives "mdio3", wherever it stands on the line.
  if (socket) {
    o.socketName = *socket;
  } else {
    char const* base = std::getenv("MDIOAGENTSOCKNAME");
    o.socketName = base ? base : "mdio";
    if (o.agentId != 0) o.socketName += std::to_string(o.agentId);
  }
  // Skipped for --help, so the text can be had even when the environment holds an unusable name.
  if (!o.help && !Zyn::socketNameValid(o.socketName))
    refuse("socket name '" + o.socketName + "' is not plain: letters, digits, '.', '_' and '-', not starting with '.'");
  return o;
}

}  // namespace SimAgent
