// Co-Simulation stepping: the body of fmi2DoStep, the event update after a
// time event, a step event or a step of size 0, and the Co-Simulation entry
// into initialisation mode that creates the CVODE integrator.
#include "cosim/cosim_step.h"
#include "driver/result_generation.h"

#include <cmath>
#include <cstring>

#include "cosim/cvode_integrator.h"
#include "driver/finite_values.h"
#include "linsol/first_step.h"

namespace {

const char *const doStepName = "fmi2DoStep";
// A next time event from here on is none.
const double noTimeEvent = 1e37;
// Consecutive time events at one instant after which the event updates are
// taken to be stuck (the model does not advance its next time event).
const int timeEventLimit = 1000;

int inlineIntegration(FmuInstance *c) { return c->IUSER && c->IUSER[IUSER_INLINE_REQUEST] != 0; }

void setTime(FmuInstance *c, double t) {
    if (c->time != t) {
        c->time = t;
        c->level = 0;
    }
}

CallStatus inlineSteps(FmuInstance *c, double tEnd) {
    double hi = c->DUSER[DUSER_INLINE_STEP];
    if (!(hi > 0)) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: inline integration needs a positive step size, got %g",
                    doStepName, hi);
        return CALL_END_INSTANCE;
    }
    uint64_t k = c->inlineStepCount + 1;
    while ((double)k * hi < tEnd + 0.1 * hi) {
        fmiSetTime(c, (double)k * hi);
        CallStatus status = fmiDoStep(c, 0);
        if (status != CALL_OK) return status;
        k += 1;
    }
    c->inlineStepCount = k - 1;
    return CALL_OK;
}

} // namespace

CallStatus eventUpdate(FmuInstance *c, int32_t *terminatedOut) {
    *terminatedOut = 0;
    // The auxiliaries at the event instant first (inline integration has
    // evaluated them at its own step), then the whole event iteration.
    int32_t q = inlineIntegration(c) ? 0 : callModel(c, DEMAND_AUXILIARIES, nullptr, nullptr);
    if (q == 0) {
        // The delay lines keep the values before the event as the
        // auxiliaries computed them at the instant: at a root inside a step,
        // the run's own (CVODE's interpolant, the values before the event);
        // at a communication point where a host changed values, the run's
        // were kept before the change (keepRunBeforeChange) and stay. A value
        // interpolated between the points CVODE's steps recorded would
        // differ from the run's by the interpolation's error, a jump of its
        // own that the integrator would stop at, one delay later. The run
        // goes on from the instant.
        runGoesOnFrom(c, RunPoint::Instant);
        if (c->modelData) setEventPhase(c->modelData, EVENT_PHASE_ORDINARY);
        c->level = 0;
        q = callModel(c, DEMAND_EVENT, nullptr, nullptr);
    }
    if (q == QIERR_TERMINATED) {
        instanceLog(c, c->instanceName, fmi2OK, "", "event updating: simulation terminated by model");
        *terminatedOut = 1;
        return CALL_OK;
    }
    if (q != 0) {
        instanceLog(c, c->instanceName, fmi2Error, "", "event updating: dsblock_ failed, QiErr = %d", q);
        return CALL_END_INSTANCE;
    }
    c->jacobianStale = 1;
    return CALL_OK;
}

bool inputMoveWithinTolerance(const FmuInstance *c, uint64_t index, double value) {
    const IntegratorRecord *r = c->integrator;
    if (r == nullptr || r->savedInputs == nullptr || index >= c->nU) return false;
    const double before = r->savedInputs[index];
    return std::fabs(value - before) <= r->tolerance * std::fmax(std::fabs(before), 1.0);
}

void keepRunBeforeChange(FmuInstance *c) {
    if (c->phase != InstancePhase::StepComplete || c->integrator == nullptr || inlineIntegration(c)) return;
    // The values at the point are what the last step left there, evaluated
    // unless a getter has evaluated them all (after a first change they are
    // the host's, and the instant is kept already). A failure leaves the
    // lines as they were; the update after the change meets it itself.
    if (c->level < DEMAND_AUXILIARIES && callModel(c, DEMAND_AUXILIARIES, nullptr, nullptr) != 0) return;
    keepEventInstant(c);
}

namespace {

// What follows an event update for CVODE.
enum class Restart {
    Always,        // a step of size 0 or below the resolution of time
    IfMoved,       // a time or step event inside a step: none when the event changed nothing
    AfterInputs,   // inputs set between steps: none when they moved nothing CVODE integrates
};

CallStatus updateThenRestart(FmuInstance *c, Restart restart) {
    // Asked before the event update moves anything: did a host set states or
    // parameters since CVODE last integrated?
    const int modelMoved = integratorModelMoved(c);
    c->eventWithoutChange = 0;
    int32_t terminated = 0;
    CallStatus status = eventUpdate(c, &terminated);
    if (status != CALL_OK) return status;
    if (terminated) {
        instanceLog(c, c->instanceName, fmi2Discard, "", "fmiDoStep: simulation terminated by model");
        c->terminated = 1;
        return CALL_DISCARD;
    }
    if (inlineIntegration(c)) return CALL_OK;
    if (c->eventWithoutChange && restart == Restart::IfMoved) return CALL_OK;
    // An event inside a step restarts CVODE whenever it changed something:
    // it may start a ramp, whose kink the derivatives at the instant do not
    // show, and CVODE's last step reaches past a root with what it computed
    // before the event.
    if (restart == Restart::AfterInputs && integratorMayGoOn(c) && integratorGoOn(c) == 0) return CALL_OK;
    // Nothing but inputs moved: the states' coupling stays as it was, so the
    // restart need not compute CVODE's Jacobian anew.
    const int restartFailed = !modelMoved && c->eventWithoutChange ? integratorRestartAfterInputs(c) : integratorReinit(c, 1);
    if (restartFailed) return CALL_END_INSTANCE;
    return CALL_OK;
}

} // namespace

CallStatus fmiDoStep(FmuInstance *c, int reinitAlways) {
    return updateThenRestart(c, reinitAlways ? Restart::Always : Restart::IfMoved);
}

CallStatus initializeCoSimulation(FmuInstance *c, double tolerance, int32_t stopTimeDefined, double stopTime) {
    c->valuesSet = 0;
    c->stopTime = stopTime;
    c->stopTimeDefined = stopTimeDefined;
    if (!inlineIntegration(c) && integratorSetup(c, tolerance)) return CALL_END_INSTANCE;
    startInputDerivatives(c);
    return CALL_OK;
}

void finishCoSimulationInitialization(FmuInstance *c) {
    c->valuesSet = 0;
    // As at every communication point: the host may set inputs before the
    // first step and read values there, and what the initialisation recorded
    // in the delay lines at the start is kept before that.
    runGoesOnFrom(c, RunPoint::Instant);
    IntegratorRecord *r = c->integrator;
    if (r == nullptr) return;
    r->needsReinit = 0;
    r->inputsMoved = 0;
    // The initialised states are those of the start.
    r->statesSolverTime = r->solverClock.solverTime(c->time);
    integratorRememberValues(c);
}

namespace {

// ---- the steps of fmi2DoStep, in the order it takes them ----------------------
//
// A step that is not carried out never answers fmi2OK or fmi2Warning: a host
// reads both as done and would run on apart from the unit. A host's mistake
// (a wrong communication point, a step past the stop time) is fmi2Error, with
// the instance usable and its time unchanged; fmi2Discard would tell it that
// a shorter step from the same point could succeed.

// A master that computes its points as t0 + k h is off the unit's time (its
// own sums of the steps) by an ulp or two as a matter of course: such a
// point is the unit's time. So is one nearer than both the resolution of
// time and half the step. A point half a step or more away is a step
// behind or ahead, at any time: measured in absolute time alone, a whole
// step of a microsecond grid at 1.7e9 s (4.2 ulps) would pass for rounding,
// and the unit would integrate nothing or two steps.
constexpr double kMasterRoundingUlps = 2;

bool pointAtTime(double t, double tc, double h) {
    const double d = std::fabs(t - tc);
    if (d == 0) return true;   // the usual case, at every step
    const double ulp = std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t);
    return d <= kMasterRoundingUlps * ulp || (d < timeResolution(t) && 2 * d < h);
}

// The step's arguments and the instance's readiness: CALL_OK when the step
// may be carried out. The entry check has refused a step before
// initialisation has finished or after fmi2Terminate; the model may have
// ended the simulation itself.
CallStatus checkStep(FmuInstance *c, double tc, double h) {
    if (c->terminated) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: model is terminated", doStepName);
        return CALL_ERROR;
    }
    if (hostValueRefused(c, doStepName, tc, false, "currentCommunicationPoint") ||
        hostValueRefused(c, doStepName, h, false, "communicationStepSize"))
        return CALL_ERROR;
    if (h < 0) {
        instanceLog(c, c->instanceName, fmi2Error, "",
                    "%s: communicationStepSize = %g is invalid, it must be finite and not negative", doStepName, h);
        return CALL_ERROR;
    }
    const int isInline = inlineIntegration(c);
    const double t = c->time;
    const bool atTime = isInline ? std::fabs(t - tc) <= 1.5 * c->DUSER[DUSER_INLINE_STEP] : pointAtTime(t, tc, h);
    if (!atTime) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: currentCommunicationPoint = %.16f, expected %.16f",
                    doStepName, tc, t);
        return CALL_ERROR;
    }
    if (!isInline && !c->integrator) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: integration_step failed", doStepName);
        return CALL_END_INSTANCE;
    }
    return CALL_OK;
}

// The end of the step, *tEnd, cut back to the stop time when it passes it by
// no more than rounding; a step further past it is refused.
CallStatus stopAtStopTime(FmuInstance *c, double *tEnd) {
    if (!c->stopTimeDefined || *tEnd <= c->stopTime) return CALL_OK;
    const double overshoot = *tEnd - c->stopTime;
    if (overshoot > 2 * timeResolution(c->stopTime)) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: trying to compute past tStop = %f, to %.16f,  at t = %f",
                    doStepName, c->stopTime, *tEnd, c->time);
        return CALL_ERROR;
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "t = %f: Reducing communicationStepSize %.16e s to avoid passing tStop.\n",
                c->time, overshoot);
    *tEnd = c->stopTime;
    return CALL_OK;
}

// A point a little behind the time is accepted (a master that computes its
// points as t0 + k h is behind by rounding as a matter of course), and a step
// from it may end at or before the time: the unit is there already, and the
// step is one of size 0 at the unit's time. Time never moves back.
bool endsWhereTheUnitIs(FmuInstance *c, double tEnd) {
    if (tEnd > c->time) return false;
    instanceLog(c, c->instanceName, fmi2OK, "", "%s: the step ends at t = %.16g, the instance is at t = %.16g already",
                doStepName, tEnd, c->time);
    return true;
}

// A step of size 0: the event update of what a host set since the last
// step (inputs that flip a relation take effect here, not in the next step),
// and CVODE restarted from the values after it.
CallStatus updateInPlace(FmuInstance *c) {
    if (c->integrator) c->integrator->events[EVENT_UPDATE] += 1;
    return fmiDoStep(c, 1);
}

// The whole step by fixed inline steps (never selected in these units).
CallStatus inlineStepTo(FmuInstance *c, double tEnd, int flushResults) {
    const uint64_t stepsBefore = c->inlineStepCount;
    CallStatus status = inlineSteps(c, tEnd);
    if (status != CALL_OK) return status;
    if (c->resultGeneration && c->inlineStepCount != stepsBefore) {
        storeResultSample(c, 0);
        if (flushResults) flushResultSamples(c);
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", doStepName);
    return CALL_OK;
}

// Only inputs were set since CVODE last integrated, through the setters,
// with new slopes or none, and CVODE's history does not reach past the time
// (restartPending): CVODE may go on where they change nothing it integrates.
// The model is evaluated at the instance's time with the inputs CVODE last
// integrated, and those values are kept as the ones before the update.
// The delay lines keep those values as the ones before the instant (the
// setters left that to this evaluation, keepRunBeforeChange).
// False, with the instance as it was, where only a restart will do (or the
// evaluation failed: the update that follows meets the failure itself).
bool keptBeforeInputs(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r->inputsMoved || r->needsReinit || r->setupPending || r->restartPending || integratorModelMoved(c) ||
        !r->savedInputs || !r->inputsNow || c->nU == 0)
        return false;
    // Only an input moved by less than CVODE's relative tolerance can leave
    // the derivatives' jump below what a step of CVODE notices: a larger
    // move restarts it at once, without the evaluation.
    for (uint64_t i = 0; i < c->nU; ++i)
        if (!inputMoveWithinTolerance(c, i, c->U[i])) return false;
    const size_t bytes = sizeof(double) * c->nU;
    memcpy(r->inputsNow, c->U, bytes);
    memcpy(c->U, r->savedInputs, bytes);
    c->level = 0;
    const int32_t q = callModel(c, DEMAND_AUXILIARIES, nullptr, nullptr);
    if (q == 0) {
        integratorKeepBefore(c);
        keepEventInstant(c);
    }
    memcpy(c->U, r->inputsNow, bytes);
    c->level = 0;
    return q == 0 && r->beforeKept;
}

// Before CVODE integrates: values changed since it last integrated (through
// setters, also when a getter has evaluated them since) take an event update
// and a re-initialisation; otherwise a pending set-up or restart is made and
// the derivatives at the start are evaluated where they are not yet.
CallStatus prepareIntegration(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (c->valuesSet || r->needsReinit || r->inputsMoved || integratorValuesDiffer(c)) {
        CallStatus status = keptBeforeInputs(c) ? updateThenRestart(c, Restart::AfterInputs) : fmiDoStep(c, 1);
        c->valuesSet = 0;
        return status;
    }
    if (r->setupPending && integratorReinit(c, 0)) return CALL_END_INSTANCE;
    if (integratorRestartIfPending(c)) return CALL_END_INSTANCE;
    if (c->level < 2) {
        const int32_t q = callModel(c, DEMAND_DERIVATIVES, doStepName, nullptr, nullptr, fmi2Discard);
        if (q == QIERR_ERROR) return CALL_DISCARD;
        if (q != 0) return CALL_END_INSTANCE;
    }
    return CALL_OK;
}

// A step below the resolution of CVODE's clock (at t = 0 a host may ask for
// 1e-200; far into a run, a step of a few ulps) is no interval CVODE can
// integrate: the time moves and the step is an event update only, like a
// step of size 0. It is measured from the time of the states, not from the
// instance's time: the interval such steps leave behind is integrated with
// the step that takes it beyond the resolution, so that they never add up
// to one left out (2^24 steps of one ulp, 3e8 s into a run, are a second).
bool stepBelowResolution(const FmuInstance *c, double tEnd) {
    const IntegratorRecord *r = c->integrator;
    return belowResolution(r->statesSolverTime, r->solverClock.solverTime(tEnd));
}

// Nothing CVODE integrates from moved since it last integrated: no values
// set, no ramps given, no set-up or restart waiting.
bool integrationUntouched(FmuInstance *c) {
    const IntegratorRecord *r = c->integrator;
    return !(c->valuesSet || r->needsReinit || r->inputsMoved || r->setupPending || r->restartPending ||
             c->inputDerivativesSet || integratorValuesDiffer(c));
}

CallStatus eventOnlyStepTo(FmuInstance *c, double tEnd) {
    // Where nothing moved, CVODE keeps its history and restarts only when
    // the event update changes something: a restart every few ulps would
    // make its first steps, which the time rounds by a good part of their
    // length, the whole integration. Values a host set take the update and
    // restart they take before an integration.
    const bool untouched = integrationUntouched(c);
    const bool inputsOnly = !untouched && !c->inputDerivativesSet && keptBeforeInputs(c);
    setTime(c, tEnd);
    interpolateInputs(c, tEnd);
    c->inputDerivativesSet = 0;
    c->integrator->events[EVENT_UPDATE] += 1;
    // A restart is made at the states' time: what CVODE found past it is
    // dropped with its history, and the interval up to the new time is the
    // next integration's.
    CallStatus status = untouched    ? updateThenRestart(c, Restart::IfMoved)
                        : inputsOnly ? updateThenRestart(c, Restart::AfterInputs)
                                     : fmiDoStep(c, 1);
    c->valuesSet = 0;
    if (status != CALL_OK) return status;
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", doStepName);
    return CALL_OK;
}

// Where the integration loop stands within one step.
struct StepLoop {
    double tEnd;
    bool eventAtEnd = false;    // the time event at tEnd has been handled
    int timeEventsHere = 0;     // time events in a row at one instant
};

// The model's next time event, HUGE_VAL when there is none: the model says
// none with 1e100 (from 1e37 on, as Model Exchange tells a host), and one
// behind the present time is none either, since time never goes back.
double nextTimeEvent(const FmuInstance *c) {
    const double t = c->DUSER[DUSER_NEXT_TIME_EVENT];
    return t < c->time || t >= noTimeEvent ? HUGE_VAL : t;
}

// The loop goes on while the step's end is not reached, and once more at the
// end for a time event that falls on it.
bool loopGoesOn(const FmuInstance *c, const StepLoop &loop) {
    return c->time < loop.tEnd || (loop.tEnd == nextTimeEvent(c) && !loop.eventAtEnd);
}

// CVODE integrates up to the next stop: the next time event, the next output
// point or the step's end, whichever comes first. *eventHere tells whether
// the model asked for a step event there, which the caller then updates.
CallStatus integrateToNextStop(FmuInstance *c, const StepLoop &loop, bool *eventHere) {
    *eventHere = false;
    const double nextEvent = nextTimeEvent(c);
    // Likewise an output point not ahead (1e100 without results).
    const double outputTime = c->nextOutputTime > c->time ? c->nextOutputTime : HUGE_VAL;
    const double target = std::fmin(std::fmin(nextEvent, outputTime), loop.tEnd);
    switch (integratorStep(c, target)) {
    case 1:
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: integration_step failed", doStepName);
        return CALL_END_INSTANCE;
    case 2:
        instanceLog(c, c->instanceName, fmi2Discard, "", "%s: simulation terminated by model", doStepName);
        c->terminated = 1;
        return CALL_DISCARD;
    case 3:
        // As a model failure before the step: the host may retry from the
        // time the step reached, or restore a state.
        instanceLog(c, c->instanceName, fmi2Discard, "",
                    "%s: the event indicators cannot be evaluated; the step stopped at t = %.16g", doStepName, c->time);
        return CALL_DISCARD;
    default:
        break;
    }
    setTime(c, target);
    interpolateInputs(c, target);
    // A request that waits for the next interval is not one for now.
    if (!stepEventRequested(c) || integratorEventPending(c)) {
        if (c->resultGeneration && target == outputTime && target != nextEvent) storeResultSample(c, 0);
        return CALL_OK;
    }
    c->integrator->events[EVENT_STEP] += 1;
    *eventHere = true;
    return CALL_OK;
}

// A time event at the instance's time (the next time event is not ahead of
// it): the time moves onto it. Event updates that keep it where it is are
// stuck after timeEventLimit of them.
CallStatus reachTimeEvent(FmuInstance *c, StepLoop &loop) {
    const double nextEvent = nextTimeEvent(c);
    if (++loop.timeEventsHere > timeEventLimit) {
        instanceLog(c, c->instanceName, fmi2Error, "",
                    "%s: the event updates at t = %.16g do not advance the next time event", doStepName, nextEvent);
        return CALL_END_INSTANCE;
    }
    setTime(c, nextEvent);
    if (nextEvent == loop.tEnd) loop.eventAtEnd = true;
    c->integrator->events[EVENT_TIME] += 1;
    return CALL_OK;
}

// The event update at a stop, with result samples before and after it.
CallStatus updateAtStop(FmuInstance *c) {
    if (c->resultGeneration) storeResultSample(c, 0);
    CallStatus status = fmiDoStep(c, 0);
    if (status != CALL_OK) return status;
    if (c->resultGeneration) storeResultSample(c, 0);
    return CALL_OK;
}

// From the instance's time to tEnd, stop by stop, with an event update at
// each time event and each step event.
CallStatus integrateTo(FmuInstance *c, double tEnd) {
    StepLoop loop{tEnd};
    while (loopGoesOn(c, loop)) {
        if (nextTimeEvent(c) > c->time) {
            loop.timeEventsHere = 0;
            bool eventHere = false;
            CallStatus status = integrateToNextStop(c, loop, &eventHere);
            if (status != CALL_OK) return status;
            if (!eventHere) continue;
        } else {
            CallStatus status = reachTimeEvent(c, loop);
            if (status != CALL_OK) return status;
        }
        CallStatus status = updateAtStop(c);
        if (status != CALL_OK) return status;
    }
    return CALL_OK;
}

// At the communication point: the time is tEnd, and what the next step
// starts from is recorded.
void finishAtCommunicationPoint(FmuInstance *c, double tEnd, int flushResults) {
    setTime(c, tEnd);
    // What the delay lines recorded up to the communication point stays;
    // a host that changes values here has the run's own kept first.
    runGoesOnFrom(c, RunPoint::CommunicationPoint);
    IntegratorRecord *r = c->integrator;
    // CVODE's steps past tEnd, where it took any, moved the inputs by
    // derivatives that end here.
    if (c->inputDerivativesSet && integratorHistoryPastTime(c)) r->restartPending = 1;
    c->inputDerivativesSet = 0;
    integratorRememberValues(c);
    if (c->resultGeneration) {
        storeResultSample(c, 0);
        if (flushResults) flushResultSamples(c);
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", doStepName);
}

CallStatus doStep(FmuInstance *c, double tc, double h, int noSetFMUStatePriorToCurrentCommunicationPoint) {
    // Only internal result generation uses the promise: samples before this
    // point will not be asked for again, so they may go to the file.
    const int flushResults = noSetFMUStatePriorToCurrentCommunicationPoint;
    CallStatus status = checkStep(c, tc, h);
    if (status != CALL_OK) return status;
    if (h == 0) return updateInPlace(c);
    double tEnd = tc + h;
    status = stopAtStopTime(c, &tEnd);
    if (status != CALL_OK) return status;
    // The step ends at the host's point + h, which keeps the host's grid and
    // the time together; it starts at the time, never behind it.
    if (endsWhereTheUnitIs(c, tEnd)) return updateInPlace(c);
    // The step a full delay line's note advises from (a step the unit
    // refuses is none of the host's).
    c->hostStep = tEnd - c->time;
    if (inlineIntegration(c)) return inlineStepTo(c, tEnd, flushResults);
    if (stepBelowResolution(c, tEnd)) return eventOnlyStepTo(c, tEnd);
    status = prepareIntegration(c);
    if (status != CALL_OK) return status;
    status = integrateTo(c, tEnd);
    if (status != CALL_OK) return status;
    finishAtCommunicationPoint(c, tEnd, flushResults);
    return CALL_OK;
}

} // namespace

CallStatus cosimDoStep(FmuInstance *c, double tc, double h, int noSetFMUStatePriorToCurrentCommunicationPoint) {
    // The model's repeated warnings and errors of the whole step (an
    // integrator that retries a failing step evaluates the model many times)
    // are said once each.
    MessageBatchScope messages(c);
    return doStep(c, tc, h, noSetFMUStatePriorToCurrentCommunicationPoint);
}

CallStatus cosimCancelStep(FmuInstance *c) {
    instanceLog(c, c->instanceName, fmi2Discard, "", "%s: asynchronous execution of fmiDoStep is not supported",
                "fmi2CancelStep");
    return CALL_DISCARD;
}
