// The Korbisan2 unit run by a host of the test's own through the FMI
// functions: the calendar across midnight, month and year ends and a leap
// February; the time events after a Model Exchange initialisation; FMU states
// taken and set again mid-run; a reset run that repeats the first bit for
// bit; and the heat-pump unit and Vantrel stepping in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "model_units.h"
#include "reference_data.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

uint32_t auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }
uint32_t state(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
const uint32_t kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);
const uint32_t kOutput = encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT);

// Calendar slots.
enum : uint32_t {
    kYear = 3315,
    kMonth = 3316,
    kDay = 3317,
    kHour = 3318,
    kMinute = 3319,
    kWeekDay = 3320,
    kDaysSinceEpoch = 3381,
    kYearIndex = 3382,
    kEpochLastMonth = 3383,
};

// One instance of a unit in one interface type.
struct Instance {
    FmiUnit fmi;
    FmiHost host;
    fmi2Component c = nullptr;
    fmi2Type type;
    explicit Instance(const char *unitName, fmi2Type type, const char *instanceName = "k", bool logging = false)
        : type(type) {
        std::string error;
        EXPECT_TRUE(fmi.load(modelUnit(unitName).library, error)) << error;
        const std::string guid = discoverGuid(fmi);
        c = fmi.fmi2Instantiate(instanceName, type, guid.c_str(), "", host.callbacks(), 0, logging);
        EXPECT_NE(c, nullptr);
    }
    ~Instance() {
        if (c) fmi.fmi2FreeInstance(c);
        fmi.unload();
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    fmi2Status initialise(double startTime, double tolerance = 1e-6) {
        // Model Exchange has no tolerance of its own (it would warn).
        const fmi2Boolean withTolerance = type == fmi2CoSimulation;
        EXPECT_EQ(fmi.fmi2SetupExperiment(c, withTolerance, tolerance, startTime, fmi2False, 0), fmi2OK);
        const fmi2Status entered = fmi.fmi2EnterInitializationMode(c);
        if (entered > fmi2Warning) return entered;
        return fmi.fmi2ExitInitializationMode(c);
    }
    void setInput(double u) { EXPECT_EQ(fmi.fmi2SetReal(c, &kInput, 1, &u), fmi2OK); }
    double get(uint32_t reference) {
        double value = NAN;
        EXPECT_EQ(fmi.fmi2GetReal(c, &reference, 1, &value), fmi2OK) << std::hex << reference << "\n" << host.dump();
        return value;
    }
    fmi2Status step(double t, double h) { return fmi.fmi2DoStep(c, t, h, fmi2True); }
};

// ---- the moving average of the outdoor temperature -------------------------------------

// The controller averages the outdoor temperature over 300 s (the integral
// of u - delay(u, 300 s), over 300 s). A host that sets a new temperature at a
// communication point applies a step: the average must follow the step, not
// a ramp from wherever the integrator last evaluated before it.
const uint32_t kMovingAverage = state(27);
constexpr double kAverageTime = 300;

struct StepCase {
    const char *name;
    double step;   // communication step
};

void PrintTo(const StepCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2MovingAverage : public ::testing::TestWithParam<StepCase> {};

TEST_P(Korbisan2MovingAverage, SettlesOnTheNewValueAfterAStep) {
    const double h = GetParam().step, jumpAt = 36000;
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(270);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    for (double t = 0; t < jumpAt + 4 * 3600; t += h) {
        if (t == jumpAt) k.setInput(275);
        ASSERT_EQ(k.step(t, h), fmi2OK) << k.host.dump();
        // The delayed step is a kink in the average's derivative that CVODE
        // steps across at tolerance 1e-6: about 0.002 K; a ramp in the
        // delayed history left the average 0.016 K low.
        if (t + h >= jumpAt + kAverageTime + h) {
            EXPECT_NEAR(k.get(kMovingAverage), 275, 0.005) << "t = " << t + h;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Korbisan2MovingAverage,
                         ::testing::Values(StepCase{"hourly", 3600}, StepCase{"ten_minutes", 600}),
                         [](const auto &info) { return std::string(info.param.name); });

// January with the hourly temperatures, stepped hourly: at each
// communication point the average is the temperature of the hour before
// (the exact 300 s average of the piecewise-constant input the host
// applied), up to the integration error, which the average keeps (it is an
// integral): each hourly step leaves up to a few thousandths of a kelvin, in
// either direction, about 0.18 K at most over the month at tolerance 1e-6. A
// ramp in the delayed history instead drifted one way, by about 3 K.
TEST(Korbisan2MovingAverageJanuary, FollowsTheHourlyTemperatures) {
    CsvTable year;
    std::string error;
    ASSERT_TRUE(readCsv(WEATHER_DATA_DIR "/outdoor_temperature_year_hourly.csv", year, error)) << error;
    const int column = year.column("TDryBul");
    ASSERT_GE(column, 0);
    const size_t hours = 31 * 24;
    ASSERT_GT(year.rows.size(), hours);
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(year.rows[0][column]);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    double worst = 0, worstAt = 0;
    for (size_t i = 0; i < hours; ++i) {
        const double t = year.rows[i][0];
        ASSERT_EQ(t, 3600.0 * i);
        k.setInput(year.rows[i][column]);
        ASSERT_EQ(k.step(t, 3600), fmi2OK) << "t = " << t << "\n" << k.host.dump();
        const double deviation = std::fabs(k.get(kMovingAverage) - year.rows[i][column]);
        if (deviation > worst) {
            worst = deviation;
            worstAt = t + 3600;
        }
    }
    EXPECT_LE(worst, 0.25) << "at t = " << worstAt;
}

// ---- calendar ----------------------------------------------------------------------

struct CalendarValue {
    uint32_t slot;
    double value;
};

struct CalendarCase {
    const char *name;
    double start;
    std::vector<CalendarValue> atStart;
    double after;   // seconds stepped in one communication step
    std::vector<CalendarValue> atEnd;
};

void PrintTo(const CalendarCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2Calendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(Korbisan2Calendar, StepsAcrossItsBoundary) {
    const CalendarCase &c = GetParam();
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(273.15);
    ASSERT_EQ(k.initialise(c.start), fmi2OK) << k.host.dump();
    for (const CalendarValue &v : c.atStart) EXPECT_EQ(k.get(auxiliary(v.slot)), v.value) << "W[" << v.slot << "]";
    ASSERT_EQ(k.step(c.start, c.after), fmi2OK) << k.host.dump();
    for (const CalendarValue &v : c.atEnd) EXPECT_EQ(k.get(auxiliary(v.slot)), v.value) << "W[" << v.slot << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2Calendar,
    ::testing::Values(
        // t = 0 is Sunday 1 January 2017, 00:00
        CalendarCase{"FirstMinute", 0, {{kDay, 1}, {kDaysSinceEpoch, 17167}, {kWeekDay, 7}, {kHour, 0}}, 90,
                     {{kMinute, 1.5}, {kHour, 0}}},
        CalendarCase{"Midnight", 86390, {{kDay, 1}, {kHour, 23}}, 20,
                     {{kDay, 2}, {kDaysSinceEpoch, 17168}, {kWeekDay, 1}, {kHour, 0}}},
        CalendarCase{"EndOfJanuary", 2678390, {{kMonth, 1}, {kDay, 31}}, 20,
                     {{kMonth, 2}, {kDay, 1}, {kEpochLastMonth, 1485907200}}},
        CalendarCase{"NewYear2018", 31535990,
                     {{kMonth, 12}, {kEpochLastMonth, 1512086400}, {kDay, 31}, {kHour, 23}, {kWeekDay, 7}}, 20,
                     {{kYear, 2018}, {kYearIndex, 9}, {kMonth, 1}, {kEpochLastMonth, 1514764800}, {kDay, 1},
                      {kDaysSinceEpoch, 17532}, {kWeekDay, 1}, {kHour, 0}}},
        // 1 March 2020 is calendar time 1583020800, 99792000 s after the start
        CalendarCase{"LeapFebruary", 99791990, {{kYear, 2020}, {kMonth, 2}, {kDay, 29}}, 20,
                     {{kMonth, 3}, {kDay, 1}, {kEpochLastMonth, 1583020800}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two days stepped by minutes: the hour follows the clock off the hour.
TEST(Korbisan2CalendarRun, HourFollowsTheClockForTwoDays) {
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(273.15);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    for (double t = 0; t < 172800; t += 60) {
        ASSERT_EQ(k.step(t, 60), fmi2OK) << "t = " << t << "\n" << k.host.dump();
        const double now = t + 60;
        if (std::fmod(now, 3600) != 0) {
            ASSERT_EQ(k.get(auxiliary(kHour)), std::fmod(std::floor(now / 3600), 24)) << "t = " << now;
        }
    }
    EXPECT_EQ(k.get(auxiliary(kDay)), 3);
}

// ---- time events in Model Exchange -------------------------------------------------

// Jumps from event to event without integrating: the calendar's and the heat
// gain's events are time events, so their sequence does not depend on the
// states.
TEST(Korbisan2TimeEvents, HourlyEventsFollowTheInitialisation) {
    Instance k("Korbisan2", fmi2ModelExchange);
    k.setInput(273.15);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    fmi2EventInfo info{};
    std::set<double> events;
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) ASSERT_LE(k.fmi.fmi2NewDiscreteStates(k.c, &info), fmi2Warning);
    ASSERT_EQ(info.nextEventTimeDefined, fmi2True);
    EXPECT_EQ(info.nextEventTime, 3600);
    ASSERT_EQ(k.fmi.fmi2EnterContinuousTimeMode(k.c), fmi2OK);
    for (int n = 0; n < 40 && info.nextEventTimeDefined && info.nextEventTime <= 86400; ++n) {
        const double t = info.nextEventTime;
        events.insert(t);
        ASSERT_EQ(k.fmi.fmi2SetTime(k.c, t), fmi2OK);
        ASSERT_EQ(k.fmi.fmi2EnterEventMode(k.c), fmi2OK);
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded) ASSERT_LE(k.fmi.fmi2NewDiscreteStates(k.c, &info), fmi2Warning);
        ASSERT_EQ(k.fmi.fmi2EnterContinuousTimeMode(k.c), fmi2OK);
        ASSERT_GT(info.nextEventTime, t);
    }
    for (double hour = 3600; hour <= 86400; hour += 3600) EXPECT_TRUE(events.count(hour)) << hour;
    EXPECT_TRUE(events.count(28800));
    EXPECT_TRUE(events.count(64800));
}

// ---- FMU states and reset --------------------------------------------------------

// The recorded values of a run: output, states and calendar hour per step.
std::vector<double> stepAndRecord(Instance &k, double from, double to, double h) {
    std::vector<double> values;
    for (double t = from; t < to; t += h) {
        EXPECT_EQ(k.step(t, h), fmi2OK) << "t = " << t << "\n" << k.host.dump();
        values.push_back(k.get(kOutput));
        for (uint32_t i = 0; i < 30; ++i) values.push_back(k.get(state(i)));
        values.push_back(k.get(auxiliary(kHour)));
    }
    return values;
}

TEST(Korbisan2States, RestoredStateRepeatsTheRun) {
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(268.15);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    stepAndRecord(k, 0, 3600, 60);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(k.fmi.fmi2GetFMUstate(k.c, &saved), fmi2OK);
    const std::vector<double> first = stepAndRecord(k, 3600, 7200, 60);
    std::vector<std::vector<double>> repeats;
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ(k.fmi.fmi2SetFMUstate(k.c, saved), fmi2OK);
        repeats.push_back(stepAndRecord(k, 3600, 7200, 60));
    }
    EXPECT_EQ(repeats[0], repeats[1]);
    // The restored run restarts the integrator at 3600 s, so it matches the
    // first within the integration error: a thousandth of each recorded
    // value's largest magnitude over the hour (the moving average of the
    // coefficient of performance follows a signal that jumps at switchings).
    const size_t perStep = 32;
    ASSERT_EQ(first.size(), repeats[0].size());
    for (size_t v = 0; v < perStep; ++v) {
        double scale = 0;
        for (size_t i = v; i < first.size(); i += perStep) scale = std::max(scale, std::fabs(first[i]));
        for (size_t i = v; i < first.size(); i += perStep)
            EXPECT_NEAR(repeats[0][i], first[i], 1e-3 * scale + 1e-9) << "value " << v << " of step " << i / perStep;
    }
    EXPECT_EQ(first.back(), 2);   // the hour at 7200
    EXPECT_EQ(k.get(auxiliary(kHour)), 2);
    EXPECT_EQ(k.fmi.fmi2FreeFMUstate(k.c, &saved), fmi2OK);
}

// ---- restarts after a moved input -------------------------------------------------

// Two hours with an input that moves at every communication step. With
// fromScratch each step begins from a restored state, so CVODE starts anew
// (its own first step, no Jacobian) before the event update of the moved
// input; otherwise only the event update and the restart it asks for.
struct MovingInputRun {
    std::vector<double> values;   // per step: output and states
    long restarts = -1, rhs = -1, jacobiansReused = -1;
};

long loggedCount(const std::string &text, const std::string &label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + text.find(':', at) + 1);
}

MovingInputRun runWithMovingInput(bool fromScratch, double tolerance = 1e-6) {
    MovingInputRun run;
    Instance k("Korbisan2", fmi2CoSimulation, "k", true);
    k.setInput(268.15);
    EXPECT_EQ(k.initialise(0, tolerance), fmi2OK) << k.host.dump();
    for (double t = 0; t < 7200; t += 60) {
        if (fromScratch) {
            fmi2FMUstate saved = nullptr;
            EXPECT_EQ(k.fmi.fmi2GetFMUstate(k.c, &saved), fmi2OK);
            EXPECT_EQ(k.fmi.fmi2SetFMUstate(k.c, saved), fmi2OK);
            EXPECT_EQ(k.fmi.fmi2FreeFMUstate(k.c, &saved), fmi2OK);
        }
        k.setInput(268.15 + 3 * std::sin(t / 900));
        EXPECT_EQ(k.step(t, 60), fmi2OK) << "t = " << t << "\n" << k.host.dump();
        run.values.push_back(k.get(kOutput));
        for (uint32_t i = 0; i < 30; ++i) run.values.push_back(k.get(state(i)));
    }
    EXPECT_EQ(k.fmi.fmi2Terminate(k.c), fmi2OK);
    const std::string stats = k.host.firstContaining("Sundials CVode Statistics"),
                      events = k.host.firstContaining("Event count");
    run.rhs = loggedCount(stats, "Number of f function evaluations") +
              loggedCount(events, "Number of f evaluations for Jacobians");
    run.restarts = loggedCount(events, "Number of integrator restarts");
    run.jacobiansReused = loggedCount(events, "Number of Jacobians reused at restarts");
    return run;
}

TEST(Korbisan2Restarts, MovedInputRestartKeepsTheJacobianAndTheAccuracy) {
    const MovingInputRun kept = runWithMovingInput(false), scratch = runWithMovingInput(true),
                         exact = runWithMovingInput(true, 1e-9);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Both restart at every step (the restored state adds none of its own),
    // and at the events of the two hours.
    EXPECT_GE(kept.restarts, 120);
    EXPECT_GE(scratch.restarts, 120);
    // The restart after a moved input hands the Jacobian on, so it needs
    // fewer evaluations; from a restored state only the restarts at events
    // inside a step hand one on.
    EXPECT_GT(kept.jacobiansReused, scratch.jacobiansReused);
    EXPECT_LT(kept.rhs, scratch.rhs);
    // Each value as close to a run at 1e-9 as the run that starts from
    // scratch at every step (its largest deviation over the two hours, with a
    // margin), so the restart costs no accuracy.
    const size_t perStep = 31;
    ASSERT_EQ(kept.values.size(), exact.values.size());
    ASSERT_EQ(scratch.values.size(), exact.values.size());
    for (size_t v = 0; v < perStep; ++v) {
        double scale = 0, allowed = 0;
        for (size_t i = v; i < exact.values.size(); i += perStep) {
            scale = std::max(scale, std::fabs(exact.values[i]));
            allowed = std::max(allowed, std::fabs(scratch.values[i] - exact.values[i]));
        }
        for (size_t i = v; i < exact.values.size(); i += perStep)
            EXPECT_NEAR(kept.values[i], exact.values[i], 1.5 * allowed + 1e-6 * scale + 1e-9)
                << "value " << v << " of step " << i / perStep;
    }
}

// An hour stepped by the minute with an input that a function of the step's
// number gives (set before every step): the output and the states after each
// step, and CVODE's restarts and the input updates after which it went on.
struct InputRun {
    std::vector<double> values;
    long restarts = -1, wentOn = -1;
};

InputRun runWithInputs(double (*input)(int), double tolerance) {
    InputRun run;
    Instance k("Korbisan2", fmi2CoSimulation, "k", true);
    k.setInput(input(0));
    EXPECT_EQ(k.initialise(0, tolerance), fmi2OK) << k.host.dump();
    for (int step = 0; step < 60; ++step) {
        k.setInput(input(step));
        EXPECT_EQ(k.step(60.0 * step, 60), fmi2OK) << "step " << step << "\n" << k.host.dump();
        run.values.push_back(k.get(kOutput));
        for (uint32_t i = 0; i < 30; ++i) run.values.push_back(k.get(state(i)));
    }
    EXPECT_EQ(k.fmi.fmi2Terminate(k.c), fmi2OK);
    const std::string events = k.host.firstContaining("Event count");
    run.restarts = loggedCount(events, "Number of integrator restarts");
    run.wentOn = loggedCount(events, "Number of updates without a restart");
    return run;
}

// The largest difference of each recorded value between two runs, relative
// to its largest magnitude in the reference run (absolute below 1).
double largestDeviation(const InputRun &run, const InputRun &reference) {
    const size_t perStep = 31;
    double worst = 0;
    for (size_t v = 0; v < perStep; ++v) {
        double scale = 1;
        for (size_t i = v; i < reference.values.size(); i += perStep) scale = std::max(scale, std::fabs(reference.values[i]));
        for (size_t i = v; i < reference.values.size() && i < run.values.size(); i += perStep)
            worst = std::max(worst, std::fabs(run.values[i] - reference.values[i]) / scale);
    }
    return worst;
}

double steadyInput(int) { return 268.15; }
// Moved by a nanokelvin at every step: the derivatives move by far less than
// CVODE's tolerance over a step.
double nanokelvinInput(int step) { return 268.15 + (step % 2) * 1e-9; }
// Five kelvin warmer from the half hour on: the room's heat loss, and so its
// derivative, moves by a whole tolerance's worth within a fraction of a second.
double warmerInput(int step) { return step < 30 ? 268.15 : 273.15; }

struct InputCase {
    const char *name;
    double (*input)(int);
    long wentOn;              // input updates after which CVODE goes on, at least
    double sameAsSteady;      // largest deviation from the steady run (negative: not compared)
};

void PrintTo(const InputCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2InputRestarts : public ::testing::TestWithParam<InputCase> {};

// An input that moves nothing CVODE integrates leaves CVODE's history in
// place: the run takes the steady run's path, restart for restart, and its
// values stay with the steady run's within the tolerance's reach (about
// 1.2e-4 of a value's scale, where a switching's timing moves a little). An
// input that matters restarts CVODE, and the run stays within 2.5e-4 of a
// run at 1e-9 with the same input; CVODE going on with the history of the
// colder half hour leaves 1e-3.
TEST_P(Korbisan2InputRestarts, RestartOnlyWhereTheInputMovesTheDerivatives) {
    const InputCase &e = GetParam();
    const InputRun steady = runWithInputs(steadyInput, 1e-6), run = runWithInputs(e.input, 1e-6);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(steady.wentOn, 0);
    // An update right after an event's restart, before CVODE has stepped,
    // restarts it again: most, not all, of the moved steps go on.
    EXPECT_GE(run.wentOn, e.wentOn);
    if (e.wentOn == 0) {
        EXPECT_EQ(run.wentOn, 0);
    }
    ASSERT_EQ(run.values.size(), steady.values.size());
    if (e.sameAsSteady >= 0) {
        // CVODE also starts again where a jump the controller's averages
        // recorded at an event arrives, one averaging time later: an event
        // a few ulps after a communication point in one run and on it in
        // the other puts that restart after the point or merges it with the
        // point's own, one restart more or less.
        EXPECT_NEAR(run.restarts, steady.restarts, 1);
        EXPECT_LE(largestDeviation(run, steady), e.sameAsSteady);
    } else {
        const InputRun exact = runWithInputs(e.input, 1e-9);
        ASSERT_EQ(exact.values.size(), run.values.size());
        EXPECT_LE(largestDeviation(run, exact), 5e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Korbisan2InputRestarts,
                         ::testing::Values(InputCase{"sameValueAgain", steadyInput, 0, 0.0},
                                           InputCase{"movedByANanokelvin", nanokelvinInput, 50, 5e-4},
                                           InputCase{"fiveKelvinWarmer", warmerInput, 0, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reset instance runs the same two hours bit for bit, while a Vantrel
// instance steps in the same process between its steps.
TEST(Korbisan2States, ResetRunIsIdenticalBesideVantrel) {
    Instance k("Korbisan2", fmi2CoSimulation);
    Instance v("Vantrel", fmi2CoSimulation, "v");
    ASSERT_EQ(v.initialise(0), fmi2OK) << v.host.dump();
    std::vector<double> runs[2];
    double vantrelTime = 0;   // over 0..2 s, a step per 600 s of the heat pump
    for (int r = 0; r < 2; ++r) {
        if (r == 1) {
            ASSERT_EQ(k.fmi.fmi2Reset(k.c), fmi2OK);
        }
        k.setInput(268.15);
        ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
        for (double t = 0; t < 7200; t += 600) {
            const std::vector<double> part = stepAndRecord(k, t, t + 600, 60);
            runs[r].insert(runs[r].end(), part.begin(), part.end());
            ASSERT_EQ(v.step(vantrelTime, 1.0 / 12), fmi2OK) << v.host.dump();
            vantrelTime += 1.0 / 12;
        }
        EXPECT_EQ(k.get(auxiliary(kHour)), 2);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Model Exchange: a reset instance repeats a run bit for bit. The model is
// too stiff for an explicit integrator of the test's own, so this host holds
// the states while time advances on a 60 s grid: it handles the time and
// state events the unit reports (calendar, heat gain, controller) and records
// the output, the derivatives and the event indicators at each grid time.

std::vector<double> meRun(Instance &k, double stopTime) {
    std::vector<double> values;
    k.setInput(268.15);
    EXPECT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded) EXPECT_LE(k.fmi.fmi2NewDiscreteStates(k.c, &info), fmi2Warning);
    EXPECT_EQ(k.fmi.fmi2EnterContinuousTimeMode(k.c), fmi2OK);
    std::vector<double> x(30), dx(30), z(192);
    EXPECT_EQ(k.fmi.fmi2GetContinuousStates(k.c, x.data(), x.size()), fmi2OK);
    for (double t = 0; t < stopTime;) {
        EXPECT_EQ(k.fmi.fmi2GetDerivatives(k.c, dx.data(), dx.size()), fmi2OK) << "t = " << t;
        double h = 60;
        if (info.nextEventTimeDefined && info.nextEventTime < t + h) h = info.nextEventTime - t;
        t += h;
        EXPECT_EQ(k.fmi.fmi2SetTime(k.c, t), fmi2OK);
        EXPECT_EQ(k.fmi.fmi2SetContinuousStates(k.c, x.data(), x.size()), fmi2OK);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        EXPECT_EQ(k.fmi.fmi2CompletedIntegratorStep(k.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
        EXPECT_EQ(k.fmi.fmi2GetEventIndicators(k.c, z.data(), z.size()), fmi2OK) << "t = " << t << k.host.dump();
        if (enterEventMode || (info.nextEventTimeDefined && t >= info.nextEventTime)) {
            EXPECT_EQ(k.fmi.fmi2EnterEventMode(k.c), fmi2OK);
            info.newDiscreteStatesNeeded = fmi2True;
            while (info.newDiscreteStatesNeeded) EXPECT_LE(k.fmi.fmi2NewDiscreteStates(k.c, &info), fmi2Warning);
            EXPECT_EQ(k.fmi.fmi2EnterContinuousTimeMode(k.c), fmi2OK);
            EXPECT_EQ(k.fmi.fmi2GetContinuousStates(k.c, x.data(), x.size()), fmi2OK);
        }
        if (std::fmod(t, 60) == 0) {
            values.push_back(k.get(kOutput));
            values.insert(values.end(), dx.begin(), dx.end());
            values.insert(values.end(), z.begin(), z.end());
        }
    }
    return values;
}

TEST(Korbisan2States, ModelExchangeResetRunIsIdentical) {
    Instance k("Korbisan2", fmi2ModelExchange);
    const std::vector<double> first = meRun(k, 7200);
    EXPECT_EQ(k.get(auxiliary(kHour)), 2);
    ASSERT_EQ(k.fmi.fmi2Reset(k.c), fmi2OK);
    const std::vector<double> second = meRun(k, 7200);
    EXPECT_EQ(k.get(auxiliary(kHour)), 2);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    for (double v : first) ASSERT_TRUE(std::isfinite(v));
}

// fmi2Reset right after fmi2Instantiate gives every variable its default
// again: a parameter the host changed in between is gone, and the run is a
// fresh instance's, bit for bit.
TEST(Korbisan2States, ResetBeforeInitialisationRunsAsAFreshInstance) {
    const uint32_t tau = encodeReference(KIND_PARAMETER, 524, LEVEL_PARAMETER);   // default 1200 s
    {
        auto run = [&](bool change, bool reset) {
            Instance k("Korbisan2", fmi2CoSimulation);
            if (change) {
                const double shorter = 300;
                EXPECT_EQ(k.fmi.fmi2SetReal(k.c, &tau, 1, &shorter), fmi2OK);
            }
            if (reset) {
                EXPECT_EQ(k.fmi.fmi2Reset(k.c), fmi2OK) << k.host.dump();
            }
            k.setInput(268.15);
            EXPECT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
            return stepAndRecord(k, 0, 3600, 60);
        };
        const std::vector<double> fresh = run(false, false);
        ASSERT_NE(run(true, false), fresh) << "the parameter must change the run for the comparison to mean anything";
        EXPECT_EQ(run(true, true), fresh);
    }
}

// ---- table objects ------------------------------------------------------------------

// A state taken after initialisation holds the ids of the table objects; a
// reset destroys the objects and the next initialisation makes new ones. Set
// back into the instance and freed, every object goes exactly once (the
// sanitizer build catches a second destruction or a leak).
TEST(Korbisan2Tables, StateSurvivesAResetOfItsTables) {
    Instance k("Korbisan2", fmi2CoSimulation);
    k.setInput(273.15);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(k.fmi.fmi2GetFMUstate(k.c, &saved), fmi2OK);
    ASSERT_EQ(k.fmi.fmi2Reset(k.c), fmi2OK);
    k.setInput(273.15);
    ASSERT_EQ(k.initialise(0), fmi2OK) << k.host.dump();
    ASSERT_EQ(k.fmi.fmi2SetFMUstate(k.c, saved), fmi2OK) << k.host.dump();
    ASSERT_EQ(k.step(0, 600), fmi2OK) << k.host.dump();
    EXPECT_EQ(k.get(auxiliary(951)), 2);   // the electric-power map's object
    EXPECT_EQ(k.fmi.fmi2FreeFMUstate(k.c, &saved), fmi2OK);
}

// A host that writes a table id of its own (no such object) gets an error
// when the equations reach the table, not a crash.
TEST(Korbisan2Tables, WildTableIdEndsTheInitialisation) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        Instance k("Korbisan2", type);
        const uint32_t id = auxiliary(951);
        const double wild = 7;
        ASSERT_EQ(k.fmi.fmi2SetupExperiment(k.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(k.fmi.fmi2EnterInitializationMode(k.c), fmi2OK) << k.host.dump();
        ASSERT_EQ(k.fmi.fmi2SetReal(k.c, &id, 1, &wild), fmi2OK) << k.host.dump();
        EXPECT_EQ(k.fmi.fmi2ExitInitializationMode(k.c), fmi2Error);
        EXPECT_TRUE(k.host.contains("table")) << k.host.dump();
    }
}

}  // namespace
