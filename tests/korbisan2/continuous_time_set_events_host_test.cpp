// A tunable parameter a Model Exchange host sets in continuous-time mode
// changes no discrete state there: the evaluations until the event the unit
// then asks for take the new value into the equations alone, and that event
// takes the change as an event the host entered for its set would. So a set
// that moves no time event (a conductance changed by a hair, a table's start
// time set and set back, a moving average's time) leaves the run meeting
// every event, at the same instants, that the same host meets when it makes
// the set in event mode there. A set in event mode after the iteration
// converged, with the host entering continuous time without another
// iteration, waits for an event alike: the host meets the events of one
// that takes the set in event mode where the unit asks.
//
// The host is an explicit Euler integrator with steps of 0.01 s that stops
// at the next event time the unit names, enters event mode wherever an event
// indicator changes sign or the unit asks, and integrates Korbisan2 with
// cold outdoor air from 29,900 s to 31,200 s. A heat-pump switch is due at
// the set (30,917.41 s): the event that takes it makes the delay line of the
// heat pump's efficiency jump 60 s later, which the unit announces as its
// next event time. A switch taken in continuous time instead is recorded as
// an ordinary point, and that jump is never announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

const double kStart = 29900, kSetAt = 30917.41, kStop = 31200, kStep = 0.01;
// The efficiency's moving average: the delay of its jump after a switch.
const double kAverageTime = 60;

double gridTime(long n) { return kStart + static_cast<double>(n) * kStep; }
const long kSetStep = std::lround((kSetAt - kStart) / kStep);

// Where the host makes its set, at the end of the step to kSetAt.
enum class SetIn {
    EventMode,              // in event mode, entered for the set after the step completed (the reference)
    ContinuousTime,         // in continuous-time mode after the step completed; the host steps on
    ContinuousTimeStepEnd,  // in continuous-time mode once the step's time and states are set, before it completes
    EventModeIterated,      // in event mode, entered after the step completed, once the iteration converged; then
                            // straight to continuous-time mode
};

struct Value {
    fmi2ValueReference vr;
    double value;
};

struct Case {
    const char *name;
    SetIn in;
    std::vector<Value> sets;   // one fmi2SetReal each, in this order
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

struct HostRun {
    std::vector<double> events;   // the instants where the host entered event mode, each once
    double askedAt = NAN;         // the first event the unit asked for after the set
    std::vector<double> x;        // the states at the end
};

// The host's run with the case's set made as `in` says at the end of step
// `setStep`, into `r`; with an event of the host's own, without a set, at the
// end of step `eventStep` when given.
void run(const Case &c, SetIn in, long setStep, HostRun &r, long eventStep = -1) {
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    const size_t nx = u.states(), nz = u.eventIndicators();
    std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz);
    fmi2EventInfo info{};
    double t = kStart;
    auto converge = [&] {
        int passes = 0;
        do ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        while (info.newDiscreteStatesNeeded && ++passes < 100);
    };
    auto toContinuousTime = [&] {
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz), fmi2OK) << u.host.dump();
    };
    auto iterate = [&] {
        converge();
        toContinuousTime();
    };
    auto enterEventMode = [&] {
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
        if (r.events.empty() || r.events.back() != t) r.events.push_back(t);
    };
    auto set = [&] {
        for (const Value &v : c.sets) ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &v.vr, 1, &v.value), fmi2OK) << u.host.dump();
    };

    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, kStart, fmi2False, 0), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    iterate();
    bool setDone = false;
    const long steps = std::lround((kStop - kStart) / kStep);
    for (long n = 0; n < steps && !::testing::Test::HasFatalFailure();) {
        const bool atSet = !setDone && n == setStep && t == gridTime(n);
        if (n == eventStep && t == gridTime(n) && (r.events.empty() || r.events.back() != t)) {
            enterEventMode();
            iterate();
        }
        if (atSet && in == SetIn::EventMode) {
            enterEventMode();
            set();
            iterate();
            setDone = true;
        } else if (atSet && in == SetIn::ContinuousTime) {
            set();
            setDone = true;
        } else if (atSet && in == SetIn::EventModeIterated) {
            enterEventMode();
            converge();
            set();
            toContinuousTime();
            setDone = true;
        }
        // To the next point of the grid, or to the next event time before it.
        double next = gridTime(n + 1);
        if (info.nextEventTimeDefined && info.nextEventTime < next) next = info.nextEventTime;
        else ++n;
        const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= next;
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx), fmi2OK) << u.host.dump();
        for (size_t i = 0; i < nx; ++i) x[i] += (next - t) * dx[i];
        t = next;
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx), fmi2OK);
        if (!setDone && in == SetIn::ContinuousTimeStepEnd && n == setStep && t == gridTime(n)) {
            set();
            setDone = true;
        }
        fmi2Boolean asked = fmi2False, terminate = fmi2False;
        ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &asked, &terminate), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz), fmi2OK) << u.host.dump();
        bool crossed = false;
        for (size_t i = 0; i < nz; ++i) crossed = crossed || (z[i] > 0) != (zBefore[i] > 0);
        zBefore = z;
        if (asked && setDone && std::isnan(r.askedAt)) r.askedAt = t;
        if (asked || crossed || timeEvent) {
            enterEventMode();
            iterate();
        }
    }
    r.x = x;
}

// Largest difference of two state vectors relative to max(1, |value|).
double largestDifference(const std::vector<double> &a, const std::vector<double> &b) {
    double worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(a[i])));
    return worst;
}

class ValueSetInContinuousTime : public ::testing::TestWithParam<Case> {};

TEST_P(ValueSetInContinuousTime, MeetsTheEventsOfTheSetInEventMode) {
    const Case &c = GetParam();
    HostRun set, reference;
    run(c, c.in, kSetStep, set);
    ASSERT_FALSE(HasFatalFailure());

    // The unit asks for an event at the first step's end after the set: at
    // once where the host sets before it completes the step, else at the
    // end of the next step.
    const double askedAt = c.in == SetIn::ContinuousTimeStepEnd ? gridTime(kSetStep) : gridTime(kSetStep + 1);
    EXPECT_EQ(set.askedAt, askedAt) << "the unit asks for the event that takes the change";

    // The same host sets the value in event mode where the unit asked (and,
    // as the set in event mode had it, takes an event at the set's time).
    run(c, SetIn::EventMode, std::lround((askedAt - kStart) / kStep), reference,
        c.in == SetIn::EventModeIterated ? kSetStep : -1);
    ASSERT_FALSE(HasFatalFailure());
    // The switch is taken at the first event from the set on: the host's
    // own where it set in event mode.
    const double switchAt = c.in == SetIn::EventModeIterated ? gridTime(kSetStep) : askedAt;
    const auto jump = std::find_if(reference.events.begin(), reference.events.end(),
                                   [&](double e) { return std::fabs(e - (switchAt + kAverageTime)) < 1e-6; });
    ASSERT_NE(jump, reference.events.end()) << "a heat-pump switch at the set, whose delayed jump is announced";

    EXPECT_EQ(set.events, reference.events);
    EXPECT_LE(largestDifference(set.x, reference.x), 1e-12);
}

// A conductance of the room (DP[5], 250 W/K) changed by 1e-9 W/K; the heat-
// gain table's start time set and set back; the averaging time of the
// outdoor temperature's moving average lengthened by 1e-9 s.
INSTANTIATE_TEST_SUITE_P(
    Sets, ValueSetInContinuousTime,
    ::testing::Values(
        Case{"Conductance", SetIn::ContinuousTime, {{korbisan2::DP_5, 250 + 1e-9}}},
        Case{"ConductanceAtStepEnd", SetIn::ContinuousTimeStepEnd, {{korbisan2::DP_5, 250 + 1e-9}}},
        Case{"TableStartSetBack",
             SetIn::ContinuousTime,
             {{korbisan2::timTab_startTime, 1}, {korbisan2::timTab_startTime, 0}}},
        Case{"AveragingTime",
             SetIn::ContinuousTime,
             {{korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_aveTime, 300 + 1e-9}}},
        Case{"ConductanceIterated", SetIn::EventModeIterated, {{korbisan2::DP_5, 250 + 1e-9}}},
        Case{"TableStartSetBackIterated",
             SetIn::EventModeIterated,
             {{korbisan2::timTab_startTime, 1}, {korbisan2::timTab_startTime, 0}}},
        Case{"AveragingTimeIterated",
             SetIn::EventModeIterated,
             {{korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_aveTime, 300 + 1e-9}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
