// vexsim started with standard input, output or error closed (`<&- >&-
// 2>&-`), run on the real units. Whatever vexsim opened first used to take
// the free numbers: its watchdog pipe on descriptor 1 made it wait for ever
// to write its results, and a result file on descriptor 2 got the unit's log
// between its rows. The closed ones are now held on /dev/null; results that
// have nowhere to go fail the run before it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

struct StreamsCase {
  const char* tag;
  std::vector<std::string> args;
  std::vector<int> closed;  // descriptors closed when vexsim starts
  bool toStdout;            // results on standard output, else --output-file
  int exitCode;
  const char* message;      // on stderr, when it is open; "" for none
};

void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.tag; }

class ClosedStandardStreams : public ::testing::TestWithParam<StreamsCase> {};

bool closes(const StreamsCase& c, int fd) {
  for (int closed : c.closed)
    if (closed == fd) return true;
  return false;
}

TEST_P(ClosedStandardStreams, EndWithoutHangingAndKeepTheResultsClean) {
  const StreamsCase& c = GetParam();
  std::string results;
  int stdoutFd = -1;
  if (c.toStdout) {
    // Open results for standard output go to a file, read afterwards.
    results = hosttest::workFolder(std::string(c.tag) + "_stdout") + "/out.csv";
    stdoutFd = open(closes(c, 1) ? "/dev/null" : results.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(stdoutFd, 0);
  }
  const hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, c.args, stdoutFd, [&c]() {
    for (int fd : c.closed) close(fd);
  });
  if (stdoutFd >= 0) close(stdoutFd);
  if (!c.toStdout) results = run.output;

  bool bySignal = false;
  // Generous: it is about ending at all, not about speed.
  const int exitCode = hosttest::waitForExit(run, 120, &bySignal);
  EXPECT_FALSE(bySignal) << c.tag << ": ended by signal " << exitCode - 128;
  const hosttest::RunResult r =
      hosttest::readRun(exitCode, c.exitCode == 0 ? results : "/dev/null", run.errors);
  EXPECT_EQ(exitCode, c.exitCode) << c.tag << " (-1: it did not end): " << r.errors;
  if (closes(c, 2)) {
    EXPECT_EQ(r.errors, "") << c.tag;
  } else {
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.tag << ": " << r.errors;
  }
  if (c.exitCode == 0) {
    // readRun has checked that every line after the header is a row of
    // numbers: no log line slipped in.
    ASSERT_FALSE(r.header.empty()) << c.tag;
    EXPECT_EQ(r.header[0], "time") << c.tag;
    EXPECT_GE(r.rows.size(), 2u) << c.tag;
  } else if (!c.toStdout) {
    EXPECT_EQ(std::ifstream(results).peek(), EOF) << c.tag << ": results written";
  }
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{}) << c.tag;
}

const std::string kVantrel = VANTREL_FMU;
const std::string kKorbisan2 = KORBISAN2_FMU;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStandardStreams,
    ::testing::Values(
        // `vexsim --stop-time 2 Vantrel.fmu >&-`: used to hang.
        StreamsCase{"vantrel_results_to_closed_stdout", {kVantrel, "--stop-time", "2"}, {1}, true, 1,
                    "vexsim: error: standard output is closed: the results cannot be written "
                    "(give --output-file FILE)"},
        StreamsCase{"vantrel_results_to_closed_stdout_all_closed",
                    {kVantrel, "--stop-time", "2"}, {0, 1, 2}, true, 1, ""},
        // With a result file, a closed standard output is no reason to fail.
        StreamsCase{"vantrel_stdout_closed_output_file", {kVantrel, "--stop-time", "2"}, {1}, false,
                    0, ""},
        // `vexsim --output-file k.csv Korbisan2.fmu <&- >&- 2>&-`: the log
        // used to go into k.csv.
        StreamsCase{"korbisan2_log_all_closed_output_file", {kKorbisan2, "--log-fmi"}, {0, 1, 2},
                    false, 0, ""},
        // `<&- 2>&-`: the log used to go into vexsim's own watchdog pipe.
        StreamsCase{"korbisan2_log_stdin_stderr_closed_results_to_stdout",
                    {kKorbisan2, "--log-fmi"}, {0, 2}, true, 0, ""},
        StreamsCase{"help_to_closed_stdout", {"--help"}, {1}, true, 1,
                    "vexsim: error: standard output is closed: the help text cannot be written"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
