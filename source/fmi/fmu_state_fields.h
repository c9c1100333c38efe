// The fields of an instance that a saved state carries, described once. The
// copy between instance and state, the copy into and out of an image, and
// the check of an image all walk these tables: a field added here is copied,
// imaged and checked, and one left out is none of them.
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
};

enum class FieldType : int8_t { Int32, Double, UInt64 };

// One scalar field of FmuInstance (or one word of DUSER / IUSER).
struct ScalarField {
    const char *name;
    FieldType type;
    size_t offset;       // in FmuInstance; the word's index for DUSER / IUSER
    FieldRule rule;
    const char *why;     // appended to a refusal, or null
};

// One scalar of the instance that a state carries: `field` says where it
// lies in FmuInstance, stateOffset where in SavedState.
struct StateScalar {
    ScalarField field;
    size_t stateOffset;
};

// One array of the instance and of a state: count + 1 doubles.
struct ArrayField {
    const char *name;    // what one element is, as a refusal names it
    double *FmuInstance::*values;
    double *SavedState::*stateValues;
    uint64_t FmuInstance::*count;
    uint64_t SavedState::*stateCount;
    FieldRule rule;
};

// The scalars a state carries, in memory and in an image. The phase travels
// beside them: as itself in memory, as the codes of phase_codes.h in an image.
extern const StateScalar kStateScalars[14];
extern const ArrayField kStateArrays[11];
extern const ScalarField kDuserWords[DUSER_SIZE];
extern const ScalarField kIuserWords[IUSER_SIZE];

// The refusal text ("is not 0 or 1", ...) of the value at `at` when it
// breaks `rule`; null when it keeps it.
const char *fieldBreach(FieldRule rule, FieldType type, const void *at);

// Copies every field of the tables from `from` to `to` (arrays by the
// source's counts; DUSER and IUSER whole): saving, restoring, and between
// a state and an image's fields.
void copyStateFields(const FmuInstance *from, SavedState *to);
void copyStateFields(const SavedState *from, FmuInstance *to);
void copyStateFields(const SavedState *from, SavedState *to);
// The first field of `record` that breaks its rule, as "<name> is ..."; ""
// when every field keeps its rule.
std::string stateFieldFault(const SavedState *record);
