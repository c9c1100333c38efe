// A parameter a Model Exchange host changed and the model has not evaluated,
// between events: the settings word that holds it back from the event
// evaluations there, and the event it waits for.
#include "driver/fmu_instance.h"

namespace {

// The model block counts the parameter changes it has evaluated; the
// setters count those made.
bool parameterChangeUnevaluated(const FmuInstance *instance) {
    const ModelData *md = instance->modelData;
    return md != nullptr && md->lastParameterChangeCount != instance->IUSER[IUSER_PARAMETER_CHANGES];
}

}  // namespace

void parametersChangedByHost(FmuInstance *instance) {
    if (instance->phase == InstancePhase::Continuous) instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] = 1;
}

void continuousTimeEntered(FmuInstance *instance) {
    if (parameterChangeUnevaluated(instance)) instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] = 1;
}

void clearContinuousTimeChange(FmuInstance *instance) { instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] = 0; }
