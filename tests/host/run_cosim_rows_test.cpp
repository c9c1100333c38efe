// vexsim's Co-Simulation of Korbisan2 follows the input file between output
// points: every row time is a communication point, where the unit gets the
// row's value and the slope over the step to the next row, so the run does not
// depend on how often it is written, and agrees with Model Exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "numbers.h"
#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;
using hosttest::inputFile;

namespace {

const std::string kKorbisan2 = KORBISAN2_FMU;
const std::string kDay = std::string(PROJECT_DATA_DIR) + "/outdoor_temperature_day1_60s.csv";
const char* const kRecorded = "Pel,vol.dynBal.medium.T,heaCap.T";

RunResult korbisan2(const std::string& tag, const char* type, const std::string& input, double stop,
                    double interval, bool logging = false) {
  std::vector<std::string> args{kKorbisan2, "--interface-type", type, "--stop-time", std::to_string(stop),
                                "--tolerance", "1e-8", "--output-interval", std::to_string(interval), "--input-file",
                                input, "--output-variables", kRecorded};
  if (logging) args.push_back("--logging-on");
  return runVexsim(tag, args);
}

// A count from the statistics the unit logs at the end of a Co-Simulation
// run ("    Number of integrator restarts            : 470").
long loggedCount(const RunResult& r, const std::string& what) {
  const size_t at = r.errors.find("Number of " + what);
  if (at == std::string::npos) return -1;
  const size_t colon = r.errors.find(':', at);
  return std::stol(r.errors.substr(colon + 1));
}

// The rows of b at the times of a's rows (the grid rows: Model Exchange
// writes events too).
std::vector<size_t> matching(const RunResult& a, const RunResult& b) {
  std::vector<size_t> at;
  for (const std::vector<double>& row : a.rows) {
    const std::vector<size_t> same = b.rowsAt(row[0]);
    at.push_back(same.empty() ? b.rows.size() : same.front());
  }
  return at;
}

// The 60 s day written hourly: the unit still sees every row (one straight
// line an hour would be 12 W and 0.07 K off); against Model Exchange within
// 0.1 W in Pel and 1e-3 K in the room air at every output point, and the
// same run as written every 60 s. A row is a change of slope, which the
// unit's integrator takes without starting again: it restarts at events only.
TEST(CoSimulationRows, TheDayWrittenHourlyFollowsEveryRow) {
  const RunResult hourly = korbisan2("rows_day_cs_hourly", "cs", kDay, 86400, 3600, true);
  const RunResult me = korbisan2("rows_day_me_hourly", "me", kDay, 86400, 3600);
  const RunResult minutes = korbisan2("rows_day_cs_60", "cs", kDay, 86400, 60);
  ASSERT_EQ(hourly.exitCode, 0) << hourly.errors;
  ASSERT_EQ(me.exitCode, 0) << me.errors;
  ASSERT_EQ(minutes.exitCode, 0) << minutes.errors;
  ASSERT_EQ(hourly.rows.size(), 25u);
  const long restarts = loggedCount(hourly, "integrator restarts");
  const long events = loggedCount(hourly, "time events") + loggedCount(hourly, "state events");
  EXPECT_GT(restarts, 0) << hourly.errors;
  EXPECT_LE(restarts, events) << "1440 rows";
  const std::vector<size_t> inMe = matching(hourly, me), inMinutes = matching(hourly, minutes);
  for (size_t i = 0; i < hourly.rows.size(); ++i) {
    const double t = hourly.rows[i][0];
    ASSERT_LT(inMe[i], me.rows.size()) << "t = " << t;
    ASSERT_LT(inMinutes[i], minutes.rows.size()) << "t = " << t;
    EXPECT_NEAR(hourly.value(i, "Pel"), me.value(inMe[i], "Pel"), 0.1) << "t = " << t;
    EXPECT_NEAR(hourly.value(i, "vol.dynBal.medium.T"), me.value(inMe[i], "vol.dynBal.medium.T"), 1e-3)
        << "t = " << t;
    for (const char* name : {"Pel", "vol.dynBal.medium.T", "heaCap.T"})
      EXPECT_EQ(hourly.value(i, name), minutes.value(inMinutes[i], name)) << name << " at t = " << t;
  }
}

// A jump inside an output interval acts at its own time: 28 K at 90 s,
// written every 60 s, is the run of Model Exchange, not that of a jump at the
// next output point.
TEST(CoSimulationRows, AJumpBetweenOutputPointsActsAtItsTime) {
  const std::string at90 = inputFile("jump90", "time,TDryBul\n0,270\n90,270\n90,298\n600,298\n");
  const std::string at120 = inputFile("jump120", "time,TDryBul\n0,270\n120,270\n120,298\n600,298\n");
  const RunResult cs = korbisan2("rows_jump90_cs", "cs", at90, 600, 60);
  const RunResult me = korbisan2("rows_jump90_me", "me", at90, 600, 60);
  const RunResult late = korbisan2("rows_jump120_cs", "cs", at120, 600, 60);
  ASSERT_EQ(cs.exitCode, 0) << cs.errors;
  ASSERT_EQ(me.exitCode, 0) << me.errors;
  ASSERT_EQ(late.exitCode, 0) << late.errors;
  ASSERT_EQ(cs.rows.size(), 11u);
  const std::vector<size_t> inMe = matching(cs, me);
  for (size_t i = 2; i < cs.rows.size(); ++i) {
    const double t = cs.rows[i][0];
    ASSERT_LT(inMe[i], me.rows.size()) << "t = " << t;
    // Model Exchange writes the row before an event first: the last row at
    // a grid time is the one after it.
    const size_t m = me.rowsAt(t).back();
    EXPECT_NEAR(cs.value(i, "heaCap.T"), me.value(m, "heaCap.T"), 1e-4) << "t = " << t;
    EXPECT_NEAR(cs.value(i, "vol.dynBal.medium.T"), me.value(m, "vol.dynBal.medium.T"), 1e-3) << "t = " << t;
  }
  // At 120 s the jump of 90 s has warmed the room for 30 s more.
  const size_t at = cs.rowsAt(120).front();
  EXPECT_GT(cs.value(at, "vol.dynBal.medium.T") - late.value(late.rowsAt(120).front(), "vol.dynBal.medium.T"),
            0.5);
}

// The communication step sizes of the fmi2DoStep calls in a trace.
std::vector<double> stepSizes(const std::string& trace) {
  std::vector<double> sizes;
  const std::string key = "communicationStepSize=";
  for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1))
    sizes.push_back(std::stod(trace.substr(at + key.size())));
  return sizes;
}

// The numbers after "key" in a trace, in order, read back exactly (the
// trace writes the shortest form that does).
std::vector<double> tracedValues(const std::string& trace, const std::string& key) {
  std::vector<double> values;
  for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1))
    values.push_back(std::strtod(trace.c_str() + at + key.size(), nullptr));
  return values;
}

// The slope a unit that ramps its inputs gets for a step is the difference
// of the values at the step's ends over the step, to the bit, not the
// file's slope between the rows, which differs from it in the last places:
// a host that reproduces the run needs the one vexsim hands over. The
// value set at the step's start is the row's, interpolated the same way.
TEST(CoSimulationRows, TheSlopeIsTheDifferenceOfTheValuesOverTheStep) {
  const double t0 = 0, u0 = 273.15, t1 = 3600, u1 = 280.3;
  const std::string path = inputFile("slope_bits", "time,TDryBul\n0,273.15\n3600,280.3\n");
  const RunResult r = runVexsim("slope_bits", {kKorbisan2, "--interface-type", "cs", "--stop-time", "3600",
                                               "--output-interval", "700", "--input-file", path, "--log-fmi-calls"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  auto at = [&](double t) { return u0 + (t - t0) / (t1 - t0) * (u1 - u0); };
  const std::vector<double> slopes = tracedValues(r.errors, "fmi2SetRealInputDerivatives(vr={83886080}, order={1}, value={");
  const std::vector<double> values = tracedValues(r.errors, "fmi2SetReal(vr={83886080}, value={");
  const std::vector<double> starts{0, 700, 1400, 2100, 2800, 3500};
  ASSERT_EQ(slopes.size(), starts.size()) << r.errors.substr(0, 2000);
  ASSERT_EQ(values.size(), starts.size() + 1);  // the first also before the initialisation
  size_t unlikeTheRows = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const double t = starts[k], tEnd = std::min(t + 700, t1);
    EXPECT_EQ(values[k + 1], at(t)) << "t = " << t;
    EXPECT_EQ(slopes[k], (at(tEnd) - at(t)) / (tEnd - t)) << "t = " << t;
    unlikeTheRows += slopes[k] != (u1 - u0) / (t1 - t0);
  }
  EXPECT_GT(unlikeTheRows, 0u) << "the file's slope would pass as well";
}

// A file row one rounding away from an output point is that point: 0.3
// against 3 x 0.1 = 0.30000000000000004 made a step of 5.6e-17 s, which a
// unit may refuse. Merged, the step goes to the output point, and the row
// acts from there on (a row just after the point too); a row further away
// is a communication point of its own. The test unit holds each row's value
// to the next, so its y, the integral of u, shows where the jump acted;
// Korbisan2 ramps its input from row to row.
TEST(CoSimulationRows, ARowOneRoundingFromAnOutputPointIsThatPoint) {
  const double grid = 3 * 0.1;
  struct Case {
    const char* tag;
    std::string row;
    double jumpsAt;
    size_t steps;  // from 0 to 2
  };
  const Case cases[] = {
      {"before", "0.3", grid, 20},
      {"after", vexsim::formatDouble(std::nextafter(grid, 1.0)), grid, 20},
      {"away", "0.35", 0.35, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = inputFile(std::string("rounding_") + c.tag,
                                       "time,u\n0,0\n" + c.row + ",0\n" + c.row + ",1\n2,1\n");
    const RunResult r = runVexsim(std::string("rounding_") + c.tag,
                                  {HOST_FIXTURE_FMU, "--interface-type", "cs", "--output-interval", "0.1",
                                   "--input-file", path, "--output-variables", "y,uOut", "--log-fmi-calls"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const std::vector<double> sizes = stepSizes(r.errors);
    EXPECT_EQ(sizes.size(), c.steps);
    for (double h : sizes) EXPECT_GE(h, 0.04);
    ASSERT_EQ(r.rows.size(), 21u);
    for (size_t k = 0; k < r.rows.size(); ++k) {
      const double t = r.rows[k][0];
      EXPECT_NEAR(r.value(k, "y"), t > c.jumpsAt ? t - c.jumpsAt : 0.0, 1e-12) << "t = " << t;
    }
  }
  const std::string weather = inputFile("rounding_korbisan2", "time,TDryBul\n0,270\n0.3,272\n0.7,271\n1,271\n");
  const RunResult k = runVexsim("rounding_korbisan2", {kKorbisan2, "--stop-time", "1", "--output-interval", "0.1",
                                                       "--input-file", weather, "--log-fmi-calls"});
  ASSERT_EQ(k.exitCode, 0) << k.errors;
  const std::vector<double> sizes = stepSizes(k.errors);
  EXPECT_EQ(sizes.size(), 10u);
  for (double h : sizes) EXPECT_GE(h, 0.09);
}

}  // namespace
