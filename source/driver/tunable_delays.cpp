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
    if (buffers[0].line == nullptr && delayAllocate(buffers, count) != 0) return 1;
    for (const TunableDelay *t = modelDescriptor.tunableDelays; t != nullptr && t->name != nullptr; ++t)
        delayKeepForLengthening(buffers, t->line);
    return 0;
}

namespace {

// `longest` in as few digits as name a delay no longer than it (at most 17,
// which give it exactly): a host that sets the delay a refusal names has it
// taken.
void writeAtMost(char (&text)[32], double longest) {
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, longest);
        if (std::strtod(text, nullptr) <= longest) return;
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
        char longestText[32];
        writeAtMost(longestText, longest);
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: %s = %g s reaches further back than the %s s its delay line still holds: a delay lengthened "
                    "during a run reads only the history its line has kept; nothing was set",
                    setter, t->name, value, longestText);
        return true;
    }
    return false;
}
