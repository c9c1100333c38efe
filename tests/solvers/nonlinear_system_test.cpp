// The routine that runs a model's non-linear system: small systems that are
// solved, that have no solution, and whose residual raises a model error at
// some point; the model's decisions after a failure; the capacity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "solvers/nonlinear_system.h"
#include "support/messages.h"

namespace {

using Residual = std::function<void(const double *x, double *f)>;
using Jacobian = std::function<void(const double *x, double *J)>;

// A model with one system: its arrays, the residual it supplies, and a record
// of every evaluation (the status it was asked with and the x it saw).
struct TestModel {
    int n;
    Residual residual;
    Jacobian jacobian;
    std::vector<int> raiseAt;           // 1-based evaluations that raise a model error
    std::vector<int> raiseAtEnd;        // 1-based final evaluations (status 0) that raise
    int errorWordAt = 0;                // 1-based evaluation that sets the error word, as a model statement may
    double shift = 0.0;                 // solve f(x) - shift*f(x_start) = 0 through the adjust hook
    int leaveAfterFailure = 0;
    int moveFailure = 0;                // move the failure to heldWord, as a fixed-point iteration does
    double tolerance = 1e-10;           // the fine tolerance is a hundredth of it
    bool repeatable = false;            // declare the residuals repeatable

    std::vector<double> x, f, J, work;
    std::vector<int32_t> intWork;
    std::vector<double> startResiduals;
    int32_t errorWord = 0;
    int32_t heldWord = 0;
    int32_t reportedOnce = 0;
    std::vector<int32_t> statuses;
    std::vector<std::vector<double>> points;
    int endEvaluations = 0;
    int adjusted = 0;
    int32_t residualCounts[3] = {0, 0, 0};
    int32_t jacobianCounts[3] = {0, 0, 0};
    int32_t solveCounts[3] = {0, 0, 0};

    TestModel(int n_, Residual r, Jacobian j, std::vector<double> x0)
        : n(n_), residual(std::move(r)), jacobian(std::move(j)), x(std::move(x0)), f(n_, 0.0),
          J(static_cast<size_t>(n_) * n_, 0.0), work(nonlinearWorkLength(n_), 0.0),
          intWork(nonlinearIntWorkLength(n_), 0) {}

    static void evaluate(void *c, int32_t status) {
        auto *m = static_cast<TestModel *>(c);
        m->statuses.push_back(status);
        m->points.push_back(m->x);
        const int count = static_cast<int>(m->statuses.size());
        if (status == 0) ++m->endEvaluations;
        if (count == m->errorWordAt) m->errorWord = 1;
        for (int k : m->raiseAt)
            if (k == count) raiseError("residual not defined here");
        if (status == 0)
            for (int k : m->raiseAtEnd)
                if (k == m->endEvaluations) raiseError("residual not defined here");
        m->residual(m->x.data(), m->f.data());
        if (nonlinearStatusWantsJacobian(status)) m->jacobian(m->x.data(), m->J.data());
    }
    static void adjust(void *c, int32_t) {
        auto *m = static_cast<TestModel *>(c);
        ++m->adjusted;
        if (m->shift == 0.0) return;
        if (m->startResiduals.empty()) m->startResiduals = m->f;
        for (int i = 0; i < m->n; i++) m->f[i] -= m->shift * m->startResiduals[i];
    }
    static int carryOn(void *c) {
        auto *m = static_cast<TestModel *>(c);
        if (m->moveFailure) {
            m->heldWord = m->errorWord;
            m->errorWord = 0;
        }
        return !m->leaveAfterFailure;
    }

    NonlinearSystemResult solve(int system = 1, int systemCount = 2, int logFlags = 0, int32_t *info = nullptr) {
        NonlinearSystem sys{system,       systemCount,   n,        1,      "Tag: test.nonlinear[1]",
                            nullptr,      nullptr,       evaluate, adjust, carryOn,
                            residualCounts, jacobianCounts, solveCounts};
        sys.residualsRepeatable = repeatable;
        NonlinearSolveOptions options{};
        options.tolerance = tolerance;
        options.fineTolerance = 0.01 * tolerance;
        options.logFlags = logFlags;
        options.time = 0.5;
        options.simulating = 1;
        options.reportedOnce = &reportedOnce;
        options.errorWord = &errorWord;
        options.failureHeld = &heldWord;
        return solveNonlinearSystem(sys, {x.data(), f.data(), J.data(), work.data(), intWork.data()}, this, options,
                                    info);
    }
};

struct Case {
    const char *name;
    int n;
    Residual residual;
    Jacobian jacobian;
    std::vector<double> x0;
    std::vector<int> raiseAt;
    NonlinearSystemResult expected;
    std::vector<double> solution;       // when solved
    const char *loggedLine;             // a line the solve must log (may be null)
};

const double root2 = std::sqrt(2.0);

const Case cases[] = {
    {"ScalarRoot", 1, [](const double *x, double *f) { f[0] = x[0] * x[0] - 2.0; },
     [](const double *x, double *J) { J[0] = 2.0 * x[0]; }, {1.0}, {}, NL_SYSTEM_SOLVED, {root2}, nullptr},
    {"CircleAndLine", 2,
     [](const double *x, double *f) {
         f[0] = x[0] * x[0] + x[1] * x[1] - 4.0;
         f[1] = x[0] - x[1];
     },
     [](const double *x, double *J) {
         J[0] = 2.0 * x[0];
         J[1] = 1.0;
         J[2] = 2.0 * x[1];
         J[3] = -1.0;
     },
     {1.0, 0.5}, {}, NL_SYSTEM_SOLVED, {root2, root2}, nullptr},
    {"ThreeCoupled", 3,
     [](const double *x, double *f) {
         f[0] = x[0] + x[1] * x[2] - 7.0;
         f[1] = x[1] * x[1] - 4.0;
         f[2] = x[2] + x[0] - 4.0;
     },
     [](const double *x, double *J) {
         J[0] = 1.0, J[1] = 0.0, J[2] = 1.0;
         J[3] = x[2], J[4] = 2.0 * x[1], J[5] = 0.0;
         J[6] = x[1], J[7] = 0.0, J[8] = 1.0;
     },
     {0.5, 1.5, 2.5}, {}, NL_SYSTEM_SOLVED, {1.0, 2.0, 3.0}, nullptr},
    {"ScalarWithoutRoot", 1, [](const double *x, double *f) { f[0] = x[0] * x[0] + 1.0; },
     [](const double *x, double *J) { J[0] = 2.0 * x[0]; }, {1.0}, {}, NL_SYSTEM_FAILED, {}, nullptr},
    {"PairWithoutRoot", 2,
     [](const double *x, double *f) {
         f[0] = x[0] * x[0] + x[1] * x[1] + 1.0;
         f[1] = x[0] - x[1];
     },
     [](const double *x, double *J) {
         J[0] = 2.0 * x[0];
         J[1] = 1.0;
         J[2] = 2.0 * x[1];
         J[3] = -1.0;
     },
     {1.0, 0.5}, {}, NL_SYSTEM_FAILED, {}, nullptr},
    {"ScalarErrorAtFirstTrialPoint", 1, [](const double *x, double *f) { f[0] = x[0] * x[0] - 2.0; },
     [](const double *x, double *J) { J[0] = 2.0 * x[0]; }, {1.0}, {2}, NL_SYSTEM_SOLVED, {root2},
     "Non-linear solver will attempt to handle this problem.\n"},
    {"ScalarNaNResidualOnTheWay", 1, [](const double *x, double *f) { f[0] = x[0] > 1.3 ? std::nan("") : std::exp(x[0]) - 3.0; },
     [](const double *x, double *J) { J[0] = std::exp(x[0]); }, {0.0}, {}, NL_SYSTEM_SOLVED, {std::log(3.0)},
     "Residual was NaN or Inf.\n"},
    {"ScalarErrorAtStartValues", 1, [](const double *x, double *f) { f[0] = x[0] * x[0] * x[0] - 8.0; },
     [](const double *x, double *J) { J[0] = 3.0 * x[0] * x[0]; }, {1.0}, {1}, NL_SYSTEM_SOLVED, {2.0},
     "First evaluation failed for non-linear solver.\n"},
    {"PairErrorAtStartValues", 2,
     [](const double *x, double *f) {
         f[0] = x[0] * x[0] + x[1] * x[1] - 4.0;
         f[1] = x[0] - x[1];
     },
     [](const double *x, double *J) {
         J[0] = 2.0 * x[0];
         J[1] = 1.0;
         J[2] = 2.0 * x[1];
         J[3] = -1.0;
     },
     {1.0, 0.5}, {1}, NL_SYSTEM_SOLVED, {root2, root2}, "First evaluation failed for non-linear solver.\n"},
};

class NonlinearSystemCases : public ::testing::TestWithParam<Case> {};

TEST_P(NonlinearSystemCases, EndsWithTheSolversVerdictAndTheModelAtTheLastPoint) {
    const Case &c = GetParam();
    TestModel m(c.n, c.residual, c.jacobian, c.x0);
    m.raiseAt = c.raiseAt;
    capturedLines().clear();
    int32_t info = -100;
    const NonlinearSystemResult result = m.solve(1, 2, 0, &info);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(info == NL_INFO_CONVERGED, c.expected == NL_SYSTEM_SOLVED);
    EXPECT_EQ(m.errorWord, c.expected == NL_SYSTEM_SOLVED ? 0 : 1);
    // The solve starts with the residuals and Jacobian at the start values
    // and ends with one evaluation at the x the solver left.
    ASSERT_GE(m.statuses.size(), 2u);
    EXPECT_EQ(m.statuses.front(), -11);
    EXPECT_EQ(m.statuses.back(), 0);
    EXPECT_EQ(m.endEvaluations, 1);
    EXPECT_EQ(m.points.back(), m.x);
    // The adjust hook sees every evaluation except the final one.
    EXPECT_EQ(m.adjusted, static_cast<int>(m.statuses.size()) - 1);
    if (c.expected == NL_SYSTEM_SOLVED) {
        for (int i = 0; i < c.n; i++) EXPECT_NEAR(m.x[i], c.solution[i], 1e-8) << "unknown " << i;
    }
    if (c.loggedLine) {
        EXPECT_TRUE(logged(c.loggedLine));
    }
}

// The routine sets VexNL up once per solve and then makes only the round
// trips; a model that calls VexNL itself in every round trip must see the
// same solve to the bit: the same points, residuals, workspace, verdict,
// counters and log lines (with every log flag on, so the reports and
// iteration lines are compared too). A coarse tolerance, so that the solves
// end where the set-up's tolerances put their end.
TEST_P(NonlinearSystemCases, SolvesToTheBitAsAModelCallingTheSolverItself) {
    const Case &c = GetParam();
    const int logFlags = NL_LOG_RESULTS | NL_LOG_ITERATIONS;
    const double tolerance = 1e-3;
    TestModel routine(c.n, c.residual, c.jacobian, c.x0);
    routine.raiseAt = c.raiseAt;
    routine.tolerance = tolerance;
    capturedLines().clear();
    int32_t routineInfo = -100;
    routine.solve(1, 2, logFlags, &routineInfo);
    const std::vector<CapturedLine> routineLines = capturedLines();

    TestModel own(c.n, c.residual, c.jacobian, c.x0);
    own.raiseAt = c.raiseAt;
    capturedLines().clear();
    int32_t status = -11, info = -100;
    for (;;) {
        const int32_t asked = status;
        const int held = status == 0 && (own.errorWord != 0 || own.heldWord != 0);
        nonlinearEvaluateTrapped(&status, logFlags, [&] { TestModel::evaluate(&own, asked); }, held);
        if (status == 0) break;
        TestModel::adjust(&own, status);
        VexNL(&status, 1, c.n, own.x.data(), own.f.data(), own.J.data(), nullptr, nullptr, 0, tolerance,
              0.01 * tolerance, &info,
              own.work.data(), nonlinearWorkLength(c.n), own.intWork.data(), logFlags, 0, 1, 0.5, own.residualCounts,
              own.jacobianCounts, 2, nullptr, nullptr, &own.errorWord, "Tag: test.nonlinear[1]", 1,
              &own.reportedOnce, 0);
        if (own.errorWord != 0 && !TestModel::carryOn(&own)) break;
    }

    EXPECT_EQ(routineInfo, info);
    EXPECT_EQ(routine.errorWord, own.errorWord);
    EXPECT_EQ(routine.statuses, own.statuses);
    ASSERT_EQ(routine.points.size(), own.points.size());
    for (size_t k = 0; k < own.points.size(); ++k)
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(std::memcmp(&routine.points[k][i], &own.points[k][i], sizeof(double)), 0)
                << "evaluation " << k << ", unknown " << i;
    EXPECT_EQ(std::memcmp(routine.f.data(), own.f.data(), sizeof(double) * c.n), 0);
    EXPECT_EQ(std::memcmp(routine.work.data(), own.work.data(), sizeof(double) * own.work.size()), 0);
    EXPECT_EQ(routine.intWork, own.intWork);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(routine.residualCounts[k], own.residualCounts[k]);
        EXPECT_EQ(routine.jacobianCounts[k], own.jacobianCounts[k]);
    }
    const std::vector<CapturedLine> &ownLines = capturedLines();
    ASSERT_EQ(routineLines.size(), ownLines.size());
    for (size_t k = 0; k < ownLines.size(); ++k) EXPECT_EQ(routineLines[k].text, ownLines[k].text) << "line " << k;
    EXPECT_FALSE(ownLines.empty());
}

INSTANTIATE_TEST_SUITE_P(Systems, NonlinearSystemCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A system whose residuals repeat at a repeated point is solved as one
// whose residuals are not declared so, to the bit (the unknowns, the
// residuals the model is left with, the verdict), with fewer evaluations
// when the plain solve evaluates a point twice in a row; and no point is
// then evaluated twice in a row unless the Jacobian is wanted there.
TEST_P(NonlinearSystemCases, RepeatableResidualsGiveTheSameSolveToTheBit) {
    const Case &c = GetParam();
    TestModel plain(c.n, c.residual, c.jacobian, c.x0);
    plain.raiseAt = c.raiseAt;
    int32_t plainInfo = -100;
    const NonlinearSystemResult plainResult = plain.solve(1, 2, 0, &plainInfo);

    TestModel repeatable(c.n, c.residual, c.jacobian, c.x0);
    repeatable.raiseAt = c.raiseAt;
    repeatable.repeatable = true;
    int32_t info = -100;
    EXPECT_EQ(repeatable.solve(1, 2, 0, &info), plainResult);
    EXPECT_EQ(info, plainInfo);
    EXPECT_EQ(repeatable.errorWord, plain.errorWord);
    EXPECT_EQ(std::memcmp(repeatable.x.data(), plain.x.data(), sizeof(double) * c.n), 0);
    EXPECT_EQ(std::memcmp(repeatable.f.data(), plain.f.data(), sizeof(double) * c.n), 0);

    // A repeat: the point of the evaluation before, which did not raise
    // (evaluation k + 1 in the 1-based count of raiseAt), without the Jacobian.
    auto repeats = [&](const TestModel &m, size_t k) {
        return m.points[k] == m.points[k - 1] && !nonlinearStatusWantsJacobian(m.statuses[k]) &&
               std::find(c.raiseAt.begin(), c.raiseAt.end(), static_cast<int>(k)) == c.raiseAt.end();
    };
    int plainRepeats = 0;
    for (size_t k = 1; k < plain.points.size(); ++k) plainRepeats += repeats(plain, k);
    for (size_t k = 1; k < repeatable.points.size(); ++k) EXPECT_FALSE(repeats(repeatable, k)) << "evaluation " << k;
    if (plainRepeats > 0)
        EXPECT_LT(repeatable.statuses.size(), plain.statuses.size());
    else
        EXPECT_EQ(repeatable.statuses, plain.statuses);
}

// Solves that start where the solver cannot move: at an exact root, and at
// the solution the solver gave from elsewhere, where the residual is not 0. Declared repeatable, such a
// solve evaluates once (with the Jacobian) and makes one round trip; the
// plain solve evaluates that same point three times: the start, the trial
// point the step rounds back to, and the end.
struct StillStart {
    const char *name;
    Residual residual;
    Jacobian jacobian;
    double from;       // the solver's solution from here is the start
};

class NonlinearSystemStillStart : public ::testing::TestWithParam<StillStart> {};

TEST_P(NonlinearSystemStillStart, IsSolvedWithOneEvaluation) {
    const StillStart &c = GetParam();
    TestModel first(1, c.residual, c.jacobian, {c.from});
    ASSERT_EQ(first.solve(), NL_SYSTEM_SOLVED);
    const double start = first.x[0];

    TestModel plain(1, c.residual, c.jacobian, {start});
    ASSERT_EQ(plain.solve(), NL_SYSTEM_SOLVED);
    ASSERT_EQ(plain.points.size(), 3u);
    for (const std::vector<double> &point : plain.points) ASSERT_EQ(point[0], start);

    TestModel repeatable(1, c.residual, c.jacobian, {start});
    repeatable.repeatable = true;
    int32_t info = -100;
    EXPECT_EQ(repeatable.solve(1, 2, 0, &info), NL_SYSTEM_SOLVED);
    EXPECT_EQ(info, NL_INFO_CONVERGED);
    EXPECT_EQ(repeatable.statuses, std::vector<int32_t>{-11});
    EXPECT_EQ(repeatable.residualCounts[0], 1);
    EXPECT_EQ(repeatable.jacobianCounts[0], 1);
    EXPECT_EQ(std::memcmp(&repeatable.x[0], &plain.x[0], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&repeatable.f[0], &plain.f[0], sizeof(double)), 0);

    // With the iteration log on, the trial is made and shown.
    TestModel logged(1, c.residual, c.jacobian, {start});
    logged.repeatable = true;
    logged.solve(1, 2, NL_LOG_ITERATIONS);
    EXPECT_EQ(logged.residualCounts[0], plain.residualCounts[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, NonlinearSystemStillStart,
    ::testing::Values(StillStart{"ExactRoot", [](const double *x, double *f) { f[0] = x[0] * x[0] - 4.0; },
                                 [](const double *x, double *J) { J[0] = 2.0 * x[0]; }, 2.0},
                      // sqrt(5) rounded, where the residual is 8.9e-16: the
                      // solver's step from there rounds to no move.
                      StillStart{"RoundedRoot", [](const double *x, double *f) { f[0] = x[0] * x[0] - 5.0; },
                                 [](const double *x, double *J) { J[0] = 2.0 * x[0]; }, 1.0}),
    [](const ::testing::TestParamInfo<StillStart> &info) { return std::string(info.param.name); });

Residual scalarWithoutRoot() {
    return [](const double *x, double *f) { f[0] = x[0] * x[0] + 1.0; };
}
Jacobian scalarSlope() {
    return [](const double *x, double *J) { J[0] = 2.0 * x[0]; };
}
Residual scalarRoot2() {
    return [](const double *x, double *f) { f[0] = x[0] * x[0] - 2.0; };
}

TEST(NonlinearSystem, ModelLeavingAfterFailureSkipsTheFinalEvaluation) {
    TestModel m(1, scalarWithoutRoot(), scalarSlope(), {1.0});
    m.leaveAfterFailure = 1;
    EXPECT_EQ(m.solve(), NL_SYSTEM_LEFT);
    EXPECT_EQ(m.errorWord, 1);
    EXPECT_EQ(m.endEvaluations, 0);
}

TEST(NonlinearSystem, CountersHoldEveryEvaluationWhenTheModelLeavesInTheMiddleOfASolve) {
    // The model's error word is set by the second evaluation, while the
    // solver still asks for more: the model leaves after that round trip.
    TestModel m(1, scalarRoot2(), scalarSlope(), {1.0});
    m.leaveAfterFailure = 1;
    m.errorWordAt = 2;
    EXPECT_EQ(m.solve(1, 2), NL_SYSTEM_LEFT);
    ASSERT_EQ(m.statuses.size(), 2u);
    EXPECT_GT(m.statuses.back(), 0);
    EXPECT_EQ(m.residualCounts[0], 2);
    int jacobians = 0;
    for (int32_t status : m.statuses) jacobians += nonlinearStatusWantsJacobian(status) ? 1 : 0;
    EXPECT_EQ(m.jacobianCounts[0], jacobians);
}

TEST(NonlinearSystem, FailedFinalEvaluationKeepsAFailureOnRecord) {
    // The model moves the solver's failure to its own word; the evaluation at
    // the last x then raises: the solve ends with the failure (no new start)
    // and says that the evaluation failed.
    TestModel m(1, scalarWithoutRoot(), scalarSlope(), {1.0});
    m.moveFailure = 1;
    m.raiseAtEnd = {1};
    capturedLines().clear();
    EXPECT_EQ(m.solve(), NL_SYSTEM_FAILED);
    EXPECT_EQ(m.errorWord, 0);
    EXPECT_EQ(m.heldWord, 1);
    EXPECT_EQ(m.endEvaluations, 1);
    EXPECT_TRUE(logged("First evaluation failed for non-linear solver.\n"));
}

TEST(NonlinearSystem, FailedFinalEvaluationAfterConvergenceStartsAgain) {
    TestModel m(1, scalarRoot2(), scalarSlope(), {1.0});
    m.raiseAtEnd = {1};
    capturedLines().clear();
    EXPECT_EQ(m.solve(), NL_SYSTEM_SOLVED);
    EXPECT_EQ(m.endEvaluations, 2);
    EXPECT_EQ(std::count(m.statuses.begin(), m.statuses.end(), -11), 1);
    EXPECT_TRUE(logged("First evaluation failed for non-linear solver.\n"));
    EXPECT_NEAR(m.x[0], root2, 1e-8);
}

TEST(NonlinearSystem, ShiftedResidualsAreWhatTheSolverSolves) {
    // x^2 - 2 - 0.5*(1 - 2) = 0 from x = 1.
    TestModel m(1, scalarRoot2(), scalarSlope(), {1.0});
    m.shift = 0.5;
    EXPECT_EQ(m.solve(), NL_SYSTEM_SOLVED);
    EXPECT_NEAR(m.x[0], std::sqrt(1.5), 1e-8);
}

TEST(NonlinearSystem, SystemBeyondTheModelsCapacityIsNotSolved) {
    TestModel m(1, scalarRoot2(), scalarSlope(), {1.0});
    capturedLines().clear();
    EXPECT_EQ(m.solve(3, 2), NL_SYSTEM_NO_CAPACITY);
    EXPECT_EQ(m.statuses.size(), 1u);
    EXPECT_EQ(m.x[0], 1.0);
    EXPECT_EQ(m.residualCounts[2], 0);
    EXPECT_TRUE(logged("Internal error: The capacity for solving nonlinear systems of equations, QNLmax, needs to "
                       "be increased"));
}

TEST(NonlinearSystem, CountsSolvesForTheSummaryOnlyWhenAskedAndEvaluationsAlways) {
    TestModel quiet(1, scalarRoot2(), scalarSlope(), {1.0});
    quiet.solve(2, 2, 0);
    EXPECT_EQ(quiet.solveCounts[1], 0);
    // Every evaluation the solver saw, i.e. all but the final one.
    EXPECT_EQ(quiet.residualCounts[1], static_cast<int32_t>(quiet.statuses.size()) - 1);
    EXPECT_GE(quiet.jacobianCounts[1], 1);
    TestModel counted(1, scalarRoot2(), scalarSlope(), {1.0});
    counted.solve(2, 2, NL_LOG_SUMMARY);
    EXPECT_EQ(counted.solveCounts[1], 1);
    EXPECT_EQ(counted.solveCounts[0], 0);
}

TEST(NonlinearSystem, WorkspaceIsClearedToTheLengthsOfItsUnknowns) {
    // One element beyond each array must stay untouched.
    std::vector<double> work(nonlinearWorkLength(3) + 1, 7.0);
    std::vector<int32_t> intWork(nonlinearIntWorkLength(3) + 1, 7);
    nonlinearWorkspaceClear(work.data(), intWork.data(), 3);
    EXPECT_EQ(std::count(work.begin(), work.end(), 0.0), 3 * 18 / 2 + 20);
    EXPECT_EQ(std::count(intWork.begin(), intWork.end(), 0), 23);
    EXPECT_EQ(work.back(), 7.0);
    EXPECT_EQ(intWork.back(), 7);
}

}  // namespace
