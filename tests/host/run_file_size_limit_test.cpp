// vexsim under a file-size limit (`ulimit -f`): a write past it used to end
// vexsim by SIGXFSZ, without a message and with the unpacked FMU left in the
// temporary folder. It now fails the run like any write error: status 1, a
// message naming what could not be written, the unpacked FMU removed.
//
// The write the limit stops is cut anywhere, mostly inside a row, and a
// reader would take the cut row for a row with other values: a result file
// of vexsim's own is cut back to its last whole row, and the message says
// so; standard output, which may be shared, is left as it is, and the
// message says when it ends in part of a row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the message says of a result file of vexsim's own that the limit cut.
const char* const kCutBack = "; it is cut back to its last whole row (the rows after it are missing)";
const char* const kEndsWhole = "; it ends on its last whole row (the rows after it are missing)";

void setFileSizeLimit(rlim_t limit) {
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &r);
}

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
      stdoutFd, [limit]() { setFileSizeLimit(limit); });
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
    // Written up to the limit, but for the part of a row it cut.
    const std::string text = readAll(results);
    ASSERT_FALSE(text.empty()) << c.tag;
    EXPECT_LE(text.size(), limit) << c.tag;
    EXPECT_GT(text.size(), limit - 4096) << c.tag;
    if (c.toStdout) {
      EXPECT_EQ(text.back() != '\n', has(r.errors, "; it ends in part of a row")) << c.tag << ": " << r.errors;
    } else {
      EXPECT_EQ(text.back(), '\n') << c.tag << ": the file ends in part of a row";
      EXPECT_TRUE(has(r.errors, kCutBack) || has(r.errors, kEndsWhole)) << c.tag << ": " << r.errors;
      // Every row left is whole (readRun checks their fields).
      const hosttest::RunResult rows = hosttest::readRun(exitCode, results, run.errors);
      ASSERT_GT(rows.rows.size(), 1u) << c.tag;
      EXPECT_EQ(rows.rows[1][0] - rows.rows[0][0], 0.01) << c.tag;
    }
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

// A run that fails for another reason (here the unit, at t = 5) writes the
// rows it holds as it ends; the limit cuts that last write. The file is cut
// back to its last whole row all the same, and both failures are told.
TEST(FileSizeLimit, TheLastWriteOfAFailedRunIsCutBackToAWholeRow) {
  // A bare library, so that the limit bears on the results alone: 500 rows
  // of about 50 bytes, all still held when the unit fails, past a limit of
  // 3000 bytes.
  const rlim_t limit = 3000;
  const hosttest::BackgroundRun run = hosttest::startVexsim(
      "failed_run_last_write",
      {HOST_FIXTURE_LIBRARY, "--interface-type", "cs", "--stop-time", "10", "--output-interval",
       "0.01", "--output-variables", "x,v", "--start-value", "failAt", "5"},
      -1, [limit]() { setFileSizeLimit(limit); });
  bool bySignal = false;
  const int exitCode = hosttest::waitForExit(run, 60, &bySignal);
  const hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_FALSE(bySignal);
  EXPECT_EQ(exitCode, 1) << r.errors;
  EXPECT_TRUE(has(r.errors, "vexsim: error: cannot write output file '" + run.output +
                                "': File too large" + kCutBack))
      << r.errors;
  EXPECT_TRUE(has(r.errors, "fmi2DoStep")) << r.errors;
  const std::string text = readAll(run.output);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends in part of a row";
  EXPECT_LE(text.size(), limit);
  ASSERT_GT(r.rows.size(), 10u);
  for (size_t k = 0; k < r.rows.size(); ++k) EXPECT_EQ(r.rows[k][0], static_cast<double>(k) * 0.01);
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{});
}

}  // namespace
