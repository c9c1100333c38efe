/*
 * Runs a test system through VexNL in the reverse-communication loop that model code uses.
 * Residuals, and the analytic Jacobian when the status asks for it, are evaluated inside the
 * system's trap, and then VexNL is called. The loop repeats while the status stays positive and
 * the call limit is not reached. A status of zero marks the system as solved.
 */
#include "solver_fixture.h"

#include <cstring>

#include "support/thread_context.h"

SolveResult solveSystem(const TestSystem &sys, std::vector<double> x0, const SolveOptions &opt) {
    const int n = sys.n;
    SolveResult res;
    res.x = std::move(x0);
    res.f.assign(n, 0.0);
    const int required = nonlinearWorkLength(n);
    // A negative workLength gives the work array exactly the required length; any other value is
    // taken as it stands.
    res.work.assign(opt.workLength < 0 ? required : opt.workLength, 0.0);
    res.intWork.assign(nonlinearIntWorkLength(n), 0);
    std::vector<double> J(static_cast<size_t>(n) * n, 0.0);
    int32_t residualCounts[2] = {0, 0}, jacobianCounts[2] = {0, 0};
    int32_t status = opt.startStatus;
    int32_t info = 0;
    int32_t qiErr = 0;
    auto evaluate = [&] {
        sys.residual(res.x.data(), res.f.data());
        // The Jacobian is filled only on status 2 or a start status from -19 to -11, and only when
        // the system supplies one.
        if (sys.jacobian && (status == 2 || (status <= -11 && status >= -19))) sys.jacobian(res.x.data(), J.data());
    };
    nonlinearEvaluateTrapped(&status, opt.logFlags, evaluate);
    for (;;) {
        VexNL(&status, opt.solverKind, n, res.x.data(), res.f.data(), J.data(), nullptr, nullptr, 0,
              opt.tolerance, 0.01 * opt.tolerance, &info, res.work.data(),
              static_cast<int>(res.work.size()), res.intWork.data(), opt.logFlags, 0, 1, 0.5,
              residualCounts, jacobianCounts, 2, opt.names, opt.nominals, &qiErr, opt.tag,
              opt.simulating, opt.reportedOnce, 0);
        ++res.calls;
        if (status <= 0) {
            // Negative statuses also stop the loop, but only status 0 counts as ended.
            res.ended = status == 0;
            break;
        }
        if (res.calls >= opt.callLimit) break;
        nonlinearEvaluateTrapped(&status, opt.logFlags, evaluate);
    }
    res.info = info;
    res.qiErr = qiErr;
    return res;
}
