// Results an evaluation hands to a host or to the integrator must be finite:
// an inf or NaN taken on as a value fails later, far from where it arose.
#pragma once

#include <cmath>
#include <cstdint>

// The index of the first of n values that is not finite; n when all are.
inline uint64_t firstNonFinite(const double *values, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return i;
    return n;
}
