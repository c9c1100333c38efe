// The fields of the run record (driver/run_record.h), described once. The
// storage of a state, the copy between instance and state, the copy into and
// out of an image, the check of an image and the start values of a run all
// walk these tables: a field added here is copied, imaged, checked and
// started, and one left out is none of them.
#pragma once

#include <cstddef>
#include <string>

#include "driver/fmu_instance.h"
#include "fmi/saved_state.h"

// What a field may hold in a state that a running instance could have. The
// texts of a refusal say the rule: "<name> is not 0 or 1", "... is set" and
// so on.
enum class FieldRule : int8_t {
    Any,                 // every value
    Flag,                // 0 or 1
    Unset,               // 0: set only for the duration of one call
    NotNegative,         // an int32 >= 0
    NotNaN,              // a double that is a number
    Finite,              // a finite double
    FiniteNotNegative,   // a finite double >= 0
    TimeScale,           // a double in 0..kLargestTime
    EventLogOnly,        // an int32 with no log flag but the event log's
};

// The largest time a run counts sample instants at. The instant count
// compares with a tolerance of 5e-14 of the times involved (the time scale
// being the largest sample start): up to 1e12 s (31,700 years) that stays
// below 0.1 s, finer than any sample interval; beyond it the count can step
// through up to 2^53 instants in one call.
constexpr double kLargestTime = 1e12;

enum class FieldType : int8_t { Int32, Double, UInt64 };

// What a scalar holds when a run starts (fmi2Instantiate, fmi2Reset).
enum class FieldStart : int8_t {
    Zero,
    One,
    StartTime,   // the run's start time
    Far,         // 1e100: none yet
    Kept,        // a setting the state carries beside the run: left as it is
};

// One scalar field of the run record (or one word of DUSER / IUSER, whose
// tables are made from the lists of support/settings_arrays.h).
struct ScalarField {
    const char *name;
    FieldType type;
    size_t offset;       // in RunRecord; the word's index for DUSER / IUSER
    FieldRule rule;
    const char *why;     // appended to a refusal, or null
    FieldStart start = FieldStart::Zero;
};

// One array of the run record: count + 1 doubles.
struct ArrayField {
    const char *name;    // what one element is, as a refusal names it
    double *RunRecord::*values;
    uint64_t RunRecord::*count;
    FieldRule rule;
};

// The scalars a state carries, in memory and in an image. The phase travels
// beside them: as itself in memory, as the codes of phase_codes.h in an image.
extern const ScalarField kStateScalars[18];
extern const ArrayField kStateArrays[14];
extern const ScalarField kDuserWords[DUSER_SIZE];
extern const ScalarField kIuserWords[IUSER_SIZE];

// What an image carries at one place of its layout.
enum class ImagePart : int8_t {
    Scalars,          // the next scalars of kStateScalars, through the one named
    Arrays,           // every array of kStateArrays, one after the other (count + 1 each)
    // The string parameters, those the table objects were built from, and
    // the unit's GUID, by which an image of another unit is refused.
    Texts,
    // The phase, as the codes of phase_codes.h.
    StateCode,
    NewDiscreteStatesNeeded,
    EventModeEntered,
    EventPassMade,
    Duser,            // one value for each word of kDuserWords
    Iuser,            // one value for each word of kIuserWords
    ModelBlock,       // the model block, without its pointers
    Delays,           // the delay buffers' contents
};

struct ImagePlace {
    ImagePart part;
    const char *through = nullptr;   // Scalars: the name of the run's last scalar
};

// The places of an image in order; its format and its variables are made
// from this list and the tables above, so a scalar added to the table is
// imaged where its run is (a run that ends before the table does fails to
// build).
extern const ImagePlace kImageLayout[16];

// The refusal text ("is not 0 or 1", ...) of the value at `at` when it
// breaks `rule`; null when it keeps it.
const char *fieldBreach(FieldRule rule, FieldType type, const void *at);

// The whole of a run record's storage, walked over the tables: every array
// (count + 1 doubles), the texts, DUSER and IUSER, made with the host's
// allocateMemory (zero-filled) and released with its freeMemory. The record's
// counts are set by the caller. False when memory runs out; what was made
// stays in the record for releaseRunStorage.
bool allocateRunStorage(const fmi2CallbackFunctions *functions, RunRecord *record);
void releaseRunStorage(const fmi2CallbackFunctions *functions, RunRecord *record);
// Copies every field of the tables from `from` to `to` (arrays by the
// source's counts; DUSER and IUSER whole): saving, restoring, and between
// a state and an image's fields.
void copyStateFields(const RunRecord *from, RunRecord *to);
// The first field of `record` that breaks its rule, as "<name> is ..."; ""
// when every field keeps its rule.
std::string stateFieldFault(const RunRecord *record);
// The values a run starts from, written over a record with storage: what
// fmi2Instantiate leaves and fmi2Reset puts back. Every array is cleared
// (the nominals are 1), DUSER and IUSER too, and the scalars take the start
// of their table row (the settings a state carries beside the run, tolerance,
// logging, result generation and the Jacobian method, are kept). The
// model's own start values of states, parameters and inputs are declared by
// the caller afterwards.
void writeRunStart(RunRecord *record, double startTime);
