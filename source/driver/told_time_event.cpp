// The next time event a Model Exchange host was told, and the check that a
// parameter set in continuous-time mode has not moved it.
#include "driver/fmu_instance.h"

namespace {

// The model block counts the parameter changes it has evaluated; the
// setters count those made.
bool parameterChangeUnevaluated(const FmuInstance *instance) {
    const ModelData *md = instance->modelData;
    return md != nullptr && md->lastParameterChangeCount != instance->IUSER[IUSER_PARAMETER_CHANGES];
}

}  // namespace

void tellTimeEvent(FmuInstance *instance) {
    instance->toldTimeEvent = instance->DUSER[DUSER_NEXT_TIME_EVENT];
    instance->timeEventCheck =
        instance->phase == InstancePhase::Continuous && parameterChangeUnevaluated(instance) ? 1 : 0;
}

void watchTimeEvent(FmuInstance *instance) {
    if (instance->phase == InstancePhase::Continuous) instance->timeEventCheck = 1;
}

bool toldTimeEventStale(const FmuInstance *instance) {
    return parameterChangeUnevaluated(instance) ||
           !(instance->DUSER[DUSER_NEXT_TIME_EVENT] == instance->toldTimeEvent);
}
