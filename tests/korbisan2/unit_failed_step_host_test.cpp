// Both units in Co-Simulation after a step that fails: a master reads the
// values at the last successful time to react to the failure, so the getters
// hand out the states the instance had there and outputs, derivatives and
// auxiliaries that belong to those states, never what the integrator tried
// inside the failed step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

std::vector<fmi2ValueReference> referencesOf(uint32_t kind, uint32_t level, size_t n) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < n; ++i) refs.push_back(encodeReference(kind, static_cast<uint32_t>(i), level));
    return refs;
}

double lastSuccessfulTime(LoadedUnit &u) {
    double t = NAN;
    EXPECT_EQ(u.fmi.fmi2GetRealStatus(u.c, fmi2LastSuccessfulTime, &t), fmi2OK) << u.host.dump();
    return t;
}

// What a master reads of a unit: its states, and what the model computes
// from them (derivatives, outputs, some auxiliaries).
struct Readings {
    std::vector<fmi2ValueReference> states, computed;
};

Readings readingsOf(const std::string &unit) {
    if (unit == "Vantrel") {
        std::vector<fmi2ValueReference> computed = referencesOf(KIND_DERIVATIVE, LEVEL_DERIVATIVE, vantrel::kStateCount);
        for (fmi2ValueReference vr : {vantrel::dTCapacitorAmbient, vantrel::dTCapacitorPipe, vantrel::dTPipe,
                                      vantrel::idealPump_V_flow, vantrel::idealPump_dp, vantrel::heatCapacitor_port_Q_flow,
                                      vantrel::thermalConductor_dT, vantrel::speed_tau, vantrel::omega})
            computed.push_back(vr);
        return {referencesOf(KIND_STATE, LEVEL_STATE, vantrel::kStateCount), computed};
    }
    std::vector<fmi2ValueReference> computed = referencesOf(KIND_DERIVATIVE, LEVEL_DERIVATIVE, korbisan2::kStateCount);
    for (fmi2ValueReference vr : {korbisan2::Pel, korbisan2::vol_dynBal_medium_T, korbisan2::W_786,
                                  korbisan2::heatPumpSystem_pumSin_VMachine_flow,
                                  korbisan2::heatPumpSystem_pumSou_VMachine_flow,
                                  korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_TSet})
        computed.push_back(vr);
    return {referencesOf(KIND_STATE, LEVEL_STATE, korbisan2::kStateCount), computed};
}

// The values `reference` computes from the given states at its own time.
std::vector<double> computedFrom(LoadedUnit &reference, const Readings &r, const std::vector<double> &states) {
    EXPECT_EQ(reference.fmi.fmi2SetReal(reference.c, r.states.data(), r.states.size(), states.data()), fmi2OK)
        << reference.host.dump();
    return reference.get(r.computed);
}

void expectClose(const std::vector<double> &actual, const std::vector<double> &expected, double relative,
                 const char *what) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], relative * (std::fabs(expected[i]) + 1e-6)) << what << " " << i;
}

// The pump-and-valve circuit asked for a step of 1e300 s: CVODE fails right
// after the valve's ramp ends at t = 1. The master finds the states of the
// circuit at t = 1 (those of a run that stops there, up to the tolerance), and
// every computed value as the model computes it from those states.
TEST(FailedStep, VantrelHandsOutTheValuesAtTheLastSuccessfulTime) {
    LoadedUnit u("Vantrel", fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2CoSimulation);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, 1e300, fmi2True), fmi2Error) << u.host.dump();
    const double reached = lastSuccessfulTime(u);
    ASSERT_GT(reached, 0.5);
    const Readings r = readingsOf("Vantrel");
    const std::vector<double> states = u.get(r.states);
    const std::vector<double> computed = u.get(r.computed);

    LoadedUnit good("Vantrel", fmi2CoSimulation);
    ASSERT_NE(good.c, nullptr);
    good.start(fmi2CoSimulation);
    ASSERT_EQ(good.fmi.fmi2DoStep(good.c, 0, reached, fmi2True), fmi2OK) << good.host.dump();
    expectClose(states, good.get(r.states), 1e-3, "state");
    expectClose(computed, computedFrom(good, r, states), 1e-9, "computed value");
}

// The heat-pump system with a state set far out of range at t = 300: the
// next step fails inside CVODE. The time stays at 300, and the master reads
// what a step of size 0 (the event update that the set value calls for, and
// nothing more) leaves at 300 in an instance run alike.
TEST(FailedStep, Korbisan2HandsOutTheValuesOfItsTime) {
    const Readings r = readingsOf("Korbisan2");
    auto runTo300 = [](LoadedUnit &u) {
        u.start(fmi2CoSimulation);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 60.0 * k, 60, fmi2True), fmi2OK) << u.host.dump();
        const fmi2ValueReference x23 = encodeReference(KIND_STATE, 23, LEVEL_STATE);
        const double out = -1;
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &x23, 1, &out), fmi2OK);
    };
    LoadedUnit u("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    runTo300(u);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 300, 60, fmi2True), fmi2Error) << u.host.dump();
    EXPECT_EQ(lastSuccessfulTime(u), 300);

    LoadedUnit good("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(good.c, nullptr);
    runTo300(good);
    ASSERT_EQ(good.fmi.fmi2DoStep(good.c, 300, 0, fmi2True), fmi2OK) << good.host.dump();
    EXPECT_EQ(u.get(r.states), good.get(r.states));
    expectClose(u.get(r.computed), good.get(r.computed), 1e-9, "computed value");
}

}  // namespace
