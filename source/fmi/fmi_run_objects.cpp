// The table objects of a run, built on a record beside the instance: for a
// restore into an instance that does not hold those of the state's run, and
// for a parameter changed after the objects were built. The instance takes
// them only when everything else has been prepared.
#include <cstring>
#include <utility>

#include "driver/fmu_instance.h"
#include "files/time_tables.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"
#include "fmi/fmu_state_fields.h"
#include "solvers/delay_buffers.h"
#include "support/messages.h"
#include "support/thread_context.h"

// Whether the instance's table objects are those `state`'s run would build:
// built, as the run built its own, by an initialisation at the same start
// time from the same parameters. Objects hold nothing else of a run that a
// value reads (a time table locates itself from the model's next event,
// which the state carries), so such objects serve the state as its own do,
// and a restore, of an image too, need not build them again.
namespace {

// Whether two sets of parameters (nDP numbers, nSP texts) are the same, bit
// for bit: what table objects are built from.
bool sameParameterSet(const FmuInstance *instance, const double *DP, char *const *SP, const double *otherDP,
                      char *const *otherSP) {
    if (std::memcmp(DP, otherDP, static_cast<size_t>(instance->nDP) * sizeof(double)) != 0) return false;
    for (uint64_t i = 0; i < instance->nSP; ++i)
        if (std::strcmp(SP[i], otherSP[i]) != 0) return false;
    return true;
}

}  // namespace

bool servesState(const FmuInstance *instance, const SavedState *state) {
    if (instance->objectsRun == 0 || state->modelData == nullptr) return false;
    if (!(instance->modelData->startTime == state->modelData->startTime)) return false;
    return sameParameterSet(instance, instance->builtDP, instance->builtSP, state->builtDP, state->builtSP);
}

// Whether restoring `state` needs table objects (external objects) that the
// instance does not hold: those of another run with other parameters, or
// none at all (after fmi2Terminate of Co-Simulation, after fmi2Reset, in an
// instance that was only instantiated). A state saved before initialisation
// has none, and a terminated Co-Simulation state never evaluates the model
// again.
bool needsRunObjects(const FmuInstance *instance, const SavedState *state) {
    if (instance->modelData == nullptr || instance->modelData->dims.nExternalObjects <= 0) return false;
    if (state->phase == InstancePhase::Instantiated) return false;
    if (runOver(state->phase) && instance->fmuType == fmi2CoSimulation) return false;
    if (instance->objectsRun != 0 && instance->objectsRun == state->objectsRun) return false;
    return !servesState(instance, state);
}

SideRecord::~SideRecord() {
    if (record == nullptr) return;
    if (record->modelData != nullptr) {
        unbindModelData(record->modelData);
        resetModelData(record->modelData);
    }
    // The model was evaluated on it: it has collected messages like an
    // instance.
    releaseMessageBatch(record);
    keepRecordBeside(instance, record);
}

// Builds the table objects of the run `state` belongs to on a record of
// their own, beside the instance: the parameters the run built them from go
// in with the state's inputs and states, and the model's initialisation
// evaluation at the run's start time constructs the objects from them. The
// record borrows the instance's name, logger and logging switch, so that
// what the model says reaches the host as the instance's. False (after a
// message, which says `failure` when the evaluation fails) when memory runs
// out or the evaluation fails; the instance has not been touched.
bool buildRunObjects(FmuInstance *instance, const SavedState *state, const char *name, SideRecord &side,
                     const char *failure) {
    side.record = recordBeside(instance);
    FmuInstance *record = side.record;
    if (record == nullptr) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: out of memory", name);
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
    // The run built them at its start: so are they built again, whatever
    // the state's time.
    record->time = state->modelData == nullptr ? state->time : state->modelData->startTime;
    // A new record: its evaluation is an initialisation.
    phaseInstantiated(record);
    resetSettings(record->DUSER, record->IUSER);
    setInlineIntegration(record->modelData, 0);
    record->level = -1;
    setEventPhase(record->modelData, EVENT_PHASE_FIRST_PASS);
    // Not the instance's initialisation: it said the model's once-per-run
    // warnings already.
    const OnceWarningsSaid said;
    const int32_t qiErr = callModel(record, DEMAND_INITIALIZE, nullptr, nullptr);
    if (qiErr != 0) {
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s, QiErr = %d", name, failure, qiErr);
        return false;
    }
    return true;
}

int32_t quietModelCall(FmuInstance *record, int32_t demand) {
    fmi2CallbackFunctions quiet = *record->functions;
    quiet.logger = nullptr;
    const fmi2CallbackFunctions *functions = record->functions;
    record->functions = &quiet;
    const int32_t qiErr = callModel(record, demand, nullptr, nullptr);
    record->functions = functions;
    return qiErr;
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

namespace {

bool sameParameters(const FmuInstance *instance) {
    return sameParameterSet(instance, instance->DP, instance->SP, instance->builtDP, instance->builtSP);
}

// The time table a slot holds; null when it holds none. Slots are told
// apart by the kind their constructor gave them, never by a value of the
// model's state, which an image can set to anything.
ExternalCombiTimeTable *timeTableIn(const ExternalObjectSlot &slot) {
    return slot.kind == EXTERNAL_OBJECT_TIME_TABLE ? static_cast<ExternalCombiTimeTable *>(slot.object) : nullptr;
}

// Each time table of the new objects that describes another table than the
// object the same slot held before (a slot holds the same table in every
// build) is located where a run that had it from its start holds it now; the
// model gives that next event to what keeps it.
void relocateChangedTimeTables(FmuInstance *instance, const ModelData *former) {
    if (modelDescriptor.timeTableRelocated == nullptr) return;
    ModelData *md = instance->modelData;
    const ExternalObjectSlot *now = mdExternalObjects(md);
    const ExternalObjectSlot *before = mdExternalObjects(const_cast<ModelData *>(former));
    for (int32_t k = 0; k < md->dims.nExternalObjects; ++k) {
        ExternalCombiTimeTable *table = timeTableIn(now[k]);
        if (table == nullptr || timeTablesAlike(table, timeTableIn(before[k]))) continue;
        modelDescriptor.timeTableRelocated(md, instance->W, k,
                                           timeTableLocateForRun(table, md->startTime, instance->time));
    }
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
    PreparedLines lines;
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
        return lines.make(now->modelData, side.record->modelData);
    }();
    if (fault == StateFault::OutOfMemory)
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: out of memory", name);
    else
        sayFault(instance, name, fault);
    if (fault != StateFault::None) return CALL_ERROR;
    takeRunObjects(instance, now, side);
    // Every value back as it was, into the block that holds the new objects
    // (which keeps its objects and has the delay storage for them); the
    // parameters the objects were built from are now the instance's.
    lines.install(instance->modelData);
    copyPreparedState(now, instance);
    // A time table that changed is located at the run's time, with the next
    // event the model keeps for it: the objects were built at the start.
    relocateChangedTimeTables(instance, side.record->modelData);
    return CALL_OK;
}
