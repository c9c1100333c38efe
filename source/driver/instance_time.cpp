// Setting an instance's time: fmi2SetTime, the Co-Simulation start and the
// fixed steps of inline integration.
#include "driver/fmu_instance.h"

fmi2Status fmiSetTime(FmuInstance *instance, double time) {
    const char *name = "fmi2SetTime";
    if (instance->state == FMI_STATE_EVENT_DONE) {
        if (instance->nX > 0) {
            instanceLog(instance, instance->instanceName, fmi2Warning, "",
                        "%s: only allowed for discrete models when not in continuous time mode", name);
            return fmi2Warning;
        }
        instance->state = FMI_STATE_CONTINUOUS;
    }
    if (instance->state != FMI_STATE_INSTANTIATED && instance->state != FMI_STATE_CONTINUOUS) {
        instanceLog(instance, instance->instanceName, fmi2Warning, "", "%s: not allowed in this state", name);
        return fmi2Warning;
    }
    instance->time = time;
    instance->level = 0;
    instance->jacobianStale = 1;
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s to %g", name, time);
    return fmi2OK;
}
