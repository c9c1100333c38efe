#include "interrupt.h"

#include <fcntl.h>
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

extern "C" void onInterrupt(int signal) {
  int expected = 0;
  if (!arrivedSignal.compare_exchange_strong(expected, signal)) {
    // A second interrupt: give up at once with the default action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  const char byte = 1;
  if (wakeWatchdog[1] >= 0) (void)!write(wakeWatchdog[1], &byte, 1);
}

// Waits for the first interrupt, then gives the run the grace period to end
// by itself; a unit stuck in a call is not waited for any longer.
void watchdog() {
  char byte = 0;
  while (read(wakeWatchdog[0], &byte, 1) != 1) {
  }
  std::this_thread::sleep_for(std::chrono::seconds(kInterruptGraceSeconds));
  std::lock_guard<std::mutex> lock(cleanupMutex());
  if (runFinished) return;
  std::fprintf(stderr,
               "vexsim: interrupted; the unit did not return within %d s, ending without "
               "freeing it (the result file may lack its last rows)\n",
               kInterruptGraceSeconds);
  std::error_code ignored;
  for (const std::string& folder : cleanupFolders()) std::filesystem::remove_all(folder, ignored);
  std::fflush(stderr);
  _exit(128 + arrivedSignal.load());
}

}  // namespace

void installInterruptHandlers() {
  if (wakeWatchdog[0] < 0 && pipe2(wakeWatchdog, O_CLOEXEC) != 0) wakeWatchdog[0] = wakeWatchdog[1] = -1;
  if (wakeWatchdog[0] >= 0) {
    // The watchdog never takes the signals itself: it is started with them
    // blocked, so the handler runs on a thread of the run.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread(watchdog).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return arrivedSignal.load(); }

void checkInterrupt(double time) {
  if (const int signal = arrivedSignal.load(); signal != 0)
    throw Interrupted(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                          " at t = " + formatDouble(time),
                      signal);
}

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
