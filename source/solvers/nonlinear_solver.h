// VexNL: the non-linear equation solver of the generated model code.
//
// The solver never calls the model (reverse communication). The model puts the
// start values into x, evaluates the residuals f(x) (and, for solverKind 1,
// the Jacobian), and calls VexNL with a negative status (-11 as a rule). While
// the returned status is positive it evaluates again at the x the solver left
// (status 2: residuals and Jacobian; any other positive status: residuals only)
// and calls VexNL again with the status unchanged. Status 0 ends the solve:
// info 1 means converged; any other info means failure, the report has been
// printed and *qiErr is 1.
//
// Evaluations that raise a model error must be reported to the solver by
// adding 100 to the status (or setting -1 when the status is not yet positive);
// nonlinearEvaluateTrapped below does exactly that around one evaluation.
//
// All state between two calls lives in the caller's work arrays, so one solve
// can be suspended at any point and the solver is reentrant across systems,
// instances and threads.
#pragma once

#include <cstdint>

#include "solvers/nonlinear_core.h"
#include "support/thread_context.h"

// Lengths of the work arrays of a system with n unknowns.
constexpr int nonlinearWorkLength(int n) { return n * (n + 15) / 2 + 20; }
constexpr int nonlinearIntWorkLength(int n) { return 20 + n; }

// Storage of one non-linear system, owned by the model (kept in its ModelData
// block), reused from solve to solve. Clear it (all zeros) for a fresh run.
template <int N>
struct NonlinearWorkspace {
    double work[nonlinearWorkLength(N)];
    int32_t intWork[nonlinearIntWorkLength(N)];
};

// Result codes (info).
enum : int32_t {
    NL_INFO_IMPROPER_INPUT = 0,
    NL_INFO_CONVERGED = 1,
    NL_INFO_FUNCTION_LIMIT = 2,
    NL_INFO_TOLERANCE_TOO_SMALL = 3,
    NL_INFO_NO_PROGRESS = 4,
    NL_INFO_NO_PROGRESS_SLOW = 5,  // reported as 4 by the entry
    NL_INFO_IN_PROGRESS = 10,
};

// Log-flag bits (IUSER[1]) read by the solver.
enum : int {
    NL_LOG_RESULTS = 0x40,
    NL_LOG_ITERATIONS = 0x80,
    NL_LOG_DEBUG = 0x100,
    NL_LOG_QUIET = 0x400,
    NL_LOG_SUMMARY = 0x20000,
};

// status       in/out state code (see above)
// solverKind   1: the model supplies the Jacobian; 2: numeric Jacobian with the
//              iteration limit doubled; 3: numeric, except the first Jacobian of a
//              fresh start, which the model supplied
// jacobian     n*n, df_i/dx_j at i + j*n; overwritten by the factorisation
// aux1, aux2, extraCount   must be null/0
// tolerance    base tolerance; fineTolerance the tight one
// residualCounts, jacobianCounts  per-system counters (index system-1), updated
//              atomically
// names, nominals, tag, reportedOnce may be null
void VexNL(int32_t *status, int solverKind, int n, double *x, double *f, double *jacobian,
           double *aux1, double *aux2, int extraCount, double tolerance, double fineTolerance,
           int32_t *info, double *work, int workLength, int32_t *intWork, int logFlags,
           int gaussNewtonFirst, int system, double time, int32_t *residualCounts,
           int32_t *jacobianCounts, int systemCount, const char *const *names,
           const double *nominals, int32_t *qiErr, const char *tag, int simulating,
           int32_t *reportedOnce, int tightTolerance);

// One solve's calls of VexNL: VexNL's arguments, and the limits, tolerances
// and iteration arguments that the set-up derives from them. They do not
// change from one call of a solve to the next, so a caller that runs the
// reverse-communication loop itself (solveNonlinearSystem) sets the call up
// once per solve (nonlinearSolverSetup) and makes each round trip with
// nonlinearSolverRound, which is VexNL without the set-up; VexNL does both in
// every call. status and info point to the caller's words of the solve.
struct NonlinearCall {
    int32_t *status;
    int solverKind;
    int n;
    double *x;
    double *f;
    double *jacobian;
    double *aux1;
    double *aux2;
    int extraCount;
    double tolerance;
    double fineTolerance;
    int32_t *info;
    double *work;
    int workLength;
    int32_t *intWork;
    int logFlags;
    int gaussNewtonFirst;
    int system;
    double time;
    int32_t *residualCounts;
    int32_t *jacobianCounts;
    int systemCount;
    const char *const *names;
    const double *nominals;
    int32_t *qiErr;
    const char *tag;
    int simulating;
    int32_t *reportedOnce;
    int tightTolerance;

    // ---- derived by nonlinearSolverSetup
    // Why the set-up rejects the arguments (each round trip then ends the
    // solve with the matching info), or NL_SETUP_ACCEPTED.
    int rejection = 0;            // NL_SETUP_ACCEPTED
    NonlinearCoreArgs core{};     // the iteration's arguments when accepted

    // ---- set by a caller that owns the whole solve
    // Nonzero: the round trips keep their evaluation counts here and add
    // them to residualCounts and jacobianCounts when the solve ends (before
    // its report) or when the caller calls nonlinearSolverAddCounts; the
    // shared counters then take one atomic addition per solve instead of one
    // or two per round trip. VexNL adds in every call.
    int countsDeferred = 0;
    int32_t residualsPending = 0;
    int32_t jacobiansPending = 0;
    // Nonzero: the residuals repeat at a repeated x (the iteration's
    // repeatableResiduals); VexNL never assumes it.
    int repeatableResiduals = 0;
};

enum : int {
    NL_SETUP_ACCEPTED = 0,
    NL_SETUP_WORK_TOO_SHORT = 1,  // info -1
    NL_SETUP_IMPROPER = 2,        // info 0: extra arrays, n < 0, missing arrays
    NL_SETUP_SOLVER_KIND = 3,     // info 0, after the nominal values were put in the work array
};

// Derives the limits and tolerances of the call's solve and checks its
// workspace and arguments (the outcome in call.rejection).
void nonlinearSolverSetup(NonlinearCall &call);

// One round trip of the solve set up in call: what VexNL does after its
// set-up (residual checks, logging, counters, the iteration, the final
// report).
void nonlinearSolverRound(NonlinearCall &call);

// Adds the counts the call keeps (countsDeferred) to the shared counters.
void nonlinearSolverAddCounts(NonlinearCall &call);

// Runs one residual (and Jacobian) evaluation of a non-linear system inside
// the system's own error trap. When the evaluation raises a model error, the
// thread's work memory and function stack are reset, the terminate word of the
// current instance is cleared, and the point is reported as failed to the
// solver: a positive status is raised by 100 ("Non-linear solver will attempt
// to handle this problem.\n"), a status below 1 becomes -1 ("First evaluation
// failed for non-linear solver.\n"); both lines are logged unless logFlags has
// NL_LOG_QUIET. The one exception is the evaluation at the end of a solve
// (status 0) while a failure is already on record (failureHeld nonzero): the
// status stays 0 and nothing is logged, so the solve ends with that failure
// instead of starting again. Returns 1 when the evaluation completed, 0 when
// it failed.
int nonlinearEvaluateTrappedRaw(int32_t *status, int logFlags, void (*evaluate)(void *),
                                void *context, int failureHeld = 0);

// What follows a model error in one evaluation (the part after the trap
// caught it): the reset, the status and the log lines described above.
void nonlinearEvaluationFailed(int32_t *status, int logFlags, int failureHeld);

// The trap is set up here, in the caller's frame, because a solve evaluates
// its residuals many times per model evaluation.
template <class Evaluate>
int nonlinearEvaluateTrapped(int32_t *status, int logFlags, Evaluate &&evaluate,
                             int failureHeld = 0) {
    try {
        ErrorTrap trap;
        evaluate();
        return 1;
    } catch (const ModelErrorJump &) {
    }
    nonlinearEvaluationFailed(status, logFlags, failureHeld);
    return 0;
}

// Reports (log lines of the current instance).
void printNamedVector(int n, const double *values, const char *const *names, int indent);
void reportNonlinearSuccess(const int *system, const int *n, const double *x, const double *f,
                            const int32_t *residualCounts, const int32_t *jacobianCounts,
                            const int *systemCount, const char *const *names);
void reportNonlinearFailure(const double *time, const int *system, const int *info, const int *n,
                            const int *solverKind, const double *tolerance, const double *x,
                            const double *f, const int32_t *residualCounts,
                            const int32_t *jacobianCounts, const int *systemCount,
                            const char *const *names, const double *packedR, const char *tag,
                            int simulating, int logFlags, int32_t *reportedOnce);

// Helpers of the iteration (exposed for tests).
double euclideanNorm(int n, const double *v);
