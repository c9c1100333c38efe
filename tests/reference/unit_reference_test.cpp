// Runs the host program on each built unit's FMU in both interface types and
// compares the states with the unit's reference trajectory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "model_units.h"

namespace {

struct Case {
    const ModelUnitCase *unit;
    const char *interfaceType;
    double outputInterval;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.unit->name << " " << c.interfaceType << " every " << c.outputInterval << " s";
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const ModelUnitCase &unit : modelUnits()) {
        if (unit.referenceCsv.empty()) continue;  // no reference results yet
        all.push_back({&unit, "me", 0.0005});
        all.push_back({&unit, "cs", 0.001});
    }
    return all;
}

class UnitReference : public ::testing::TestWithParam<Case> {};

TEST_P(UnitReference, StatesFollowReferenceTrajectory) {
    const Case &c = GetParam();
    const ModelUnitCase &unit = *c.unit;
    std::ostringstream stop;
    stop << unit.stopTime;
    std::string out = std::string(WORK_DIR) + "/" + unit.name + "_" + c.interfaceType + ".csv";
    std::string cmd = std::string(VEXSIM_PATH) + " --interface-type " + c.interfaceType +
                      " --start-time 0 --stop-time " + stop.str() + " --tolerance 1e-8 --output-interval " +
                      std::to_string(c.outputInterval) + " --output-variables " + stateNames(unit) +
                      " --output-file " + out + " " + unit.fmu;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    CsvTable result, reference;
    std::string error;
    ASSERT_TRUE(readCsv(out, result, error)) << error;
    ASSERT_TRUE(readCsv(unit.referenceCsv, reference, error)) << error;

    // Only reference times on the output grid can be compared; the host wrote
    // every one of them, so a missing time is an error.
    CsvTable onGrid = rowsOnGrid(reference, c.outputInterval);
    ASSERT_GT(onGrid.rows.size(), 1000u);
    Comparison comparison =
        compareWithReference(result, onGrid, stateBounds(unit), unit.eventInstants, 1e-3, MissingRows::Fail);
    for (const Deviation &d : comparison.columns) {
        EXPECT_GT(d.compared, 1000) << d.name;
        EXPECT_LE(d.error, d.allowed) << d.name << " at t = " << d.time << ": " << d.value << " vs reference "
                                      << d.reference;
    }
    for (const KnownValue &k : unit.knownValues)
        EXPECT_NEAR(valueAt(result, k.name, k.time), k.value, 1e-6) << k.name << " at t = " << k.time;
}

INSTANTIATE_TEST_SUITE_P(Units, UnitReference, ::testing::ValuesIn(cases()), [](const auto &info) {
    return info.param.unit->name + "_" + info.param.interfaceType;
});

}  // namespace
