// The records of saved states: a saved state (saved_state.h) has its own
// arrays, settings and ModelData block (with its own delay buffers), made and
// released here with the records a restore evaluates the model on; one
// routine copies between instance and state in both directions.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "driver/tunable_delays.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/host_memory.h"
#include "solvers/delay_buffers.h"

// Frees a record in an order that tolerates a partly built one from makeRecord: first the run
// storage, then the block's delay buffers, which are reached through the block and so must go
// before it, then the block itself, any saved integrator, and finally the record through the
// host's freeMemory. Either pointer may be null.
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

namespace {

// A new record's block: the template's, pointing to the record's settings,
// with delay storage for its lines. False when that storage cannot be had.
bool startBlock(RunRecord *record) {
    initModelData(record->modelData);
    record->modelData->duser = record->DUSER;
    record->modelData->iuser = record->IUSER;
    // Every record's lines keep what the instance's do.
    return allocateDelayLines(record->modelData) == 0;
}

}  // namespace

// Builds a record whose arrays have the instance's sizes, because every count is copied before
// allocateRunStorage. The record gets a block only when the instance has one. On any failure the
// partial record is released and null is returned.
template <class Record>
Record *makeRecord(FmuInstance *instance) {
    const fmi2CallbackFunctions *functions = instance->functions;
    auto *record = static_cast<Record *>(functions->allocateMemory(1, sizeof(Record)));
    if (record == nullptr) return nullptr;
    // Only an FmuInstance record carries the host callbacks itself; a SavedState does not.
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
        ok = record->modelData != nullptr && startBlock(record);
    }
    if (!ok) {
        releaseRecord(instance, record);
        return nullptr;
    }
    return record;
}

// The two record kinds that are built and released elsewhere, instantiated here.
template SavedState *makeRecord<SavedState>(FmuInstance *instance);
template FmuInstance *makeRecord<FmuInstance>(FmuInstance *instance);
template void releaseRecord<SavedState>(FmuInstance *instance, SavedState *record);
template void releaseRecord<FmuInstance>(FmuInstance *instance, FmuInstance *record);

void releaseStateCopy(FmuInstance *instance, SavedState *state) { releaseRecord(instance, state); }

// Hands out the spare record parked by keepRecordBeside, or a new one when there is none. The slot
// is emptied first so the same record is never handed out twice.
FmuInstance *recordBeside(FmuInstance *instance) {
    FmuInstance *record = instance->spareRecord;
    if (record == nullptr) return makeRecord<FmuInstance>(instance);
    instance->spareRecord = nullptr;
    // As makeRecord leaves a new record: every value 0 (the storage the
    // record owns kept), a fresh block.
    FmuInstance kept;
    // A raw byte copy of the whole record, taken before the memset, so the pointers to the storage
    // the record owns survive and can be put back one by one.
    std::memcpy(static_cast<void *>(&kept), record, sizeof kept);
    std::memset(static_cast<void *>(record), 0, sizeof *record);
    RunRecord &storage = *record;
    const RunRecord &was = kept;
    storage.nX = was.nX, storage.nU = was.nU, storage.nY = was.nY, storage.nW = was.nW, storage.nDP = was.nDP;
    storage.nSP = was.nSP, storage.nZ = was.nZ, storage.nExtraReals1 = was.nExtraReals1;
    storage.nExtraReals2 = was.nExtraReals2;
    record->functions = kept.functions;
    for (const ArrayField &a : kStateArrays) {
        storage.*a.values = was.*a.values;
        // Each array is zeroed over count + 1 doubles, the same extent copyArray copies.
        std::memset(storage.*a.values, 0, static_cast<size_t>(storage.*a.count + 1) * sizeof(double));
    }
    for (char **RunRecord::*texts : {&RunRecord::SP, &RunRecord::builtSP}) {
        storage.*texts = was.*texts;
        for (uint64_t i = 0; i < storage.nSP; ++i) std::memset((storage.*texts)[i], 0, STRING_PARAMETER_SIZE);
    }
    storage.DUSER = was.DUSER;
    storage.IUSER = was.IUSER;
    std::memset(storage.DUSER, 0, DUSER_SIZE * sizeof(double));
    std::memset(storage.IUSER, 0, IUSER_SIZE * sizeof(int32_t));
    storage.modelData = was.modelData;
    // The block is set up again from its template; if its delay storage cannot be had, the whole
    // record is released, as makeRecord does.
    if (!startBlock(record)) {
        releaseRecord(instance, record);
        return nullptr;
    }
    return record;
}

// At most one spare is parked, and only one that has a block and no integrator. recordBeside calls
// startBlock on the parked block, so a record without one could not be reused. Every other record
// is released.
void keepRecordBeside(FmuInstance *instance, FmuInstance *record) {
    if (instance->spareRecord == nullptr && record->modelData != nullptr && record->integrator == nullptr)
        instance->spareRecord = record;
    else
        releaseRecord(instance, record);
}


// Copies count + 1 values, so the destination must have room for one entry past count.
void copyArray(double *destination, const double *source, uint64_t count) {
    std::memcpy(destination, source, static_cast<size_t>(count + 1) * sizeof(double));
}

// Each string is cut to STRING_PARAMETER_SIZE - 1 characters and always terminated. Each
// destination buffer must hold STRING_PARAMETER_SIZE chars.
void copyTexts(char **destination, char *const *source, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        std::strncpy(destination[i], source[i], STRING_PARAMETER_SIZE - 1);
        destination[i][STRING_PARAMETER_SIZE - 1] = '\0';
    }
}

// Snapshot of the real and string parameters at the moment fmiInitialize builds the run's table
// objects.
void keepBuildParameters(FmuInstance *instance) {
    copyArray(instance->builtDP, instance->DP, instance->nDP);
    copyTexts(instance->builtSP, instance->SP, instance->nSP);
}

// StateFault::None and any other value log nothing; only the two faults named here produce a
// message.
void sayFault(FmuInstance *instance, const char *name, StateFault fault) {
    if (fault == StateFault::OutOfMemory)
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s failed, out of memory", name);
    else if (fault == StateFault::DelaysDiffer)
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s failed, internal mismach when copying variables", name);
}

namespace {

// The delay buffers of two blocks, when both have them and they match.
bool matchingDelays(const ModelData *from, const ModelData *to, DelayBuffer *&fromBuffers, DelayBuffer *&toBuffers,
                    int32_t &count) {
    // count is taken from the source even when the blocks differ, but callers use it only after a
    // true answer.
    int32_t fromCount = 0, toCount = 0;
    getDelayStateBlock(const_cast<ModelData *>(from), &fromBuffers, &fromCount);
    getDelayStateBlock(const_cast<ModelData *>(to), &toBuffers, &toCount);
    count = fromCount;
    return fromBuffers != nullptr && toBuffers != nullptr && fromCount == toCount;
}

// Everything but the delay buffers' contents.
void copyValues(const RunRecord *source, RunRecord *destination) {
    copyStateFields(source, destination);
    copyTexts(destination->SP, source->SP, source->nSP);
    copyTexts(destination->builtSP, source->builtSP, source->nSP);
    // The block travels by value; the destination keeps its own settings
    // arrays, delay storage and external objects, so nothing of it points
    // into the other record.
    if (source->modelData != nullptr && destination->modelData != nullptr)
        copyModelDataValues(destination->modelData, source->modelData);
}

}  // namespace

// The delay buffers are copied before anything else. A mismatch or a failed copy therefore returns
// before copyValues has touched the destination's arrays, texts or block. When either record has
// no block, no delays are copied and only the values travel.
StateFault copyInstanceState(const RunRecord *source, RunRecord *destination) {
    DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
    int32_t count = 0;
    if (source->modelData != nullptr && destination->modelData != nullptr) {
        if (!matchingDelays(source->modelData, destination->modelData, fromBuffers, toBuffers, count))
            return StateFault::DelaysDiffer;
        if (!delayCopy(toBuffers, fromBuffers, count)) return StateFault::OutOfMemory;
    }
    copyValues(source, destination);
    return StateFault::None;
}

// Has no way to fail. The delay copy uses delayCopyInto, which returns nothing, and the match is
// only asserted, which is checked just in builds without NDEBUG.
void copyPreparedState(const RunRecord *source, RunRecord *destination) {
    DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
    int32_t count = 0;
    if (source->modelData != nullptr && destination->modelData != nullptr) {
        [[maybe_unused]] const bool matching =
            matchingDelays(source->modelData, destination->modelData, fromBuffers, toBuffers, count);
        assert(matching);
        delayCopyInto(toBuffers, fromBuffers, count);
    }
    copyValues(source, destination);
}

// The record's log flags are set to the given value, whatever the copied settings held.
void keepOwnLogFlags(RunRecord *record, int32_t ownLogFlags) { record->IUSER[IUSER_LOG_FLAGS] = ownLogFlags; }

// Frees every storage still held. install hands each one to a line and nulls it first, so nothing
// is freed twice.
PreparedLines::~PreparedLines() {
    for (LineStorage &made : lines) delayFreeStorage(made.storage);
}

// When either block is missing there is nothing to prepare. For each line whose storage does not
// fit the source, a line object is allocated now, so that the later copy needs no allocation.
// Storage made before a failure stays in lines and is freed by the destructor.
StateFault PreparedLines::make(const ModelData *from, const ModelData *to) {
    if (from == nullptr || to == nullptr) return StateFault::None;
    DelayBuffer *fromBuffers = nullptr, *toBuffers = nullptr;
    int32_t count = 0;
    if (!matchingDelays(from, to, fromBuffers, toBuffers, count)) return StateFault::DelaysDiffer;
    try {
        for (int32_t k = 0; k < count; ++k) {
            if (delayLineFits(toBuffers[k], fromBuffers[k])) continue;
            // A line object only: the copy shares the source's points.
            bool failed = false;
            // A requested size of 0 asks for the line object alone; its points are shared with the
            // source's.
            DelayLine *storage = delayStorageFor(toBuffers[k], 0, failed);
            if (failed) return StateFault::OutOfMemory;
            lines.push_back(LineStorage{k, storage});
        }
    } catch (const std::bad_alloc &) {
        return StateFault::OutOfMemory;
    }
    return StateFault::None;
}

// Sizes each line's storage from the image's Buffersize and may draw on a per-line spare slot. A
// null result means no new storage is needed for that line, so only non-null storage is kept.
StateFault PreparedLines::makeForImage(const ModelData *image, const ModelData *to, DelayLine **spareSlots) {
    if (to == nullptr) return StateFault::None;
    DelayBuffer *imageBuffers = nullptr, *toBuffers = nullptr;
    int32_t count = 0;
    if (!matchingDelays(image, to, imageBuffers, toBuffers, count)) return StateFault::DelaysDiffer;
    spares = spareSlots;
    try {
        for (int32_t k = 0; k < count; ++k) {
            bool failed = false;
            DelayLine *storage = delayStorageFor(toBuffers[k], imageBuffers[k].Buffersize, failed,
                                                 spares != nullptr ? &spares[k] : nullptr);
            if (failed) return StateFault::OutOfMemory;
            if (storage != nullptr) lines.push_back(LineStorage{k, storage});
        }
    } catch (const std::bad_alloc &) {
        return StateFault::OutOfMemory;
    }
    return StateFault::None;
}

// Gives each prepared storage to its line and takes back what the line held. Without spare slots,
// the taken storage is freed at once. With spare slots, the taken storage is parked in the slot
// and the slot's previous occupant is freed instead.
void PreparedLines::install(ModelData *to) {
    DelayBuffer *toBuffers = nullptr;
    int32_t count = 0;
    if (lines.empty() || to == nullptr) return;
    getDelayStateBlock(to, &toBuffers, &count);
    for (LineStorage &made : lines) {
        DelayLine *given = delayTakeStorage(toBuffers[made.line], made.storage);
        // Nulled so the destructor does not free storage that the line now owns.
        made.storage = nullptr;
        // A slot holds the latest: an earlier one the next image could not
        // fill still shares its blocks with another record.
        if (spares != nullptr) std::swap(given, spares[made.line]);
        delayFreeStorage(given);
    }
    // Emptying the list leaves the destructor nothing to free after a full install.
    lines.clear();
}
