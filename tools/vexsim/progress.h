// Percentage display on stderr for long runs, only when stderr is a terminal.
#pragma once

#include <chrono>

namespace vexsim {

class Progress {
 public:
  Progress(double start, double stop);
  ~Progress();
  void update(double time);

 private:
  double start_, stop_;
  bool enabled_;
  bool shown_ = false;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point begin_;
};

}  // namespace vexsim
