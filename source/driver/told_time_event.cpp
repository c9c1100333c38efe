// The next time event a Model Exchange host was told, the check that a
// parameter change it did not evaluate in event mode has not moved it, and
// the event a change made in continuous-time mode waits for.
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

void parametersChangedByHost(FmuInstance *instance) {
    if (instance->phase == InstancePhase::Continuous) instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] = 1;
}

void clearContinuousTimeChecks(FmuInstance *instance) {
    instance->timeEventCheck = 0;
    instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] = 0;
}

bool toldTimeEventStale(const FmuInstance *instance) {
    return parameterChangeUnevaluated(instance) ||
           !(instance->DUSER[DUSER_NEXT_TIME_EVENT] == instance->toldTimeEvent);
}
