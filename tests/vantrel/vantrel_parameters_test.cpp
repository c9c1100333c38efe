// Parameters after initialisation: what the model description promises a
// host (tunable or fixed) is what the unit does, and a tunable change acts
// the same in Model Exchange (at an event the host raises) and in
// Co-Simulation (between two steps).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vantrel_host.h"

namespace {

const unsigned kKv0 = 13;   // valve.kv0, default 0.01
const double kChangeAt = 0.2;
const double kStop = 1.0;
const double kSampleTimes[] = {0.6, 1.0};

const ModelDescription &description() {
    static ModelDescription md = [] {
        std::string error;
        ModelDescription result = readModelDescription(modelUnit("Vantrel").modelDescription, error);
        EXPECT_TRUE(error.empty()) << error;
        return result;
    }();
    return md;
}

// pipe.T at kSampleTimes of a Co-Simulation run with communication steps of
// 0.01; kv0 is set to newKv0 at kChangeAt unless it is negative.
std::vector<double> coSimulation(double newKv0) {
    Instance instance(fmi2CoSimulation, false);
    EXPECT_EQ(instance.initialize(kStop), fmi2OK) << instance.log().dump();
    const FmiUnit &fmi = instance.fmi();
    std::vector<double> samples;
    const int steps = static_cast<int>(std::lround(kStop / 0.01));
    for (int k = 0; k < steps; ++k) {
        double t = k * 0.01;
        if (newKv0 >= 0 && std::fabs(t - kChangeAt) < 1e-9) {
            EXPECT_EQ(instance.setReal(vrParameter(kKv0), newKv0), fmi2OK) << instance.log().dump();
        }
        EXPECT_EQ(fmi.fmi2DoStep(instance.component(), t, 0.01, 1), fmi2OK) << instance.log().dump();
        for (double s : kSampleTimes)
            if (std::fabs(t + 0.01 - s) < 1e-9) samples.push_back(instance.real(vrState(0)));
    }
    EXPECT_EQ(instance.real(vrParameter(kKv0)), newKv0 >= 0 ? newKv0 : 0.01);
    return samples;
}

TEST(VantrelParameters, TunableChangeActsAlikeInModelExchangeAndCoSimulation) {
    const double newKv0 = 0.04;
    std::vector<double> unchanged = coSimulation(-1);
    std::vector<double> cs = coSimulation(newKv0);

    Instance instance(fmi2ModelExchange, false);
    ASSERT_EQ(instance.initialize(kStop), fmi2OK) << instance.log().dump();
    MeSimulation me(instance, kStop, 1e-3, 1);
    while (me.time() < kChangeAt - 1e-9 && me.step()) {
    }
    ASSERT_NEAR(me.time(), kChangeAt, 1e-9);
    me.hostEvent([&] { EXPECT_EQ(instance.setReal(vrParameter(kKv0), newKv0), fmi2OK) << instance.log().dump(); });
    while (me.step()) {
    }
    std::vector<double> meSamples;
    for (double s : kSampleTimes)
        for (size_t i = 0; i < me.trajectory.time.size(); ++i)
            if (std::fabs(me.trajectory.time[i] - s) < 1e-9) {
                meSamples.push_back(me.trajectory.states[i][0]);
                break;
            }

    ASSERT_EQ(unchanged.size(), 2u);
    ASSERT_EQ(cs.size(), 2u);
    ASSERT_EQ(meSamples.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The change matters (far beyond the integration error) ...
        EXPECT_GT(std::fabs(cs[i] - unchanged[i]), 0.05) << kSampleTimes[i];
        // ... and both interface types follow it to the same trajectory.
        EXPECT_NEAR(meSamples[i], cs[i], 5e-3) << kSampleTimes[i];
    }
}

// fmi2Reset right after fmi2Instantiate gives every variable its default
// again: with valve.kv0 set to 0.02 in between, the run is a fresh
// instance's run, bit for bit.
TEST(VantrelParameters, ResetBeforeInitialisationRunsAsAFreshInstance) {
    auto run = [](bool change, bool reset) {
        Instance instance(fmi2CoSimulation, false);
        if (change) {
            EXPECT_EQ(instance.setReal(vrParameter(kKv0), 0.02), fmi2OK) << instance.log().dump();
        }
        if (reset) {
            EXPECT_EQ(instance.fmi().fmi2Reset(instance.component()), fmi2OK) << instance.log().dump();
        }
        EXPECT_EQ(instance.initialize(kStop), fmi2OK) << instance.log().dump();
        std::vector<double> states;
        const int steps = static_cast<int>(std::lround(kStop / 0.01));
        for (int k = 0; k < steps; ++k) {
            EXPECT_EQ(instance.fmi().fmi2DoStep(instance.component(), k * 0.01, 0.01, 1), fmi2OK);
            for (unsigned i = 0; i < 3; ++i) states.push_back(instance.real(vrState(i)));
        }
        return states;
    };
    const std::vector<double> fresh = run(false, false);
    ASSERT_NE(run(true, false), fresh) << "kv0 must change the run for the comparison to mean anything";
    EXPECT_EQ(run(true, true), fresh);
}

struct SettingCase {
    const char *label;
    fmi2Type type;
    int stage;   // 0 instantiated, 1 initialization mode, 2 after initialisation
};

void PrintTo(const SettingCase &p, std::ostream *os) { *os << p.label; }

class VantrelParameterSetting : public ::testing::TestWithParam<SettingCase> {};

// Every parameter of the description, set to a new value at the given stage:
// a tunable one is taken, a fixed one refused with the may-not-change
// warning. The same parameters through a kind-14 reference (a parameter a
// host may never set) are refused at every stage.
TEST_P(VantrelParameterSetting, DescriptionVariabilityIsWhatTheUnitAccepts) {
    const SettingCase &p = GetParam();
    Instance instance(p.type, false);
    const FmiUnit &fmi = instance.fmi();
    fmi2Component c = instance.component();
    ASSERT_EQ(fmi.fmi2SetupExperiment(c, 0, 0, 0, 1, kStop), fmi2OK);
    if (p.stage >= 1) {
        ASSERT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK) << instance.log().dump();
    }
    if (p.stage >= 2) {
        ASSERT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK) << instance.log().dump();
    }
    int parameters = 0;
    for (const DescribedVariable &v : description().variables) {
        if (v.causality != "parameter" && v.causality != "calculatedParameter") continue;
        ++parameters;
        const fmi2ValueReference vr = v.valueReference;
        const unsigned index = vr & 0xFFFFFF;
        // A fixed parameter (one the model reads only while it initialises)
        // is settable up to the end of initialisation mode.
        const bool settable = v.causality == "parameter" && (v.variability == "tunable" || p.stage <= 1);
        fmi2Status status;
        if (v.type == "Boolean") {
            const fmi2Boolean value = 1;
            status = fmi.fmi2SetBoolean(c, &vr, 1, &value);
        } else {
            ASSERT_EQ(v.type, "Real") << v.name;
            // Set to the value it has: acceptance does not depend on the value,
            // and the model keeps running with its defaults.
            double value = 0;
            if (p.stage > 0) {
                ASSERT_EQ(fmi.fmi2GetReal(c, &vr, 1, &value), fmi2OK) << v.name;
            } else {
                value = std::stod(v.start);
            }
            status = fmi.fmi2SetReal(c, &vr, 1, &value);
        }
        instance.log().clear();
        EXPECT_EQ(status, settable ? fmi2OK : fmi2Error) << v.name << " (" << v.variability << ")";

        // The same array slot under kind 14 is never written.
        const fmi2ValueReference fixed = encodeReference(KIND_FIXED_PARAMETER, index, LEVEL_PARAMETER);
        const double other = 12345.0;
        EXPECT_EQ(fmi.fmi2SetReal(c, &fixed, 1, &other), fmi2Error) << v.name;
        EXPECT_TRUE(instance.log().has("fmiSetReal: may not change #r" + std::to_string(fixed) +
                                           "# at this stage, setting of variable ignored",
                                       fmi2Error))
            << instance.log().dump();
        if (p.stage > 0) {
            double now = 0;
            ASSERT_EQ(fmi.fmi2GetReal(c, &fixed, 1, &now), fmi2OK) << v.name;
            EXPECT_NE(now, other) << v.name;
        }
    }
    EXPECT_EQ(parameters, 39);
    if (p.stage == 2 && p.type == fmi2CoSimulation) {
        EXPECT_EQ(fmi.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << instance.log().dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, VantrelParameterSetting,
    ::testing::Values(SettingCase{"ModelExchangeInstantiated", fmi2ModelExchange, 0},
                      SettingCase{"ModelExchangeInitializationMode", fmi2ModelExchange, 1},
                      SettingCase{"ModelExchangeEventMode", fmi2ModelExchange, 2},
                      SettingCase{"CoSimulationInstantiated", fmi2CoSimulation, 0},
                      SettingCase{"CoSimulationInitializationMode", fmi2CoSimulation, 1},
                      SettingCase{"CoSimulationStepping", fmi2CoSimulation, 2}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
