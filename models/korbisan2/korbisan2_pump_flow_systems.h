// The two pump-flow loops of the derivative level (source and sink pump
// volume flows). They follow the shared protocol of the model's algebraic
// loops with three differences: a solve starts from the stored solutions
// (extrapolated in time when the host asks for it) instead of fixed start
// values; there is no continuation on the residuals and no request for the
// global homotopy; instead, when a solve fails at an event, the pump speed is
// moved in steps from its last value between events to the event's value,
// solving at each step from the previous solution.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"
#include "korbisan2_nonlinear.h"

namespace korbisan2 {

// A one-unknown loop whose equations depend on a pump speed y in W.
struct SpeedContinuedSystem {
    SystemDescription system;    // its startValues are not used
    int extrapolationEntry;      // entry of extrapolationPrevious / extrapolationLast
    int32_t speedSlot;           // W slot of the speed y
    int speedAtEvent;            // modelDoubles position of the speed kept at event evaluations
    int speedBetweenEvents;      // modelDoubles position of the speed kept at other evaluations
    int32_t termSlot;            // W slot of a further input the residuals read, or -1
    // modelDoubles position of the inputs of the last solve that ended at
    // its start point (kRepeatWords doubles; the first is 1 while they hold).
    int repeatInputs;
};

// A flag, the start point, the speed, the further input, the two tolerances.
constexpr int kRepeatWords = 6;

// What one run of a system did, for callers that watch it: the lambda it
// ended at (-1 when the speed was never continued), the calls of the end
// hook and the solves started.
struct SpeedContinuationTrace {
    double lambda = -1;
    int endHookCalls = 0;
    int solves = 0;
};

// Runs the system as the derivative level enters it. Returns false when the
// part must be left at once (QiErr holds why); the speed is then back at the
// value it had when the failed solve started.
bool solveSpeedContinuedSystem(const SpeedContinuedSystem &system, int32_t *demand, int32_t *level, ModelData *md,
                               double *W, const double *DP, int32_t *IUSER, int32_t *QiErr,
                               SpeedContinuationTrace *trace = nullptr);

// The model's two loops: the source pump's flow W[1878] (system 4) and the
// sink pump's flow W[1487] (system 5).
extern const SpeedContinuedSystem kSourcePumpFlow;
extern const SpeedContinuedSystem kSinkPumpFlow;

}  // namespace korbisan2
