/*
 * Carries out the two non-finite checks declared in the header. hostValueRefused formats its
 * description only once a value is refused. computedValuesRefused walks a fixed table of result
 * arrays, skips any array the evaluation's level has not reached or that `reads` leaves out, and
 * logs the first non-finite value it finds.
 */
#include "driver/finite_values.h"

#include <cstdarg>
#include <cstdio>

#include "vex/value_reference.h"

bool hostValueRefused(FmuInstance *instance, const char *name, double value, bool infinityAllowed,
                      const char *whatFormat, ...) {
    if (std::isfinite(value) || (infinityAllowed && std::isinf(value))) return false;
    // vsnprintf truncates the description to 63 characters plus the terminator.
    char what[64];
    va_list args;
    va_start(args, whatFormat);
    std::vsnprintf(what, sizeof what, whatFormat, args);
    va_end(args);
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s = %g %s, ignoring call", name, what, value,
                std::isnan(value) ? "is not a number" : "is not finite");
    return true;
}

namespace {

// An array of results: from which level on the model has computed it, and
// the kind of its references (KIND_NONE for the event indicators, which have
// none).
struct ComputedArray {
    int32_t level;
    uint32_t kind;
    double *FmuInstance::*values;
    uint64_t FmuInstance::*count;
};

// The order sets which fault is reported: a bad output is logged before a bad derivative, and a
// bad derivative before a bad indicator.
const ComputedArray computedArrays[] = {
    {LEVEL_OUTPUT, KIND_OUTPUT, &FmuInstance::Y, &FmuInstance::nY},
    {LEVEL_DERIVATIVE, KIND_DERIVATIVE, &FmuInstance::F, &FmuInstance::nX},
    {DEMAND_CROSSINGS, KIND_NONE, &FmuInstance::Z, &FmuInstance::nZ},
};

}  // namespace

bool computedValuesRefused(FmuInstance *instance, const char *name, int32_t level, const ComputedReads *reads,
                           fmi2Status status) {
    for (const ComputedArray &a : computedArrays) {
        if (level < a.level) continue;
        const bool indicators = a.kind == KIND_NONE;
        // With `reads` given, the outputs are never checked, since the test for an array that is
        // not indicators holds only for derivatives.
        if (reads && !(indicators ? reads->indicators : a.kind == KIND_DERIVATIVE && reads->derivatives)) continue;
        const double *values = instance->*a.values;
        if (values == nullptr) continue;
        uint64_t bad;
        if (indicators && reads && reads->indicatorIndices) {
            const int32_t at =
                firstNonFiniteAt(values, reads->indicatorIndices, reads->indicatorCount, reads->gatherInto);
            // *gathered is set whenever indices are given, before the result is known, since the
            // copy pass runs over all of them either way.
            if (reads->gathered) *reads->gathered = reads->gatherInto != nullptr;
            if (at == reads->indicatorCount) continue;
            // The Z index is logged, not the position: indices {1,4,7} with a NaN at Z[4] give at
            // 1 and bad 4.
            bad = static_cast<uint64_t>(reads->indicatorIndices[at]);
        } else {
            const uint64_t n = instance->*a.count;
            bad = firstNonFinite(values, n);
            if (bad == n) continue;
        }
        const uint32_t index = static_cast<uint32_t>(bad);
        if (indicators)
            instanceLog(instance, instance->instanceName, status, "", "%s: event indicator %u = %g is not finite",
                        name, index, values[bad]);
        else
            instanceLog(instance, instance->instanceName, status, "", "%s: #r%u# = %g is not finite", name,
                        encodeReference(a.kind, index, a.level), values[bad]);
        return true;
    }
    return false;
}
