// vexsim interrupted with Ctrl-C (SIGINT): the run ends soon with its own
// exit status, whether it is between steps or stuck in a call of the unit,
// and leaves no unpacked FMU folder behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace {

struct InterruptCase {
  const char* tag;
  std::vector<std::string> args;
  const char* runningWhen;  // text in stderr or output once the run is under way
  bool inOutput;
  const char* message;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.tag; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, EndsTheRunWithStatus130) {
  const InterruptCase& c = GetParam();
  std::vector<std::string> args{HOST_FIXTURE_FMU};
  args.insert(args.end(), c.args.begin(), c.args.end());
  hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args);
  if (!hosttest::waitForText(c.inOutput ? run.output : run.errors, c.runningWhen, 60)) {
    hosttest::waitForExit(run, 0);
    FAIL() << "the run did not get under way: " << hosttest::readRun(-1, run.output, run.errors).errors;
  }
  kill(run.pid, SIGINT);
  // Generous: it is about ending at all, not about speed.
  const int exitCode = hosttest::waitForExit(run, 30);
  hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_EQ(r.exitCode, 130) << r.errors;
  EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  EXPECT_TRUE(std::filesystem::is_empty(run.tmpFolder)) << "the unpacked FMU was left behind";
  if (c.inOutput) {
    // Ended between steps: every row up to there is complete (readRun checks
    // each one) and in order from the start on.
    ASSERT_GE(r.rows.size(), 51u);
    EXPECT_EQ(r.rows[0][0], 0.0);
    for (size_t i = 1; i < r.rows.size(); ++i) EXPECT_LE(r.rows[i - 1][0], r.rows[i][0]);
    EXPECT_GE(r.rows.back()[0], 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interrupt,
    ::testing::Values(
        // Long runs, interrupted between two steps: the rows so far are kept.
        InterruptCase{"between_steps_cs",
                      {"--interface-type", "cs", "--stop-time", "1e7", "--output-interval", "0.01",
                       "--max-rows", "2000000000", "--output-variables", "x"},
                      "\n0.5,", true, "vexsim: interrupted by SIGINT at t = "},
        InterruptCase{"between_steps_me",
                      {"--interface-type", "me", "--stop-time", "1e7", "--output-interval", "0.01",
                       "--max-rows", "2000000000", "--output-variables", "x"},
                      "\n0.5,", true, "vexsim: interrupted by SIGINT at t = "},
        // The unit never returns from a call: vexsim ends without it.
        InterruptCase{"stuck_unit_cs",
                      {"--interface-type", "cs", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      false, "the unit did not return within 2 s"},
        InterruptCase{"stuck_unit_me",
                      {"--interface-type", "me", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      false, "the unit did not return within 2 s"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
