// VexNL entry: residual checks, logging, per-system counters, the set-up of
// limits and tolerances, and the final report. Also the error trap that a
// model sets around each residual evaluation of a non-linear system.
#include "solvers/nonlinear_solver.h"

#include <atomic>
#include <cfloat>
#include <cmath>

#include "solvers/nonlinear_core.h"
#include "support/message_helpers.h"
#include "support/messages.h"
#include "support/simulator_services.h"
#include "support/thread_context.h"

namespace {

void addCounter(int32_t *counts, int system, int systemCount, int32_t delta) {
    if (!counts || system < 1 || system > systemCount) return;
    std::atomic_ref<int32_t>(counts[system - 1]).fetch_add(delta, std::memory_order_relaxed);
}

bool residualFailed(double v) { return !(v > -DBL_MAX && v < DBL_MAX); }

}  // namespace

void nonlinearSolverSetup(NonlinearCall &c) {
    // The iteration's arguments are written field by field below (every
    // field, when accepted): clearing the record first costs more than the
    // rest of the set-up.
    c.rejection = NL_SETUP_ACCEPTED;
    const int required = c.n * (c.n + 15) / 2 + 20;
    if (c.workLength < required || !c.work || !c.intWork) {
        c.rejection = NL_SETUP_WORK_TOO_SHORT;
        return;
    }
    if (c.aux1 || c.aux2 || c.extraCount != 0 || c.n < 0 || (c.n > 0 && (!c.x || !c.f || !c.jacobian))) {
        c.rejection = NL_SETUP_IMPROPER;
        return;
    }
    int mode;
    int firstFromCaller = 0;
    if (c.solverKind == 1) {
        mode = 1;
    } else if (c.solverKind == 2 || c.solverKind == 3) {
        mode = 2;
        firstFromCaller = c.solverKind == 3;
    } else {
        c.rejection = NL_SETUP_SOLVER_KIND;
        return;
    }
    const int n = c.n;
    const int maxfev = (c.solverKind == 2 ? 200 : 100) * (n + 1);
    double tolA = std::sqrt(static_cast<double>(n)) * c.tolerance;
    if (tolA <= 0.0) tolA = std::sqrt(2.220446049250313e-16);
    double tolB = std::fmin(std::sqrt(static_cast<double>(n)) * c.fineTolerance, tolA);
    if (c.tightTolerance) tolA = tolB;

    NonlinearCoreArgs &args = c.core;
    args.status = c.status;
    args.mode = mode;
    args.n = n;
    args.x = c.x;
    args.f = c.f;
    args.fjac = c.jacobian;
    args.ldfjac = n;
    args.tolA = tolA;
    args.tolB = tolB;
    args.maxfev = maxfev;
    args.nominals = c.nominals;
    args.work = c.work;
    args.intWork = c.intWork;
    args.factor = 100.0;
    args.info = c.info;
    args.firstJacobianFromCaller = firstFromCaller;
    args.names = c.names;
    args.logFlags = c.logFlags;
    args.gaussNewtonFirst = c.gaussNewtonFirst;
    args.repeatableResiduals = c.repeatableResiduals;
}

namespace {

// The iteration's part of a round trip: a rejected set-up ends the solve;
// otherwise the nominal values go into the work array at a fresh start and
// the iteration runs until it needs an evaluation or ends.
void iterate(const NonlinearCall &c) {
    int32_t *status = c.status;
    int32_t *info = c.info;
    if (c.rejection == NL_SETUP_WORK_TOO_SHORT || c.rejection == NL_SETUP_IMPROPER) {
        *info = c.rejection == NL_SETUP_WORK_TOO_SHORT ? -1 : NL_INFO_IMPROPER_INPUT;
        *status = 0;  // a rejected set-up ends the solve
        return;
    }
    if (*status <= 0 && (*status >= -19 || *status < -40))
        for (int j = 0; j < c.n; ++j) c.work[20 + j] = c.nominals ? c.nominals[j] : 1.0;
    if (c.rejection == NL_SETUP_SOLVER_KIND) {
        *info = NL_INFO_IMPROPER_INPUT;
        *status = 0;
        return;
    }
    nonlinearSolverCore(c.core);
    if (*status == 0 && *info == NL_INFO_NO_PROGRESS_SLOW) *info = NL_INFO_NO_PROGRESS;
}

// The evaluation counts of one round trip: kept in the call when it defers
// them, else added to the shared counters at once.
void countEvaluations(NonlinearCall &c, int32_t residuals, int32_t jacobians) {
    if (c.countsDeferred) {
        c.residualsPending += residuals;
        c.jacobiansPending += jacobians;
        return;
    }
    addCounter(c.residualCounts, c.system, c.systemCount, residuals);
    if (jacobians != 0) addCounter(c.jacobianCounts, c.system, c.systemCount, jacobians);
}

}  // namespace

void nonlinearSolverAddCounts(NonlinearCall &c) {
    if (c.residualsPending != 0) addCounter(c.residualCounts, c.system, c.systemCount, c.residualsPending);
    if (c.jacobiansPending != 0) addCounter(c.jacobianCounts, c.system, c.systemCount, c.jacobiansPending);
    c.residualsPending = c.jacobiansPending = 0;
}

void nonlinearSolverRound(NonlinearCall &c) {
    int32_t *status = c.status;
    int32_t *info = c.info;
    if (!status || !info) return;
    const int n = c.n;
    const double *x = c.x;
    const double *f = c.f;
    const int logFlags = c.logFlags;
    const bool quiet = (logFlags & NL_LOG_QUIET) != 0;
    if (*status < 0 && (logFlags & NL_LOG_RESULTS)) {
        logMessage(" ");
        logMessageInteger("Solving nonlinear system of equations number = ", c.system, 48);
        if (c.tag) logMessage(c.tag);
        logMessageReal("        iteratively at Time = ", c.time, 30);
    }
    if (*status < 100 && n > 0 && f) {
        bool failed = false;
        for (int i = 0; i < n; ++i)
            if (residualFailed(f[i])) failed = true;
        if (failed) {
            if (*status > 0) {
                if (!quiet) {
                    logMessage("Residual was NaN or Inf.\n");
                    logMessage("Non-linear solver will attempt to handle this problem.\n");
                }
                *status += 100;
            } else {
                if (!quiet) logMessage("First evaluation failed for non-linear solver.\n");
                *status = -1;
            }
        }
    }
    if ((logFlags & NL_LOG_ITERATIONS) && *status != 3 && *status != 5 && n > 0 && x && f) {
        printNamedVector(n, x, c.names, 0);
        if (*status != -1) {
            logMessage("Residual:");
            logMessageRealVector("", f, n, 0);
        }
        logMessage(" ");
    }
    const int32_t s = *status;
    if (s > 0) {
        countEvaluations(c, 1, s == 2 ? 1 : (s == 3 ? -1 : 0));
    } else if (s >= -40 && s <= -10) {
        countEvaluations(c, 1, s >= -19 && s <= -11 ? 1 : 0);
    }
    iterate(c);
    if (*status > 0) return;
    nonlinearSolverAddCounts(c);
    if (logFlags & NL_LOG_SUMMARY) nonlinearSummarySetTag(c.systemCount, c.system, c.tag);
    if (*info != NL_INFO_CONVERGED) {
        if ((logFlags & NL_LOG_RESULTS) || !quiet) {
            const int info32 = *info;
            const double *packedR = nullptr;
            if (c.work && n > 0 && c.workLength >= n * (n + 15) / 2 + 20) packedR = c.work + 20 + 7 * n;
            reportNonlinearFailure(&c.time, &c.system, &info32, &c.n, &c.solverKind, &c.tolerance, x, f,
                                   c.residualCounts, c.jacobianCounts, &c.systemCount, c.names, packedR, c.tag,
                                   c.simulating, logFlags, c.reportedOnce);
        }
        if (c.qiErr) *c.qiErr = 1;
    } else if (logFlags & NL_LOG_RESULTS) {
        reportNonlinearSuccess(&c.system, &c.n, x, f, c.residualCounts, c.jacobianCounts, &c.systemCount, c.names);
    }
}

void VexNL(int32_t *status, int solverKind, int n, double *x, double *f, double *jacobian,
           double *aux1, double *aux2, int extraCount, double tolerance, double fineTolerance,
           int32_t *info, double *work, int workLength, int32_t *intWork, int logFlags,
           int gaussNewtonFirst, int system, double time, int32_t *residualCounts,
           int32_t *jacobianCounts, int systemCount, const char *const *names,
           const double *nominals, int32_t *qiErr, const char *tag, int simulating,
           int32_t *reportedOnce, int tightTolerance) {
    // Set up in every call: a caller of VexNL may change any argument
    // between two round trips of a solve.
    NonlinearCall call{status, solverKind, n, x, f, jacobian, aux1, aux2, extraCount, tolerance,
                       fineTolerance, info, work, workLength, intWork, logFlags, gaussNewtonFirst, system,
                       time, residualCounts, jacobianCounts, systemCount, names, nominals, qiErr, tag,
                       simulating, reportedOnce, tightTolerance};
    nonlinearSolverSetup(call);
    nonlinearSolverRound(call);
}

int nonlinearEvaluateTrappedRaw(int32_t *status, int logFlags, void (*evaluate)(void *),
                                void *context, int failureHeld) {
    return nonlinearEvaluateTrapped(status, logFlags, [&] { evaluate(context); }, failureHeld);
}

void nonlinearEvaluationFailed(int32_t *status, int logFlags, int failureHeld) {
    resetAfterStatement();
    *terminateFlag() = 0;
    const bool quiet = (logFlags & NL_LOG_QUIET) != 0;
    if (*status < 1) {
        if (!quiet) logMessage("First evaluation failed for non-linear solver.\n");
        // After the final evaluation (status 0) with a failure on record the
        // solve is over: the status stays 0, so the caller ends with the
        // failure instead of starting again.
        if (!(*status == 0 && failureHeld)) *status = -1;
    } else {
        *status += 100;
        if (!quiet) logMessage("Non-linear solver will attempt to handle this problem.\n");
    }
}
