/*
 * Checks trace levels, the ZYN_TRACE macro with its two destinations, and the parser of the
 * configuration text. Levels are process-wide and belong to a facility name, not to a handle, so
 * the fixture holds a TraceCapture that hides the levels set before and puts them back afterwards.
 * A typical case sets a level, traces through a handle and reads either the capture's records or
 * the captured stderr. The parameterised part feeds one text at a time to the parser and compares
 * the resulting levels and the warning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "zyn/runtime/Trace.h"

namespace {

using Zyn::TraceCapture;
using Zyn::TraceHandle;

// The static inside the function is built on first call and then lives until the program ends, so
// the cases share one handle.
TraceHandle& pellix() {
  static TraceHandle h("Pellix", false);
  return h;
}
TraceHandle& pellixFaults() {  // a second handle of the same facility
  static TraceHandle h("Pellix", false);
  return h;
}
TraceHandle& writer() {
  static TraceHandle h("MdioBlobWriter", false);
  return h;
}

// Counts newline characters, so a last line without one would not be counted.
int lines(std::string const& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Each case starts from no configured levels, and its levels go away after it.
class TraceTest : public ::testing::Test {
protected:
  // Built with no levels, it leaves every facility unconfigured for the case. Without it, a
  // traceLevelIs in one case would still hold in the next.
  TraceCapture isolation_;
};

TEST_F(TraceTest, NothingIsEnabledByDefault) {
  for (int level : {0, 1, 9}) {
    EXPECT_FALSE(pellix().enabled(level));
    EXPECT_FALSE(writer().enabled(level));
  }
  // A message passes when its level is at most the threshold, so with -1 not even level 0 passes.
  EXPECT_EQ(Zyn::traceLevel("Pellix"), -1);
}

TEST_F(TraceTest, ThresholdIsPerFacilityName) {
  Zyn::traceLevelIs("Pellix", 2);
  EXPECT_TRUE(pellix().enabled(0));
  EXPECT_TRUE(pellix().enabled(2));
  EXPECT_FALSE(pellix().enabled(3));
  EXPECT_TRUE(pellixFaults().enabled(2));  // same facility, other handle
  EXPECT_FALSE(writer().enabled(0));

  Zyn::traceLevelIs("*", 8);
  EXPECT_TRUE(writer().enabled(8));
  EXPECT_FALSE(pellix().enabled(3));  // its own level wins over "*"

  // A negative level reads back as -1 and still counts as the facility's own. "*" is at 8 here,
  // yet Pellix stays off and does not fall back to it.
  Zyn::traceLevelIs("Pellix", -5);
  EXPECT_FALSE(pellix().enabled(0));
  EXPECT_EQ(Zyn::traceLevel("Pellix"), -1);
}

TEST_F(TraceTest, HandleEnabledByDefaultTurnsOnLevelZeroOfItsFacility) {
  static TraceHandle quiet("DefaultOnFacility", false);
  EXPECT_FALSE(quiet.enabled(0));
  // This static is built only when control gets here, so the check above sees quiet alone. Its
  // true argument raises the shared facility to level 0, which switches on the older handle too.
  static TraceHandle loud("DefaultOnFacility", true);
  EXPECT_TRUE(quiet.enabled(0));
  EXPECT_TRUE(loud.enabled(0));
  EXPECT_FALSE(loud.enabled(1));
  Zyn::traceLevelIs("DefaultOnFacility", -1);  // configuration wins
  EXPECT_FALSE(loud.enabled(0));
}

TEST_F(TraceTest, CaptureRecordsEveryField) {
  TraceCapture capture({{"MdioBlobWriter", 8}});
  // Holds the line number of the ZYN_TRACE directly below. Keep the two statements adjacent, or
  // the check of r.line fails.
  int const line = __LINE__ + 1;
  ZYN_TRACE(writer(), 8, "<unknown>", "MdioBlobWriter", "doInit", "w1: doInit( " << 42 << " )");
  ZYN_TRACE(writer(), 9, "<unknown>", "MdioBlobWriter", "doInit", "not enabled");
  ASSERT_EQ(capture.records().size(), 1u);
  auto const& r = capture.records()[0];
  EXPECT_EQ(r.facility, "MdioBlobWriter");
  EXPECT_EQ(r.objectName, "<unknown>");
  EXPECT_EQ(r.level, 8);
  EXPECT_EQ(r.file, "MdioBlobWriter");
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.function, "doInit");
  EXPECT_EQ(r.text, "w1: doInit( 42 )");
}

TEST_F(TraceTest, CaptureReplacesAndRestoresLevels) {
  Zyn::traceLevelIs("Pellix", 9);
  {
    // An inner capture replaces the levels and does not add to them: Pellix at 9 is off inside and
    // back after the block.
    TraceCapture inner({{"MdioBlobWriter", 1}});
    EXPECT_FALSE(pellix().enabled(0));
    EXPECT_TRUE(writer().enabled(1));
  }
  EXPECT_TRUE(pellix().enabled(9));
  EXPECT_FALSE(writer().enabled(0));
}

TEST_F(TraceTest, MessageIsBuiltOnlyWhenEnabledOrCovered) {
  int built = 0;
  // The count rises only when the message expression is evaluated, which shows whether the macro
  // built its text.
  auto build = [&] { return ++built; };
  TraceCapture capture({{"Pellix", 1}});

  ZYN_TRACE(pellix(), 2, "<unknown>", "PellixNotLogged", "handleTime", "poll " << build());
  EXPECT_EQ(built, 0);

  ZYN_TRACE(pellix(), 1, "<unknown>", "PellixNotLogged", "handleTime", "poll " << build());
  EXPECT_EQ(built, 1);

  // With coverage on, the text of a disabled level 2 message is built but not recorded. The flag
  // is switched off by hand right after its use, since it would otherwise affect later messages.
  Zyn::traceCoverageIs(true);
  ZYN_TRACE(pellix(), 2, "<unknown>", "PellixNotLogged", "handleTime", "poll " << build());
  Zyn::traceCoverageIs(false);
  EXPECT_EQ(built, 2);
  EXPECT_EQ(capture.texts(), (std::vector<Zyn::String8>{"poll 1"}));  // built, still not written
}

// Without a capture: the default sink. A facility of its own keeps other cases apart.
TEST(TraceSink, DefaultWritesOneLineToStderr) {
  static TraceHandle h("StderrSinkFacility", false);
  Zyn::traceLevelIs("StderrSinkFacility", 2);
  testing::internal::CaptureStderr();
  int const line = __LINE__ + 1;
  // The newline inside the message is written as a backslash and an n, so that one message stays
  // one line of output.
  ZYN_TRACE(h, 2, "<unknown>", "PellixNotLogged", "handleParent", "Mounting Pellix on socket " << "mdio3\nx");
  ZYN_TRACE(h, 3, "<unknown>", "PellixNotLogged", "handleParent", "not enabled");
  std::string err = testing::internal::GetCapturedStderr();
  // This test has no fixture to restore levels, so it takes its own level back.
  Zyn::traceLevelIs("StderrSinkFacility", -1);
  EXPECT_EQ(err, "StderrSinkFacility 2 PellixNotLogged:" + std::to_string(line) +
                     " handleParent: Mounting Pellix on socket mdio3\\nx\n");
}

// ---- the ZYN_TRACE text -----------------------------------------------------------

struct ConfigCase {
  char const* name;
  char const* text;
  std::vector<std::pair<std::string, int>> levels;  // expected thresholds
  bool warns;
};
void PrintTo(ConfigCase const& c, std::ostream* os) { *os << c.name; }

class TraceConfigTest : public TraceTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(TraceConfigTest, Parse) {
  auto const& c = GetParam();
  // Capturing must start before the text is parsed, because the warning is written during the
  // parse.
  testing::internal::CaptureStderr();
  Zyn::traceConfigIs(c.text);
  std::string err = testing::internal::GetCapturedStderr();
  // A facility without its own entry gets the level of "*", which is how "Other" reads 0 in the
  // first case.
  for (auto const& [facility, level] : c.levels) EXPECT_EQ(Zyn::traceLevel(facility), level) << facility;
  EXPECT_EQ(lines(err), c.warns ? 1 : 0) << err;
  if (c.warns) {
    // A result of 0 from rfind with start 0 means that the output begins with this prefix.
    EXPECT_EQ(err.rfind("zyn: ZYN_TRACE: ignoring malformed entries", 0), 0u) << err;
  }
}

// Levels from 0 to 1000 are taken, and 1001 is refused. A malformed entry is skipped while the
// good ones around it still apply, and nothing between two commas is not an error. The last case
// has seven malformed entries among nine, yet gives one warning line and still sets a to 1 and b
// to 2.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceConfigTest,
    ::testing::Values(
        ConfigCase{"all", "Pellix=9,MdioBlobWriter=8,*=0", {{"Pellix", 9}, {"MdioBlobWriter", 8}, {"Other", 0}}, false},
        ConfigCase{"blanks", " Pellix = 3 ,\tMdioBlobWriter=1", {{"Pellix", 3}, {"MdioBlobWriter", 1}}, false},
        ConfigCase{"empty", "", {{"Pellix", -1}}, false},
        ConfigCase{"emptyEntries", ",,Pellix=2,", {{"Pellix", 2}}, false},
        ConfigCase{"laterWins", "Pellix=1,Pellix=4", {{"Pellix", 4}}, false},
        ConfigCase{"qualifiedNameMaxLevel", "Zyn::Clock=1000", {{"Zyn::Clock", 1000}}, false},
        ConfigCase{"noEquals", "Pellix", {{"Pellix", -1}}, true},
        ConfigCase{"noLevel", "Pellix=", {{"Pellix", -1}}, true},
        ConfigCase{"noName", "=3", {{"Pellix", -1}}, true},
        ConfigCase{"levelNotNumber", "Pellix=x", {{"Pellix", -1}}, true},
        ConfigCase{"negativeLevel", "Pellix=-1", {{"Pellix", -1}}, true},
        ConfigCase{"levelTooHigh", "Pellix=1001", {{"Pellix", -1}}, true},
        ConfigCase{"levelOverflow", "Pellix=99999999999999999999", {{"Pellix", -1}}, true},
        ConfigCase{"twoEquals", "Pellix=3=4", {{"Pellix", -1}}, true},
        ConfigCase{"blankInName", "Pel lix=3", {{"Pel", -1}, {"lix", -1}}, true},
        ConfigCase{"starInName", "Pel*=3", {{"Pellix", -1}}, true},
        ConfigCase{"mixedGoodAndBad", "a=1,bad,b=2,=,c=,d=z,e,f,g", {{"a", 1}, {"b", 2}}, true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(TraceTest, EnvironmentIsReadOnRequest) {
  setenv("ZYN_TRACE", "Pellix=9,junk", 1);
  testing::internal::CaptureStderr();
  Zyn::traceConfigFromEnvironment();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pellix().enabled(9));
  EXPECT_EQ(lines(err), 1) << err;

  // Reading an absent variable is not a no-op: it clears the level 9 that the first read set.
  unsetenv("ZYN_TRACE");
  Zyn::traceConfigFromEnvironment();
  EXPECT_FALSE(pellix().enabled(0));
}

}  // namespace
