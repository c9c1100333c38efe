// The trace of FMI calls (--log-fmi-calls): one line on stderr per call
// vexsim makes, written when the call returns,
//   [call] fmi2DoStep(currentCommunicationPoint=0, communicationStepSize=0.1,
//          noSetFMUStatePriorToCurrentPoint=fmi2True) -> fmi2OK
// with the values the unit gave back among the arguments (only when it
// answered fmi2OK or fmi2Warning: after a failure they are not the unit's).
#pragma once

#include "fmi2_functions.h"

namespace vexsim {

// A table whose functions trace each call and pass it on to the unit's own
// functions, left untouched when tracing is not asked for, so that an
// untraced run calls the unit directly. The wrappers reach the unit's
// functions through the table given last (vexsim loads one unit per run).
Fmi2Functions tracedFunctions(const Fmi2Functions& unit);

}  // namespace vexsim
