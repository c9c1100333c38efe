// The signals vexsim ends a run on, whatever state the parent left them in.
//
// A signal mask is inherited: a batch system or a program that blocked
// SIGINT, SIGTERM or SIGHUP for itself used to leave vexsim deaf to them for
// the whole run. They are unblocked at start. SIGQUIT, SIGUSR1, SIGUSR2 and
// SIGALRM, which by default end a process on the spot (leaving the unpacked
// FMU behind), end the run as SIGTERM does: a message, the unpacked folder
// removed, 128 + the signal. SIGINT and SIGTERM are taken even when the
// parent ignored them; the others stay ignored when they were ignored at
// start (as SIGHUP under nohup), since ignored they cannot end vexsim.
//
// Each run is held by the test unit's slow steps (or a call that does not
// return), which it says once on stderr, as in the interrupt tests.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_helpers.h"

namespace {

enum class AtStart { Default, Blocked, Ignored };

struct SignalCase {
  const char* tag;
  int signal;          // sent to the run
  AtStart atStart;     // how the parent leaves it
  int followUp;        // sent after it when it is to have no effect (0: none)
  int endsWith;        // the signal the run ends on
  bool stuckUnit;      // held in a call that does not return, else in slow steps
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.tag; }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
  }
  return "?";
}

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, EndTheRunInOrder) {
  const SignalCase& c = GetParam();
  std::vector<std::string> args{HOST_FIXTURE_FMU, "--interface-type", "cs", "--output-variables", "x"};
  if (c.stuckUnit) {
    args.insert(args.end(), {"--start-value", "hangAt", "0.5"});
  } else {
    // Slow from t = 0.5, up to 100001 rows: it does not end by itself.
    args.insert(args.end(), {"--stop-time", "1000", "--output-interval", "0.01", "--start-value",
                             "slowFrom", "0.5"});
  }
  const int signal = c.signal;
  const AtStart atStart = c.atStart;
  hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args, -1, [signal, atStart] {
    if (atStart == AtStart::Blocked) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signal);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    } else if (atStart == AtStart::Ignored) {
      std::signal(signal, SIG_IGN);
    }
  });
  const char* const heldWhen = c.stuckUnit ? "hanging at t" : "slow from t = ";
  if (!hosttest::waitForText(run.errors, heldWhen, 60)) {
    hosttest::waitForExit(run, 0);
    FAIL() << c.tag << ": the run did not get under way";
  }
  kill(run.pid, c.signal);
  if (c.followUp != 0) {
    // Sent once the first is taken or dropped: two pending at once would be
    // taken lowest number first, whichever came first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hosttest::signalPending(run.pid, c.signal) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(run.pid, c.followUp);
  }
  // Generous: it is about ending at all, not about speed.
  bool bySignal = false;
  const int exitCode = hosttest::waitForExit(run, 30, &bySignal);
  const hosttest::RunResult r = hosttest::readRun(exitCode, run.output, run.errors);
  EXPECT_FALSE(bySignal) << c.tag << ": ended by the signal itself, not by vexsim";
  EXPECT_EQ(exitCode, 128 + c.endsWith) << c.tag << ": " << r.errors;
  const std::string message =
      c.stuckUnit ? "the unit did not return within 2 s"
                  : std::string("vexsim: interrupted by ") + signalName(c.endsWith) + " at t = ";
  EXPECT_NE(r.errors.find(message), std::string::npos) << c.tag << ": " << r.errors;
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{}) << c.tag;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Signals,
    ::testing::Values(
        // Blocked by the parent: unblocked, and taken.
        SignalCase{"blocked_sigint", SIGINT, AtStart::Blocked, 0, SIGINT, false},
        SignalCase{"blocked_sigterm", SIGTERM, AtStart::Blocked, 0, SIGTERM, false},
        SignalCase{"blocked_sighup", SIGHUP, AtStart::Blocked, 0, SIGHUP, false},
        SignalCase{"blocked_sigusr1", SIGUSR1, AtStart::Blocked, 0, SIGUSR1, false},
        SignalCase{"blocked_sigterm_stuck_unit", SIGTERM, AtStart::Blocked, 0, SIGTERM, true},
        // Ending the process by default: they end the run in order.
        SignalCase{"sigquit", SIGQUIT, AtStart::Default, 0, SIGQUIT, false},
        SignalCase{"sigusr1", SIGUSR1, AtStart::Default, 0, SIGUSR1, false},
        SignalCase{"sigusr2", SIGUSR2, AtStart::Default, 0, SIGUSR2, false},
        SignalCase{"sigalrm", SIGALRM, AtStart::Default, 0, SIGALRM, false},
        SignalCase{"sigquit_stuck_unit", SIGQUIT, AtStart::Default, 0, SIGQUIT, true},
        // Ignored by the parent: SIGTERM is taken all the same; SIGQUIT
        // stays ignored, and the SIGINT after it ends the run (were SIGQUIT
        // taken, it would be the first of the two to arrive).
        SignalCase{"ignored_sigterm", SIGTERM, AtStart::Ignored, 0, SIGTERM, false},
        SignalCase{"ignored_sigquit", SIGQUIT, AtStart::Ignored, SIGINT, SIGINT, false},
        SignalCase{"ignored_sigusr2", SIGUSR2, AtStart::Ignored, SIGINT, SIGINT, false}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
