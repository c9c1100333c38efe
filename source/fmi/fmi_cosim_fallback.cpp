// Weak fallbacks for Co-Simulation routines that the stepping code provides.
// They refuse the request with a clear message; the stepping code's own
// definitions take their place when it is linked in.
#include "fmi/cosim_step.h"

namespace {

fmi2Status unavailable(FmuInstance *instance, const char *name) {
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: Co-Simulation stepping is not available", name);
    return fmi2Error;
}

}  // namespace

__attribute__((weak)) fmi2Status cosimDoStep(FmuInstance *instance, double, double, int) {
    return unavailable(instance, "fmi2DoStep");
}

__attribute__((weak)) fmi2Status initializeCoSimulation(FmuInstance *instance, double, double, int32_t, double) {
    return unavailable(instance, "fmi2EnterInitializationMode");
}

__attribute__((weak)) fmi2Status cosimCancelStep(FmuInstance *instance) {
    instanceLog(instance, instance->instanceName, fmi2Discard, "",
                "%s: asynchronous execution of fmiDoStep is not supported", "fmi2CancelStep");
    return fmi2Discard;
}

__attribute__((weak)) fmi2Status cosimSetRealInputDerivatives(FmuInstance *instance, const fmi2ValueReference[],
                                                              size_t, const fmi2Integer[], const fmi2Real[]) {
    return unavailable(instance, "fmi2SetRealInputDerivatives");
}

__attribute__((weak)) fmi2Status cosimGetRealOutputDerivatives(FmuInstance *instance, const fmi2ValueReference[],
                                                               size_t, const fmi2Integer[], fmi2Real[]) {
    return unavailable(instance, "fmi2GetRealOutputDerivatives");
}
