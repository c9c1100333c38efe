// An output that takes nothing (a full disk; /dev/full here) is found at the
// first write, the header's, before the unit is initialised, and reported as
// the write error alone. It used to be found when the first rows filled
// vexsim's buffer, far into the run (at 87 % of Korbisan2's day), and was
// followed by the inputs and the input file's rows, as if the file were at
// fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

TEST(FullOutput, IsFoundAtTheFirstWriteAndReportedAlone) {
  const std::string fixtureInput = hosttest::workFolder("full_output_input") + "/input.csv";
  hosttest::writeFile(fixtureInput, "time,u,mode\n0,0,0\n0.25,0.5,3\n2,4,3\n");
  const std::string day = std::string(PROJECT_DATA_DIR) + "/outdoor_temperature_day1_60s.csv";
  struct Case {
    const char* tag;
    const char* unit;
    const char* type;
    std::string input;
    bool toStdout;
  };
  const Case cases[] = {
      {"fixture_cs_file", HOST_FIXTURE_FMU, "cs", fixtureInput, false},
      {"fixture_me_stdout", HOST_FIXTURE_FMU, "me", fixtureInput, true},
      {"korbisan2_cs_file", KORBISAN2_FMU, "cs", day, false},
      {"korbisan2_me_stdout", KORBISAN2_FMU, "me", day, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> args{c.unit, "--interface-type", c.type, "--input-file", c.input, "--log-fmi-calls"};
    if (!c.toStdout) args.insert(args.end(), {"--output-file", "/dev/full"});
    const int full = c.toStdout ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    ASSERT_EQ(c.toStdout, full >= 0);
    const hosttest::BackgroundRun run = hosttest::startVexsim(std::string("full_output_") + c.tag, args, full);
    if (full >= 0) close(full);
    const hosttest::RunResult r = hosttest::readRun(hosttest::waitForExit(run, 120), "/dev/null", run.errors);
    EXPECT_EQ(r.exitCode, 1) << r.errors;
    // Besides the trace of the calls, the error alone.
    std::istringstream lines(r.errors);
    std::string said;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[call] ", 0) != 0) said += line + "\n";
    EXPECT_EQ(said, std::string("vexsim: error: cannot write ") +
                        (c.toStdout ? "standard output" : "output file '/dev/full'") + ": No space left on device\n");
    EXPECT_NE(r.errors.find("[call] fmi2Instantiate("), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("fmi2EnterInitializationMode"), std::string::npos) << "the run began: " << r.errors;
    EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{});
  }
}

}  // namespace
