// The shared protocol of the model's algebraic loops around the runtime's
// solveNonlinearSystem: workspace clearing, start values, the linearisation
// point, tolerances, local continuation and the request for the global
// homotopy.
#include "korbisan2_nonlinear.h"

#include "arrays/arrays.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// Adapter the solver calls back with the SystemRun passed to solveNonlinearSystem; it hands the
// proposed point on to evaluateSystemAtPoint.
void evaluateAtPoint(void *context, int32_t status) {
    evaluateSystemAtPoint(*static_cast<SystemRun *>(context), status);
}

// Residuals the solver sees: the start residuals are kept on the plain
// solve; a local stage s solves f(x) - s*f(x_start) = 0; while the model is
// linearised the kept point stays the solution.
void shiftResiduals(void *context, int32_t status) {
    // Called after each residual evaluation and works on the residuals in place, so every change
    // here is what the solver measures convergence against.
    auto &run = *static_cast<SystemRun *>(context);
    const SystemDescription &s = *run.system;
    double *d = run.doubles();
    const int32_t linearised = run.IUSER[IUSER_LINEARIZATION];
    int32_t size = s.n;
    RealArray f = RealVectorView(d + s.at.residuals, &size);
    RealArray f0 = RealVectorView(d + s.at.referenceResiduals, &size);
    // The first evaluation from entry stage -2 (status 1 or below -1) records f(x_start) in
    // referenceResiduals and moves to the plain solve, -1. It is skipped while linearised because
    // that array then holds the kept point's residuals.
    if (run.stage == -2 && linearised == 0 && (status == 1 || status < -1)) {
        RealAssign(f0, f);
        run.stage = -1;
    }
    // Local stage example: stage 0.7, f = 2, f0 = 1 gives a residual of 2 - 0.7 = 1.3. Under
    // global homotopy the shift is left to the runtime.
    if (run.stage > 0 && globalHomotopy(run.md) == 0) {
        RealSubInto(f, f, RealScale(f0, run.stage));
        resetAfterStatement();
    }
    subtractKeptResiduals(run);
}

// A failed plain solve (error 1 to 4) is finished and then retried; any
// other failure leaves the part.
int continueAfterFailure(void *context) {
    // Nonzero only for errors 1 to 4 of the plain solve (stage -1), the case solveSystem turns
    // into a continuation below.
    auto &run = *static_cast<SystemRun *>(context);
    const int32_t e = *run.QiErr;
    return e >= 1 && e <= 4 && run.stage == -1;
}

// Passed as startPointFailed.
void dropExtrapolation(void *context) { dropSystemExtrapolation(*static_cast<SystemRun *>(context)); }

}  // namespace

// solvedInInitialization holds the initializationCount of the last entry (written by solveSystem).
// While it matches, this is a repeat entry and nothing is cleared. Otherwise the iteration values,
// residuals, kept-point flag and solver workspace start from zero.
bool clearAtFirstEntry(const SystemDescription &s, ModelData *md) {
    double *d = modelDoubles(md);
    int32_t *mi = modelIntegers(md);
    if (mi[s.at.solvedInInitialization] == initializationCount(md)) return false;
    mi[s.at.referenceKept] = 0;
    for (int i = 0; i < s.n; ++i) d[s.at.iterationValues + i] = d[s.at.residuals + i] = 0.0;
    nonlinearWorkspaceClear(d + s.at.solverWork, mi + s.at.solverIntegers, s.n);
    return true;
}

NonlinearSystem systemSolver(const SystemDescription &s, void (*residual)(void *, int32_t),
                             void (*adjustResiduals)(void *, int32_t), int (*continueAfterFailure)(void *),
                             void (*startPointFailed)(void *)) {
    // Positional aggregate in NonlinearSystem's field order. residualsRepeatable is copied
    // separately because it is not among these positions.
    NonlinearSystem solver{s.number,
                           KORBISAN2_NNONLINEAR_SYSTEMS,
                           s.n,
                           1,
                           s.tag,
                           s.names,
                           s.nominals,
                           residual,
                           adjustResiduals,
                           continueAfterFailure,
                           nonlinearCallCount,
                           nonlinearJacobianCount,
                           nonlinearSolveCount,
                           startPointFailed};
    solver.residualsRepeatable = s.residualsRepeatable;
    return solver;
}

// Every array is a view into the system's own workspace in modelDoubles and modelIntegers, so
// solver state survives between evaluations.
NonlinearSystemArrays systemArrays(const SystemDescription &s, ModelData *md) {
    double *d = modelDoubles(md);
    int32_t *mi = modelIntegers(md);
    return NonlinearSystemArrays{d + s.at.iterationValues, d + s.at.residuals, d + s.at.jacobian,
                                 d + s.at.solverWork, mi + s.at.solverIntegers};
}

// There are three cases. If linearised and nothing is kept, the current point and residuals are
// saved. If something is kept, the point is restored, and referenceKept takes linearised, so it
// clears once linearisation ends. If not linearised and nothing is kept, nothing happens.
void keepLinearisationPoint(const SystemDescription &s, ModelData *md, int32_t linearised) {
    double *d = modelDoubles(md);
    int32_t *mi = modelIntegers(md);
    double *x = d + s.at.iterationValues;
    if (linearised != 0 && mi[s.at.referenceKept] == 0) {
        RealAssign(RealView(d + s.at.referenceValues, 1, s.n), RealView(x, 1, s.n));
        RealAssign(RealView(d + s.at.referenceResiduals, 1, s.n), RealView(d + s.at.residuals, 1, s.n));
        mi[s.at.referenceKept] = 1;
    } else if (mi[s.at.referenceKept] != 0) {
        RealAssign(RealView(x, 1, s.n), RealView(d + s.at.referenceValues, 1, s.n));
        mi[s.at.referenceKept] = linearised;
    }
}

// fineTolerance is min(0.01*tol, 0.5*eventEpsilon). For example, tol 1e-6 and eventEpsilon 1e-10
// give min(1e-8, 5e-11) = 5e-11. tightTolerance holds only in an initial call at demand 0 and
// level 0, with homotopy configured but not active.
NonlinearSolveOptions systemSolveOptions(ModelData *md, const int32_t *demand, const int32_t *level,
                                         const int32_t *IUSER, int32_t *QiErr, int32_t linearised) {
    NonlinearSolveOptions options{};
    options.tolerance = md->nonlinearTolerance;
    options.fineTolerance = 0.01 * md->nonlinearTolerance;
    if (0.5 * md->eventEpsilon < options.fineTolerance) options.fineTolerance = 0.5 * md->eventEpsilon;
    options.tightTolerance =
        initialCall(md) != 0 && *demand == 0 && *level == 0 && md->homotopyUsed != 0 && globalHomotopy(md) == 0;
    options.logFlags = IUSER[IUSER_LOG_FLAGS];
    options.gaussNewtonFirst = linearised;
    options.time = modelTime(md);
    options.simulating = *demand;
    options.reportedOnce = &md->reportedOnce;
    options.errorWord = QiErr;
    options.failureHeld = &md->nonlinearFailureWord;
    return options;
}

// The solver's point is copied into the W slots the equations read before the system's residual
// function runs. The Jacobian is zeroed before that function fills it.
void evaluateSystemAtPoint(SystemRun &run, int32_t status) {
    const SystemDescription &s = *run.system;
    const double *x = run.doubles() + s.at.iterationValues;
    for (int i = 0; i < s.n; ++i) run.W[s.slots[i]] = x[i];
    const bool withJacobian = nonlinearStatusWantsJacobian(status);
    if (withJacobian)
        for (int i = 0; i < s.n * s.n; ++i) run.jacobian()[i] = 0.0;
    s.residuals(run, withJacobian);
}

// Takes effect only while linearised with a kept point: the residual becomes f(x) - f(x_kept),
// which is zero at the kept point.
void subtractKeptResiduals(SystemRun &run) {
    const SystemDescription &s = *run.system;
    if (run.IUSER[IUSER_LINEARIZATION] == 0 || modelIntegers(run.md)[s.at.referenceKept] == 0) return;
    double *d = run.doubles();
    int32_t size = s.n;
    const RealArray f = RealVectorView(d + s.at.residuals, &size);
    RealSubInto(f, f, RealVectorView(d + s.at.referenceResiduals, &size));
}

// Runs only when IUSER[IUSER_MODEL_WORD4] is set. It sets the later time of both extrapolation
// time pairs to -1e40.
void dropSystemExtrapolation(SystemRun &run) {
    if (run.IUSER[IUSER_MODEL_WORD4] == 0) return;
    extrapolationTimes(run.md)[1] = -1e40;
    extrapolationTimesLevel3(run.md)[1] = -1e40;
}

// Repeats solves until one settles the run: plain solve, then on failure either global homotopy or
// local stages.
bool solveSystem(const SystemDescription &system, int32_t *demand, int32_t *level, ModelData *md, double *W,
                 const double *DP, int32_t *IUSER, int32_t *QiErr) {
    const SystemDescription &s = system;
    double *d = modelDoubles(md);
    int32_t *mi = modelIntegers(md);
    // run.stage starts at -2. shiftResiduals lowers it to -1 at the first suitable evaluation.
    SystemRun run{&s, md, W, DP, IUSER, QiErr, -2.0};

    const bool firstEntry = clearAtFirstEntry(s, md);
    const NonlinearSystem solver = systemSolver(s, evaluateAtPoint, shiftResiduals, continueAfterFailure,
                                                dropExtrapolation);
    const NonlinearSystemArrays arrays = systemArrays(s, md);
    double starts[16];
    for (;;) {
        // Under global homotopy the stage follows lambda: lambda 0.3 gives stage 0.7.
        if (globalHomotopy(md) != 0) run.stage = 1 - md->homotopyLambda;
        // Marks this initialization as entered, so clearAtFirstEntry clears nothing on later
        // entries.
        mi[s.at.solvedInInitialization] = initializationCount(md);
        const int32_t linearised = IUSER[IUSER_LINEARIZATION];
        double *x = d + s.at.iterationValues;
        keepLinearisationPoint(s, md, linearised);
        // Start values are rewritten except within the local stages below 1
        // and once the global homotopy has left lambda 0 (or, for systems
        // that start only at their first entry, except at that entry's plain
        // solve).
        const bool keepPoint = s.startsOnlyAtFirstEntry
                                   ? !(firstEntry && run.stage < -1)
                                   : (globalHomotopy(md) == 0 && -1 < run.stage && run.stage < 1) ||
                                         (globalHomotopy(md) != 0 && md->homotopyLambda > 0);
        if (!keepPoint) s.startValues(run, starts);
        for (int i = 0; i < s.n; ++i) {
            // When linearised, x overrides W so the kept point is used. Otherwise the solver
            // starts from the W slots.
            if (!keepPoint) W[s.slots[i]] = starts[i];
            if (linearised == 0)
                x[i] = W[s.slots[i]];
            else
                W[s.slots[i]] = x[i];
        }

        NonlinearSolveOptions options = systemSolveOptions(md, demand, level, IUSER, QiErr, linearised);
        // The plain solve aims at the fine tolerance.
        if (run.stage < 0 && linearised == 0) options.tolerance = options.fineTolerance;
        const NonlinearSystemResult result = solveNonlinearSystem(solver, arrays, &run, options);
        // The solution, or the last iterate after a failure, is written back to the equations'
        // slots whatever the result.
        for (int i = 0; i < s.n; ++i) W[s.slots[i]] = x[i];
        // Collapses any nonzero step-event request to 1.
        IUSER[IUSER_STEP_EVENT] = IUSER[IUSER_STEP_EVENT] != 0 ? 1 : 0;
        if (result == NL_SYSTEM_NO_CAPACITY) return false;
        if (result == NL_SYSTEM_LEFT) {
            if (run.stage >= 0) nonlinearSystemEndHook(1.0, 0);
            return false;
        }
        // A failed plain solve is retried. If homotopy is configured, the part is left with
        // QIERR_HOMOTOPY_START in terminateWord to request the global homotopy. Otherwise local
        // stages start at 1.0.
        if (*QiErr >= 1 && *QiErr <= 4 && run.stage == -1) {
            *QiErr = 0;
            run.stage = 1.0;
            if (!(IUSER[IUSER_LOG_FLAGS] & NL_LOG_QUIET))
                logMessage("Trying to solve non-linear system using global homotopy-method.");
            if (md->homotopyUsed != 0) {
                globalHomotopy(md) = 1;
                md->terminateWord = QIERR_HOMOTOPY_START;
                return false;
            }
            continue;
        }
        if (md->homotopyUsed != 0) return true;
        if (run.stage > 0) {
            // Stages run 1.0, 0.9, ..., 0.1, then 0. Rounding may leave a tiny positive remainder
            // after 0.1, and the 0.001 test snaps it to exactly 0 for the final, unshifted solve.
            run.stage = run.stage - 0.1;
            if (run.stage - 0.001 < 0) run.stage = 0;
            continue;
        }
        if (run.stage == 0) nonlinearSystemEndHook(1.0, 0);
        return true;
    }
}

}  // namespace korbisan2
