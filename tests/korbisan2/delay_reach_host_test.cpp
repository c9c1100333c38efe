// How far back the heat-pump unit's delay lines reach for a Model Exchange
// host that goes back: to a point inside the step after event mode refused
// the point the host set first, to a state saved earlier, and to the start of
// a new run after fmi2Reset. Each run is longer than the moving averages'
// delays (300 s and 60 s), so that the lines have dropped points by then.
// The host is explicit Euler, whose steps must stay far below the
// evaporator's time constant. These lines keep twice what their reads reach
// (a host may lengthen the averaging times), so a line that forgets from too
// late a time still holds what these steps read: the same host moves on the
// test unit's delay, which keeps its reach alone, in
// tests/fmi/delay_reach_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

constexpr double kStep = 0.02;

struct EulerHost {
    LoadedUnit u{"Korbisan2", fmi2ModelExchange, fmi2False};
    std::vector<fmi2ValueReference> observed{korbisan2::Pel, korbisan2::heaCap_T};

    Samples run(double t0, double t1) {
        return stepAndSample(u.fmi, u.c, fmi2ModelExchange, u.states(), u.eventIndicators(), t0, t1, kStep,
                             observed);
    }
    std::vector<double> states() {
        std::vector<double> x(u.states());
        EXPECT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK) << u.host.dump();
        return x;
    }
    void setInput(double value) {
        const fmi2ValueReference vr = korbisan2::TDryBul;
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK) << u.host.dump();
    }
    // One Euler step from the present point, whose states are x and
    // derivatives dx, to t; every call answers fmi2OK.
    void stepTo(double t, const std::vector<double> &x, const std::vector<double> &dx, double from) {
        std::vector<double> next(x);
        for (size_t i = 0; i < next.size(); ++i) next[i] += (t - from) * dx[i];
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, next.data(), next.size()), fmi2OK) << u.host.dump();
        std::vector<double> f(next.size());
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK)
            << u.host.dump();
    }
    // From t0 to t1, the first step looked back into once completed, as a
    // host does that locates an event in it: the derivatives at its middle,
    // then its end set again.
    Samples runLookingBack(double t0, double t1) {
        const std::vector<double> x = states();
        std::vector<double> dx(x.size());
        EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), dx.size()), fmi2OK) << u.host.dump();
        stepTo(t0 + kStep, x, dx, t0);
        if (::testing::Test::HasFatalFailure()) return {};
        const std::vector<double> end = states();
        std::vector<double> middle(x.size()), f(x.size());
        for (size_t i = 0; i < x.size(); ++i) middle[i] = x[i] + kStep / 2 * dx[i];
        EXPECT_EQ(u.fmi.fmi2SetTime(u.c, t0 + kStep / 2), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2SetContinuousStates(u.c, middle.data(), middle.size()), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2SetTime(u.c, t0 + kStep), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2SetContinuousStates(u.c, end.data(), end.size()), fmi2OK) << u.host.dump();
        return run(t0 + kStep, t1);
    }
};

// Steps that differ from the reference in any bit, or are missing.
int differingSteps(const Samples &run, const Samples &reference) {
    if (run.size() != reference.size()) return static_cast<int>(reference.size());
    int differing = 0;
    for (size_t i = 0; i < run.size(); ++i)
        if (run[i].size() != reference[i].size() ||
            std::memcmp(run[i].data(), reference[i].data(), run[i].size() * sizeof(double)) != 0)
            ++differing;
    return differing;
}

// A host at 400 s tries 400.5 s with an outdoor temperature the model
// cannot take: event mode refuses the point with fmi2Error and leaves the
// instance in continuous-time mode. The host takes the input back and a
// shorter step, to 400.2 s: the unit answers it, and the run goes on as
// one that never tried the refused point.
TEST(DelayReach, PointInsideTheStepAfterARefusedEventPoint) {
    EulerHost h;
    h.u.start(fmi2ModelExchange);
    if (::testing::Test::HasFatalFailure()) return;
    const double t = 400, outdoor = h.u.get(korbisan2::TDryBul);
    ASSERT_EQ(h.run(0, t).size(), 20000u) << h.u.host.dump();
    fmi2FMUstate atStart = nullptr;
    ASSERT_EQ(h.u.fmi.fmi2GetFMUstate(h.u.c, &atStart), fmi2OK) << h.u.host.dump();
    const std::vector<double> x = h.states();
    std::vector<double> dx(x.size());
    ASSERT_EQ(h.u.fmi.fmi2GetDerivatives(h.u.c, dx.data(), dx.size()), fmi2OK) << h.u.host.dump();

    // The undisturbed step to 400.2 s and a second on from there.
    h.stepTo(t + 0.2, x, dx, t);
    const Samples undisturbed = h.run(t + 0.2, t + 1.2);

    // The input of the step taken at its start, an Euler step of half a
    // second with the derivatives there, and event mode at its end.
    ASSERT_EQ(h.u.fmi.fmi2SetFMUstate(h.u.c, atStart), fmi2OK) << h.u.host.dump();
    h.setInput(1e300);
    std::vector<double> far(x.size()), z(h.u.eventIndicators());
    ASSERT_EQ(h.u.fmi.fmi2GetDerivatives(h.u.c, far.data(), far.size()), fmi2OK) << h.u.host.dump();
    for (size_t i = 0; i < far.size(); ++i) far[i] = x[i] + 0.5 * far[i];
    ASSERT_EQ(h.u.fmi.fmi2SetTime(h.u.c, t + 0.5), fmi2OK) << h.u.host.dump();
    ASSERT_EQ(h.u.fmi.fmi2SetContinuousStates(h.u.c, far.data(), far.size()), fmi2OK) << h.u.host.dump();
    ASSERT_EQ(h.u.fmi.fmi2GetEventIndicators(h.u.c, z.data(), z.size()), fmi2OK) << h.u.host.dump();
    ASSERT_EQ(h.u.fmi.fmi2EnterEventMode(h.u.c), fmi2Error) << h.u.host.dump();
    h.setInput(outdoor);
    h.stepTo(t + 0.2, x, dx, t);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(differingSteps(h.run(t + 0.2, t + 1.2), undisturbed), 0) << h.u.host.dump();
    h.u.fmi.fmi2FreeFMUstate(h.u.c, &atStart);
}

// A host that goes back to where its run was earlier: a state saved at
// 400 s, restored after the run went on to 420 s, or time 0 after
// fmi2Reset there. Its next steps, the first looked back into, run as they
// ran the first time, every call answering fmi2OK: the lines keep what the
// step from the point gone back to reads. (A line never drops the point its
// last read took: only a read behind it, as a host locating an event makes,
// meets a point dropped for the run's later step.)
enum class Back { Restore, Reset };

struct BackCase {
    const char *name;
    Back back;
    double from;   // where the host goes back to
};

void PrintTo(const BackCase &k, std::ostream *os) { *os << k.name; }

class GoingBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(GoingBack, NextStepsRunAsTheFirstTime) {
    const BackCase &k = GetParam();
    EulerHost h;
    h.u.start(fmi2ModelExchange);
    if (HasFatalFailure()) return;
    h.run(0, k.from);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(h.u.fmi.fmi2GetFMUstate(h.u.c, &saved), fmi2OK) << h.u.host.dump();
    const Samples first = h.runLookingBack(k.from, k.from + 2);
    ASSERT_EQ(h.run(k.from + 2, 420).size(), static_cast<size_t>(std::lround((418 - k.from) / kStep)));
    if (k.back == Back::Restore) {
        ASSERT_EQ(h.u.fmi.fmi2SetFMUstate(h.u.c, saved), fmi2OK) << h.u.host.dump();
    } else {
        ASSERT_EQ(h.u.fmi.fmi2Reset(h.u.c), fmi2OK) << h.u.host.dump();
        h.u.start(fmi2ModelExchange);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(differingSteps(h.runLookingBack(k.from, k.from + 2), first), 0) << h.u.host.dump();
    h.u.fmi.fmi2FreeFMUstate(h.u.c, &saved);
}

INSTANTIATE_TEST_SUITE_P(HeatPump, GoingBack,
                         ::testing::Values(BackCase{"RestoredState", Back::Restore, 400},
                                           BackCase{"NewRun", Back::Reset, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
