// vexsim on bad input and failing units: clear messages and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

// One row of the table below: the arguments vexsim gets, the exit status it must end with, and a
// part of the message it must write to standard error.
struct ErrorCase {
  const char* tag;
  std::vector<std::string> args;
  int exitCode;
  const char* message;
  bool endsFatal = false;  // the unit stays allocated after fmi2Fatal
};

// Prints a case by its tag alone, so a failure names the case without its argument list.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.tag; }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// The message is matched as a part of the errors, not the whole of them, so a case may give only
// the start of a message: for 1e999 that is "'1e999' is not a", and for the Model Exchange discard
// only "with fmi2Discard)".
TEST_P(Errors, ExitNonZeroWithAClearMessage) {
  const ErrorCase& c = GetParam();
  // endsFatal is passed on as the third argument; it is true only for the case whose unit ends in
  // fmi2Fatal.
  RunResult r = runVexsim(c.tag, c.args, c.endsFatal);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
  EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
}

// The fixture archive, whose path the build defines; every case but missing_unit and no_unit runs
// it.
const std::string kFmu = HOST_FIXTURE_FMU;

// Command-line errors end with 2 and failures during the run with 1. The row limit is checked
// before the run: 0 to 2 by 0.1 gives 21 rows, one more than 20. event_rows_beyond_limit passes
// that check with 21, yet Model Exchange adds rows at events, so the run reaches the limit and
// ends with 1. In Co-Simulation a failure at 0.3 is reported at t = 0.2, the start of the step
// from 0.2 to 0.3. The name lambda turns each tag into the test's name, so tags must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"unknown_start_name", {kFmu, "--start-value", "nope", "1"}, 2,
                  "--start-value: unknown variable 'nope'"},
        ErrorCase{"bad_real_value", {kFmu, "--start-value", "k", "1.5x"}, 2,
                  "'1.5x' is not a valid Real value for 'k'"},
        // Non-finite start values are refused like malformed ones, also
        // for a state and in either interface.
        ErrorCase{"nan_start_value", {kFmu, "--start-value", "k", "nan"}, 2,
                  "--start-value: 'nan' is not a finite Real value for 'k'"},
        ErrorCase{"inf_start_value_cs", {kFmu, "--interface-type", "cs", "--start-value", "x", "inf"}, 2,
                  "--start-value: 'inf' is not a finite Real value for 'x'"},
        ErrorCase{"inf_start_value_me", {kFmu, "--interface-type", "me", "--start-value", "x", "+inf"}, 2,
                  "--start-value: '+inf' is not a finite Real value for 'x'"},
        ErrorCase{"minus_infinity_start_value", {kFmu, "--start-value", "u", "-infinity"}, 2,
                  "--start-value: '-infinity' is not a finite Real value for 'u'"},
        ErrorCase{"overflowing_start_value", {kFmu, "--start-value", "k", "1e999"}, 2,
                  "'1e999' is not a"},
        ErrorCase{"bad_integer_value", {kFmu, "--start-value", "counterStart", "2.5"}, 2,
                  "'2.5' is not a valid Integer value for 'counterStart'"},
        ErrorCase{"bad_boolean_value", {kFmu, "--start-value", "enableJump", "maybe"}, 2,
                  "'maybe' is not a valid Boolean value for 'enableJump'"},
        ErrorCase{"calculated_not_settable", {kFmu, "--start-value", "y", "1"}, 2,
                  "variable 'y' cannot be set"},
        ErrorCase{"unknown_output_name", {kFmu, "--output-variables", "x,zz"}, 2,
                  "--output-variables: unknown variable 'zz'"},
        ErrorCase{"missing_unit", {"/nonexistent/none.fmu"}, 1,
                  "cannot open unit '/nonexistent/none.fmu': no such file"},
        ErrorCase{"missing_input_file", {kFmu, "--input-file", "/nonexistent/in.csv"}, 1,
                  "cannot open input file '/nonexistent/in.csv'"},
        ErrorCase{"me_unit_error",
                  {kFmu, "--interface-type", "me", "--start-value", "failAt", "0.3"}, 1,
                  "vexsim: error: fmi2GetDerivatives failed with status fmi2Error at t = 0.3"},
        ErrorCase{"cs_unit_error",
                  {kFmu, "--interface-type", "cs", "--start-value", "failAt", "0.3"}, 1,
                  "vexsim: error: fmi2DoStep failed with status fmi2Error at t = 0.2"},
        ErrorCase{"cs_unit_discard",
                  {kFmu, "--interface-type", "cs", "--start-value", "failAt", "0.3",
                   "--start-value", "failStatus", "2"},
                  1, "vexsim: error: fmi2DoStep failed with status fmi2Discard at t = 0.2"},
        ErrorCase{"me_unit_discard",
                  {kFmu, "--interface-type", "me", "--start-value", "failAt", "0.3",
                   "--start-value", "failStatus", "2"},
                  1, "with fmi2Discard)"},
        ErrorCase{"me_unit_fatal",
                  {kFmu, "--interface-type", "me", "--start-value", "failAt", "0.3",
                   "--start-value", "failStatus", "4"},
                  1, "vexsim: error: fmi2GetDerivatives failed with status fmi2Fatal at t = 0.3", true},
        ErrorCase{"unknown_option", {kFmu, "--bogus"}, 2, "unknown option '--bogus'"},
        ErrorCase{"bad_interface_type", {kFmu, "--interface-type", "xx"}, 2,
                  "--interface-type needs 'me' or 'cs'"},
        ErrorCase{"stop_before_start", {kFmu, "--start-time", "2", "--stop-time", "1"}, 2,
                  "the stop time is before the start time"},
        ErrorCase{"stop_before_default_start", {kFmu, "--start-time", "3"}, 2,
                  "the stop time 2 is before the start time 3"},
        ErrorCase{"negative_stop_time", {kFmu, "--stop-time", "-1"}, 2,
                  "the stop time -1 is before the start time 0"},
        ErrorCase{"absurd_row_count", {kFmu, "--output-interval", "1e-9"}, 2,
                  "the output interval 1e-09 from 0 to 2 gives 2000000001 rows, "
                  "more than the limit of 1000000"},
        ErrorCase{"rows_beyond_raised_limit", {kFmu, "--output-interval", "0.1", "--max-rows", "20"},
                  2, "gives 21 rows, more than the limit of 20"},
        ErrorCase{"tiny_interval", {kFmu, "--output-interval", "1e-300"}, 2, "e+300 rows"},
        ErrorCase{"bad_max_rows", {kFmu, "--max-rows", "2.5"}, 2,
                  "option --max-rows needs a whole number"},
        ErrorCase{"event_rows_beyond_limit",
                  {kFmu, "--interface-type", "me", "--output-interval", "0.1", "--max-rows", "21"}, 1,
                  "the run reached the limit of 21 rows at t = "},
        ErrorCase{"no_unit", {"--stop-time", "1"}, 2, "no unit given"}),
    [](const auto& info) { return std::string(info.param.tag); });

// A non-finite value the unit reports (with fmi2OK) ends the run with status
// 1 naming the variable and the time; the rows before it are written, that
// row is not.
TEST(Errors, NonFiniteOutputEndsTheRun) {
  // type is the interface, kind the value given to nonFiniteKind, and shown the text the message
  // must give for y.
  struct Case {
    const char* type;
    const char* kind;
    const char* shown;
  };
  // Kind 0 is expected as nan in both interfaces, kind 1 as inf in Co-Simulation, kind 2 as -inf
  // in Model Exchange.
  for (const Case& c : {Case{"cs", "0", "nan"}, Case{"me", "0", "nan"}, Case{"cs", "1", "inf"},
                        Case{"me", "2", "-inf"}}) {
    const std::string tag = std::string("non_finite_output_") + c.type + "_" + c.kind;
    RunResult r = runVexsim(tag, {kFmu, "--interface-type", c.type, "--start-value", "nonFiniteAt",
                                  "0.5", "--start-value", "nonFiniteKind", c.kind,
                                  "--output-variables", "x,y"});
    EXPECT_EQ(r.exitCode, 1) << tag << ": " << r.errors;
    // The message names y, the output that turns non-finite, and the time 0.5 given as
    // nonFiniteAt.
    EXPECT_NE(r.errors.find(std::string("vexsim: error: the unit gave the non-finite value ") +
                            c.shown + " for 'y' at t = 0.5"),
              std::string::npos)
        << tag << ": " << r.errors;
    ASSERT_EQ(r.rows.size(), 5u) << tag;  // 0 to 0.4 on the 0.1 grid
    // The last row written is the one before 0.5, since the row that holds the non-finite value is
    // not written.
    EXPECT_DOUBLE_EQ(r.rows.back()[0], 0.4) << tag;
  }
}

// A file named .fmu that holds plain text must fail with status 1 when vexsim opens it as an
// archive, not as a command-line error.
TEST(Errors, ArchiveThatIsNotAZipIsRefused) {
  const std::string path = hosttest::workFolder("not_zip_input") + "/broken.fmu";
  // The text only has to be something that is not a zip archive.
  hosttest::writeFile(path, "this is not a zip archive");
  RunResult r = runVexsim("not_zip", {path});
  EXPECT_EQ(r.exitCode, 1);
  // Only the start of the message is checked, so whatever follows it does not matter.
  EXPECT_NE(r.errors.find("cannot open FMU archive"), std::string::npos) << r.errors;
}

}  // namespace
