// The downward path: every FMI function that needs model values evaluates the
// model through callModel, which prepares the event phase, marks the instance
// as the one in evaluation on this thread, calls dsblock_ and maps QiErr.
// Also the block-profiling table.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/finite_values.h"
#include "driver/fmu_instance.h"
#include "solvers/delay_buffers.h"

constinit thread_local FmuInstance *instanceInEvaluation = nullptr;
FmuInstance *singleInstance = nullptr;

namespace {

// A delay line that thinned at its most points tells the host once per
// line and instance: its delayed values are approximate from now on, and a
// coarser step would keep them exact. The line measures by how much its
// points would have to lie farther apart; the host's step grows the points
// by that much (a step adds as many points at any size).
void sayDelayLineFull(int line, double reach, const char *site, double spacingFactor) {
    FmuInstance *instance = instanceInEvaluation;
    if (instance == nullptr) return;
    const uint64_t bit = uint64_t{1} << (line < 63 ? line : 63);
    if ((instance->delayLinesFullSaid & bit) != 0) return;
    instance->delayLinesFullSaid |= bit;
    char advice[160] = "";
    if (instance->hostStep > 0 && std::isfinite(spacingFactor))
        std::snprintf(advice, sizeof advice, " Steps (and output intervals) of %.3g s or more keep them exact.",
                      instance->hostStep * spacingFactor);
    instanceLog(instance, instance->instanceName, fmi2Warning, "",
                "t = %.16g: the delay line %d%s%s%s reads %g s back, which at this step size takes more than "
                "the %d points a delay line keeps, even with the points merged that the tolerance allows: it "
                "thins its older points from now on (jumps stay whole), so its delayed values are "
                "approximate.%s",
                instance->time, line, site != nullptr ? " (" : "", site != nullptr ? site : "",
                site != nullptr ? ")" : "", reach, DelayLineMostPoints, advice);
}

// The tolerance of the run evaluating on this thread, within which a full
// delay line merges points.
double delayTolerance() {
    const FmuInstance *instance = instanceInEvaluation;
    return instance != nullptr ? runTolerance(*instance) : kDefaultCoSimulationTolerance;
}

const bool lineFullHookRegistered =
    (setDelayLineFullHook(sayDelayLineFull), setDelayToleranceHook(delayTolerance), true);

}  // namespace

int32_t callModel(FmuInstance *instance, int32_t demand, const char *callerName, int32_t *eventDone,
                  const ComputedReads *reads, fmi2Status refusal) {
    if (!instance) return QIERR_ERROR;
    ModelData *md = instance->modelData;

    switch (instance->phase) {
    case InstancePhase::Instantiated:
    case InstancePhase::Initialization:
        if (getEventPhase(md) == EVENT_PHASE_ORDINARY) setEventPhase(md, EVENT_PHASE_SET_VALUES);
        break;
    case InstancePhase::EventEntered:
    case InstancePhase::EventIterating:
    case InstancePhase::EventDone:
        if (phaseFirstEventPass(instance)) {
            setEventPhase(md, EVENT_PHASE_FIRST_PASS);
        } else if (getEventPhase(md) == EVENT_PHASE_ORDINARY) {
            setEventPhase(md, EVENT_PHASE_SET_VALUES);
        }
        demand = DEMAND_EVENT;
        break;
    default:
        break;
    }

    instance->QiErr = 0;
    // Whatever this evaluation computes replaces what an evaluation of the
    // indicators alone left.
    instance->indicatorsOnly = 0;
    beforeModelCall(md, instance->extraReals1, instance->extraReals2);
    // The previous mark is restored rather than cleared, so that a nested
    // evaluation on the same thread hands the mark back to its caller.
    // The slot's address is looked up once and hidden from the optimiser,
    // which would look it up again after the evaluation (a call each).
    FmuInstance **inEvaluation = &instanceInEvaluation;
    asm("" : "+r"(inEvaluation));
    FmuInstance *previous = *inEvaluation;
    *inEvaluation = instance;
    MessageBatchScope messages(instance);
    if (md) {
        dsblock_(&demand, &instance->level, &instance->time, instance->X, nullptr, instance->U, instance->DP,
                 nullptr, nullptr, instance->F, instance->Y, instance->W, instance->Z, instance->modelDUSER,
                 instance->modelIUSER, instance->SP, md, &instance->QiErr);
    } else {
        dsblockDefault(&demand, &instance->level, &instance->time, instance->X, nullptr, instance->U,
                       instance->DP, nullptr, nullptr, instance->F, instance->Y, instance->W, instance->Z,
                       instance->modelDUSER, instance->modelIUSER, instance->SP, &instance->QiErr);
    }
    *inEvaluation = previous;
    afterModelCall(md, instance->extraReals1, instance->extraReals2);

    if (eventDone) *eventDone = getEventPhase(md) == EVENT_PHASE_ORDINARY ? 1 : 0;
    setEventPhase(md, EVENT_PHASE_ORDINARY);
    const int32_t valuesSetBefore = instance->valuesSet;
    instance->valuesSet = 0;
    int32_t q = instance->QiErr;
    instance->eventWithoutChange = (demand == DEMAND_EVENT && (q == QIERR_NO_DISCRETE_CHANGE || q == QIERR_EVENT_WITHOUT_CHANGE)) ? 1 : 0;
    if (q >= QIERR_NO_DISCRETE_CHANGE && q <= QIERR_LAST_SUCCESS) q = 0;
    // The one check of what the model computed, whoever asked for it. The
    // initialisation call leaves level 0 but has computed the outputs and
    // derivatives that the getters hand out in initialisation mode.
    const int32_t computed = demand == DEMAND_INITIALIZE ? DEMAND_DERIVATIVES : instance->level;
    bool notFinite = q == 0 && computedValuesRefused(instance, callerName ? callerName : "dsblock_", computed, reads, refusal);
    if (notFinite) q = QIERR_ERROR;
    instance->QiErr = q;
    // A failed evaluation may have stopped with some values of its level
    // written and others not: the next getter must evaluate again rather
    // than hand them out (in initialisation mode a getter evaluates when
    // values were set, so they count as set still).
    if (q > 0) {
        instance->level = 0;
        instance->valuesSet = valuesSetBefore;
    }
    // Out of memory ends the instance whoever called: it is said always.
    if (q == QIERR_OUT_OF_MEMORY)
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: out of memory",
                    callerName ? callerName : "dsblock_");
    else if (q != 0 && callerName && !notFinite)
        instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", callerName, q);
    return q;
}

double nextDelayedJump(FmuInstance *instance) {
    if (!instance || !instance->modelData) return HUGE_VAL;
    ModelData *md = instance->modelData;
    return md->dims.nDelays > 0 ? delayNextJump(mdDelayBuffers(md), md->dims.nDelays, instance->time) : HUGE_VAL;
}

double nextDelayedJumpBy(FmuInstance *instance, double after, double horizon, double relative) {
    if (!instance || !instance->modelData) return HUGE_VAL;
    ModelData *md = instance->modelData;
    return md->dims.nDelays > 0 ? delayNextJumpBy(mdDelayBuffers(md), md->dims.nDelays, after, horizon, relative)
                                : HUGE_VAL;
}

bool delayLinesBehind(FmuInstance *instance) {
    if (!instance || !instance->modelData) return false;
    ModelData *md = instance->modelData;
    return md->dims.nDelays > 0 && delayNoneReached(mdDelayBuffers(md), md->dims.nDelays, instance->time);
}

void printBlockProfiling(FmuInstance *instance) {
    if (!instance) return;
    int32_t count = 0;
    BlockProfilingEntry *entries = getBlockProfiling(instance->modelData, &count);
    if (count <= 0 || !entries) return;

    long calls = 0;
    double overhead = 0;
    bool first = true;
    int width = 14;
    for (int32_t k = 0; k < count; ++k) {
        const BlockProfilingEntry &e = entries[k];
        if (e.calls < 1) continue;
        calls += e.calls;
        if (first || e.minTime < overhead) overhead = e.minTime;
        first = false;
        int length = e.name ? (int)std::strlen(e.name) : 0;
        if (length > width) width = length;
    }
    if (calls == 0) return;
    if (width > 100) width = 100;

    instanceLog(instance, instance->instanceName, fmi2OK, "",
                "\nProfiling information for the blocks.\nEstimated overhead per call %11.2f[us] total %12.3f[s]\n"
                "the estimated overhead has been subtracted below.\n"
                "Name of block%*s, Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   Called\n",
                overhead * 1e6, (double)calls * overhead, width - 13, "");
    for (int32_t k = 0; k < count; ++k) {
        const BlockProfilingEntry &e = entries[k];
        if (e.calls <= 0) continue;
        double total = e.totalTime - e.calls * overhead;
        instanceLog(instance, "", fmi2OK, "", "%-*.*s: %5d, %12.3f, %11.2f (%11.2f to %11.2f), %8d\n", width, width,
                    e.name ? e.name : "", k, total, total / e.calls * 1e6, (e.minTime - overhead) * 1e6,
                    (e.maxTime - overhead) * 1e6, e.calls);
    }
}
