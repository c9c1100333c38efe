// Everything between the parsed options and the exit code.
#pragma once

#include "options.h"

namespace vexsim {

// Prepares the unit (unpacking an archive when needed), checks the requested
// names and values against its description, runs it and writes the results.
// Returns the exit code; failures throw std::exception with a clear text.
int runUnit(const Options& options);

}  // namespace vexsim
