// vexsim interrupted with Ctrl-C (SIGINT): the run ends soon with its own
// exit status, whether it is between steps or stuck in a call of the unit,
// and leaves no unpacked FMU folder behind.
//
// Each run is held where it is interrupted by the test unit itself (slow
// steps, or a call that does not return), which says so once on stderr: the
// test waits for that line, not for a growing result file, and the runs'
// output stays small however late the interrupt comes.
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
  const char* runningWhen;  // logged by the unit once the run is held
  const char* message;
  bool betweenSteps;        // the unit returns from its calls, slowly
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.tag; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

// Slow from t = 0.5 on a 0.01 grid up to 1000: at most 100001 rows (a few
// MB) even if the interrupt never came.
const double kSlowFrom = 0.5;
const double kInterval = 0.01;
const double kStopTime = 1000;

TEST_P(Interrupt, EndsTheRunWithStatus130) {
  const InterruptCase& c = GetParam();
  std::vector<std::string> args{HOST_FIXTURE_FMU};
  args.insert(args.end(), c.args.begin(), c.args.end());
  hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args);
  if (!hosttest::waitForText(run.errors, c.runningWhen, 60)) {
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
  if (c.betweenSteps) {
    // Every row before the slow part is kept, complete (readRun checks each
    // one) and on the grid; the rest are in order and short of the stop.
    const size_t before = static_cast<size_t>(kSlowFrom / kInterval);
    ASSERT_GE(r.rows.size(), before);
    for (size_t k = 0; k < before; ++k) EXPECT_EQ(r.rows[k][0], static_cast<double>(k) * kInterval);
    for (size_t i = 1; i < r.rows.size(); ++i) EXPECT_LE(r.rows[i - 1][0], r.rows[i][0]);
    EXPECT_LT(r.rows.back()[0], kStopTime);
  }
}

std::vector<std::string> slowRun(const char* type) {
  return {"--interface-type", type, "--stop-time", std::to_string(kStopTime), "--output-interval",
          std::to_string(kInterval), "--output-variables", "x", "--start-value", "slowFrom",
          std::to_string(kSlowFrom)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interrupt,
    ::testing::Values(
        // Long runs, interrupted between two steps: the rows so far are kept.
        InterruptCase{"between_steps_cs", slowRun("cs"), "slow from t = ",
                      "vexsim: interrupted by SIGINT at t = ", true},
        InterruptCase{"between_steps_me", slowRun("me"), "slow from t = ",
                      "vexsim: interrupted by SIGINT at t = ", true},
        // The unit never returns from a call: vexsim ends without it.
        InterruptCase{"stuck_unit_cs",
                      {"--interface-type", "cs", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      "the unit did not return within 2 s", false},
        InterruptCase{"stuck_unit_me",
                      {"--interface-type", "me", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      "the unit did not return within 2 s", false}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
