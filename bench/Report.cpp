/*
 * Runs the registered benchmarks through a reporter that prints as usual and also files times,
 * counters and errors in static tables keyed by benchmark name. The summary callbacks run
 * afterwards, since the tables are filled only during the run; they look up medians and queue
 * tagged text lines. Those lines are held until the last callback returns and then printed grouped
 * by tag, so summaries may add them in any order.
 */
#include "Report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace Bench {
namespace {

// Real time in nanoseconds per iteration, with one entry for each repetition of a benchmark.
std::map<std::string, std::vector<double>>& times() {
  static std::map<std::string, std::vector<double>> t;
  return t;
}
// Medians reported by the framework itself (--benchmark_report_aggregates_only).
std::map<std::string, double>& medians() {
  static std::map<std::string, double> m;
  return m;
}
std::map<std::string, std::string>& skips() {
  static std::map<std::string, std::string> s;
  return s;
}
// Counters of every iteration run, by benchmark and counter name.
std::map<std::string, std::map<std::string, std::vector<double>>>& counters() {
  static std::map<std::string, std::map<std::string, std::vector<double>>> c;
  return c;
}
// Takes a copy because sorting reorders it. The vector must not be empty, which both callers check
// first. For 4, 1, 3, 2 the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}

// The console output as usual, and the time of every iteration run kept by name.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      // The function name is the registered name alone, without suffixes such as "/real_time" that
      // the console shows, so summaries can look results up by the string they registered.
      std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median" && !r.error_occurred && r.iterations > 0)
          medians()[name] = r.real_accumulated_time * 1e9 / double(r.iterations);
        continue;
      }
      if (r.error_occurred) {
        skips().emplace(name, r.error_message);  // the first reason, not the repeats
        continue;
      }
      if (r.iterations <= 0) continue;
      // The accumulated time is in seconds over the whole run: 0.5 s in 20 iterations is stored as
      // 25000000 ns.
      times()[name].push_back(r.real_accumulated_time * 1e9 / double(r.iterations));
      for (auto const& [counter, c] : r.counters) counters()[name][counter].push_back(c.value);
    }
  }
};

// Very large and very small values switch to four significant digits, so 1234567 becomes
// "1.235e+06" and 12.5 becomes "12.500". Zero is kept in the fixed form.
std::string number(double v) {
  char buf[64];
  if (v != 0 && (std::fabs(v) >= 1e6 || std::fabs(v) < 1e-3))
    std::snprintf(buf, sizeof buf, "%.4g", v);
  else
    std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

double nsPerIteration(std::string const& benchmark) {
  // Single runs take precedence; the framework's own median serves only when no run was recorded,
  // as when aggregates alone are reported. The result is -1 if there is neither.
  auto it = times().find(benchmark);
  if (it == times().end() || it->second.empty()) {
    auto m = medians().find(benchmark);
    return m == medians().end() ? -1 : m->second;
  }
  return median(it->second);
}

double counterOf(std::string const& benchmark, std::string const& counter) {
  auto b = counters().find(benchmark);
  if (b == counters().end()) return -1;
  auto c = b->second.find(counter);
  return c == b->second.end() || c->second.empty() ? -1 : median(c->second);
}

std::string skipReason(std::string const& benchmark) {
  auto it = skips().find(benchmark);
  return it == skips().end() ? "" : it->second;
}

void ratioIs(std::string const& name, double value, Goal goal, double target, std::string const& note) {
  // Meeting the target exactly counts as met. With atMost 2, a value of 3 reads "1.500x the target
  // (50.000% over)"; with atLeast 10, a value of 8 reads "1.250x short of the target (reaches
  // 80.000% of it)".
  bool met = goal == Goal::atMost ? value <= target : value >= target;
  std::string verdict;
  if (met) {
    verdict = "met";
  } else if (goal == Goal::atMost) {
    verdict = "missed: " + number(value / target) + "x the target (" + number((value / target - 1) * 100) + "% over)";
  } else {
    verdict = "missed: " + number(target / value) + "x short of the target (reaches " + number(value / target * 100) +
              "% of it)";
  }
  std::string line = "RATIO " + name + " " + number(value) + (goal == Goal::atMost ? " <= " : " >= ") + number(target) +
                     " " + verdict;
  if (!note.empty()) line += " (" + note + ")";
  lines().push_back(line);
}

void figureIs(std::string const& name, double value, std::string const& unit) {
  lines().push_back("FIGURE " + name + " " + number(value) + " " + unit);
}

void skipIs(std::string const& name, std::string const& reason) { lines().push_back("SKIP " + name + ": " + reason); }

void timeRatioIs(std::string const& name, std::string const& numerator, std::string const& denominator, Goal goal,
                 double target, std::string const& note) {
  double n = nsPerIteration(numerator);
  double d = nsPerIteration(denominator);
  // The numerator is checked first and the first side without a positive time ends the call, so at
  // most one SKIP line results and the division below never sees -1 or 0.
  for (auto const& [side, t] : {std::pair{numerator, n}, std::pair{denominator, d}}) {
    if (t > 0) continue;
    std::string why = skipReason(side);
    skipIs(name, side + (why.empty() ? " did not run" : ": " + why));
    return;
  }
  ratioIs(name, n / d, goal, target, note);
}

int runAndReport(int argc, char** argv, std::vector<std::function<void()>> const& summaries) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the options it knows from argv, so whatever is left is an error
  // and stops the program before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (auto const& s : summaries) s();
  // Ratios first, then figures, then what did not run; each on a line of its own
  // after the console reporter's last (coloured) line.
  std::fflush(stdout);
  std::printf("\n");
  // One pass per tag; rfind at position 0 tests for a prefix. Lines with the same tag keep the
  // order in which they were queued.
  for (char const* tag : {"RATIO ", "FIGURE ", "SKIP "})
    for (auto const& l : lines())
      if (l.rfind(tag, 0) == 0) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace Bench
