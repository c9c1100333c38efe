#include "interrupt.h"

#include <csignal>
#include <stdexcept>

namespace vexsim {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void onInterrupt(int signal) {
  if (interruptSignal != 0) {
    // A second interrupt: give up at once with the default action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  interruptSignal = signal;
}

}  // namespace

void installInterruptHandlers() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

void checkInterrupt() {
  if (interruptSignal != 0) throw std::runtime_error("interrupted");
}

}  // namespace vexsim
