#include "driver/tunable_delays.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/fmu_instance.h"
#include "driver/value_references.h"
#include "modeldata/model_glue.h"

#include "solvers/delay_buffers.h"
#include "vex/value_reference.h"

int allocateDelayLines(ModelData *md) {
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(md, &buffers, &count);
    if (count <= 0 || buffers == nullptr) return 0;
    if (buffers[0].line == nullptr && !delayAllocate(buffers, count)) return 1;
    for (const TunableDelay *t = modelDescriptor.tunableDelays; t != nullptr && t->name != nullptr; ++t)
        delayKeepForLengthening(buffers, t->line);
    return 0;
}

namespace {

// `x` in as few digits as give back a value that `fits` (at most 17, which
// give x exactly): a host reads a value it can set again, or the value it
// gave.
template <class Fits>
void writeShortest(char (&text)[32], double x, const Fits &fits) {
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (fits(std::strtod(text, nullptr))) return;
    }
}

}  // namespace

bool delayLengtheningRefused(FmuInstance *instance, const char *setter, const DecodedReference &reference,
                             double value) {
    // Before the run its lines hold nothing a delay could miss.
    if (reference.kind != KIND_PARAMETER || instance->modelData == nullptr || !runUnderWay(instance->phase))
        return false;
    // A Model Exchange host may still evaluate anywhere in its present step:
    // a delay taken must read what it needs from the step's start on.
    const double earliest = std::fmin(instance->stepStartTime, instance->time);
    for (const TunableDelay *t = modelDescriptor.tunableDelays; t != nullptr && t->name != nullptr; ++t) {
        if (t->parameter != reference.reference) continue;
        const double longest = delayLongestAvailable(mdDelayBuffers(instance->modelData), t->line, earliest);
        if (!(std::fabs(value) > longest)) continue;
        // A delay no longer than the longest is one the set takes.
        char longestText[32];
        writeShortest(longestText, longest, [&](double d) { return d <= longest; });
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: %s = %g s reaches further back than the %s s its delay line still holds: a delay lengthened "
                    "during a run reads only the history its line has kept; nothing was set",
                    setter, t->name, value, longestText);
        return true;
    }
    return false;
}

bool delayedValueRefused(FmuInstance *instance, const char *setter, const DecodedReference &reference,
                         double value) {
    if (reference.kind != KIND_PARAMETER || !(std::fabs(value) > kLargestDelayValue)) return false;
    for (const DelayedValueParameter *p = modelDescriptor.delayedValueParameters; p != nullptr && p->name != nullptr;
         ++p) {
        if (p->parameter != reference.reference) continue;
        char valueText[32];
        writeShortest(valueText, value, [&](double v) { return v == value; });
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: %s = %s lies beyond %g, the largest value a delay line may hold: the delay line of what "
                    "it scales would record more, and no state saved from then on could be written as an image; "
                    "nothing was set",
                    setter, p->name, valueText, kLargestDelayValue);
        return true;
    }
    return false;
}
