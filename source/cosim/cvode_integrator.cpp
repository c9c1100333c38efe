// Life of the CVODE integrator record of a Co-Simulation instance: set-up,
// re-initialisation, statistics, release, the copies carried by FMU states and
// the input interpolation.
#include "cosim/cvode_integrator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cvode/cvode.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "cosim/cosim_step.h"
#include "cosim/watched_crossings.h"
#include "linsol/contiguous_dense_ops.h"
#include "linsol/jacobian_reuse.h"
#include "linsol/lapack_dense_solver.h"
#include "linsol/serial_vector_ops.h"

// A model without column groups links this default.

namespace {

// Column-group count of the model (0 without groups) for the statistics; a
// constant of the model, so it is read once for all instances.
int32_t modelGroupCount() {
    static const int32_t count = [] {
        const int32_t *groups = modelDescriptor.jacobianGroups;
        return groups ? groups[0] : 0;
    }();
    return count;
}

// The crossing functions CVODE watches: a constant of the model, built once
// for all instances (each unit has its own copy of this runtime).
const std::vector<int32_t> &modelWatchedCrossings(int64_t nZ) {
    static const std::vector<int32_t> watched =
        watchedCrossingIndices(modelDescriptor.unequalCrossingPairs, nZ, modelDescriptor.initialOnlyRelations);
    return watched;
}

// The entries of the state Jacobian that its column groups write, or null
// when the model gives no groups (or none that fit): a constant of the model.
const MatrixPattern *modelJacobianPattern(int64_t n) {
    static const struct Found {
        MatrixPattern pattern;
        int64_t n = 0;
        bool valid = false;
    } found = [n] {
        Found f;
        f.n = n;
        f.valid = jacobianGroupsPattern(modelDescriptor.jacobianGroups, n, &f.pattern);
        return f;
    }();
    return found.valid && found.n == n ? &found.pattern : nullptr;
}

double processorSeconds() { return (double)std::clock() / CLOCKS_PER_SEC; }

const fmi2CallbackFunctions *allocatorOf(FmuInstance *a, FmuInstance *b) {
    if (a && a->functions) return a->functions;
    return b ? b->functions : nullptr;
}

void *allocate(const fmi2CallbackFunctions *f, size_t count, size_t size) {
    if (!f || !f->allocateMemory) return nullptr;
    return f->allocateMemory(count, size);
}

void release(const fmi2CallbackFunctions *f, void *p) {
    if (p && f && f->freeMemory) f->freeMemory(p);
}

// CVODE's name of a return flag, as CVodeGetReturnFlagName gives it. That
// function writes into a block it allocates without checking it, so an
// error reported when memory is exhausted (the one message that matters
// then) would end the host.
const char *cvodeFlagName(int flag) {
    static const struct {
        int flag;
        const char *name;
    } names[] = {
        {CV_SUCCESS, "CV_SUCCESS"}, {CV_TSTOP_RETURN, "CV_TSTOP_RETURN"}, {CV_ROOT_RETURN, "CV_ROOT_RETURN"},
        {CV_TOO_MUCH_WORK, "CV_TOO_MUCH_WORK"}, {CV_TOO_MUCH_ACC, "CV_TOO_MUCH_ACC"},
        {CV_ERR_FAILURE, "CV_ERR_FAILURE"}, {CV_CONV_FAILURE, "CV_CONV_FAILURE"},
        {CV_LINIT_FAIL, "CV_LINIT_FAIL"}, {CV_LSETUP_FAIL, "CV_LSETUP_FAIL"}, {CV_LSOLVE_FAIL, "CV_LSOLVE_FAIL"},
        {CV_RHSFUNC_FAIL, "CV_RHSFUNC_FAIL"}, {CV_FIRST_RHSFUNC_ERR, "CV_FIRST_RHSFUNC_ERR"},
        {CV_REPTD_RHSFUNC_ERR, "CV_REPTD_RHSFUNC_ERR"}, {CV_UNREC_RHSFUNC_ERR, "CV_UNREC_RHSFUNC_ERR"},
        {CV_RTFUNC_FAIL, "CV_RTFUNC_FAIL"}, {CV_NLS_INIT_FAIL, "CV_NLS_INIT_FAIL"},
        {CV_NLS_SETUP_FAIL, "CV_NLS_SETUPT_FAIL"}, {CV_NLS_FAIL, "CV_NLS_FAIL"}, {CV_MEM_FAIL, "CV_MEM_FAIL"},
        {CV_MEM_NULL, "CV_MEM_NULL"}, {CV_ILL_INPUT, "CV_ILL_INPUT"}, {CV_NO_MALLOC, "CV_NO_MALLOC"},
        {CV_BAD_K, "CV_BAD_K"}, {CV_BAD_T, "CV_BAD_T"}, {CV_BAD_DKY, "CV_BAD_DKY"},
        {CV_TOO_CLOSE, "CV_TOO_CLOSE"}, {CV_PROJ_MEM_NULL, "CV_PROJ_MEM_NULL"},
        {CV_PROJFUNC_FAIL, "CV_PROJFUNC_FAIL"}, {CV_REPTD_PROJFUNC_ERR, "CV_REPTD_PROJFUNC_ERR"},
    };
    for (const auto &n : names)
        if (n.flag == flag) return n.name;
    return "NONE";
}

void integratorErrorHandler(int code, const char *module, const char *function, char *message,
                            void *instance) {
    FmuInstance *c = static_cast<FmuInstance *>(instance);
    // CVODE's texts give times on its own clock: from a run that did not
    // start at 0, the reader is told where that clock starts.
    char clock[160] = "";
    const IntegratorRecord *r = c->integrator;
    if (r && r->solverClock.origin != 0)
        std::snprintf(clock, sizeof clock,
                      "\n (CVode's times count from t = %.16g s, the run's start or the state restored last)",
                      r->solverClock.origin);
    // CVODE hands its warnings (a step that did not move the time, which it
    // takes and goes on from) to the same handler as its failures: a warning
    // is said as one, not as a failure of a run that goes on.
    if (code == CV_WARNING) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: %s warns:\n %s%s", module ? module : "",
                    function ? function : "", message ? message : "", clock);
        return;
    }
    instanceLog(c, c->instanceName, fmi2Warning, "", "%s: %s failed with %s:\n %s%s", module ? module : "",
                function ? function : "", cvodeFlagName(code), message ? message : "", clock);
}

int flagFailed(int flag, const char *call, FmuInstance *c) {
    int32_t value = flag;
    return checkSundialsResult(&value, call, 1, c);
}

// A re-initialisation drops CVODE's steps, and with them what was found in
// the part past the communication point.
void forgetHistory(IntegratorRecord *r) {
    r->pendingEvent = PENDING_NONE;
    r->pendingEventSolverTime = 0;
    r->restartPending = 0;
}

// CVODE's steps since its present start (0 when the query fails).
long stepsTaken(void *mem) {
    long steps = 0;
    return CVodeGetNumSteps(mem, &steps) == CV_SUCCESS ? steps : 0;
}

// The counters that the statistics lines do not carry, collected before
// CVODE's start counters from zero again.
void collectSolverWork(IntegratorRecord *r) {
    long value = 0;
    if (CVodeGetNumLinSolvSetups(r->cvodeMemory, &value) == CV_SUCCESS) r->linearSetups += value;
    if (CVodeGetNumErrTestFails(r->cvodeMemory, &value) == CV_SUCCESS) r->errorTestFailures += value;
    r->stepsBefore += stepsTaken(r->cvodeMemory);
}

// CVodeReInit at the states' time from X: the instance's time, or before it
// where steps below the resolution of time left an interval to integrate.
int startCvode(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (flagFailed(CVodeReInit(r->cvodeMemory, r->statesSolverTime, r->y), "CVodeReInit", c)) return 1;
    r->offerKeptJacobian = 0;
    r->needsReinit = 0;
    r->inputsMoved = 0;
    r->beforeKept = 0;
    r->setupPending = 0;
    forgetHistory(r);
    integratorRememberValues(c);
    return 0;
}

// A restart of the integration: CVODE's counters are collected (with the
// statistics when asked), because CVodeReInit starts them from zero again.
int restartCvode(FmuInstance *c, int withStatistics) {
    IntegratorRecord *r = c->integrator;
    if (withStatistics) integratorStatistics(c, r->statistics);
    collectSolverWork(r);
    r->restarts += 1;
    return startCvode(c);
}

// The crossing functions CVODE watches.
int watchedCount(const FmuInstance *c) {
    const IntegratorRecord *r = c->integrator;
    return r->watchedCrossings ? r->watchedCount : (int)c->nZ;
}

void watchedIndicators(const FmuInstance *c, double *into) {
    const IntegratorRecord *r = c->integrator;
    const int count = watchedCount(c);
    for (int j = 0; j < count; ++j) into[j] = c->Z[r->watchedCrossings ? r->watchedCrossings[j] : j];
}

// The largest jump of the derivatives that CVODE's history may carry on
// with, as the change it makes over one step in CVODE's weighted RMS norm
// (its error weights 1 / (rtol |y| + atol)). CVODE accepts a step whose
// local error estimate has norm up to about 1 in that measure: going on
// with a history computed before a jump d of the derivatives leaves an error
// of at most h d over the step beyond the update (and over the part of the
// last step past it, which is shorter than h), a thousandth of what each
// step may leave. A thousand such updates in a row are still within one
// step's allowance; any jump that matters to the solution (a switched pump
// or heat pump moves a derivative by its whole size, a real change of the
// outdoor temperature by many weights over minutes) is far above it.
constexpr double kNegligibleJump = 1e-3;

// The jump of the derivatives from derivativesBefore to F, times the longer
// of CVODE's last step and the one it will try next, in its weighted RMS
// norm, is below kNegligibleJump. A CVODE that has not stepped since its
// start has no history worth keeping: false.
bool derivativesJumpNegligible(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    void *mem = r->cvodeMemory;
    long steps = 0;
    double last = 0, next = 0;
    if (CVodeGetNumSteps(mem, &steps) != CV_SUCCESS || steps < 1) return false;
    if (CVodeGetLastStep(mem, &last) != CV_SUCCESS || CVodeGetCurrentStep(mem, &next) != CV_SUCCESS) return false;
    if (CVodeGetErrWeights(mem, r->errorWeights) != CV_SUCCESS) return false;
    const double h = std::fmax(std::fabs(last), std::fabs(next));
    const double *w = N_VGetArrayPointer(r->errorWeights);
    double sum = 0;
    for (int32_t i = 0; i < r->stateCount; ++i) {
        const double after = c->nX == 0 ? 0.0 : c->F[i];
        const double jump = h * (after - r->derivativesBefore[i]) * w[i];
        sum += jump * jump;
    }
    const double norm = std::sqrt(sum / r->stateCount);
    return norm < kNegligibleJump;
}

} // namespace

void integratorRememberValues(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r) return;
    if (r->savedStates) memcpy(r->savedStates, c->X, sizeof(double) * r->stateCount);
    if (r->savedInputs && c->nU) memcpy(r->savedInputs, c->U, sizeof(double) * c->nU);
    r->savedParameterChanges = c->IUSER ? c->IUSER[IUSER_PARAMETER_CHANGES] : 0;
}

namespace {

N_Vector newVector(int64_t n, SUNContext ctx, FmuInstance *c, const char *what) {
    N_Vector v = N_VNew_Serial(n, ctx);
    if (checkSundialsResult(v, what, 0, c)) return nullptr;
    N_VConst(0.0, v);
    return v;
}

} // namespace

int integratorValuesDiffer(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r) return 0;
    if (integratorModelMoved(c)) return 1;
    return r->savedInputs && c->nU && memcmp(r->savedInputs, c->U, sizeof(double) * c->nU) != 0;
}

namespace {

// Frees CVODE memory, the vectors, the arrays and the record *slot with the
// allocator f; clears *slot.
void freeRecord(const fmi2CallbackFunctions *f, IntegratorRecord **slot) {
    IntegratorRecord *r = *slot;
    if (!r) return;
    if (r->cvodeMemory) CVodeFree(&r->cvodeMemory);
    if (r->linearSolver) SUNLinSolFree(r->linearSolver);
    if (r->jacobianMatrix) SUNMatDestroy(r->jacobianMatrix);
    if (r->keptJacobian) SUNMatDestroy(r->keptJacobian);
    N_Vector *vectors[] = {&r->y, &r->absoluteTolerances, &r->relativeTolerances, &r->errorWeights, &r->work1, &r->work2};
    for (N_Vector *v : vectors) {
        if (*v) N_VDestroy(*v);
        *v = nullptr;
    }
    release(f, r->sparsePattern.columnStarts);
    release(f, r->sparsePattern.rowIndices);
    release(f, r->savedStates);
    release(f, r->savedInputs);
    release(f, r->statesAtTime);
    release(f, r->statesBefore);
    release(f, r->derivativesBefore);
    release(f, r->indicatorsBefore);
    release(f, r->inputsNow);
    release(f, r->offeredOutputs);
    if (r->context) SUNContext_Free(&r->context);
    release(f, r);
    *slot = nullptr;
}

}  // namespace

void freeIntegratorRecord(FmuInstance *owner, FmuInstance *c) {
    if (c) freeRecord(allocatorOf(owner, c), &c->integrator);
}

namespace {

// CVODE's tolerances at the relative tolerance `tolerance` (the default
// where it is not positive): a state's absolute tolerance is its nominal
// value times it; a negative nominal value gives the state that absolute
// tolerance alone. Nothing is allocated.
void setTolerances(IntegratorRecord *r, const double *nominals, double tolerance) {
    const double rtol = tolerance > 0 ? tolerance : kDefaultCoSimulationTolerance;
    r->tolerance = rtol;
    double *atol = N_VGetArrayPointer(r->absoluteTolerances);
    double *rtolv = N_VGetArrayPointer(r->relativeTolerances);
    for (int32_t i = 0; i < r->stateCount; ++i) {
        const double nominal = nominals[i];
        atol[i] = std::fabs(nominal) * rtol;
        rtolv[i] = nominal >= 0 ? rtol : 0.0;
    }
}

// A record with CVODE set up at c's time from c's states, not yet c's: c is
// only read (its states, nominals, time and counts), so that a restore can
// have the record made before it changes anything of the instance. Null
// after a logged failure, nothing kept.
IntegratorRecord *newIntegratorRecord(FmuInstance *c, double tolerance) {
    const fmi2CallbackFunctions *f = c->functions;
    IntegratorRecord *r = static_cast<IntegratorRecord *>(allocate(f, 1, sizeof(IntegratorRecord)));
    if (!r) {
        instanceLog(c, c->instanceName, fmi2Error, "", "memory allocation failed");
        return nullptr;
    }
    memset(r, 0, sizeof *r);
    // A model without states integrates one dummy state fixed at 0.
    int64_t n = c->nX > 0 ? (int64_t)c->nX : 1;
    r->stateCount = (int32_t)n;

    void *mem = nullptr;
    // SUNContext_Create fails only when it cannot allocate; its -1 is no
    // CVODE flag (it would read as CV_TOO_MUCH_WORK).
    if (SUNContext_Create(nullptr, &r->context) != 0) {
        r->context = nullptr;
        instanceLog(c, c->instanceName, fmi2Error, "", "memory allocation failed");
        goto failed;
    }
    r->y = N_VMake_Serial(n, c->X, r->context);
    if (checkSundialsResult(r->y, "N_VMake_Serial", 0, c)) goto failed;
    // CVODE clones its own vectors from y: they all get the compiled kernels.
    useSerialVectorOps(r->y);
    mem = CVodeCreate(CV_BDF, r->context);
    if (checkSundialsResult(mem, "CVodeCreate", 0, c)) goto failed;
    r->cvodeMemory = mem;
    // CVODE's own handler writes to the host's standard error: the unit's
    // takes over before any call that can fail.
    if (flagFailed(CVodeSetErrHandlerFn(mem, integratorErrorHandler, c), "CVodeSetErrHandlerFn", c)) goto failed;
    r->solverClock = SolverClock{c->startTime};
    r->statesSolverTime = r->solverClock.solverTime(c->time);
    if (flagFailed(CVodeInit(mem, integratorRhs, r->statesSolverTime, r->y), "CVodeInit", c)) goto failed;
    if (flagFailed(CVodeSetUserData(mem, c), "CVodeSetUserData", c)) goto failed;

    if (!(r->absoluteTolerances = newVector(n, r->context, c, "N_VNew_Serial"))) goto failed;
    if (!(r->relativeTolerances = newVector(n, r->context, c, "N_VNew_Serial"))) goto failed;
    setTolerances(r, c->nominals, tolerance);
    if (flagFailed(CVodeWFtolerances(mem, integratorErrorWeights), "CVodeWFtolerances", c)) goto failed;
    if (flagFailed(CVodeSetNonlinConvCoef(mem, 0.1), "CVodeSetNonlinConvCoef", c)) goto failed;
    r->indicatorsAlone = modelDescriptor.indicatorsAlone ? 1 : 0;
    if (c->nZ > 0) {
        const std::vector<int32_t> &watched = modelWatchedCrossings(c->nZ);
        if ((int64_t)watched.size() < (int64_t)c->nZ) {
            r->watchedCrossings = watched.data();
            r->watchedCount = (int32_t)watched.size();
        }
        const int count = r->watchedCrossings ? r->watchedCount : (int)c->nZ;
        if (flagFailed(CVodeRootInit(mem, count, integratorRoots), "CVodeRootInit", c)) goto failed;
    }

    r->jacobianMatrix = SUNDenseMatrix(n, n, r->context);
    if (checkSundialsResult(r->jacobianMatrix, "SUNDenseMatrix", 0, c)) goto failed;
    // CVODE copies and scales the Jacobian at every set-up of the solver.
    useContiguousDenseOps(r->jacobianMatrix);
    // The Jacobian's shape (the entries its column groups write) orders the
    // states into blocks, each factorised on its own.
    r->linearSolver = shapedLinearSolver(r->y, r->jacobianMatrix, modelJacobianPattern(n), r->context);
    if (checkSundialsResult(r->linearSolver, "shapedLinearSolver", 0, c)) goto failed;
    if (flagFailed(CVodeSetLinearSolver(mem, r->linearSolver, r->jacobianMatrix), "CVodeSetLinearSolver", c)) goto failed;
    if (flagFailed(CVodeSetJacFn(mem, denseJacobian), "CVodeSetJacFn", c)) goto failed;
    if (flagFailed(CVodeSetJacEvalFrequency(mem, kStepsBetweenJacobians), "CVodeSetJacEvalFrequency", c)) goto failed;
    r->keptJacobian = SUNDenseMatrix(n, n, r->context);
    if (checkSundialsResult(r->keptJacobian, "SUNDenseMatrix", 0, c)) goto failed;
    useContiguousDenseOps(r->keptJacobian);
    if (flagFailed(CVodeSetMaxNumSteps(mem, 100000), "CVodeSetMaxNumSteps", c)) goto failed;
    if (flagFailed(CVodeSetMaxNonlinIters(mem, 3), "CVodeSetMaxNonlinIters", c)) goto failed;
    if (flagFailed(CVodeSetMaxErrTestFails(mem, 15), "CVodeSetMaxErrTestFails", c)) goto failed;

    if (!(r->work1 = newVector(n, r->context, c, "N_VNew_Serial"))) goto failed;
    if (!(r->work2 = newVector(n, r->context, c, "N_VNew_Serial"))) goto failed;
    if (!(r->errorWeights = newVector(n, r->context, c, "N_VNew_Serial"))) goto failed;

    r->savedStates = static_cast<double *>(allocate(f, (size_t)n + 1, sizeof(double)));
    r->savedInputs = static_cast<double *>(allocate(f, c->nU + 1, sizeof(double)));
    r->statesAtTime = static_cast<double *>(allocate(f, (size_t)n + 1, sizeof(double)));
    r->statesBefore = static_cast<double *>(allocate(f, (size_t)n + 1, sizeof(double)));
    r->derivativesBefore = static_cast<double *>(allocate(f, (size_t)n + 1, sizeof(double)));
    // Room for every crossing function: the watched ones are a share of them.
    r->indicatorsBefore = static_cast<double *>(allocate(f, c->nZ + 1, sizeof(double)));
    r->inputsNow = static_cast<double *>(allocate(f, c->nU + 1, sizeof(double)));
    r->offeredOutputs = static_cast<double *>(allocate(f, c->nY + 1, sizeof(double)));
    if (!r->savedStates || !r->savedInputs || !r->statesAtTime || !r->statesBefore || !r->derivativesBefore ||
        !r->indicatorsBefore || !r->inputsNow || !r->offeredOutputs) {
        instanceLog(c, c->instanceName, fmi2Error, "", "memory allocation failed");
        goto failed;
    }
    memset(r->statistics, 0, sizeof r->statistics);
    r->clock = processorSeconds();
    return r;

failed:
    freeRecord(f, &r);
    return nullptr;
}

}  // namespace

int integratorSetup(FmuInstance *c, double tolerance) {
    if (c->integrator) freeIntegratorRecord(c, c);
    if (c->nX == 0) {
        c->X[0] = 0.0;
        c->nominals[0] = 1.0;
    }
    IntegratorRecord *r = newIntegratorRecord(c, tolerance);
    if (!r) return 1;
    c->integrator = r;
    c->IUSER[IUSER_MODEL_WORD4] = 0;
    // Initialisation mode may still change states, inputs and parameters.
    r->setupPending = 1;
    integratorRememberValues(c);
    return 0;
}

void integratorStatistics(FmuInstance *c, int32_t statistics[STAT_COUNT]) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return;
    void *mem = r->cvodeMemory;
    long value = 0;
    statistics[STAT_INTERNAL_STEPS] += CVodeGetNumSteps(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
    statistics[STAT_RHS_EVALUATIONS] += CVodeGetNumRhsEvals(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
    statistics[STAT_NONLINEAR_ITERATIONS] += CVodeGetNumNonlinSolvIters(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
    statistics[STAT_CONVERGENCE_FAILURES] += CVodeGetNumNonlinSolvConvFails(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
    statistics[STAT_ROOT_EVALUATIONS] += CVodeGetNumGEvals(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
    statistics[STAT_JACOBIAN_EVALUATIONS] += CVodeGetNumJacEvals(mem, &value) == CV_SUCCESS ? (int32_t)value : -1;
}

int integratorReinit(FmuInstance *c, int withStatistics) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return 1;
    // What made this restart necessary (states or parameters set by a
    // host, an event update between steps) may have changed the Jacobian: a
    // later restart must not hand the present one on.
    r->keptJacobianValid = 0;
    return restartCvode(c, withStatistics);
}

int integratorRestartAfterInputs(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return 1;
    // CVODE starts again at order 1 with its own first step. The step it had
    // reached at a higher order is too long for order 1, and the longest that
    // order 1 allows leaves a whole tolerance of error at each restart (with
    // minute steps, five times the deviation from a run at 1e-9 that CVODE's
    // own first step leaves); a tenth of it costs as much as CVODE's own
    // estimate.
    if (restartCvode(c, 1)) return 1;
    r->offerKeptJacobian = r->keptJacobianValid && keptJacobianYoungEnough(r->keptJacobianStep, r->stepsBefore);
    return 0;
}

int integratorModelMoved(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r) return 1;
    if (r->savedStates && memcmp(r->savedStates, c->X, sizeof(double) * r->stateCount) != 0) return 1;
    if (c->IUSER && r->savedParameterChanges != c->IUSER[IUSER_PARAMETER_CHANGES]) return 1;
    return 0;
}

void integratorKeepBefore(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->statesBefore) return;
    r->beforeKept = 0;
    if (c->level < DEMAND_AUXILIARIES) return;
    memcpy(r->statesBefore, c->X, sizeof(double) * r->stateCount);
    // The dummy state of a model without states stays at 0.
    for (int32_t i = 0; i < r->stateCount; ++i) r->derivativesBefore[i] = c->nX == 0 ? 0.0 : c->F[i];
    watchedIndicators(c, r->indicatorsBefore);
    r->beforeKept = 1;
}

int integratorMayGoOn(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory || !r->beforeKept) return 0;
    r->beforeKept = 0;
    if (c->level < DEMAND_AUXILIARIES || r->setupPending || r->restartPending) return 0;
    if (memcmp(r->statesBefore, c->X, sizeof(double) * r->stateCount) != 0) return 0;
    // CVODE holds the crossing functions' values at the end of its last
    // step and compares the next step's with them: a sign the update turned
    // would be taken for a root there, or hide one.
    const int count = watchedCount(c);
    for (int j = 0; j < count; ++j) {
        const double before = r->indicatorsBefore[j], after = c->Z[r->watchedCrossings ? r->watchedCrossings[j] : j];
        if ((before > 0) != (after > 0) || (before < 0) != (after < 0)) return 0;
    }
    return derivativesJumpNegligible(c) ? 1 : 0;
}

int integratorGoOn(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return 1;
    double solverNow = 0;
    if (CVodeGetCurrentTime(r->cvodeMemory, &solverNow) != CV_SUCCESS) return 1;
    if (solverNow > r->solverClock.solverTime(c->time)) {
        if (CVodeGetDky(r->cvodeMemory, solverNow, 0, r->work2) != CV_SUCCESS) return 1;
        // A failure here is not the step's: CVODE restarts, and the
        // evaluations after the restart meet it themselves.
        const int32_t failure = r->callbackFailure, qiErr = r->callbackQiErr;
        const int result = integratorRhs(solverNow, r->work2, r->work1, c);
        r->callbackFailure = failure;
        r->callbackQiErr = qiErr;
        if (result != 0) return 1;
    }
    r->inputsMoved = 0;
    r->updatesWithoutRestart += 1;
    integratorRememberValues(c);
    return 0;
}

void integratorInputsChanged(FmuInstance *c) {
    if (c && c->integrator) c->integrator->inputsMoved = 1;
}

int integratorKeptJacobian(FmuInstance *c, SUNMatrix J, int computed) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->keptJacobian) return 0;
    if (computed) {
        SUNMatCopy(J, r->keptJacobian);
        r->keptJacobianValid = 1;
        r->keptJacobianStep = r->stepsBefore + stepsTaken(r->cvodeMemory);
        return 0;
    }
    if (!r->offerKeptJacobian) return 0;
    r->offerKeptJacobian = 0;
    if (SUNMatCopy(r->keptJacobian, J) != SUNMAT_SUCCESS) return 0;
    r->keptJacobianUses += 1;
    return 1;
}

void integratorEnd(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r) return;
    if (r->cvodeMemory) {
        r->clock = processorSeconds() - r->clock;
        integratorStatistics(c, r->statistics);
        collectSolverWork(r);
        double scale = 0;
        if (CVodeGetTolScaleFactor(r->cvodeMemory, &scale) != CV_SUCCESS) scale = -1.0;
        const int32_t *s = r->statistics;
        instanceLog(c, c->instanceName, fmi2OK, "",
                    "Sundials CVode Statistics\n"
                    "    Stop time                                : %.2f s\n"
                    "    Simulation time                          : %.2f s\n"
                    "    Number of external steps                 : %d\n"
                    "    Number of internal steps                 : %d\n"
                    "    Number of non-linear iterations          : %ld\n"
                    "    Number of non-linear convergence failures: %ld\n"
                    "    Number of f function evaluations         : %ld\n"
                    "    Number of g function evaluations         : %ld\n"
                    "    Number of Jacobian-evaluations (direct)  : %ld\n"
                    "    Suggested tolerance scale factor         : %.1f\n"
                    "    Grouping used                            : %s\n",
                    c->time, (double)(float)r->clock, s[STAT_EXTERNAL_STEPS], s[STAT_INTERNAL_STEPS],
                    (long)s[STAT_NONLINEAR_ITERATIONS], (long)s[STAT_CONVERGENCE_FAILURES],
                    (long)s[STAT_RHS_EVALUATIONS], (long)s[STAT_ROOT_EVALUATIONS],
                    (long)s[STAT_JACOBIAN_EVALUATIONS], scale, modelGroupCount() > 0 ? "yes" : "no");
        // The record keeps no time of the thrown-away evaluations: estimate it
        // from the average cost of an evaluation over the whole run.
        double total = (double)s[STAT_RHS_EVALUATIONS] + (double)r->jacobianRhsEvaluations;
        double rejectedTime = total > 0 ? r->clock * r->rejected[REJECTED_RHS_EVALUATIONS] / total : 0.0;
        instanceLog(c, c->instanceName, fmi2OK, "",
                    "Rejected count\n"
                    "    Number of external steps                 : %d\n"
                    "    Number of internal steps                 : %d\n"
                    "    Number of f function evaluations         : %d (%.2f s)\n"
                    "    Number of Jac function evaluations       : %d\n",
                    r->rejected[REJECTED_EXTERNAL_STEPS], r->rejected[REJECTED_INTERNAL_STEPS],
                    r->rejected[REJECTED_RHS_EVALUATIONS], rejectedTime, r->rejected[REJECTED_JACOBIAN_EVALUATIONS]);
        instanceLog(c, c->instanceName, fmi2OK, "",
                    "Event count\n"
                    "    Number of time events                    : %d\n"
                    "    Number of state events                   : %d\n"
                    "    Number of step events                    : %d\n"
                    "    Number of explicit event updates         : %d\n"
                    "    Number of f evaluations for Jacobians    : %lld\n"
                    "    Number of integrator restarts            : %d\n"
                    "    Number of LU factorisations              : %lld\n"
                    "    Number of error test failures            : %lld\n"
                    "    Number of Jacobians reused at restarts   : %d\n"
                    "    Number of updates without a restart      : %d\n",
                    r->events[EVENT_TIME], r->events[EVENT_STATE], r->events[EVENT_STEP], r->events[EVENT_UPDATE],
                    (long long)r->jacobianRhsEvaluations, r->restarts, (long long)r->linearSetups,
                    (long long)r->errorTestFailures, r->keptJacobianUses, r->updatesWithoutRestart);
    }
    freeIntegratorRecord(c, c);
}

void integratorValuesChanged(FmuInstance *c) {
    if (c && c->integrator) c->integrator->needsReinit = 1;
}

int stepEventRequested(FmuInstance *c) { return c->IUSER && c->IUSER[IUSER_STEP_EVENT] != 0 ? 1 : 0; }

void interpolateInputs(FmuInstance *c, double t) {
    if (!c->integrator || !c->inputDerivativesSet) return;
    for (uint64_t i = 0; i < c->nU; ++i) c->U[i] = c->inputBase[i] + (t - c->inputTime) * c->inputDerivatives[i];
}

void keepInputValue(FmuInstance *c, uint64_t index, double value) {
    if (!c || !c->integrator || index >= c->nU) return;
    // A value set now is the input now. Where a ramp started before (a step
    // that stopped early left the time past its start), every ramp moves
    // its start here, from where it has brought its input, and keeps its
    // slope: the set input then goes on from the value set.
    if (c->inputDerivativesSet && c->inputTime != c->time) {
        for (uint64_t i = 0; i < c->nU; ++i)
            c->inputBase[i] = c->inputBase[i] + (c->time - c->inputTime) * c->inputDerivatives[i];
        c->inputTime = c->time;
    }
    c->inputBase[index] = value;
}

SetterMarks keepSetterMarks(FmuInstance *c) {
    SetterMarks marks;
    IntegratorRecord *r = c->integrator;
    if (!r) return marks;
    marks.needsReinit = r->needsReinit;
    marks.inputsMoved = r->inputsMoved;
    marks.inputBase.assign(c->inputBase, c->inputBase + c->nU);
    marks.inputTime = c->inputTime;
    return marks;
}

void restoreSetterMarks(FmuInstance *c, const SetterMarks &marks) {
    IntegratorRecord *r = c->integrator;
    if (!r) return;
    r->needsReinit = marks.needsReinit;
    r->inputsMoved = marks.inputsMoved;
    if (marks.inputBase.size() == c->nU) std::copy(marks.inputBase.begin(), marks.inputBase.end(), c->inputBase);
    c->inputTime = marks.inputTime;
}

// ---- copies carried by FMU states -------------------------------------------

namespace {

// A record for a copy of `n` states: its own vectors, all 0, and no CVODE.
// Null when memory runs out (nothing kept).
IntegratorRecord *newIntegratorCopy(const fmi2CallbackFunctions *f, int32_t n) {
    auto *d = static_cast<IntegratorRecord *>(allocate(f, 1, sizeof(IntegratorRecord)));
    if (!d) return nullptr;
    memset(d, 0, sizeof *d);
    d->stateCount = n;
    bool made = SUNContext_Create(nullptr, &d->context) == 0;
    // The tolerances are not copied: a restore sets them from the run's.
    N_Vector *vectors[] = {&d->y, &d->errorWeights, &d->work1, &d->work2};
    for (N_Vector *v : vectors) {
        if (!made) break;
        *v = N_VNew_Serial(n, d->context);
        made = *v != nullptr;
        if (made) N_VConst(0.0, *v);
    }
    if (!made) freeRecord(f, &d);
    return d;
}

// Copies what a state carries of CVODE's record between two records of the
// same states: nothing is allocated, and nothing can fail.
void copyIntegratorValues(IntegratorRecord *d, const IntegratorRecord *s) {
    assert(d->stateCount == s->stateCount);
    N_VScale(1.0, s->errorWeights, d->errorWeights);
    N_VScale(1.0, s->work1, d->work1);
    N_VScale(1.0, s->work2, d->work2);
    d->sparsePattern.useSparse = s->sparsePattern.useSparse;
    d->sparsePattern.threadCount = s->sparsePattern.threadCount;
    d->sparsePattern.nonZeros = s->sparsePattern.nonZeros;
    d->sparsePattern.attachPending = s->sparsePattern.attachPending;
    d->indicatorsAlone = s->indicatorsAlone;
}

}  // namespace

bool prepareIntegratorSave(FmuInstance *c, const IntegratorRecord *saved, IntegratorRecord **made) {
    *made = nullptr;
    if (c->nX == 0 || !c->integrator || saved) return true;
    *made = newIntegratorCopy(c->functions, c->integrator->stateCount);
    return *made != nullptr;
}

void saveIntegratorState(FmuInstance *c, IntegratorRecord **saved, IntegratorRecord *made) {
    if (c->nX == 0) return;
    IntegratorRecord *r = c->integrator;
    if (!r) {
        freeRecord(c->functions, saved);
        return;
    }
    if (made) *saved = made;
    IntegratorRecord *d = *saved;
    copyIntegratorValues(d, r);
    memcpy(d->statistics, r->statistics, sizeof d->statistics);
    integratorStatistics(c, d->statistics);
    d->clock = r->clock;
    memcpy(d->rejected, r->rejected, sizeof d->rejected);
    memcpy(d->events, r->events, sizeof d->events);
    d->jacobianRhsEvaluations = r->jacobianRhsEvaluations;
}

bool prepareIntegratorRestore(FmuInstance *c, double tolerance, IntegratorRecord **made) {
    *made = nullptr;
    if (c->nX == 0) return true;
    if (!c->integrator) {
        // An instance that lost its integrator (terminated) or never had one
        // gets a new one, so that the restored stepping state can step again.
        *made = newIntegratorRecord(c, tolerance);
        if (!*made) return false;
    }
    return true;
}

void restoreIntegratorState(IntegratorRecord *s, FmuInstance *c, IntegratorRecord *made, double tolerance) {
    if (c->nX == 0) return;
    if (made) c->integrator = made;
    IntegratorRecord *r = c->integrator;
    // CVODE goes on at the tolerance of the restored run, whatever this
    // instance was set up or initialised with (its record holds the run's
    // nominal values now).
    setTolerances(r, c->nominals, tolerance);
    if (s) {
        int32_t now[STAT_COUNT];
        memcpy(now, r->statistics, sizeof now);
        integratorStatistics(c, now);
        // Both records exist and hold the unit's states (a saved record is
        // only ever made from an instance's).
        copyIntegratorValues(r, s);
        s->rejected[REJECTED_EXTERNAL_STEPS] += now[STAT_EXTERNAL_STEPS] - s->statistics[STAT_EXTERNAL_STEPS];
        s->rejected[REJECTED_INTERNAL_STEPS] += now[STAT_INTERNAL_STEPS] - s->statistics[STAT_INTERNAL_STEPS];
        s->rejected[REJECTED_RHS_EVALUATIONS] += now[STAT_RHS_EVALUATIONS] - s->statistics[STAT_RHS_EVALUATIONS];
        s->rejected[REJECTED_JACOBIAN_EVALUATIONS] += now[STAT_JACOBIAN_EVALUATIONS] - s->statistics[STAT_JACOBIAN_EVALUATIONS];
        memcpy(r->statistics, s->statistics, sizeof r->statistics);
        r->clock = s->clock;
        memcpy(r->rejected, s->rejected, sizeof r->rejected);
    }
    // CVodeReInit below starts CVODE's counters from zero again. The restored
    // states are not those of the kept Jacobian. A re-initialisation that
    // fails here is made again by the next step.
    collectSolverWork(r);
    r->keptJacobianValid = 0;
    // The restored states are those of the restored time, and CVODE's clock
    // starts there: a restore restarts CVODE anyway, and on a clock that
    // starts with it every step a master names after it is an interval
    // CVODE integrates, however far the run has come from its start (a
    // clock counted from the run's start would leave steps below its
    // resolution there for later, and every restore would drop what they
    // left). The state's time is the same wherever it is restored, so it
    // goes on alike in every instance, from memory and from its image.
    r->solverClock = SolverClock{c->time};
    r->statesSolverTime = r->solverClock.solverTime(c->time);
    if (startCvode(c)) r->needsReinit = 1;
}

void freeSavedIntegrator(FmuInstance *c, IntegratorRecord **saved) { freeRecord(c->functions, saved); }

int checkSundialsResult(void *value, const char *functionName, int mode, FmuInstance *instance) {
    const char *name = instance ? instance->instanceName : "";
    if (mode == 0) {
        if (value == nullptr) {
            instanceLog(instance, name, fmi2Error, "", "SUNDIALS_ERROR: %s() failed - returned NULL pointer",
                        functionName ? functionName : "");
            return 1;
        }
        return 0;
    }
    if (mode == 1) {
        if (!value) return 0;
        int flag = *static_cast<int *>(value);
        if (flag < 0) {
            instanceLog(instance, name, fmi2Error, "", "SUNDIALS_ERROR: %s() failed with flag = %s",
                        functionName ? functionName : "", cvodeFlagName(flag));
            return 1;
        }
    }
    return 0;
}
