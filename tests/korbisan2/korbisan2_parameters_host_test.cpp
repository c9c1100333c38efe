// The parameter blocks of the Korbisan2 unit as a host sees them: values read
// after fmi2EnterInitializationMode with the defaults, the error texts that
// end an initialisation, and the tables and derived values they produce.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_callbacks.h"
#include "korbisan2_host_instance.h"
#include "model_description.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

uint32_t parameter(uint32_t i) { return encodeReference(KIND_PARAMETER, i, LEVEL_PARAMETER); }
uint32_t state(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
uint32_t auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }

// One Korbisan2 instance, with parameters set before the initialisation.
struct Instance : korbisan2test::HostInstance {
    fmi2Status initialise() {
        EXPECT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        return fmi.fmi2EnterInitializationMode(c);
    }
};

TEST(Korbisan2Parameters, DefaultsGiveTheTablesAndDerivedValues) {
    Instance k;
    ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
    struct Case {
        uint32_t reference;
        double expected;
    };
    const Case cases[] = {
        // table objects in their slots, and the limits read back from them
        {auxiliary(82), 0}, {auxiliary(866), 1}, {auxiliary(951), 2}, {auxiliary(2787), 3},
        {auxiliary(79), -21600}, {auxiliary(80), 64800},
        {auxiliary(862), 35}, {auxiliary(863), -5}, {auxiliary(864), 65}, {auxiliary(865), 15},
        {auxiliary(867), 65}, {auxiliary(868), 35}, {auxiliary(872), 15}, {auxiliary(873), -5},
        {auxiliary(952), 65}, {auxiliary(953), 35}, {auxiliary(958), 15}, {auxiliary(959), -5},
        {auxiliary(2785), -100}, {auxiliary(2786), 100},
        // air density at the start values and the air mass
        {auxiliary(11), 1.204114944782858}, {auxiliary(55), 1.204114944782858}, {state(0), 48.16459779131432},
        {auxiliary(493), 1}, {auxiliary(1315), 1.0 / 1200}, {auxiliary(1573), 0.026525823848649224},
        {auxiliary(1690), 2652.9736475990394},
        {auxiliary(1794), 1}, {auxiliary(2172), 1},
        {auxiliary(2683), -70}, {auxiliary(2684), 70}, {auxiliary(2685), 70}, {auxiliary(2686), 70},
        {auxiliary(2770), -70}, {auxiliary(2771), 70}, {auxiliary(2772), 70}, {auxiliary(2773), 70},
        {auxiliary(3312), 11},
        // written by both series: the initialisation series divides directly
        // and is one bit above the first series' stored-reciprocal product
        {auxiliary(2068), 1057.6958659685756},
        // start values of the initialisation series
        {state(7), 666485.0918400001}, {state(9), 166621.27296000003}, {auxiliary(1091), 313.15},
        {auxiliary(1942), 283.15}, {auxiliary(1467), 1}, {auxiliary(1601), 1},
    };
    for (const Case &c : cases) EXPECT_EQ(k.get(c.reference), c.expected) << std::hex << c.reference;
}

// Initialisations that a parameter value ends with fmi2Error, and the text
// that says why.
struct FailingCase {
    const char *name;
    uint32_t parameter;
    double value;
    std::vector<std::string> texts;
};

void PrintTo(const FailingCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2FailingParameter : public ::testing::TestWithParam<FailingCase> {};

TEST_P(Korbisan2FailingParameter, EndsTheInitialisationWithItsText) {
    const FailingCase &c = GetParam();
    Instance k;
    k.set(parameter(c.parameter), c.value);
    EXPECT_EQ(k.initialise(), fmi2Error);
    for (const std::string &text : c.texts) EXPECT_TRUE(k.host.contains(text)) << text << "\n" << k.host.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2FailingParameter,
    ::testing::Values(
        // The comparison is strict: the limit itself is too low.
        FailingCase{"pressureAtTheLimit", 40, 10000,
                    {"Error: The following error was detected at time: 0",
                     "  In Korbisan.preSou: The parameter value p=10000 is low for water. This is likely an "
                     "error.\n  Failed condition: preSou.p > 10000.0\n"}},
        // A negative pressure stops at the first-series check already.
        FailingCase{"negativePressure", 40, -1, {"The parameter value p=-1 is low for water."}},
        FailingCase{"sinkPressure", 46, 5000, {"In Korbisan.sin: The parameter value p=5000 is low for water."}},
        FailingCase{"zeroRiseTime", 464, 0,
                    {"\nModel error - division by zero: (5) / (6.283185307179586*heatPumpSystem.pumSin.riseTime) = "
                     "(5) / (0)\n"}},
        FailingCase{"zeroSourceRiseTime", 478, 0,
                    {"(5) / (6.283185307179586*heatPumpSystem.pumSou.riseTime) = (5) / (0)"}},
        // A negative rise time divides fine and fails the cut-off check.
        FailingCase{"negativeRiseTime", 464, -30,
                    {"heatPumpSystem.pumSin.filter.f_cut > 0", "f_cut > 0 required"}},
        FailingCase{"negativeSourceRiseTime", 478, -30,
                    {"heatPumpSystem.pumSou.filter.f_cut > 0", "f_cut > 0 required"}},
        FailingCase{"zeroFilterNominal", 472, 0,
                    {"heatPumpSystem.pumSin.filter.u_nominal > 0", "u_nominal > 0 required"}},
        FailingCase{"radiatorNominal", 22, 318.15,
                    {"In RadiatorEN442_2, T_a_nominal must be higher than T_b_nominal."}},
        FailingCase{"zeroSpeedNominal", 97, 0, {"heatPumpSystem.perCon.speed_rpm_nominal"}},
        // A mass fraction other than 1 fails the boundary check of the sources.
        FailingCase{"boundaryMassFractions", 39, 0.5,
                    {"The boundary mass fractions in medium \"SimpleLiquidWater\" in model \"Boundary_pT\"\n"
                     "do not sum up to 1. Instead, sum(X_boundary) = 0.5:\n"
                     "   X_boundary[1] = 0.5 \"SimpleLiquidWater\"\n"}},
        // The delay of the outdoor average is the absolute averaging time,
        // its maximum the signed one.
        FailingCase{"negativeAveragingTime", 508, -300,
                    {"Delay time 300 exceeded maximum delay time -300 in \"delay(TDryBul, "
                     "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)\"\n"}},
        FailingCase{"zeroAveragingTime", 508, 0,
                    {"Error: Scalar system is always singular, it may be possible to evaluate parameters to avoid "
                     "this, for der(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y) = "
                     "(TDryBul-delay(TDryBul, heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve."
                     "aveTime))/(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime) = "
                     "0/0"}},
        // The sink 1000 Pa above the source drives the source flow backwards.
        FailingCase{"sourceFlowBackwards", 46, 201000, {"sou.ports[1].m_flow <= 0.29904306220095694"}},
        FailingCase{"radiatorTooHot", 20, 403.16,
                    {"In Korbisan.rad.vol[1].dynBal.medium: Temperature T = 403.16 K exceeded its maximum allowed "}}),
    [](const auto &info) { return std::string(info.param.name); });

// A start time outside the calendar (1 January 2010 00:00 up to 1 January
// 2031 00:00; time 0 is 1 January 2017 00:00) ends the initialisation with
// fmi2Error and a text that names the span and on which side of it the
// start lies; no guess at another cause follows it. Its first instant and
// the last hour before its end start.
struct StartTimeCase {
    const char *name;
    double start;
    const char *text;   // the model's error, or null where the start is taken
};

void PrintTo(const StartTimeCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2CalendarStart : public ::testing::TestWithParam<StartTimeCase> {};

const char *const kSpan = "the calendar holds the dates from 1 January 2010 00:00 up to 1 January 2031 00:00, which "
                          "are the times from -220924800 s up to, not including, 441763200 s.";

TEST_P(Korbisan2CalendarStart, OutsideTheSpanIsRefusedNamingIt) {
    const StartTimeCase &c = GetParam();
    Instance k;
    ASSERT_EQ(k.fmi.fmi2SetupExperiment(k.c, fmi2False, 0, c.start, fmi2False, 0), fmi2OK);
    const fmi2Status status = k.fmi.fmi2EnterInitializationMode(k.c);
    if (c.text == nullptr) {
        EXPECT_EQ(status, fmi2OK) << k.host.dump();
        return;
    }
    EXPECT_EQ(status, fmi2Error);
    EXPECT_TRUE(k.host.containsAll(fmi2Error, {"Could not initialize date in the CalendarTime block.", c.text, kSpan}))
        << k.host.dump();
    EXPECT_FALSE(k.host.contains("external data")) << k.host.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2CalendarStart,
    ::testing::Values(StartTimeCase{"FirstInstant", -220924800, nullptr},
                      StartTimeCase{"LastHour", 441763200 - 3600, nullptr},
                      StartTimeCase{"EndOfTheSpan", 441763200,
                                    "The start time, 441763200 s, lies after the calendar's span: "},
                      StartTimeCase{"AfterTheSpan", 441766800.5,
                                    "The start time, 441766800.5 s, lies after the calendar's span: "},
                      StartTimeCase{"BeforeTheSpan", -220924801,
                                    "The start time, -220924801 s, lies before the calendar's span: "}),
    [](const auto &info) { return std::string(info.param.name); });

// The time table's 3 x 2 matrix (abscissae in column 1, the room's heat gain
// in column 2) is set element by element by the names of the model
// description, as a host takes them: each name sets its own entry, and the
// table object built from them shows it (its first and last abscissa and
// its value at the start). The array's own name names no variable.
TEST(Korbisan2Parameters, TimeTableElementsAreSetByTheirNames) {
    const vexsim::ModelDescription md = vexsim::readModelDescription(modelUnit("Korbisan2").modelDescription);
    EXPECT_EQ(md.find("timTab.table"), -1);
    struct Element {
        const char *name;
        double value;
        uint32_t shownBy;   // the auxiliary that shows the entry after initialisation
    };
    const double defaults[] = {-21600, 0, 28800, 4000, 64800, 0};
    const Element elements[] = {
        {"timTab.table[1,1]", -3600, 79},   // the table's first abscissa
        {"timTab.table[1,2]", 500, 65},     // the gain at the start (inside the first row's interval)
        {"timTab.table[2,1]", 30000, 0},
        {"timTab.table[2,2]", 4500, 0},
        {"timTab.table[3,1]", 70000, 80},   // the table's last abscissa
        {"timTab.table[3,2]", 7, 0},
    };
    for (const Element &e : elements) {
        SCOPED_TRACE(e.name);
        const int index = md.find(e.name);
        ASSERT_GE(index, 0);
        const fmi2ValueReference reference = md.variables[index].valueReference;
        Instance k;
        k.set(reference, e.value);
        ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
        // One entry, row by row: element [r,c] is DP[9 + 2 (r - 1) + (c - 1)].
        const int slot = static_cast<int>(&e - elements);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(k.get(parameter(9 + i)), i == slot ? e.value : defaults[i]) << i;
        if (e.shownBy != 0) {
            EXPECT_EQ(k.get(auxiliary(e.shownBy)), e.value);
        }
    }
}

// The envelope flag chooses the corner points; the table keeps the second set.
TEST(Korbisan2Parameters, EnvelopeFlagSelectsTheCornerPoints) {
    Instance k;
    k.set(parameter(305), 0);
    ASSERT_EQ(k.initialise(), fmi2OK) << k.host.dump();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(k.get(auxiliary(2676 + i)), k.get(auxiliary(2670 + i))) << i;
        EXPECT_EQ(k.get(auxiliary(2763 + i)), k.get(auxiliary(2757 + i))) << i;
        EXPECT_EQ(k.get(auxiliary(2777 + i)), k.get(parameter(372 + i))) << i;
    }
}

}  // namespace
