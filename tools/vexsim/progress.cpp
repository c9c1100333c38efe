/*
 * Shows a run's progress as a percentage on stderr, only when stderr is a terminal and stop
 * exceeds start, and only once a quiet second has passed; the destructor blanks the line again.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexsim {

namespace {
// Runs shorter than this show nothing.
constexpr std::chrono::milliseconds kQuietPeriod(1000);
}  // namespace

Progress::Progress(double start, double stop)
    : start_(start), stop_(stop), enabled_(isatty(STDERR_FILENO) == 1 && stop > start),
      begin_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  // The spaces cover the widest text written, "vexsim: 100 %".
  if (shown_) std::fputs("\r              \r", stderr);
}

void Progress::update(double time) {
  if (!enabled_) return;
  if (!shown_ && std::chrono::steady_clock::now() - begin_ < kQuietPeriod) return;
  // For start 0, stop 10 and time 2.5 this gives 25.
  int percent = static_cast<int>(100.0 * (time - start_) / (stop_ - start_));
  // An unchanged percentage writes nothing, so most calls cost no output.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  shown_ = true;
  std::fprintf(stderr, "\rvexsim: %3d %%", percent);
  std::fflush(stderr);
}

}  // namespace vexsim
