// The dense linear-system solver: LU path, minimum-norm path with rank
// determination, refusal of inconsistent singular systems, and the refusal
// of a system whose equilibration fails.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver_fixture.h"
#include "arrays/linear_solver.h"

namespace {

// One row of the table: the matrix and right-hand side to pass, the flags, and what the solver
// must report; an empty vector or a zero statusFactor turns the matching check off.
struct LinearCase {
    const char *name;
    // Going by the case names and comments, bit 1 asks for the minimum-norm path and bit 2 for
    // equilibration, so 3 asks for both.
    int flags;
    std::vector<double> a;  // column-major n x n
    std::vector<double> b;
    bool refused;
    std::vector<double> x;  // expected solution when accepted
    int statusFactor;       // factorisation left in force: 1 LU, 2 complete orthogonal
    // Compared with intWork[n], intWork[n+1], and so on, the slots after the first n entries of
    // the integer workspace.
    std::vector<int> marks; // variables that cannot be uniquely computed
};

// The table is rebuilt on every call and indexed by the test parameter, so its nine rows must stay
// in step with Range(0, 9) below.
std::vector<LinearCase> cases() {
    return {
        {"WellConditionedUsesLu", 0, {4, 1, 2, 3}, {10, 5}, false, {2, 1}, 1, {0, 0}},
        {"WellConditionedEquilibrated", 2, {4, 1, 2, 3}, {10, 5}, false, {2, 1}, 1, {0, 0}},
        {"MinimumNormFlagFullRank", 3, {1, 3, 2, 4}, {5, 11}, false, {1, 2}, 2, {0, 0}},
        // identical rows, consistent right-hand side: minimum-norm solution
        {"SingularConsistent", 3, {1, 1, 1, 1}, {2, 2}, false, {1, 1}, 2, {0, 1}},
        {"SingularConsistentWithoutFlag", 0, {1, 1, 1, 1}, {2, 2}, false, {1, 1}, 2, {0, 1}},
        {"SingularInconsistent", 3, {1, 1, 1, 1}, {1, 2}, true, {}, 2, {}},
        // zero row: equilibration fails; without the minimum-norm flag it is refused
        {"ZeroRowWithoutMinNormFlag", 2, {1, 0, 2, 0}, {3, 1}, true, {}, 0, {}},
        {"ZeroMatrixMinNorm", 3, {0}, {1}, true, {}, 2, {}},
        {"IllConditionedSwitchesToMinNorm", 0, {1, 1, 1, 1 + 1e-12}, {2, 2}, false, {1, 1}, 2, {}},
    };
}

class LinearSolverCases : public ::testing::TestWithParam<int> {};

TEST_P(LinearSolverCases, SolvesOrRefuses) {
    const LinearCase c = cases()[GetParam()];
    const int n = static_cast<int>(c.b.size());
    std::vector<double> work(linearSolverWorkLength(n), 0.0);
    std::vector<int> intWork(linearSolverIntWorkLength(n), 0);
    // The solver overwrites the right-hand side in place with the solution, so x starts as a copy
    // of b.
    std::vector<double> x = c.b;
    // Kept as a separate copy so that the check after the call can prove the solver left the
    // caller's matrix unchanged.
    const std::vector<double> a = c.a;
    int system = 7, flags = c.flags, status = 0, failed = 0, zero = 0;
    double time = 1.5;
    // Cleared so that the empty-log check for the LU cases sees only what this call wrote.
    capturedLines().clear();
    solveLinearSystem(&system, &flags, a.data(), &n, &n, x.data(), &time, &zero, &zero, work.data(),
                      intWork.data(), &status, &failed);
    EXPECT_EQ(a, c.a) << "the matrix is not modified";
    EXPECT_EQ(failed, c.refused ? 1 : 0);
    if (c.statusFactor) {
        // Only the low two bits of status name the factorisation left in force; any other bits are
        // ignored here.
        EXPECT_EQ(status & 3, c.statusFactor);
    }
    if (!c.refused) {
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], c.x[i], 1e-9) << i;
        for (size_t i = 0; i < c.marks.size(); ++i) EXPECT_EQ(intWork[n + i], c.marks[i]) << i;
    }
    // A well-conditioned system solved by LU must log nothing.
    if (c.statusFactor == 1) {
        EXPECT_TRUE(capturedLines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinearSolverCases, ::testing::Range(0, 9),
                         [](const ::testing::TestParamInfo<int> &info) { return cases()[info.param].name; });

// Both calls share status and the workspaces, so the second call sees whatever the first left
// behind. The inverse of [[1,2],[3,4]] is [[-2,1],[1.5,-0.5]], so b1 = e1 must become its first
// column (-2, 1.5) and b2 = e2 its second column (1, -0.5).
TEST(LinearSolver, ReusesTheFactorisationInForce) {
    const int n = 2;
    const double a[4] = {1, 3, 2, 4};  // [[1,2],[3,4]]
    std::vector<double> work(linearSolverWorkLength(n));
    std::vector<int> intWork(linearSolverIntWorkLength(n));
    int system = 0, flags = 3, status = 0, failed = 0, zero = 0;
    double time = 0;
    double b1[2] = {1, 0}, b2[2] = {0, 1};
    solveLinearSystem(&system, &flags, a, &n, &n, b1, &time, &zero, &zero, work.data(), intWork.data(),
                      &status, &failed);
    solveLinearSystem(&system, &flags, a, &n, &n, b2, &time, &zero, &zero, work.data(), intWork.data(),
                      &status, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_NEAR(b1[0], -2.0, 1e-14);
    EXPECT_NEAR(b1[1], 1.5, 1e-14);
    EXPECT_NEAR(b2[0], 1.0, 1e-14);
    EXPECT_NEAR(b2[1], -0.5, 1e-14);
}

// A NaN right-hand side must be reported component by component, numbered from 1 and tagged with
// the system number, and must set failed.
TEST(LinearSolver, NonFiniteRightHandSideIsReported) {
    const int n = 1;
    const double a[1] = {2};
    std::vector<double> work(linearSolverWorkLength(n));
    std::vector<int> intWork(linearSolverIntWorkLength(n));
    int system = 3, flags = 0, status = 0, failed = 0, zero = 0;
    double time = 0;
    double b[1] = {NAN};
    capturedLines().clear();
    solveLinearSystem(&system, &flags, a, &n, &n, b, &time, &zero, &zero, work.data(), intWork.data(),
                      &status, &failed);
    EXPECT_TRUE(logged("Rhs component 1 of system 3 is nan"));
    EXPECT_TRUE(logged("Solution component 1 of system 3 is nan"));
    EXPECT_EQ(failed, 1);
}

}  // namespace
