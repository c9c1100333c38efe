// The Korbisan2 model's Jacobian column groups against the model itself: a
// Co-Simulation instance (model and runtime linked statically) run to a
// mid-run state, where perturbing the columns of one group must change only
// the rows its map names, and the grouped finite-difference Jacobian must
// equal the one taken column by column.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include <algorithm>
#include <utility>

#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "linsol/block_triangular_solver.h"
#include "linsol/lapack_dense_solver.h"

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "jacobian_check.h"
#include "jacobian_group_table.h"
#include "korbisan2_jacobian_groups.h"
#include "korbisan2_static_instance.h"

namespace {

[[maybe_unused]] CallStatus (*const linkStepping)(FmuInstance *, int) = fmiDoStep;

// The rows each group's map names.
std::vector<std::set<int>> mappedRows(const GroupTable &table) {
    std::vector<std::set<int>> rows(table.columns.size());
    for (size_t g = 0; g < table.rows.size(); ++g)
        for (const auto &[column, acted] : table.rows[g])
            for (int row : acted) rows[g].insert(row - 1);
    return rows;
}


TEST(Korbisan2JacobianProbe, AGroupChangesOnlyTheRowsItsMapNames) {
    korbisan2test::StaticInstance run("probe");
    FmuInstance *c = run.c;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, 0, 0, 0.0, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.0, 600.0, 1), fmi2OK);

    IntegratorRecord *r = c->integrator;
    const int n = r->stateCount;
    ASSERT_EQ(n, 30);
    const GroupTable table = readGroupTable(modelJacobianGroups, n);
    const std::vector<std::vector<int>> &columns = table.columns;
    const std::vector<std::set<int>> rows = mappedRows(table);

    N_Vector y = N_VNew_Serial(n, r->context), f0 = N_VNew_Serial(n, r->context), f1 = N_VNew_Serial(n, r->context);
    N_VScale(1.0, r->y, y);
    ASSERT_EQ(integratorRhs(c->time, y, f0, c), 0);
    double *yv = N_VGetArrayPointer(y);
    const double *a = N_VGetArrayPointer(f0), *b = N_VGetArrayPointer(f1);
    for (size_t g = 0; g < columns.size(); ++g) {
        std::vector<double> saved(yv, yv + n);
        for (int column : columns[g]) yv[column - 1] += 1e-6 * std::fmax(1.0, std::fabs(yv[column - 1]));
        ASSERT_EQ(integratorRhs(c->time, y, f1, c), 0) << "group " << g + 1;
        int changed = 0;
        for (int row = 0; row < n; ++row) {
            if (b[row] != a[row]) ++changed;
            if (!rows[g].count(row)) {
                EXPECT_EQ(b[row], a[row]) << "group " << g + 1 << " changes row " << row + 1 << ", not in its map";
            }
        }
        // With the heat pump running every group moves some derivative: a
        // model that ignores its states would pass the check above.
        EXPECT_GT(changed, 0) << "group " << g + 1;
        for (int i = 0; i < n; ++i) yv[i] = saved[i];
    }
    N_VDestroy(y);
    N_VDestroy(f0);
    N_VDestroy(f1);

    JacobianComparison j = compareJacobians(c, c->time, modelJacobianGroups);
    ASSERT_TRUE(j.ok);
    EXPECT_LE(j.largestDifference, 1e-9);
}

// The pattern the integrator's linear solver is ordered by: the entries the
// group maps name, no more, no fewer; the 30 states fall into one block of
// 13, one of 2 and 15 single states.
TEST(Korbisan2JacobianProbe, ThePatternOfTheGroupsSplitsTheStatesIntoBlocks) {
    const int n = 30;
    MatrixPattern pattern;
    ASSERT_TRUE(jacobianGroupsPattern(modelJacobianGroups, n, &pattern));
    std::set<std::pair<int, int>> entries, mapped;
    for (size_t e = 0; e < pattern.rows.size(); ++e) entries.insert({pattern.rows[e], pattern.columns[e]});
    for (const auto &map : readGroupTable(modelJacobianGroups, n).rows)
        for (const auto &[column, rows] : map)
            for (int row : rows) mapped.insert({row - 1, column - 1});
    EXPECT_EQ(entries, mapped);
    EXPECT_EQ(entries.size(), 86u);

    BlockOrder order = blockTriangularOrder(n, pattern);
    ASSERT_EQ(order.order.size(), 30u);
    std::vector<int> sizes;
    for (size_t k = 0; k + 1 < order.blockStarts.size(); ++k)
        sizes.push_back(order.blockStarts[k + 1] - order.blockStarts[k]);
    std::sort(sizes.begin(), sizes.end());
    std::vector<int> expected(15, 1);
    expected.insert(expected.end(), {2, 13});
    EXPECT_EQ(sizes, expected);
}

// A table that does not fit the states gives no pattern (and the integrator
// its dense solver).
TEST(Korbisan2JacobianProbe, AGroupTableThatDoesNotFitGivesNoPattern) {
    const struct {
        const char *name;
        std::vector<int32_t> table;
        bool fits;
    } cases[] = {
        {"kinds 0 and 1", {2, 2, 1, 3, 1, 2, 0, 1, 1, 0, 1, 1, 2, 2, 1, 2}, true},
        {"no groups", {0}, false},
        {"group column beyond the states", {1, 1, 4, 1, 1, 4, 1, 1}, false},
        {"map column beyond the states", {1, 1, 1, 0, 1, 4, 0}, false},
        {"map row beyond the states", {1, 1, 1, 1, 1, 1, 1, 4}, false},
        {"unknown kind", {1, 1, 1, 2, 1, 1, 1, 1}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MatrixPattern pattern = {{7}, {7}};
        EXPECT_EQ(jacobianGroupsPattern(c.table.data(), 3, &pattern), c.fits);
        if (!c.fits) {
            EXPECT_EQ(pattern.rows, std::vector<int32_t>{7});
        }
    }
    MatrixPattern pattern;
    ASSERT_TRUE(jacobianGroupsPattern(cases[0].table.data(), 3, &pattern));
    // Kind 0: rows 1 and 2 on column 1; kind 1: column 2 on rows 1 and 2.
    EXPECT_EQ(pattern.rows, (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(pattern.columns, (std::vector<int32_t>{0, 0, 1, 1}));
}

// The Newton matrix of a running heat pump (I - gamma J with the grouped
// Jacobian) fits the pattern: the integrator's solver factorises it by
// blocks and solves as the dense solver does, to rounding.
TEST(Korbisan2JacobianProbe, TheIntegratorSolvesTheNewtonMatrixByBlocks) {
    korbisan2test::StaticInstance run("blocks");
    FmuInstance *c = run.c;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, 0, 0, 0.0, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.0, 600.0, 1), fmi2OK);
    IntegratorRecord *r = c->integrator;
    const int n = r->stateCount;
    SUNContext context = r->context;
    N_Vector y = N_VNew_Serial(n, context), fy = N_VNew_Serial(n, context);
    N_VScale(1.0, r->y, y);
    ASSERT_EQ(integratorRhs(c->time, y, fy, c), 0);
    SUNMatrix newton = SUNDenseMatrix(n, n, context), dense = SUNDenseMatrix(n, n, context);
    double minInc = 0;
    ASSERT_EQ(jacobianIncrements(c, fy, &minInc), 0);
    ASSERT_EQ(groupedJacobian(c, c->time, y, fy, newton, minInc, modelJacobianGroups), 0);
    for (double gamma : {1.0, 60.0, 3600.0}) {
        SCOPED_TRACE(gamma);
        ASSERT_EQ(SUNMatZero(dense), SUNMAT_SUCCESS);
        ASSERT_EQ(SUNMatCopy(newton, dense), SUNMAT_SUCCESS);
        ASSERT_EQ(SUNMatScaleAddI(-gamma, dense), SUNMAT_SUCCESS);
        SUNMatrix blocks = SUNDenseMatrix(n, n, context);
        ASSERT_EQ(SUNMatCopy(dense, blocks), SUNMAT_SUCCESS);
        ASSERT_EQ(SUNLinSolSetup(r->linearSolver, blocks), SUNLS_SUCCESS);
        EXPECT_EQ(blockTriangularFactors(r->linearSolver), 1);
        SUNLinearSolver lapack = lapackDenseSolver(y, dense, context);
        ASSERT_NE(lapack, nullptr);
        ASSERT_EQ(SUNLinSolSetup(lapack, dense), SUNLS_SUCCESS);
        N_Vector x = N_VNew_Serial(n, context), xDense = N_VNew_Serial(n, context);
        ASSERT_EQ(SUNLinSolSolve(r->linearSolver, blocks, x, fy, 0.0), SUNLS_SUCCESS);
        ASSERT_EQ(SUNLinSolSolve(lapack, dense, xDense, fy, 0.0), SUNLS_SUCCESS);
        for (int i = 0; i < n; ++i) {
            double expected = NV_Ith_S(xDense, i);
            EXPECT_NEAR(NV_Ith_S(x, i), expected, 1e-12 * std::fabs(expected) + 1e-300) << i;
        }
        N_VDestroy(x);
        N_VDestroy(xDense);
        SUNLinSolFree(lapack);
        SUNMatDestroy(blocks);
    }
    SUNMatDestroy(newton);
    SUNMatDestroy(dense);
    N_VDestroy(y);
    N_VDestroy(fy);
}

}  // namespace
