// The Korbisan2 model's Jacobian column groups against the model itself: a
// Co-Simulation instance (model and runtime linked statically) run to a
// mid-run state, where perturbing the columns of one group must change only
// the rows its map names, and the grouped finite-difference Jacobian must
// equal the one taken column by column.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include <nvector/nvector_serial.h>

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

}  // namespace
