// vexsim's Model Exchange far from time 0, where the doubles are coarse (at
// 1.7e9 s, a time in Unix seconds, 2.4e-7 s apart; at 3e8 s, 6e-8 s): CVODE
// steps as finely as from 0 and agrees with Co-Simulation, an output
// interval of a few units in the last place is integrated all the same, and
// output points that round to one time are one row, as in Co-Simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"

using hosttest::inputFile;
using hosttest::occurrences;
using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

std::string text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The rows' times never repeat (the test unit has no event in these runs,
// where Model Exchange writes a row before and one after).
void expectOneRowPerTime(const RunResult& r) {
  for (size_t i = 1; i < r.rows.size(); ++i)
    ASSERT_LT(r.rows[i - 1][0], r.rows[i][0]) << "rows " << i - 1 << " and " << i;
}

// The test unit's x = exp(-(t - start)) for a second from the start, written
// every 1e-5 s; x crosses 0.5 after ln 2 s (a state event).
struct Start {
  const char* name;
  double time;
};

class OutputIntervalOfAFewUlps : public ::testing::TestWithParam<Start> {};

TEST_P(OutputIntervalOfAFewUlps, IsIntegratedAsFromZero) {
  const double start = GetParam().time;
  const RunResult r =
      runVexsim(std::string("large_time_") + GetParam().name,
                {HOST_FIXTURE_FMU, "--interface-type", "me", "--start-time", text(start), "--stop-time",
                 text(start + 1), "--output-interval", "1e-5", "--start-value", "enableJump", "false",
                 "--output-variables", "x,crossings"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // The 100,001 grid points and the crossing (two rows at its time, or
  // three where it falls on a grid time).
  size_t times = 1;
  for (size_t i = 1; i < r.rows.size(); ++i) times += r.rows[i][0] != r.rows[i - 1][0];
  EXPECT_GE(times, 100001u);
  EXPECT_LE(times, 100002u);
  double worst = 0;
  for (size_t i = 0; i < r.rows.size(); ++i)
    worst = std::fmax(worst, std::fabs(r.value(i, "x") - std::exp(-(r.rows[i][0] - start))));
  // CVODE keeps to its tolerance (1e-6) from either start: its time counts
  // from the start, and the rows are written at the grid's own times.
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(r.value(r.rows.size() - 1, "crossings"), 1);
}

INSTANTIATE_TEST_SUITE_P(Starts, OutputIntervalOfAFewUlps,
                         ::testing::Values(Start{"zero", 0}, Start{"unix_seconds", 1.7e9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A time event a few units in the last place before a grid point: after the
// event CVODE starts again there, the grid point lies too close to step to,
// and fast dynamics (k = 1000) make CVODE's first step end short of it. The
// unit is never told an earlier time than a step it has completed (the test
// unit refuses that with fmi2Error).
TEST(GridPointJustAfterAnEvent, NeverTakesTheTimeBack) {
  const double start = 1.7e9, grid = start + 0.5;
  for (int ulps = 1; ulps <= 5; ++ulps) {
    double event = grid;
    for (int i = 0; i < ulps; ++i) event = std::nextafter(event, 0.0);
    const RunResult r = runVexsim("event_before_grid_" + std::to_string(ulps),
                                  {HOST_FIXTURE_FMU, "--interface-type", "me", "--start-time", text(start),
                                   "--stop-time", text(start + 1), "--output-interval", "0.5", "--start-value",
                                   "tEvent", text(event), "--start-value", "k", "1000"});
    EXPECT_EQ(r.exitCode, 0) << ulps << " ulps: " << r.errors;
    EXPECT_EQ(r.rowsAt(grid).size(), 1u) << ulps << " ulps";
  }
}

// Korbisan2 from 3e8 s (mid-2026) for 1 ms every 1e-8 s: the output points
// fall on 16,778 distinct times, each written once in both interface types,
// and both integrate: the heat capacitor moves as in the first millisecond
// of a run from 0.
TEST(OutputIntervalBelowTheTimesResolution, WritesEachTimeOnceAndIntegrates) {
  const double start = 3e8;
  auto run = [&](const char* type, double from) {
    return runVexsim(std::string("below_resolution_") + type + (from == 0 ? "_zero" : ""),
                     {KORBISAN2_FMU, "--interface-type", type, "--start-time", text(from), "--stop-time",
                      text(from + 1e-3), "--output-interval", from == 0 ? "1e-5" : "1e-8", "--output-variables",
                      "heaCap.T"});
  };
  const RunResult me = run("me", start);
  const RunResult cs = run("cs", start);
  const RunResult fromZero = run("me", 0);
  for (const RunResult* r : {&me, &cs, &fromZero}) ASSERT_EQ(r->exitCode, 0) << r->errors;
  expectOneRowPerTime(me);
  expectOneRowPerTime(cs);
  EXPECT_EQ(me.rows.size(), 16778u);
  EXPECT_EQ(cs.rows.size(), me.rows.size());
  const double moved = fromZero.value(fromZero.rows.size() - 1, "heaCap.T") - fromZero.value(0, "heaCap.T");
  ASSERT_GT(moved, 1e-5);
  for (const RunResult* r : {&me, &cs})
    EXPECT_NEAR(r->value(r->rows.size() - 1, "heaCap.T") - r->value(0, "heaCap.T"), moved, 1e-3 * moved);
}

// Vantrel for 10 ms from 1.7e9 s at 1e-8 ends in Model Exchange where
// Co-Simulation ends, on a coarse output grid and a fine one alike: CVODE's
// steps are not rounded to the 2.4e-7 s between the unit's times there.
TEST(ModelExchangeFarFromZero, EndsWhereCoSimulationEnds) {
  const double start = 1.7e9;
  for (const char* grid : {"1e-4", "1e-5"}) {
    SCOPED_TRACE(grid);
    auto run = [&](const char* type) {
      return runVexsim(std::string("vantrel_unix_seconds_") + type + "_" + grid,
                       {VANTREL_FMU, "--interface-type", type, "--start-time", text(start), "--stop-time",
                        text(start + 0.01), "--tolerance", "1e-8", "--output-interval", grid});
    };
    const RunResult me = run("me");
    const RunResult cs = run("cs");
    ASSERT_EQ(me.exitCode, 0) << me.errors;
    ASSERT_EQ(cs.exitCode, 0) << cs.errors;
    ASSERT_EQ(me.header, cs.header);
    const std::vector<double>& meEnd = me.rows.back();
    const std::vector<double>& csEnd = cs.rows.back();
    ASSERT_EQ(meEnd[0], start + 0.01);
    ASSERT_EQ(csEnd[0], meEnd[0]);
    // The temperature differences move by up to 0.95 K over the interval.
    for (size_t c = 1; c < meEnd.size(); ++c) EXPECT_NEAR(meEnd[c], csEnd[c], 5e-5) << cs.header[c];
  }
}

// The first day's weather with its times moved by `start`, as the input
// file of a run from there.
std::string dayFrom(double start, double hours) {
  std::ifstream day(PROJECT_DATA_DIR "/outdoor_temperature_day1_60s.csv");
  std::string line, shifted;
  std::getline(day, line);
  shifted = line + "\n";
  while (std::getline(day, line)) {
    const size_t comma = line.find(',');
    const double t = std::stod(line.substr(0, comma));
    if (t > hours * 3600) break;
    shifted += text(start + t) + line.substr(comma) + "\n";
  }
  return shifted;
}

// Korbisan2 over the first two hours from 1e8 s and 3e8 s at 1e-10: CVODE
// steps as it does from 0, without steps too short to move its time ("t + h
// = t"), which from these starts once ended the run at 3e8 s ("CVODE makes
// no progress") and warned 14 times from 1e8 s.
TEST(ModelExchangeFarFromZero, TakesNoStepTooShortForTheTime) {
  for (const double start : {1e8, 3e8}) {
    SCOPED_TRACE(text(start));
    const std::string tag = "korbisan2_tight_" + text(start);
    const std::string weather = inputFile(tag, dayFrom(start, 2));
    auto run = [&](const char* type) {
      return runVexsim(tag + type, {KORBISAN2_FMU, "--interface-type", type, "--start-time", text(start),
                                    "--stop-time", text(start + 7200), "--tolerance", "1e-10",
                                    "--output-interval", "60", "--input-file", weather,
                                    "--output-variables", "vol.dynBal.medium.T"});
    };
    const RunResult me = run("me");
    ASSERT_EQ(me.exitCode, 0) << me.errors;
    EXPECT_EQ(occurrences(me.errors, "t + h = t"), 0u) << me.errors;
    const RunResult cs = run("cs");
    ASSERT_EQ(cs.exitCode, 0) << cs.errors;
    EXPECT_EQ(me.rows.back()[0], start + 7200);
    EXPECT_NEAR(me.value(me.rows.size() - 1, "vol.dynBal.medium.T"),
                cs.value(cs.rows.size() - 1, "vol.dynBal.medium.T"), 1e-5);
  }
}

// A unit that refuses every evaluation from a time off the output grid on
// (the test unit's fmi2GetDerivatives answers fmi2Discard from failAt):
// CVODE closes in on that time with ever shorter steps until they no longer
// move its time, and the run ends there with the unit's refusal named, from
// 0 and far from it alike. CVODE's warnings about those steps are printed
// once each: its ten, then its note that it issues no more.
TEST(ModelExchangeStalled, EndsWithTheUnitsRefusal) {
  for (const double start : {0.0, 1.7e9}) {
    SCOPED_TRACE(text(start));
    const RunResult r = runVexsim("stalled_" + text(start),
                                  {HOST_FIXTURE_FMU, "--interface-type", "me", "--start-time", text(start),
                                   "--stop-time", text(start + 2), "--start-value", "failAt",
                                   text(start + 0.3011), "--start-value", "failStatus", "2"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string stop = "vexsim: error: CVODE makes no progress at t = ";
    const size_t at = r.errors.find(stop);
    ASSERT_NE(at, std::string::npos) << r.errors;
    const double stalled = std::stod(r.errors.substr(at + stop.size()));
    EXPECT_LT(stalled, start + 0.3011);
    EXPECT_GT(stalled, start + 0.3010);
    EXPECT_NE(r.errors.find("(the unit last refused fmi2GetDerivatives at t = "), std::string::npos) << r.errors;
    EXPECT_EQ(occurrences(r.errors, "are such that t + h = t on the next step"), 10u) << r.errors;
    EXPECT_EQ(occurrences(r.errors, "issued mxhnil times"), 1u) << r.errors;
  }
}

}  // namespace
