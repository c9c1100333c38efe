// The values of a state whose run is over, computed again beside the
// instance at its restore: an instance whose run ended evaluates nothing.
#include "driver/fmu_instance.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"

// A state whose run is over (fmi2Terminate, or an error) has its values read
// in an instance that evaluates nothing any more: a Co-Simulation instance
// released its table objects at termination, and an error leaves the block
// only for a later restore. What the model computes from the state's values
// (outputs, derivatives, auxiliaries, event indicators) is computed here
// instead, beside the instance, on a record that holds the table objects of
// the state's run: what the instance that saved the state hands out, never
// what an image brought. `computed` tells whether the values could be
// computed; where the model fails at the state's values (the error that ended
// the run), the state's own values are all there is, and they stay, and what
// the model says of that failure was said when the run ended: the
// evaluation's words are dropped. Memory that runs out, or objects that
// cannot be built, fail the restore: the values would be neither the
// state's nor computed.
StateFault computeOverRunValues(FmuInstance *instance, const SavedState *state, const char *name, SideRecord &side,
                                bool &computed) {
    computed = false;
    if (instance->modelData == nullptr || !runOver(state->phase)) return StateFault::None;
    if (!buildRunObjects(instance, state, name, side)) return StateFault::Said;
    FmuInstance *record = side.record;
    const int32_t ownLogFlags = record->IUSER[IUSER_LOG_FLAGS];
    const StateFault copied = copyInstanceState(state, record);
    if (copied != StateFault::None) return copied;
    keepOwnLogFlags(record, ownLogFlags);
    phaseRestore(record, state->phase);
    record->level = 0;
    const int32_t qiErr = quietModelCall(record, DEMAND_AUXILIARIES);
    if (qiErr == QIERR_OUT_OF_MEMORY) return StateFault::OutOfMemory;
    computed = qiErr == 0;
    return StateFault::None;
}

void takeComputedValues(FmuInstance *instance, const FmuInstance *record) {
    copyArray(instance->F, record->F, instance->nX);
    copyArray(instance->Y, record->Y, instance->nY);
    copyArray(instance->W, record->W, instance->nW);
    copyArray(instance->Z, record->Z, instance->nZ);
}
