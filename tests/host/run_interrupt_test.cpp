// vexsim interrupted with Ctrl-C (SIGINT), SIGTERM or a hang-up (SIGHUP):
// the run ends soon with 128 + the signal, whether it is between steps or
// stuck in a call of the unit, and leaves no unpacked FMU folder behind.
//
// Each run is held where it is interrupted by the test unit itself (slow
// steps, or a call that does not return), which says so once on stderr: the
// test waits for that line, not for a growing result file, and the runs'
// output stays small however late the interrupt comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_helpers.h"

namespace {

struct InterruptCase {
  const char* tag;
  int signal;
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

TEST_P(Interrupt, EndsTheRunWith128PlusTheSignal) {
  const InterruptCase& c = GetParam();
  std::vector<std::string> args{HOST_FIXTURE_FMU};
  args.insert(args.end(), c.args.begin(), c.args.end());
  hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args);
  if (!hosttest::waitForText(run.errors, c.runningWhen, 60)) {
    hosttest::waitForExit(run, 0);
    FAIL() << "the run did not get under way: " << hosttest::readRun(-1, run.output, run.errors).errors;
  }
  kill(run.pid, c.signal);
  // Generous: it is about ending at all, not about speed.
  bool bySignal = false;
  const int exitCode = hosttest::waitForExit(run, 30, &bySignal);
  hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_FALSE(bySignal) << "ended by the signal itself, not by vexsim";
  EXPECT_EQ(r.exitCode, 128 + c.signal) << r.errors;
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
        InterruptCase{"between_steps_cs", SIGINT, slowRun("cs"), "slow from t = ",
                      "vexsim: interrupted by SIGINT at t = ", true},
        InterruptCase{"between_steps_me", SIGINT, slowRun("me"), "slow from t = ",
                      "vexsim: interrupted by SIGINT at t = ", true},
        // A hang-up (the terminal closed, `kill -HUP`) as SIGTERM: 129.
        InterruptCase{"between_steps_cs_hangup", SIGHUP, slowRun("cs"), "slow from t = ",
                      "vexsim: interrupted by SIGHUP at t = ", true},
        InterruptCase{"between_steps_me_sigterm", SIGTERM, slowRun("me"), "slow from t = ",
                      "vexsim: interrupted by SIGTERM at t = ", true},
        // The unit never returns from a call: vexsim ends without it.
        InterruptCase{"stuck_unit_cs", SIGINT,
                      {"--interface-type", "cs", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      "the unit did not return within 2 s", false},
        InterruptCase{"stuck_unit_me", SIGINT,
                      {"--interface-type", "me", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      "the unit did not return within 2 s", false},
        InterruptCase{"stuck_unit_me_hangup", SIGHUP,
                      {"--interface-type", "me", "--start-value", "hangAt", "0.5"}, "hanging at t",
                      "the unit did not return within 2 s", false}),
    [](const auto& info) { return std::string(info.param.tag); });

// Standard output is a pipe whose reader has stopped: vexsim waits to write
// its rows when Ctrl-C comes. It says that its output was not being read (not
// that the unit did not return), ends with status 130, removes the unpacked
// FMU, and what the pipe holds ends on a whole row, also when rows are longer
// than the pipe takes in one atomic write.
TEST(Interrupt, StalledStandardOutputEndsOnAWholeRow) {
  struct Case {
    const char* tag;
    const char* type;
    std::string variables;
  };
  std::string wide = "x";
  for (int i = 0; i < 300; ++i) wide += ",x";  // rows of about 5 KB
  const Case cases[] = {{"stalled_output_cs", "cs", "x,v"},
                        {"stalled_output_me", "me", "x,v"},
                        {"stalled_output_long_rows", "cs", wide}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Far more rows than the pipe and vexsim's own buffer hold.
    hosttest::BackgroundRun run = hosttest::startVexsim(
        c.tag,
        {HOST_FIXTURE_FMU, "--interface-type", c.type, "--stop-time", "1000", "--output-interval",
         "0.01", "--output-variables", c.variables},
        fds[1]);
    close(fds[1]);
    // The header is written at once; once rows arrived too, vexsim is
    // writing more than the pipe takes: it waits for the reader from there
    // on, wherever the interrupt finds it.
    const int header = static_cast<int>(std::string("time,\n").size() + c.variables.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    while (std::chrono::steady_clock::now() < end && ioctl(fds[0], FIONREAD, &queued) == 0 &&
           queued <= header)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(queued, header) << c.tag << ": no rows arrived";
    kill(run.pid, SIGINT);
    const int exitCode = hosttest::waitForExit(run, 30);

    std::string output;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    std::ofstream(run.output, std::ios::binary) << output;
    hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
    EXPECT_EQ(r.exitCode, 130) << c.tag << ": " << r.errors;
    EXPECT_NE(r.errors.find("vexsim: interrupted by SIGINT at t = "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("; standard output was not being read: the last "), std::string::npos)
        << c.tag << ": " << r.errors;
    EXPECT_EQ(r.errors.find("the unit did not return"), std::string::npos) << c.tag << ": " << r.errors;
    ASSERT_FALSE(output.empty()) << c.tag;
    EXPECT_EQ(output.back(), '\n') << c.tag << ": the output ends in part of a row";
    for (size_t k = 1; k < r.rows.size(); ++k) EXPECT_LE(r.rows[k - 1][0], r.rows[k][0]) << c.tag;
    EXPECT_TRUE(std::filesystem::is_empty(run.tmpFolder)) << c.tag << ": the unpacked FMU was left behind";
  }
}

// A second Ctrl-C while the first waits for a stuck unit ends vexsim at once,
// and still removes the unpacked FMU.
TEST(Interrupt, SecondInterruptStillRemovesTheUnpackedFolder) {
  for (const char* type : {"cs", "me"}) {
    const std::string tag = std::string("second_interrupt_") + type;
    hosttest::BackgroundRun run = hosttest::startVexsim(
        tag, {HOST_FIXTURE_FMU, "--interface-type", type, "--start-value", "hangAt", "0.5"});
    ASSERT_TRUE(hosttest::waitForText(run.errors, "hanging at t", 60)) << tag;
    kill(run.pid, SIGINT);
    // The second must come as a second, not merge with the first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hosttest::signalPending(run.pid, SIGINT) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(run.pid, SIGINT);
    const int exitCode = hosttest::waitForExit(run, 30);
    hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
    EXPECT_EQ(r.exitCode, 130) << tag << ": " << r.errors;
    // (Only a machine too loaded to send the second within the grace period
    // after the first would see the first end the run.)
    EXPECT_TRUE(r.errors.find("vexsim: interrupted again; ending at once") != std::string::npos ||
                r.errors.find("the unit did not return within 2 s") != std::string::npos)
        << tag << ": " << r.errors;
    EXPECT_TRUE(std::filesystem::is_empty(run.tmpFolder)) << tag << ": the unpacked FMU was left behind";
  }
}

// Started with hang-ups ignored (`nohup vexsim ...`), vexsim keeps them
// ignored: a hang-up does not end the run, the Ctrl-C after it does. (Were
// the hang-up taken, it would be the first of the two to arrive.)
TEST(Interrupt, HangUpIgnoredAtStartStaysIgnored) {
  hosttest::BackgroundRun run =
      hosttest::startVexsim("hangup_ignored", [] {
        std::vector<std::string> args{HOST_FIXTURE_FMU};
        const std::vector<std::string> slow = slowRun("cs");
        args.insert(args.end(), slow.begin(), slow.end());
        return args;
      }(), -1, [] { signal(SIGHUP, SIG_IGN); });
  if (!hosttest::waitForText(run.errors, "slow from t = ", 60)) {
    hosttest::waitForExit(run, 0);
    FAIL() << "the run did not get under way";
  }
  kill(run.pid, SIGHUP);
  kill(run.pid, SIGINT);
  const int exitCode = hosttest::waitForExit(run, 30);
  hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_EQ(r.exitCode, 130) << r.errors;
  EXPECT_NE(r.errors.find("vexsim: interrupted by SIGINT at t = "), std::string::npos) << r.errors;
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{});
}

}  // namespace
