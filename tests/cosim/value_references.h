// Value references of the units' arrays.
#pragma once

#include "fmi2/fmi2_types.h"
#include "vex/value_reference.h"

// Each helper encodes array index i together with a fixed kind and level through encodeReference,
// so a state, output and parameter with the same i get different references.
constexpr fmi2ValueReference stateReference(unsigned i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
constexpr fmi2ValueReference outputReference(unsigned i) { return encodeReference(KIND_OUTPUT, i, LEVEL_OUTPUT); }
constexpr fmi2ValueReference parameterReference(unsigned i) {
    return encodeReference(KIND_PARAMETER, i, LEVEL_PARAMETER);
}
