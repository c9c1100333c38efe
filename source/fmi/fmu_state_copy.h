// What the files of saving and restoring a state share: the records a save
// or a restore makes (fmi_state_records.cpp), the table objects built on a
// record beside the instance (fmi_run_objects.cpp) and the values of an
// ended run (fmi_ended_runs.cpp); fmi2GetFMUstate and fmi2SetFMUstate
// prepare and commit with them (fmi_save_restore.cpp).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "driver/fmu_instance.h"
#include "fmi/saved_state.h"

// Why a copy of a state, a restore or a build of table objects does not go
// ahead. `Said` is a fault that the helper which found it has told the host
// (the table objects, CVODE, an evaluation out of memory);
// the others are said where the call leaves.
enum class StateFault : uint8_t {
    None,
    OutOfMemory,    // "<name> failed, out of memory"
    DelaysDiffer,   // "<name> failed, internal mismach when copying variables"
    Said,
};

// Says a fault that its finder has not said.
void sayFault(FmuInstance *instance, const char *name, StateFault fault);

// ---- records -----------------------------------------------------------------------
// A saved state and the record on which a restore builds table objects
// (an FmuInstance, which the model is evaluated on) are both run records with
// storage of their own: they are made and released alike. makeRecord gives a
// zero-filled record with the instance's counts, its own storage and model
// block (delay storage included); null when memory runs out. Both are made
// for SavedState and FmuInstance.
template <class Record>
Record *makeRecord(FmuInstance *instance);
template <class Record>
void releaseRecord(FmuInstance *instance, Record *record);
// A record beside the instance, on which the model is evaluated quietly:
// the instance's spare one (see FmuInstance::spareRecord), whose values are
// cleared as makeRecord leaves a new record's, or a new one; null when memory
// runs out. Its delay lines start with one block each: the initialisation
// that builds table objects writes two points in each, and a state copied
// onto it shares the state's points.
FmuInstance *recordBeside(FmuInstance *instance);
// Takes back a record beside the instance whose model block has been reset:
// kept as the spare, or released where there is one.
void keepRecordBeside(FmuInstance *instance, FmuInstance *record);

// count + 1 values, as the arrays of a run record hold them.
void copyArray(double *destination, const double *source, uint64_t count);
// String parameters, each cut to the storage of one.
void copyTexts(char **destination, char *const *source, uint64_t count);

// Between instance and state, either way, or onto a side record. Delay
// buffers that do not match are found before anything is copied; storage the
// destination lacks is allocated.
StateFault copyInstanceState(const RunRecord *source, RunRecord *destination);
// The copy of a commit: the delay buffers match and the destination's
// storage takes the source's (PreparedLines made what it lacked), so
// nothing is allocated and nothing can fail.
void copyPreparedState(const RunRecord *source, RunRecord *destination);

// After a state's values were copied into a record that runs on them (the
// instance at a restore, the record beside it that computes an ended run's
// values): the record's log flags are its own again. The event log is a file
// in the host's working folder that a run starts (truncating it) when one of
// its own event iterations reaches the limit; a state that brings the flag
// must not start it over a log an earlier run left there.
void keepOwnLogFlags(RunRecord *record, int32_t ownLogFlags);

// The delay storage a save or restore gives a block where its own is too
// small (or missing: an instance that was only instantiated, reset, or
// terminated): made before anything of the block changes, put in place only
// when the save or restore goes ahead, released otherwise.
struct PreparedLines {
    struct LineStorage {
        int32_t line;
        DelayLine *storage;
    };
    std::vector<LineStorage> lines;
    // Where the storage each line gives up at install is kept, one slot per
    // line (makeForImage); null: it is freed.
    DelayLine **spares = nullptr;
    PreparedLines() = default;
    PreparedLines(const PreparedLines &) = delete;
    PreparedLines &operator=(const PreparedLines &) = delete;
    ~PreparedLines();
    // Makes the line objects `to` lacks for `from`'s contents (nothing kept
    // when memory runs out); then a copy from `from` to `to`, which shares
    // the points, cannot fail.
    StateFault make(const ModelData *from, const ModelData *to);
    // The storage each line of `to` needs for the points of an image, whose
    // block says how many each line carries: a spare line of `spares` (one
    // slot per line, or null) where it takes them as it is, else new.
    StateFault makeForImage(const ModelData *image, const ModelData *to, DelayLine **spares);
    // Puts the storage in place; the copy that follows fills it. What a line
    // gives up goes into its slot of `spares` (where given), else is freed.
    void install(ModelData *to);
};

// ---- table objects of a run, built beside the instance ---------------------------------
// The record on which the table objects for a restore are built. It is
// released with the objects its model block holds: those built for a restore
// that failed, or after a restore that succeeded the instance's former ones.
struct SideRecord {
    FmuInstance *instance;
    FmuInstance *record;
    ~SideRecord();
};

// Whether restoring `state` needs table objects that the instance does not
// hold (fmi_run_objects.cpp says when).
bool needsRunObjects(const FmuInstance *instance, const SavedState *state);
// Whether the instance's table objects were built as `state`'s run built its
// own (the same start time and parameters), so that they serve it.
bool servesState(const FmuInstance *instance, const SavedState *state);
// Builds the table objects of the run `state` belongs to on `side`, beside
// the instance. False (after a message, which says `failure` when the
// evaluation fails) when memory runs out or the evaluation fails; the
// instance has not been touched.
bool buildRunObjects(FmuInstance *instance, const SavedState *state, const char *name, SideRecord &side,
                     const char *failure = "the table objects of the state could not be built");
// The model evaluated on a record beside the instance without a word to the
// host: what the model says there is of values the instance does not hold,
// and the caller says what came of the evaluation. Answers QiErr.
int32_t quietModelCall(FmuInstance *record, int32_t demand);
// The instance takes the model block with the objects built on `side`; its
// own goes with the side record. Cannot fail.
void takeRunObjects(FmuInstance *instance, SavedState *state, SideRecord &side);

// ---- the values of an ended run ----------------------------------------------------
// Computes beside the instance, on `side`, what the model computes from the
// values of a state whose run is over; `computed` tells whether it could.
StateFault computeOverRunValues(FmuInstance *instance, const SavedState *state, const char *name, SideRecord &side,
                                bool &computed);
// Puts the values computed beside the instance into it.
void takeComputedValues(FmuInstance *instance, const FmuInstance *record);
