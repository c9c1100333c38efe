// The saved states an instance has handed out and not freed yet: every state
// pointer a host passes is looked up here before anything reads it, and
// fmi2FreeFMUstate and fmi2FreeInstance give them back. The refusals that
// all state functions share are here too.
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"

bool refusedForResults(FmuInstance *instance, const char *name) {
    if (!instance->resultGeneration) return false;
    instanceLog(instance, instance->instanceName, fmi2Warning, "",
                "%s failed, FMU uses internal result generation; this is not possible to combine with %s", name, name);
    return true;
}

// Nothing is done without the argument: fmi2Error, the instance runs on.
CallStatus nullArgument(FmuInstance *instance, const char *name, const char *what) {
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s == NULL", name, what);
    return CALL_ERROR;
}

// The host's pointer is compared with the states this instance handed out
// before anything reads it: a stale pointer (freed already), one of another
// instance (made with that instance's allocator) or garbage is refused
// without being touched.
bool unknownState(FmuInstance *instance, const void *state, const char *name) {
    for (const SavedState *held = instance->heldStates; held != nullptr; held = held->heldNext)
        if (held == state) return false;
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: FMUstate is not a state of this instance", name);
    return true;
}

void holdState(FmuInstance *instance, SavedState *state) {
    state->heldNext = instance->heldStates;
    instance->heldStates = state;
}

namespace {

// Takes a state off the instance's list (it is on it: unknownState said so).
void dropState(FmuInstance *instance, const SavedState *state) {
    for (SavedState **link = &instance->heldStates; *link != nullptr; link = &(*link)->heldNext)
        if (*link == state) {
            *link = state->heldNext;
            return;
        }
}

}  // namespace

void releaseHeldStates(FmuInstance *instance) {
    while (instance->heldStates != nullptr) {
        SavedState *state = instance->heldStates;
        instance->heldStates = state->heldNext;
        releaseStateCopy(instance, state);
    }
    if (instance->spareState != nullptr) releaseStateCopy(instance, instance->spareState);
    instance->spareState = nullptr;
    if (instance->spareRecord != nullptr) releaseRecord(instance, instance->spareRecord);
    instance->spareRecord = nullptr;
}

SavedState *newStateCopy(FmuInstance *instance) {
    // Every user of a new state writes all of its values (a save, an
    // image), so the storage of a freed one serves as it is.
    if (SavedState *spare = instance->spareState) {
        instance->spareState = nullptr;
        return spare;
    }
    return makeRecord<SavedState>(instance);
}

static CallStatus freeFMUstate(FmuInstance *instance, fmi2FMUstate *FMUstate) {
    if (FMUstate == nullptr || *FMUstate == nullptr) return CALL_OK;
    if (unknownState(instance, *FMUstate, "fmi2FreeFMUstate")) return CALL_ERROR;
    auto *state = static_cast<SavedState *>(*FMUstate);
    dropState(instance, state);
    if (instance->spareState == nullptr)
        instance->spareState = state;
    else
        releaseStateCopy(instance, state);
    *FMUstate = nullptr;
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s", "fmi2FreeFMUstate");
    return CALL_OK;
}

FMI2_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
    return guardedCall(c, FmiCall::FreeFMUstate,
                       [&](FmuInstance *instance) { return freeFMUstate(instance, FMUstate); });
}
