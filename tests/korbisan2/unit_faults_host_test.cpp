// Both units as a host drives them with values that are not numbers: a NaN
// or an infinity is refused where it is set, naming the variable, instead of
// failing later far from its cause; and the heat-pump unit under a fixed-step explicit
// Euler host that makes it unstable ends the run where a derivative stops
// being finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "described_parameters.h"
#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using Instance = LoadedUnit;

std::string refusal(const char *function, fmi2ValueReference vr) {
    return std::string(function) + ": #r" + std::to_string(vr) + "# = nan is not a number, ignoring call";
}

struct NaNCase {
    const char *unit;
    fmi2Type type;
    fmi2ValueReference first;      // set to firstValue in the same call, before the NaN (refused with it)
    double firstValue;
    std::vector<fmi2ValueReference> refused;   // each set to NaN: a parameter, the input
    size_t stateCount;
    fmi2ValueReference secondState;            // Model Exchange: the state set to NaN
};

void PrintTo(const NaNCase &k, std::ostream *os) { *os << k.unit << (k.type == fmi2ModelExchange ? " ME" : " CS"); }

class NotANumber : public ::testing::TestWithParam<NaNCase> {};

TEST_P(NotANumber, IsRefusedWhereItIsSetAndTheRunGoesOn) {
    const NaNCase &k = GetParam();
    Instance u(k.unit, k.type);
    ASSERT_NE(u.c, nullptr);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (fmi2ValueReference vr : k.refused) {
        SCOPED_TRACE(vr);
        const double before = u.get(vr);
        const double firstBefore = u.get(k.first);
        ASSERT_NE(firstBefore, k.firstValue);
        u.host.clear();
        const fmi2ValueReference pair[2] = {k.first, vr};
        const double values[2] = {k.firstValue, kNaN};
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, pair, 2, values), fmi2Error);
        EXPECT_TRUE(u.host.has(refusal("fmiSetReal", vr), fmi2Error)) << u.host.dump();
        EXPECT_EQ(u.get(vr), before);
        EXPECT_EQ(u.get(k.first), firstBefore) << "a refused call takes no entry, not even those before the NaN";
    }
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();

    if (k.type == fmi2ModelExchange) {
        // States are set in continuous-time mode only.
        fmi2EventInfo info{};
        do {
            ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        } while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        std::vector<double> x(k.stateCount), again(x.size());
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
        std::vector<double> set = x;
        set[0] += 1;
        set[1] = kNaN;
        u.host.clear();
        EXPECT_EQ(u.fmi.fmi2SetContinuousStates(u.c, set.data(), set.size()), fmi2Error);
        EXPECT_TRUE(u.host.has(refusal("fmi2SetContinuousStates", k.secondState), fmi2Error)) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, again.data(), again.size()), fmi2OK);
        EXPECT_EQ(again, x) << "no state is taken, not even the one before the NaN";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothUnits, NotANumber,
    ::testing::Values(NaNCase{"Vantrel", fmi2ModelExchange, vantrel::TAmb, 300, {vantrel::medium_rho}, vantrel::kStateCount,
                              vantrel::heatCapacitor_T},
                      NaNCase{"Vantrel", fmi2CoSimulation, vantrel::TAmb, 300, {vantrel::medium_rho}, vantrel::kStateCount, 0},
                      NaNCase{"Korbisan2", fmi2ModelExchange, korbisan2::TDryBul, 300,
                              {korbisan2::vol_state_start_p, korbisan2::TDryBul}, korbisan2::kStateCount, korbisan2::heaCap_T},
                      NaNCase{"Korbisan2", fmi2CoSimulation, korbisan2::TDryBul, 300,
                              {korbisan2::vol_state_start_p, korbisan2::TDryBul}, korbisan2::kStateCount, 0}),
    [](const auto &info) {
        return std::string(info.param.unit) + (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
    });

// An infinity is refused as a NaN is, for every Real variable a host may
// set: every parameter in initialisation mode, every tunable one and the
// inputs while it runs (taken, it would leave the run with values that are not
// finite and every state save refused). The run goes on and its state saves.
struct UnitType {
    const char *unit;
    fmi2Type type;
};

void PrintTo(const UnitType &k, std::ostream *os) { *os << k.unit << (k.type == fmi2ModelExchange ? " ME" : " CS"); }

class Infinity : public ::testing::TestWithParam<UnitType> {};

// Sets each of `vr` to +inf and to -inf: refused with the value's own
// message, the variable unchanged.
void expectInfinitiesRefused(Instance &u, const std::vector<fmi2ValueReference> &vr) {
    for (fmi2ValueReference v : vr) {
        const double before = u.get(v);
        for (double value : {kInf, -kInf}) {
            u.host.clear();
            EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &v, 1, &value), fmi2Error) << "#r" << v << "# = " << value;
            const std::string said = "fmiSetReal: #r" + std::to_string(v) + "# = " + (value > 0 ? "inf" : "-inf") +
                                     " is not finite, ignoring call";
            EXPECT_TRUE(u.host.has(said, fmi2Error)) << u.host.dump();
            EXPECT_EQ(u.get(v), before) << "#r" << v << "#";
        }
    }
}

std::vector<fmi2ValueReference> realParameters(const std::string &unit, const std::string &variability) {
    std::vector<fmi2ValueReference> found;
    for (const DescribedParameter &p : describedParameters(unit, variability))
        if (p.type == "Real") found.push_back(p.vr);
    return found;
}

TEST_P(Infinity, IsRefusedForEveryRealVariableAHostMaySet) {
    const UnitType &k = GetParam();
    Instance u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const std::vector<fmi2ValueReference> fixed = realParameters(k.unit, "fixed"),
                                          tunable = realParameters(k.unit, "tunable");
    ASSERT_FALSE(tunable.empty());
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    expectInfinitiesRefused(u, fixed);
    expectInfinitiesRefused(u, tunable);
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (k.type == fmi2ModelExchange) u.toContinuousTime();
    std::vector<fmi2ValueReference> running = tunable;
    if (k.unit == std::string("Korbisan2")) running.push_back(korbisan2::TDryBul);
    expectInfinitiesRefused(u, running);
    if (k.type == fmi2CoSimulation) {
        const double h = k.unit == std::string("Vantrel") ? 0.1 : 300;
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, h, fmi2True), fmi2OK) << u.host.dump();
        expectInfinitiesRefused(u, running);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, h, h, fmi2True), fmi2OK) << u.host.dump();
    }
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    if (state != nullptr) {
        EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothUnits, Infinity,
    ::testing::Values(UnitType{"Vantrel", fmi2ModelExchange}, UnitType{"Vantrel", fmi2CoSimulation},
                      UnitType{"Korbisan2", fmi2ModelExchange}, UnitType{"Korbisan2", fmi2CoSimulation}),
    [](const auto &info) {
        return std::string(info.param.unit) + (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
    });

// A compliance checker's Model Exchange run: explicit Euler at 0.1 s with
// events at indicator sign changes, time events and step events, stopping at
// the first status that is not fmi2OK or fmi2Warning. The heat-pump unit goes
// unstable after about 108 s; the first derivative that is no longer finite
// ends the run there with fmi2Discard naming it (a host with step control
// would reduce its step), instead of the states running on to NaN or the
// run failing in an event update.
TEST(EulerHost, UnstableRunEndsWhereTheDerivativesAreNoLongerFinite) {
    Instance u("Korbisan2", fmi2ModelExchange);
    ASSERT_NE(u.c, nullptr);
    const size_t nx = korbisan2::kStateCount;
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 1, 3600), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    fmi2EventInfo info{};
    auto eventLoop = [&] {
        info.newDiscreteStatesNeeded = fmi2True;
        info.terminateSimulation = fmi2False;
        int calls = 0;
        fmi2Status worst = fmi2OK;
        while (info.newDiscreteStatesNeeded && !info.terminateSimulation && calls < 100) {
            worst = std::max(worst, u.fmi.fmi2NewDiscreteStates(u.c, &info));
            ++calls;
        }
        EXPECT_LT(calls, 100);
        return worst;
    };
    ASSERT_EQ(eventLoop(), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK);

    // The indicator count from the unit's own answer to a wrong one.
    double probe[1];
    ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, probe, 1), fmi2Error);
    const std::string said = u.host.firstContaining("fmi2GetEventIndicators: argument ni = 1 is incorrect");
    ASSERT_FALSE(said.empty()) << u.host.dump();
    const size_t nz = std::stoul(said.substr(said.rfind(' ') + 1));
    std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz);
    ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz), fmi2OK);

    const double h = 0.1;
    double t = 0;
    fmi2Status failure = fmi2OK;
    for (int step = 1; step <= 36000 && failure == fmi2OK; ++step) {
        if ((failure = u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx)) > fmi2Warning) break;
        failure = fmi2OK;
        t = step * h;
        for (size_t i = 0; i < nx; ++i) x[i] += h * dx[i];
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK) << u.host.dump();
        if ((failure = u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx)) != fmi2OK) break;
        if ((failure = u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz)) > fmi2Warning) break;
        failure = fmi2OK;
        bool stateEvent = false;
        for (size_t i = 0; i < nz; ++i) stateEvent |= (z[i] > 0) != (zBefore[i] > 0);
        zBefore = z;
        fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
        if ((failure = u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &stepEvent, &terminate)) != fmi2OK) break;
        const bool timeEvent = info.nextEventTimeDefined && t >= info.nextEventTime;
        if (!(stateEvent || timeEvent || stepEvent)) continue;
        if ((failure = u.fmi.fmi2EnterEventMode(u.c)) != fmi2OK) break;
        if ((failure = eventLoop()) != fmi2OK || info.terminateSimulation) break;
        if ((failure = u.fmi.fmi2EnterContinuousTimeMode(u.c)) != fmi2OK) break;
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
    }
    EXPECT_GT(t, 100.0);
    EXPECT_LT(t, 110.0);
    // The first evaluation that computes such a derivative fails, naming the
    // derivative: the getter of the derivatives (fmi2Discard), or (the
    // indicators being evaluated alone between events) fmi2EnterEventMode,
    // which evaluates the point whole when indicators moved by the diverging
    // states ask for an event there, and refuses it (fmi2Error, the status
    // it may answer). The line says the status the call answers.
    const std::string refusal = u.host.firstContaining(" is not finite");
    for (const LogLine &line : u.host.lines) {
        if (line.message == refusal) {
            EXPECT_EQ(line.status, failure) << refusal;
        }
    }
    const size_t named = refusal.find(": #r");
    ASSERT_NE(named, std::string::npos) << u.host.dump();
    const bool byGetter = refusal.rfind("fmi2GetDerivatives", named) != std::string::npos;
    const bool byEventMode = refusal.rfind("fmi2EnterEventMode", named) != std::string::npos;
    EXPECT_TRUE(byGetter || byEventMode) << refusal;
    EXPECT_EQ(failure, byEventMode ? fmi2Error : fmi2Discard) << "t = " << t << "\n" << u.host.dump();
    const fmi2ValueReference vr = static_cast<fmi2ValueReference>(std::stoul(refusal.substr(named + 4)));
    EXPECT_EQ(referenceKind(vr), KIND_DERIVATIVE) << refusal;
    EXPECT_FALSE(u.host.contains("fmi2SetContinuousStates: #r")) << u.host.dump();
}

}  // namespace
