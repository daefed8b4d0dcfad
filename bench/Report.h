// What a benchmark run prints at its end: the ratios of each library side to its
// baseline, then the figures, then what was skipped. Lines start with a tag so
// that bench/run.sh can gather them from several programs:
//   RATIO  <name> <value> <op> <target> <met|missed ...>
//   FIGURE <name> <value> <unit>
//   SKIP   <name>: <reason>
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Bench {

// How a ratio is read against its target.
enum class Goal { atMost, atLeast };

// Median nanoseconds of one iteration of a benchmark that ran (by registered
// name), or a negative number when it did not run or was skipped.
double nsPerIteration(std::string const& benchmark);
// The median of a counter over the repetitions of a benchmark that ran, or a
// negative number when it has none.
double counterOf(std::string const& benchmark, std::string const& counter);
// Why a benchmark was skipped (its SkipWithError text), or "" when it ran or was
// never registered.
std::string skipReason(std::string const& benchmark);

// Lines printed after the run.
void ratioIs(std::string const& name, double value, Goal goal, double target, std::string const& note = "");
void figureIs(std::string const& name, double value, std::string const& unit);
void skipIs(std::string const& name, std::string const& reason);

// A ratio of two benchmarks' times (numerator over denominator), or a SKIP line
// naming the side that is missing.
void timeRatioIs(std::string const& name, std::string const& numerator, std::string const& denominator, Goal goal,
                 double target, std::string const& note = "");

// Runs the registered benchmarks with a reporter that also collects their times,
// then calls each summary function and prints the collected lines. Returns the
// process exit code.
int runAndReport(int argc, char** argv, std::vector<std::function<void()>> const& summaries);

}  // namespace Bench
