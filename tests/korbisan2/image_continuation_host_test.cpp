// One saved state, one run: states saved at many points of a run (inside
// every row of Korbisan2's time table, at its events, at heat-pump
// switch-ons and switch-offs, during lock and run times, at calendar
// instants) are restored into the instance that saved them and, from their
// images, into a new instance, into one after fmi2Reset and into one that ran
// with other table values. Every image continues bit for bit as the state
// restored in the instance that saved it, in Co-Simulation and in Model
// Exchange; in Model Exchange, where the host's fixed-step integration is
// all the stepping there is, both continue bit for bit as the run that
// saved them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

// Where an image is restored.
enum class Into { NewInstance, AfterReset, InstanceOfAnotherRun };

// A save point: a time of the run's grid and what happens there or around
// it (for the reader; the comparison is the same for all).
struct SavePoint {
    double time;
    const char *what;
};

struct UnitDay {
    const char *unit;
    double h;                 // grid step of the host
    double stop;              // end of the run that saves
    double span;              // length of each continuation
    std::vector<SavePoint> points;
    std::vector<fmi2ValueReference> observed;
    // A table value the instance of another run sets (0 = none).
    fmi2ValueReference otherParameter;
    double otherValue;
    // Values set before the initialisation: an input held constant over
    // the run, parameters.
    std::vector<std::pair<fmi2ValueReference, double>> set;
    // Where a sample (time first) holds the time table's output; 0 for a
    // unit without one.
    size_t tableOutput;
};

std::vector<fmi2ValueReference> statesOf(size_t n) {
    std::vector<fmi2ValueReference> states;
    for (size_t i = 0; i < n; ++i) states.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    return states;
}

fmi2ValueReference auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }

UnitDay korbisan2Day() {
    std::vector<fmi2ValueReference> observed = statesOf(korbisan2::kStateCount);
    observed.push_back(korbisan2::Pel);
    observed.push_back(auxiliary(65));   // the room's heat gain from the time table
    observed.push_back(korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_isDay);
    observed.push_back(korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_calTime_hour);
    // The time table's rows start at -6 h (value 0), 8 h (4000) and 18 h (0),
    // repeated daily.
    return {"Korbisan2",
            600,
            86400,
            3 * 3600,
            {
                {1200, "first row, before the heat pump's first switch-on"},
                {1800, "the heat pump switched on"},
                {2400, "the heat pump switched off: its lock time"},
                {3000, "lock time"},
                {3600, "calendar hour, the heat pump on again"},
                {6000, "in a run of three steps: run time"},
                {7200, "calendar hour, the heat pump off"},
                {18000, "first row, 5 h"},
                {21600, "calendar: the day begins"},
                {22200, "the heat pump on at day temperature"},
                {27000, "first row, half an hour before its end"},
                {27600, "first row, the heat pump on"},
                {28200, "first row, one step before the 8 h event"},
                {28800, "the 8 h event"},
                {29400, "second row, one step after its start"},
                {30600, "second row, the heat pump on"},
                {31200, "second row, switched off"},
                {36000, "second row, 10 h"},
                {43200, "second row, noon"},
                {50400, "second row, 14 h"},
                {57600, "second row, 16 h"},
                {64200, "second row, one step before the 18 h event"},
                {64800, "the 18 h event"},
                {65400, "third row, one step after its start"},
                {67200, "third row, the heat pump on"},
                {72000, "third row, 20 h"},
                {79200, "calendar: the night begins"},
                {85200, "third row, the heat pump on before midnight"},
            },
            observed,
            korbisan2::timTab_table_2_2,
            2500,
            {{korbisan2::TDryBul, 268.15}},
            1 + korbisan2::kStateCount + 1};
}

// Model Exchange with explicit Euler needs steps far below the evaporator's
// time constant: the run covers a minute, and the time table's rows are set
// to -6 s, 8 s and 18 s, so that its events (8, 18, 32, 42 and 56 s) and
// every row come in it, and with them the controller's first state events.
UnitDay korbisan2Minute() {
    UnitDay d = korbisan2Day();
    d.h = 0.02;
    d.stop = 60;
    d.span = 5;
    d.points = {
        {1, "first row, just after the start"},
        {7.98, "first row, one step before the 8 s event"},
        {8, "the 8 s event, before its update"},
        {8.02, "second row, one step after its start"},
        {13, "second row"},
        {17.98, "second row, one step before the 18 s event"},
        {18, "the 18 s event, before its update"},
        {18.02, "third row, one step after its start"},
        {25, "third row"},
        {32, "the next day's 8 s event, before its update"},
        {36, "the next day's second row"},
        {42, "the next day's 18 s event, before its update"},
        {50, "the next day's third row"},
    };
    d.set.push_back({korbisan2::timTab_table_1_1, -6});
    d.set.push_back({korbisan2::timTab_table_2_1, 8});
    d.set.push_back({korbisan2::timTab_table_3_1, 18});
    return d;
}

UnitDay vantrelRun() {
    std::vector<fmi2ValueReference> observed = statesOf(vantrel::kStateCount);
    for (fmi2ValueReference y : {vantrel::dTCapacitorAmbient, vantrel::dTCapacitorPipe, vantrel::dTPipe})
        observed.push_back(y);
    // The unit's events lie at 0.4, 0.5, 0.9 and 1 s.
    return {"Vantrel",
            0.05,
            2.0,
            0.5,
            {{0.1, "before the first event"},
             {0.4, "the 0.4 s event"},
             {0.45, "between the first two events"},
             {0.5, "the 0.5 s event"},
             {0.9, "the 0.9 s event"},
             {1.0, "the 1 s event"},
             {1.5, "after the events"}},
            observed,
            0,
            0,
            {},
            0};
}

// What the host keeps of its own beside a saved state: where its
// integration is and what the unit told it last, so that a restored state
// continues with the host where it was.
struct HostPoint {
    double t = 0;
    fmi2EventInfo info{};
    std::vector<double> z;
    bool eventDue = false;
};

struct Saved {
    SavePoint point{};
    HostPoint host;
    fmi2FMUstate state = nullptr;
    Bytes image;
    Samples live;   // the saving run from here on
};

struct Case {
    const char *name;
    UnitDay (*day)();
    fmi2Type type;
};

void PrintTo(const Case &k, std::ostream *os) { *os << k.name; }

class ImageContinuation : public ::testing::TestWithParam<Case> {
protected:
    UnitDay d = GetParam().day();
    fmi2Type type = GetParam().type;

    size_t gridIndex(double t) const { return static_cast<size_t>(std::lround(t / d.h)); }
    bool onGrid(double t) const { return std::fabs(t - static_cast<double>(gridIndex(t)) * d.h) < 1e-9 * d.h; }

    void start(LoadedUnit &u, HostPoint &p) {
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK) << u.host.dump();
        for (const auto &value : d.set)
            ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &value.first, 1, &value.second), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        p = HostPoint{};
        if (type == fmi2CoSimulation) return;
        ASSERT_NO_FATAL_FAILURE(eventIteration(u, p));
        p.z.assign(u.eventIndicators(), 0);
        if (!p.z.empty()) {
            ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, p.z.data(), p.z.size()), fmi2OK);
        }
    }

    static void eventIteration(LoadedUnit &u, HostPoint &p) {
        p.info = fmi2EventInfo{};
        int passes = 0;
        do {
            ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &p.info), fmi2OK) << u.host.dump();
        } while (p.info.newDiscreteStatesNeeded && !p.info.terminateSimulation && ++passes < 100);
        ASSERT_FALSE(p.info.terminateSimulation) << "t = " << p.t;
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
    }

    // Runs from the host point up to `until`, sampling the observed values at
    // each grid point; `atGrid` is called there (after the step, in Model
    // Exchange before the event it may have met is handled).
    template <class AtGrid>
    void run(LoadedUnit &u, HostPoint &p, double until, Samples &samples, AtGrid atGrid) {
        const size_t nx = u.states();
        std::vector<double> x(nx), dx(nx), z(p.z.size());
        while (true) {
            if (p.eventDue) {
                ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
                ASSERT_NO_FATAL_FAILURE(eventIteration(u, p));
                if (!p.z.empty()) {
            ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, p.z.data(), p.z.size()), fmi2OK);
        }
                p.eventDue = false;
            }
            if (p.t >= until - 1e-9 * d.h) return;
            double next = static_cast<double>(gridIndex(p.t) + (onGrid(p.t) ? 1 : 0)) * d.h;
            if (next <= p.t) next = static_cast<double>(gridIndex(p.t) + 1) * d.h;
            if (type == fmi2CoSimulation) {
                ASSERT_EQ(u.fmi.fmi2DoStep(u.c, p.t, next - p.t, fmi2True), fmi2OK) << "t = " << p.t << u.host.dump();
            } else {
                if (p.info.nextEventTimeDefined && p.info.nextEventTime > p.t && p.info.nextEventTime < next)
                    next = p.info.nextEventTime;
                ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
                ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx), fmi2OK) << u.host.dump();
                for (size_t i = 0; i < nx; ++i) x[i] += (next - p.t) * dx[i];
                ASSERT_EQ(u.fmi.fmi2SetTime(u.c, next), fmi2OK);
                ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx), fmi2OK);
                fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
                ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &stepEvent, &terminate), fmi2OK)
                    << u.host.dump();
                bool crossed = false;
                if (!z.empty()) {
                    ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size()), fmi2OK) << u.host.dump();
                    for (size_t i = 0; i < z.size(); ++i) crossed = crossed || (z[i] > 0) != (p.z[i] > 0);
                    p.z = z;
                }
                const bool timed = p.info.nextEventTimeDefined && next >= p.info.nextEventTime;
                p.eventDue = stepEvent || crossed || timed;
            }
            p.t = next;
            if (!onGrid(p.t)) continue;
            std::vector<double> sample{p.t};
            const std::vector<double> values = u.get(d.observed);
            sample.insert(sample.end(), values.begin(), values.end());
            samples.push_back(sample);
            atGrid(p);
            if (HasFatalFailure()) return;
        }
    }

    // The instance an image goes into, brought to where the case has it.
    void prepare(std::unique_ptr<LoadedUnit> &other, Into into) {
        if (into == Into::NewInstance || other == nullptr) {
            other = std::make_unique<LoadedUnit>(d.unit, type, fmi2False);
            ASSERT_NE(other->c, nullptr);
            return;
        }
        ASSERT_EQ(other->fmi.fmi2Reset(other->c), fmi2OK) << other->host.dump();
        if (into == Into::AfterReset) return;
        if (d.otherParameter != 0) {
            ASSERT_EQ(other->fmi.fmi2SetReal(other->c, &d.otherParameter, 1, &d.otherValue), fmi2OK);
        }
        HostPoint p;
        ASSERT_NO_FATAL_FAILURE(start(*other, p));
        Samples ignored;
        ASSERT_NO_FATAL_FAILURE(run(*other, p, 2 * d.h, ignored, [](HostPoint &) {}));
    }

    static void expectSameBits(const Samples &a, const Samples &b, const std::string &what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (size_t s = 0; s < a.size(); ++s)
            for (size_t i = 0; i < a[s].size(); ++i)
                ASSERT_EQ(a[s][i], b[s][i]) << what << ": at t = " << a[s][0] << ", observed value " << i - 1;
    }
};

TEST_P(ImageContinuation, EveryImageContinuesAsItsStateRestoredInTheInstanceThatSavedIt) {
    LoadedUnit u(d.unit, type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    HostPoint p;
    ASSERT_NO_FATAL_FAILURE(start(u, p));
    std::vector<Saved> saved;
    Samples live;
    ASSERT_NO_FATAL_FAILURE(run(u, p, d.stop, live, [&](HostPoint &at) {
        for (const SavePoint &point : d.points)
            if (std::fabs(point.time - at.t) < 1e-9 * d.h) {
                Saved s;
                s.point = point;
                s.host = at;
                ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &s.state), fmi2OK) << u.host.dump();
                s.image = serializeState(u.fmi, u.c, s.state);
                ASSERT_FALSE(s.image.empty());
                saved.push_back(s);
            }
    }));
    ASSERT_EQ(saved.size(), d.points.size());
    ASSERT_EQ(live.size(), gridIndex(d.stop));
    if (d.tableOutput != 0) {
        // The run meets the time table's rows, and so does each continuation.
        auto level = [&](const std::vector<double> &sample) { return sample[d.tableOutput]; };
        const auto [low, high] = std::minmax_element(live.begin(), live.end(),
                                                     [&](const auto &a, const auto &b) { return level(a) < level(b); });
        ASSERT_EQ(level(*low), 0);
        ASSERT_EQ(level(*high), 4000);
    }
    for (Saved &s : saved) {
        const size_t from = gridIndex(s.point.time);
        const size_t to = std::min(live.size(), gridIndex(s.point.time + d.span));
        s.live.assign(live.begin() + static_cast<std::ptrdiff_t>(from), live.begin() + static_cast<std::ptrdiff_t>(to));
    }

    // Restored from both ends in turn, so that the instance that saved them
    // goes forward as well as back in time between its restores.
    std::unique_ptr<LoadedUnit> other;
    const Into kinds[] = {Into::NewInstance, Into::AfterReset, Into::InstanceOfAnotherRun};
    for (size_t k = 0; k < saved.size(); ++k) {
        const Saved &s = saved[k % 2 == 0 ? k / 2 : saved.size() - 1 - k / 2];
        const double until = std::min(d.stop, s.point.time + d.span);
        const std::string what = std::string("saved at ") + std::to_string(s.point.time) + " (" + s.point.what + ")";
        Samples same, imaged;
        HostPoint q = s.host;
        ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, s.state), fmi2OK) << what << u.host.dump();
        ASSERT_NO_FATAL_FAILURE(run(u, q, until, same, [](HostPoint &) {})) << what;
        if (type == fmi2ModelExchange) {
            ASSERT_NO_FATAL_FAILURE(expectSameBits(s.live, same, what + ", restored"));
        } else if (d.tableOutput != 0) {
            // A restore starts CVODE again, so the continuation is the saving
            // run's up to the integration's accuracy; the table's output is
            // a function of time and its row alone, and is the same.
            ASSERT_EQ(same.size(), s.live.size()) << what;
            for (size_t i = 0; i < same.size(); ++i)
                ASSERT_EQ(same[i][d.tableOutput], s.live[i][d.tableOutput]) << what << ": at t = " << same[i][0];
        }

        const Into into = kinds[k % 3];
        ASSERT_NO_FATAL_FAILURE(prepare(other, into)) << what;
        fmi2FMUstate loaded = nullptr;
        ASSERT_EQ(other->fmi.fmi2DeSerializeFMUstate(other->c, s.image.data(), s.image.size(), &loaded), fmi2OK)
            << what << other->host.dump();
        ASSERT_EQ(other->fmi.fmi2SetFMUstate(other->c, loaded), fmi2OK) << what << other->host.dump();
        EXPECT_EQ(other->fmi.fmi2FreeFMUstate(other->c, &loaded), fmi2OK);
        q = s.host;
        ASSERT_NO_FATAL_FAILURE(run(*other, q, until, imaged, [](HostPoint &) {})) << what;

        ASSERT_NO_FATAL_FAILURE(expectSameBits(same, imaged, what + ", its image restored"));
    }
    for (Saved &s : saved) EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &s.state), fmi2OK);
}

const Case kCases[] = {
    {"Korbisan2_CoSimulation", korbisan2Day, fmi2CoSimulation},
    {"Korbisan2_ModelExchange", korbisan2Minute, fmi2ModelExchange},
    {"Vantrel_CoSimulation", vantrelRun, fmi2CoSimulation},
    {"Vantrel_ModelExchange", vantrelRun, fmi2ModelExchange},
};

INSTANTIATE_TEST_SUITE_P(AcrossARun, ImageContinuation, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
