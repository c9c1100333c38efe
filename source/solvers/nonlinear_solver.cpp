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

int nonlinearSolverSetup(int32_t *status, int solverKind, int n, double *x, double *f,
                         double *jacobian, double *aux1, double *aux2, int extraCount,
                         double tolerance, double fineTolerance, int32_t *info, double *work,
                         int workLength, int32_t *intWork, const double *nominals,
                         const char *const *names, int logFlags, int gaussNewtonFirst,
                         int tightTolerance) {
    if (!status || !info) return 0;
    const int required = n * (n + 15) / 2 + 20;
    if (workLength < required || !work || !intWork) {
        *info = -1;
        *status = 0;  // a rejected set-up ends the solve
        return required;
    }
    if (aux1 || aux2 || extraCount != 0 || n < 0 || (n > 0 && (!x || !f || !jacobian))) {
        *info = NL_INFO_IMPROPER_INPUT;
        *status = 0;
        return 0;
    }
    if (*status <= 0 && (*status >= -19 || *status < -40))
        for (int j = 0; j < n; ++j) work[20 + j] = nominals ? nominals[j] : 1.0;
    int mode;
    int firstFromCaller = 0;
    if (solverKind == 1) {
        mode = 1;
    } else if (solverKind == 2 || solverKind == 3) {
        mode = 2;
        firstFromCaller = solverKind == 3;
    } else {
        *info = NL_INFO_IMPROPER_INPUT;
        *status = 0;
        return 0;
    }
    const int maxfev = (solverKind == 2 ? 200 : 100) * (n + 1);
    double tolA = std::sqrt(static_cast<double>(n)) * tolerance;
    if (tolA <= 0.0) tolA = std::sqrt(2.220446049250313e-16);
    double tolB = std::fmin(std::sqrt(static_cast<double>(n)) * fineTolerance, tolA);
    if (tightTolerance) tolA = tolB;

    NonlinearCoreArgs args{};
    args.status = status;
    args.mode = mode;
    args.n = n;
    args.x = x;
    args.f = f;
    args.fjac = jacobian;
    args.ldfjac = n;
    args.tolA = tolA;
    args.tolB = tolB;
    args.maxfev = maxfev;
    args.nominals = nominals;
    args.work = work;
    args.intWork = intWork;
    args.factor = 100.0;
    args.info = info;
    args.firstJacobianFromCaller = firstFromCaller;
    args.names = names;
    args.logFlags = logFlags;
    args.gaussNewtonFirst = gaussNewtonFirst;
    nonlinearSolverCore(args);
    if (*status == 0 && *info == NL_INFO_NO_PROGRESS_SLOW) *info = NL_INFO_NO_PROGRESS;
    return 0;
}

void VexNL(int32_t *status, int solverKind, int n, double *x, double *f, double *jacobian,
           double *aux1, double *aux2, int extraCount, double tolerance, double fineTolerance,
           int32_t *info, double *work, int workLength, int32_t *intWork, int logFlags,
           int gaussNewtonFirst, int system, double time, int32_t *residualCounts,
           int32_t *jacobianCounts, int systemCount, const char *const *names,
           const double *nominals, int32_t *qiErr, const char *tag, int simulating,
           int32_t *reportedOnce, int tightTolerance) {
    if (!status || !info) return;
    const bool quiet = (logFlags & NL_LOG_QUIET) != 0;
    if (*status < 0 && (logFlags & NL_LOG_RESULTS)) {
        logMessage(" ");
        logMessageInteger("Solving nonlinear system of equations number = ", system, 48);
        if (tag) logMessage(tag);
        logMessageReal("        iteratively at Time = ", time, 30);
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
        printNamedVector(n, x, names, 0);
        if (*status != -1) {
            logMessage("Residual:");
            logMessageRealVector("", f, n, 0);
        }
        logMessage(" ");
    }
    const int32_t s = *status;
    if (s > 0) {
        addCounter(residualCounts, system, systemCount, 1);
        if (s == 2) addCounter(jacobianCounts, system, systemCount, 1);
        if (s == 3) addCounter(jacobianCounts, system, systemCount, -1);
    } else if (s >= -40 && s <= -10) {
        addCounter(residualCounts, system, systemCount, 1);
        if (s >= -19 && s <= -11) addCounter(jacobianCounts, system, systemCount, 1);
    }
    nonlinearSolverSetup(status, solverKind, n, x, f, jacobian, aux1, aux2, extraCount, tolerance,
                         fineTolerance, info, work, workLength, intWork, nominals, names, logFlags,
                         gaussNewtonFirst, tightTolerance);
    if (*status > 0) return;
    if (logFlags & NL_LOG_SUMMARY) nonlinearSummarySetTag(systemCount, system, tag);
    if (*info != NL_INFO_CONVERGED) {
        if ((logFlags & NL_LOG_RESULTS) || !quiet) {
            const int info32 = *info;
            const double *packedR = nullptr;
            if (work && n > 0 && workLength >= n * (n + 15) / 2 + 20) packedR = work + 20 + 7 * n;
            reportNonlinearFailure(&time, &system, &info32, &n, &solverKind, &tolerance, x, f,
                                   residualCounts, jacobianCounts, &systemCount, names, packedR,
                                   tag, simulating, logFlags, reportedOnce);
        }
        if (qiErr) *qiErr = 1;
    } else if (logFlags & NL_LOG_RESULTS) {
        reportNonlinearSuccess(&system, &n, x, f, residualCounts, jacobianCounts, &systemCount,
                               names);
    }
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
