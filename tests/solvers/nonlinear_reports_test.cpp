// Exact texts of the non-linear solver's failure and success reports.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "solver_fixture.h"

namespace {

const char *const kNames[1] = {"idealPump.V_flow"};

// Fails one solve of a system with no real root, since x*x + 1 never drops below 1, starting from
// x = 3. `simulating` chooses the simulation or the initialization wording. `reportedOnce` is
// handed to the report, and clearing the captured lines first makes `logged` see only this solve.
void failOnce(int simulating, int logFlags, int32_t *reportedOnce) {
    TestSystem sys{1, [](const double *x, double *f) { f[0] = x[0] * x[0] + 1.0; },
                   [](const double *x, double *J) { J[0] = 2.0 * x[0]; }};
    SolveOptions opt;
    opt.simulating = simulating;
    opt.logFlags = logFlags;
    opt.names = kNames;
    opt.tag = "Tag: simulation.nonlinear[1]";
    opt.reportedOnce = reportedOnce;
    capturedLines().clear();
    solveSystem(sys, {3.0}, opt);
}

TEST(NonlinearReports, FailureDuringSimulationThenPointerToFirstMessage) {
    // Starts at 0: the first failure prints the full report and sets it to 1. A second failure
    // then prints only the pointer to the first message.
    int32_t once = 0;
    failOnce(1, 0, &once);
    EXPECT_TRUE(logged("\nERROR: Failed to solve nonlinear system using Newton solver."));
    EXPECT_TRUE(logged("  Time: 0.5"));
    EXPECT_TRUE(logged("  Tag: simulation.nonlinear[1]"));
    EXPECT_TRUE(logged("  Common causes:"));
    EXPECT_TRUE(logged("   * Starting values are too far from the solution.\n     - In rare cases this could occur at events."));
    EXPECT_TRUE(logged("   * The options under the group Simulation/Setup/Debug/Nonlinear solver diagnostics"));
    // The initialization hint is left out while simulating.
    EXPECT_FALSE(logged("  Especially consider the first two items above when the nonlinear solver fails during initialization."));
    EXPECT_TRUE(logged("  Last value of the solution:"));
    EXPECT_EQ(once, 1);
    failOnce(1, 0, &once);
    EXPECT_TRUE(logged("  For debugging help refer to the first error message of this type."));
    EXPECT_FALSE(logged("  Common causes:"));
}

TEST(NonlinearReports, FailureDuringInitializationWithReasons) {
    // Initialization wording, with `NL_LOG_RESULTS` adding the stopping reasons, the system number
    // and the named solution lines.
    failOnce(0, NL_LOG_RESULTS, nullptr);
    EXPECT_TRUE(logged("  During initialization at time: 0.5"));
    EXPECT_TRUE(logged("  Especially consider the first two items above when the nonlinear solver fails during initialization."));
    EXPECT_TRUE(logged("  The nonlinear solver stopped since:"));
    // Either reason is accepted, because which one appears depends on where the iteration stops.
    EXPECT_TRUE(logged("   * Iteration is not making good progress.") ||
                logged("   * Number of calls to nonlinear solver VexNL has reached or exceeded"));
    // Both spacings of the system number are accepted.
    EXPECT_TRUE(logged("Solving nonlinear system of equations number =  1") ||
                logged("Solving nonlinear system of equations number = 1"));
    // the named solution line
    bool named = false;
    // `rfind(prefix, 0) == 0` is a prefix test, so the value after "=" is not pinned.
    for (const auto &l : capturedLines())
        if (l.text.rfind("    idealPump.V_flow = ", 0) == 0) named = true;
    EXPECT_TRUE(named);
}

TEST(NonlinearReports, UnevaluableResidualAndSingularEstimate) {
    // A zero diagonal in R gives the singular estimate. A residual of `DBL_MAX` counts as a failed
    // evaluation, so no residual values are listed.
    const double R[1] = {0.0};
    const double x[1] = {1.0};
    const double f[1] = {DBL_MAX};
    const int system = 1, info = 4, n = 1, kind = 1, count = 1;
    const double time = 2.0, tol = 1e-4;
    capturedLines().clear();
    reportNonlinearFailure(&time, &system, &info, &n, &kind, &tol, x, f, nullptr, nullptr, &count, nullptr, R,
                           nullptr, 1, 0, nullptr);
    EXPECT_TRUE(logged("  The Jacobian is estimated to be singular."));
    EXPECT_TRUE(logged("  Failed to evaluate any residual. Try to give better start-values."));
    EXPECT_FALSE(logged("  Last value of the residual:"));
}

TEST(NonlinearReports, ConditionEstimateUsesTheDiagonalOfPackedR) {
    // n = 3: diagonal at packed positions 0, 3 and 5.
    const double R[6] = {4.0, 100.0, 100.0, 2.0, 100.0, 0.5};
    const double x[3] = {0, 0, 0};
    const double f[3] = {0.1, 0.2, 0.3};
    const int system = 1, info = 2, n = 3, kind = 1, count = 1;
    const double time = 0.0, tol = 1e-4;
    capturedLines().clear();
    reportNonlinearFailure(&time, &system, &info, &n, &kind, &tol, x, f, nullptr, nullptr, &count, nullptr, R,
                           nullptr, 1, 0, nullptr);
    // The diagonal is 4, 2 and 0.5, and the off-diagonal 100s do not enter. The inverse norm
    // estimate is 1/0.5 = 2, and the condition estimate is 4/0.5 = 8.
    EXPECT_TRUE(logged("  Jacobian inverse norm estimate: 2\n  Condition number estimate: 8"));
    // 0.1 + 0.2 + 0.3 = 0.6.
    EXPECT_TRUE(logged("  1-norm of the residual = 0.6"));
}

TEST(NonlinearReports, SuccessReportWithLogging) {
    // The root is at 2 with slope 1, so a solve from 0 converges and `NL_LOG_RESULTS` prints the
    // success report.
    TestSystem sys{1, [](const double *x, double *f) { f[0] = x[0] - 2.0; },
                   [](const double *, double *J) { J[0] = 1.0; }};
    SolveOptions opt;
    opt.logFlags = NL_LOG_RESULTS;
    opt.names = kNames;
    capturedLines().clear();
    solveSystem(sys, {0.0}, opt);
    bool solution = false;
    for (const auto &l : capturedLines())
        if (l.text.rfind("  Solution: Infinity-norm of residue = ", 0) == 0) solution = true;
    EXPECT_TRUE(solution);
    EXPECT_TRUE(logged("Residual:"));
}

TEST(NonlinearReports, LongNameIsCutAtColumn140) {
    const std::string longName(200, 'v');
    const char *names[1] = {longName.c_str()};
    const double v[1] = {1.0};
    capturedLines().clear();
    // The name is 200 characters long, so it is cut to 140, marked with "...", and followed by the
    // value on the same single line.
    printNamedVector(1, v, names, 0);
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0].text, std::string(140, 'v') + "... = 1");
}

}  // namespace
