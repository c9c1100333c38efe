// Where the run goes on from, and so what the delay lines may drop: the one
// owner of the instance's step start and of the time before which the lines
// have nothing to drop.
#include <cmath>

#include "driver/fmu_instance.h"
#include "solvers/delay_buffers.h"

namespace {

// The lines drop what no read at `time` or later reaches. One comparison
// while they have nothing to drop, as at most completed steps.
void forgetDelayedBefore(FmuInstance *instance, double time) {
    if (!(time > instance->delayForgetFrom)) return;
    ModelData *md = instance->modelData;
    if (md != nullptr && md->dims.nDelays > 0)
        instance->delayForgetFrom = delayForgetBefore(mdDelayBuffers(md), md->dims.nDelays, time);
}

}  // namespace

void keepEventInstant(FmuInstance *instance) {
    ModelData *md = instance->modelData;
    if (md == nullptr || md->dims.nDelays <= 0) return;
    // Keeping the instant adds points: a line that fills up tells this
    // instance, whichever call got here.
    FmuInstance *previous = instanceInEvaluation;
    instanceInEvaluation = instance;
    delayKeepInstant(mdDelayBuffers(md), md->dims.nDelays, instance->time);
    instanceInEvaluation = previous;
}

void runGoesOnFrom(FmuInstance *instance, RunPoint point) {
    // An instant is a step of its own that no evaluation goes back into:
    // what the lines recorded up to it stays as it is.
    if (point == RunPoint::Instant) keepEventInstant(instance);
    if (point != RunPoint::StepEnd) instance->stepStartTime = instance->time;
    // The host goes back no further than the start of the step that ended
    // here (to locate an event in it), and its next step starts here.
    forgetDelayedBefore(instance, instance->stepStartTime);
    if (point == RunPoint::StepEnd) instance->hostStep = instance->time - instance->stepStartTime;
    instance->stepStartTime = instance->time;
}

void runRestartsAt(FmuInstance *instance, double time) {
    instance->stepStartTime = time;
    // The lines hold what another run, or the same run at another time,
    // recorded: the time the last drop answered says nothing about them.
    instance->delayForgetFrom = -HUGE_VAL;
}
