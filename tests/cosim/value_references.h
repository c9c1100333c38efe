// Value references of the units' arrays (index | kind << 24 | level << 28).
#pragma once

#include "fmi2/fmi2_types.h"

constexpr fmi2ValueReference valueReference(unsigned kind, unsigned index, unsigned level) {
    return index | kind << 24 | level << 28;
}
constexpr fmi2ValueReference stateReference(unsigned i) { return valueReference(2, i, 0); }
constexpr fmi2ValueReference outputReference(unsigned i) { return valueReference(4, i, 1); }
constexpr fmi2ValueReference parameterReference(unsigned i) { return valueReference(1, i, 0); }
