// The weights of the condenser's temperatures in the heat flow of
// Korbisan2's coefficient of performance (DP[512], DP[513]) scale the COP,
// whose moving average's delay line records it. A weight beyond 1e60 (the
// largest value a delay line holds in a state image) would have the run go
// on answering fmi2OK and its states save, while every image of them is
// refused: the set is refused instead, in any phase, with fmi2Error naming
// the parameter, and nothing of the call is set. A weight within it is
// taken, and the image of a state saved after it is written.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "honest_runs.h"

namespace {

// A Model Exchange host's explicit Euler steps of h from `from` to `to`,
// stopping at the unit's time events and handling the events the
// indicators show at a step's end; false at the first call that does not
// answer fmi2OK.
bool eulerTo(LoadedUnit &u, double from, double to, double h) {
    const size_t nx = u.states(), nz = u.eventIndicators();
    std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz);
    fmi2EventInfo info{};
    const auto iterate = [&] {
        int passes = 0;
        do {
            if (u.fmi.fmi2NewDiscreteStates(u.c, &info) != fmi2OK) return false;
        } while (info.newDiscreteStatesNeeded && ++passes < 100);
        return u.fmi.fmi2EnterContinuousTimeMode(u.c) == fmi2OK &&
               u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz) == fmi2OK;
    };
    if (u.fmi.fmi2EnterEventMode(u.c) != fmi2OK || !iterate()) return false;
    for (double t = from; t < to;) {
        const double next = std::fmin(t + h, info.nextEventTimeDefined ? info.nextEventTime : HUGE_VAL);
        if (u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx) != fmi2OK ||
            u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx) != fmi2OK)
            return false;
        for (size_t i = 0; i < nx; ++i) x[i] += (next - t) * dx[i];
        t = next;
        fmi2Boolean event = fmi2False, terminate = fmi2False;
        if (u.fmi.fmi2SetTime(u.c, t) != fmi2OK || u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx) != fmi2OK ||
            u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &event, &terminate) != fmi2OK ||
            u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz) != fmi2OK)
            return false;
        event = event || (info.nextEventTimeDefined && t >= info.nextEventTime);
        for (size_t i = 0; i < nz; ++i) event = event || (z[i] > 0) != (zBefore[i] > 0);
        if (!event) {
            zBefore = z;
        } else if (u.fmi.fmi2EnterEventMode(u.c) != fmi2OK || !iterate()) {
            return false;
        }
    }
    return true;
}

enum class When { BeforeInitialisation, EventMode, BetweenSteps };

struct WeightCase {
    const char *name;
    fmi2Type type;
    When when;
    fmi2ValueReference vr;
    double value;
    bool refused;
};

void PrintTo(const WeightCase &k, std::ostream *os) { *os << k.name; }

class CopWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(CopWeight, BeyondWhatALineHoldsIsRefusedAtTheSet) {
    const WeightCase &k = GetParam();
    LoadedUnit u("Korbisan2", k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const bool outlet = k.vr == korbisan2::DP_512;
    const std::string name = outlet ? "DP[512]" : "DP[513]";
    // The weights' start values (the heat flow is the outlet's temperature
    // minus the inlet's); another weight in the same call, given first: a
    // refused call takes none.
    const double before = outlet ? 1 : -1;
    const fmi2ValueReference other = outlet ? korbisan2::DP_513 : korbisan2::DP_512;
    const double otherBefore = -before;
    const fmi2ValueReference both[] = {other, k.vr};
    const double values[] = {otherBefore * 1.25, k.value};
    const auto set = [&] {
        u.host.clear();
        const fmi2Status status = u.fmi.fmi2SetReal(u.c, both, 2, values);
        if (k.refused) {
            EXPECT_EQ(status, fmi2Error);
            EXPECT_TRUE(u.host.containsAll(fmi2Error, {"fmi2SetReal: " + name + " = ", "lies beyond 1e+60",
                                                       "nothing was set"}))
                << u.host.dump();
        } else {
            EXPECT_EQ(status, fmi2OK) << u.host.dump();
        }
    };
    // What the instance holds after the set (read where a getter may).
    const auto expectSet = [&] {
        EXPECT_EQ(u.get(k.vr), k.refused ? before : k.value);
        EXPECT_EQ(u.get(other), k.refused ? otherBefore : values[0]);
    };

    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    if (k.when == When::BeforeInitialisation) set();
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (k.when == When::BeforeInitialisation) expectSet();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (k.type == fmi2ModelExchange) {
        ASSERT_TRUE(eventIteration(u)) << u.host.dump();
    }
    const auto runTo = [&](double from, double to) {
        return k.type == fmi2ModelExchange ? eulerTo(u, from, to, 0.05) : advance(u, k.type, from, 5, 4).ok;
    };
    // The heat pump runs from the start (at Euler steps of 0.05 s: longer
    // ones switch it off within seconds).
    ASSERT_TRUE(runTo(0, 20)) << u.host.dump();
    if (k.when == When::EventMode) {
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
        set();
        expectSet();
        ASSERT_TRUE(eventIteration(u)) << u.host.dump();
    } else if (k.when == When::BetweenSteps) {
        set();
        expectSet();
    }
    ASSERT_TRUE(runTo(20, 40)) << u.host.dump();

    // The heat pump ran throughout: the line recorded the COP the weights
    // scale (below 200 W of electric power it is 0).
    EXPECT_GT(u.get(korbisan2::heatPumpSystem_hPSystemController_calcCOP_Pel), 200);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    size_t size = 0;
    ASSERT_EQ(u.fmi.fmi2SerializedFMUstateSize(u.c, state, &size), fmi2OK) << u.host.dump();
    Bytes image(size);
    EXPECT_EQ(u.fmi.fmi2SerializeFMUstate(u.c, state, image.data(), size), fmi2OK) << u.host.dump();
    u.fmi.fmi2FreeFMUstate(u.c, &state);
}

const fmi2Type ME = fmi2ModelExchange, CS = fmi2CoSimulation;

INSTANTIATE_TEST_SUITE_P(
    Korbisan2, CopWeight,
    ::testing::Values(WeightCase{"outlet_in_event_mode", ME, When::EventMode, korbisan2::DP_512, 1e300, true},
                      WeightCase{"inlet_in_event_mode", ME, When::EventMode, korbisan2::DP_513, -1e300, true},
                      WeightCase{"just_beyond_in_event_mode", ME, When::EventMode, korbisan2::DP_512,
                                 std::nextafter(1e60, HUGE_VAL), true},
                      WeightCase{"between_steps", CS, When::BetweenSteps, korbisan2::DP_512, 1e61, true},
                      WeightCase{"before_initialisation", CS, When::BeforeInitialisation, korbisan2::DP_513, -1e300,
                                 true},
                      WeightCase{"ordinary_in_event_mode", ME, When::EventMode, korbisan2::DP_512, 1.5, false},
                      WeightCase{"ordinary_between_steps", CS, When::BetweenSteps, korbisan2::DP_513, -0.75, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
