// dsblock_: the one entry through which the FMI layer evaluates the model. It
// binds the instance's ModelData to the calling thread, arms the error trap,
// sets up a run at every initialisation call, calls modelEvaluate once per
// pass, falls back to a global homotopy when the initialisation fails in a
// model that uses homotopy(), and repeats the evaluation (the event
// iteration) until relations and discrete variables stop changing or the
// limit of passes is exceeded.
#include <cstring>
#include <mutex>
#include <new>

#include "driver/tunable_delays.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/thread_context.h"

RuntimeDimensions runtimeDimensions;

namespace {

const int32_t QUIET = LOG_FLAG_QUIET;
const int32_t EVENT_LOGGING = LOG_FLAG_EVENTS;

// Where a run of the driver's steps starts.
enum Start { START_ENTRY, START_PASS, START_FAILURE };

// The counts of events and of initialisation calls are statistics and marks
// compared for equality: they wrap rather than overflow, whatever an image
// brought into them.
int32_t wrappingIncrement(int32_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u); }

// Every crossing evaluation clears the flags: one block write rather than a
// store per relation.
void clearActive(ModelData *md) {
    if (md->dims.nRelations > 0)
        std::memset(mdRelActive(md) + 1, 0, (size_t)md->dims.nRelations * sizeof(int32_t));
}

// The dimensions are constants of the model; instances initialising on
// other threads must not rewrite them while they are read.
void fillRuntimeDimensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        RuntimeDimensions &r = runtimeDimensions;
        claimThreadStorage();
        modelDescriptor.runtimeDimensions(&r.nX, &r.unread, &r.nU, &r.nY, &r.nW, &r.nDP, &r.nSP, &r.nCrossingControl,
                               &r.nRelations, &r.zero1, &r.zero2);
    });
}

// Copies the event restore set saved by the model back into place: the two
// saved model times (into modelTimeB and the second of modelTimesC) and the
// nRestore saved values (into restore set 1).
void restoreEventSet(ModelData *md) {
    md->modelTimeB = md->savedTimes[0];
    md->modelTimesC[1] = md->savedTimes[1];
    if (md->dims.nRestore > 0)
        std::memcpy(mdRestoreSet(md, 1), mdRestoreSaved(md), (size_t)md->dims.nRestore * sizeof(double));
}

struct Driver {
    int32_t *demand;
    int32_t *level;
    double *time;
    double *X, *XD, *U, *DP;
    int32_t *IP, *LP;
    double *F, *Y, *W, *Z;
    double *DUSER;
    int32_t *IUSER;
    char **SP;
    ModelData *md;
    int32_t *QiErr;

    void saveRestoreHomotopy() {
        modelDescriptor.homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 0);
    }

    void logStartHomotopy() {
        if (!(IUSER[IUSER_LOG_FLAGS] & QUIET)) logMessage("Trying to solve non-linear system using global homotopy-method.");
    }

    // The give-up tests of an active homotopy fall-back; true when it gives up
    // (after logging why).
    bool homotopyGivesUp() {
        if (md->homotopyLambda <= 0) {
            logMessage("Error: could not solve simplified initialization for homotopy method.");
            return true;
        }
        if (md->homotopyStep <= 0.0001) {
            if (md->previousLambda > 0)
                logMessage("Error: adaptive homotopy method got stuck after starting. Can set scripting flag "
                           "Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to investigate");
            else
                logMessage("Error: adaptive homotopy method could not start using actual - check that actual and "
                           "simplified arguments are similar.");
            return true;
        }
        return false;
    }

    // Back to the last good lambda with half the step.
    void reduceHomotopyStep() {
        md->terminateWord = 0;
        *QiErr = 0;
        md->homotopyLambda -= md->homotopyStep;
        md->homotopyStep = md->homotopyStep / 2;
        md->previousLambda = md->homotopyLambda;
        md->homotopyLambda += md->homotopyStep;
        logMessage("Error: reducing step size for homotopy.");
        md->homotopyRestore = 1;
        saveRestoreHomotopy();
    }

    // Runs the driver's steps from `start` to the end of the call. Returns
    // normally when the call is complete (busy released); a model error
    // leaves by ModelErrorJump.
    void run(Start start);
};

void Driver::run(Start start) {
    const int32_t nRelations = md->dims.nRelations;
    int32_t *IU = IUSER;
    double *DU = DUSER;
    int32_t &Q = *QiErr;

    if (start == START_PASS) goto pass;
    if (start == START_FAILURE) goto failure;

    // ---- entry ------------------------------------------------------------------
    md->time = *time;
    md->initializing = (*demand == DEMAND_INITIALIZE);
    md->eventEvaluated = 0;
    md->unusedFlag = 0;
    if (md->eventPhase == EVENT_PHASE_ORDINARY || md->eventPhase == EVENT_PHASE_FIRST_PASS) {
        md->discreteChangeFlag = 0;
        md->memoryRelationChange = 0;
    }
    if (md->initializing && (md->eventPhase == EVENT_PHASE_ORDINARY || md->eventPhase == EVENT_PHASE_FIRST_PASS)) {
        md->lastParameterChangeCount = 0;
        countParameterChange(IU);
    }
    md->parametersChanged = (md->lastParameterChangeCount != IU[IUSER_PARAMETER_CHANGES]);
    md->eventEvaluation = md->initializing || *demand == DEMAND_EVENT || *demand == DEMAND_TERMINAL;
    if (md->parametersChanged) {
        *level = 0;
        // The evaluation after a parameter change is an event evaluation,
        // which takes at once what the change moves. A Model Exchange host
        // in continuous-time mode is between events, where no discrete
        // state, relation or delay line's event record may change, whether
        // it set the change there or in event mode before it entered the
        // mode: until the event the unit asks for there, the evaluations put
        // the new values into the equations alone and leave the change new,
        // so that the event's evaluation takes it as one after a set in
        // event mode does.
        if (md->eventEvaluation || IU[IUSER_CONTINUOUS_TIME_CHANGE] == 0) {
            md->lastParameterChangeCount = IU[IUSER_PARAMETER_CHANGES];
            md->eventEvaluation = 1;
        }
    }
    IU[IUSER_EVENT_EVALUATION] = md->eventEvaluation;
    if (md->initializing) md->initCallCount = wrappingIncrement(md->initCallCount);
    md->terminateWord = 0;
    IU[IUSER_CLEARED_EACH_CALL] = 0;

    // ---- initialisation set-up ------------------------------------------------------
    if (md->initializing) {
        md->reportedOnce = 0;
        md->modelTimesA[0] = md->modelTimesA[1] = -1e33;
        md->modelTimeB = -1e33;
        md->modelTimesC[0] = md->modelTimesC[1] = -1e33;
        md->savedTimes[0] = md->savedTimes[1] = -1e33;
        md->restoreValid = 0;
        md->restoreFlags[0] = md->restoreFlags[1] = 0;
        md->startTime = md->time;
        md->firstCallPending = 1;
        IU[IUSER_LOG_FLAGS] = 0;
        md->eventIterationLimit = EVENT_ITERATION_LIMIT;
        md->eventEpsilon = 1e-10;
        md->nonlinearTolerance = 1e-4;
        initialCallHook();
        allocateDelayLines(md);
        int32_t systems = md->dims.nNonlinearSystems;
        if (systems > MAX_NONLINEAR_SYSTEMS) systems = MAX_NONLINEAR_SYSTEMS;
        for (int32_t s = 0; s < systems; ++s) {
            nonlinearCounterClear(nonlinearCallCount[s]);
            nonlinearCounterClear(nonlinearJacobianCount[s]);
            nonlinearCounterClear(nonlinearSolveCount[s]);
        }
        fillRuntimeDimensions();
    }

    // ---- preparation ------------------------------------------------------------------
    if (md->eventEvaluation && md->inlineIntegration == 0) IU[IUSER_STEP_EVENT] = 0;
    if (md->initializing) {
        double *previous = mdPreviousCrossing(md);
        for (int32_t k = 1; k <= nRelations; ++k) {
            previous[2 * k - 2] = previous[2 * k - 1] = 1.0;
            Z[2 * k - 2] = Z[2 * k - 1] = 1.0;
        }
        if (md->dims.nDiscrete > 0)
            std::memset(mdDiscretePre(md, 0), 0, 2 * (size_t)md->dims.nDiscrete * sizeof(double));
    }
    if (md->eventPhase < EVENT_PHASE_NEXT_PASS) md->eventIterationPass = 0;
    if (md->inlineIntegration == 1 && *demand == DEMAND_EVENT && md->time < DU[DUSER_NEXT_TIME_EVENT] &&
        IU[IUSER_STEP_EVENT] == 0) {
        md->eventEvaluation = 0;
        *demand = DEMAND_CROSSINGS;
        md->eventIterationPass = 1;
    }
    if (md->eventPhase == EVENT_PHASE_SET_VALUES) goto pass;

event_preparation:
    if (md->eventEvaluation) {
        DU[DUSER_NEXT_TIME_EVENT] = 1e100;
        md->eventEvaluated = 1;
    }
    if (*demand == DEMAND_CROSSINGS || (md->eventEvaluation && md->eventPhase != EVENT_PHASE_NEXT_PASS && md->eventPhase != EVENT_PHASE_EXIT_INITIALIZATION))
        clearActive(md);
    if (md->eventEvaluation) clearSampleFlags(md);

next_pass:
    md->homotopyRestore = 0;
    if (md->eventEvaluation) md->eventCount = wrappingIncrement(md->eventCount);
    if (md->eventIterationPass % 11 == 10) clearActive(md);
    md->restartWord = 0;
    md->eventIterationPass += 1;
    md->eventIterationRequest = 0;
    md->keepParametersChanged = 0;

pass:
    modelDescriptor.evaluate(demand, level, time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, QiErr);

    // ---- homotopy fall-back after a pass --------------------------------------------
    if (Q >= 1 && Q <= 4 && md->time <= md->startTime && md->eventIterationPass <= 1 && md->homotopyUsed &&
        md->homotopyActive == 0 && md->initCallCount != md->lastHomotopyStart) {
        md->lastHomotopyStart = md->initCallCount;
        logStartHomotopy();
        md->homotopyActive = 1;
        Q = QIERR_HOMOTOPY_START;
    }
    if (Q == QIERR_HOMOTOPY_START) {
        if (md->homotopyActive && md->homotopyLambda != 0) {
            md->homotopyLambda = 0;
            saveRestoreHomotopy();
            md->terminateWord = 0;
            Q = 0;
            goto pass;
        }
    } else if (Q == QIERR_HOMOTOPY_NEXT_STEP) {
        if (md->homotopyActive) {
            md->terminateWord = 0;
            Q = 0;
            if (md->homotopyLambda >= 1) {
                md->homotopyActive = 0;
            } else {
                if (md->homotopyStep < 0.08 && md->homotopyLambda > md->previousLambda + 6 * md->homotopyStep)
                    md->homotopyStep = md->homotopyStep * 2;
                md->homotopyLambda += md->homotopyStep;
                if (md->homotopyLambda > 0.999999999) md->homotopyLambda = 1.0;
                md->homotopyRestore = 0;
                saveRestoreHomotopy();
                goto pass;
            }
        }
    } else if (Q != 0 && md->homotopyActive) {
        if (!homotopyGivesUp()) {
            reduceHomotopyStep();
            goto pass;
        }
    }

    // ---- event iteration after a pass ---------------------------------------------
    if (md->restartWord) goto next_pass;
    if (md->eventPhase == EVENT_PHASE_SUPPRESS) md->eventPhase = EVENT_PHASE_ORDINARY;
    if (md->inlineIntegration == 1 && *demand == DEMAND_CROSSINGS && md->eventIterationPass == 2) {
        const double *previous = mdPreviousCrossing(md);
        for (int32_t i = 0; i < 2 * nRelations; ++i)
            if (previous[i] * Z[i] < 0) md->eventIterationRequest = 1;
        if (md->eventIterationRequest) {
            *demand = DEMAND_EVENT;
            md->eventEvaluation = 1;
            md->eventIterationPass = 0;
            goto event_preparation;
        }
    }
    if (md->eventIterationRequest) md->eventEvaluated = 1;

    if (md->secondPhase != 0 ||
        (((md->initializing && nRelations > 0) || md->eventIterationRequest) &&
         md->eventIterationPass <= md->eventIterationLimit)) {
        // continue
        if (md->terminateWord != 0 || Q != 0) goto end;
        if (IU[IUSER_LOG_FLAGS] & EVENT_LOGGING) {
            if (md->eventPhase == EVENT_PHASE_ORDINARY || md->eventPhase == EVENT_PHASE_EXIT_INITIALIZATION) logMessage("Iterating to find consistent restart conditions.");
        } else if (md->eventIterationPass == md->eventIterationLimit && !(IU[IUSER_LOG_FLAGS] & QUIET)) {
            logMessage("");
            logMessage("On the final iteration for restart conditions we get:");
            IU[IUSER_LOG_FLAGS] |= EVENT_LOGGING;
        }
        if (md->secondPhase == 1) {
            md->secondPhase = 2;
        } else {
            if (md->initializing) md->eventIterationPass = 0;
            md->initializing = 0;
            md->secondPhase = 0;
        }
        if (!md->keepParametersChanged) md->parametersChanged = 0;
        md->eventEvaluation = 1;
        *level = 0;
        if (md->eventPhase == EVENT_PHASE_EXIT_INITIALIZATION) {
            md->eventPhase = EVENT_PHASE_ORDINARY;
            goto next_pass;
        }
        if (md->eventPhase == EVENT_PHASE_ORDINARY) goto next_pass;
        md->eventPhase = EVENT_PHASE_NEXT_PASS;
        goto end;
    }

    if (md->eventIterationPass > md->eventIterationLimit) {
        logMessage("");
        logValue("ERROR: Finding consistent restart conditions failed at time: ", md->time);
        logMessage("");
        Q = 1;
        md->terminateWord = 1;
        goto end;
    }

    // ---- finish ---------------------------------------------------------------------
    if (md->eventPhase != EVENT_PHASE_ORDINARY && md->dims.nConditions > 0)
        std::memcpy(mdConditionMemory(md, 0), mdConditionMemory(md, 1),
                    (size_t)md->dims.nConditions * sizeof(int32_t));
    md->eventPhase = EVENT_PHASE_ORDINARY;
    md->initializing = md->firstCallPending;
    md->firstCallPending = 0;
    if (((md->initializing && nRelations > 0) || md->eventIterationRequest || md->eventIterationPass > 1) &&
        (IU[IUSER_LOG_FLAGS] & EVENT_LOGGING))
        logValue("      during event at Time : ", md->time);
    if (Q == 0 && md->initializing == 0 && md->eventEvaluation && md->discreteChangeFlag == 0 &&
        (*demand == DEMAND_EVENT || *demand == DEMAND_TERMINAL)) {
        Q = md->memoryRelationChange ? QIERR_MEMORY_RELATION_ONLY : QIERR_NO_DISCRETE_CHANGE;
        if (Q == QIERR_NO_DISCRETE_CHANGE && *demand == DEMAND_EVENT && md->restoreValid) restoreEventSet(md);
    }
    if (*demand != DEMAND_AUXILIARIES && *demand != DEMAND_CROSSINGS) md->restoreValid = 0;
    if (IU[IUSER_CROSSING_CONTROL] != 0) {
        fillRuntimeDimensions();
        crossingStepControl(md, md->time, md->initializing, md->eventEvaluation, Z,
                            runtimeDimensions.nCrossingControl, F,
                            IU[IUSER_CROSSING_CONTROL] == 1 ? runtimeDimensions.nX : 0, DU, IU);
    }
    if (md->eventEvaluation) {
        int32_t *active = mdRelActive(md);
        int32_t *memory = mdRelMemory(md);
        for (int32_t k = 1; k <= nRelations; ++k) {
            if (active[k] == 0) {
                if ((memory[k] & 2) || Z[2 * k - 1] == 0.0) Z[2 * k - 1] = Z[2 * k - 2] = 0.1;
                memory[k] &= 1;
            } else {
                memory[k] &= 3;
            }
        }
        if (md->inlineIntegration == 1 && nRelations > 0)
            std::memcpy(mdPreviousCrossing(md), Z, 2 * (size_t)nRelations * sizeof(double));
    }
    *level = *demand;

end:
    if (md->terminateWord != 0 && Q == 0) Q = md->terminateWord;
    md->busy = 0;
    return;

failure:
    // A model error reached the trap; the trap stays armed for the rest of the call.
    Q = 1;
    if (md->time <= md->startTime && md->eventIterationPass <= 1 && md->homotopyUsed) {
        if (md->homotopyActive) {
            if (!homotopyGivesUp()) {
                reduceHomotopyStep();
                goto pass;
            }
        } else if (md->initCallCount != md->lastHomotopyStart) {
            md->lastHomotopyStart = md->initCallCount;
            logStartHomotopy();
            md->homotopyActive = 1;
            md->homotopyLambda = 0;
            saveRestoreHomotopy();
            md->terminateWord = 0;
            Q = 0;
            goto pass;
        }
    }
    md->busy = 0;
}

}  // namespace

void dsblock_(DSBLOCK_PARAMS) {
    // Settings arrays missing (an instance-less call without them): work on
    // zero-filled arrays of this thread rather than on nothing.
    thread_local double spareDUSER[DUSER_SIZE];
    thread_local int32_t spareIUSER[IUSER_SIZE];
    if (!md) md = modelDataTemplate();
    if (!DUSER) DUSER = md->duser ? md->duser : spareDUSER;
    if (!IUSER) IUSER = md->iuser ? md->iuser : spareIUSER;

    // Read once for the whole call (in runtime code each thread-local read
    // is a call); this also claims the thread's storage before model code
    // runs.
    ThreadContext *const context = threadContext();
    context->currentModelData = md;
    if (md->busy && *demand != DEMAND_INITIALIZE) {
        if (*demand != DEMAND_AUXILIARIES) *QiErr = 1;
        return;
    }
    md->busy = 1;

    // A call that fails has not handled a parameter change it found: the
    // next call must find it again and make its event evaluation anew,
    // instead of evaluating as if the change had been taken in.
    const int32_t handledChanges = md->lastParameterChangeCount;
    const bool initializing = *demand == DEMAND_INITIALIZE;
    auto keepChangePending = [&] {
        if (*QiErr > 0 && !initializing) md->lastParameterChangeCount = handledChanges;
    };
    Driver driver{demand, level, time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, QiErr};
    auto endCall = [&](int32_t code) {
        *QiErr = code;
        keepChangePending();
        md->busy = 0;
    };
    // An allocation that failed makes the call out of memory, whatever the
    // model or a non-linear system made of the error it raised: no homotopy
    // and no retry at another point can cure it.
    takeOutOfMemory(context);
    Start start = START_ENTRY;
    for (;;) {
        try {
            ErrorTrap trap(context);
            driver.run(start);
            if (takeOutOfMemory(context)) *QiErr = QIERR_OUT_OF_MEMORY;
            keepChangePending();
            return;
        } catch (const ModelErrorJump &) {
            if (takeOutOfMemory(context)) return endCall(QIERR_OUT_OF_MEMORY);
            start = START_FAILURE;
        } catch (const std::bad_alloc &) {
            return endCall(QIERR_OUT_OF_MEMORY);
        } catch (...) {
            // Anything else that escapes the model ends the call as a model
            // error; it must not reach the host.
            return endCall(QIERR_ERROR);
        }
    }
}

void dsblockDefault(int32_t *demand, int32_t *level, double *time, double *X, double *XD, double *U,
                    double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W, double *Z,
                    double *DUSER, int32_t *IUSER, char **SP, int32_t *QiErr) {
    dsblock_(demand, level, time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, modelDataTemplate(), QiErr);
}
