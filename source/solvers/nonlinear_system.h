// One non-linear system of a model, solved through VexNL.
//
// The model describes the system (size, names, its arrays and workspace) and
// supplies the residuals; solveNonlinearSystem runs the reverse-communication
// loop: it evaluates at the start values, calls VexNL, evaluates again at the
// x the solver left while the status is positive, and evaluates once more at
// the final x when the solve has ended. Every evaluation runs inside the
// system's own error trap (nonlinearEvaluateTrapped), so a model error at a
// trial point becomes a failed point for the solver, not a failed evaluation
// of the whole model.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "solvers/nonlinear_solver.h"
#include "support/messages.h"

// Lengths of the solver's work arrays follow from n (nonlinearWorkLength and
// nonlinearIntWorkLength). All zeros: the next solve is a fresh one with
// nothing saved from before.
void nonlinearWorkspaceClear(double *work, int32_t *intWork, int n);

// What does not change from solve to solve: as a rule a constant of the model.
struct NonlinearSystem {
    // ---- identity: counters, reports and the capacity check
    int system;                   // 1-based number of the system in its model
    int systemCount;              // number of systems the model has
    int n;                        // unknowns and residuals
    int solverKind;               // as VexNL takes it (1: the model supplies the Jacobian)
    const char *tag;              // "Tag: ..." naming the system in reports (may be null)
    const char *const *names;     // names of the unknowns (may be null)
    const double *nominals;       // nominal values of the unknowns (may be null)

    // ---- the model; context is the pointer given to solveNonlinearSystem
    // Required: writes f at x, and the Jacobian when
    // nonlinearStatusWantsJacobian(status). May raise a model error: the
    // point then counts as failed.
    void (*residual)(void *context, int32_t status);
    // Optional: called after each evaluation that the solver is about to see
    // (status nonzero), to shift the residuals (continuation, linearisation).
    void (*adjustResiduals)(void *context, int32_t status);
    // Optional: called when a call of VexNL leaves the error word set. Return
    // nonzero to carry on (evaluate at the x the solver left; the solve then
    // ends with the evaluation at the final x), zero to leave at once. Without
    // it the solve carries on. May move or clear the error word.
    int (*continueAfterFailure)(void *context);

    // ---- per-system counters of the process (index system-1; may be null)
    int32_t *residualCounts;      // residual evaluations, counted by the solver
    int32_t *jacobianCounts;      // Jacobian evaluations, counted by the solver
    int32_t *solveCounts;         // solves, counted here when the log flags ask for the summary

    // Optional: called when an evaluation the solver asked for with a
    // status <= 0 (a start point, or the final one) raised a model error,
    // after the failure was logged; e.g. to drop extrapolation history that
    // led to the bad start point.
    void (*firstEvaluationFailed)(void *context) = nullptr;

    // Optional: the residual function writes the same residuals and model
    // values whenever it is called at the same x (it reads nothing that it
    // writes itself). An evaluation without the Jacobian at the point that
    // was evaluated last is then not made again: the residuals of that
    // evaluation are put back. And a step that rounds to no move from
    // residuals within the tolerance ends the solve without its trial point
    // (see the iteration). A system solved again and again at unchanged
    // inputs from its last solution so makes one evaluation per solve instead
    // of three, with the same results to the bit.
    bool residualsRepeatable = false;
};

// The system's arrays in the model's memory (its ModelData non-linear area as
// a rule), kept from solve to solve.
struct NonlinearSystemArrays {
    double *x;                    // unknowns, in and out
    double *f;                    // residuals at x
    double *jacobian;             // n*n, df_i/dx_j at i + j*n
    double *work;                 // nonlinearWorkLength(n) doubles
    int32_t *intWork;             // nonlinearIntWorkLength(n) int32
};

struct NonlinearSolveOptions {
    double tolerance;             // base tolerance
    double fineTolerance;         // the tight one
    int tightTolerance;           // nonzero: the fine tolerance for both tests
    int logFlags;                 // log-flag word of the model
    int gaussNewtonFirst;         // the linearisation word
    int simulating;               // 0 during initialisation (wording of reports)
    double time;                  // for messages
    int32_t *reportedOnce;        // the long failure advice was printed (may be null)
    int32_t *errorWord;           // required: set to 1 by the solver when the solve fails
    const int32_t *failureHeld;   // another word that holds a failure (may be null)
};

enum NonlinearSystemResult : int {
    NL_SYSTEM_SOLVED = 0,         // converged; the model's values are those at the solution
    NL_SYSTEM_FAILED = 1,         // ended without convergence (see info), evaluated at the last x
    NL_SYSTEM_LEFT = 2,           // left after a failure on the model's decision, not evaluated again
    NL_SYSTEM_NO_CAPACITY = 3,    // the system number exceeds the model's count; nothing solved
};

// The status codes at which the model writes the Jacobian as well.
constexpr bool nonlinearStatusWantsJacobian(int32_t status) {
    return status == 2 || (status >= -19 && status <= -11) || status == 32;
}

// Solves the system from the x it holds; context goes to the model's
// functions. infoOut (may be null) receives the
// solver's last result code. Defined here so that a model's residual
// function, known where the model calls this, is called directly: a solve
// evaluates it several times in every evaluation of the model.
inline NonlinearSystemResult solveNonlinearSystem(const NonlinearSystem &sys, const NonlinearSystemArrays &arrays,
                                                  void *context, const NonlinearSolveOptions &options,
                                                  int32_t *infoOut = nullptr) {
    // Instances on other threads count into the same slots.
    if ((options.logFlags & NL_LOG_SUMMARY) && sys.solveCounts && sys.system >= 1 && sys.system <= sys.systemCount)
        std::atomic_ref<int32_t>(sys.solveCounts[sys.system - 1]).fetch_add(1, std::memory_order_relaxed);

    // The residuals at the start values come with the Jacobian (-11).
    int32_t status = -11;
    int32_t info = 0;
    // VexNL's arguments and what its set-up derives from them are the same
    // in every round trip of the solve: set up once, here.
    NonlinearCall call{&status,
                       sys.solverKind,
                       sys.n,
                       arrays.x,
                       arrays.f,
                       arrays.jacobian,
                       nullptr,
                       nullptr,
                       0,
                       options.tolerance,
                       options.fineTolerance,
                       &info,
                       arrays.work,
                       nonlinearWorkLength(sys.n),
                       arrays.intWork,
                       options.logFlags,
                       options.gaussNewtonFirst,
                       sys.system,
                       options.time,
                       sys.residualCounts,
                       sys.jacobianCounts,
                       sys.systemCount,
                       sys.names,
                       sys.nominals,
                       options.errorWord,
                       sys.tag,
                       options.simulating,
                       options.reportedOnce,
                       options.tightTolerance};
    call.countsDeferred = 1;
    call.repeatableResiduals = sys.residualsRepeatable ? 1 : 0;
    nonlinearSolverSetup(call);
    // The point and the residuals (as the model wrote them, before any
    // adjustment) of the last evaluation, when the residuals repeat.
    constexpr int kKeptMax = 8;
    const bool keep = sys.residualsRepeatable && sys.n >= 1 && sys.n <= kKeptMax;
    const size_t keptBytes = sizeof(double) * static_cast<size_t>(keep ? sys.n : 0);
    double keptX[kKeptMax], keptF[kKeptMax];
    bool kept = false;
    for (;;) {
        const int32_t asked = status;
        if (kept && !nonlinearStatusWantsJacobian(asked) && std::memcmp(arrays.x, keptX, keptBytes) == 0) {
            // The model's values are still those at this point.
            std::memcpy(arrays.f, keptF, keptBytes);
        } else {
            const int held =
                status == 0 && (*options.errorWord != 0 || (options.failureHeld && *options.failureHeld != 0));
            const int evaluated =
                nonlinearEvaluateTrapped(&status, options.logFlags, [&] { sys.residual(context, asked); }, held);
            if (!evaluated && asked <= 0 && sys.firstEvaluationFailed) sys.firstEvaluationFailed(context);
            kept = keep && evaluated;
            if (kept) {
                std::memcpy(keptX, arrays.x, keptBytes);
                std::memcpy(keptF, arrays.f, keptBytes);
            }
        }
        if (status == 0) break;
        if (sys.adjustResiduals) sys.adjustResiduals(context, status);
        // Checked here, after the first evaluation, so that the model's values
        // are the same as with a system that fits.
        if (sys.systemCount < sys.system) {
            logMessage(
                "Internal error: The capacity for solving nonlinear systems of equations, QNLmax, needs to be "
                "increased");
            if (infoOut) *infoOut = info;
            return NL_SYSTEM_NO_CAPACITY;
        }
        nonlinearSolverRound(call);
        if (*options.errorWord != 0 && !(sys.continueAfterFailure == nullptr || sys.continueAfterFailure(context))) {
            nonlinearSolverAddCounts(call);
            if (infoOut) *infoOut = info;
            return NL_SYSTEM_LEFT;
        }
    }
    nonlinearSolverAddCounts(call);
    if (infoOut) *infoOut = info;
    return info == NL_INFO_CONVERGED ? NL_SYSTEM_SOLVED : NL_SYSTEM_FAILED;
}
