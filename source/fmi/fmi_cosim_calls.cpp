// The Co-Simulation calls of the host: input and output derivatives, the
// entry of fmi2DoStep and fmi2CancelStep, and the status functions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"

namespace {

CallStatus notSupported(FmuInstance *instance, const char *format, const char *name, int kind = -1) {
    if (kind < 0)
        instanceLog(instance, nameOf(instance), fmi2Discard, "", format, name);
    else
        instanceLog(instance, nameOf(instance), fmi2Discard, "", format, name, kind);
    return CALL_DISCARD;
}

// The kind a host passed, as a number: a host may pass a value outside the
// enumeration, which must not be read as an fmi2StatusKind (that would be
// undefined), so its bits are copied.
int kindOf(const fmi2StatusKind &s) {
    int kind = 0;
    static_assert(sizeof kind == sizeof s, "fmi2StatusKind is an int");
    std::memcpy(&kind, &s, sizeof kind);
    return kind;
}

const char *const kAsynchronous = "%s: not supported since asynchronous execution of fmiDoStep is not supported";
const char *const kUnknownKind = "%s: fmiStatusKind %d unknown";

// A query without a place for the answer: nothing is given, which a host
// must not take for an answer it cannot have.
CallStatus valueMissing(FmuInstance *instance, const char *name) {
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: value == NULL", name);
    return CALL_ERROR;
}

}  // namespace

// The input and output derivatives live in the Co-Simulation integrator
// record; the stepping code checks and answers both calls.
FMI2_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[], fmi2Real value[]) {
    return guardedCall(c, FmiCall::GetRealOutputDerivatives, [&](FmuInstance *instance) {
        return cosimGetRealOutputDerivatives(instance, vr, nvr, order, value);
    });
}

FMI2_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], const fmi2Real value[]) {
    return guardedCall(c, FmiCall::SetRealInputDerivatives, [&](FmuInstance *instance) {
        return cosimSetRealInputDerivatives(instance, vr, nvr, order, value);
    });
}

FMI2_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize,
                                  fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
    return guardedCall(c, FmiCall::DoStep, [&](FmuInstance *instance) {
        return cosimDoStep(instance, currentCommunicationPoint, communicationStepSize,
                           noSetFMUStatePriorToCurrentCommunicationPoint);
    });
}

FMI2_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) {
    return guardedCall(c, FmiCall::CancelStep, [](FmuInstance *instance) { return cosimCancelStep(instance); });
}

// A query without a place for its answer is the host's fault whatever it
// asks: it is refused before the kind is looked at.
FMI2_EXPORT fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status *value) {
    return guardedCall(c, FmiCall::GetStatus, [&](FmuInstance *instance) {
        if (value == nullptr) return valueMissing(instance, "fmi2GetStatus");
        return notSupported(instance, kAsynchronous, "fmi2GetStatus");
    });
}

FMI2_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value) {
    const int kind = kindOf(s);
    return guardedCall(c, FmiCall::GetRealStatus, [&](FmuInstance *instance) {
        if (value == nullptr) return valueMissing(instance, "fmi2GetRealStatus");
        if (kind == fmi2LastSuccessfulTime) {
            *value = instance->time;
            return CALL_OK;
        }
        return notSupported(instance, kUnknownKind, "fmi2GetRealStatus", kind);
    });
}

FMI2_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer *value) {
    const int kind = kindOf(s);
    return guardedCall(c, FmiCall::GetIntegerStatus, [&](FmuInstance *instance) {
        if (value == nullptr) return valueMissing(instance, "fmi2GetIntegerStatus");
        return notSupported(instance, kUnknownKind, "fmi2GetIntegerStatus", kind);
    });
}

FMI2_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value) {
    const int kind = kindOf(s);
    return guardedCall(c, FmiCall::GetBooleanStatus, [&](FmuInstance *instance) {
        if (value == nullptr) return valueMissing(instance, "fmi2GetBooleanStatus");
        if (kind == fmi2Terminated) {
            *value = instance->terminated || instance->phase == InstancePhase::EndedByError ? fmi2True : fmi2False;
            return CALL_OK;
        }
        return notSupported(instance, kUnknownKind, "fmi2GetBooleanStatus", kind);
    });
}

FMI2_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String *value) {
    return guardedCall(c, FmiCall::GetStringStatus, [&](FmuInstance *instance) {
        if (value == nullptr) return valueMissing(instance, "fmi2GetStringStatus");
        return notSupported(instance, kAsynchronous, "fmi2GetStringStatus");
    });
}
