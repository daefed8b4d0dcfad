/*
 * Turns a text file of device descriptors into entries of a served MdioVorn::VornDir. The text is
 * read whole, parsed and checked into DescLine records, and only then does apply bring the
 * directory in line with them. This order holds for the first load and for a reload; the
 * constructor lets a parse error out as an exception, whereas reload traces it and keeps the
 * directory as it was. apply relies on the parser for unique names and for ids within range.
 */
#include "DescSource.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "zyn/runtime/Trace.h"

namespace SimAgent {

namespace {
constexpr char const* fileName = "DescSource";

// Made on first use and never deleted, so the handle stays valid for as long as the program runs.
Zyn::TraceHandle const& sourceTrace() {
  static auto* h = new Zyn::TraceHandle("MdioSimAgent", true);
  return *h;
}

[[noreturn]] void refuse(unsigned line, std::string const& why) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + why);
}

// Decimal or 0x-hexadecimal, at most max.
unsigned number(unsigned line, char const* what, std::string const& text, unsigned max) {
  std::size_t used = 0;
  unsigned long v = 0;
  // std::stoul accepts a leading minus and wraps the value round, so signs are refused before it
  // is called.
  bool ok = !text.empty() && text[0] != '-' && text[0] != '+';
  if (ok) {
    try {
      // Only the 0x prefix changes the base: 010 is ten, not octal eight.
      v = std::stoul(text, &used, text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
    } catch (std::exception const&) {
      ok = false;
    }
  }
  // Trailing characters are caught by used: 12x stops after two of three.
  if (!ok || used != text.size()) refuse(line, std::string(what) + " '" + text + "' is not a number");
  if (v > max) refuse(line, std::string(what) + " " + text + " is above " + std::to_string(max));
  return unsigned(v);
}

std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::vector<DescLine> parseDescriptors(std::string const& text) {
  std::vector<DescLine> out;
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string l;
  for (unsigned n = 1; std::getline(lines, l); ++n) {
    std::istringstream words(l);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty() || w[0][0] == '#') continue;
    if (w.size() != 6) refuse(n, "'" + l + "' is not NAME ACCEL BUS PORT CLAUSE AGENT");
    DescLine d;
    d.name = w[0];
    if (!Zyn::plainNameValid(d.name)) refuse(n, "name '" + d.name + "' is not plain");
    if (!seen.insert(d.name).second) refuse(n, "name '" + d.name + "' given twice");
    d.accelId = number(n, "accelerator id", w[1], 0x7f);
    d.busId = number(n, "bus id", w[2], 0xff);
    d.portAddr = number(n, "port address", w[3], 0x1f);
    if (w[4] != "22" && w[4] != "45") refuse(n, "clause '" + w[4] + "' is neither 22 nor 45");
    d.clause = w[4] == "22" ? Pellix::clause22 : Pellix::clause45;
    d.agentId = number(n, "agent id", w[5], 0xff);
    out.push_back(d);
  }
  return out;
}

std::string vornDirPath(std::string const& sysname, unsigned agentId) {
  return "/" + sysname + "/mdio/" + std::to_string(agentId) + "/vornDir";
}

DescSource::DescSource(std::string file, Zyn::MountServer::Ptr const& server, std::string const& path)
    : file_(std::move(file)) {
  // Parsed before entityIs, so a bad file throws without having created anything at path.
  auto lines = parseDescriptors(readFile(file_));
  dir_ = Zyn::ptr_cast<MdioVorn::VornDir>(server->entityIs(path, "MdioVorn::VornDir"));
  apply(lines);
}

bool DescSource::reload() {
  std::vector<DescLine> lines;
  try {
    lines = parseDescriptors(readFile(file_));
  } catch (std::exception const& e) {
    ZYN_TRACE(sourceTrace(), 0, dir_->name(), fileName, "reload", "descriptors not reloaded from " << file_ << ": " << e.what());
    return false;
  }
  apply(lines);
  ZYN_TRACE(sourceTrace(), 1, dir_->name(), fileName, "reload", "reloaded " << lines.size() << " descriptors from " << file_);
  return true;
}

// With a and b in the directory and b and c in the file, a is removed, b is set again and c is
// made.
void DescSource::apply(std::vector<DescLine> const& lines) {
  std::set<std::string> keep;
  for (auto const& d : lines) keep.insert(d.name);
  // Names are collected first and deleted after the walk, so the directory does not change under
  // its own iterator.
  std::vector<Zyn::Name> gone;
  for (auto it = dir_->vornDescIteratorConst(); it; ++it)
    if (!keep.count(it.key())) gone.push_back(it.key());
  for (auto const& n : gone) dir_->vornDescDel(n);
  for (auto const& d : lines)
    dir_->vornDescIs(d.name, nullptr, Hardware::QuorlAccelId(d.accelId), Hardware::Mdio::BusId(d.busId),
                     Hardware::Mdio::PortAddr(d.portAddr), d.clause, Hardware::QuorlAgentId(d.agentId));
}

}  // namespace SimAgent
