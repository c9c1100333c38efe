// The finite-difference Jacobian of the Vantrel model (linked statically) by
// its column groups equals the one computed column by column.
#include <gtest/gtest.h>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "host_callbacks.h"
#include "jacobian_check.h"

namespace {

[[maybe_unused]] CallStatus (*const linkStepping)(FmuInstance *, int) = fmiDoStep;

// The pump-and-valve model's groups: states 1 and 3 together (speed.phi acts
// on no derivative), state 2 alone; the first row map of kind 0, the second of
// kind 1.
const int32_t vantrelGroups[] = {2, 2, 1, 3, 1, 2, 0, 1, 1, 0, 1, 1, 2, 2, 1, 2};

TEST(VantrelJacobian, GroupedEqualsColumnByColumnAlongTheRun) {
    FmiHost host;
    FmuInstance *c = static_cast<FmuInstance *>(
        fmi2Instantiate("jacobian", fmi2CoSimulation, modelDescriptor.guid, nullptr, host.callbacks(), 0, 0));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, 1, 1e-6, 0.0, 1, 2.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    std::vector<const int32_t *> tables = {vantrelGroups};
    if (modelDescriptor.jacobianGroups) tables.push_back(modelDescriptor.jacobianGroups);
    // Before the ramps, during the speed ramp, during the valve ramp, after both.
    for (double until : {0.2, 0.45, 0.95, 1.5}) {
        ASSERT_EQ(fmi2DoStep(c, c->time, until - c->time, 1), fmi2OK);
        for (const int32_t *table : tables) {
            JacobianComparison j = compareJacobians(c, c->time, table);
            ASSERT_TRUE(j.ok) << "at t = " << until;
            EXPECT_LE(j.largestDifference, 1e-9) << "at t = " << until;
            // pipe.T and heatCapacitor.T depend on each other.
            EXPECT_NE(j.column[0 * 3 + 1], 0.0);
            EXPECT_NE(j.column[1 * 3 + 0], 0.0);
        }
    }
    fmi2FreeInstance(c);
}

} // namespace
