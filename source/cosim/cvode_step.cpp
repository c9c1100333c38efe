// One integration of a Co-Simulation instance to an output point, with the
// event updates at roots of the crossing functions and at step events.
//
// CVODE runs in one-step mode so that after every accepted internal step the
// model's step-event request can be tested: a set request ends the
// integration at that step like a root. No stop time is set at the output
// point: CVODE chooses its steps by the tolerance alone and may step past it;
// the states at the output point then come from CVODE's interpolant and its
// history stays, so the next output point continues without a restart. A stop
// time is set only where the model must not be evaluated beyond: the next time
// event and the experiment's stop time.
#include <cmath>
#include <cstring>

#include <cvode/cvode.h>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "linsol/first_step.h"

namespace {

// The interval to solverTout is done: what is left of it after the time of
// the states (not the instance's time, which steps below the resolution of
// time moved ahead of them) is below the resolution of time.
bool intervalDone(const FmuInstance *c, double solverTout) {
    return belowResolution(c->integrator->statesSolverTime, solverTout);
}

// The next jump of a delay line's output (a jump its input made at an
// instant, delayed: nextDelayedJumpBy) after solverFrom (and the instance's
// time) up to solverHorizon (one may lie a little beyond), on CVODE's clock;
// HUGE_VAL where there is none. The model's
// derivatives jump there, so CVODE stops there and starts again, as a Model
// Exchange host does at the time event it is told of: a step across it
// would only meet the jump within the tolerance, and the error would stay
// in whatever integrates the delayed value (a moving average). A jump
// within the resolution of time of solverTout is merged with it; one within
// that of the states' time is behind them. Only jumps beyond CVODE's
// relative tolerance count, as for inputs moved between steps: a master
// that sets an input it reads from a table before every millisecond makes
// a jump of a few parts in 1e8 at each step, which CVODE's steps meet
// within their tolerance, and a restart at every step would cost ten times
// the integration.
double nextJumpStop(FmuInstance *c, double solverFrom, double solverHorizon, double solverTout) {
    IntegratorRecord *r = c->integrator;
    const double horizon = r->solverClock.unitTime(solverHorizon);
    for (double after = std::fmax(c->time, r->solverClock.unitTime(solverFrom));;) {
        after = nextDelayedJumpBy(c, after, horizon, r->tolerance);
        if (after == HUGE_VAL) return HUGE_VAL;
        const double solverJump = r->solverClock.solverTime(after);
        if (belowResolution(r->statesSolverTime, solverJump)) continue;
        return std::fabs(solverJump - solverTout) <= timeResolution(solverTout) ? solverTout : solverJump;
    }
}

// Where CVODE's next step from solverNow may reach: the step it has chosen,
// or after a start a tenth of the way to solverTout at most.
double nextStepReach(FmuInstance *c, double solverNow, double solverTout) {
    double h = 0;
    if (CVodeGetCurrentStep(c->integrator->cvodeMemory, &h) != CV_SUCCESS) h = 0;
    return std::fmax(solverNow + 2 * std::fabs(h), solverTout);
}

// A step that makes no progress. Below the resolution of t CVODE only warns
// ("t + h = t") and reports its step as taken, so a model whose every
// right-hand side fails past some time keeps CVODE there (each retry shrinks
// the step further), and a step that asked again would never return. It
// ends after this many CVODE calls in a row that did not move the time
// beyond its resolution: a sound integration has a few in a row at most
// (where it restarts after an event with a tiny first step; 16 in a year at
// tolerance 1e-10).
const int stalledCallLimit = 1000;

// Counts a CVODE call that moved its time from solverBefore to solverAfter
// in *stalled; logs and answers true when the integration is to end as
// stuck.
bool stuck(FmuInstance *c, int *stalled, double solverBefore, double solverAfter) {
    *stalled = belowResolution(solverBefore, solverAfter) ? *stalled + 1 : 0;
    if (*stalled < stalledCallLimit) return false;
    instanceLog(c, c->instanceName, fmi2Error, "",
                "CVode makes no progress at t = %.16g: %d steps in a row did not move the time by more than %.3g s",
                c->integrator->solverClock.unitTime(solverAfter), *stalled, timeResolution(solverAfter));
    return true;
}

// The resolution units of a value (the form of time's, (|v| + 1) 2^-50)
// that the time, a state or a ramped input must move by over an interval for
// the outputs computed from them to move in their precision. Over the
// 3.2e-15 s a step of 0.8 ms from 0 leaves of itself past Vantrel's ramp
// event at 0.4 s, the time moves by 2.6 units and the states by 0.5 to 1.5,
// and the outputs (differences of temperatures near 300 K, which round to
// 5.7e-14 K) by 0 to 2 of their rounding steps; over 2.4e-14 s past 0.9 s
// the pump angle moves by 16. Where the first of them moves by 64, Vantrel's
// slowest output moves by 3 rounding steps or more.
constexpr double kMovedUnits = 64;

bool movedOver(double from, double to) { return std::fabs(to - from) >= kMovedUnits * timeResolution(to); }

// Whether the interval from the outputs offered to the states' time let the
// outputs move in their precision: the time, a state or a ramped input moved
// by kMovedUnits of its units over it. The model computes the outputs from
// these alone.
bool offeredIntervalMoved(const FmuInstance *c) {
    const IntegratorRecord *r = c->integrator;
    const double from = r->offeredOutputsTime, to = r->solverClock.unitTime(r->statesSolverTime);
    if (movedOver(from, to)) return true;
    for (int32_t j = 0; j < r->stateCount; ++j)
        if (movedOver(r->statesAtTime[j], c->X[j])) return true;
    if (!c->inputDerivativesSet) return false;
    for (uint64_t i = 0; i < c->nU; ++i)
        if (movedOver(c->U[i], c->U[i] + c->inputDerivatives[i] * (to - from))) return true;
    return false;
}

// The interval of the outputs offered ends here (X holds the states at its
// end, statesAtTime those at its start): they become the output
// derivatives' start where it let the outputs move. An interval too short
// for that is none, like one below the resolution of time: the start kept
// before stays (the last communication point, or an event before), and the
// derivatives span it.
void settleOfferedOutputs(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r->outputsOffered) return;
    r->outputsOffered = 0;
    if (!offeredIntervalMoved(c)) return;
    if (c->nY) memcpy(c->savedOutputs, r->offeredOutputs, sizeof(double) * c->nY);
    c->savedOutputsTime = r->offeredOutputsTime;
}

// The outputs at the start of an interval to solverTout, for the output
// derivatives, offered until the interval ends; the interval before it ends
// here. An interval below the resolution of time is not integrated and
// offers none. A model failure only offers none; out of memory ends the
// step (1).
int offerOutputs(FmuInstance *c, double solverTout) {
    IntegratorRecord *r = c->integrator;
    settleOfferedOutputs(c);
    if (intervalDone(c, solverTout)) return 0;
    const int32_t q = callModel(c, DEMAND_OUTPUTS, "fetching current output", nullptr, nullptr, fmi2Discard);
    if (q == 0) {
        if (c->nY) memcpy(r->offeredOutputs, c->Y, sizeof(double) * c->nY);
        r->offeredOutputsTime = c->time;
        r->outputsOffered = 1;
    }
    return q == QIERR_OUT_OF_MEMORY ? 1 : 0;
}

int sundialsFailed(FmuInstance *c, int flag, const char *call) {
    if (flag >= 0) return 0;
    int32_t value = flag;
    checkSundialsResult(&value, call, 1, c);
    return 1;
}

// The first step after a start at solverNow is bounded below by the
// resolution of time (linsol/first_step.h), so that it moves the time.
int boundFirstStep(FmuInstance *c, double solverNow, bool *first) {
    return sundialsFailed(c, ::boundFirstStep(c->integrator->cvodeMemory, solverNow, first), "CVodeSetMinStep");
}

int releaseFirstStep(FmuInstance *c) {
    return sundialsFailed(c, ::releaseFirstStep(c->integrator->cvodeMemory), "CVodeSetMinStep");
}

// A failure the callbacks recorded (out of memory, a model error) is the
// step's own, not one for want of a step shorter than the floor.
bool failedAtTheFloor(const FmuInstance *c, int flag) {
    return !c->integrator->callbackFailure && ::failedAtTheFloor(flag);
}

// The states at solverT from CVODE's interpolant, into X (the integrator's
// y wraps X). solverT must lie within CVODE's last step.
int interpolateStates(FmuInstance *c, double solverT) {
    IntegratorRecord *r = c->integrator;
    // What the model computed belongs to the states before.
    c->level = 0;
    return sundialsFailed(c, CVodeGetDky(r->cvodeMemory, solverT, 0, r->y), "CVodeGetDky");
}

// Where CVODE must stop: the next time event (the model changes there) and
// the experiment's stop time when one was given, both on the unit's clock.
// While a host ramps the inputs also solverTout: the ramp's slope holds
// only to the end of the step, where the next step's slope takes over, and
// a history that does not reach past it lets CVODE go on through that kink
// instead of restarting. Only a time beyond CVODE's present time solverNow
// is set; CVODE refuses one at or behind it.
// So is solverJump, a delayed jump (nextJumpStop): CVODE restarts there.
int setStopTime(FmuInstance *c, double solverNow, double solverTout, double solverJump) {
    IntegratorRecord *r = c->integrator;
    double unitStop = c->DUSER ? c->DUSER[DUSER_NEXT_TIME_EVENT] : HUGE_VAL;
    if (c->stopTimeDefined && c->stopTime < unitStop) unitStop = c->stopTime;
    double solverStop = std::fmin(r->solverClock.solverTime(unitStop), solverJump);
    if (c->inputDerivativesSet && solverTout < solverStop) solverStop = solverTout;
    if (!(solverStop > solverNow) || !std::isfinite(solverStop)) return 0;
    return sundialsFailed(c, CVodeSetStopTime(r->cvodeMemory, solverStop), "CVodeSetStopTime");
}

// The states at the instance's time (at statesSolverTime), kept before CVODE
// writes into X and again whenever an event moves the time within the step.
void keepStatesAtTime(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (r->statesAtTime) memcpy(r->statesAtTime, c->X, sizeof(double) * r->stateCount);
}

// A failed step leaves the instance at its time with the states it had
// there. What the model computed in CVODE's attempts is stale (level 0): the
// end of the run evaluates it again from these states.
void putBackStatesAtTime(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r->statesAtTime) return;
    memcpy(c->X, r->statesAtTime, sizeof(double) * r->stateCount);
    c->level = 0;
}

// Event update at solverAt with X holding the states there; re-initialises
// CVODE when the event changed something. -1 to go on, else the result of
// the step (1 failure, 2 the model terminated the simulation). An event
// CVODE found in the interval that steps below the resolution of time left
// behind the instance's time is updated at that time, with the states of
// its own: time never moves back.
int handleEvent(FmuInstance *c, double solverAt, int kind) {
    IntegratorRecord *r = c->integrator;
    r->events[kind] += 1;
    c->eventWithoutChange = 0;
    // The event sees the inputs of the time it is updated at. The host's
    // ramp holds over the whole communication step, measured from its start,
    // so it goes on after the event.
    r->statesSolverTime = solverAt;
    // The interval of the outputs offered ends at the event, before the
    // states there are kept as those of the next one.
    settleOfferedOutputs(c);
    c->time = std::fmax(c->time, r->solverClock.unitTime(solverAt));
    interpolateInputs(c, c->time);
    c->level = 0;
    keepStatesAtTime(c);
    int32_t terminated = 0;
    // A failing event update ends the instance (the FMI layer terminates it
    // when the step returns): return without going on.
    if (eventUpdate(c, &terminated) != CALL_OK) return 1;
    if (terminated) return 2;
    // The event may have changed the states: those after it are the ones
    // at this time from now on.
    keepStatesAtTime(c);
    if (c->eventWithoutChange) return -1;
    // The restart is handed CVODE's last Jacobian: an event that switches a
    // pump or the heat pump changes a few of its entries at most, Newton's
    // iteration meets that, and where it does not converge CVODE computes a
    // new one. Computing one at each event cost more than the iterations.
    if (integratorRestartAfterInputs(c)) return 1;
    return -1;
}

// A callback recorded a model failure; its message was logged by the model
// call. 0 when there was none. Event indicators that could not be evaluated
// (QiErr 1) leave the instance consistent at the last time, up to
// solverTout, at which they could, taken from CVODE's interpolant of its
// last accepted step, and CVODE to start again from there: 3. Any other
// failure, or no such time, ends the step: 1. A time before the instance's
// (within what steps below the resolution of time left behind it) leaves
// the instance's time as it is, with the states there.
int callbackFailed(FmuInstance *c, double solverTout) {
    IntegratorRecord *r = c->integrator;
    if (!r->callbackFailure) return 0;
    r->callbackFailure = 0;
    if (r->callbackQiErr != QIERR_ERROR) return 1;
    const double solverAt = std::fmin(r->crossingsSolverTime, solverTout);
    if (!(solverAt >= r->statesSolverTime) || interpolateStates(c, solverAt)) return 1;
    r->statesSolverTime = solverAt;
    c->time = std::fmax(c->time, r->solverClock.unitTime(solverAt));
    interpolateInputs(c, c->time);
    r->pendingEvent = PENDING_NONE;
    r->needsReinit = 1;
    return 3;
}

// CVODE starts again at a delayed jump at solverAt (nextJumpStop), X
// holding the states there: no step of it spans the jump. Counted with the
// time events, as a Model Exchange host is told of it as one.
int restartAtJump(FmuInstance *c, double solverAt) {
    IntegratorRecord *r = c->integrator;
    r->events[EVENT_TIME] += 1;
    r->statesSolverTime = solverAt;
    c->time = std::fmax(c->time, r->solverClock.unitTime(solverAt));
    interpolateInputs(c, c->time);
    c->level = 0;
    keepStatesAtTime(c);
    return integratorRestartAfterInputs(c);
}

int finished(FmuInstance *c) {
    c->integrator->statistics[STAT_EXTERNAL_STEPS] += 1;
    return 0;
}

// X holds the states at solverTout, as CVODE integrated them.
int integratedTo(FmuInstance *c, double solverTout) {
    c->integrator->statesSolverTime = solverTout;
    return finished(c);
}

} // namespace

int integratorEventPending(FmuInstance *c) { return c && c->integrator && c->integrator->pendingEvent != PENDING_NONE; }

namespace {

// integratorStep without the care for X after a failure.
int stepTo(FmuInstance *c, double solverTout) {
    IntegratorRecord *r = c->integrator;
    r->callbackFailure = 0;
    // An interval below the resolution of time is not integrated (what a
    // time event at the end of a master's step leaves of it, an ulp or two).
    if (offerOutputs(c, solverTout)) return 1;
    // After an event that kept CVODE's history, CVODE is asked again before
    // its last step is trusted to reach solverTout: a second root may lie in
    // the rest of that step, and CVODE reports it without stepping.
    bool askCvode = false;
    int stalled = 0;
    // CVODE's first step at the floor failed: the next call takes its own.
    bool floorRefused = false;
    // CVODE's history from before this interval was looked through for
    // jumps made since (its own steps stop at every jump they meet).
    bool historyLooked = false;
    for (;;) {
        r = c->integrator;
        void *mem = r->cvodeMemory;

        // An event of the last step that this interval reaches comes first.
        if (r->pendingEvent != PENDING_NONE && r->pendingEventSolverTime <= solverTout) {
            double solverAt = r->pendingEventSolverTime;
            int kind = r->pendingEvent == PENDING_ROOT ? EVENT_STATE : EVENT_STEP;
            r->pendingEvent = PENDING_NONE;
            if (interpolateStates(c, solverAt)) return 1;
            int result = handleEvent(c, solverAt, kind);
            if (result >= 0) return result;
            if (intervalDone(c, solverTout)) return finished(c);
            if (offerOutputs(c, solverTout)) return 1;
            askCvode = true;
            continue;
        }
        if (intervalDone(c, solverTout)) return finished(c);

        double solverNow = r->statesSolverTime;
        if (sundialsFailed(c, CVodeGetCurrentTime(mem, &solverNow), "CVodeGetCurrentTime")) return 1;
        const double covered = std::fmin(solverNow, solverTout);
        if (!historyLooked) {
            historyLooked = true;
            if (const double solverAt = nextJumpStop(c, r->statesSolverTime, covered, solverTout); solverAt <= covered) {
                // CVODE's last step reaches past a jump that an instant
                // made after it was taken: it starts again there.
                if (interpolateStates(c, solverAt) || restartAtJump(c, solverAt)) return 1;
                askCvode = false;
                continue;
            }
        }
        if (solverNow >= solverTout && !askCvode) {
            // CVODE's last step already covers solverTout.
            if (interpolateStates(c, solverTout)) return 1;
            return integratedTo(c, solverTout);
        }
        askCvode = false;

        // Looked for once per CVODE step, from where it stands: the points
        // its next step's reads land on.
        const double solverJump = nextJumpStop(c, solverNow, nextStepReach(c, solverNow, solverTout), solverTout);
        // A jump beyond solverTout is stopped at only at solverTout, so that
        // the states there come from a history that does not span it.
        const double solverStop = solverJump == HUGE_VAL ? HUGE_VAL : std::fmin(solverJump, solverTout);
        if (setStopTime(c, solverNow, solverTout, solverStop)) return 1;
        double solverReturned = solverNow;
        // The indicators at CVODE's present time were evaluated by the call
        // that reached it.
        r->crossingsSolverTime = solverNow;
        bool first = false;
        if (!floorRefused && boundFirstStep(c, solverNow, &first)) return 1;
        int flag = CVode(mem, solverTout, r->y, &solverReturned, CV_ONE_STEP);
        if (first) {
            if (releaseFirstStep(c)) return 1;
            // Dynamics faster than the time resolves (a run far from 0)
            // fail the error test at the floor: CVODE starts again at the
            // same point and takes its own first step, as without the floor.
            if (failedAtTheFloor(c, flag)) {
                instanceLog(c, c->instanceName, fmi2OK, "",
                            "t = %.16g: the first step of %.3g s, the resolution of time, failed; CVode starts "
                            "again with its own",
                            r->solverClock.unitTime(solverNow), firstStepFloor(solverNow));
                floorRefused = true;
                if (integratorReinit(c, 1)) return 1;
                continue;
            }
        } else {
            floorRefused = false;
        }
        if (int failed = callbackFailed(c, solverTout)) return failed;
        double solverAfter = solverNow;
        if (flag >= 0 && sundialsFailed(c, CVodeGetCurrentTime(mem, &solverAfter), "CVodeGetCurrentTime")) return 1;
        if ((flag >= 0 || flag == CV_TOO_CLOSE) && stuck(c, &stalled, solverNow, solverAfter)) return 1;

        if (flag == CV_TOO_CLOSE) {
            double h = 0;
            if (CVodeGetCurrentStep(mem, &h) != CV_SUCCESS) return 1;
            if (h == 0) {
                const double solverInstanceTime = r->solverClock.solverTime(c->time);
                h = firstStepFloor(std::fabs(solverTout) > std::fabs(solverInstanceTime) ? solverTout
                                                                                         : solverInstanceTime);
            }
            instanceLog(c, c->instanceName, fmi2OK, "",
                        "Internal step too small at t = %f, setting initial step size explicitly to %.16e", c->time, h);
            if (CVodeSetInitStep(mem, h) != CV_SUCCESS) return 1;
            continue;
        }
        const bool stepped = flag == CV_SUCCESS || flag == CV_TSTOP_RETURN;
        if (flag == CV_ROOT_RETURN || (stepped && stepEventRequested(c))) {
            const bool root = flag == CV_ROOT_RETURN;
            if (solverReturned > solverTout) {
                // Found in a step past solverTout: handled by the interval
                // that reaches it, at its own time.
                r->pendingEvent = root ? PENDING_ROOT : PENDING_STEP_EVENT;
                r->pendingEventSolverTime = solverReturned;
                if (interpolateStates(c, solverTout)) return 1;
                return integratedTo(c, solverTout);
            }
            int result = handleEvent(c, solverReturned, root ? EVENT_STATE : EVENT_STEP);
            if (result >= 0) return result;
            if (intervalDone(c, solverTout)) return finished(c);
            if (offerOutputs(c, solverTout)) return 1;
            askCvode = true;
            continue;
        }
        if (flag == CV_TSTOP_RETURN && solverReturned == solverJump) {
            // X holds the states at the jump.
            if (restartAtJump(c, solverJump)) return 1;
            if (intervalDone(c, solverTout)) return finished(c);
            continue;
        }
        if (stepped) {
            if (solverReturned < solverTout) continue;
            if (solverReturned > solverTout && interpolateStates(c, solverTout)) return 1;
            return integratedTo(c, solverTout);
        }
        sundialsFailed(c, flag, "CVode");
        return 1;
    }
}

} // namespace

int integratorStep(FmuInstance *c, double tout) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return 1;
    keepStatesAtTime(c);
    const int result = stepTo(c, r->solverClock.solverTime(tout));
    if (result == 1) putBackStatesAtTime(c);
    settleOfferedOutputs(c);
    return result;
}

int integratorHistoryPastTime(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    double solverNow = 0;
    return !r || !r->cvodeMemory || CVodeGetCurrentTime(r->cvodeMemory, &solverNow) != CV_SUCCESS ||
           solverNow > r->solverClock.solverTime(c->time);
}

int integratorRestartIfPending(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->restartPending) return 0;
    r->restartPending = 0;
    if (integratorHistoryPastTime(c)) return integratorReinit(c, 1);
    return 0;
}
