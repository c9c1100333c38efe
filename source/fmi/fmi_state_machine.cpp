// The FMI state machine: initialization mode, event mode, continuous-time
// mode, termination, reset and the common error exit.
#include <atomic>
#include <cmath>
#include <cstring>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state_fields.h"
#include "driver/result_generation.h"

namespace {

void logOk(FmuInstance *instance, const char *format, const char *name) {
    instanceLog(instance, nameOf(instance), fmi2OK, "", format, name);
}

// The terminal evaluation (demand 7) of both terminate routines; skipped
// when an error is pending or the model ended the simulation.
CallStatus terminalEvaluation(FmuInstance *instance, const char *name) {
    if (instance->QiErr != 0 || instance->terminated != 0) return CALL_OK;
    int32_t demand = DEMAND_TERMINAL;
    ModelData *md = instance->modelData;
    instance->QiErr = 0;
    beforeModelCall(md, instance->extraReals1, instance->extraReals2);
    if (md != nullptr) {
        instanceInEvaluation = instance;
        dsblock_(&demand, &instance->level, &instance->time, instance->X, nullptr, instance->U, instance->DP, nullptr,
                 nullptr, instance->F, instance->Y, instance->W, instance->Z, instance->modelDUSER,
                 instance->modelIUSER, instance->SP, md, &instance->QiErr);
        instanceInEvaluation = nullptr;
    } else {
        dsblockDefault(&demand, &instance->level, &instance->time, instance->X, nullptr, instance->U, instance->DP,
                       nullptr, nullptr, instance->F, instance->Y, instance->W, instance->Z, instance->modelDUSER,
                       instance->modelIUSER, instance->SP, &instance->QiErr);
    }
    afterModelCall(md, instance->extraReals1, instance->extraReals2);
    if (instance->QiErr >= QIERR_NO_DISCRETE_CHANGE && instance->QiErr <= QIERR_LAST_SUCCESS) instance->QiErr = 0;
    if (instance->QiErr != 0 && instance->QiErr != QIERR_TERMINATED) {
        instanceLog(instance, nameOf(instance), fmi2Error, "",
                    "%s: calling terminal section of dsblock_ failed, QiErr = %d", name, instance->QiErr);
        return CALL_ERROR;
    }
    return CALL_OK;
}

// What every end of a run does, by fmi2Terminate or by an error: the
// terminal evaluation, the profile and the result file. It releases nothing.
CallStatus finishRun(FmuInstance *instance, const char *name) {
    CallStatus status = terminalEvaluation(instance, name);
    printBlockProfiling(instance);
    if (instance->resultGeneration) finishResultGeneration(instance);
    return status;
}

bool stateDiffers(double a, double b) { return !(a == b); }

// A Model Exchange mode change by `transition` (the entry check has made
// sure that it is allowed from where the instance stands).
CallStatus switchMode(FmuInstance *instance, const char *name, bool (*transition)(FmuInstance *)) {
    logOk(instance, "%s...", name);
    transition(instance);
    logOk(instance, "%s done", name);
    return CALL_OK;
}

// The event-info answer of an event update that ended the simulation: a
// host loop that runs while new discrete states are needed and the
// simulation is not to terminate stops on it.
void sayTerminate(fmi2EventInfo *eventInfo) {
    eventInfo->newDiscreteStatesNeeded = 0;
    eventInfo->terminateSimulation = 1;
    eventInfo->nominalsOfContinuousStatesChanged = 0;
    eventInfo->nextEventTimeDefined = 0;
}

// The second half of fmi2Reset: every value back to its start, the instance
// as fmi2Instantiate left it. Answers `status` (what ending the run said).
CallStatus resetToStart(FmuInstance *instance, const char *name, CallStatus status) {
    // A reset instance must run exactly like a fresh one: the model data of
    // the last run (delay histories, time-event and sample slots, external
    // objects, event and homotopy words) and the settings arrays start over,
    // and no check of the last run's continuous time is left; an integrator
    // that an error left behind goes too.
    if (instance->integrator != nullptr) freeIntegratorRecord(instance, instance);
    renewModelData(instance);
    clearContinuousTimeChange(instance);
    // The run's values as fmi2Instantiate left them: the same function
    // wrote them there.
    const int32_t code = startRun(instance);
    if (code != 0) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: declare_ failed, QiErr = %d", name, code);
        return terminateOnError(instance);
    }
    phaseReset(instance);
    instanceLog(instance, nameOf(instance), static_cast<fmi2Status>(status), "", "%s completed", name);
    return status;
}

}  // namespace

int32_t startRun(FmuInstance *instance) {
    writeRunStart(instance, instance->startTime);
    runRestartsAt(instance, -HUGE_VAL);
    instance->QiErr = 0;
    instance->eventWithoutChange = 0;
    int32_t code = 0;
    declare_(instance->X, instance->DP, instance->U, instance->stringStartValues, &code);
    for (uint64_t i = 0; i < instance->nSP; ++i) {
        const char *start = instance->stringStartValues[i];
        if (start != nullptr) std::strncpy(instance->SP[i], start, STRING_PARAMETER_SIZE - 1);
        instance->SP[i][STRING_PARAMETER_SIZE - 1] = '\0';
    }
    return code;
}

void renewModelData(FmuInstance *instance) {
    instance->objectsRun = 0;
    ModelData *md = instance->modelData;
    if (md == nullptr) {
        resetDefaultModelData();
        return;
    }
    resetModelData(md);   // external objects destroyed, delay buffers freed
    char resources[RESOURCES_DIRECTORY_SIZE];
    std::memcpy(resources, md->resourcesDirectory, sizeof resources);
    initModelData(md);
    md->duser = instance->DUSER;
    md->iuser = instance->IUSER;
    std::memcpy(md->resourcesDirectory, resources, sizeof resources);
}

// Runs are numbered across the process, so that one number names one set of
// table objects whichever instance holds them.
uint64_t newObjectsRun() {
    static std::atomic<uint64_t> runs{0};
    return ++runs;
}

CallStatus terminateOnError(FmuInstance *instance) {
    // The run ends here, but what a restore of a state saved before the
    // error needs (integrator, model block, table objects) stays until
    // fmi2Terminate, fmi2Reset or fmi2FreeInstance: a master's rollback then
    // finds the instance as the state left it.
    const bool underWay = runUnderWay(instance->phase);
    phaseError(instance);
    if (underWay) finishRun(instance, "fmi2Terminate");
    return CALL_ERROR;
}

CallStatus fmiInitialize(FmuInstance *instance) {
    instance->terminated = 0;
    resetSettings(instance->DUSER, instance->IUSER);
    if (instance->fmuType == fmi2CoSimulation && instance->IUSER[IUSER_INLINE_REQUEST] != 0) {
        setInlineIntegration(instance->modelData, 1);
        instance->IUSER[IUSER_CROSSING_CONTROL] = 1;
    } else {
        setInlineIntegration(instance->modelData, 0);
    }
    instance->level = -1;
    setEventPhase(instance->modelData, EVENT_PHASE_FIRST_PASS);
    // The table objects this call builds belong to this run, and are built
    // from the parameters as they are now.
    instance->objectsRun = newObjectsRun();
    keepBuildParameters(instance);
    const uint32_t errorLinesBefore = instance->modelErrorLines;
    int32_t qiErr = callModel(instance, DEMAND_INITIALIZE, nullptr, nullptr);
    if (qiErr == 0) {
        if (instance->resultGeneration) setupResultGeneration(instance);
        return CALL_OK;
    }
    instanceLog(instance, nameOf(instance), fmi2Error, "", "fmiInitialize: dsblock_ failed, QiErr = %d", qiErr);
    // A guess at the cause only where the model said none: after its own
    // error (a start time outside a calendar, a value it cannot take) the
    // guess would be the last word the user reads, and a wrong one.
    if (instance->modelErrorLines == errorLinesBefore)
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s",
                    "Unless otherwise indicated by error messages, possible errors are (non-exhaustive):\nThe model "
                    "references external data that is not present on the target machine, at least not with the "
                    "same location.\n");
    phaseError(instance);
    return CALL_ERROR;
}

CallStatus exitInitialization(FmuInstance *instance) {
    setEventPhase(instance->modelData, EVENT_PHASE_EXIT_INITIALIZATION);
    if (callModel(instance, DEMAND_INITIALIZE, nullptr, nullptr) != 0) return terminateOnError(instance);
    setEventPhase(instance->modelData, EVENT_PHASE_ORDINARY);
    if (instance->resultGeneration) storeResultSample(instance, 1);
    phaseExitInitialization(instance);
    return CALL_OK;
}

CallStatus terminateModelExchange(FmuInstance *instance) {
    const char *name = "fmi2Terminate";
    logOk(instance, "%s", name);
    CallStatus status = finishRun(instance, name);
    phaseTerminate(instance);
    return status;
}

// What a Co-Simulation run holds beyond its values: the integrator and the
// table objects of the model block. An error leaves them for a restore;
// fmi2Terminate releases them. The block's values and delay storage stay
// (until fmi2Reset or fmi2FreeInstance), as in Model Exchange: a state saved
// after the run carries the block its last evaluation left, from which a
// restore computes the run's values again.
static void releaseCoSimulationRun(FmuInstance *instance) {
    // The outputs kept for the output derivatives are the run's and stay.
    if (instance->IUSER[IUSER_INLINE_REQUEST] == 0 && instance->integrator != nullptr) integratorEnd(instance);
    instance->objectsRun = 0;
    if (instance->modelData != nullptr)
        releaseExternalObjects(instance->modelData);
    else
        resetDefaultModelData();
}

CallStatus terminateCoSimulation(FmuInstance *instance) {
    const char *name = "fmi2Terminate";
    logOk(instance, "%s...", name);
    CallStatus status = finishRun(instance, name);
    releaseCoSimulationRun(instance);
    phaseTerminate(instance);
    logOk(instance, "%s completed", name);
    return status;
}


FMI2_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    return guardedCall(c, FmiCall::EnterInitializationMode, [](FmuInstance *instance) {
        const char *name = "fmi2EnterInitializationMode";
        if (instance->fmuType == fmi2CoSimulation) {
            fmiSetTime(instance, instance->startTime);
            CallStatus status = fmiInitialize(instance);
            if (status != CALL_OK) return status;
            status = initializeCoSimulation(instance, runTolerance(*instance), instance->stopTimeDefined,
                                            instance->stopTime);
            if (status != CALL_OK) return status;
            phaseEnterInitialization(instance);
            instance->inlineStepCount = 0;
            logOk(instance, "%s", name);
            return CALL_OK;
        }
        logOk(instance, "%s...", name);
        CallStatus status = fmiInitialize(instance);
        if (status != CALL_OK) return status;
        phaseEnterInitialization(instance);
        logOk(instance, "%s completed", name);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    return guardedCall(c, FmiCall::ExitInitializationMode, [](FmuInstance *instance) {
        if (instance->fmuType == fmi2CoSimulation) {
            const char *name = "fmiExitInitializationMode";
            logOk(instance, "%s...", name);
            CallStatus status = exitInitialization(instance);
            if (status != CALL_OK) return status;
            finishCoSimulationInitialization(instance);
            logOk(instance, "%s completed", name);
            return CALL_OK;
        }
        const char *name = "fmi2ExitInitializationMode";
        logOk(instance, "%s...", name);
        CallStatus status = exitInitialization(instance);
        if (status != CALL_OK) return status;
        logOk(instance, "%s completed", name);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2EnterEventMode(fmi2Component c) {
    return guardedCall(c, FmiCall::EnterEventMode, [](FmuInstance *instance) {
        const char *name = "fmi2EnterEventMode";
        logOk(instance, "%s...", name);
        // A host that set the time and states of the event and evaluated
        // nothing there (a time event reached at the end of a step) leaves
        // the lines without a point before the event at the instant: the
        // event iteration would record only the value after it, and the
        // delayed jump would become a ramp from the last point recorded. The
        // auxiliaries, evaluated here while still in continuous time, record
        // the value before the event, which is kept likewise. So are they
        // where only the indicators were evaluated: the event iteration
        // starts from a whole evaluation at the instant, and a point where the
        // model cannot be evaluated is refused here: fmi2Error (the status
        // this call may answer; fmi2Discard is the getters' and
        // fmi2DoStep's), the instance left in continuous-time mode, where
        // the host may set another point or restore a state.
        if (instance->level < DEMAND_AUXILIARIES && (delayLinesBehind(instance) || instance->indicatorsOnly)) {
            // The evaluation replaces what the lines recorded at and after
            // the instant (an integrator may have evaluated past it before
            // going back) by the run's values there, which the lines keep
            // below once nothing can refuse the instant.
            int32_t qiErr = callModel(instance, DEMAND_AUXILIARIES, name, nullptr);
            if (qiErr == QIERR_ERROR) {
                instanceLog(instance, instance->instanceName, fmi2Error, "",
                            "%s: the model cannot be evaluated at t = %.16g; the instance stays in continuous-time "
                            "mode",
                            name, instance->time);
                return CALL_ERROR;
            }
            if (qiErr != 0) return terminateOnError(instance);
        }
        // Only now, with nothing left to refuse the instant, do the lines
        // drop what lies before it: a refused host may still set a point
        // inside its step.
        runGoesOnFrom(instance, RunPoint::Instant);
        phaseEnterEventMode(instance);
        logOk(instance, "%s done", name);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo *eventInfo) {
    const char *name = "fmi2NewDiscreteStates";
    // A refused call still answers a defined record: nothing new, and
    // terminate when the instance is past running.
    auto refused = [c, eventInfo] {
        if (eventInfo == nullptr) return;
        auto *instance = static_cast<FmuInstance *>(c);
        *eventInfo = fmi2EventInfo{};
        if (instance == nullptr || (phaseOf(instance) & (PHASE_ENDED_BY_ERROR | PHASE_FATAL))) sayTerminate(eventInfo);
    };
    return guardedCall(
        c, FmiCall::NewDiscreteStates,
        [name, eventInfo](FmuInstance *instance) {
            logOk(instance, "%s...", name);
            if (eventInfo == nullptr) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: eventInfo == NULL", name);
                return CALL_ERROR;
            }
            if (instance->resultGeneration) storeResultSample(instance, 1);
            for (uint64_t i = 0; i < instance->nX; ++i) instance->previousStates[i] = instance->X[i];
            // From continuous time (a model without states) this call enters
            // event mode; a converged iteration starts over. The iteration
            // takes every parameter change: nothing waits any more.
            phaseEventUpdate(instance);
            clearContinuousTimeChange(instance);

            int32_t done = 0;
            int32_t qiErr = 0;
            if (instance->valuesSet && instance->phase != InstancePhase::EventEntered) {
                setEventPhase(instance->modelData, EVENT_PHASE_SET_VALUES);
                qiErr = callModel(instance, DEMAND_EVENT, nullptr, &done);
            }
            if (qiErr == 0) {
                setEventPhase(instance->modelData, EVENT_PHASE_NEXT_PASS);
                instance->level = 0;
                qiErr = callModel(instance, DEMAND_EVENT, nullptr, &done);
            }

            eventInfo->valuesOfContinuousStatesChanged = 0;
            for (uint64_t i = 0; i < instance->nX; ++i)
                if (stateDiffers(instance->X[i], instance->previousStates[i])) {
                    eventInfo->valuesOfContinuousStatesChanged = 1;
                    break;
                }

            if (qiErr == QIERR_TERMINATED) {
                instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: simulation terminated by model", name);
                sayTerminate(eventInfo);
                eventInfo->nextEventTime = 1e37;
                phaseEventUpdated(instance, true);
                instance->terminated = 1;
                return CALL_OK;
            }
            if (qiErr != 0) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name,
                            qiErr);
                sayTerminate(eventInfo);
                return terminateOnError(instance);
            }
            if (modelDescriptor.booleanResetCount > 0)
                fmiSetBoolean(instance, modelDescriptor.booleanResets, modelDescriptor.booleanResetCount,
                              instance->booleanResetValues);
            eventInfo->newDiscreteStatesNeeded = done ? 0 : 1;
            phaseEventUpdated(instance, done != 0);
            eventInfo->terminateSimulation = 0;
            eventInfo->nominalsOfContinuousStatesChanged = 0;
            // The model's own next time event, or a jump of a delay line's
            // output before it: the host integrates up to that jump and
            // starts again there, as after any event. Stepping over it
            // unannounced, an integrator whose step has just ended a hair
            // before it (at an output point one delay after the event that
            // made the jump) fails its error test again and again at a tight
            // tolerance, each failure cutting the step at most tenfold.
            const double modelEvent = instance->DUSER[DUSER_NEXT_TIME_EVENT];
            const double next = std::fmin(modelEvent < 1e37 ? modelEvent : HUGE_VAL, nextDelayedJump(instance));
            if (next < 1e37) {
                eventInfo->nextEventTimeDefined = 1;
                eventInfo->nextEventTime = next;
            } else {
                eventInfo->nextEventTimeDefined = 0;
            }
            instance->inputChanged = 0;
            instance->jacobianStale = 1;
            logOk(instance, "%s completed", name);
            return CALL_OK;
        },
        refused);
}

FMI2_EXPORT fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    return guardedCall(c, FmiCall::EnterContinuousTimeMode, [](FmuInstance *instance) {
        if (instance->resultGeneration) storeResultSample(instance, 1);
        const CallStatus status = switchMode(instance, "fmi2EnterContinuousTimeMode", phaseEnterContinuousTime);
        continuousTimeEntered(instance);
        return status;
    });
}

FMI2_EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi2Boolean *enterEventMode, fmi2Boolean *terminateSimulation) {
    const char *name = "fmi2CompletedIntegratorStep";
    // A refused call answers no event, and terminate when the instance is
    // past running.
    auto refused = [c, enterEventMode, terminateSimulation] {
        auto *instance = static_cast<FmuInstance *>(c);
        if (enterEventMode != nullptr) *enterEventMode = 0;
        if (terminateSimulation != nullptr)
            *terminateSimulation =
                instance == nullptr || (phaseOf(instance) & (PHASE_ENDED_BY_ERROR | PHASE_FATAL)) ? 1 : 0;
    };
    return guardedCall(
        c, FmiCall::CompletedIntegratorStep,
        [=](FmuInstance *instance) {
            if (enterEventMode == nullptr || terminateSimulation == nullptr) {
                instanceLog(instance, nameOf(instance), fmi2Error, "",
                            "%s: enterEventMode or terminateSimulation == NULL", name);
                return CALL_ERROR;
            }
            if (instance->resultGeneration) {
                storeResultSample(instance, 0);
                if (noSetFMUStatePriorToCurrentPoint) flushResultSamples(instance);
            }
            runGoesOnFrom(instance, RunPoint::StepEnd);
            *terminateSimulation = instance->terminated;
            *enterEventMode =
                instance->IUSER[IUSER_STEP_EVENT] != 0 || instance->IUSER[IUSER_CONTINUOUS_TIME_CHANGE] != 0 ? 1 : 0;
            logOk(instance, "%s", name);
            return CALL_OK;
        },
        refused);
}

FMI2_EXPORT fmi2Status fmi2Terminate(fmi2Component c) {
    return guardedCall(c, FmiCall::Terminate, [](FmuInstance *instance) {
        // An error has ended the run already and left what a restore needs.
        if (instance->phase == InstancePhase::EndedByError) {
            if (instance->fmuType == fmi2CoSimulation) releaseCoSimulationRun(instance);
            return CALL_OK;
        }
        return instance->fmuType == fmi2CoSimulation ? terminateCoSimulation(instance)
                                                     : terminateModelExchange(instance);
    });
}

FMI2_EXPORT fmi2Status fmi2Reset(fmi2Component c) {
    return guardedCall(c, FmiCall::Reset, [](FmuInstance *instance) {
        const char *name = "fmi2Reset";
        logOk(instance, "%s...", name);
        CallStatus status = CALL_OK;
        // A run that is under way ends first; an instance that never ran is
        // reset all the same, since the host may have set values since.
        if (runUnderWay(instance->phase)) {
            status = instance->fmuType == fmi2CoSimulation ? terminateCoSimulation(instance)
                                                           : terminateModelExchange(instance);
            if (status > CALL_WARNING) return status;
        }
        return resetToStart(instance, name, status);
    });
}
