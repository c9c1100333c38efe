// FMU-state copies: a saved state (saved_state.h) has its own arrays,
// settings and ModelData block (with its own delay buffers); one routine
// copies between instance and state in both directions. fmi2SetFMUstate
// prepares everything beside the instance and then commits what cannot fail.
// Serialised images of a state are in fmi_state_images.cpp, the list of the
// states an instance holds in fmi_held_states.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/host_memory.h"
#include "solvers/delay_buffers.h"
#include "support/thread_context.h"

namespace {

const char *nameOf(const FmuInstance *instance) { return instance->instanceName; }

bool integratorInUse(const FmuInstance *instance) {
    return instance->fmuType == fmi2CoSimulation && instance->IUSER[IUSER_INLINE_REQUEST] == 0;
}

// A saved state and the record on which a restore builds table objects
// (an FmuInstance, which the model is evaluated on) are both run records with
// storage of their own: they are made and released alike.
template <class Record>
void releaseRecord(FmuInstance *instance, Record *record) {
    const fmi2CallbackFunctions *functions = instance->functions;
    releaseRunStorage(functions, record);
    if (record->modelData != nullptr) {
        DelayBuffer *buffers = nullptr;
        int32_t count = 0;
        getDelayStateBlock(record->modelData, &buffers, &count);
        delayFree(buffers, count);
        release(functions, record->modelData);
    }
    if (record->integrator != nullptr) freeSavedIntegrator(instance, &record->integrator);
    functions->freeMemory(record);
}

// A zero-filled record with the instance's counts, its own storage and model
// block (delay storage included); null when memory runs out.
template <class Record>
Record *makeRecord(FmuInstance *instance) {
    const fmi2CallbackFunctions *functions = instance->functions;
    auto *record = static_cast<Record *>(functions->allocateMemory(1, sizeof(Record)));
    if (record == nullptr) return nullptr;
    if constexpr (std::is_same_v<Record, FmuInstance>) record->functions = instance->functions;
    record->nX = instance->nX;
    record->nU = instance->nU;
    record->nY = instance->nY;
    record->nW = instance->nW;
    record->nDP = instance->nDP;
    record->nSP = instance->nSP;
    record->nZ = instance->nZ;
    record->nExtraReals1 = instance->nExtraReals1;
    record->nExtraReals2 = instance->nExtraReals2;
    bool ok = allocateRunStorage(functions, record);
    if (ok && instance->modelData != nullptr) {
        record->modelData = static_cast<ModelData *>(functions->allocateMemory(1, modelDataSize()));
        ok = record->modelData != nullptr;
        if (ok) {
            initModelData(record->modelData);
            record->modelData->duser = record->DUSER;
            record->modelData->iuser = record->IUSER;
            DelayBuffer *buffers = nullptr;
            int32_t count = 0;
            getDelayStateBlock(record->modelData, &buffers, &count);
            ok = delayAllocate(buffers, count, Buffersize) == 0;
        }
    }
    if (!ok) {
        releaseRecord(instance, record);
        return nullptr;
    }
    return record;
}

}  // namespace

void releaseStateCopy(FmuInstance *instance, SavedState *state) { releaseRecord(instance, state); }

SavedState *newStateCopy(FmuInstance *instance) { return makeRecord<SavedState>(instance); }

CallStatus allocateStateCopy(FmuInstance *instance, SavedState **out) {
    *out = makeRecord<SavedState>(instance);
    if (*out != nullptr) return CALL_OK;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "memory allocation failed");
    return CALL_END_INSTANCE;
}

namespace {

void copyArray(double *destination, const double *source, uint64_t count) {
    std::memcpy(destination, source, static_cast<size_t>(count + 1) * sizeof(double));
}

void copyTexts(char **destination, char *const *source, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        std::strncpy(destination[i], source[i], STRING_PARAMETER_SIZE - 1);
        destination[i][STRING_PARAMETER_SIZE - 1] = '\0';
    }
}

}  // namespace

void keepBuildParameters(FmuInstance *instance) {
    copyArray(instance->builtDP, instance->DP, instance->nDP);
    copyTexts(instance->builtSP, instance->SP, instance->nSP);
}

namespace {

// The delay buffers of two blocks, when both have them and they match.
bool matchingDelays(const ModelData *from, const ModelData *to, DelayBuffer *&fromBuffers, DelayBuffer *&toBuffers,
                    int32_t &count) {
    int32_t fromCount = 0, toCount = 0;
    getDelayStateBlock(const_cast<ModelData *>(from), &fromBuffers, &fromCount);
    getDelayStateBlock(const_cast<ModelData *>(to), &toBuffers, &toCount);
    count = fromCount;
    return fromBuffers != nullptr && toBuffers != nullptr && fromCount == toCount;
}

// Whether buffer k of the destination can take the source's contents without
// allocating.
bool ringReady(const DelayBuffer &to, const DelayBuffer &from) {
    return from.times == nullptr || from.Buffersize <= 0 || (to.times != nullptr && to.Buffersize == from.Buffersize);
}

// Why a copy of a state, a restore or a build of table objects does not go
// ahead. `Said` is a fault that the helper which found it has told the host
// (the table objects, the image check, CVODE, an evaluation out of memory);
// the others are said where the call leaves.
enum class StateFault : uint8_t {
    None,
    OutOfMemory,    // "<name> failed, out of memory"
    DelaysDiffer,   // "<name> failed, internal mismach when copying variables"
    Said,
};

// Between instance and state, either way. Delay buffers that do not match
// are found before anything is copied. With the destination's delay storage
// ready for the source's (ringReady), nothing here allocates, and so nothing
// fails once the copy has begun.
StateFault copyInstanceState(const RunRecord *source, RunRecord *destination) {
    ModelData *from = source->modelData;
    ModelData *to = destination->modelData;
    DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
    int32_t count = 0;
    const bool blocks = from != nullptr && to != nullptr;
    if (blocks && !matchingDelays(from, to, fromBuffers, toBuffers, count)) return StateFault::DelaysDiffer;
    copyStateFields(source, destination);
    copyTexts(destination->SP, source->SP, source->nSP);
    copyTexts(destination->builtSP, source->builtSP, source->nSP);
    if (!blocks) return StateFault::None;
    if (delayCopy(toBuffers, fromBuffers, count) != 0) return StateFault::OutOfMemory;
    // The block travels by value; the destination keeps its own settings
    // arrays, delay storage and external objects, so nothing of it points
    // into the other record.
    copyModelDataValues(to, from);
    return StateFault::None;
}

// The delay storage a restore gives the instance's block where it has none
// (an instance that was only instantiated, reset, or terminated): made
// before anything of the instance changes, put in place only when the
// restore goes ahead, released otherwise.
struct PreparedRings {
    std::vector<std::pair<int32_t, double *>> rings;   // buffer index, storage of 2 Buffersize doubles
    ~PreparedRings() {
        for (auto &ring : rings) std::free(ring.second);
    }
    // Makes the storage `to` lacks for `from`'s contents (nothing kept when
    // memory runs out); then a copy from `from` to `to` cannot fail.
    StateFault make(const ModelData *from, const ModelData *to) {
        if (from == nullptr || to == nullptr) return StateFault::None;
        DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
        int32_t count = 0;
        if (!matchingDelays(from, to, fromBuffers, toBuffers, count)) return StateFault::DelaysDiffer;
        try {
            for (int32_t k = 0; k < count; ++k) {
                if (ringReady(toBuffers[k], fromBuffers[k])) continue;
                auto *ring = static_cast<double *>(std::calloc(2 * static_cast<size_t>(fromBuffers[k].Buffersize),
                                                               sizeof(double)));
                if (ring == nullptr) return StateFault::OutOfMemory;
                rings.emplace_back(k, ring);
            }
        } catch (const std::bad_alloc &) {
            return StateFault::OutOfMemory;
        }
        return StateFault::None;
    }
    // Puts the storage in place; the copy that follows fills it.
    void install(const ModelData *from, ModelData *to) {
        DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
        int32_t count = 0;
        if (rings.empty() || !matchingDelays(from, to, fromBuffers, toBuffers, count)) return;
        for (auto &ring : rings) {
            DelayBuffer &b = toBuffers[ring.first];
            std::free(b.times);
            b.times = ring.second;
            b.values = ring.second + fromBuffers[ring.first].Buffersize;
            b.Buffersize = fromBuffers[ring.first].Buffersize;
        }
        rings.clear();
    }
};

// Whether restoring `state` needs table objects (external objects) that the
// instance does not hold: those of another run, or none at all (after
// fmi2Terminate of Co-Simulation, after fmi2Reset, in an instance that was
// only instantiated). A state saved before initialisation has none, and a
// terminated Co-Simulation state never evaluates the model again.
bool needsRunObjects(const FmuInstance *instance, const SavedState *state) {
    if (instance->modelData == nullptr || instance->modelData->dims.nExternalObjects <= 0) return false;
    if (state->phase == InstancePhase::Instantiated) return false;
    if (runOver(state->phase) && instance->fmuType == fmi2CoSimulation) return false;
    return instance->objectsRun == 0 || instance->objectsRun != state->objectsRun;
}

// The record on which the table objects for a restore are built. It is
// released with the objects its model block holds: those built for a restore
// that failed, or after a restore that succeeded the instance's former ones.
struct SideRecord {
    FmuInstance *instance;
    FmuInstance *record;
    ~SideRecord() {
        if (record == nullptr) return;
        if (record->modelData != nullptr) {
            unbindModelData(record->modelData);
            resetModelData(record->modelData);
        }
        // The model was evaluated on it: it has collected messages like an
        // instance.
        releaseMessageBatch(record);
        releaseRecord(instance, record);
    }
};

// Builds the table objects of the run `state` belongs to on a record of
// their own, beside the instance: the parameters the run built them from go
// in with the state's inputs and states, and the model's initialisation
// evaluation at the run's start time constructs the objects from them. The
// record borrows the instance's name, logger and logging switch, so that
// what the model says reaches the host as the instance's. False (after a
// message, which says `failure` when the evaluation fails) when memory runs
// out or the evaluation fails; the instance has not been touched.
bool buildRunObjects(FmuInstance *instance, const SavedState *state, const char *name, SideRecord &side,
                     const char *failure = "the table objects of the state could not be built") {
    side.record = makeRecord<FmuInstance>(instance);
    FmuInstance *record = side.record;
    if (record == nullptr) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: out of memory", name);
        return false;
    }
    record->instanceName = instance->instanceName;
    record->loggingOn = instance->loggingOn;
    record->fmuType = instance->fmuType;
    record->pendingEnd = record->pendingText;
    record->modelDUSER = record->DUSER;
    record->modelIUSER = record->IUSER;
    std::memcpy(record->modelData->resourcesDirectory, instance->modelData->resourcesDirectory,
                sizeof record->modelData->resourcesDirectory);
    copyArray(record->X, state->X, state->nX);
    copyArray(record->DP, state->builtDP, state->nDP);
    copyArray(record->U, state->U, state->nU);
    copyTexts(record->SP, state->builtSP, state->nSP);
    std::memcpy(record->DUSER, state->DUSER, DUSER_SIZE * sizeof(double));
    std::memcpy(record->IUSER, state->IUSER, IUSER_SIZE * sizeof(int32_t));
    record->time = state->modelData != nullptr ? state->modelData->startTime : state->time;
    // A new record: its evaluation is an initialisation.
    phaseInstantiated(record);
    resetSettings(record->DUSER, record->IUSER);
    setInlineIntegration(record->modelData, 0);
    record->level = -1;
    setEventPhase(record->modelData, EVENT_PHASE_FIRST_PASS);
    const int32_t qiErr = callModel(record, DEMAND_INITIALIZE, nullptr, nullptr);
    if (qiErr != 0) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: %s, QiErr = %d", name, failure, qiErr);
        return false;
    }
    return true;
}

// The instance takes the model block with the objects built beside it; its
// own block, with the objects of its former run, goes with the side record.
// Nothing here can fail: the restore that follows overwrites every value of
// the block and keeps its objects and delay storage.
void takeRunObjects(FmuInstance *instance, SavedState *state, SideRecord &side) {
    ModelData *former = instance->modelData;
    instance->modelData = side.record->modelData;
    instance->modelData->duser = instance->DUSER;
    instance->modelData->iuser = instance->IUSER;
    side.record->modelData = former;
    former->duser = side.record->DUSER;
    former->iuser = side.record->IUSER;
    // A state that named no run (an image) is one from now on: restoring it
    // again finds its objects.
    if (state->objectsRun == 0) state->objectsRun = newObjectsRun();
    instance->objectsRun = state->objectsRun;
}

bool sameParameters(const FmuInstance *instance) {
    if (std::memcmp(instance->DP, instance->builtDP, static_cast<size_t>(instance->nDP) * sizeof(double)) != 0)
        return false;
    for (uint64_t i = 0; i < instance->nSP; ++i)
        if (std::strcmp(instance->SP[i], instance->builtSP[i]) != 0) return false;
    return true;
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
    const StateFault copied = copyInstanceState(state, record);
    if (copied != StateFault::None) return copied;
    phaseRestore(record, state->phase);
    record->level = 0;
    fmi2CallbackFunctions quiet = *record->functions;
    quiet.logger = nullptr;
    record->functions = &quiet;
    const int32_t qiErr = callModel(record, DEMAND_AUXILIARIES, nullptr, nullptr);
    record->functions = instance->functions;
    if (qiErr == QIERR_OUT_OF_MEMORY) return StateFault::OutOfMemory;
    computed = qiErr == 0;
    return StateFault::None;
}

// Puts the values computed beside the instance into it.
void takeComputedValues(FmuInstance *instance, const FmuInstance *record) {
    copyArray(instance->F, record->F, instance->nX);
    copyArray(instance->Y, record->Y, instance->nY);
    copyArray(instance->W, record->W, instance->nW);
    copyArray(instance->Z, record->Z, instance->nZ);
}

// Whether the model evaluates a state of this phase: before the
// initialisation nothing has been computed, and initialisation mode computes
// what follows from the parameters with the rest.
bool evaluatedPhase(InstancePhase phase) {
    return runOver(phase) || (runUnderWay(phase) && phase != InstancePhase::Initialization);
}

// The auxiliaries after one event evaluation of `state` on the record, into
// `out` (nW values); false when the model fails there. With
// `parametersChanged` the evaluation counts as one after a parameter change:
// the parameter blocks run too. With `states`, the evaluation is made at
// those instead of the state's own.
bool evaluatedAuxiliaries(FmuInstance *record, const SavedState *state, bool parametersChanged, double *out,
                          const double *states = nullptr) {
    if (copyInstanceState(state, record) != StateFault::None) return false;
    if (states != nullptr) std::memcpy(record->X, states, static_cast<size_t>(record->nX) * sizeof(double));
    phaseRestore(record, state->phase);
    if (parametersChanged) countParameterChange(record->IUSER);
    record->level = 0;
    if (callModel(record, DEMAND_EVENT, nullptr, nullptr) != 0) return false;
    std::memcpy(out, record->W, static_cast<size_t>(record->nW) * sizeof(double));
    return true;
}

// Equal up to the rounding of formulas that compute a value in two ways (the
// initialisation and the parameter blocks may), and of values near 0.
bool agreeBeyondRounding(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// The first of the `listed` auxiliaries that only the initialisation
// computes (the model names them: its table objects' handles, and what it
// computes from the parameters) that `state` holds otherwise than the
// initialisation evaluated on `record` computed it; nW when they all agree.
// No later evaluation computes them again: one changed in an image would
// change the whole run that follows, and no parameter change would set it
// right.
uint64_t initialAuxiliaryDiffering(const FmuInstance *record, const SavedState *state, const int32_t *listed) {
    if (listed == nullptr) return state->nW;
    for (; *listed >= 0; ++listed) {
        const auto i = static_cast<uint64_t>(*listed);
        if (i < state->nW && !agreeBeyondRounding(record->W[i], state->W[i])) return i;
    }
    return state->nW;
}

// Storage of the host's allocator, given back at the end of the scope.
template <class T>
struct Scratch {
    const fmi2CallbackFunctions *functions;
    T *values;
    ~Scratch() { release(functions, values); }
};

// The first auxiliary that the evaluation `asItIs` keeps as `state` has it
// but the evaluation `again` (with the parameter blocks run) computes
// otherwise; nW when there is none.
uint64_t parameterValueDiffering(const SavedState *state, const double *asItIs, const double *again) {
    for (uint64_t i = 0; i < state->nW; ++i)
        if (agreeBeyondRounding(asItIs[i], state->W[i]) && !agreeBeyondRounding(again[i], state->W[i])) return i;
    return state->nW;
}

enum class StartStates { Given, OutOfMemory, ModelFailed };

// The model's own start values of the states, into `states` (nX + 1
// values).
StartStates declaredStates(const FmuInstance *instance, double *states) {
    const fmi2CallbackFunctions *functions = instance->functions;
    const size_t nDP = static_cast<size_t>(instance->nDP) + 1, nU = static_cast<size_t>(instance->nU) + 1;
    // The parameters, inputs and texts it declares with them are not used.
    Scratch<double> values{functions, static_cast<double *>(functions->allocateMemory(nDP + nU, sizeof(double)))};
    Scratch<char *> texts{functions,
                          static_cast<char **>(functions->allocateMemory(instance->nSP + 1, sizeof(char *)))};
    if (values.values == nullptr || texts.values == nullptr) return StartStates::OutOfMemory;
    int32_t code = 0;
    declare_(states, values.values, values.values + nDP, texts.values, &code);
    return code == 0 ? StartStates::Given : StartStates::ModelFailed;
}

// What the parameter blocks compute from the parameters (and from what the
// initialisation alone computed) an image carries as it came: the run reads
// it from there until the next parameter change. So an image is evaluated
// at its first restore, beside the instance, twice: as it is, and with the
// parameter blocks run again. An auxiliary the first evaluation keeps as
// the image has it but the parameter blocks compute otherwise disagrees
// with the parameters: it, or a value the blocks compute it from, was
// changed, and the image is refused. A state saved by this unit agrees.
//
// The values compared follow from the parameters alone, not from the
// states: where the model fails at the state's own states (the error that
// ended a run, or states a host set that the model cannot take) the two
// evaluations are made at the model's start values of the states instead,
// with everything else of the image. An image whose values could be checked
// at neither is refused: a host that puts good states back into a restored
// instance would otherwise run on with whatever the image said. Answers
// false after the message; `side` holds the record with the run's table
// objects for the restore to take.
bool parameterValuesAgree(FmuInstance *instance, SavedState *state, const char *name, SideRecord &side) {
    if (!state->fromImage || instance->modelData == nullptr) return true;
    // In initialisation mode the objects' handles are already in place; what
    // else the initialisation computes follows at its end, from the
    // parameters as they are then.
    const bool evaluatedHere = evaluatedPhase(state->phase);
    if (!evaluatedHere && (state->phase != InstancePhase::Initialization || modelDescriptor.objectHandles == nullptr))
        return true;
    if (side.record == nullptr && !buildRunObjects(instance, state, name, side)) return false;
    // The side record holds what its initialisation computed until the
    // evaluations below overwrite it.
    uint64_t initial = initialAuxiliaryDiffering(side.record, state, modelDescriptor.objectHandles);
    if (initial == state->nW && evaluatedHere)
        initial = initialAuxiliaryDiffering(side.record, state, modelDescriptor.initialAuxiliaries);
    if (initial != state->nW) {
        instanceLog(instance, nameOf(instance), fmi2Error, "",
                    "%s: the state's values disagree with its parameters: auxiliary[%llu] differs from what the "
                    "initialisation computes",
                    name, static_cast<unsigned long long>(initial));
        return false;
    }
    if (!evaluatedHere) return true;
    const size_t count = static_cast<size_t>(state->nW) + 1;
    const size_t nX = static_cast<size_t>(state->nX) + 1;
    Scratch<double> scratch{
        instance->functions, static_cast<double *>(instance->functions->allocateMemory(2 * count + nX, sizeof(double)))};
    if (scratch.values == nullptr) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s failed, out of memory", name);
        return false;
    }
    double *asItIs = scratch.values, *again = scratch.values + count, *startStates = scratch.values + 2 * count;
    bool evaluated = evaluatedAuxiliaries(side.record, state, false, asItIs);
    bool evaluatedAgain = evaluatedAuxiliaries(side.record, state, true, again);
    if (!evaluated && !evaluatedAgain) {
        const StartStates starts = declaredStates(instance, startStates);
        if (starts == StartStates::OutOfMemory) {
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s failed, out of memory", name);
            return false;
        }
        if (starts == StartStates::Given) {
            evaluated = evaluatedAuxiliaries(side.record, state, false, asItIs, startStates);
            evaluatedAgain = evaluatedAuxiliaries(side.record, state, true, again, startStates);
        }
        if (!evaluated && !evaluatedAgain) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: the state's values cannot be checked against its parameters: the model's evaluation "
                        "fails at the state's states and at the model's start values of the states",
                        name);
            return false;
        }
    }
    const uint64_t differing =
        evaluated && evaluatedAgain ? parameterValueDiffering(state, asItIs, again) : state->nW;
    if (evaluated && evaluatedAgain && differing == state->nW) return true;
    if (differing == state->nW)
        instanceLog(instance, nameOf(instance), fmi2Error, "",
                    "%s: the state's values disagree with its parameters: the model's evaluation fails %s",
                    name, evaluated ? "when the parameter blocks run again" : "unless the parameter blocks run again");
    else
        instanceLog(instance, nameOf(instance), fmi2Error, "",
                    "%s: the state's values disagree with its parameters: auxiliary[%llu] differs when the "
                    "parameter blocks run again",
                    name, static_cast<unsigned long long>(differing));
    return false;
}

// Says a fault that its finder has not said.
void sayFault(FmuInstance *instance, const char *name, StateFault fault) {
    if (fault == StateFault::OutOfMemory)
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s failed, out of memory", name);
    else if (fault == StateFault::DelaysDiffer)
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s failed, internal mismach when copying variables",
                    name);
}

// A save that fails ends the instance (where the call leaves).
CallStatus copyFailed(FmuInstance *instance, const char *name, StateFault fault) {
    sayFault(instance, name, fault);
    return CALL_END_INSTANCE;
}

}  // namespace

// The model reads the parameters of its table objects (the data, the file
// and table names, the interpolation and extrapolation settings, the time
// shift and scale) only when the initialisation builds the objects. A host
// may change any parameter in initialisation mode, and a tunable one later
// on: the objects are then built again from the parameters as they are now,
// the way a restore builds those of a state, and the instance takes them
// with every value it holds unchanged. The values the parameter blocks
// compute from the objects (their abscissa limits) follow at the next
// evaluation, as after any parameter change. A change that leaves every
// parameter as the objects were built from builds nothing. Which parameters
// feed the objects is the model's own affair, so any difference counts: a
// change of another parameter costs one more initialisation evaluation on
// the side record, never a stale table.
CallStatus buildObjectsFromParameters(FmuInstance *instance, const char *name, bool differs) {
    if (instance->modelData == nullptr) return CALL_OK;
    if (instance->modelData->dims.nExternalObjects <= 0) {
        // Nothing to build; but what the initialisation computes follows the
        // parameters set in initialisation mode, and a restore initialises
        // from the parameters kept here, so they are those the
        // initialisation ended with.
        if (instance->phase == InstancePhase::Initialization) keepBuildParameters(instance);
        return CALL_OK;
    }
    if (!runUnderWay(instance->phase) || instance->objectsRun == 0 || (!differs && sameParameters(instance)))
        return CALL_OK;
    // Prepared beside the instance: its values now, and the objects built
    // from them with the delay storage they lack; then taken, which cannot
    // fail.
    SavedState *now = makeRecord<SavedState>(instance);
    struct Release {
        FmuInstance *instance;
        SavedState *state;
        ~Release() {
            if (state != nullptr) releaseStateCopy(instance, state);
        }
    } releaseNow{instance, now};
    SideRecord side{instance, nullptr};
    PreparedRings rings;
    const StateFault fault = [&] {
        if (now == nullptr || copyInstanceState(instance, now) != StateFault::None) return StateFault::OutOfMemory;
        copyArray(now->builtDP, instance->DP, instance->nDP);
        copyTexts(now->builtSP, instance->SP, instance->nSP);
        now->phase = instance->phase;
        now->objectsRun = 0;   // objects of their own: no state names them yet
        // The objects are built by the model's initialisation: one that fails
        // with the parameters set (a value the model cannot take) refuses
        // them, whatever the tables.
        if (!buildRunObjects(instance, now, name, side,
                             "the parameters keep their former values: the model's initialisation, which builds "
                             "the table objects from them, fails with the values set"))
            return StateFault::Said;
        return rings.make(now->modelData, side.record->modelData);
    }();
    if (fault == StateFault::OutOfMemory)
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: out of memory", name);
    else
        sayFault(instance, name, fault);
    if (fault != StateFault::None) return CALL_ERROR;
    takeRunObjects(instance, now, side);
    // Every value back as it was, into the block that holds the new objects
    // (which keeps its objects and has the delay storage for them); the
    // parameters the objects were built from are now the instance's.
    rings.install(now->modelData, instance->modelData);
    copyInstanceState(now, instance);
    return CALL_OK;
}

namespace {

// Everything a save needs, made before anything the host sees changes: the
// state it passed back, a state handed out, the list of held states. What
// the commit does not take goes with it.
struct PreparedSave {
    FmuInstance *instance;
    SavedState *made = nullptr;               // the new state, when the host passed none
    IntegratorRecord *integrator = nullptr;   // the copy of CVODE's record, for a state without one
    PreparedRings rings;                      // the delay storage the state's block lacks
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
    if (state == nullptr && allocateStateCopy(instance, &p.made) != CALL_OK) return StateFault::Said;
    if (instance->modelData != nullptr) {
        DelayBuffer *buffers = nullptr;
        int32_t count = 0;
        getDelayStateBlock(instance->modelData, &buffers, &count);
        if (count > 0 && buffers != nullptr && buffers[0].times == nullptr &&
            delayAllocate(buffers, count, Buffersize) != 0)
            return StateFault::OutOfMemory;
    }
    SavedState *to = state != nullptr ? state : p.made;
    const StateFault rings = p.rings.make(instance->modelData, to->modelData);
    if (rings != StateFault::None) return rings;
    // A state with a record of CVODE takes the instance's into it without
    // allocating (both hold the unit's states); one without gets a copy.
    if (integratorInUse(instance) && to->integrator == nullptr &&
        saveIntegratorState(instance, &p.integrator) != CALL_OK) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s failed", name);
        return StateFault::Said;
    }
    return StateFault::None;
}

// Writes the state and hands a new one to the host; nothing here fails.
void commitSave(FmuInstance *instance, SavedState *state, PreparedSave &p, fmi2FMUstate *FMUstate) {
    SavedState *to = state != nullptr ? state : p.made;
    p.rings.install(instance->modelData, to->modelData);
    // The blocks' delay buffers match and the state's have the storage for
    // the instance's (p.rings): the copy allocates nothing.
    copyInstanceState(instance, to);
    to->phase = instance->phase;
    to->objectsRun = instance->objectsRun;
    to->fromImage = 0;
    if (p.integrator != nullptr) {
        to->integrator = p.integrator;
        p.integrator = nullptr;
    } else if (integratorInUse(instance)) {
        // Into the state's own record, which holds the unit's states as the
        // instance's does: it allocates nothing and answers CALL_OK.
        saveIntegratorState(instance, &to->integrator);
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
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
    auto *state = static_cast<SavedState *>(*FMUstate);
    if (state != nullptr && unknownState(instance, state, name)) return CALL_ERROR;
    // Everything that can fail happens in the preparation: a failure leaves
    // the state the host passed as it was and hands out nothing (*FMUstate
    // keeps what the host passed), and ends the instance where the call
    // leaves. The commit cannot fail.
    PreparedSave prepared(instance);
    const StateFault fault = prepareSave(instance, state, name, prepared);
    if (fault != StateFault::None) return copyFailed(instance, name, fault);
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
    SideRecord checked;    // the image check's record, when no objects are built
    SideRecord computed;   // the values of an ended run, computed beside the instance
    PreparedRings rings;   // the delay storage the instance's block lacks
    IntegratorRecord *integrator = nullptr;   // CVODE for an instance that has none
    bool takesObjects = false;
    bool recomputed = false;
    bool integrates = false;
    explicit PreparedRestore(FmuInstance *c)
        : instance(c), objects{c, nullptr}, checked{c, nullptr}, computed{c, nullptr} {}
    ~PreparedRestore() {
        if (integrator != nullptr) freeSavedIntegrator(instance, &integrator);
    }
};

// Whether the model's evaluation on a side record ran out of memory (callModel
// said so): what it was to check or compute is then unknown.
bool ranOutOfMemory(const SideRecord &side) {
    return side.record != nullptr && side.record->QiErr == QIERR_OUT_OF_MEMORY;
}

// Makes and checks everything; the instance is not touched.
StateFault prepareRestore(FmuInstance *instance, SavedState *state, const char *name, PreparedRestore &p) {
    p.takesObjects = needsRunObjects(instance, state);
    if (p.takesObjects && !buildRunObjects(instance, state, name, p.objects)) return StateFault::Said;
    // The check evaluates on the record the objects are built on, or on one
    // of its own.
    SideRecord &checkedOn = p.takesObjects ? p.objects : p.checked;
    if (!parameterValuesAgree(instance, state, name, checkedOn) || ranOutOfMemory(checkedOn)) return StateFault::Said;
    const StateFault rings =
        p.rings.make(state->modelData, p.takesObjects ? p.objects.record->modelData : instance->modelData);
    if (rings != StateFault::None) return rings;
    const StateFault computed = computeOverRunValues(instance, state, name, p.computed, p.recomputed);
    if (computed != StateFault::None) return computed;
    // The restored instance integrates with CVODE when the state's run did;
    // one that has none gets it, re-initialised at the restored time.
    p.integrates = instance->fmuType == fmi2CoSimulation && state->IUSER[IUSER_INLINE_REQUEST] == 0;
    if (p.integrates && !prepareIntegratorRestore(instance, state->integrator,
                                                  state->toleranceDefined ? state->tolerance : 0, &p.integrator))
        return StateFault::OutOfMemory;
    return StateFault::None;
}

// Puts what was prepared into the instance; nothing here fails.
void commitRestore(FmuInstance *instance, SavedState *state, PreparedRestore &p) {
    if (p.takesObjects) takeRunObjects(instance, state, p.objects);
    // Checked once: from now on it is a state this instance restored.
    state->fromImage = 0;
    p.rings.install(state->modelData, instance->modelData);
    // The blocks' delay buffers match and have the storage for the state's
    // (p.rings): the copy allocates nothing.
    copyInstanceState(state, instance);
    phaseRestore(instance, state->phase);
    // The failed call's code must not skip the terminal evaluation of the
    // run that goes on.
    instance->QiErr = 0;
    recomputeAfterRestore(instance);
    if (p.recomputed) takeComputedValues(instance, p.computed.record);
    if (p.integrates) {
        restoreIntegratorState(state->integrator, instance, p.integrator);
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
        instanceLog(instance, nameOf(instance), fmi2Error, "",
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
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
    return CALL_OK;
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    return guardedCall(c, FmiCall::SetFMUstate, [&](FmuInstance *instance) { return setFMUstate(instance, FMUstate); });
}


