// An output file that is a FIFO nobody has open for reading: opening it for
// writing used to wait for a reader for ever, and an interrupt then ended
// vexsim saying that the unit did not return. vexsim now refuses it at once
// with status 1 and a message naming the FIFO, and removes the unpacked FMU.
// (A FIFO that has a reader is written as before: see the closed-output
// tests.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

TEST(OutputFifo, WithoutAReaderIsRefusedAtOnce) {
  for (const char* type : {"cs", "me"}) {
    const std::string tag = std::string("fifo_without_reader_") + type;
    const std::string fifo = hosttest::workFolder(tag + "_fifo") + "/results.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const hosttest::BackgroundRun run = hosttest::startVexsim(
        tag, {HOST_FIXTURE_FMU, "--interface-type", type, "--output-file", fifo});
    // Generous: a vexsim that waits in open is killed after it, and fails.
    bool bySignal = false;
    const int exitCode = hosttest::waitForExit(run, 30, &bySignal);
    const hosttest::RunResult r = hosttest::readRun(exitCode, "/dev/null", run.errors);
    EXPECT_FALSE(bySignal) << tag;
    EXPECT_EQ(exitCode, 1) << tag << ": " << r.errors;
    EXPECT_NE(r.errors.find("vexsim: error: cannot open output file '" + fifo +
                            "': it is a FIFO that no process has open for reading (start its "
                            "reader first)"),
              std::string::npos)
        << tag << ": " << r.errors;
    EXPECT_EQ(r.errors.find("the unit did not return"), std::string::npos) << tag << ": " << r.errors;
    // The FIFO itself is left as it was.
    struct stat st {};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << tag;
    EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{}) << tag;
  }
}

}  // namespace
