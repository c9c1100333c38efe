// Korbisan2's moving averages (300 s of the outdoor temperature, 60 s of the
// heat pump's coefficient of performance) read their delay lines back over
// the whole averaging time. A run that communicates every few milliseconds
// puts many more points into those lines than one that communicates every
// second, yet the averages must come out the same: the delay lines have to
// keep every point the delay still reads, the two points of every jump among
// them, however many there are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "run_helpers.h"

using hosttest::inputFile;
using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

const std::string kKorbisan2 = KORBISAN2_FMU;
const std::string kDay = std::string(PROJECT_DATA_DIR) + "/outdoor_temperature_day1_60s.csv";
const std::string kOutdoorAverage = "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y";
const std::string kCopAverage = "heatPumpSystem.hPSystemController.calcCOP.movAve.y";
constexpr double kOutdoorAverageTime = 300;
constexpr double kCopAverageTime = 60;

RunResult korbisan2(const std::string& tag, const std::string& type, const std::string& input, double stop,
                    const std::string& interval, const std::string& variables) {
  return runVexsim(tag, {kKorbisan2, "--interface-type", type, "--stop-time", std::to_string(stop), "--tolerance",
                         "1e-10", "--output-interval", interval, "--input-file", input, "--output-variables",
                         variables});
}

// The example weather written every 5 ms and every second: the 5 ms grid
// makes a communication point of every output point, and its delay lines
// fill within the first 100 s. The 300 s average over the same weather must
// not depend on how often it is written. Where the delay line thinned its
// older part, the 5 ms grid parted from the 1 s grid as soon as the delay
// read the thinned points (from 300 s on), and by more and more: 8.5e-5 K at
// 600 s, 4e-4 K at 900 s, 0.028 K at 3,600 s.
TEST(DenseOutputGrid, AveragesTheOutdoorTemperatureAsTheSecondsGrid) {
  const double stop = 900;
  const RunResult seconds = korbisan2("dense_grid_1s", "cs", kDay, stop, "1", kOutdoorAverage);
  const RunResult fine = korbisan2("dense_grid_5ms", "cs", kDay, stop, "0.005", kOutdoorAverage);
  ASSERT_EQ(seconds.exitCode, 0) << seconds.errors;
  ASSERT_EQ(fine.exitCode, 0) << fine.errors;
  ASSERT_EQ(seconds.rows.size(), 901u);
  ASSERT_EQ(fine.rows.size(), 180001u);
  // Every whole second is a row of both grids.
  double worst = 0, worstAt = -1;
  for (size_t i = 0, j = 0; i < seconds.rows.size(); ++i) {
    const double t = seconds.rows[i][0];
    while (j < fine.rows.size() && fine.rows[j][0] < t) ++j;
    ASSERT_LT(j, fine.rows.size()) << "no row at t = " << t << " on the 5 ms grid";
    ASSERT_EQ(fine.rows[j][0], t);
    const double d = std::fabs(fine.value(j, kOutdoorAverage) - seconds.value(i, kOutdoorAverage));
    if (!(d <= worst)) {
      worst = d;
      worstAt = t;
    }
  }
  EXPECT_LE(worst, 1e-5) << "at t = " << worstAt;
}

// The coefficient of performance is 0 while the heat pump is off, so its 60 s
// average falls from the last value while on to 0 in the minute after the
// heat pump goes off, and then stays at 0 up to what the integration kept
// of the switching: it never goes below 0 by more than the integration's
// error (at 1e-10, a few 1e-9 of a COP of about 4). On the 5 ms grid the heat pump
// goes off at 301 s, long after the delay line filled; the thinned line let
// the average fall to -4.7e-4 at 360 s, and stay below 0 for most of the
// standstill.
TEST(DenseOutputGrid, KeepsTheCopAverageAtOrAbove0WhileTheHeatPumpIsOff) {
  const RunResult r = korbisan2("dense_grid_cop", "cs", kDay, 420, "0.005", "Pel," + kCopAverage);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  ASSERT_EQ(r.rows.size(), 84001u);
  double lowest = HUGE_VAL, lowestAt = -1, offAt = -1;
  size_t switchOffs = 0, offForAMinute = 0;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const double t = r.rows[i][0];
    if (r.value(i, "Pel") != 0) {
      offAt = -1;
      continue;
    }
    if (offAt < 0 && i > 0) {
      offAt = t;
      ++switchOffs;
    }
    if (offAt >= 0 && t - offAt > kCopAverageTime) ++offForAMinute;
    const double average = r.value(i, kCopAverage);
    if (average < lowest) {
      lowest = average;
      lowestAt = t;
    }
  }
  // The run holds a switch-off and a minute of standstill after it, where
  // the average reads only values recorded after the switch-off.
  ASSERT_GE(switchOffs, 1u);
  EXPECT_GT(offForAMinute, 1000u);
  EXPECT_GE(lowest, -1e-7) << "at t = " << lowestAt;
}

// An input file written every 5 ms, held between its rows (a time given
// twice is a jump): 270 K up to 50 s, then a square wave that jumps by 10 K
// every `jumpEvery` rows (none: one jump to 280 K at 50 s, held).
struct DenseInput {
  const char* name;
  const char* type;
  long jumpEvery;   // rows between the jumps after 50 s; 0: only the jump at 50 s
};

void PrintTo(const DenseInput& k, std::ostream* os) { *os << k.name; }

constexpr long kRowMilliseconds = 5;
constexpr long kFirstJumpRow = 50000 / kRowMilliseconds;

double inputAtRow(const DenseInput& k, long row) {
  if (row < kFirstJumpRow) return 270;
  if (k.jumpEvery == 0) return 280;
  return ((row - kFirstJumpRow) / k.jumpEvery) % 2 == 0 ? 280 : 270;
}

struct InputRow {
  double time, value;
};

// The file's text, its rows as vexsim reads them (times read from the
// same digits).
std::string denseInput(const DenseInput& k, double stop, std::vector<InputRow>* rows) {
  std::string text = "time,TDryBul\n";
  char line[64];
  auto add = [&](long milliseconds, double value) {
    std::snprintf(line, sizeof line, "%ld.%03ld,%.0f\n", milliseconds / 1000, milliseconds % 1000, value);
    text += line;
    rows->push_back({std::strtod(line, nullptr), value});
  };
  const long last = std::lround(stop * 1000) / kRowMilliseconds;
  for (long row = 0; row <= last; ++row) {
    const double value = inputAtRow(k, row);
    if (row > 0 && value != inputAtRow(k, row - 1)) add(row * kRowMilliseconds, inputAtRow(k, row - 1));
    add(row * kRowMilliseconds, value);
  }
  return text;
}

// The integral of the input from a to b, as vexsim gives it: linear between
// rows, a jump where a time is given twice, the first value before the first
// row (the average's delay line holds the start value before the start).
double integral(const std::vector<InputRow>& rows, double a, double b) {
  double sum = 0;
  if (a < rows.front().time) sum += rows.front().value * (std::fmin(b, rows.front().time) - a);
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const InputRow &p = rows[i], &q = rows[i + 1];
    const double lo = std::fmax(a, p.time), hi = std::fmin(b, q.time);
    if (!(hi > lo)) continue;
    auto at = [&](double t) { return p.value + (q.value - p.value) * (t - p.time) / (q.time - p.time); };
    sum += (at(lo) + at(hi)) / 2 * (hi - lo);
  }
  return sum;
}

class DenseInputFile : public ::testing::TestWithParam<DenseInput> {};

// 300 s after the first jump the average reads only the rows from the jump
// on, and the delay line holds 60,000 rows (up to twice as many points) by
// then, three times what it can hold unthinned. A run that kept every jump
// gives the average of the input over the last 300 s; the thinned delay line
// gave, for the square wave jumping every 20 ms, 274.988 K at 350 s and
// 275.470 K at 400 s in Co-Simulation, 274.436 K and 274.428 K in Model
// Exchange, where the input's average is 275 K, and for the one jump
// 279.9952 K at both where it is 280 K.
TEST_P(DenseInputFile, AveragesAsTheFileDoes) {
  const DenseInput& k = GetParam();
  const double stop = 400;
  std::vector<InputRow> rows;
  const std::string tag = std::string("dense_input_") + k.name;
  const std::string input = inputFile(tag, denseInput(k, stop, &rows));
  const RunResult r = korbisan2(tag, k.type, input, stop, "50", kOutdoorAverage);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  for (double t : {350.0, 400.0}) {
    const std::vector<size_t> at = r.rowsAt(t);
    ASSERT_FALSE(at.empty()) << "no row at t = " << t;
    // Model Exchange writes the row after an event there last.
    const double expected = integral(rows, t - kOutdoorAverageTime, t) / kOutdoorAverageTime;
    EXPECT_NEAR(r.value(at.back(), kOutdoorAverage), expected, 1e-3) << "t = " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, DenseInputFile,
                         ::testing::Values(DenseInput{"square_wave_cs", "cs", 4},
                                           DenseInput{"square_wave_me", "me", 4},
                                           DenseInput{"one_jump_cs", "cs", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
