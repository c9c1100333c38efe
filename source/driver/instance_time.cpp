// Setting an instance's time: fmi2SetTime, the Co-Simulation start and the
// fixed steps of inline integration.
#include "driver/fmu_instance.h"

void fmiSetTime(FmuInstance *instance, double time) {
    const char *name = "fmi2SetTime";
    // A model without states has no continuous-time phase of its own: a new
    // time after a converged event iteration takes it there (the transition
    // moves only from there). Which phases may set the time at all is the
    // FMI layer's entry check.
    if (instance->nX == 0 && phaseEnterContinuousTime(instance)) continuousTimeEntered(instance);
    instance->time = time;
    pointChanged(instance);
    instance->jacobianStale = 1;
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s to %g", name, time);
}
