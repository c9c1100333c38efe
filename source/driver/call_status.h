// What the routines behind the FMI exports answer, the FMI layer's bodies and
// Co-Simulation stepping alike. The first four are the host's statuses;
// CALL_END_INSTANCE says that a failure was logged which ends the instance.
// The export turns the answer into the host's fmi2Status once, ending the
// instance where it says so.
#pragma once

#include "fmi2/fmi2_types.h"

enum CallStatus : int {
    CALL_OK = fmi2OK,
    CALL_WARNING = fmi2Warning,
    CALL_DISCARD = fmi2Discard,
    CALL_ERROR = fmi2Error,
    CALL_END_INSTANCE = 16,
};
