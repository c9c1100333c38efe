// Everything between the parsed options and the exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "options.h"

namespace vexsim {

// A run that failed, with what the user should know beside the reason (the
// inputs the unit had then); main prints each of its lines on a line of its own.
struct RunFailure : std::runtime_error {
  RunFailure(const std::string& what, std::string context)
      : std::runtime_error(what), context(std::move(context)) {}
  std::string context;  // empty when there is nothing to add
};

// Prepares the unit (unpacking an archive when needed), checks the requested
// names and values against its description, runs it and writes the results.
// Returns the exit code; failures throw std::exception with a clear text.
int runUnit(const Options& options);

}  // namespace vexsim
