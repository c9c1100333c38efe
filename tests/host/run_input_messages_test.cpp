// vexsim on input files that do not fit the run: what it says about a file
// that does not cover the run, and about the inputs of a run that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbers.h"
#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;
using hosttest::inputFile;
using hosttest::occurrences;

namespace {

// A file that ends before the run's stop time, or starts after its start,
// holds its values outside its span: said once, with both spans, and the run
// goes on (the fixture runs from 0 to 2).
TEST(InputSpan, AFileThatDoesNotCoverTheRunIsSaidOnce) {
  struct Case {
    const char* tag;
    std::string text;
    std::vector<std::string> args;
    std::string note;  // after "input file '<path>' covers "; empty: none
  };
  const Case cases[] = {
      {"ends_early", "time,u\n0,0\n1,1\n", {},
       "0..1 s; the run goes to 2 s: inputs are held at their last values after 1 s\n"},
      {"starts_late", "time,u\n0.5,0\n3,1\n", {},
       "0.5..3 s; the run starts at 0 s: inputs are held at their first values before 0.5 s\n"},
      {"both", "time,u\n0.5,0\n1.5,1\n", {},
       "0.5..1.5 s; the run goes from 0 to 2 s: inputs are held at their first values before 0.5 s and at "
       "their last values after 1.5 s\n"},
      {"one_row", "time,mode\n0,1\n", {},
       "0..0 s; the run goes to 2 s: inputs are held at their last values after 0 s\n"},
      {"covers", "time,u\n0,0\n2,1\n", {}, ""},
      {"covers_more", "time,u\n-1,0\n5,1\n", {}, ""},
      {"covers_a_shorter_run", "time,u\n0.5,0\n1,1\n", {"--start-time", "0.5", "--stop-time", "1"}, ""},
  };
  for (const Case& c : cases) {
    const std::string path = inputFile(c.tag, c.text);
    for (const char* type : {"cs", "me"}) {
      std::vector<std::string> args{HOST_FIXTURE_FMU, "--interface-type", type, "--input-file", path};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = runVexsim(std::string("span_") + c.tag + "_" + type, args);
      ASSERT_EQ(r.exitCode, 0) << c.tag << " " << type << ": " << r.errors;
      if (c.note.empty()) {
        EXPECT_EQ(r.errors.find("covers"), std::string::npos) << c.tag << " " << type << ": " << r.errors;
        continue;
      }
      const std::string line = "vexsim: input file '" + path + "' covers " + c.note;
      EXPECT_EQ(occurrences(r.errors, line), 1u) << c.tag << " " << type << ": " << r.errors;
      EXPECT_EQ(occurrences(r.errors, "covers"), 1u) << c.tag << " " << type << ": " << r.errors;
    }
  }
}

// A run that fails names the inputs the unit had: a quantity out of range in
// a unit's message (the air of a room, for a weather file in degrees Celsius)
// is traced back to the input that made it so.
TEST(InputsOfAFailedRun, AreNamedWithTheirValues) {
  // u rises by 2 per second, mode steps from 0 to 3 at t = 0.25.
  const std::string path = inputFile("failed", "time,u,mode\n0,0,0\n0.25,0.5,3\n1.25,2.5,3\n");
  // Co-Simulation fails in the step from 0.5 (the test unit holds its inputs:
  // those of the row at 0.25);
  // Model Exchange at the first evaluation from 0.6 on.
  RunResult cs = runVexsim("failed_inputs_cs", {HOST_FIXTURE_FMU, "--interface-type", "cs", "--output-interval",
                                                "0.25", "--input-file", path, "--start-value", "failAt", "0.6"});
  EXPECT_EQ(cs.exitCode, 1) << cs.errors;
  EXPECT_NE(cs.errors.find("vexsim: error: fmi2DoStep failed with status fmi2Error at t = 0.5\n"
                           "vexsim: inputs at t = 0.5: 'u' = 0.5, 'mode' = 3\n"
                           "vexsim: input file '" + path + "', its rows over the step from t = 0.5 to 0.75: "
                           "line 3, t = 0.25: 'u' = 0.5, 'mode' = 3; line 4, t = 1.25: 'u' = 2.5, 'mode' = 3\n"),
            std::string::npos)
      << cs.errors;

  RunResult me = runVexsim("failed_inputs_me", {HOST_FIXTURE_FMU, "--interface-type", "me", "--input-file", path,
                                                "--start-value", "failAt", "0.6"});
  EXPECT_EQ(me.exitCode, 1) << me.errors;
  const std::string prefix = "vexsim: inputs at t = ";
  const size_t at = me.errors.find(prefix);
  ASSERT_NE(at, std::string::npos) << me.errors;
  const size_t colon = me.errors.find(':', at + prefix.size());
  const std::string time = me.errors.substr(at + prefix.size(), colon - at - prefix.size());
  const double t = vexsim::parseDouble(time).value_or(-1);
  EXPECT_GE(t, 0.6) << me.errors;
  EXPECT_LT(t, 1.0) << me.errors;
  EXPECT_NE(me.errors.find("fmi2GetDerivatives failed with status fmi2Error at t = " + time + "\n" + prefix +
                           time + ": 'u' = "),
            std::string::npos)
      << me.errors;
  const size_t u = me.errors.find("'u' = ", at);
  const size_t comma = me.errors.find(", 'mode' = 3\n", u);
  ASSERT_NE(comma, std::string::npos) << me.errors;
  EXPECT_NEAR(vexsim::parseDouble(me.errors.substr(u + 6, comma - u - 6)).value_or(0), 2 * t, 1e-12) << me.errors;
  EXPECT_NE(me.errors.find("vexsim: input file '" + path + "', its rows around t = " + time +
                           ": line 3, t = 0.25: 'u' = 0.5, 'mode' = 3; line 4, t = 1.25: 'u' = 2.5, 'mode' = 3\n"),
            std::string::npos)
      << me.errors;

  // Without an input file there is nothing to name.
  RunResult none = runVexsim("failed_inputs_none",
                             {HOST_FIXTURE_FMU, "--interface-type", "cs", "--start-value", "failAt", "0.3"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.errors.find("inputs at"), std::string::npos) << none.errors;
}

// The input file's rows are named where the unit itself failed (an error
// status, evaluations it refused until CVODE gave up, a value it gave as
// NaN): an input value may have brought that about. The host's own failures
// (CVODE's convergence on a stiff unit, the row limit, a write error) are no
// fault of the file and name none of its rows, nor the inputs.
TEST(InputsOfAFailedRun, AreNamedOnlyWhereTheUnitFailed) {
  const std::string path = inputFile("failure_kinds", "time,u,mode\n0,0,0\n0.25,0.5,3\n1.25,2.5,3\n");
  struct Case {
    const char* tag;
    const char* type;
    std::vector<std::string> args;
    std::string error;  // how the error line starts
    bool inputsNamed;
  };
  const Case cases[] = {
      {"unit_error", "cs", {"--start-value", "failAt", "0.6"}, "fmi2DoStep failed with status fmi2Error", true},
      {"unit_discards", "me", {"--start-value", "failAt", "0.6", "--start-value", "failStatus", "2"},
       "CVODE failed at t = ", true},
      {"unit_nan", "cs", {"--start-value", "nonFiniteAt", "0.5"}, "the unit gave the non-finite value nan", true},
      // der(x) = -1e308 x: Newton's iteration does not converge.
      {"cvode_alone", "me", {"--start-value", "k", "1e308"}, "CVODE failed at t = 0: ", false},
      // 21 grid rows, and the events' rows beyond them.
      {"row_limit", "me", {"--max-rows", "21"}, "the run reached the limit of 21 rows", false},
      {"full_output", "cs", {"--output-file", "/dev/full"}, "cannot write output file '/dev/full': ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> args{HOST_FIXTURE_FMU, "--interface-type", c.type, "--input-file", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runVexsim(std::string("failure_kind_") + c.tag, args);
    EXPECT_EQ(r.exitCode, 1) << r.errors;
    const size_t error = r.errors.find("vexsim: error: ");
    ASSERT_NE(error, std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.compare(error + 15, c.error.size(), c.error), 0) << r.errors;
    EXPECT_EQ(occurrences(r.errors, "vexsim: inputs at t = "), c.inputsNamed ? 1u : 0u) << r.errors;
    EXPECT_EQ(occurrences(r.errors, "vexsim: input file '" + path + "', its rows "), c.inputsNamed ? 1u : 0u)
        << r.errors;
  }
}

// A weather value the unit fails on while it ramps towards it (a 9999
// placeholder, a temperature in degrees Celsius among kelvins: values inside
// the bounds the unit declares, so the run starts) is shown as it
// stands in the file, with its line: in Co-Simulation among the rows of the
// failed step, in Model Exchange among those around the failed evaluation.
TEST(InputsOfAFailedRun, NameTheFileRowsTheUnitFailedOn) {
  struct Case {
    const char* tag;
    std::string text;
    std::string row;  // the bad row as the message gives it
  };
  const Case cases[] = {
      {"placeholder", "time,TDryBul\n0,270\n3600,270\n7200,9999\n10800,270\n", "line 4, t = 7200: 'TDryBul' = 9999"},
      {"celsius", "time,TDryBul\n0,270\n3600,268\n# here the file goes on in degrees Celsius\n7200,5\n10800,6\n",
       "line 5, t = 7200: 'TDryBul' = 5"},
  };
  for (const Case& c : cases) {
    const std::string path = inputFile(std::string("bad_row_") + c.tag, c.text);
    for (const char* type : {"cs", "me"}) {
      SCOPED_TRACE(std::string(c.tag) + " " + type);
      RunResult r = runVexsim(std::string("bad_row_") + c.tag + "_" + type,
                              {KORBISAN2_FMU, "--interface-type", type, "--stop-time", "10800", "--output-interval",
                               "3600", "--input-file", path});
      EXPECT_EQ(r.exitCode, 1) << r.errors;
      const size_t rows = r.errors.find("vexsim: input file '" + path + "', its rows ");
      ASSERT_NE(rows, std::string::npos) << r.errors;
      const std::string line = r.errors.substr(rows, r.errors.find('\n', rows) - rows);
      EXPECT_NE(line.find(c.row), std::string::npos) << line;
      if (std::string(type) == "cs") {
        EXPECT_NE(line.find("its rows over the step from t = 3600 to 7200: line 3, t = 3600: "), std::string::npos)
            << line;
      }
    }
  }
}

}  // namespace
