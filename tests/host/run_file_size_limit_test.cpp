// vexsim under a file-size limit (`ulimit -f`): a write past it used to end
// vexsim by SIGXFSZ, without a message and with the unpacked FMU left in the
// temporary folder. It now fails the run like any write error: status 1, a
// message naming what could not be written, the unpacked FMU removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace fs = std::filesystem;

namespace {

struct LimitCase {
  const char* tag;
  const char* unit;
  std::string library;  // the unit's library inside its archive: the largest file unpacked
  bool libraryFits;     // limit above the library (the results pass it), else below it
  bool toStdout;        // results on standard output redirected to a file
  const char* message;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.tag; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, FailsWithAMessageAndRemovesTheUnpackedFmu) {
  const LimitCase& c = GetParam();
  const auto librarySize = static_cast<rlim_t>(fs::file_size(c.library));
  // Twice the library, or half of it: the results (tens of MB) pass either.
  const rlim_t limit = c.libraryFits ? 2 * librarySize : librarySize / 2;
  ASSERT_GT(limit, 16384u) << "the description must still fit";
  std::string results;
  int stdoutFd = -1;
  if (c.toStdout) {
    results = hosttest::workFolder(std::string(c.tag) + "_stdout") + "/out.csv";
    stdoutFd = open(results.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(stdoutFd, 0);
  }
  // 1000001 rows, only written up to the limit.
  const hosttest::BackgroundRun run = hosttest::startVexsim(
      c.tag,
      {c.unit, "--stop-time", "10000", "--output-interval", "0.01", "--max-rows", "2e6"},
      stdoutFd, [limit]() {
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
      });
  if (stdoutFd >= 0) close(stdoutFd);
  if (!c.toStdout) results = run.output;

  bool bySignal = false;
  const int exitCode = hosttest::waitForExit(run, 120, &bySignal);
  const hosttest::RunResult r = hosttest::readRun(exitCode, "/dev/null", run.errors);
  EXPECT_FALSE(bySignal) << c.tag << ": ended by signal " << exitCode - 128;
  EXPECT_EQ(exitCode, 1) << c.tag << ": " << r.errors;
  EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.tag << ": " << r.errors;
  EXPECT_NE(r.errors.find(": File too large"), std::string::npos) << c.tag << ": " << r.errors;
  if (c.libraryFits) {
    EXPECT_EQ(fs::file_size(results), limit) << c.tag << ": written up to the limit";
  }
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{}) << c.tag;
}

const std::string kFixtureLibrary = HOST_FIXTURE_LIBRARY;

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(
        LimitCase{"vantrel_output_file", VANTREL_FMU, VANTREL_LIBRARY, true, false,
                  "vexsim: error: cannot write output file '"},
        LimitCase{"vantrel_stdout_to_a_file", VANTREL_FMU, VANTREL_LIBRARY, true, true,
                  "vexsim: error: cannot write standard output"},
        LimitCase{"vantrel_unpacking", VANTREL_FMU, VANTREL_LIBRARY, false, false,
                  "vexsim: error: cannot write entry 'binaries/linux64/Vantrel.so'"},
        LimitCase{"fixture_output_file", HOST_FIXTURE_FMU, kFixtureLibrary, true, false,
                  "vexsim: error: cannot write output file '"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
