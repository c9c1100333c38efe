// The CVODE integrator of a Co-Simulation instance: the record kept in the
// instance (FmuInstance::integrator), its set-up, the step to an output point
// with event handling, re-initialisation, statistics, the copies carried by
// FMU states, and the input interpolation by input derivatives.
//
// The record and its small arrays come from the host's allocateMemory; the
// CVODE memory, its SUNDIALS context, matrix and linear solver come from the
// process heap through SUNDIALS.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include "cosim/cosim_step.h"
#include "driver/fmu_instance.h"
#include "linsol/block_triangular_solver.h"
#include "linsol/solver_clock.h"

// Counters collected from CVODE before every re-initialisation and at the end.
enum {
    STAT_EXTERNAL_STEPS = 0,
    STAT_INTERNAL_STEPS = 1,
    STAT_RHS_EVALUATIONS = 2,
    STAT_NONLINEAR_ITERATIONS = 3,
    STAT_CONVERGENCE_FAILURES = 4,
    STAT_ROOT_EVALUATIONS = 5,
    STAT_JACOBIAN_EVALUATIONS = 6,
    STAT_COUNT = 7,
};

// Work thrown away by FMU-state restores.
enum {
    REJECTED_EXTERNAL_STEPS = 0,
    REJECTED_INTERNAL_STEPS = 1,
    REJECTED_RHS_EVALUATIONS = 2,
    REJECTED_JACOBIAN_EVALUATIONS = 3,
    REJECTED_COUNT = 4,
};

// Events handled inside fmi2DoStep (time events, crossing-function roots,
// step events requested by the model) and explicit event updates.
enum {
    EVENT_TIME = 0,
    EVENT_STATE = 1,
    EVENT_STEP = 2,
    EVENT_UPDATE = 3,
    EVENT_COUNT = 4,
};

// Sparse-solver pattern; the sparse solver is never switched on in these
// units, so this stays empty.
struct SparsePattern {
    int32_t *columnStarts;   // nX + 1
    int32_t *rowIndices;
    int32_t useSparse;
    int32_t threadCount;
    int32_t nonZeros;
    int32_t attachPending;
};

struct IntegratorRecord {
    N_Vector y;                   // wraps the instance's X array
    void *cvodeMemory;
    N_Vector absoluteTolerances;
    N_Vector relativeTolerances;
    N_Vector errorWeights;
    N_Vector work1;               // perturbed derivatives of the grouped Jacobian
    N_Vector work2;               // saved states of the grouped Jacobian
    SparsePattern sparsePattern;
    // The input derivatives and the outputs kept for the output derivatives
    // are the run's (RunRecord), not the integrator's.
    int32_t statistics[STAT_COUNT];
    double clock;                 // processor seconds at set-up; elapsed seconds after the end
    int32_t rejected[REJECTED_COUNT];

    // ---- additions for the SUNDIALS 6 interface and the sound step protocol --
    SUNContext context;           // one per record
    SUNMatrix jacobianMatrix;
    SUNLinearSolver linearSolver;
    int32_t stateCount;           // states integrated: nX, or 1 dummy state
    double tolerance;             // relative tolerance CVODE integrates at: the run's (runTolerance)
    // CVODE's clock (linsol/solver_clock.h): it integrates in time counted
    // from the start of the run (the start time the instance was set up
    // with) or, after a restore, from the restored state's time, and the
    // model is evaluated at the origin plus CVODE's time. A run from 0 that
    // restores nothing has one clock: t - 0 and 0 + t are t, to the bit.
    SolverClock solverClock;
    // The time of the states in X on CVODE's clock, as CVODE last took or
    // produced them: where it started, or the point it integrated them to.
    // CVODE restarts here. A step below the resolution of CVODE's clock
    // (possible only far from its origin, a year of one-ulp steps) moves the
    // instance's time without integrating, and the states stay at this time;
    // the next integration starts here, so that such steps never add up to
    // an interval left out. It is never ahead of the instance's time, and
    // behind it by no more than that resolution. FMU states do not carry it:
    // a restore starts the clock at the restored time, where the states are.
    double statesSolverTime;
    // Set by every change of values that CVODE has not seen (setters, state
    // restores, the set-up itself); cleared only by re-initialisation. The next
    // fmi2DoStep runs an event update and re-initialises CVODE when it is set.
    int32_t needsReinit;
    // CVODE was set up before initialisation mode ended: the first step
    // re-initialises it from the initialised states (without an event update).
    int32_t setupPending;
    // What CVODE last saw: states, inputs and the parameter-change counter,
    // compared at each step so that changes made behind the setters' backs
    // (or by a setter that did not report them) still re-initialise CVODE.
    double *savedStates;          // stateCount + 1
    double *savedInputs;          // nU + 1
    int32_t savedParameterChanges;
    // QiErr of a model failure inside a CVODE callback that must end the step.
    // The callback only records it and returns a failure code; the step
    // handles it after CVODE has returned.
    int32_t callbackFailure;
    int32_t callbackQiErr;
    // The latest time inside CVODE's present call at which the event
    // indicators could be evaluated: where a step whose indicators fail
    // later in the call stops.
    double crossingsSolverTime;
    int32_t events[EVENT_COUNT];
    int64_t jacobianRhsEvaluations; // right-hand sides evaluated by the Jacobian
    // CVODE steps freely past communication points and the step returns the
    // states interpolated there. A crossing root or a step-event request
    // found in a step that ends beyond the communication point belongs to the
    // next interval: it waits here with its own time until a step reaches it.
    // Any re-initialisation drops it with the history it came from.
    int32_t pendingEvent;         // PENDING_NONE, PENDING_ROOT or PENDING_STEP_EVENT
    double pendingEventSolverTime;
    // CVODE's history past the communication point was computed with inputs
    // that no longer hold (input derivatives given or dropped): the next step
    // restarts CVODE at the communication point, without an event update.
    int32_t restartPending;
    // Solver work beyond the statistics above, summed over CVODE's restarts.
    int32_t restarts;             // re-initialisations after the set-up
    int64_t linearSetups;         // LU factorisations of the Newton matrix
    int64_t errorTestFailures;
    int64_t stepsBefore;          // CVODE steps before its present start (for the Jacobian's age)
    // The last Jacobian computed, for a restart after which only inputs
    // moved: the states' coupling is the same, and Newton's iteration corrects
    // for what the inputs changed. Offered once, to the first Jacobian call
    // of the new start; a second call (Newton did not converge) computes anew.
    SUNMatrix keptJacobian;
    int64_t keptJacobianStep;     // CVODE steps (stepsBefore + own) when computed
    int32_t keptJacobianValid;
    int32_t offerKeptJacobian;
    int32_t keptJacobianUses;     // Jacobians handed out again instead of computed
    // The crossing functions CVODE watches, as indices into Z (the model's
    // constant list, shared by all instances); null when it watches all nZ.
    const int32_t *watchedCrossings;
    int32_t watchedCount;
    // 1 when the model can compute its event indicators alone: the root
    // function then asks for nothing else (it keeps none of the other
    // values). 0 evaluates the whole model, as fmi2GetEventIndicators does.
    int32_t indicatorsAlone;
    // The states at the instance's time (at statesSolverTime) while CVODE
    // integrates in X (its y wraps X, so every attempt, a failed one too,
    // writes there): a step that fails puts them back, and a master reads
    // the values of the last successful time. Scratch of one step: FMU
    // states do not carry it.
    double *statesAtTime;         // stateCount + 1
    // What CVODE's history was computed with at the instance's time, for
    // inputs set between steps: the model evaluated with the inputs CVODE
    // last integrated, its states, derivatives and the crossing functions
    // CVODE watches. After the event update of the new inputs CVODE goes on
    // without a restart when they show that nothing it integrates moved.
    // Scratch of one update: FMU states do not carry it.
    double *statesBefore;         // stateCount + 1
    double *derivativesBefore;    // stateCount + 1
    double *indicatorsBefore;     // nZ + 1 (the watched ones)
    double *inputsNow;            // nU + 1: the new inputs while the old ones are evaluated
    int32_t beforeKept;
    // The outputs at the start of the present interval of an integration
    // (its start, or an event in it) and the time there, offered as the
    // output derivatives' start and taken at the interval's end only where
    // it let the outputs move (the states there are statesAtTime). Scratch
    // of one integration: FMU states do not carry it.
    double *offeredOutputs;       // nY + 1
    double offeredOutputsTime;
    int32_t outputsOffered;
    // Only inputs were set (through the setters) since CVODE last integrated;
    // any other change sets needsReinit.
    int32_t inputsMoved;
    int32_t updatesWithoutRestart; // input updates after which CVODE went on
};

enum {
    PENDING_NONE = 0,
    PENDING_ROOT = 1,
    PENDING_STEP_EVENT = 2,
};

// Result check of a SUNDIALS call (mode 0 constructor pointer, 1 int flag):
// 1, after logging the failure, when the call failed.
int checkSundialsResult(void *value, const char *functionName, int mode, FmuInstance *instance);

// Set-up at Co-Simulation initialisation. 0, or 1 after a failure (the record
// is released).
int integratorSetup(FmuInstance *c, double tolerance);
// Integrate to tout (the instance's time), from statesSolverTime. 0 reached, 1 failure (X holds the states
// it held before again, not CVODE's last attempt), 2 the model terminated the
// simulation, 3 the event indicators could not be evaluated (QiErr 1, a value
// that is not finite included): the instance is left at the last time before
// that at which they could (its states there; its time stays where that is
// later), with CVODE to be re-initialised there.
// CVODE takes its own steps, also past tout; the states at tout are taken from
// its interpolant, and its history stays for the next call.
int integratorStep(FmuInstance *c, double tout);
// 1 when a root or step event of CVODE's last step lies beyond the instance's
// time and waits for the next interval.
int integratorEventPending(FmuInstance *c);
// 1 when CVODE's last step reaches past the instance's time (or CVODE
// cannot tell): its history there was computed with the inputs of then.
int integratorHistoryPastTime(FmuInstance *c);
// Restarts CVODE at the states' time when restartPending is set and its
// history reaches past that time. 0, or 1 when the re-initialisation failed.
int integratorRestartIfPending(FmuInstance *c);
// Re-initialise CVODE at the states' time (statesSolverTime) from X; with
// withStatistics the counters are collected first. CVODE estimates its first
// step itself, as at the set-up. 0, or 1 when CVodeReInit fails.
int integratorReinit(FmuInstance *c, int withStatistics);
// Re-initialise CVODE at the states' time from X after an event update
// that changed nothing, where only inputs moved, and after an event inside
// the integration: as integratorReinit with the statistics, but CVODE is
// handed its last Jacobian again instead of computing one for its first
// step. 0, or 1 when the re-initialisation fails.
int integratorRestartAfterInputs(FmuInstance *c);
// 1 when the states or parameters differ from what CVODE last integrated
// from (a host set them), so that a restart is not one of inputs only.
int integratorModelMoved(FmuInstance *c);
// Keeps the states, the derivatives and the watched crossing functions that
// the model computed last (at least to its auxiliaries, level 3) at the
// instance's time as those before an update.
void integratorKeepBefore(FmuInstance *c);
// After an update for inputs set between steps, whose values before were
// kept: 1 when CVODE may go on with its history instead of a restart. The
// states must be those before, bit for bit; the derivatives' jump, times
// CVODE's step, far below its error weights' unit; the crossing functions
// CVODE watches must keep their signs; and the model's values after the
// update must be computed (level 3).
int integratorMayGoOn(FmuInstance *c);
// CVODE goes on with its history from the present values (no restart).
// Where its last step reaches past the instance's time, the model is
// evaluated there once more: the update went back to the instance's time,
// and the delay lines, which drop what was recorded after an instant an
// evaluation goes back to, record the end of CVODE's step again (a root
// that CVODE finds later in that step is then kept as a jump). 0, or 1
// when that evaluation failed: CVODE is to restart.
int integratorGoOn(FmuInstance *c);
// A setter changed inputs only (Co-Simulation, with a record): the next
// fmi2DoStep runs an event update and restarts CVODE only where the
// derivatives moved.
void integratorInputsChanged(FmuInstance *c);
// Copies the Jacobian just computed into keptJacobian (when the record has
// one), or hands the kept one out when it is offered: 1 when J was filled
// from it.
int integratorKeptJacobian(FmuInstance *c, SUNMatrix J, int computed);
// Statistics log lines (when the record has CVODE memory), then release.
void integratorEnd(FmuInstance *c);
// Adds CVODE's counters to statistics (a failed query adds -1).
void integratorStatistics(FmuInstance *c, int32_t statistics[STAT_COUNT]);
// Frees CVODE memory, the vectors, the arrays and the record of c (memory goes
// back through owner's freeMemory); clears c->integrator. Safe with no record.
// fmi2FreeInstance calls it for an instance that was not terminated.
void freeIntegratorRecord(FmuInstance *owner, FmuInstance *c);
void interpolateInputs(FmuInstance *c, double t);
// A setter changed input index: the input derivatives' base takes the value, with the
// ramps' start moved to the instance's time.
void keepInputValue(FmuInstance *c, uint64_t index, double value);
int stepEventRequested(FmuInstance *c);
// Called by every setter that changed a value, fmi2SetContinuousStates and
// fmi2SetString: the next fmi2DoStep re-initialises CVODE. No effect without
// a record (Model Exchange, before initialisation).
void integratorValuesChanged(FmuInstance *c);
// 1 when states, inputs or the parameter-change counter differ from what
// CVODE last integrated from.
int integratorValuesDiffer(FmuInstance *c);
// Takes the present states, inputs and parameter-change counter as what CVODE
// integrates from (after a re-initialisation and at the end of each step).
void integratorRememberValues(FmuInstance *c);

// The CVODE callbacks (user data: the instance), at solverT on CVODE's
// clock; exposed for tests.
int integratorRhs(double solverT, N_Vector y, N_Vector ydot, void *instance) noexcept;
int integratorRoots(double solverT, N_Vector y, double *gout, void *instance) noexcept;
int integratorErrorWeights(N_Vector y, N_Vector ewt, void *instance) noexcept;
int denseJacobian(double solverT, N_Vector y, N_Vector fy, SUNMatrix J, void *instance, N_Vector tmp1,
                  N_Vector tmp2, N_Vector tmp3) noexcept;
// The Jacobian by the column groups of a table (layout of ModelDescriptor::jacobianGroups)
// and column by column: 0 success, 1 failure (recoverable), -1 a model failure
// that ends the step.
int groupedJacobian(FmuInstance *c, double solverT, N_Vector y, N_Vector fy, SUNMatrix J, double minInc,
                    const int32_t *groups);
int columnJacobian(FmuInstance *c, double solverT, N_Vector y, N_Vector fy, SUNMatrix J, double minInc);
// The entries of the Jacobian that the grouped Jacobian of the table writes
// (0-based), into *pattern: false, with *pattern unchanged, when the table
// does not fit n states.
bool jacobianGroupsPattern(const int32_t *table, int64_t n, MatrixPattern *pattern);
// minInc of the finite differences; 0, or 1 when a CVODE query failed.
int jacobianIncrements(FmuInstance *c, N_Vector fy, double *minInc);
