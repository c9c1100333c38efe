// The values a state may hold for its image to restore: a state the unit
// saves restores from its image as it does from memory, and one that could
// not is refused, with the reason, where it is saved (its fields) or where
// its image is written (its delay lines, which the image writer copies
// anyway). A point where the model could not be evaluated leaves values
// that are not numbers, and an input far beyond any physical value (1e300)
// goes into the delay lines; both are values no image may hold. The rules
// of what the runtime writes itself (counts, indices, the model's
// constants) need no check there.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fmi/fmu_state.h"
#include "fmi/fmu_state_fields.h"

const char *const kDelayTimeFault = "a delay buffer time is not a finite number";
const char *const kDelayValueFault = "a delay buffer value is not a number between -1e60 and 1e60";

bool noMagnitudeBeyond(const double *x, size_t n, double largest) {
    uint64_t limit = 0;
    std::memcpy(&limit, &largest, sizeof limit);
    uint64_t beyond = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &x[i], sizeof bits);
        beyond |= limit - (bits & ~(uint64_t{1} << 63));
    }
    return beyond >> 63 == 0;
}

std::string sampleStartFault(const RunRecord *run) {
    if (const int32_t *starts = modelDescriptor.sampleStarts)
        for (; *starts >= 0; ++starts)
            if (static_cast<uint64_t>(*starts) < run->nW && !(std::fabs(run->W[*starts]) <= kLargestTime))
                return "auxiliary[" + std::to_string(*starts) + "] (a sample's start time) lies outside -1e12..1e12";
    return "";
}

std::string savedFieldsFault(const FmuInstance *instance) {
    const std::string fault = stateFieldFault(instance);
    return fault.empty() ? sampleStartFault(instance) : fault;
}
