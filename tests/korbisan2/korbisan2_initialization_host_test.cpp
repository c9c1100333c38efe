// The end of the Korbisan2 initialisation as a host sees it: the values after
// fmi2ExitInitializationMode with the defaults in both interface types, the
// derivatives right after it, the heating curve's set point at the start, and
// an hour run by the host program with a constant cold outdoor temperature.
// (The parameter values that end the initialisation are in the parameters'
// host test.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "korbisan2_host_instance.h"
#include "model_units.h"
#include "reference_data.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

uint32_t state(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
uint32_t auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }
const uint32_t kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);
const uint32_t kOutput = encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT);

constexpr size_t kStates = 30;

// One Korbisan2 instance of either interface type.
struct Instance : korbisan2test::HostInstance {
    explicit Instance(fmi2Type type) : HostInstance(type) {}
    // Both calls; the first status worse than a warning ends it.
    fmi2Status initialise() {
        EXPECT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        const fmi2Status entered = fmi.fmi2EnterInitializationMode(c);
        if (entered > fmi2Warning) return entered;
        return fmi.fmi2ExitInitializationMode(c);
    }
};

// ---- values after the initialisation -----------------------------------------------

struct Expected {
    uint32_t reference;
    double value;
};

struct ModeCase {
    const char *name;
    fmi2Type type;
};

void PrintTo(const ModeCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2Initialised : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Korbisan2Initialised, DefaultsGiveTheStartOfTheRun) {
    Instance k(GetParam().type);
    k.set(kInput, 273.15);
    ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
    const Expected cases[] = {
        // the electric-power and heat-flow maps at (40, 10)
        {kOutput, 4396}, {auxiliary(792), 19916.5},
        {auxiliary(910), 40}, {auxiliary(825), 40}, {auxiliary(911), 10}, {auxiliary(826), 10},
        // the supply is too cold: the controller asks for heat and the
        // heat pump is inside its envelope
        {auxiliary(3408), 1}, {auxiliary(3405), 1}, {auxiliary(2585), 1}, {auxiliary(2584), 1},
        {auxiliary(1296), 1},
        // heat flows of the condenser and evaporator, their temperatures
        {state(15), -15520.5}, {state(16), -15520.5}, {state(18), 19916.5}, {state(19), 19916.5},
        {state(17), 0}, {state(20), 0},
        // no flow yet: the pumps start at rest
        {state(28), 0}, {auxiliary(3419), 0}, {state(27), 273.15},
        {auxiliary(1487), 0}, {auxiliary(1878), 0},
        // Sunday 1 January 2017
        {auxiliary(3317), 1}, {auxiliary(3381), 17167}, {auxiliary(3320), 7},
    };
    for (const Expected &e : cases) EXPECT_EQ(k.get(e.reference), e.value) << std::hex << e.reference;
}

// The derivatives the integrator starts from.
TEST(Korbisan2InitialisedDerivatives, ModelExchangeStartsFromThem) {
    Instance k(fmi2ModelExchange);
    k.set(kInput, 273.15);
    ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) ASSERT_LE(k.fmi.fmi2NewDiscreteStates(k.c, &info), fmi2Warning);
    ASSERT_EQ(k.fmi.fmi2EnterContinuousTimeMode(k.c), fmi2OK);
    std::vector<double> F(kStates, NAN);
    ASSERT_EQ(k.fmi.fmi2GetDerivatives(k.c, F.data(), kStates), fmi2OK) << k.host.dump();
    for (size_t i = 0; i < kStates; ++i) EXPECT_TRUE(std::isfinite(F[i])) << "F[" << i << "]";
    const struct {
        size_t index;
        double value;
    } cases[] = {
        {0, 0}, {15, 0}, {16, 0}, {18, 0}, {19, 0},
        {17, -1912.7792427034085}, {20, 2454.551579350049},
        {22, 0}, {23, 0.259487839385516},
    };
    for (const auto &e : cases) EXPECT_EQ(F[e.index], e.value) << "F[" << e.index << "]";
    EXPECT_EQ(k.get(kOutput), 4396);
}

INSTANTIATE_TEST_SUITE_P(Modes, Korbisan2Initialised,
                         ::testing::Values(ModeCase{"ModelExchange", fmi2ModelExchange},
                                           ModeCase{"CoSimulation", fmi2CoSimulation}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the set point at the start (night) --------------------------------------------

struct SetPointCase {
    const char *name;
    double outdoor;
    std::vector<Expected> expected;
    double tolerance;   // 0: exact
};

void PrintTo(const SetPointCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2StartSetPoint : public ::testing::TestWithParam<SetPointCase> {};

TEST_P(Korbisan2StartSetPoint, FollowsTheNightCurve) {
    const SetPointCase &c = GetParam();
    Instance k(fmi2CoSimulation);
    k.set(kInput, c.outdoor);
    ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
    for (const Expected &e : c.expected) {
        if (c.tolerance == 0) {
            EXPECT_EQ(k.get(e.reference), e.value) << std::hex << e.reference;
        } else {
            EXPECT_NEAR(k.get(e.reference), e.value, c.tolerance) << std::hex << e.reference;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2StartSetPoint,
    ::testing::Values(
        // The curve's constants are not exact in binary: the design
        // temperature 55 K above freezing comes out a little low, the slope
        // a little steep, and the set point in Celsius one bit-pattern off
        // 27.5; in kelvin it rounds to 300.65.
        SetPointCase{"Freezing", 273.15, {{auxiliary(3309), 27.499999999999986}, {auxiliary(3308), 300.65}}, 0},
        // the first outdoor temperature of the reference day
        SetPointCase{"ReferenceDayStart", 260.95, {{auxiliary(3308), 311.325}}, 1e-9},
        // at the room temperature the curve gives the room temperature
        SetPointCase{"RoomTemperature", 293.15, {{auxiliary(3308), 293.15}}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- an hour by the host program ------------------------------------------------------

TEST(Korbisan2HourRun, OutputStaysInTheMapRange) {
    const std::string out = std::string(WORK_DIR) + "/korbisan2_hour_me.csv";
    const std::string command = std::string(VEXSIM_PATH) +
                                " --interface-type me --start-time 0 --stop-time 3600 --output-interval 60"
                                " --start-value TDryBul 273.15 --output-variables Pel --output-file " +
                                out + " " + KORBISAN2_FMU + " 2>" + out + ".log";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CsvTable table;
    std::string error;
    ASSERT_TRUE(readCsv(out, table, error)) << error;
    const int pel = table.column("Pel");
    ASSERT_GE(pel, 0);
    ASSERT_FALSE(table.rows.empty());
    EXPECT_EQ(table.rows.back()[0], 3600);
    size_t running = 0;
    for (const auto &row : table.rows) {
        const double y = row[pel];
        EXPECT_TRUE(y == 0 || (y >= 3750 && y <= 7583)) << "Pel = " << y << " at t = " << row[0];
        if (y != 0) ++running;
    }
    // At freezing the heat pump starts at once: the range is checked on
    // rows where it runs.
    EXPECT_GT(running, 0u);
}

}  // namespace
