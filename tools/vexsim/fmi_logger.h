// The logger callback handed to the unit.
#pragma once

#include "fmi2/fmi2_types.h"
#include "model_description.h"

namespace vexsim {

// What the logger needs to know; passed as componentEnvironment.
struct LoggerContext {
  const ModelDescription* description = nullptr;
};

// Formats the message with its arguments and writes
// "[status] instanceName category: message" to stderr. References "#r12#"
// (also #i, #b, #s) become variable names and "##" becomes "#".
extern "C" void fmiLogger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                          fmi2Status status, fmi2String category, fmi2String message, ...);

const char* statusName(fmi2Status status);

// Replaces value-reference markers in an already formatted message.
std::string expandReferences(const std::string& text, const ModelDescription* description);

}  // namespace vexsim
