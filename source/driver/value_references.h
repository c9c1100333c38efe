// What a value reference of the host names: one decoder that the getters,
// the setters, the directional derivative and the Co-Simulation input and
// output derivatives all use, so that a reference is either a variable of
// the unit for every one of them or for none.
//
// The bit layout is in vex/value_reference.h.
#pragma once

#include <cstdint>

#include "driver/fmu_instance.h"

// The FMI type a host reads and writes a variable as. Integer and Boolean
// variables are doubles in the model's arrays like the Real ones.
enum class ValueType { Real, Integer, Boolean, String };

// Whether the host may set a variable now.
enum class SetAnswer {
    Take,          // the setter stores the value
    CannotSet,     // never settable through this setter: no such variable
    MayNotChange,  // a variable that is fixed, or not settable at this stage
};

struct DecodedReference {
    uint32_t kind;      // ReferenceKind
    uint32_t index;     // into the array of the kind
    uint32_t reference; // as the host gave it
    double *slot;       // the numeric value, or null
    char **text;        // the string buffer of a String variable, or null
    bool variable;      // the reference names a variable of the given type
};

// Decodes vr as a variable of `type`: known kind, level bits that are its
// kind's, index inside its array, and the model's declared type. 0xFFFFFFFF
// is the time (a Real). When `variable` is false, slot and text are null.
DecodedReference decodeReference(FmuInstance *instance, uint32_t vr, ValueType type);

// Whether the host may set the decoded variable in the instance's present
// state (a reference that is no variable cannot be set).
SetAnswer hostMaySet(const FmuInstance *instance, const DecodedReference &reference);
