/*
 * Decides which trace messages are written and sends them to stderr or to a test's capture.
 * Configured levels live in one registry, filled from ZYN_TRACE on first use; each facility caches
 * the threshold that results, so a handle's check is a single comparison. Whatever changes the
 * levels must therefore refresh the facilities afterwards. Captures swap in their own levels and
 * nest as a chain.
 */
#include "zyn/runtime/Trace.h"

#include "zyn/core/Text.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace Zyn {

namespace {

constexpr char wildcard[] = "*";

// Never destroyed: handles are function-local statics that die at exit in any order.
struct TraceRegistry {
  // Handles keep these pointers, so an entry is never removed or replaced.
  std::map<String8, TraceFacility*> facilities;
  std::map<String8, int> levels;  // configured; "*" included
  TraceCapture* capture = nullptr;

  // With "*" at 0 and "Pellix" at 9, Pellix gets 9 and every other facility 0, whatever its
  // default. A facility's own -1 keeps it off even when "*" is high.
  int thresholdOf(String8 const& name, bool byDefault) const {
    auto it = levels.find(name);
    if (it != levels.end()) return it->second;
    it = levels.find(wildcard);
    if (it != levels.end()) return it->second;
    return byDefault ? 0 : -1;
  }
  void refresh() {
    for (auto& [name, f] : facilities) f->threshold = thresholdOf(name, f->byDefault);
  }
};

TraceRegistry& registry();

bool blank(char c) { return c == ' ' || c == '\t'; }

String8 trimmed(String8 const& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// cap counts bytes of the input, not of the result: a four-byte text of 'a', newline, 'b', 'c'
// with cap 2 gives a\n... in which the newline is already two characters. Bytes from 0x80 up pass
// unchanged, so UTF-8 survives unless the cap cuts a character.
String8 printable(String8 const& s, std::size_t cap) {
  String8 out;
  for (std::size_t i = 0; i < s.size() && i < cap; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c == 0x7f)
      out += format("\\x%02x", c);
    else
      out += char(c);
  }
  if (s.size() > cap) out += "...";
  return out;
}

namespace {

bool nameValid(String8 const& name) {
  if (name.empty()) return false;
  // The wildcard is valid only as the whole name; the loop refuses '*' anywhere else.
  if (name == wildcard) return true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '=' || c == '*') return false;
  }
  return true;
}

bool levelParse(String8 const& text, int* level) {
  unsigned long long v = 0;
  // Four characters are enough for traceLevelMax, so "00009" is refused. On failure *level is left
  // alone.
  if (text.size() > 4 || !decimalSettingParse(text, traceLevelMax, &v)) return false;
  *level = int(v);
  return true;
}

std::map<String8, int> configParse(String8 const& text) {
  std::map<String8, int> levels;
  std::vector<String8> bad;
  std::size_t badCount = 0;
  std::size_t pos = 0;
  // The comparison includes the end: pos may equal the size after a trailing comma or for an empty
  // text, which yields one empty entry that is skipped.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == String8::npos) comma = text.size();
    String8 entry = trimmed(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (entry.empty()) continue;
    // Splits at the first '=', so "A=3=4" has the level text "3=4" and is malformed.
    std::size_t eq = entry.find('=');
    int level = 0;
    String8 name;
    if (eq != String8::npos) name = trimmed(entry.substr(0, eq));
    if (eq == String8::npos || !nameValid(name) || !levelParse(trimmed(entry.substr(eq + 1)), &level)) {
      // Only the first five are quoted but all are counted: seven bad entries give five quoted and
      // "and 2 more".
      if (bad.size() < 5) bad.push_back(entry);
      ++badCount;
      continue;
    }
    levels[name] = level;
  }
  if (badCount) {
    String8 line = "zyn: ZYN_TRACE: ignoring malformed entries";
    for (std::size_t i = 0; i < bad.size(); ++i) line += (i ? ", \"" : " \"") + printable(bad[i], 40) + "\"";
    if (badCount > bad.size()) line += format(" and %zu more", badCount - bad.size());
    line += format(" (expected facility=level, level 0 to %d)\n", traceLevelMax);
    std::fputs(line.c_str(), stderr);
  }
  return levels;
}

std::map<String8, int> environmentLevels() {
  char const* v = std::getenv("ZYN_TRACE");
  return v ? configParse(String8(v)) : std::map<String8, int>();
}

TraceRegistry& registry() {
  // A function-local static, so handles built during other units' static initialisation find it
  // ready. No refresh is needed, as there are no facilities yet.
  static TraceRegistry* r = [] {
    auto* reg = new TraceRegistry();
    reg->levels = environmentLevels();
    return reg;
  }();
  return *r;
}

}  // namespace

// ---- handles and levels --------------------------------------------------------

TraceHandle::TraceHandle(String8 const& facility, bool enabledByDefault) {
  auto& r = registry();
  // Inserts a null pointer for a new name, which is filled in at once; refresh dereferences every
  // entry.
  auto& f = r.facilities[facility];
  if (!f) {
    f = new TraceFacility();
    f->name = facility;
  }
  // Only ever switched on: a later handle made with false does not undo it. The new threshold
  // shows at once through the facility's earlier handles.
  if (enabledByDefault) f->byDefault = true;
  f->threshold = r.thresholdOf(facility, f->byDefault);
  facility_ = f;
}

String8 const& TraceHandle::facility() const { return facility_->name; }

TraceHandle const& zynTrace() {
  static TraceHandle* h = new TraceHandle("Zyn", true);
  return *h;
}

void traceLevelIs(String8 const& facility, int level) {
  auto& r = registry();
  // Negative levels are stored, not erased, so they override "*".
  r.levels[facility] = level < 0 ? -1 : level;
  r.refresh();
}

int traceLevel(String8 const& facility) {
  auto& r = registry();
  // Uses find, because operator[] would leave a null facility behind for refresh to trip over. A
  // facility without handles is answered from the configured levels alone.
  auto it = r.facilities.find(facility);
  return r.thresholdOf(facility, it != r.facilities.end() && it->second->byDefault);
}

void traceConfigIs(String8 const& text) {
  auto& r = registry();
  r.levels = configParse(text);
  r.refresh();
}

void traceConfigFromEnvironment() {
  auto& r = registry();
  r.levels = environmentLevels();
  r.refresh();
}

// Constant-initialised, so code traced during static initialisation already reads a definite
// value.
bool traceCoverageOn = false;
void traceCoverageIs(bool on) { traceCoverageOn = on; }

// ---- writing -----------------------------------------------------------------------

void traceHelper(TraceHandle const& handle, String8 const& objectName, String8 const& text, int level,
                 char const* file, int line, char const* function) {
  if (!handle.enabled(level)) return;  // built for the coverage stream only
  file = file ? file : "?";
  function = function ? function : "?";
  auto& r = registry();
  if (r.capture) {
    // A capture keeps the text unescaped along with the object name; the stderr line escapes the
    // text and leaves the name out.
    r.capture->records_.push_back(TraceRecord{handle.facility(), objectName, level, file, line, function, text});
    return;
  }
  String8 out = handle.facility() + format(" %d %s:%d %s: ", level, file, line, function) +
                printable(text, String8::npos) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

TraceCapture::TraceCapture(std::initializer_list<std::pair<String8, int>> levels) {
  auto& r = registry();
  // Saved before clearing, so the destructor can put them back; level changes made during the
  // capture are lost then.
  savedLevels_.assign(r.levels.begin(), r.levels.end());
  r.levels.clear();
  for (auto const& [facility, level] : levels) r.levels[facility] = level < 0 ? -1 : level;
  r.refresh();
  previous_ = r.capture;
  r.capture = this;
}

TraceCapture::~TraceCapture() {
  auto& r = registry();
  r.levels = std::map<String8, int>(savedLevels_.begin(), savedLevels_.end());
  r.refresh();
  // Restores whatever was current at construction, so nested captures must end in reverse order of
  // their making.
  r.capture = previous_;
}

std::vector<String8> TraceCapture::texts() const {
  std::vector<String8> out;
  for (auto const& rec : records_) out.push_back(rec.text);
  return out;
}

}  // namespace Zyn
