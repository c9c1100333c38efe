// VexNL on the classic test problems of Powell's hybrid method (MINPACK's
// hybrj test set) at their standard starting points, with the model's
// Jacobian and with the numeric one. A solve either converges with the
// scaled residual within its tolerance or reports failure; it never reports
// success with a residual above tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "solver_fixture.h"

namespace {

// One test problem: the system with its Jacobian, the standard start point, and what the solver
// must achieve from that start.
struct Problem {
    std::string name;
    TestSystem sys;
    std::vector<double> x0;
    // Only the analytic-Jacobian test enforces this. The numeric-Jacobian test always passes
    // false, so there any reported failure is accepted.
    bool mustConverge;              // the method is known to solve it from x0
    // When the solve converges, x is checked component by component against this to within 1e-6;
    // an empty root skips the check.
    std::vector<double> root;       // expected root when unique (empty: any)
};

// Equations come in pairs, f[k] = 1 - x[k] and f[k+1] = 10(x[k+1] - x[k]^2), so n must be even and
// the root is all ones. The Jacobian is column-major, so J[i + j*n] holds df_i/dx_j.
TestSystem rosenbrock(int n) {
    return {n,
            [n](const double *x, double *f) {
                for (int k = 0; k < n; k += 2) {
                    f[k] = 1.0 - x[k];
                    f[k + 1] = 10.0 * (x[k + 1] - x[k] * x[k]);
                }
            },
            [n](const double *x, double *J) {
                // Zero-filled first because only the block-diagonal entries are written below.
                std::fill(J, J + n * n, 0.0);
                for (int k = 0; k < n; k += 2) {
                    J[k + k * n] = -1.0;
                    J[(k + 1) + k * n] = -20.0 * x[k];
                    J[(k + 1) + (k + 1) * n] = 10.0;
                }
            }};
}

// At the root x = 0, rows 2 and 3 of the Jacobian vanish because they carry the factors (x1 - 2x2)
// and (x0 - x3), so the Jacobian is singular there. The table therefore neither demands
// convergence nor names a root.
TestSystem powellSingular() {
    const double s5 = std::sqrt(5.0), s10 = std::sqrt(10.0);
    return {4,
            [=](const double *x, double *f) {
                f[0] = x[0] + 10.0 * x[1];
                f[1] = s5 * (x[2] - x[3]);
                f[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
                f[3] = s10 * (x[0] - x[3]) * (x[0] - x[3]);
            },
            [=](const double *x, double *J) {
                std::fill(J, J + 16, 0.0);
                // Maps row i and column j to the column-major index i + 4j.
                auto at = [&](int i, int j) -> double & { return J[i + 4 * j]; };
                at(0, 0) = 1.0;
                at(0, 1) = 10.0;
                at(1, 2) = s5;
                at(1, 3) = -s5;
                at(2, 1) = 2.0 * (x[1] - 2.0 * x[2]);
                at(2, 2) = -4.0 * (x[1] - 2.0 * x[2]);
                at(3, 0) = 2.0 * s10 * (x[0] - x[3]);
                at(3, 3) = -2.0 * s10 * (x[0] - x[3]);
            }};
}

// Solutions need x0*x1 = 1e-4 and exp(-x0) + exp(-x1) = 1.0001, so the Jacobian's entries differ
// by several orders of magnitude. The entries are written column-major: J[1] is df1/dx0 and J[2]
// is df0/dx1.
TestSystem powellBadlyScaled() {
    return {2,
            [](const double *x, double *f) {
                f[0] = 1e4 * x[0] * x[1] - 1.0;
                f[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
            },
            [](const double *x, double *J) {
                J[0] = 1e4 * x[1];
                J[1] = -std::exp(-x[0]);
                J[2] = 1e4 * x[0];
                J[3] = -std::exp(-x[1]);
            }};
}

// At x = (1,1,1,1), t1 = t2 = 0 and every equation is zero. As an example of the derivatives, d
// f0/dx0 = -200*x1 + 600*x0^2 + 1, and d f1/dx1 = 200 + 20.2 = 220.2.
TestSystem wood() {
    return {4,
            [](const double *x, double *f) {
                const double t1 = x[1] - x[0] * x[0], t2 = x[3] - x[2] * x[2];
                f[0] = -200.0 * x[0] * t1 - (1.0 - x[0]);
                f[1] = 200.0 * t1 + 20.2 * (x[1] - 1.0) + 19.8 * (x[3] - 1.0);
                f[2] = -180.0 * x[2] * t2 - (1.0 - x[2]);
                f[3] = 180.0 * t2 + 20.2 * (x[3] - 1.0) + 19.8 * (x[1] - 1.0);
            },
            [](const double *x, double *J) {
                std::fill(J, J + 16, 0.0);
                auto at = [&](int i, int j) -> double & { return J[i + 4 * j]; };
                at(0, 0) = -200.0 * x[1] + 600.0 * x[0] * x[0] + 1.0;
                at(0, 1) = -200.0 * x[0];
                at(1, 0) = -400.0 * x[0];
                at(1, 1) = 220.2;
                at(1, 3) = 19.8;
                at(2, 2) = -180.0 * x[3] + 540.0 * x[2] * x[2] + 1.0;
                at(2, 3) = -180.0 * x[2];
                at(3, 1) = 19.8;
                at(3, 2) = -360.0 * x[2];
                at(3, 3) = 200.2;
            }};
}

// th is the polar angle of (x0, x1) in turns. The x0 < 0 branch adds half a turn, and x0 = 0 gives
// plus or minus a quarter. From (-1,0,0), th = 0.5 and f = (-50, 0, 0); at the root (1,0,0), th =
// 0 and f = 0.
TestSystem helicalValley() {
    // This is 2π, since atan(1) = π/4.
    const double tpi = 8.0 * std::atan(1.0);
    return {3,
            [=](const double *x, double *f) {
                double th;
                if (x[0] > 0.0)
                    th = std::atan(x[1] / x[0]) / tpi;
                else if (x[0] < 0.0)
                    th = std::atan(x[1] / x[0]) / tpi + 0.5;
                else
                    th = x[1] >= 0.0 ? 0.25 : -0.25;
                f[0] = 10.0 * (x[2] - 10.0 * th);
                f[1] = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
                f[2] = x[2];
            },
            [=](const double *x, double *J) {
                // r2 is the squared distance of (x0, x1) from the x2 axis. Because th =
                // atan(x1/x0)/tpi, d f0/dx0 = 100*x1/(tpi*r2).
                const double r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
                auto at = [&](int i, int j) -> double & { return J[i + 3 * j]; };
                at(0, 0) = 100.0 * x[1] / (tpi * r2);
                at(0, 1) = -100.0 * x[0] / (tpi * r2);
                at(0, 2) = 10.0;
                at(1, 0) = 10.0 * x[0] / r;
                at(1, 1) = 10.0 * x[1] / r;
                at(1, 2) = 0.0;
                at(2, 0) = 0.0;
                at(2, 1) = 0.0;
                at(2, 2) = 1.0;
            }};
}

// The first n-1 equations are linear, x_k + sum - (n+1), and the last is prod - 1. All ones
// satisfies every equation (1 + n - (n+1) = 0), but that root need not be unique, so the table
// leaves root empty.
TestSystem brownAlmostLinear(int n) {
    return {n,
            [n](const double *x, double *f) {
                double sum = 0.0, prod = 1.0;
                for (int j = 0; j < n; ++j) {
                    sum += x[j];
                    prod *= x[j];
                }
                for (int k = 0; k < n - 1; ++k) f[k] = x[k] + sum - (n + 1);
                f[n - 1] = prod - 1.0;
            },
            [n](const double *x, double *J) {
                for (int k = 0; k < n - 1; ++k)
                    for (int j = 0; j < n; ++j) J[k + j * n] = (j == k) ? 2.0 : 1.0;
                // The last row is the derivative of the product: for each column j, the product of
                // every other component.
                for (int j = 0; j < n; ++j) {
                    double p = 1.0;
                    for (int i = 0; i < n; ++i)
                        if (i != j) p *= x[i];
                    J[(n - 1) + j * n] = p;
                }
            }};
}

// f_i = n - Σcos(x_j) + (i+1)(1 - cos x_i) - sin x_i. Differentiating the sum gives sin(x_j) in
// every entry, and only the diagonal adds (i+1)sin(x_i) - cos(x_i).
TestSystem trigonometric(int n) {
    return {n,
            [n](const double *x, double *f) {
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += std::cos(x[j]);
                for (int i = 0; i < n; ++i)
                    f[i] = n - sum + (i + 1) * (1.0 - std::cos(x[i])) - std::sin(x[i]);
            },
            [n](const double *x, double *J) {
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        J[i + j * n] = std::sin(x[j]) +
                                       (i == j ? (i + 1) * std::sin(x[i]) - std::cos(x[i]) : 0.0);
            }};
}

// Rebuilt on every call; the order of the rows must match Range(0, 8) and the name generator in
// the instantiation.
std::vector<Problem> problems() {
    // The standard Rosenbrock start (-1.2, 1.0), repeated for five pairs.
    std::vector<double> rosen10;
    for (int k = 0; k < 5; ++k) {
        rosen10.push_back(-1.2);
        rosen10.push_back(1.0);
    }
    return {
        {"ExtendedRosenbrock2", rosenbrock(2), {-1.2, 1.0}, true, {1.0, 1.0}},
        {"ExtendedRosenbrock10", rosenbrock(10), rosen10, true, std::vector<double>(10, 1.0)},
        {"PowellSingular", powellSingular(), {3.0, -1.0, 0.0, 1.0}, false, {}},
        {"PowellBadlyScaled", powellBadlyScaled(), {0.0, 1.0}, false, {}},
        {"Wood", wood(), {-3.0, -1.0, -3.0, -1.0}, false, {}},
        {"HelicalValley", helicalValley(), {-1.0, 0.0, 0.0}, true, {1.0, 0.0, 0.0}},
        {"BrownAlmostLinear10", brownAlmostLinear(10), std::vector<double>(10, 0.5), true, {}},
        {"Trigonometric10", trigonometric(10), std::vector<double>(10, 0.1), false, {}},
    };
}

// The scaled residual norm the solver's convergence test uses: rows scaled
// by the factors kept in the workspace.
double scaledResidual(const SolveResult &r, int n) {
    // Each residual is multiplied by work[20 + 6n + i]. For example, n = 2 reads work[32] and
    // work[33].
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = r.f[i] * r.work[20 + 6 * n + i];
        s += v * v;
    }
    return std::sqrt(s);
}

void checkOutcome(const Problem &p, const SolveResult &r, double tol, bool requireConvergence) {
    const int n = p.sys.n;
    // A loop that never ended leaves nothing to check, so this stops the test outright.
    ASSERT_TRUE(r.ended) << p.name << ": the calling loop did not end";
    // f as returned must be the residual at x.
    std::vector<double> fx(n);
    // The residual is recomputed at the returned x, so a returned f that belongs to some other
    // trial point is caught.
    p.sys.residual(r.x.data(), fx.data());
    if (r.info == NL_INFO_CONVERGED) {
        EXPECT_EQ(r.qiErr, 0) << p.name;
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(r.f[i], fx[i]) << p.name << " residual " << i;
        // The bound grows with the square root of the size. For n = 10 and tol = 1e-10 it is about
        // 3.16e-10.
        EXPECT_LE(scaledResidual(r, n), std::sqrt(double(n)) * tol) << p.name;
        for (size_t j = 0; j < p.root.size(); ++j) EXPECT_NEAR(r.x[j], p.root[j], 1e-6) << p.name;
    } else {
        // Any failure must both set qiErr and report info 2, 3 or 4.
        EXPECT_EQ(r.qiErr, 1) << p.name << " info " << r.info;
        EXPECT_TRUE(r.info >= 2 && r.info <= 4) << p.name << " info " << r.info;
        EXPECT_FALSE(requireConvergence) << p.name << " failed with info " << r.info;
    }
}

class MinpackProblems : public ::testing::TestWithParam<int> {};

TEST_P(MinpackProblems, AnalyticJacobianConvergesOrReportsFailure) {
    const Problem p = problems()[GetParam()];
    capturedLines().clear();
    const SolveResult r = solveSystem(p.sys, p.x0);
    // The tolerance given to checkOutcome is 1e-10, while opt here is left at its defaults.
    checkOutcome(p, r, 1e-10, p.mustConverge);
    if (r.info != NL_INFO_CONVERGED) {
        // Without the quiet flag, a failed solve must log the Newton-solver error line.
        EXPECT_TRUE(logged("\nERROR: Failed to solve nonlinear system using Newton solver."));
    }
}

TEST_P(MinpackProblems, NumericJacobianConvergesOrReportsFailure) {
    const Problem p = problems()[GetParam()];
    SolveOptions opt;
    // solverKind 2 is the numeric-Jacobian mode; the numeric case in the protocol tests passes no
    // Jacobian with this kind. The tolerance set here matches the 1e-8 given to checkOutcome.
    opt.solverKind = 2;
    opt.tolerance = 1e-8;
    const SolveResult r = solveSystem(p.sys, p.x0, opt);
    checkOutcome(p, r, 1e-8, false);
}

TEST_P(MinpackProblems, LoggingDoesNotChangeTheResult) {
    const Problem p = problems()[GetParam()];
    const SolveResult quietRun = solveSystem(p.sys, p.x0);
    SolveOptions opt;
    opt.logFlags = NL_LOG_RESULTS | NL_LOG_ITERATIONS | NL_LOG_DEBUG;
    const SolveResult loud = solveSystem(p.sys, p.x0, opt);
    // The vectors are compared exactly rather than within a tolerance, so turning on every log
    // flag must not change a single iterate.
    EXPECT_EQ(quietRun.info, loud.info) << p.name;
    EXPECT_EQ(quietRun.x, loud.x) << p.name;
    EXPECT_EQ(quietRun.f, loud.f) << p.name;
}

// Range(0, 8) must equal the number of rows in problems().
INSTANTIATE_TEST_SUITE_P(Hybrj, MinpackProblems, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int> &info) { return problems()[info.param].name; });

}  // namespace
