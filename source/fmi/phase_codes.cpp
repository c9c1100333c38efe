// The phase as an image's state code and flags, and back.
#include "fmi/phase_codes.h"

#include "fmi2/fmi2_types.h"

namespace {

using P = InstancePhase;

// Only 0 and 1 pass, so a stray non-zero word in an image is refused instead of being read as
// true.
bool isFlag(int32_t value) { return value == 0 || value == 1; }

// The codes an instance of this interface type passes through: Co-Simulation
// handles its events inside fmi2DoStep, never in event mode.
bool stateCodeOfType(int32_t code, int32_t fmuType) {
    // Codes run 0..7 and 2 is never assigned, so -1, 2 or 8 are refused for either type.
    if (code < FMI_STATE_INSTANTIATED || code > FMI_STATE_TERMINATED || code == FMI_STATE_UNASSIGNED) return false;
    if (fmuType == fmi2ModelExchange) return true;
    // For Co-Simulation only 0, 1, 6 and 7 remain; 3, 4 and 5 are refused.
    return code == FMI_STATE_INSTANTIATED || code == FMI_STATE_INITIALIZATION || code == FMI_STATE_CONTINUOUS ||
           code == FMI_STATE_TERMINATED;
}

}  // namespace

// Derived from phaseCodesOf, so the code written alone never differs from the one written with its
// flags.
int32_t stateCodeOf(InstancePhase phase) { return phaseCodesOf(phase).state; }

PhaseCodes phaseCodesOf(InstancePhase phase) {
    PhaseCodes codes;
    switch (phase) {
    case P::Instantiated: codes.state = FMI_STATE_INSTANTIATED; break;
    case P::Initialization: codes.state = FMI_STATE_INITIALIZATION; break;
    case P::EventEntered:
        codes.state = FMI_STATE_EVENT;
        codes.eventModeEntered = 1;
        break;
    case P::EventIterating:
        codes.state = FMI_STATE_EVENT_NEEDS_PASS;
        codes.newDiscreteStatesNeeded = 1;
        break;
    case P::EventDone: codes.state = FMI_STATE_EVENT_DONE; break;
    // Both phases write 6; phaseFromCodes tells them apart by the interface type, not by a flag.
    case P::Continuous:
    case P::StepComplete: codes.state = FMI_STATE_CONTINUOUS; break;
    // The extra flag lets a terminated image restore as ended by error rather than plain
    // Terminated.
    case P::EndedByError:
        codes.state = FMI_STATE_TERMINATED;
        codes.eventPassMade = 1;
        break;
    // Terminated and any other phase write 7 with every flag 0.
    default: codes.state = FMI_STATE_TERMINATED; break;
    }
    return codes;
}

std::string phaseCodesFault(const PhaseCodes &codes, int32_t fmuType, int32_t terminated) {
    if (!isFlag(codes.newDiscreteStatesNeeded)) return "newDiscreteStatesNeeded is not 0 or 1";
    if (!isFlag(codes.eventModeEntered)) return "eventModeEntered is not 0 or 1";
    if (!isFlag(codes.eventPassMade)) return "eventPassMade is not 0 or 1";
    // Flags are checked before the code, so an image with both wrong reports the flag.
    if (!stateCodeOfType(codes.state, fmuType)) return "the FMI state code is invalid";
    // Each flag belongs to one code: a flag set beside another code is an
    // image whose phase cannot be told.
    if (codes.newDiscreteStatesNeeded && codes.state != FMI_STATE_EVENT_NEEDS_PASS)
        return "newDiscreteStatesNeeded is set with another FMI state code than 4";
    if (codes.eventModeEntered && codes.state != FMI_STATE_EVENT)
        return "eventModeEntered is set with another FMI state code than 3";
    if (codes.eventPassMade && codes.state != FMI_STATE_TERMINATED)
        return "eventPassMade is set with another FMI state code than 7";
    if (terminated && (codes.state == FMI_STATE_INSTANTIATED || codes.state == FMI_STATE_INITIALIZATION))
        return "terminated is set before the run started";
    return "";
}

// Expects codes that phaseCodesFault accepted; it reads no flag beyond those the switch names.
InstancePhase phaseFromCodes(const PhaseCodes &codes, int32_t fmuType) {
    switch (codes.state) {
    case FMI_STATE_INSTANTIATED: return P::Instantiated;
    case FMI_STATE_INITIALIZATION: return P::Initialization;
    case FMI_STATE_EVENT:
    // Codes 3 and 4 are split by eventModeEntered alone: the flag gives EventEntered, its absence
    // EventIterating.
    case FMI_STATE_EVENT_NEEDS_PASS: return codes.eventModeEntered ? P::EventEntered : P::EventIterating;
    case FMI_STATE_EVENT_DONE: return P::EventDone;
    case FMI_STATE_CONTINUOUS: return fmuType == fmi2CoSimulation ? P::StepComplete : P::Continuous;
    // Code 7, and any code not checked first, goes by eventPassMade.
    default: return codes.eventPassMade ? P::EndedByError : P::Terminated;
    }
}
