#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "numbers.h"

namespace vexsim {

namespace {

std::atomic<int> arrivedSignal{0};
std::atomic<int> secondSignal{0};
std::atomic<bool> waitingForOutput{false};
// The handler tells the watchdog through this pipe (write is safe in a
// signal handler, a condition variable is not).
int wakeWatchdog[2] = {-1, -1};

// Guards the folder list and the end of the run against the watchdog.
std::mutex& cleanupMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& cleanupFolders() {
  static std::vector<std::string> folders;
  return folders;
}
bool runFinished = false;

// The signals that end a run in order. SIGINT and SIGTERM are taken
// whatever the parent left them as: they are how a run is stopped, and a
// SIGTERM ignored by accident would only make a batch system follow it with
// SIGKILL, which leaves the unpacked FMU behind. The others are taken
// because by default they end the process on the spot; one the parent
// ignores cannot do that, and stays ignored as the parent asked (SIGHUP
// under nohup, which exists for exactly this).
struct HandledSignal {
  int number;
  const char* name;
  bool evenIfIgnored;
};
constexpr HandledSignal kHandledSignals[] = {
    {SIGINT, "SIGINT", true},     {SIGTERM, "SIGTERM", true},   {SIGHUP, "SIGHUP", false},
    {SIGQUIT, "SIGQUIT", false},  {SIGUSR1, "SIGUSR1", false},  {SIGUSR2, "SIGUSR2", false},
    {SIGALRM, "SIGALRM", false}};

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& s : kHandledSignals) sigaddset(&set, s.number);
  return set;
}

extern "C" void onInterrupt(int signal) {
  int expected = 0;
  const bool first = arrivedSignal.compare_exchange_strong(expected, signal);
  if (!first) {
    // A second interrupt: the watchdog ends vexsim at once (removing files
    // is no work for a signal handler); without one, the default action.
    expected = 0;
    secondSignal.compare_exchange_strong(expected, signal);
    if (wakeWatchdog[1] < 0) {
      std::signal(signal, SIG_DFL);
      std::raise(signal);
      return;
    }
  }
  const char byte = 1;
  if (wakeWatchdog[1] >= 0) (void)!write(wakeWatchdog[1], &byte, 1);
}

// Whether a second interrupt arrives within the milliseconds.
bool secondInterruptWithin(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (secondSignal.load() != 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{wakeWatchdog[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char byte = 0;
      (void)!read(wakeWatchdog[0], &byte, 1);
    }
  }
}

// Waits for the first interrupt, then gives the run the grace period to end
// by itself; a unit stuck in a call, or output nobody reads, is not waited
// for any longer, and a second interrupt ends the wait at once.
void watchdog() {
  char byte = 0;
  while (read(wakeWatchdog[0], &byte, 1) != 1) {
  }
  const bool again = secondInterruptWithin(1000 * kInterruptGraceSeconds);
  std::lock_guard<std::mutex> lock(cleanupMutex());
  if (runFinished) return;
  if (again)
    std::fprintf(stderr, "vexsim: interrupted again; ending at once without freeing the unit\n");
  else if (waitingForOutput.load())
    std::fprintf(stderr,
                 "vexsim: interrupted; vexsim's own output was blocked for %d s (nothing read "
                 "it), ending without freeing the unit (the output may end in part of a row)\n",
                 kInterruptGraceSeconds);
  else
    std::fprintf(stderr,
                 "vexsim: interrupted; the unit did not return within %d s, ending without "
                 "freeing it (the result file may lack its last rows)\n",
                 kInterruptGraceSeconds);
  std::error_code ignored;
  for (const std::string& folder : cleanupFolders()) std::filesystem::remove_all(folder, ignored);
  std::fflush(stderr);
  _exit(128 + (again ? secondSignal.load() : arrivedSignal.load()));
}

}  // namespace

void installInterruptHandlers() {
  const sigset_t handled = handledSet();
  if (wakeWatchdog[0] < 0 && pipe2(wakeWatchdog, O_CLOEXEC) != 0) wakeWatchdog[0] = wakeWatchdog[1] = -1;
  if (wakeWatchdog[0] >= 0) {
    // The watchdog never takes the signals itself: it is started with them
    // blocked, so the handler runs on a thread of the run.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &handled, &previous);
    std::thread(watchdog).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const HandledSignal& s : kHandledSignals) {
    struct sigaction before {};
    if (s.evenIfIgnored || (sigaction(s.number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN))
      sigaction(s.number, &action, nullptr);
  }
  // A mask inherited from the parent (a batch system or a program that
  // blocked them for itself) would hold them back for the whole run: the
  // run's threads take them from here on. One already waiting is taken now.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

int interruptSignal() { return arrivedSignal.load(); }

Interrupted interruption(double time, const std::string& outcome) {
  const int signal = arrivedSignal.load();
  const char* name = "a signal";
  for (const HandledSignal& s : kHandledSignals)
    if (s.number == signal) name = s.name;
  return Interrupted(
      std::string("interrupted by ") + name + " at t = " + formatDouble(time) + "; " + outcome,
      signal, time);
}

void checkInterrupt(double time) {
  if (arrivedSignal.load() != 0) throw interruption(time, "the results up to there are written");
}

OutputWait::OutputWait() { waitingForOutput.store(true); }
OutputWait::~OutputWait() { waitingForOutput.store(false); }

void finishInterruptHandling() {
  std::lock_guard<std::mutex> lock(cleanupMutex());
  runFinished = true;
}

void removeOnForcedExit(const std::string& folder) {
  std::lock_guard<std::mutex> lock(cleanupMutex());
  cleanupFolders().push_back(folder);
}

void removeFolderNow(const std::string& folder) {
  std::lock_guard<std::mutex> lock(cleanupMutex());
  auto& folders = cleanupFolders();
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace vexsim
