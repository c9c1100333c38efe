// vexsim on the test unit: inputs from a CSV file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;
using hosttest::inputFile;

namespace {

// u: 0 -> 2 over [0, 1], jumps to -1 at t = 1, then rises to 1 at t = 2.
const char* const kRamp = "time,u\n0,0\n1,2\n1,-1\n2,1\n";

double rampU(double t) { return t < 1 ? 2 * t : -1 + 2 * (t - 1); }
double rampIntegral(double t) { return t <= 1 ? t * t : 1 - (t - 1) + (t - 1) * (t - 1); }

TEST(InputFile, ModelExchangeInterpolatesLinearlyAtEveryEvaluation) {
  RunResult r = runVexsim("input_me", {HOST_FIXTURE_FMU, "--interface-type", "me",
                                       "--output-interval", "0.25", "--input-file",
                                       inputFile("me", kRamp), "--output-variables", "uOut,y"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  for (int k = 0; k <= 8; ++k) EXPECT_FALSE(r.rowsAt(k * 0.25).empty()) << "grid point " << k;
  // The jump of u at t = 1 is an event: a row with the left limit, then one
  // with the new value.
  std::vector<size_t> jump = r.rowsAt(1.0);
  ASSERT_EQ(jump.size(), 2u);
  EXPECT_EQ(r.value(jump[0], "uOut"), 2.0);
  EXPECT_EQ(r.value(jump[1], "uOut"), -1.0);
  for (size_t i = 0; i < r.rows.size(); ++i) {
    double t = r.rows[i][0];
    if (i != jump[0]) {
      EXPECT_NEAR(r.value(i, "uOut"), rampU(t), 1e-14) << "t = " << t;
    }
    EXPECT_NEAR(r.value(i, "y"), rampIntegral(t), 1e-6) << "t = " << t;
  }
}

// A unit that cannot interpolate gets each row's value held to the next row,
// not the file interpolated at the output points between rows.
double heldU(double t) { return t < 1 ? 0 : -1; }

TEST(InputFile, CoSimulationHoldsEachRowToTheNext) {
  RunResult r = runVexsim("input_cs", {HOST_FIXTURE_FMU, "--interface-type", "cs",
                                       "--output-interval", "0.25", "--input-file",
                                       inputFile("cs", kRamp), "--output-variables", "uOut,y"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  ASSERT_EQ(r.rows.size(), 9u);
  double sum = 0;
  for (size_t i = 1; i < r.rows.size(); ++i) {
    double previous = r.rows[i - 1][0];
    sum += 0.25 * heldU(previous);
    EXPECT_EQ(r.value(i, "uOut"), heldU(previous)) << "row " << i;
    EXPECT_NEAR(r.value(i, "y"), sum, 1e-12) << "row " << i;
  }
}

// The file's rows between output points are communication points: a unit
// that holds its inputs gets each row's value from the row's time on (a jump
// at its own time, the second row's value), Real and discrete inputs alike,
// held to the next row over the output points between rows; rows are
// written at the output points only. The test unit integrates der(v) =
// u + mode exactly over each step with the inputs of its start.
TEST(InputFile, CoSimulationStepsAtTheRowsBetweenOutputPoints) {
  const std::string path =
      inputFile("cs_rows", "time,u,mode\n0,0,0\n0.3,1,0\n0.3,3,1\n0.7,-2,1\n2,-2,1\n");
  RunResult r = runVexsim("input_cs_rows", {HOST_FIXTURE_FMU, "--interface-type", "cs", "--output-interval", "0.5",
                                            "--input-file", path, "--output-variables", "uOut,v"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  ASSERT_EQ(r.rows.size(), 5u);
  // u + mode: 0 on [0, 0.3), 4 on [0.3, 0.7) (held over the output point
  // 0.5), -1 from 0.7 on.
  const double v[] = {0, 0.8, 1.3, 0.8, 0.3};
  for (size_t i = 0; i < r.rows.size(); ++i) {
    EXPECT_EQ(r.rows[i][0], 0.5 * static_cast<double>(i));
    EXPECT_NEAR(r.value(i, "v"), v[i], 1e-14) << "t = " << r.rows[i][0];
  }
  EXPECT_EQ(r.value(1, "uOut"), 3.0);  // the value set at the row at 0.3, held to 0.5
}

TEST(InputFile, DiscreteInputChangesAtItsOwnTimeInModelExchange) {
  // mode switches from 0 to 2 at t = 0.5, between the output points 0.3 and 0.6.
  RunResult r = runVexsim("input_discrete", {HOST_FIXTURE_FMU, "--interface-type", "me",
                                             "--stop-time", "0.9", "--output-interval", "0.3",
                                             "--input-file", inputFile("discrete", "time,mode\n0,0\n0.5,2\n"),
                                             "--output-variables", "v"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  std::vector<size_t> change = r.rowsAt(0.5);
  ASSERT_EQ(change.size(), 2u);  // the input change is an event
  const size_t last = r.rows.size() - 1;
  EXPECT_EQ(r.rows[last][0], 0.9);
  EXPECT_NEAR(r.value(last, "v"), 2 * (0.9 - 0.5), 1e-8);
}

TEST(InputFile, ColumnsMustNameInputs) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // A name that is no input is shown the unit's inputs.
      {"time,w\n0,1\n", "--input-file: unknown variable 'w' (the unit's inputs: 'u', 'mode')"},
      {"time,U\n0,1\n", "--input-file: unknown variable 'U' (the unit's inputs: 'u', 'mode')"},
      {"time,k\n0,1\n", "--input-file: variable 'k' is not an input (the unit's inputs: 'u', 'mode')"},
      // Another separator is named.
      {"time;u\n0;1\n",
       "line 1: the header needs a time column and at least one input column; the file's columns are "
       "separated by ';': vexsim reads comma-separated values"},
      {"time\tu\n0\t1\n",
       "line 1: the header needs a time column and at least one input column; the file's columns are "
       "separated by tabs: vexsim reads comma-separated values"},
      {"time,u\n0;1\n",
       "line 2: expected 2 fields, found 1; the file's columns are separated by ';': vexsim reads "
       "comma-separated values"},
      {"time,u\n0,1;5\n", "line 2: '1;5' is not a finite number; the file's columns are separated by ';'"},
      {"time\n0\n", "line 1: the header needs a time column and at least one input column\n"},
      {"time,u\n1,0\n0,1\n", "line 3: time goes backwards"},
      {"time,u\n0,abc\n", "'abc' is not a finite number"},
      // Quoted escaped: a NUL does not cut the sentence short, and no escape
      // sequence reaches the terminal.
      {std::string("time,u\n0,1\0" "2\x1b[2J\n", 17), "line 2: '1\\x002\\x1B[2J' is not a finite number"},
      {"time,u\x1b]0;title\x07\n0,1\n", "--input-file: unknown variable 'u\\x1B]0;title\\x07'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string tag = "input_bad_" + std::to_string(n++);
    RunResult r = runVexsim(tag, {HOST_FIXTURE_FMU, "--input-file", inputFile(tag, c.text)});
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find_first_of(std::string("\0\x1b", 2)), std::string::npos) << r.errors;
    EXPECT_TRUE(r.rows.empty()) << "no output rows for a refused input file";
  }
}

}  // namespace
