// The calling protocol of VexNL: every final outcome ends the caller's loop,
// model errors at trial points are recovered from, systems without a
// solution are reported as failed, and the set-up's checks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "solver_fixture.h"
#include "support/messages.h"

namespace {

// Wraps a one-variable residual and derivative, captured by value, into a 1x1 system.
TestSystem scalar(std::function<double(double)> f, std::function<double(double)> df) {
    return {1, [f](const double *x, double *r) { r[0] = f(x[0]); },
            [df](const double *x, double *J) { J[0] = df(x[0]); }};
}

TEST(NonlinearProtocol, ModelErrorAtTrialPointIsRecovered) {
    // log(x) = 1 from x = 20: the first Newton step lands at x < 0, where the
    // model raises a domain error inside the system's trap.
    int errors = 0;
    TestSystem sys = scalar(
        [&](double x) {
            // Counts calls outside the domain, proving that a bad trial point was really tried.
            // From x = 20 the first step is 20 - 20(ln 20 - 1), about -19.9.
            if (!(x > 0)) ++errors;
            assertCondition(x > 0, "x>0", "log of non-positive value");
            return std::log(x) - 1.0;
        },
        [](double x) { return 1.0 / x; });
    capturedLines().clear();
    const SolveResult r = solveSystem(sys, {20.0});
    ASSERT_TRUE(r.ended);
    EXPECT_GT(errors, 0);
    EXPECT_EQ(r.info, NL_INFO_CONVERGED);
    EXPECT_EQ(r.qiErr, 0);
    EXPECT_NEAR(r.x[0], std::exp(1.0), 1e-8);
    EXPECT_TRUE(logged("Non-linear solver will attempt to handle this problem.\n"));
}

TEST(NonlinearProtocol, FirstEvaluationFailingEverywhereEnds) {
    TestSystem sys = scalar(
        [](double) {
            // Every evaluation raises an error, including the one at the start point, so there is
            // no point to recover from.
            assertCondition(0, "false", "always fails");
            return 0.0;
        },
        [](double) { return 1.0; });
    capturedLines().clear();
    const SolveResult r = solveSystem(sys, {1.0});
    ASSERT_TRUE(r.ended);
    EXPECT_NE(r.info, NL_INFO_CONVERGED);
    EXPECT_EQ(r.qiErr, 1);
    EXPECT_TRUE(logged("First evaluation failed for non-linear solver.\n"));
    EXPECT_TRUE(logged("  Failed to evaluate any residual. Try to give better start-values."));
}

TEST(NonlinearProtocol, NaNResidualAtTrialIsHandled) {
    // For x < 0 the residual returns NaN instead of raising an error. From 0.1 a plain Newton step
    // goes to 0.1 - (0.01 - 4)/0.2 = 20.05, so the positive root 2 is expected.
    TestSystem sys = scalar([](double x) { return x < 0 ? NAN : x * x - 4.0; },
                            [](double x) { return 2.0 * x; });
    const SolveResult r = solveSystem(sys, {0.1});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.info, NL_INFO_CONVERGED);
    EXPECT_NEAR(r.x[0], 2.0, 1e-8);
}

struct NoSolutionCase {
    const char *name;
    TestSystem sys;
    std::vector<double> x0;
    int solverKind;
};

TEST(NonlinearProtocol, SystemsWithoutSolutionAreReportedAsFailed) {
    // None of these systems has a real solution: x^2 + 1 >= 1, exp(x) > 0, and x0 + x1 cannot
    // equal both 1 and 2. The second case starts where the derivative is 0. The last case passes
    // no Jacobian and uses solverKind 2.
    const std::vector<NoSolutionCase> table = {
        {"SquarePlusOne", scalar([](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; }), {3.0}, 1},
        {"SquarePlusOneAtMinimum", scalar([](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; }), {0.0}, 1},
        {"ExpPositive", scalar([](double x) { return std::exp(x); }, [](double x) { return std::exp(x); }), {0.0}, 1},
        {"InconsistentLinear",
         {2,
          [](const double *x, double *f) {
              f[0] = x[0] + x[1] - 1.0;
              f[1] = x[0] + x[1] - 2.0;
          },
          [](const double *, double *J) { J[0] = J[1] = J[2] = J[3] = 1.0; }},
         {0.0, 0.0}, 1},
        {"InconsistentLinearNumeric",
         {2,
          [](const double *x, double *f) {
              f[0] = x[0] + x[1] - 1.0;
              f[1] = x[0] + x[1] - 2.0;
          },
          nullptr},
         {0.0, 0.0}, 2},
    };
    for (const auto &c : table) {
        SolveOptions opt;
        opt.solverKind = c.solverKind;
        // Each case runs twice, once without logging and once with every log flag, because both
        // runs must end the same way.
        for (int flags : {0, NL_LOG_RESULTS | NL_LOG_ITERATIONS | NL_LOG_DEBUG}) {
            opt.logFlags = flags;
            const SolveResult r = solveSystem(c.sys, c.x0, opt);
            EXPECT_TRUE(r.ended) << c.name;
            EXPECT_NE(r.info, NL_INFO_CONVERGED) << c.name;
            EXPECT_EQ(r.qiErr, 1) << c.name;
        }
    }
}

TEST(NonlinearProtocol, LinearSystemConvergesInOneStep) {
    // 2x0 + x1 = 3 and x0 = x1 give the root (1,1). The Jacobian is column-major, so J[1] =
    // df1/dx0 = 1 and J[2] = df0/dx1 = 1.
    TestSystem sys{2,
                   [](const double *x, double *f) {
                       f[0] = 2 * x[0] + x[1] - 3;
                       f[1] = x[0] - x[1];
                   },
                   [](const double *, double *J) {
                       J[0] = 2;
                       J[1] = 1;
                       J[2] = 1;
                       J[3] = -1;
                   }};
    const SolveResult r = solveSystem(sys, {0, 0});
    EXPECT_EQ(r.info, NL_INFO_CONVERGED);
    // One Newton step lands on the root; at most one more (zero-length)
    // step confirms it.
    EXPECT_LE(r.intWork[3], 3);
    EXPECT_LE(r.intWork[0], 3);
    EXPECT_NEAR(r.x[0], 1.0, 1e-12);
    EXPECT_NEAR(r.x[1], 1.0, 1e-12);
}

TEST(NonlinearProtocol, SingularJacobianRetriesPerturbedPoints) {
    // f = x^3 - 1 starts at x = 0 where the Jacobian is zero.
    TestSystem sys = scalar([](double x) { return x * x * x - 1.0; }, [](double x) { return 3.0 * x * x; });
    SolveOptions opt;
    opt.logFlags = NL_LOG_RESULTS;
    capturedLines().clear();
    const SolveResult r = solveSystem(sys, {0.0}, opt);
    EXPECT_TRUE(logged("Jacobian is singular. Trying up to 1 different points for Jacobian computation."));
    EXPECT_EQ(r.info, NL_INFO_CONVERGED);
    EXPECT_NEAR(r.x[0], 1.0, 1e-8);
}

// A work array one element too short yields info -1, while an unknown kind or a zero nominal
// yields info 0. Every rejection must still end the loop and set qiErr. The final exact-length
// solve shows the limit is tight.
TEST(NonlinearProtocol, SetupRejectionsEndTheLoop) {
    TestSystem lin = scalar([](double x) { return x - 1.0; }, [](double) { return 1.0; });
    struct Case {
        const char *name;
        SolveOptions opt;
        int info;
    };
    SolveOptions shortWork;
    shortWork.workLength = nonlinearWorkLength(1) - 1;
    SolveOptions badKind;
    badKind.solverKind = 7;
    SolveOptions badNominal;
    // Static so the pointer stored in the options stays valid while Case copies them.
    static const double zeroNominal[1] = {0.0};
    badNominal.nominals = zeroNominal;
    for (const Case &c : {Case{"WorkTooShort", shortWork, -1}, Case{"UnknownSolverKind", badKind, 0},
                          Case{"NonPositiveNominal", badNominal, 0}}) {
        capturedLines().clear();
        SolveOptions opt = c.opt;
        opt.logFlags = NL_LOG_RESULTS;
        const SolveResult r = solveSystem(lin, {0.0}, opt);
        EXPECT_TRUE(r.ended) << c.name;
        EXPECT_EQ(r.info, c.info) << c.name;
        EXPECT_EQ(r.qiErr, 1) << c.name;
    }
    SolveOptions exact;
    exact.workLength = nonlinearWorkLength(1);
    EXPECT_EQ(solveSystem(lin, {0.0}, exact).info, NL_INFO_CONVERGED);
}

TEST(NonlinearProtocol, MissingResidualArrayIsRefusedWithoutReadingIt) {
    double work[40] = {0}, x[1] = {1.0}, jacobian[1] = {1.0};
    int32_t intWork[40] = {0};
    int32_t status = -11, info = 99, qiErr = 0;
    // VexNL is called directly with a null residual array. status starts at -11 and info at 99, so
    // the checks prove that both are overwritten with 0.
    VexNL(&status, 1, 1, x, nullptr, jacobian, nullptr, nullptr, 0, 1e-4, 1e-6, &info, work, 28, intWork,
          NL_LOG_RESULTS | NL_LOG_ITERATIONS, 0, 1, 0.0, nullptr, nullptr, 1, nullptr, nullptr, &qiErr, nullptr, 1,
          nullptr, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(qiErr, 1);
}

TEST(NonlinearProtocol, QuietFailureStillSetsQiErr) {
    TestSystem sys = scalar([](double x) { return x * x + 1.0; }, [](double x) { return 2.0 * x; });
    SolveOptions opt;
    opt.logFlags = NL_LOG_QUIET;
    capturedLines().clear();
    // The quiet flag suppresses the error line, but the failure must still reach the caller
    // through qiErr.
    const SolveResult r = solveSystem(sys, {3.0}, opt);
    EXPECT_EQ(r.qiErr, 1);
    EXPECT_FALSE(logged("\nERROR: Failed to solve nonlinear system using Newton solver."));
}

TEST(NonlinearProtocol, CountersAndLimits) {
    // With n = 4 this is 4*19/2 + 20 = 58.
    EXPECT_EQ(nonlinearWorkLength(4), 4 * 19 / 2 + 20);
    EXPECT_EQ(euclideanNorm(0, nullptr), 0.0);
    const double big[2] = {1e300, 1e300};
    // Squaring 1e300 directly would overflow to infinity. The expected sqrt(2)*1e300 therefore
    // requires the norm to scale its sum.
    EXPECT_DOUBLE_EQ(euclideanNorm(2, big), std::sqrt(2.0) * 1e300);
    const double bad[2] = {1.0, INFINITY};
    // An infinite component makes the norm DBL_MAX rather than infinity.
    EXPECT_EQ(euclideanNorm(2, bad), DBL_MAX);
    const double one[1] = {-3.0};
    EXPECT_EQ(euclideanNorm(1, one), 3.0);
}

TEST(NonlinearProtocol, TrappedEvaluationCompletesWithoutError) {
    int32_t status = 4;
    int calls = 0;
    // When the callback completes, the function returns 1 and leaves status untouched.
    EXPECT_EQ(nonlinearEvaluateTrapped(&status, 0, [&] { ++calls; }), 1);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(nonlinearEvaluateTrapped(&status, NL_LOG_QUIET, [&] { raiseError("boom"); }), 0);
    // A raised error makes it return 0 and changes status, here from 4 to 104. calls staying at 1
    // shows that the second callback never reached the counter.
    EXPECT_EQ(status, 104);
    EXPECT_EQ(calls, 1);
}

}  // namespace
