// vexsim on the test unit: trajectories, events, start values and
// termination in both interface types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

const double kJumpTime = 0.7;
const double kPreJump = std::exp(-kJumpTime);
const double kFirstCrossing = std::log(2.0);
const double kSecondCrossing = kJumpTime + std::log((kPreJump + 0.25) / 0.5);

// x of the unit with its default parameters; `before` picks the value just
// before the jump at its time.
double exactX(double t, bool before) {
  if (t < kJumpTime || (t == kJumpTime && before)) return std::exp(-t);
  return (kPreJump + 0.25) * std::exp(-(t - kJumpTime));
}

struct Mode {
  const char* name;
  const char* type;
  double stateTolerance;  // error allowed in x against the exact solution
  double eventTolerance;  // error allowed in the crossing times
};

class Trajectory : public ::testing::TestWithParam<Mode> {};

TEST_P(Trajectory, FollowsTheExactSolutionThroughTimeAndStateEvents) {
  const Mode mode = GetParam();
  RunResult r = runVexsim(std::string("trajectory_") + mode.name,
                          {HOST_FIXTURE_FMU, "--interface-type", mode.type, "--output-interval", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // Default recording: the outputs, then the states.
  EXPECT_EQ(r.header, (std::vector<std::string>{"time", "y", "uOut", "tCross", "crossings", "x", "v"}));

  // Every grid time start + k*interval appears, bit for bit.
  for (int k = 0; k <= 20; ++k)
    EXPECT_FALSE(r.rowsAt(k * 0.1).empty()) << "no row at grid point " << k;
  for (size_t i = 1; i < r.rows.size(); ++i) EXPECT_LE(r.rows[i - 1][0], r.rows[i][0]);
  EXPECT_EQ(r.rows.back()[0], 2.0);

  bool seenJumpRow = false;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    double t = r.rows[i][0];
    bool before = t == kJumpTime && !seenJumpRow;
    if (t == kJumpTime) seenJumpRow = true;
    EXPECT_NEAR(r.value(i, "x"), exactX(t, before), mode.stateTolerance) << "t = " << t;
  }
  EXPECT_EQ(r.value(r.rows.size() - 1, "crossings"), 2);
  EXPECT_NEAR(r.value(r.rows.size() - 1, "tCross"), kSecondCrossing, mode.eventTolerance);
}

INSTANTIATE_TEST_SUITE_P(Modes, Trajectory,
                         ::testing::Values(Mode{"me", "me", 1e-6, 1e-6}, Mode{"cs", "cs", 1e-12, 1e-12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelExchangeEvents, WritesRowsJustBeforeAndAfterEachEvent) {
  RunResult r = runVexsim("me_event_rows", {HOST_FIXTURE_FMU, "--interface-type", "me",
                                            "--output-interval", "0.1", "--tolerance", "1e-10"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // The time event at 0.7: the state jumps between the two rows.
  std::vector<size_t> jump = r.rowsAt(kJumpTime);
  ASSERT_EQ(jump.size(), 2u);
  EXPECT_NEAR(r.value(jump[0], "x"), kPreJump, 1e-8);
  EXPECT_NEAR(r.value(jump[1], "x"), kPreJump + 0.25, 1e-8);
  // The state events: a pair of rows at each crossing, counting up between them.
  for (double crossing : {kFirstCrossing, kSecondCrossing}) {
    std::vector<size_t> pair;
    for (size_t i = 0; i < r.rows.size(); ++i)
      if (std::fabs(r.rows[i][0] - crossing) < 1e-7) pair.push_back(i);
    ASSERT_EQ(pair.size(), 2u) << "crossing at " << crossing;
    EXPECT_EQ(r.rows[pair[0]][0], r.rows[pair[1]][0]);
    EXPECT_EQ(r.value(pair[1], "crossings"), r.value(pair[0], "crossings") + 1);
    EXPECT_EQ(r.value(pair[1], "tCross"), r.rows[pair[1]][0]);
  }
}

TEST(ModelExchangeEvents, HandlesStepEventsAskedForAfterAnIntegratorStep) {
  RunResult r = runVexsim("me_step_event", {HOST_FIXTURE_FMU, "--interface-type", "me",
                                            "--output-interval", "0.1", "--start-value",
                                            "stepEventAt", "0.3", "--output-variables", "stepEvents,x"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  int transitions = 0;
  for (size_t i = 1; i < r.rows.size(); ++i) {
    if (r.value(i, "stepEvents") == r.value(i - 1, "stepEvents")) continue;
    ++transitions;
    EXPECT_EQ(r.rows[i][0], r.rows[i - 1][0]) << "the event is framed by two rows at one time";
    EXPECT_GE(r.rows[i][0], 0.3);
    EXPECT_LT(r.rows[i][0], 0.4);
  }
  EXPECT_EQ(transitions, 1);
  EXPECT_EQ(r.value(r.rows.size() - 1, "stepEvents"), 1);
  EXPECT_NEAR(r.value(r.rows.size() - 1, "x"), exactX(2, false), 1e-6);
}

// Start values of all four types, set by name.
class StartValues : public ::testing::TestWithParam<const char*> {};

TEST_P(StartValues, AreSetByNameBeforeInitialisation) {
  RunResult r = runVexsim(std::string("start_values_") + GetParam(),
                          {HOST_FIXTURE_FMU, "--interface-type", GetParam(), "--stop-time", "1",
                           "--output-interval", "0.25", "--start-value", "k", "2", "--start-value",
                           "counterStart", "5", "--start-value", "enableJump", "false",
                           "--start-value", "label", "hello", "--start-value", "x", "1.5",
                           "--output-variables", "x,crossings,labelLength"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.header, (std::vector<std::string>{"time", "x", "crossings", "labelLength"}));
  for (size_t i = 0; i < r.rows.size(); ++i)
    EXPECT_NEAR(r.value(i, "x"), 1.5 * std::exp(-2 * r.rows[i][0]), 1e-6);
  const size_t last = r.rows.size() - 1;
  EXPECT_EQ(r.value(last, "crossings"), 6);  // counterStart + one crossing, no jump
  EXPECT_EQ(r.value(last, "labelLength"), 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartValues, ::testing::Values("me", "cs"));

// The unit ends the simulation itself at stopAt: a normal end.
class UnitStops : public ::testing::TestWithParam<const char*> {};

TEST_P(UnitStops, EndsTheRunAtTheRequestedTime) {
  RunResult r = runVexsim(std::string("unit_stops_") + GetParam(),
                          {HOST_FIXTURE_FMU, "--interface-type", GetParam(), "--output-interval",
                           "0.1", "--start-value", "stopAt", "0.45"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.rows.back()[0], 0.45);
  EXPECT_NEAR(r.value(r.rows.size() - 1, "x"), std::exp(-0.45), 1e-6);
  EXPECT_NE(r.errors.find("ended the simulation at t = 0.45"), std::string::npos) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(Modes, UnitStops, ::testing::Values("me", "cs"));

// --statistics: one line on stderr at the end of a Model Exchange run, whose
// events are those the unit has (a time event at 0.7, two crossings, and a
// step event when asked for one), each followed by a restart.
struct StatisticsCase {
  const char* name;
  std::vector<std::string> extra;
  const char* events;
};

class Statistics : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(Statistics, CountTheEventsByKindAndTheRestarts) {
  const StatisticsCase& c = GetParam();
  std::vector<std::string> args = {HOST_FIXTURE_FMU, "--interface-type", "me", "--output-interval", "0.1",
                                   "--statistics"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  RunResult r = runVexsim(std::string("statistics_") + c.name, args);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const size_t line = r.errors.find("vexsim: CVODE steps ");
  ASSERT_NE(line, std::string::npos) << r.errors;
  EXPECT_EQ(r.errors.find("vexsim: CVODE steps ", line + 1), std::string::npos) << "printed once";
  EXPECT_NE(r.errors.find(c.events, line), std::string::npos) << r.errors;
  const long steps = std::atol(r.errors.c_str() + line + std::string("vexsim: CVODE steps ").size());
  EXPECT_GT(steps, 10) << r.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Statistics,
    ::testing::Values(StatisticsCase{"events", {}, "restarts 3; events 3 (time 1, state 2, step 0, input 0)"},
                      StatisticsCase{"step_event",
                                     {"--start-value", "stepEventAt", "0.3"},
                                     "restarts 4; events 4 (time 1, state 2, step 1, input 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the derivatives' dependencies described, vexsim forms the Jacobians
// from groups of columns, and a restart after an event hands the last one on:
// after the two crossings, which leave the states as they were, and not after
// the time event, whose jump in x sets them anew.
TEST(Statistics, CountTheJacobiansHandedOnAtTheRestarts) {
  const std::string description = hosttest::fixtureDescription(
      hosttest::workFolder("statistics_handed_on_description"),
      {{"<Unknown index=\"2\"/>", "<Unknown index=\"2\" dependencies=\"1\"/>"},
       {"<Unknown index=\"4\"/>", "<Unknown index=\"4\" dependencies=\"11\"/>"}});
  RunResult r = runVexsim("statistics_handed_on",
                          {HOST_FIXTURE_LIBRARY, "--model-description", description, "--interface-type", "me",
                           "--output-interval", "0.1", "--statistics"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.errors.find("(and 2 handed on at restarts)"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("restarts 3; events 3 (time 1, state 2, step 0, input 0)"), std::string::npos)
      << r.errors;
}

TEST(Statistics, AreLeftOutUnlessAskedFor) {
  RunResult r = runVexsim("statistics_off", {HOST_FIXTURE_FMU, "--interface-type", "me", "--stop-time", "0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.errors.find("CVODE steps"), std::string::npos) << r.errors;
}

TEST(BareLibrary, UsesTheDescriptionBesideItOrTheOneGiven) {
  RunResult beside = runVexsim("bare_beside", {HOST_FIXTURE_LIBRARY, "--interface-type", "me",
                                               "--stop-time", "0.5", "--output-interval", "0.25"});
  ASSERT_EQ(beside.exitCode, 0) << beside.errors;
  ASSERT_EQ(beside.rows.size(), 3u);
  EXPECT_NEAR(beside.value(2, "x"), std::exp(-0.5), 1e-6);

  const std::string folder = hosttest::workFolder("bare_given_lib");
  const std::string copy = folder + "/Copy.so";
  ASSERT_EQ(std::system(("cp '" + std::string(HOST_FIXTURE_LIBRARY) + "' '" + copy + "'").c_str()), 0);
  const std::string description =
      std::string(HOST_FIXTURE_LIBRARY).substr(0, std::string(HOST_FIXTURE_LIBRARY).rfind('/')) +
      "/modelDescription.xml";
  RunResult given = runVexsim("bare_given", {copy, "--model-description", description,
                                             "--interface-type", "cs", "--stop-time", "0.5",
                                             "--output-interval", "0.25"});
  ASSERT_EQ(given.exitCode, 0) << given.errors;
  EXPECT_NEAR(given.value(2, "x"), std::exp(-0.5), 1e-12);

  RunResult missing = runVexsim("bare_missing", {copy});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.errors.find("cannot open model description"), std::string::npos) << missing.errors;
}

TEST(Logging, LogFmiSwitchesTheUnitsLoggingOn) {
  const std::string line = "[OK] HostFixture logEvents: initialised at t = 0 with x = 1";
  for (const char* type : {"me", "cs"}) {
    RunResult on = runVexsim(std::string("logging_on_") + type,
                             {HOST_FIXTURE_FMU, "--interface-type", type, "--log-fmi", "--stop-time", "0.1"});
    ASSERT_EQ(on.exitCode, 0) << on.errors;
    EXPECT_NE(on.errors.find(line), std::string::npos) << on.errors;
    RunResult off = runVexsim(std::string("logging_off_") + type,
                              {HOST_FIXTURE_FMU, "--interface-type", type, "--stop-time", "0.1"});
    ASSERT_EQ(off.exitCode, 0) << off.errors;
    EXPECT_EQ(off.errors.find("initialised"), std::string::npos) << off.errors;
  }
}

TEST(Logging, ExpandsValueReferencesInTheUnitsMessages) {
  RunResult r = runVexsim("logging_references", {HOST_FIXTURE_FMU, "--interface-type", "cs",
                                                 "--start-value", "failAt", "0.05"});
  EXPECT_EQ(r.exitCode, 1);
  // "#r0#" in the unit's message names the variable with that value reference.
  EXPECT_NE(r.errors.find("[Error] HostFixture logStatusError: failing on purpose at t = 0.1 (x = 1)"),
            std::string::npos)
      << r.errors;
}

}  // namespace
