// The 44 functions of an FMI 2.0 unit, resolved from a loaded library.
#pragma once

#include <string>

#include "fmi2/fmi2_types.h"

#define VEXSIM_FMI2_FUNCTIONS(X)                                                              \
  X(GetTypesPlatform) X(GetVersion) X(SetDebugLogging) X(Instantiate) X(FreeInstance)         \
  X(SetupExperiment) X(EnterInitializationMode) X(ExitInitializationMode) X(Terminate)        \
  X(Reset) X(GetReal) X(GetInteger) X(GetBoolean) X(GetString) X(SetReal) X(SetInteger)       \
  X(SetBoolean) X(SetString) X(GetFMUstate) X(SetFMUstate) X(FreeFMUstate)                    \
  X(SerializedFMUstateSize) X(SerializeFMUstate) X(DeSerializeFMUstate)                       \
  X(GetDirectionalDerivative) X(EnterEventMode) X(NewDiscreteStates)                          \
  X(EnterContinuousTimeMode) X(CompletedIntegratorStep) X(SetTime) X(SetContinuousStates)     \
  X(GetDerivatives) X(GetEventIndicators) X(GetContinuousStates)                              \
  X(GetNominalsOfContinuousStates) X(SetRealInputDerivatives) X(GetRealOutputDerivatives)     \
  X(DoStep) X(CancelStep) X(GetStatus) X(GetRealStatus) X(GetIntegerStatus)                   \
  X(GetBooleanStatus) X(GetStringStatus)

namespace vexsim {

struct Fmi2Functions {
#define VEXSIM_DECLARE_POINTER(name) fmi2##name##TYPE* name = nullptr;
  VEXSIM_FMI2_FUNCTIONS(VEXSIM_DECLARE_POINTER)
#undef VEXSIM_DECLARE_POINTER
};

// A unit library opened with dlopen; closed again on destruction.
class UnitLibrary {
 public:
  // Opens the library and resolves every fmi2 function; throws
  // std::runtime_error naming the library or the missing symbol.
  explicit UnitLibrary(const std::string& path);
  ~UnitLibrary();
  UnitLibrary(const UnitLibrary&) = delete;
  UnitLibrary& operator=(const UnitLibrary&) = delete;

  const Fmi2Functions& functions() const { return functions_; }

 private:
  void* handle_ = nullptr;
  Fmi2Functions functions_;
};

}  // namespace vexsim
