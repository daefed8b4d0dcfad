// Tracing: per-facility level thresholds, one line per message.
#pragma once

#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

#include "zyn/core/Base.h"

namespace Zyn {

// One facility's state, shared by its handles; made once and never destroyed.
struct TraceFacility {
  String8 name;
  bool byDefault = false;
  int threshold = -1;
};

// A text fit for one line of diagnostics: newline, tab and carriage return as
// \n, \t, \r, other control bytes as \xNN, at most cap bytes ("..." after).
String8 printable(String8 const& s, std::size_t cap = String8::npos);

// A unit's handle on a trace facility. Several handles may name one facility;
// levels are enabled per facility name. Level L is enabled when L <= the
// facility's threshold, which comes, first to last, from the facility's own
// configured level, the configured "*" level, or the default: 0 when some handle
// of the facility was made with enabledByDefault true, else nothing is enabled.
// Keep handles until process exit (a function-local static, or a namespace-scope
// one: a handle has nothing to destroy).
class TraceHandle {
public:
  TraceHandle(String8 const& facility, bool enabledByDefault);
  TraceHandle(TraceHandle const&) = delete;
  TraceHandle& operator=(TraceHandle const&) = delete;

  String8 const& facility() const;
  // Inline: checked on every traced path, most of which trace nothing.
  bool enabled(int level) const { return level <= facility_->threshold; }

private:
  TraceFacility* facility_;
};

// The trace handle of the framework's own messages (facility "Zyn").
TraceHandle const& zynTrace();

// Set one facility's threshold ("*" sets it for every facility without a level
// of its own); a negative level enables nothing.
void traceLevelIs(String8 const& facility, int level);
// The threshold in effect for a facility; -1 when nothing is enabled.
int traceLevel(String8 const& facility);

// Replace every configured level with the levels of a text in the form of the
// environment variable ZYN_TRACE: "Pellix=9,MdioBlobWriter=8,*=0". Blanks around
// names and levels are allowed, empty entries are skipped, a later entry for a
// facility wins. A malformed entry (no '=', an empty name, a blank or '*' inside
// a name, a level that is not a decimal number from 0 to traceLevelMax) is
// skipped; the malformed entries of one text give one warning line on stderr.
void traceConfigIs(String8 const& text);
inline constexpr int traceLevelMax = 1000;
// Read ZYN_TRACE again (it is read once on the first use of tracing).
void traceConfigFromEnvironment();

// The coverage stream: while it is on, every traced message is built, enabled or
// not; only enabled ones are written.
void traceCoverageIs(bool on);
extern bool traceCoverageOn;
inline bool traceCoverage() { return traceCoverageOn; }
// Whether a message of this level is built: enabled, or the coverage stream on.
inline bool traceBuilt(TraceHandle const& handle, int level) { return handle.enabled(level) || traceCoverage(); }

// Write one message when its level is enabled: to the current capture, else to
// stderr as "<facility> <level> <file>:<line> <function>: <text>".
void traceHelper(TraceHandle const& handle, String8 const& objectName, String8 const& text, int level,
                 char const* file, int line, char const* function);

// Trace a message built as `out << streamExpression`, building it only when the
// level is enabled or the coverage stream is on.
#define ZYN_TRACE(handle, level, objectName, file, function, streamExpression)                      \
  do {                                                                                              \
    ::Zyn::TraceHandle const& zynTraceHandle_ = (handle);                                           \
    int const zynTraceLevel_ = (level);                                                             \
    if (::Zyn::traceBuilt(zynTraceHandle_, zynTraceLevel_)) {                                       \
      std::ostringstream zynTraceOut_;                                                              \
      zynTraceOut_ << streamExpression;                                                             \
      ::Zyn::traceHelper(zynTraceHandle_, (objectName), zynTraceOut_.str(), zynTraceLevel_, (file), \
                         __LINE__, (function));                                                     \
    }                                                                                               \
  } while (0)

struct TraceRecord {
  String8 facility;
  String8 objectName;
  int level;
  String8 file;
  int line;
  String8 function;
  String8 text;
};

// For tests: for its life, the configured levels are exactly the ones given and
// every written message is recorded here instead of going to stderr. The levels
// and the previous capture come back at its end.
class TraceCapture {
public:
  explicit TraceCapture(std::initializer_list<std::pair<String8, int>> levels = {});
  ~TraceCapture();
  TraceCapture(TraceCapture const&) = delete;
  TraceCapture& operator=(TraceCapture const&) = delete;

  std::vector<TraceRecord> const& records() const { return records_; }
  std::vector<String8> texts() const;
  void clear() { records_.clear(); }

private:
  friend void traceHelper(TraceHandle const&, String8 const&, String8 const&, int, char const*, int, char const*);
  std::vector<std::pair<String8, int>> savedLevels_;
  TraceCapture* previous_;
  std::vector<TraceRecord> records_;
};

}  // namespace Zyn
