// Ctrl-C, SIGTERM, a hang-up (SIGHUP), SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM
// end a run: between steps, so that the instance is freed,
// the results written so far are flushed and the unpacked FMU folder is
// removed; or, when the unit (or vexsim's own output) does not return within
// a grace period, at once with only the unpacked folders removed. A second
// interrupt ends vexsim immediately, also removing the unpacked folders.
#pragma once

#include <stdexcept>
#include <string>

namespace vexsim {

// How long a run may take after the first interrupt to reach its next step.
constexpr int kInterruptGraceSeconds = 2;

// The run ended because of a signal; main prints the message and exits with
// 128 + signal.
struct Interrupted : std::runtime_error {
  Interrupted(const std::string& what, int signal, double time)
      : std::runtime_error(what), signal(signal), time(time) {}
  int signal;
  double time;  // simulation time the run ended at
};

// "interrupted by SIGINT at t = 1.5; <outcome>", for the signal that arrived.
Interrupted interruption(double time, const std::string& outcome);

// Installs the handlers, unblocks the signals in a mask inherited from the
// parent and starts the watchdog that ends a stuck run. SIGINT and SIGTERM
// are taken even when the parent ignored them; the others, which are taken
// only because by default they would end vexsim without cleaning up, stay
// ignored when they were ignored at start (a hang-up under nohup).
void installInterruptHandlers();
// Throws Interrupted (naming the simulation time) when an interrupt arrived.
void checkInterrupt(double time);
// The signal that arrived, or 0.
int interruptSignal();
// Marks, while it lives, that vexsim waits to write its own output, so that
// a run ended for not returning says so rather than blame the unit.
class OutputWait {
 public:
  OutputWait();
  ~OutputWait();
  OutputWait(const OutputWait&) = delete;
  OutputWait& operator=(const OutputWait&) = delete;
};

// Stops the watchdog from acting: the run is over and vexsim exits.
void finishInterruptHandling();

// Folders the watchdog removes when it has to end vexsim itself.
void removeOnForcedExit(const std::string& folder);
// Removes the folder now (and forgets it), never at the same time as the
// watchdog does.
void removeFolderNow(const std::string& folder);

}  // namespace vexsim
