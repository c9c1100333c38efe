// The time of both units in Co-Simulation never moves back. A master that
// computes its points as t0 + k h is an ulp or two off the unit's time as a
// matter of course; the unit accepts such a point within its window and ends
// the step at the master's point + h, but a step that ends at or before the
// unit's time leaves the run as it is. A point half a step or more away is
// refused at any time, far from 0 as near it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "linsol/first_step.h"
#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

double ulpOf(double t) { return std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t); }

// Whether the units accept a communication point d away from their time t
// for a step of h: a master's rounding (two ulps), or less than both the
// resolution of time and half the step.
bool accepted(double d, double t, double h) { return d <= 2 * ulpOf(t) || (d < timeResolution(t) && 2 * d < h); }

// The point farthest from t in the given direction (+1, -1) that the units
// accept for a step of h.
double farthestWithin(double t, double direction, double h) {
    double p = t + direction * std::fmax(2 * ulpOf(t), std::fmin(timeResolution(t), h / 2));
    while (!accepted(std::fabs(p - t), t, h)) p = std::nextafter(p, t);
    return p;
}

enum class Point { Behind, Equal, Ahead };
enum class Step { Zero, WithinTheGap, Second };

struct TimeCase {
    const char *unit;
    double start;
    Point point;
    Step step;
};

void PrintTo(const TimeCase &k, std::ostream *os) { *os << k.unit << " " << k.start; }

double lastSuccessfulTime(LoadedUnit &u) {
    double t = NAN;
    EXPECT_EQ(u.fmi.fmi2GetRealStatus(u.c, fmi2LastSuccessfulTime, &t), fmi2OK) << u.host.dump();
    return t;
}

std::vector<fmi2ValueReference> statesOf(const LoadedUnit &u) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < u.states(); ++i) refs.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    return refs;
}

class StepTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StepTime, NeverMovesBack) {
    const TimeCase &k = GetParam();
    LoadedUnit u(k.unit, fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, k.start, fmi2False, 0), fmi2OK);
    if (std::string(k.unit) == "Korbisan2") {
        // The heat pump's calendar counts from a date up to 2030: its offset
        // brings the start back to that date.
        const fmi2ValueReference offset = korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_calTime_offset;
        const double back = -k.start;
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &offset, 1, &back), fmi2OK) << u.host.dump();
    }
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    const double t = lastSuccessfulTime(u);
    ASSERT_EQ(t, k.start);
    // A quarter of the resolution of time; a second otherwise, which is below
    // the resolution of the largest times.
    const double h = k.step == Step::Zero ? 0 : k.step == Step::WithinTheGap ? timeResolution(t) / 4 : 1.0;
    // Behind: as far as the window reaches. Ahead: half as far.
    const double point = k.point == Point::Behind  ? farthestWithin(t, -1, h)
                         : k.point == Point::Ahead ? t + (farthestWithin(t, 1, h) - t) / 2
                                                   : t;
    ASSERT_TRUE(accepted(std::fabs(point - t), t, h));
    ASSERT_TRUE(k.point == Point::Equal || point != t) << "no other point within the window at " << t;
    const std::vector<fmi2ValueReference> states = statesOf(u);
    const std::vector<double> before = u.get(states);

    // Every step answers fmi2OK, except at 1e100 where the models give out:
    // the heat pump's event indicators are no longer finite there (each step
    // runs an event update, one that ends where the unit is like one of
    // size 0, and that ends the run where it stood with fmi2Error), and a
    // step within the gap, 2e84 s, is an interval that the unit integrates
    // as it would from 0, measured from the run's start, and that neither
    // model's corrector converges over in one go.
    const bool staysPut = h > 0 && point + h <= t;
    const bool integratesTheGap = k.start >= 1e100 && h > 0 && point + h > t;
    const bool modelFails = (std::string(k.unit) == "Korbisan2" && k.start >= 1e100) || integratesTheGap;
    const fmi2Status status = u.fmi.fmi2DoStep(u.c, point, h, fmi2True);
    if (modelFails) {
        EXPECT_TRUE(status == fmi2Error || status == fmi2Discard) << status << u.host.dump();
        // CVODE's own texts give times on its clock, and say where it starts.
        if (integratesTheGap && std::string(k.unit) == "Vantrel") {
            EXPECT_NE(u.host.dump().find("(CVode's times count from t = 1e+100 s, the run's start or the state "
                                         "restored last)"),
                      std::string::npos)
                << u.host.dump();
        }
    } else {
        EXPECT_EQ(status, fmi2OK) << u.host.dump();
    }
    const double after = lastSuccessfulTime(u);
    EXPECT_GE(after, t);
    if (modelFails) {
        EXPECT_LE(after, std::max(t, point + h));
    } else if (h == 0 || staysPut) {
        EXPECT_EQ(after, t);
        if (staysPut) {
            EXPECT_EQ(u.get(states), before) << "a step that ends where the unit is changes nothing";
        }
    } else {
        // The step ends at the master's point, so that the master's grid
        // and the unit's time stay together.
        EXPECT_EQ(after, point + h);
    }
    if (modelFails) return;
    // The next step starts from the unit's own time.
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, after, 1.0, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_GE(lastSuccessfulTime(u), after);
}

std::vector<TimeCase> timeCases() {
    std::vector<TimeCase> cases;
    for (const char *unit : {"Vantrel", "Korbisan2"})
        for (double start : {0.0, 1.0, 1e9, 1e15, 1e100})
            for (Point point : {Point::Behind, Point::Equal, Point::Ahead})
                for (Step step : {Step::Zero, Step::WithinTheGap, Step::Second}) cases.push_back({unit, start, point, step});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<TimeCase> &info) {
    const TimeCase &k = info.param;
    const char *points[] = {"Behind", "Equal", "Ahead"};
    const char *steps[] = {"Zero", "WithinTheGap", "Second"};
    char start[32];
    std::snprintf(start, sizeof start, "%g", k.start);
    std::string name = std::string(k.unit) + "_at_" + start + "_" + points[static_cast<int>(k.point)] + "_" +
                       steps[static_cast<int>(k.step)];
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(BothUnits, StepTime, ::testing::ValuesIn(timeCases()), caseName);

// A communication point `ulps` units in the last place of the unit's time
// away from it (negative: behind), or `steps` steps away: refused with
// fmi2Error, the time and states unchanged, from half a step on, at any
// time; a master's rounding of two ulps is accepted.
struct PointCase {
    double start;
    double h;
    double ulps;
    double steps;
    bool accepted;
};

void PrintTo(const PointCase &k, std::ostream *os) {
    *os << "at " << k.start << ", step " << k.h << ", " << k.ulps << " ulps and " << k.steps << " steps away";
}

class CommunicationPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(CommunicationPoint, HalfAStepAwayIsRefusedAtAnyTime) {
    const PointCase &k = GetParam();
    LoadedUnit u("Vantrel", fmi2CoSimulation, fmi2False);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, k.start, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    // A few steps on the master's grid first.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, k.start + i * k.h, k.h, fmi2True), fmi2OK) << u.host.dump();
    const double t = lastSuccessfulTime(u);
    double point = t + k.steps * k.h;
    for (double n = 0; n < std::fabs(k.ulps); ++n) point = std::nextafter(point, k.ulps > 0 ? HUGE_VAL : -HUGE_VAL);
    ASSERT_NE(point, t);
    const std::vector<double> before = u.get(statesOf(u));
    u.host.clear();
    const fmi2Status status = u.fmi.fmi2DoStep(u.c, point, k.h, fmi2True);
    if (k.accepted) {
        EXPECT_EQ(status, fmi2OK) << u.host.dump();
        EXPECT_EQ(lastSuccessfulTime(u), std::fmax(t, point + k.h));
        return;
    }
    EXPECT_EQ(status, fmi2Error) << u.host.dump();
    EXPECT_TRUE(u.host.contains("fmi2DoStep: currentCommunicationPoint = ")) << u.host.dump();
    EXPECT_EQ(lastSuccessfulTime(u), t);
    EXPECT_EQ(u.get(statesOf(u)), before);
    // The instance goes on from its own time.
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, t, k.h, fmi2True), fmi2OK) << u.host.dump();
}

INSTANTIATE_TEST_SUITE_P(
    NearAndFarFromZero, CommunicationPoint,
    ::testing::Values(
        // A microsecond grid at 1.7e9 s (Unix seconds), where a step is 4.2
        // ulps and the resolution of time 6.3 ulps.
        PointCase{1.7e9, 1e-6, 0, -1, false}, PointCase{1.7e9, 1e-6, 0, 1, false},
        PointCase{1.7e9, 1e-6, -3, 0, false}, PointCase{1.7e9, 1e-6, 3, 0, false},
        PointCase{1.7e9, 1e-6, -2, 0, true}, PointCase{1.7e9, 1e-6, 2, 0, true},
        PointCase{1.7e9, 1e-6, -1, 0, true},
        // A second's steps at 1e15 s: an ulp is 0.125 s, the resolution 0.89 s.
        PointCase{1e15, 1.0, -4, 0, false}, PointCase{1e15, 1.0, 4, 0, false},
        PointCase{1e15, 1.0, -3, 0, true}, PointCase{1e15, 1.0, 3, 0, true},
        // Near 0 the same steps away.
        PointCase{0, 1e-6, 0, -1, false}, PointCase{0, 1e-6, 0, 1, false}, PointCase{0, 1e-6, 2, 0, true},
        PointCase{0, 1e-6, -2, 0, true}));

// A step from a point behind the unit's time that ends at or before it is
// one of size 0: the event update of an input just set takes effect there,
// not in the next step. The heat pump's set temperature follows the relation
// TDryBul >= 293.15, which only an event update turns: after a warm outdoor
// temperature is set, each such step gives the summer set-point, and the
// same values as a step of size 0 to the bit, then and after the next step.
enum class Update { SizeZero, EndingAtTheTime, EndingBefore };

std::vector<double> afterWarmInput(Update update) {
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return {};
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15, warm = 300;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    u.start(fmi2CoSimulation);
    const double t = 600;
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0, t, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &warm), fmi2OK);
    // Behind by a master's rounding, the farthest a step ending at or before
    // the time may start from.
    const double point = update == Update::SizeZero ? t : farthestWithin(t, -1, 0);
    const double h = update == Update::SizeZero ? 0 : update == Update::EndingAtTheTime ? t - point : (t - point) / 2;
    EXPECT_LE(point + h, t);
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, point, h, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(lastSuccessfulTime(u), t);
    const fmi2ValueReference setTemperature = korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_TSet;
    std::vector<double> seen{u.get(setTemperature)};
    const std::vector<double> states = u.get(statesOf(u));
    seen.insert(seen.end(), states.begin(), states.end());
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, t, 600, fmi2True), fmi2OK) << u.host.dump();
    const std::vector<double> later = u.get(statesOf(u));
    seen.insert(seen.end(), later.begin(), later.end());
    return seen;
}

TEST(StepEndingAtTheUnitsTime, UpdatesLikeAStepOfSizeZero) {
    const std::vector<double> sizeZero = afterWarmInput(Update::SizeZero);
    ASSERT_FALSE(sizeZero.empty());
    EXPECT_EQ(sizeZero[0], 293.15) << "the warm input turns the set temperature at the event update";
    for (Update update : {Update::EndingAtTheTime, Update::EndingBefore})
        EXPECT_EQ(afterWarmInput(update), sizeZero) << (update == Update::EndingAtTheTime ? "at" : "before");
}

}  // namespace
