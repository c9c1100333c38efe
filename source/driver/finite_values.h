// The two checks of values that are not finite: what a host hands in, and
// what an evaluation of the model computes. An inf or NaN taken on as a
// value fails later, far from where it arose.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/fmu_instance.h"

// The index of the first of n values that is not finite; n when all are.
// Every evaluation checks all its results, and as a rule all are finite: a
// first pass without a branch per value (which the compiler vectorises) tells
// so; only when it finds one does a second look for it. The pass works on the
// bits: an infinity or NaN has every exponent bit set, and adding one to the
// exponent field then carries into the sign bit; no floating-point operation
// that could raise an exception. A few values are looked at one by one: the
// pass would cost more than it saves.
inline uint64_t firstNonFinite(const double *values, uint64_t n) {
    constexpr uint64_t kExponent = 0x7ff0000000000000ull, kExponentOne = 0x0010000000000000ull;
    if (n >= 16) {
        uint64_t carried = 0;
        // Unrolled: the vector loop's own counting costs as much as its test.
#pragma GCC unroll 4
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t bits;
            std::memcpy(&bits, values + i, sizeof bits);
            carried |= (bits & kExponent) + kExponentOne;
        }
        if ((carried >> 63) == 0) return n;
    }
    for (uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return i;
    return n;
}

// A value a host hands to `name`: a NaN is refused, and so is an infinity
// unless `infinityAllowed` (an infinite stop time is no stop, not
// an error). On refusal logs "<name>: <what> = <value> is not a number,
// ignoring call" (or "is not finite") at fmi2Error, `what` formatted from
// whatFormat and its arguments, and answers true; the caller then changes
// nothing. A value that is taken costs the check alone: `what` is written
// out only for a refusal.
bool hostValueRefused(FmuInstance *instance, const char *name, double value, bool infinityAllowed,
                      const char *whatFormat, ...) __attribute__((format(printf, 5, 6)));

// The results of an evaluation that a caller takes, when it takes fewer than
// the level computed: the integrator's right-hand side takes the derivatives
// alone, its root function the indicators it watches. Neither hands out the
// outputs: the instance's level is dropped after such an evaluation, so the
// next getter evaluates again.
struct ComputedReads {
    bool derivatives;
    bool indicators;
    // The indices into Z read, ascending; null when all nZ are.
    const int32_t *indicatorIndices;
    int32_t indicatorCount;
    // The root function's output: when given, the check's pass over the
    // indices also copies the values there (in their order) and sets
    // *gathered, so that the caller does not read them a second time.
    double *gatherInto = nullptr;
    bool *gathered = nullptr;
};

// The position in `indices` (n of them) of the first value of `values` there
// that is not finite; n when all are. The same bit test as firstNonFinite.
// With `gatherInto`, the values are also copied there in the same pass.
inline int32_t firstNonFiniteAt(const double *values, const int32_t *indices, int32_t n,
                                double *gatherInto = nullptr) {
    constexpr uint64_t kExponent = 0x7ff0000000000000ull, kExponentOne = 0x0010000000000000ull;
    uint64_t carried = 0;
    if (gatherInto) {
        // Unrolled: the loop's own counting and the reload of the exponent
        // mask cost as much as the copy otherwise.
#pragma GCC unroll 4
        for (int32_t j = 0; j < n; ++j) {
            uint64_t bits;
            std::memcpy(&bits, values + indices[j], sizeof bits);
            std::memcpy(gatherInto + j, &bits, sizeof bits);
            carried |= (bits & kExponent) + kExponentOne;
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            uint64_t bits;
            std::memcpy(&bits, values + indices[j], sizeof bits);
            carried |= (bits & kExponent) + kExponentOne;
        }
    }
    if ((carried >> 63) == 0) return n;
    for (int32_t j = 0; j < n; ++j)
        if (!std::isfinite(values[indices[j]])) return j;
    return n;
}

// After a successful evaluation: the outputs, derivatives and event
// indicators of `level` (the level the evaluation reached) must be finite,
// or of them those in `reads` when given. On the first one that is not, logs
// "<name>: <variable> = <value> is not finite" at `status` and answers
// true; the evaluation then counts as failed with QiErr 1, so that both
// interface types treat it as a point where the model cannot be evaluated,
// and the host (or the integrator) may try another point. A value no caller
// takes is not looked at: an evaluation for the indicators alone has not
// computed the derivatives, and the integrator's root function watches only
// some of the indicators.
bool computedValuesRefused(FmuInstance *instance, const char *name, int32_t level, const ComputedReads *reads,
                           fmi2Status status);
