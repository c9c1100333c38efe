// Where an instance stands: one value in the instance record, changed only by
// the named transitions below, each from the phases it is legal in. The
// table of allowed calls (fmi/fmi_calls.cpp) reads the phase as one bit of a
// set; the FMU-state images carry it in their old state code and flags
// (fmi/phase_codes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct FmuInstance;

enum class InstancePhase : uint8_t {
    Instantiated,     // after fmi2Instantiate and fmi2Reset
    Initialization,   // initialization mode
    // Event mode (Model Exchange). Just entered: the next evaluation makes the
    // event iteration's first pass; iterating: a pass was made and more may
    // be needed; done: the iteration converged.
    EventEntered,
    EventIterating,
    EventDone,
    Continuous,       // continuous-time mode (Model Exchange)
    StepComplete,     // between communication steps (Co-Simulation)
    Terminated,       // fmi2Terminate ended the run
    EndedByError,     // an error ended the run; reading, restoring, resetting remain
    Fatal,            // unusable: only fmi2FreeInstance
    Count
};

// The phases as sets, one bit each, so that a row of the table of allowed
// calls can name several. The event sub-phases of an iteration under way
// share one bit: the calls a host may make are the same in both.
enum Phase : uint16_t {
    PHASE_INSTANTIATED = 1u << 0,
    PHASE_INITIALIZATION = 1u << 1,
    PHASE_EVENT = 1u << 2,            // event mode, iteration not yet converged (Model Exchange)
    PHASE_EVENT_DONE = 1u << 3,       // event mode, iteration converged (Model Exchange)
    PHASE_CONTINUOUS = 1u << 4,       // continuous-time mode (Model Exchange)
    PHASE_STEP_COMPLETE = 1u << 5,    // between communication steps (Co-Simulation)
    PHASE_TERMINATED = 1u << 6,
    PHASE_ENDED_BY_ERROR = 1u << 7,   // an error ended the run; reading, restoring, resetting remain
    PHASE_FATAL = 1u << 8,            // unusable: only fmi2FreeInstance
    PHASE_ALL = (1u << 9) - 1,
};

// The bit of the set that `phase` belongs to. Inline: the entry check of
// every exported call tests it.
inline uint16_t phaseBit(InstancePhase phase) {
    static constexpr uint16_t kBits[] = {
        PHASE_INSTANTIATED,     // Instantiated
        PHASE_INITIALIZATION,   // Initialization
        PHASE_EVENT,            // EventEntered
        PHASE_EVENT,            // EventIterating
        PHASE_EVENT_DONE,       // EventDone
        PHASE_CONTINUOUS,       // Continuous
        PHASE_STEP_COMPLETE,    // StepComplete
        PHASE_TERMINATED,       // Terminated
        PHASE_ENDED_BY_ERROR,   // EndedByError
        PHASE_FATAL,            // Fatal
    };
    static_assert(sizeof kBits / sizeof kBits[0] == static_cast<size_t>(InstancePhase::Count), "one bit per phase");
    return phase < InstancePhase::Count ? kBits[static_cast<size_t>(phase)] : static_cast<uint16_t>(PHASE_FATAL);
}
// The bit of the instance's phase.
uint16_t phaseOf(const FmuInstance *instance);

// A run is under way: from initialisation until it ends.
bool runUnderWay(InstancePhase phase);
// The run is over: ended by fmi2Terminate or by an error.
bool runOver(InstancePhase phase);

// ---- the transitions ------------------------------------------------------------
// Each moves the instance only from the phases named with it and answers
// whether the instance was in one of them; from any other phase it stays
// where it is (the entry check of the exports keeps calls out of such
// phases). A Co-Simulation step needs none: fmi2DoStep runs to its end within
// the call, so the instance is between steps before and after it, and a step
// that fails ends the run by the error transition. Nothing in the unit
// answers fmi2Fatal, so no transition leads to Fatal.

// fmi2Instantiate: a new record starts here.
void phaseInstantiated(FmuInstance *instance);
// Instantiated -> Initialization.
bool phaseEnterInitialization(FmuInstance *instance);
// Initialization -> EventEntered (Model Exchange) or StepComplete
// (Co-Simulation, which handles its events inside its steps).
bool phaseExitInitialization(FmuInstance *instance);
// Continuous -> EventEntered (fmi2EnterEventMode).
bool phaseEnterEventMode(FmuInstance *instance);
// EventEntered -> EventIterating: the model made the iteration's first pass.
bool phaseFirstEventPass(FmuInstance *instance);
// An event update (fmi2NewDiscreteStates) begins: EventDone and, for a model
// without states, Continuous start a new iteration (EventIterating); an
// iteration under way stays as it is.
bool phaseEventUpdate(FmuInstance *instance);
// An event update ended: EventEntered or EventIterating -> EventDone when the
// iteration converged, else EventIterating.
bool phaseEventUpdated(FmuInstance *instance, bool converged);
// EventDone -> Continuous (fmi2EnterContinuousTimeMode; for a model without
// states also a new time after a converged iteration).
bool phaseEnterContinuousTime(FmuInstance *instance);
// Any phase but Fatal -> EndedByError.
bool phaseError(FmuInstance *instance);
// A run under way -> Terminated (fmi2Terminate).
bool phaseTerminate(FmuInstance *instance);
// Any phase but Fatal -> Instantiated (fmi2Reset; also a model block that
// starts over to build the table objects of a state).
bool phaseReset(FmuInstance *instance);
// Any phase but Fatal -> the phase of a saved state (fmi2SetFMUstate), which
// is never Fatal: no state is saved from there.
bool phaseRestore(FmuInstance *instance, InstancePhase saved);
