// The numeric state code and the event flags that stood for an instance's
// phase before it was one field. FMU-state images still carry them (their
// format stays), and one refusal quotes the code: they are written from the
// phase, and an image's are checked and turned into a phase once, when it is
// restored.
#pragma once

#include <cstdint>
#include <string>

#include "driver/instance_phase.h"

enum : int32_t {
    FMI_STATE_INSTANTIATED = 0,       // after fmi2Instantiate and fmi2Reset
    FMI_STATE_INITIALIZATION = 1,     // initialization mode
    FMI_STATE_UNASSIGNED = 2,         // never assigned
    FMI_STATE_EVENT = 3,              // event mode
    FMI_STATE_EVENT_NEEDS_PASS = 4,   // event mode, new discrete states needed
    FMI_STATE_EVENT_DONE = 5,         // event mode, event iteration converged
    FMI_STATE_CONTINUOUS = 6,         // continuous-time (ME) or stepping (CS) mode
    FMI_STATE_TERMINATED = 7,         // terminated, also after an error
};

// The fields of an image that stand for the phase.
struct PhaseCodes {
    int32_t state = FMI_STATE_INSTANTIATED;
    int32_t newDiscreteStatesNeeded = 0;
    int32_t eventModeEntered = 0;
    // A Co-Simulation event update once took its first pass apart; none does
    // now. The field stays in the image's format and now tells, with the
    // terminated code, that an error ended the run: a state saved after an
    // error restores the same from memory and from its image (a state of an
    // ended run restores nothing into an instance an error ended). With any
    // other code it is 0.
    int32_t eventPassMade = 0;
};

// The state code of a phase.
int32_t stateCodeOf(InstancePhase phase);
// The codes written for a phase.
PhaseCodes phaseCodesOf(InstancePhase phase);
// What is wrong with an image's codes for an instance of this interface type
// ("the FMI state code is invalid", "<flag> is not 0 or 1", ...), given the
// image's `terminated`; "" when nothing is.
std::string phaseCodesFault(const PhaseCodes &codes, int32_t fmuType, int32_t terminated);
// The phase that codes without fault stand for.
InstancePhase phaseFromCodes(const PhaseCodes &codes, int32_t fmuType);
