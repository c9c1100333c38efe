// Runs the host program on the built Vantrel.fmu in both interface types and
// compares the three states with the reference trajectory of the circuit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "reference_csv.h"

namespace {

struct Case {
    const char *interfaceType;
    double outputInterval;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.interfaceType << " every " << c.outputInterval << " s"; }

// Event instants of the circuit: the ramps start at 0.4 and 0.9 and end at 0.5
// and 1.0; 2.0 is the stop time.
const std::vector<double> kEvents = {0.4, 0.5, 0.9, 1.0, 2.0};

// The reference was integrated with tolerance 1e-6: its temperatures carry an
// integration error of up to 1.5e-3 K (it is not smooth against a converged
// solution, and it departs by that much from the circuit's equations solved
// independently), while the angle, a polynomial in time, is exact to 1e-9.
// The temperatures are therefore compared within 2e-3 K and the angle within
// 1e-4.
struct StateBound {
    const char *name;
    double bound;
};
const StateBound kStates[] = {{"pipe.T", 2e-3}, {"heatCapacitor.T", 2e-3}, {"speed.phi", 1e-4}};

class VantrelReference : public ::testing::TestWithParam<Case> {};

TEST_P(VantrelReference, StatesFollowReferenceTrajectory) {
    const Case &c = GetParam();
    std::string out = std::string(WORK_DIR) + "/vantrel_" + c.interfaceType + ".csv";
    std::string cmd = std::string(VEXSIM_PATH) + " --interface-type " + c.interfaceType +
                      " --start-time 0 --stop-time 2 --tolerance 1e-8 --output-interval " +
                      std::to_string(c.outputInterval) +
                      " --output-variables pipe.T,heatCapacitor.T,speed.phi --output-file " + out + " " +
                      VANTREL_FMU;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    CsvTable result, reference;
    std::string error;
    ASSERT_TRUE(readCsv(out, result, error)) << error;
    ASSERT_TRUE(readCsv(REFERENCE_CSV, reference, error)) << error;

    // Only reference times on the output grid can be compared.
    CsvTable onGrid = reference;
    onGrid.rows.clear();
    for (const auto &row : reference.rows) {
        double k = row[0] / c.outputInterval;
        if (std::fabs(k - std::round(k)) < 1e-6) onGrid.rows.push_back(row);
    }
    ASSERT_GT(onGrid.rows.size(), 1000u);

    for (const StateBound &s : kStates) {
        const char *name = s.name;
        Deviation d = largestDeviation(result, onGrid, name, kEvents, 1e-3);
        EXPECT_GT(d.compared, 1000) << name;
        EXPECT_LE(d.error, s.bound) << name << " at t = " << d.time << ": " << d.value << " vs reference "
                                 << d.reference;
    }
    EXPECT_NEAR(valueAt(result, "speed.phi", 1.0), 0.775, 1e-6);
    EXPECT_NEAR(valueAt(result, "speed.phi", 2.0), 1.775, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(InterfaceTypes, VantrelReference,
                         ::testing::Values(Case{"me", 0.0005}, Case{"cs", 0.001}),
                         [](const auto &info) { return std::string(info.param.interfaceType); });

}  // namespace
