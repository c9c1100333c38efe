// The reader of the results goes away before the run ends (`vexsim ... |
// head -n 2`, or a FIFO given as output file whose reader closes it): vexsim
// stops the run, frees the unit, removes the unpacked FMU and ends without a
// message with status 141, instead of being killed by SIGPIPE with the
// unpacked folder left in the temporary directory.
//
// Each run writes far more than a pipe and vexsim's own buffer hold, so it
// cannot finish before the reader has gone, however fast or slow either is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "csv_io.h"
#include "options.h"
#include "run_helpers.h"

namespace {

// Reads the header line and then `rowBytes` bytes more from the descriptor,
// one byte at a time so that whatever else vexsim wrote stays in the pipe,
// then closes it; with rowBytes < 0 it closes at once. A generous guard ends
// the wait should vexsim write nothing.
std::string readThenClose(int fd, long rowBytes) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&]() {
    const size_t header = got.find('\n');
    return header != std::string::npos && static_cast<long>(got.size() - header - 1) >= rowBytes;
  };
  while (rowBytes >= 0 && !done() && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) got += c;
    else if (n == 0 && (p.revents & POLLHUP)) break;  // the writer is gone
  }
  close(fd);
  return got;
}

struct ClosedCase {
  const char* tag;
  const char* type;
  std::string variables;
  bool fifo;      // output to a FIFO given as --output-file, else standard output
  long rowBytes;  // bytes after the header the reader takes before it closes (-1: closes at once)
  const char* errors = "";  // all that vexsim says
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.tag; }

class ClosedOutput : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedOutput, StopsTheRunAndRemovesTheUnpackedFmu) {
  const ClosedCase& c = GetParam();
  // 100001 rows: megabytes, far more than a pipe holds.
  std::vector<std::string> args{HOST_FIXTURE_FMU, "--interface-type", c.type, "--stop-time", "1000",
                                "--output-interval", "0.01", "--output-variables", c.variables};
  int readEnd = -1;
  hosttest::BackgroundRun run;
  if (c.fifo) {
    const std::string fifo = hosttest::workFolder(std::string(c.tag) + "_fifo") + "/out.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before vexsim, without waiting for a writer, so that vexsim's
    // own open finds a reader.
    readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    args.push_back("--output-file");
    args.push_back(fifo);
    run = hosttest::startVexsim(c.tag, args, devNull);
    close(devNull);
  } else {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    run = hosttest::startVexsim(c.tag, args, fds[1]);
    close(fds[1]);
    readEnd = fds[0];
  }
  const std::string got = readThenClose(readEnd, c.rowBytes);
  if (c.rowBytes >= 0) {
    EXPECT_EQ(got.rfind("time,", 0), 0u) << c.tag << ": " << got.substr(0, 100);
  }

  bool bySignal = false;
  const int exitCode = hosttest::waitForExit(run, 60, &bySignal);
  const hosttest::RunResult r = hosttest::readRun(exitCode, "/dev/null", run.errors);
  EXPECT_FALSE(bySignal) << c.tag << ": ended by signal " << exitCode - 128;
  EXPECT_EQ(exitCode, vexsim::kOutputClosedStatus) << c.tag << ": " << r.errors;
  EXPECT_EQ(exitCode, 141);  // as documented
  EXPECT_EQ(r.errors, c.errors) << c.tag;
  EXPECT_TRUE(std::filesystem::is_empty(run.tmpFolder)) << c.tag << ": the unpacked FMU was left behind";
}

// The one thing said about the wide rows' variables, before the run.
const char* const kWideRowsNote =
    "vexsim: --output-variables: 'x' is given 301 times; it is recorded in a column each time\n";

std::string wideRows() {
  std::string wide = "x";
  for (int i = 0; i < 300; ++i) wide += ",x";  // rows of about 5 KB, longer than an atomic write
  return wide;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedOutput,
    ::testing::Values(ClosedCase{"pipe_after_a_few_rows_cs", "cs", "x,v", false, 100},
                      ClosedCase{"pipe_after_a_few_rows_me", "me", "x,v", false, 100},
                      ClosedCase{"pipe_closed_at_once_cs", "cs", "x,v", false, -1},
                      ClosedCase{"pipe_closed_at_once_me", "me", "x,v", false, -1},
                      ClosedCase{"fifo_cs", "cs", "x,v", true, 100},
                      ClosedCase{"fifo_me", "me", "x,v", true, 100},
                      // Rows longer than an atomic write go only into an empty
                      // pipe; closed while it holds some, it never empties.
                      ClosedCase{"pipe_long_rows_cs", "cs", wideRows(), false, 1, kWideRowsNote},
                      ClosedCase{"fifo_long_rows_me", "me", wideRows(), true, 1, kWideRowsNote}),
    [](const auto& info) { return std::string(info.param.tag); });

TEST(ClosedOutput, TheHelpNamesItsExitStatus) {
  EXPECT_NE(std::string(vexsim::usageText()).find("141  the output was closed by its reader"), std::string::npos);
}

}  // namespace
