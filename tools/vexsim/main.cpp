// vexsim: runs an FMI 2.0 unit (.fmu archive or bare library) in Model
// Exchange or Co-Simulation and writes the results as CSV.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "interrupt.h"
#include "run_unit.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vexsim::Options options;
  try {
    options = vexsim::parseOptions(args);
  } catch (const vexsim::UsageError& e) {
    std::fprintf(stderr, "vexsim: %s\nTry 'vexsim --help' for the options.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(vexsim::usageText(), stdout);
    return 0;
  }
  vexsim::installInterruptHandlers();
  try {
    return vexsim::runUnit(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vexsim: error: %s\n", e.what());
    return 1;
  }
}
