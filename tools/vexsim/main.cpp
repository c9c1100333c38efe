// vexsim: runs an FMI 2.0 unit (.fmu archive or bare library) in Model
// Exchange or Co-Simulation and writes the results as CSV.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "csv_io.h"
#include "interrupt.h"
#include "run_unit.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
  // Before anything else takes descriptor 0, 1 or 2.
  const vexsim::ClosedStandardStreams closed = vexsim::reserveStandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  vexsim::Options options;
  try {
    options = vexsim::parseOptions(args);
  } catch (const vexsim::UsageError& e) {
    std::fprintf(stderr, "vexsim: %s\nTry 'vexsim --help' for the options.\n", e.what());
    return 2;
  }
  // What goes to a standard output closed at start would be lost on
  // /dev/null: refused before anything runs.
  if (closed.output && (options.help || options.version || options.outputFile.empty())) {
    std::fprintf(stderr, "vexsim: error: standard output is closed: %s\n",
                 options.help      ? "the help text cannot be written"
                 : options.version ? "the version cannot be written"
                                   : "the results cannot be written (give --output-file FILE)");
    return 1;
  }
  if (options.help || options.version) {
    // A text that did not reach its reader (a full disk, /dev/full) is a
    // failure a script must be able to see.
    const std::string text = options.help ? vexsim::usageText() : vexsim::versionText() + "\n";
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "vexsim: error: cannot write the %s to standard output: %s\n",
                   options.help ? "help text" : "version", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  for (const std::string& note : options.notes) std::fprintf(stderr, "vexsim: %s\n", note.c_str());
  vexsim::installInterruptHandlers();
  // A reader that goes away (`vexsim ... | head`) shows as a failed write
  // rather than ending vexsim at once, so that the run still frees the unit
  // and removes the unpacked FMU.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG and ends
  // the run through its error path, with a message and the unpacked FMU
  // removed, instead of the signal ending vexsim on the spot.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 1;
  try {
    status = vexsim::runUnit(options);
  } catch (const vexsim::UsageError& e) {
    // Found against the unit's description: still the command line's fault.
    std::fprintf(stderr, "vexsim: %s\nTry 'vexsim --help' for the options.\n", e.what());
    status = 2;
  } catch (const vexsim::OutputClosed&) {
    // Nobody reads the results any more: nothing to say.
    status = vexsim::kOutputClosedStatus;
  } catch (const vexsim::Interrupted& e) {
    std::fprintf(stderr, "vexsim: %s\n", e.what());
    status = 128 + e.signal;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vexsim: error: %s\n", e.what());
    // Each line of what the failure adds, as vexsim's own.
    if (const auto* failure = dynamic_cast<const vexsim::RunFailure*>(&e))
      for (size_t at = 0; at < failure->context.size();) {
        const size_t end = std::min(failure->context.find('\n', at), failure->context.size());
        std::fprintf(stderr, "vexsim: %.*s\n", static_cast<int>(end - at), failure->context.c_str() + at);
        at = end + 1;
      }
    // A failure brought on by the interrupt is reported as the interrupt.
    status = vexsim::interruptSignal() != 0 ? 128 + vexsim::interruptSignal() : 1;
  }
  vexsim::finishInterruptHandling();
  return status;
}
