// One instance of a unit: instantiation, status checks and release.
#pragma once

#include <stdexcept>
#include <string>

#include "fmi2_functions.h"
#include "fmi_logger.h"
#include "model_description.h"
#include "options.h"

namespace vexsim {

// The unit's own failure: a call that returned a status the simulation
// cannot go on with, or a value it cannot use (a refused variable, a NaN).
// An input value may bring it about, so a failed run with an input file
// then names the inputs the unit had; the host's own failures are other
// exceptions.
struct FmiCallError : std::runtime_error {
  FmiCallError(const std::string& what, fmi2Status s) : std::runtime_error(what), status(s) {}
  fmi2Status status;
};

class UnitInstance {
 public:
  // Calls fmi2Instantiate with the model identifier as instance name and, when
  // logging is asked for, fmi2SetDebugLogging for all categories.
  UnitInstance(const ModelDescription& description, const Fmi2Functions& functions,
               InterfaceType type, const std::string& resourceUri, bool logging);
  // fmi2FreeInstance, unless the unit reported fmi2Fatal.
  ~UnitInstance();
  UnitInstance(const UnitInstance&) = delete;
  UnitInstance& operator=(const UnitInstance&) = delete;

  fmi2Component component() const { return component_; }
  const Fmi2Functions& fmi() const { return functions_; }
  const ModelDescription& description() const { return description_; }

  // Returns OK, Warning and Discard; throws FmiCallError naming the function
  // and the time on Error, Fatal and Pending. Inline for fmi2OK: Model
  // Exchange checks several calls per right-hand side.
  fmi2Status check(fmi2Status status, const char* function, double time) {
    return status == fmi2OK ? status : checkOther(status, function, time);
  }

 private:
  fmi2Status checkOther(fmi2Status status, const char* function, double time);

  const ModelDescription& description_;
  const Fmi2Functions& functions_;
  LoggerContext loggerContext_;
  fmi2CallbackFunctions callbacks_{};
  fmi2Component component_ = nullptr;
  bool fatal_ = false;
};

}  // namespace vexsim
