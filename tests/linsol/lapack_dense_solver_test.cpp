// The LAPACK dense solver driven through the generic SUNDIALS linear-solver
// interface, beside SUNDIALS' own dense solver on the same systems, and inside
// CVODE on a stiff problem.
#include "linsol/lapack_dense_solver.h"
#include "stiff_integration.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace {

// Each test gets its own SUNDIALS context, which every matrix, vector and solver below is made in.
class SundialsContext : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SUNContext_Create(nullptr, &context), 0); }
    void TearDown() override { SUNContext_Free(&context); }

    // A dense matrix from its rows.
    SUNMatrix matrix(int rows, int columns, const std::vector<double> &byRows) {
        SUNMatrix A = SUNDenseMatrix(rows, columns, context);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) SM_ELEMENT_D(A, i, j) = byRows[(size_t)(i * columns + j)];
        return A;
    }

    N_Vector vector(const std::vector<double> &values) {
        N_Vector v = N_VNew_Serial((sunindextype)values.size(), context);
        std::copy(values.begin(), values.end(), N_VGetArrayPointer(v));
        return v;
    }

    SUNContext context = nullptr;
};

// One square system with either its exact solution or the 1-based column at which factorisation
// meets a zero pivot.
struct LinearSystem {
    const char *name;
    int n;
    std::vector<double> byRows;
    std::vector<double> solution;  // for a regular matrix
    int zeroPivotColumn;           // from 1, 0 for a regular matrix
};

// Each solution is exact for its row-major matrix because rightHandSide builds b from it. In
// "diagonally dominant", b = {4 - 2, 1 - 10 + 6, -4 + 18} = {2, -3, 14}.
const LinearSystem linearSystems[] = {
    {"diagonally dominant", 3, {4, 1, 0, 1, 5, 2, 0, 2, 6}, {1, -2, 3}, 0},
    {"one by one", 1, {-2.5}, {4}, 0},
    {"zero leading pivot", 3, {0, 2, 1, 3, 1, -1, 1, -1, 4}, {2, 1, -1}, 0},
    // Without row interchanges the tiny pivots would blow up the factors.
    {"tiny diagonal",
     4,
     {1e-13, 1, 0, 0, 0, 1e-13, 1, 0, 0, 0, 1e-13, 1, 1, 0, 0, 1e-13},
     {1, 2, 3, 4},
     0},
    // Mostly zeros, as the units' Jacobians are.
    {"sparse chain",
     8,
     {4, 1, 0, 0, 0, 0, 0, 0, 0, 3, -1, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 1, 0, 0, 0, -2, 1, 0, 0, 0,
      1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 1, 2},
     {1, -1, 0.5, 2, -3, 0, 4, 0.25},
     0},
    {"zero second column", 3, {1, 0, 2, 3, 0, 1, 2, 0, 5}, {}, 2},
    // The elimination leaves an exact zero: the multipliers 1/4 and 1/2 are exact.
    {"third column the sum of the others", 3, {1, 2, 3, 2, 1, 3, 4, 4, 8}, {}, 3},
    {"zero matrix", 2, {0, 0, 0, 0}, {}, 1},
};

// The right-hand side A x of the table's solution.
std::vector<double> rightHandSide(const LinearSystem &s) {
    // solution must hold n entries, so this is only called for regular systems; singular rows
    // leave solution empty.
    std::vector<double> b((size_t)s.n, 0.0);
    for (int i = 0; i < s.n; ++i)
        for (int j = 0; j < s.n; ++j) b[(size_t)i] += s.byRows[(size_t)(i * s.n + j)] * s.solution[(size_t)j];
    return b;
}

using LapackDenseSolver = SundialsContext;

TEST_F(LapackDenseSolver, FactorisesAndSolvesAsSundialsDenseSolverDoes) {
    for (const LinearSystem &s : linearSystems) {
        SCOPED_TRACE(s.name);
        SUNMatrix ours = matrix(s.n, s.n, s.byRows);
        SUNMatrix theirs = matrix(s.n, s.n, s.byRows);
        N_Vector y = N_VNew_Serial(s.n, context);
        // y only gives the solvers their length; neither writes to it.
        SUNLinearSolver lapack = lapackDenseSolver(y, ours, context);
        SUNLinearSolver dense = SUNLinSol_Dense(y, theirs, context);
        ASSERT_NE(lapack, nullptr);
        ASSERT_NE(dense, nullptr);
        // Both report the same SUNLinearSolver_Type, so CVODE treats them alike.
        EXPECT_EQ(SUNLinSolGetType(lapack), SUNLinSolGetType(dense));
        EXPECT_EQ(SUNLinSolInitialize(lapack), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolInitialize(dense), SUNLS_SUCCESS);

        int setup = SUNLinSolSetup(lapack, ours);
        EXPECT_EQ(setup, SUNLinSolSetup(dense, theirs));
        // After setup, the last flag carries the column of the zero pivot, or 0 on success. The
        // LAPACK solver must agree with SUNDIALS' dense solver on both.
        EXPECT_EQ(SUNLinSolLastFlag(lapack), SUNLinSolLastFlag(dense));
        if (s.zeroPivotColumn) {
            // Recoverable for CVODE, which then tries a smaller step.
            EXPECT_EQ(setup, SUNLS_LUFACT_FAIL);
            EXPECT_GT(setup, 0);
            // In "third column the sum of the others" the first two eliminations leave an exact
            // zero in column 3, so the flag is 3. The "zero matrix" fails at column 1.
            EXPECT_EQ(SUNLinSolLastFlag(lapack), s.zeroPivotColumn);
        } else {
            ASSERT_EQ(setup, SUNLS_SUCCESS);
            std::vector<double> b = rightHandSide(s);
            N_Vector rhs = vector(b);
            N_Vector x = N_VNew_Serial(s.n, context);
            N_Vector xDense = N_VNew_Serial(s.n, context);
            // The tolerance scales with the expected value, so an expected 0, as in "sparse
            // chain", must come out as exactly zero.
            EXPECT_EQ(SUNLinSolSolve(lapack, ours, x, rhs, 0.0), SUNLS_SUCCESS);
            EXPECT_EQ(SUNLinSolLastFlag(lapack), SUNLS_SUCCESS);
            ASSERT_EQ(SUNLinSolSolve(dense, theirs, xDense, rhs, 0.0), SUNLS_SUCCESS);
            // A second solve with the same factors, in place.
            EXPECT_EQ(SUNLinSolSolve(lapack, ours, rhs, rhs, 0.0), SUNLS_SUCCESS);
            for (int i = 0; i < s.n; ++i) {
                SCOPED_TRACE(i);
                double expected = s.solution[(size_t)i];
                EXPECT_NEAR(NV_Ith_S(x, i), expected, 1e-12 * std::fabs(expected));
                EXPECT_NEAR(NV_Ith_S(x, i), NV_Ith_S(xDense, i), 1e-12 * std::fabs(expected));
                // The in-place solve from the same factors must reproduce x exactly, not just
                // closely.
                EXPECT_EQ(NV_Ith_S(rhs, i), NV_Ith_S(x, i));
            }
            N_VDestroy(rhs);
            N_VDestroy(x);
            N_VDestroy(xDense);
        }
        SUNLinSolFree(lapack);
        SUNLinSolFree(dense);
        N_VDestroy(y);
        SUNMatDestroy(ours);
        SUNMatDestroy(theirs);
    }
}

// Creation checks shape and presence: a null vector or matrix, a non-square matrix, or a vector
// whose length differs from the matrix order each give nullptr.
TEST_F(LapackDenseSolver, RefusesMatricesAndVectorsOfAnotherShape) {
    SUNMatrix square = matrix(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2});
    SUNMatrix wide = matrix(3, 4, std::vector<double>(12, 1.0));
    SUNMatrix larger = matrix(4, 4, std::vector<double>(16, 1.0));
    N_Vector three = N_VNew_Serial(3, context);
    N_Vector four = N_VNew_Serial(4, context);
    N_VConst(1.0, three);
    N_VConst(1.0, four);

    struct Creation {
        const char *name;
        N_Vector y;
        SUNMatrix A;
    };
    const Creation refused[] = {
        {"no vector", nullptr, square},
        {"no matrix", three, nullptr},
        {"not square", three, wide},
        {"vector of another length", four, square},
    };
    for (const Creation &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lapackDenseSolver(c.y, c.A, context), nullptr);
    }

    // A solver made for 3 x 3 systems meets other shapes after its creation.
    SUNLinearSolver S = lapackDenseSolver(three, square, context);
    ASSERT_NE(S, nullptr);
    // Setup checks the matrix against the order fixed at creation. The failure is also kept as the
    // last flag.
    EXPECT_EQ(SUNLinSolSetup(S, larger), SUNLS_ILL_INPUT);
    EXPECT_EQ(SUNLinSolLastFlag(S), SUNLS_ILL_INPUT);
    ASSERT_EQ(SUNLinSolSetup(S, square), SUNLS_SUCCESS);
    EXPECT_EQ(SUNLinSolSolve(S, square, four, four, 0.0), SUNLS_ILL_INPUT);
    // Both refused solves leave their vector as it was, so the first entry is still 1 before the
    // accepted solve.
    EXPECT_EQ(SUNLinSolSolve(S, larger, three, three, 0.0), SUNLS_ILL_INPUT);
    EXPECT_EQ(NV_Ith_S(three, 0), 1.0);
    ASSERT_EQ(SUNLinSolSolve(S, square, three, three, 0.0), SUNLS_SUCCESS);
    // The diagonal is 2 and b is 1, so each entry of x is 0.5.
    EXPECT_EQ(NV_Ith_S(three, 2), 0.5);

    SUNLinSolFree(S);
    N_VDestroy(three);
    N_VDestroy(four);
    SUNMatDestroy(square);
    SUNMatDestroy(wide);
    SUNMatDestroy(larger);
}

TEST_F(LapackDenseSolver, SmallSystemsGoToSundialsDenseSolver) {
    // The orders straddle the threshold: below denseLapackFrom, denseLinearSolver hands out
    // SUNDIALS' dense solver, and from it on the custom LAPACK one.
    for (long n : {1L, denseLapackFrom - 1, denseLapackFrom, 30L}) {
        SCOPED_TRACE(n);
        SUNMatrix A = SUNDenseMatrix(n, n, context);
        N_Vector b = N_VNew_Serial(n, context);
        for (long i = 0; i < n; ++i) SM_ELEMENT_D(A, i, i) = 4.0;
        N_VConst(1.0, b);
        SUNLinearSolver S = denseLinearSolver(b, A, context);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(SUNLinSolGetID(S), n < denseLapackFrom ? SUNLINEARSOLVER_DENSE : SUNLINEARSOLVER_CUSTOM);
        ASSERT_EQ(SUNLinSolInitialize(S), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolSetup(S, A), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolSolve(S, A, b, b, 0.0), SUNLS_SUCCESS);
        // A diagonal of 4 with b of ones gives exactly 0.25 whichever solver was chosen.
        EXPECT_EQ(NV_Ith_S(b, n - 1), 0.25);
        SUNLinSolFree(S);
        N_VDestroy(b);
        SUNMatDestroy(A);
    }
    N_Vector y = N_VNew_Serial(3, context);
    // A null matrix yields no solver at any order.
    EXPECT_EQ(denseLinearSolver(y, nullptr, context), nullptr);
    N_VDestroy(y);
}

// The CVODE right-hand side callback for the Robertson system; returning 0 tells CVODE the
// evaluation succeeded.
int robertson(sunrealtype, N_Vector yv, N_Vector dyv, void *) {
    robertsonRates(N_VGetArrayPointer(yv), N_VGetArrayPointer(dyv));
    return 0;
}

// The state at t = 40 with the given solver kind, or an empty vector when
// CVODE fails.
std::vector<double> integrateRobertson(SUNContext context, bool lapack) {
    // The lambda is the solver factory integrateStiffToForty calls with its own state vector and
    // Jacobian matrix. It captures context by reference, which stays valid for the whole call.
    return integrateStiffToForty(context, robertson, 3, [&](N_Vector y, SUNMatrix A) {
        return lapack ? lapackDenseSolver(y, A, context) : SUNLinSol_Dense(y, A, context);
    });
}

TEST_F(LapackDenseSolver, IntegratesAStiffProblemWithCvode) {
    std::vector<double> lapack = integrateRobertson(context, true);
    std::vector<double> dense = integrateRobertson(context, false);
    // Three entries mean CVODE reached t = 40; an empty vector means it failed.
    ASSERT_EQ(lapack.size(), 3u);
    ASSERT_EQ(dense.size(), 3u);
    // The solution at t = 40 to six digits.
    const double expected[] = {0.715827, 9.18553e-6, 0.284164};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lapack[(size_t)i], expected[i], 1e-5 * expected[i]);
        // The two solvers differ by rounding only, far inside the tolerance.
        EXPECT_NEAR(lapack[(size_t)i], dense[(size_t)i], 1e-6 * std::fabs(dense[(size_t)i]) + 1e-12);
    }
}

} // namespace
