// The Co-Simulation calls of the host: input and output derivatives, the
// entry of fmi2DoStep and fmi2CancelStep, and the status functions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_functions.h"

namespace {

FmuInstance *asInstance(fmi2Component c) { return static_cast<FmuInstance *>(c); }
const char *nameOf(const FmuInstance *instance) { return instance->instanceName; }

// The status functions belong to Co-Simulation: true (after the message)
// when the instance is missing or of the other type.
bool statusRefused(fmi2Component c, const char *name) {
    return c == nullptr || refusedAfterFatal(asInstance(c), name) ||
           wrongInterfaceType(asInstance(c), fmi2CoSimulation, name);
}

fmi2Status notSupported(fmi2Component c, const char *format, const char *name, int kind = -1) {
    if (statusRefused(c, name)) return fmi2Error;
    FmuInstance *instance = asInstance(c);
    if (kind < 0)
        instanceLog(instance, nameOf(instance), fmi2Discard, "", format, name);
    else
        instanceLog(instance, nameOf(instance), fmi2Discard, "", format, name, kind);
    return fmi2Discard;
}

const char *const kAsynchronous = "%s: not supported since asynchronous execution of fmiDoStep is not supported";
const char *const kUnknownKind = "%s: fmiStatusKind %d unknown";

}  // namespace

// The input and output derivatives live in the Co-Simulation integrator
// record; the stepping code checks and answers both calls.
FMI2_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[], fmi2Real value[]) {
    if (c == nullptr) return fmi2Error;
    if (refusedAfterFatal(asInstance(c), "fmi2GetRealOutputDerivatives")) return fmi2Error;
    if (wrongInterfaceType(asInstance(c), fmi2CoSimulation, "fmi2GetRealOutputDerivatives")) return fmi2Error;
    return fromCosim(asInstance(c), cosimGetRealOutputDerivatives(asInstance(c), vr, nvr, order, value));
}

FMI2_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], const fmi2Real value[]) {
    if (c == nullptr) return fmi2Error;
    if (wrongInterfaceType(asInstance(c), fmi2CoSimulation, "fmi2SetRealInputDerivatives")) return fmi2Error;
    if (refusedAfterError(asInstance(c), "fmi2SetRealInputDerivatives")) return fmi2Error;
    return fromCosim(asInstance(c), cosimSetRealInputDerivatives(asInstance(c), vr, nvr, order, value));
}

FMI2_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize,
                                  fmi2Boolean noSetFMUStatePriorToCurrentCommunicationPoint) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    if (wrongInterfaceType(instance, fmi2CoSimulation, "fmi2DoStep")) return fmi2Error;
    // A run that an error ended is not "terminated" in the model's sense (a
    // warning); a host stepping on must hear the failure.
    if (refusedAfterError(instance, "fmi2DoStep")) return fmi2Error;
    return fromCosim(instance, cosimDoStep(instance, currentCommunicationPoint, communicationStepSize,
                                           noSetFMUStatePriorToCurrentCommunicationPoint));
}

FMI2_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) {
    if (c == nullptr) return fmi2Error;
    if (wrongInterfaceType(asInstance(c), fmi2CoSimulation, "fmi2CancelStep")) return fmi2Error;
    if (refusedAfterError(asInstance(c), "fmi2CancelStep")) return fmi2Error;
    return fromCosim(asInstance(c), cosimCancelStep(asInstance(c)));
}

FMI2_EXPORT fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status *value) {
    return notSupported(c, kAsynchronous, "fmi2GetStatus");
}

FMI2_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value) {
    if (statusRefused(c, "fmi2GetRealStatus")) return fmi2Error;
    FmuInstance *instance = asInstance(c);
    if (s == fmi2LastSuccessfulTime && value != nullptr) {
        *value = instance->time;
        return fmi2OK;
    }
    return notSupported(c, kUnknownKind, "fmi2GetRealStatus", static_cast<int>(s));
}

FMI2_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer *value) {
    return notSupported(c, kUnknownKind, "fmi2GetIntegerStatus", static_cast<int>(s));
}

FMI2_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value) {
    if (statusRefused(c, "fmi2GetBooleanStatus")) return fmi2Error;
    FmuInstance *instance = asInstance(c);
    if (s == fmi2Terminated && value != nullptr) {
        *value = instance->terminated || instance->endedByError ? fmi2True : fmi2False;
        return fmi2OK;
    }
    return notSupported(c, kUnknownKind, "fmi2GetBooleanStatus", static_cast<int>(s));
}

FMI2_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String *value) {
    return notSupported(c, kAsynchronous, "fmi2GetStringStatus");
}
