// fmi2GetFMUstate and fmi2SetFMUstate: each prepares everything that can
// fail beside the instance (the records of fmi_state_records.cpp, the table
// objects of fmi_run_objects.cpp, the values of an ended run of
// fmi_ended_runs.cpp) and then commits what
// cannot fail. Serialised images of a state are in fmi_state_images.cpp, the
// list of the states an instance holds in fmi_held_states.cpp.
#include <cmath>
#include <string>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "driver/tunable_delays.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"

namespace {

bool integratorInUse(const FmuInstance *instance) {
    return instance->fmuType == fmi2CoSimulation && instance->IUSER[IUSER_INLINE_REQUEST] == 0;
}

// What the model computes from the states (outputs, derivatives,
// auxiliaries, event indicators) came with the state, from an image perhaps:
// the next getter computes it again instead of handing it out. In
// initialisation mode the getters evaluate only after values were set; a
// restore sets them all.
void recomputeAfterRestore(FmuInstance *instance) {
    if (instance->level > 0) instance->level = 0;
    instance->indicatorsOnly = 0;
    if (instance->phase == InstancePhase::Initialization) instance->valuesSet = 1;
}

// Everything a save needs, made before anything the host sees changes: the
// state it passed back, a state handed out, the list of held states. What
// the commit does not take goes with it.
struct PreparedSave {
    FmuInstance *instance;
    SavedState *made = nullptr;               // the new state, when the host passed none
    IntegratorRecord *integrator = nullptr;   // the copy of CVODE's record, for a state without one
    PreparedLines lines;                      // the delay storage the state's block lacks
    explicit PreparedSave(FmuInstance *c) : instance(c) {}
    ~PreparedSave() {
        if (integrator != nullptr) freeSavedIntegrator(instance, &integrator);
        if (made != nullptr) releaseStateCopy(instance, made);
    }
};

// Makes and checks everything; `state` (null: the host passed none) is not
// touched. The one change to the instance is delay storage for a block
// that has none (an instance only instantiated or reset): the zeroed storage
// its initialisation would make (and then finds made), made here so that
// the state holds storage of its own.
StateFault prepareSave(FmuInstance *instance, SavedState *state, const char *name, PreparedSave &p) {
    // A state whose image could not restore is not saved: an image restores
    // as the state does from memory, or the save says why not (the delay
    // lines, which a save copies whole, are checked where an image is
    // written).
    const std::string fault = savedFieldsFault(instance);
    if (!fault.empty()) {
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: the state cannot be saved, its image would be refused: %s", name, fault.c_str());
        return StateFault::Said;
    }
    if (state == nullptr && (p.made = newStateCopy(instance)) == nullptr) return StateFault::OutOfMemory;
    if (instance->modelData != nullptr && allocateDelayLines(instance->modelData) != 0) return StateFault::OutOfMemory;
    SavedState *to = state != nullptr ? state : p.made;
    const StateFault linesFault = p.lines.make(instance->modelData, to->modelData);
    if (linesFault != StateFault::None) return linesFault;
    // A state with a record of CVODE takes the instance's into it without
    // allocating (both hold the unit's states); one without gets a record.
    if (integratorInUse(instance) && !prepareIntegratorSave(instance, to->integrator, &p.integrator))
        return StateFault::OutOfMemory;
    return StateFault::None;
}

// Writes the state and hands a new one to the host; nothing here fails.
void commitSave(FmuInstance *instance, SavedState *state, PreparedSave &p, fmi2FMUstate *FMUstate) {
    SavedState *to = state != nullptr ? state : p.made;
    p.lines.install(to->modelData);
    copyPreparedState(instance, to);
    to->phase = instance->phase;
    to->objectsRun = instance->objectsRun;
    if (integratorInUse(instance)) {
        saveIntegratorState(instance, &to->integrator, p.integrator);
        p.integrator = nullptr;
    }
    if (p.made != nullptr) {
        holdState(instance, p.made);
        *FMUstate = p.made;
        p.made = nullptr;
    }
}

}  // namespace

static CallStatus getFMUstate(FmuInstance *instance, fmi2FMUstate *FMUstate) {
    const char *name = "fmi2GetFMUstate";
    if (refusedForResults(instance, name)) return CALL_WARNING;
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    auto *state = static_cast<SavedState *>(*FMUstate);
    if (state != nullptr && unknownState(instance, state, name)) return CALL_ERROR;
    // Everything that can fail happens in the preparation: a failure answers
    // fmi2Error with the instance running on as it was, the state the host
    // passed as it was, and nothing handed out (*FMUstate keeps what the
    // host passed). The commit cannot fail.
    PreparedSave prepared(instance);
    const StateFault fault = prepareSave(instance, state, name, prepared);
    if (fault != StateFault::None) {
        sayFault(instance, name, fault);
        return CALL_ERROR;
    }
    commitSave(instance, state, prepared, FMUstate);
    return CALL_OK;
}

FMI2_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
    return guardedCall(c, FmiCall::GetFMUstate, [&](FmuInstance *instance) { return getFMUstate(instance, FMUstate); });
}

namespace {

// Everything a restore needs, made before anything of the instance changes:
// beside the instance, or as storage it does not use yet. What the commit
// does not take goes with it.
struct PreparedRestore {
    FmuInstance *instance;
    SideRecord objects;    // the table objects of the state's run, when the instance lacks them
    SideRecord computed;   // the values of an ended run, computed beside the instance
    PreparedLines lines;   // the delay storage the instance's block lacks
    IntegratorRecord *integrator = nullptr;   // CVODE for an instance that has none
    bool takesObjects = false;
    bool recomputed = false;
    bool integrates = false;
    explicit PreparedRestore(FmuInstance *c)
        : instance(c), objects{c, nullptr}, computed{c, nullptr} {}
    ~PreparedRestore() {
        if (integrator != nullptr) freeSavedIntegrator(instance, &integrator);
    }
};

// Makes and checks everything; the instance is not touched.
StateFault prepareRestore(FmuInstance *instance, SavedState *state, const char *name, PreparedRestore &p) {
    p.takesObjects = needsRunObjects(instance, state);
    if (p.takesObjects && !buildRunObjects(instance, state, name, p.objects)) return StateFault::Said;
    const StateFault linesFault = p.lines.make(state->modelData,
                                               p.takesObjects ? p.objects.record->modelData : instance->modelData);
    if (linesFault != StateFault::None) return linesFault;
    const StateFault computed = computeOverRunValues(instance, state, name, p.computed, p.recomputed);
    if (computed != StateFault::None) return computed;
    // The restored instance integrates with CVODE when the state's run did;
    // one that has none gets it, re-initialised at the restored time.
    p.integrates = instance->fmuType == fmi2CoSimulation && state->IUSER[IUSER_INLINE_REQUEST] == 0;
    if (p.integrates && !prepareIntegratorRestore(instance, runTolerance(*state), &p.integrator))
        return StateFault::OutOfMemory;
    return StateFault::None;
}

// Puts what was prepared into the instance; nothing here fails.
void commitRestore(FmuInstance *instance, SavedState *state, PreparedRestore &p) {
    if (p.takesObjects) takeRunObjects(instance, state, p.objects);
    // Objects built from the same parameters serve it: it names them from
    // now on, so that the next restore finds them without comparing.
    else if (state->objectsRun != instance->objectsRun && servesState(instance, state))
        state->objectsRun = instance->objectsRun;
    p.lines.install(instance->modelData);
    const int32_t ownLogFlags = instance->IUSER[IUSER_LOG_FLAGS];
    copyPreparedState(state, instance);
    keepOwnLogFlags(instance, ownLogFlags);
    phaseRestore(instance, state->phase);
    // The failed call's code must not skip the terminal evaluation of the
    // run that goes on.
    instance->QiErr = 0;
    recomputeAfterRestore(instance);
    // A host goes on from the restored time, with the lines the state holds.
    runRestartsAt(instance, instance->time);
    if (p.recomputed) takeComputedValues(instance, p.computed.record);
    if (p.integrates) {
        restoreIntegratorState(state->integrator, instance, p.integrator, runTolerance(*state));
        p.integrator = nullptr;
    }
}

}  // namespace

static CallStatus setFMUstate(FmuInstance *instance, fmi2FMUstate FMUstate) {
    const char *name = "fmi2SetFMUstate";
    if (refusedForResults(instance, name)) return CALL_WARNING;
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    if (unknownState(instance, FMUstate, name)) return CALL_ERROR;
    auto *state = static_cast<SavedState *>(FMUstate);
    // After an error a host may go back to a state saved before it (a
    // master's rollback). A state of an ended instance (an image keeps no
    // error condition, but an error always leaves the instance terminated)
    // would bring back nothing to run on.
    if (instance->phase == InstancePhase::EndedByError && runOver(state->phase)) {
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: the state was saved when the instance had ended; the instance stays ended", name);
        return CALL_ERROR;
    }
    // Everything that can fail happens in the preparation. A failure answers
    // fmi2Error with the instance as it was, usable, and nothing of the
    // restore is left behind; the commit cannot fail.
    PreparedRestore prepared(instance);
    const StateFault fault = prepareRestore(instance, state, name, prepared);
    if (fault != StateFault::None) {
        sayFault(instance, name, fault);
        return CALL_ERROR;
    }
    commitRestore(instance, state, prepared);
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return CALL_OK;
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    return guardedCall(c, FmiCall::SetFMUstate, [&](FmuInstance *instance) { return setFMUstate(instance, FMUstate); });
}
