// Numbers on the command line are read as C's strtod reads them: a
// hexadecimal number (0x1p-1074) or a subnormal one used to be refused as
// "needs a finite number". Every option that takes a Real number, and a
// Real --start-value, takes them alike; a number too small for a double
// (which would silently become 0) and one too large are refused naming it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

const double kSmallest = 0x1p-1074;  // the smallest subnormal double

struct NumberCase {
  const char* tag;
  std::vector<std::string> args;
  int exitCode;
  std::vector<double> times;  // the rows' times, for a run that succeeds (or any)
  const char* column;         // with its value in the first row (or nothing)
  double first;
  const char* message;        // in stderr, for a refused one
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.tag; }

class CommandLineNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CommandLineNumbers, AreReadAsStrtodReadsThem) {
  const NumberCase& c = GetParam();
  const hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, c.args);
  const int exitCode = hosttest::waitForExit(run, 60);
  const hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_EQ(exitCode, c.exitCode) << r.errors;
  if (c.exitCode == 0) {
    std::vector<double> times;
    for (const auto& row : r.rows) times.push_back(row[0]);
    if (!c.times.empty()) {
      EXPECT_EQ(times, c.times) << r.errors;
    }
    EXPECT_FALSE(times.empty()) << r.errors;
    if (c.column && !r.rows.empty()) {
      EXPECT_EQ(r.value(0, c.column), c.first);
    }
  } else {
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{});
}

// The test unit, recording x and v, with the arguments.
std::vector<std::string> fixture(std::vector<std::string> args) {
  args.insert(args.begin(), {HOST_FIXTURE_FMU, "--output-variables", "x,v"});
  return args;
}

std::vector<double> eighths() {
  std::vector<double> t;
  for (int k = 0; k <= 8; ++k) t.push_back(k / 8.0);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineNumbers,
    ::testing::Values(
        NumberCase{"hex_subnormal_stop_cs",
                   fixture({"--interface-type", "cs", "--stop-time", "0x1p-1074"}), 0,
                   {0, kSmallest}, nullptr, 0, ""},
        NumberCase{"hex_subnormal_stop_me",
                   fixture({"--interface-type", "me", "--stop-time", "0x1p-1074"}), 0,
                   {0, kSmallest}, nullptr, 0, ""},
        NumberCase{"decimal_subnormal_start_and_stop",
                   fixture({"--start-time", "4.9406564584124654e-324", "--stop-time", "1e-323"}), 0,
                   {kSmallest, 2 * kSmallest}, nullptr, 0, ""},
        // Vantrel gives no step size: the span has no five-hundredth, and
        // is one step.
        NumberCase{"subnormal_span_without_a_step_size",
                   {VANTREL_FMU, "--interface-type", "cs", "--stop-time", "0x1p-1073"}, 0,
                   {0, 2 * kSmallest}, nullptr, 0, ""},
        NumberCase{"hex_interval_and_tolerance",
                   fixture({"--stop-time", "0x1p0", "--output-interval", "0x1p-3", "--tolerance",
                            "0x1p-20"}),
                   0, eighths(), nullptr, 0, ""},
        NumberCase{"hex_start_value", fixture({"--stop-time", "1", "--start-value", "x", "0x1.8p1"}),
                   0, {}, "x", 3.0, ""},
        NumberCase{"subnormal_start_value",
                   fixture({"--stop-time", "1", "--start-value", "v", "0x1p-1074"}), 0, {}, "v",
                   kSmallest, ""},
        NumberCase{"stop_too_small_for_a_double", fixture({"--stop-time", "1e-400"}), 2, {}, nullptr,
                   0,
                   "vexsim: option --stop-time needs a finite number, got '1e-400', too small for "
                   "a double (numbers are decimal or hexadecimal"},
        NumberCase{"tolerance_too_large", fixture({"--tolerance", "0x1p1024"}), 2, {}, nullptr, 0,
                   "vexsim: option --tolerance needs a finite number, got '0x1p1024'"},
        NumberCase{"start_value_too_small_for_a_double", fixture({"--start-value", "x", "-2e-324"}),
                   2, {}, nullptr, 0,
                   "--start-value: '-2e-324' is too small for a double for 'x'"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
