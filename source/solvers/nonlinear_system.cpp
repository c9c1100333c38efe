// The model's loop around VexNL, written once for every system of every model.
#include "solvers/nonlinear_system.h"

#include <atomic>
#include <cstring>

#include "support/messages.h"

void nonlinearWorkspaceClear(const NonlinearWorkspaceView &workspace) {
    if (workspace.intWork && workspace.intWorkLength > 0)
        std::memset(workspace.intWork, 0, static_cast<size_t>(workspace.intWorkLength) * sizeof(int32_t));
    if (workspace.work && workspace.workLength > 0)
        std::memset(workspace.work, 0, static_cast<size_t>(workspace.workLength) * sizeof(double));
}

NonlinearSystemResult solveNonlinearSystem(const NonlinearSystem &sys, const NonlinearSolveOptions &options,
                                           int32_t *infoOut) {
    // Instances on other threads count into the same slots.
    if ((options.logFlags & NL_LOG_SUMMARY) && options.solveCounts && sys.system >= 1 &&
        sys.system <= sys.systemCount)
        std::atomic_ref<int32_t>(options.solveCounts[sys.system - 1]).fetch_add(1, std::memory_order_relaxed);

    // The residuals at the start values come with the Jacobian (-11).
    int32_t status = -11;
    int32_t info = 0;
    for (;;) {
        const int32_t asked = status;
        const int held = status == 0 && (*options.errorWord != 0 || (options.failureHeld && *options.failureHeld != 0));
        nonlinearEvaluateTrapped(&status, options.logFlags, [&] { sys.residual(sys.context, asked); }, held);
        if (status == 0) break;
        if (sys.adjustResiduals) sys.adjustResiduals(sys.context, status);
        // Checked here, after the first evaluation, so that the model's values
        // are the same as with a system that fits.
        if (sys.systemCount < sys.system) {
            logMessage(
                "Internal error: The capacity for solving nonlinear systems of equations, QNLmax, needs to be "
                "increased");
            if (infoOut) *infoOut = info;
            return NL_SYSTEM_NO_CAPACITY;
        }
        VexNL(&status, sys.solverKind, sys.n, sys.x, sys.f, sys.jacobian, nullptr, nullptr, 0, options.tolerance,
              options.fineTolerance, &info, sys.workspace.work, sys.workspace.workLength, sys.workspace.intWork,
              options.logFlags, options.gaussNewtonFirst, sys.system, options.time, options.residualCounts,
              options.jacobianCounts, sys.systemCount, sys.names, sys.nominals, options.errorWord, sys.tag,
              options.simulating, options.reportedOnce, options.tightTolerance);
        if (*options.errorWord != 0 && !(sys.continueAfterFailure == nullptr || sys.continueAfterFailure(sys.context))) {
            if (infoOut) *infoOut = info;
            return NL_SYSTEM_LEFT;
        }
    }
    if (infoOut) *infoOut = info;
    return info == NL_INFO_CONVERGED ? NL_SYSTEM_SOLVED : NL_SYSTEM_FAILED;
}
