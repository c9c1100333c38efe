#include "driver/tunable_delays.h"

#include <cmath>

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

bool delayLengtheningRefused(FmuInstance *instance, const char *setter, const DecodedReference &reference,
                             double value) {
    // Before the run its lines hold nothing a delay could miss.
    if (reference.kind != KIND_PARAMETER || instance->modelData == nullptr || !runUnderWay(instance->phase))
        return false;
    for (const TunableDelay *t = modelDescriptor.tunableDelays; t != nullptr && t->name != nullptr; ++t) {
        if (t->parameter != reference.reference) continue;
        const double longest = delayLongestAvailable(mdDelayBuffers(instance->modelData), t->line, instance->time);
        if (!(std::fabs(value) > longest)) continue;
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: %s = %g s reaches further back than the %g s its delay line still holds: a delay lengthened "
                    "during a run reads only the history its line has kept; nothing was set",
                    setter, t->name, value, longest);
        return true;
    }
    return false;
}
