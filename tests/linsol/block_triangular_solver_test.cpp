// The block lower-triangular solver through the generic SUNDIALS linear-solver
// interface: its order of the unknowns, its factors and solves beside the
// dense LAPACK solver's, singular blocks, matrices outside the pattern, and
// inside CVODE on a stiff problem.
#include "linsol/block_triangular_solver.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "linsol/lapack_dense_solver.h"
#include "stiff_integration.h"

namespace {

std::vector<double> product(int n, const std::vector<double> &byRows, const std::vector<double> &x) {
    std::vector<double> b((size_t)n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[(size_t)i] += byRows[(size_t)(i * n + j)] * x[(size_t)j];
    return b;
}

class BlockTriangularSolver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SUNContext_Create(nullptr, &context), 0); }
    void TearDown() override { SUNContext_Free(&context); }

    SUNMatrix matrix(int n, const std::vector<double> &byRows) {
        SUNMatrix A = SUNDenseMatrix(n, n, context);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) SM_ELEMENT_D(A, i, j) = byRows[(size_t)(i * n + j)];
        return A;
    }

    N_Vector vector(const std::vector<double> &values) {
        N_Vector v = N_VNew_Serial((sunindextype)values.size(), context);
        std::copy(values.begin(), values.end(), N_VGetArrayPointer(v));
        return v;
    }

    // Sets S up with the matrix A holding byRows (n x n), expects the
    // factorisation by blocks or not (factors), and solves A x = A solution
    // in place, within tolerance of solution.
    void expectSolves(SUNLinearSolver S, SUNMatrix A, int n, const std::vector<double> &byRows,
                      const std::vector<double> &solution, int factors, double tolerance) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) SM_ELEMENT_D(A, i, j) = byRows[(size_t)(i * n + j)];
        ASSERT_EQ(SUNLinSolSetup(S, A), SUNLS_SUCCESS);
        EXPECT_EQ(blockTriangularFactors(S), factors);
        N_Vector x = vector(product(n, byRows, solution));
        ASSERT_EQ(SUNLinSolSolve(S, A, x, x, 0.0), SUNLS_SUCCESS);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(NV_Ith_S(x, i), solution[(size_t)i], tolerance) << i;
        N_VDestroy(x);
    }

    SUNContext context = nullptr;
};

using Entry = std::pair<int, int>;

// The non-zero entries of a matrix given by rows, less those listed.
MatrixPattern patternOf(int n, const std::vector<double> &byRows, const std::vector<Entry> &less = {}) {
    MatrixPattern pattern;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (byRows[(size_t)(i * n + j)] != 0.0 &&
                std::find(less.begin(), less.end(), Entry{i, j}) == less.end()) {
                pattern.rows.push_back(i);
                pattern.columns.push_back(j);
            }
    return pattern;
}


// Eight unknowns: 2 alone; 3 needs 2; 0 and 7 need each other and 3; 1, 4
// and 6 form a cycle and need 0 and 2; 5 needs 1. Block order: 2, 3,
// {0, 7}, {1, 4, 6}, 5.
const std::vector<double> blockTriangular = {
    // 0  1  2    3  4   5  6  7
    4, 0, 0, -1, 0, 0, 0, 1,     // 0
    1, 5, 0, 0, 1, 0, 0, 0,      // 1
    0, 0, 7, 0, 0, 0, 0, 0,      // 2
    0, 0, 0.5, 1, 0, 0, 0, 0,    // 3
    0, 0, 1, 0, 6, 0, -2, 0,     // 4
    0, -1, 0, 0, 0, 2, 0, 0,     // 5
    0, 3, 0, 0, 0, 0, 0, 0,      // 6 (zero diagonal inside its block)
    2, 0, 0, 0, 0, 0, 0, 3,      // 7
};

// The same with a row changed or an entry added.
std::vector<double> changed(std::vector<double> byRows, const std::vector<std::pair<Entry, double>> &entries) {
    for (const auto &[entry, value] : entries) byRows[(size_t)(entry.first * 8 + entry.second)] = value;
    return byRows;
}

TEST_F(BlockTriangularSolver, OrdersTheUnknownsIntoBlocksAfterThoseTheyNeed) {
    struct Case {
        const char *name;
        int n;
        MatrixPattern pattern;
        std::vector<int32_t> order;
        std::vector<int32_t> blockStarts;
    };
    MatrixPattern upper;  // each unknown needs all after it
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j) {
            upper.rows.push_back(i);
            upper.columns.push_back(j);
        }
    const Case cases[] = {
        {"eight unknowns in five blocks", 8, patternOf(8, blockTriangular), {2, 3, 0, 7, 1, 4, 6, 5}, {0, 1, 2, 4, 7, 8}},
        {"upper triangle: last first", 5, upper, {4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5}},
        {"a cycle through all", 4, {{0, 1, 2, 3}, {1, 2, 3, 0}}, {0, 1, 2, 3}, {0, 4}},
        {"diagonal only (given or not)", 3, {{1}, {1}}, {0, 1, 2}, {0, 1, 2, 3}},
        {"entry outside the matrix", 3, {{0, 3}, {0, 1}}, {}, {}},
        {"negative index", 3, {{0, -1}, {0, 1}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BlockOrder order = blockTriangularOrder(c.n, c.pattern);
        EXPECT_EQ(order.order, c.order);
        EXPECT_EQ(order.blockStarts, c.blockStarts);
    }
}

struct LinearSystem {
    const char *name;
    int n;
    std::vector<double> byRows;
    std::vector<Entry> outsidePattern;  // non-zero entries the pattern does not have
    std::vector<double> solution;       // for a regular matrix
    int zeroPivotUnknown;               // from 1, 0 for a regular matrix
};

const LinearSystem linearSystems[] = {
    {"block-triangular", 8, blockTriangular, {}, {1, -1, 0.5, 2, -3, 0, 4, 0.25}, 0},
    // Row interchanges inside the block {1, 4, 6}: its first pivot is 0.
    {"zero leading pivot in a block", 8, changed(blockTriangular, {{{1, 1}, 0.0}}), {}, {1, -1, 0.5, 2, -3, 0, 4, 0.25}, 0},
    {"fully coupled",
     8,
     {4, -1, 0, 0, 0, 0, 0, -1, -1, 4, -1, 0, 0, 0, 0, 0, 0, -1, 4, -1, 0, 0, 0, 0, 0, 0, -1, 4, -1, 0, 0, 0,
      0, 0, 0, -1, 4, -1, 0, 0, 0, 0, 0, 0, -1, 4, -1, 0, 0, 0, 0, 0, 0, -1, 4, -1, -1, 0, 0, 0, 0, 0, -1, 4},
     {},
     {1, 2, 3, 4, -4, -3, -2, -1},
     0},
    // Each unknown needs all after it: eight blocks of one, in reverse.
    {"permuted triangle",
     8,
     {2, 1, 1, 1, 1, 1, 1, 1, 0, 3, 1, 1, 1, 1, 1, 1, 0, 0, 4, 1, 1, 1, 1, 1, 0, 0, 0, 5, 1, 1, 1, 1,
      0, 0, 0, 0, 6, 1, 1, 1, 0, 0, 0, 0, 0, 7, 1, 1, 0, 0, 0, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0, 9},
     {},
     {1, -1, 2, -2, 3, -3, 4, -4},
     0},
    // Unknowns 0 and 7 depend on each other linearly: the second pivot of
    // their block (unknown 7) vanishes.
    {"singular block", 8, changed(blockTriangular, {{{0, 7}, 2.0}, {{7, 7}, 1.0}}), {}, {}, 8},
    {"singular single unknown", 8, changed(blockTriangular, {{{5, 5}, 0.0}}), {}, {}, 6},
    // Unknown 2 needs 5, which needs 1, which needs 2: a cycle the pattern
    // does not know. Ordered by the pattern, the solve would drop the entry.
    {"entry outside the pattern", 8, changed(blockTriangular, {{{2, 5}, 1.5}}), {{2, 5}}, {1, -1, 0.5, 2, -3, 0.75, 4, 0.25}, 0},
    // Rows 2 and 3 alike, by an entry (2, 3) the pattern does not have.
    {"singular outside the pattern", 8, changed(blockTriangular, {{{2, 2}, 0.5}, {{2, 3}, 1.0}}), {{2, 3}}, {}, -1},
};

TEST_F(BlockTriangularSolver, SolvesAsTheDenseSolverDoesAndReportsZeroPivots) {
    for (const LinearSystem &s : linearSystems) {
        SCOPED_TRACE(s.name);
        SUNMatrix ours = matrix(s.n, s.byRows);
        SUNMatrix theirs = matrix(s.n, s.byRows);
        N_Vector y = N_VNew_Serial(s.n, context);
        MatrixPattern pattern = patternOf(s.n, s.byRows, s.outsidePattern);
        SUNLinearSolver block = blockTriangularSolver(y, ours, pattern, context);
        SUNLinearSolver dense = lapackDenseSolver(y, theirs, context);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(dense, nullptr);
        EXPECT_EQ(SUNLinSolGetType(block), SUNLINEARSOLVER_DIRECT);
        ASSERT_EQ(SUNLinSolInitialize(block), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolInitialize(dense), SUNLS_SUCCESS);

        int setup = SUNLinSolSetup(block, ours);
        int denseSetup = SUNLinSolSetup(dense, theirs);
        EXPECT_EQ(setup, denseSetup);
        // By blocks where the matrix fits the pattern and is regular.
        EXPECT_EQ(blockTriangularFactors(block), s.outsidePattern.empty() && !s.zeroPivotUnknown);
        if (s.zeroPivotUnknown) {
            // Recoverable for CVODE, which then tries a smaller step.
            EXPECT_EQ(setup, SUNLS_LUFACT_FAIL);
            // The unknown of the first zero pivot, or the dense solver's
            // column when the matrix went to it.
            if (s.zeroPivotUnknown > 0)
                EXPECT_EQ(SUNLinSolLastFlag(block), s.zeroPivotUnknown);
            else
                EXPECT_EQ(SUNLinSolLastFlag(block), SUNLinSolLastFlag(dense));
        } else {
            ASSERT_EQ(setup, SUNLS_SUCCESS);
            EXPECT_EQ(SUNLinSolLastFlag(block), SUNLS_SUCCESS);
            N_Vector rhs = vector(product(s.n, s.byRows, s.solution));
            N_Vector x = N_VNew_Serial(s.n, context);
            N_Vector xDense = N_VNew_Serial(s.n, context);
            ASSERT_EQ(SUNLinSolSolve(block, ours, x, rhs, 0.0), SUNLS_SUCCESS);
            ASSERT_EQ(SUNLinSolSolve(dense, theirs, xDense, rhs, 0.0), SUNLS_SUCCESS);
            // A second solve with the same factors, in place.
            ASSERT_EQ(SUNLinSolSolve(block, ours, rhs, rhs, 0.0), SUNLS_SUCCESS);
            for (int i = 0; i < s.n; ++i) {
                SCOPED_TRACE(i);
                double expected = s.solution[(size_t)i];
                EXPECT_NEAR(NV_Ith_S(x, i), expected, 1e-14 * (1 + std::fabs(expected)));
                EXPECT_NEAR(NV_Ith_S(x, i), NV_Ith_S(xDense, i), 1e-14 * (1 + std::fabs(expected)));
                EXPECT_EQ(NV_Ith_S(rhs, i), NV_Ith_S(x, i));
            }
            N_VDestroy(rhs);
            N_VDestroy(x);
            N_VDestroy(xDense);
        }
        SUNLinSolFree(block);
        SUNLinSolFree(dense);
        N_VDestroy(y);
        SUNMatDestroy(ours);
        SUNMatDestroy(theirs);
    }
}

// The set-up decides from each matrix anew: one outside the pattern goes to
// the dense solver, the next one inside it back to the blocks, and the
// matrix itself is left as it was given.
TEST_F(BlockTriangularSolver, DecidesAtEachSetupWhetherTheMatrixFitsThePattern) {
    const std::vector<double> solution = {1, -1, 0.5, 2, -3, 0.75, 4, 0.25};
    const std::vector<double> outside = changed(blockTriangular, {{{2, 5}, 1.5}, {{0, 4}, -2.0}});
    const std::vector<double> scaled = changed(blockTriangular, {{{0, 0}, 8.0}, {{1, 4}, 3.0}, {{6, 1}, -1.0}});
    N_Vector y = N_VNew_Serial(8, context);
    SUNMatrix A = matrix(8, blockTriangular);
    SUNLinearSolver S = blockTriangularSolver(y, A, patternOf(8, blockTriangular), context);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(SUNLinSolInitialize(S), SUNLS_SUCCESS);
    const struct {
        const std::vector<double> *byRows;
        int blocks;
    } sequence[] = {{&blockTriangular, 1}, {&outside, 0}, {&scaled, 1}, {&outside, 0}, {&blockTriangular, 1}};
    int step = 0;
    for (const auto &[byRows, blocks] : sequence) {
        SCOPED_TRACE(step++);
        expectSolves(S, A, 8, *byRows, solution, blocks, 1e-14);
    }
    SUNLinSolFree(S);
    SUNMatDestroy(A);
    N_VDestroy(y);
}

// A solve runs over the entries of the factors that the pattern and the
// row interchanges of its set-up allow, and over every entry when the
// matrix has one inside a block that the pattern does not. One solver takes
// matrices in turn: without a row interchange the factors of the block
// {0, 1, 2, 3} have entries (0, 2) and (0, 3) that they lack with one
// (rows 0 and 1 trade places), and (3, 0) is no entry of the pattern.
TEST_F(BlockTriangularSolver, SolvesOverTheFactorsEntriesOfEachSetup) {
    const int n = 5;
    const std::vector<double> interchanged = {
        0.5, 1, 1, 1, 0,  //
        4, 1, 0, 0, 0,    //
        0, 1, 4, 0, 0,    //
        0, 0, 1, 4, 0,    //
        0, 0, 0, 1, 2,
    };
    const std::vector<double> inPlace = {
        5, 1, 1, 1, 0,  //
        1, 4, 0, 0, 0,  //
        0, 1, 4, 0, 0,  //
        0, 0, 1, 4, 0,  //
        0, 0, 0, 1, 2,
    };
    std::vector<double> unexpected = inPlace;
    unexpected[3 * n + 0] = 0.5;
    const std::vector<double> solution = {1, -2, 3, -4, 5};
    N_Vector y = N_VNew_Serial(n, context);
    SUNMatrix A = matrix(n, inPlace);
    SUNLinearSolver S = blockTriangularSolver(y, A, patternOf(n, inPlace), context);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(SUNLinSolInitialize(S), SUNLS_SUCCESS);
    const std::vector<double> *sequence[] = {&interchanged, &inPlace, &unexpected, &inPlace, &interchanged};
    int step = 0;
    for (const std::vector<double> *byRows : sequence) {
        SCOPED_TRACE(step++);
        expectSolves(S, A, n, *byRows, solution, 1, 1e-13);
    }
    SUNLinSolFree(S);
    SUNMatDestroy(A);
    N_VDestroy(y);
}

// A block of more unknowns than the structure's row masks hold: its solves
// run over every entry of its factors. A cycle through 70 unknowns, each
// needing the next and the last the first, with an unknown after it:
// without a row interchange, and with one at the first step.
TEST_F(BlockTriangularSolver, SolvesABlockLargerThanTheRowMasks) {
    const int n = 71;
    std::vector<double> solution((size_t)n);
    for (int i = 0; i < n; ++i) solution[(size_t)i] = 1 + 0.25 * (i % 7) - 0.5 * (i % 3);
    N_Vector y = N_VNew_Serial(n, context);
    for (double leading : {4.0, 0.125}) {
        SCOPED_TRACE(leading);
        std::vector<double> byRows((size_t)(n * n), 0.0);
        for (int i = 0; i < 70; ++i) {
            byRows[(size_t)(i * n + i)] = 4;
            byRows[(size_t)(i * n + (i + 1) % 70)] = 1;
        }
        byRows[0] = leading;
        byRows[(size_t)(70 * n + 69)] = -1;
        byRows[(size_t)(70 * n + 70)] = 2;
        SUNMatrix A = matrix(n, byRows);
        SUNLinearSolver S = blockTriangularSolver(y, A, patternOf(n, byRows), context);
        ASSERT_NE(S, nullptr);
        ASSERT_EQ(SUNLinSolInitialize(S), SUNLS_SUCCESS);
        expectSolves(S, A, n, byRows, solution, 1, 1e-12);
        SUNLinSolFree(S);
        SUNMatDestroy(A);
    }
    N_VDestroy(y);
}

TEST_F(BlockTriangularSolver, LeavesTheMatrixAsGiven) {
    N_Vector y = N_VNew_Serial(8, context);
    SUNMatrix A = matrix(8, blockTriangular);
    SUNLinearSolver S = blockTriangularSolver(y, A, patternOf(8, blockTriangular), context);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(SUNLinSolSetup(S, A), SUNLS_SUCCESS);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(SM_ELEMENT_D(A, i, j), blockTriangular[(size_t)(i * 8 + j)]);
    SUNLinSolFree(S);
    SUNMatDestroy(A);
    N_VDestroy(y);
}

TEST_F(BlockTriangularSolver, RefusesMatricesVectorsAndPatternsOfAnotherShape) {
    SUNMatrix square = matrix(3, {2, 0, 0, 1, 2, 0, 0, 0, 2});
    SUNMatrix larger = SUNDenseMatrix(4, 4, context);
    SUNMatrix wide = SUNDenseMatrix(3, 4, context);
    N_Vector three = N_VNew_Serial(3, context);
    N_Vector four = N_VNew_Serial(4, context);
    N_VConst(1.0, three);
    N_VConst(1.0, four);
    const MatrixPattern lower = {{1}, {0}};
    struct Creation {
        const char *name;
        N_Vector y;
        SUNMatrix A;
        MatrixPattern pattern;
    };
    const Creation refused[] = {
        {"no vector", nullptr, square, lower},
        {"no matrix", three, nullptr, lower},
        {"not square", three, wide, lower},
        {"vector of another length", four, square, lower},
        {"pattern outside the matrix", three, square, {{3}, {0}}},
        {"rows and columns of different lengths", three, square, {{1, 2}, {0}}},
    };
    for (const Creation &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blockTriangularSolver(c.y, c.A, c.pattern, context), nullptr);
    }

    SUNLinearSolver S = blockTriangularSolver(three, square, lower, context);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(SUNLinSolSetup(S, larger), SUNLS_ILL_INPUT);
    EXPECT_EQ(SUNLinSolLastFlag(S), SUNLS_ILL_INPUT);
    ASSERT_EQ(SUNLinSolSetup(S, square), SUNLS_SUCCESS);
    EXPECT_EQ(SUNLinSolSolve(S, square, four, four, 0.0), SUNLS_ILL_INPUT);
    EXPECT_EQ(SUNLinSolSolve(S, larger, three, three, 0.0), SUNLS_ILL_INPUT);
    EXPECT_EQ(NV_Ith_S(three, 0), 1.0);
    ASSERT_EQ(SUNLinSolSolve(S, square, three, three, 0.0), SUNLS_SUCCESS);
    EXPECT_EQ(NV_Ith_S(three, 0), 0.5);
    EXPECT_EQ(NV_Ith_S(three, 1), 0.25);

    SUNLinSolFree(S);
    N_VDestroy(three);
    N_VDestroy(four);
    SUNMatDestroy(square);
    SUNMatDestroy(wide);
    SUNMatDestroy(larger);
}

TEST_F(BlockTriangularSolver, TakesTheBlocksOnlyWhereThePatternSplitsALargeEnoughMatrix) {
    MatrixPattern chain;  // each unknown needs the one before
    MatrixPattern cycle;  // ... and the first the last: one block
    const long n = denseLapackFrom;
    for (int i = 1; i < n; ++i) {
        chain.rows.push_back(i);
        chain.columns.push_back(i - 1);
    }
    cycle = chain;
    cycle.rows.push_back(0);
    cycle.columns.push_back((int32_t)n - 1);
    struct Case {
        const char *name;
        long n;
        const MatrixPattern *pattern;
        bool blocks;
    };
    const Case cases[] = {
        {"a chain", n, &chain, true},
        {"one block", n, &cycle, false},
        {"no pattern", n, nullptr, false},
        {"too few unknowns", n - 1, &chain, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MatrixPattern pattern;
        if (c.pattern)
            for (size_t e = 0; e < c.pattern->rows.size(); ++e)
                if (c.pattern->rows[e] < c.n && c.pattern->columns[e] < c.n) {
                    pattern.rows.push_back(c.pattern->rows[e]);
                    pattern.columns.push_back(c.pattern->columns[e]);
                }
        SUNMatrix A = SUNDenseMatrix(c.n, c.n, context);
        N_Vector b = N_VNew_Serial(c.n, context);
        for (long i = 0; i < c.n; ++i) SM_ELEMENT_D(A, i, i) = 4.0;
        N_VConst(1.0, b);
        SUNLinearSolver S = shapedLinearSolver(b, A, c.pattern ? &pattern : nullptr, context);
        ASSERT_NE(S, nullptr);
        // SUNDIALS' own dense solver below LAPACK's size.
        EXPECT_EQ(SUNLinSolGetID(S), c.n < denseLapackFrom ? SUNLINEARSOLVER_DENSE : SUNLINEARSOLVER_CUSTOM);
        ASSERT_EQ(SUNLinSolInitialize(S), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolSetup(S, A), SUNLS_SUCCESS);
        EXPECT_EQ(blockTriangularFactors(S), c.blocks);
        ASSERT_EQ(SUNLinSolSolve(S, A, b, b, 0.0), SUNLS_SUCCESS);
        EXPECT_EQ(NV_Ith_S(b, c.n - 1), 0.25);
        SUNLinSolFree(S);
        N_VDestroy(b);
        SUNMatDestroy(A);
    }
}

// Robertson's chemical kinetics (unknowns 0 to 2, one block) drives a stiff
// cascade of five unknowns, each relaxing fast to the square of the one
// before (the first to that of unknown 0): CVODE's
// Newton iteration fails without correct solves.
int robertsonCascade(sunrealtype, N_Vector yv, N_Vector dyv, void *) {
    const double *y = N_VGetArrayPointer(yv);
    double *dy = N_VGetArrayPointer(dyv);
    robertsonRates(y, dy);
    for (int i = 3; i < 8; ++i) {
        double before = y[i == 3 ? 0 : i - 1];
        dy[i] = -1e4 * (y[i] - before * before);
    }
    return 0;
}

MatrixPattern robertsonCascadePattern() {
    MatrixPattern pattern = {{0, 0, 0, 1, 1, 1, 2}, {0, 1, 2, 0, 1, 2, 1}};
    for (int i = 3; i < 8; ++i) {
        pattern.rows.insert(pattern.rows.end(), {i, i});
        pattern.columns.insert(pattern.columns.end(), {i, i == 3 ? 0 : i - 1});
    }
    return pattern;
}

// The state at t = 40, or an empty vector when CVODE fails.
std::vector<double> integrateRobertsonCascade(SUNContext context, bool blocks) {
    const MatrixPattern pattern = robertsonCascadePattern();
    return integrateStiffToForty(context, robertsonCascade, 8, [&](N_Vector y, SUNMatrix A) {
        return blocks ? blockTriangularSolver(y, A, pattern, context) : lapackDenseSolver(y, A, context);
    });
}

TEST_F(BlockTriangularSolver, IntegratesAStiffProblemWithCvode) {
    std::vector<double> blocks = integrateRobertsonCascade(context, true);
    std::vector<double> dense = integrateRobertsonCascade(context, false);
    ASSERT_EQ(blocks.size(), 8u);
    ASSERT_EQ(dense.size(), 8u);
    // Robertson's solution at t = 40 to six digits; the cascade follows the
    // square of the first unknown within its fast relaxation.
    const double expected[] = {0.715827, 9.18553e-6, 0.284164};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(blocks[(size_t)i], expected[i], 1e-5 * expected[i]) << i;
    for (int i = 3; i < 8; ++i) EXPECT_NEAR(blocks[(size_t)i], std::pow(expected[0], 1 << (i - 2)), 1e-4) << i;
    // The two solvers differ by rounding only, which moves CVODE's steps
    // within its tolerances.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(blocks[(size_t)i], dense[(size_t)i], 1e-5 * std::fabs(dense[(size_t)i]) + 1e-8) << i;
}

} // namespace
