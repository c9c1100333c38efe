/*
 * Creates one instance of a unit through its FMI 2 functions and turns the statuses of its calls
 * into exceptions. The constructor fills the callback table with the logger, allocation wrappers
 * and a logger context pointing at the description, then instantiates. checkOther throws
 * FmiCallError on failure and records fmi2Fatal, so the destructor then skips fmi2FreeInstance.
 */
#include "unit_instance.h"

#include <cstdlib>

#include "numbers.h"

namespace vexsim {

namespace {

// calloc, so every block the unit asks for comes back zeroed.
void* allocateMemory(size_t count, size_t size) { return std::calloc(count, size); }
void freeMemory(void* p) { std::free(p); }

std::string failureText(fmi2Status status, const char* function, double time) {
  return std::string(function) + " failed with status fmi2" + statusName(status) + " at t = " +
         formatDouble(time);
}

}  // namespace

UnitInstance::UnitInstance(const ModelDescription& description, const Fmi2Functions& functions,
                           InterfaceType type, const std::string& resourceUri, bool logging)
    : description_(description), functions_(functions) {
  // The member's address serves as the component environment, valid for the instance's whole life,
  // since UnitInstance can be neither copied nor assigned.
  loggerContext_.description = &description_;
  callbacks_.logger = fmiLogger;
  callbacks_.allocateMemory = allocateMemory;
  callbacks_.freeMemory = freeMemory;
  callbacks_.stepFinished = nullptr;
  callbacks_.componentEnvironment = &loggerContext_;
  bool me = type == InterfaceType::ModelExchange;
  const std::string& identifier = me ? description.meModelIdentifier : description.csModelIdentifier;
  component_ = functions_.Instantiate(identifier.c_str(), me ? fmi2ModelExchange : fmi2CoSimulation,
                                      description.guid.c_str(), resourceUri.c_str(), &callbacks_,
                                      fmi2False, logging ? fmi2True : fmi2False);
  if (!component_) throw FmiCallError("fmi2Instantiate failed (it returned no instance)", fmi2Error);
  if (logging) check(functions_.SetDebugLogging(component_, fmi2True, 0, nullptr), "fmi2SetDebugLogging", 0);
}

UnitInstance::~UnitInstance() {
  if (component_ && !fatal_) functions_.FreeInstance(component_);
}

fmi2Status UnitInstance::checkOther(fmi2Status status, const char* function, double time) {
  switch (status) {
    case fmi2OK:
    case fmi2Warning:
    case fmi2Discard:
      return status;
    case fmi2Fatal:
      // Recorded before the throw below, so that the destructor no longer frees the instance.
      fatal_ = true;
      break;
    default:
      break;
  }
  // Any value outside the enum's named statuses is reported by its number.
  if (status != fmi2Error && status != fmi2Fatal && status != fmi2Pending)
    throw FmiCallError(std::string(function) + " returned an unknown status " +
                           std::to_string(static_cast<int>(status)),
                       fmi2Error);
  throw FmiCallError(failureText(status, function, time), status);
}

}  // namespace vexsim
