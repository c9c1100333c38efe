// The phase of an instance and the transitions between phases: the one place
// that changes it.
#include "driver/instance_phase.h"

#include "driver/fmu_instance.h"

namespace {

using P = InstancePhase;

// The sources of a transition, one bit per phase (not the table's sets: the
// two event phases of an iteration under way are told apart here).
constexpr uint32_t from(P phase) { return 1u << static_cast<unsigned>(phase); }
template <class... More>
constexpr uint32_t from(P phase, More... more) {
    return from(phase) | from(more...);
}
constexpr uint32_t kAnyButFatal = from(P::Fatal) - 1;
constexpr uint32_t kUnderWay =
    from(P::Initialization, P::EventEntered, P::EventIterating, P::EventDone, P::Continuous, P::StepComplete);

bool move(FmuInstance *instance, uint32_t sources, InstancePhase to) {
    if ((sources & from(instance->phase)) == 0) return false;
    instance->phase = to;
    return true;
}

}  // namespace

uint16_t phaseOf(const FmuInstance *instance) { return phaseBit(instance->phase); }

bool runUnderWay(InstancePhase phase) { return (kUnderWay & from(phase)) != 0; }

bool runOver(InstancePhase phase) { return phase == P::Terminated || phase == P::EndedByError; }

void phaseInstantiated(FmuInstance *instance) { instance->phase = P::Instantiated; }

bool phaseEnterInitialization(FmuInstance *instance) {
    return move(instance, from(P::Instantiated), P::Initialization);
}

bool phaseExitInitialization(FmuInstance *instance) {
    return move(instance, from(P::Initialization),
                instance->fmuType == fmi2CoSimulation ? P::StepComplete : P::EventEntered);
}

bool phaseEnterEventMode(FmuInstance *instance) { return move(instance, from(P::Continuous), P::EventEntered); }

bool phaseFirstEventPass(FmuInstance *instance) { return move(instance, from(P::EventEntered), P::EventIterating); }

bool phaseEventUpdate(FmuInstance *instance) {
    if (instance->phase == P::EventEntered || instance->phase == P::EventIterating) return true;
    // Only a model without states updates events straight from continuous time.
    const uint32_t sources = instance->nX == 0 ? from(P::EventDone, P::Continuous) : from(P::EventDone);
    return move(instance, sources, P::EventIterating);
}

bool phaseEventUpdated(FmuInstance *instance, bool converged) {
    return move(instance, from(P::EventEntered, P::EventIterating), converged ? P::EventDone : P::EventIterating);
}

bool phaseEnterContinuousTime(FmuInstance *instance) { return move(instance, from(P::EventDone), P::Continuous); }

bool phaseError(FmuInstance *instance) { return move(instance, kAnyButFatal, P::EndedByError); }

bool phaseTerminate(FmuInstance *instance) { return move(instance, kUnderWay, P::Terminated); }

bool phaseReset(FmuInstance *instance) { return move(instance, kAnyButFatal, P::Instantiated); }

bool phaseRestore(FmuInstance *instance, InstancePhase saved) {
    return saved < P::Fatal && move(instance, kAnyButFatal, saved);
}
