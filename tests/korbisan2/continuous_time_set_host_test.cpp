// A time of the heat-gain table that a Model Exchange host sets during a run
// acts at once, whether it sets it in event mode or in continuous-time mode.
// In continuous-time mode the host integrates up to the next time event it
// was told; the unit asks for an event at the next
// fmi2CompletedIntegratorStep after any change made there, whether it moves
// the model's next time event or not, and the event iteration takes the
// table's row and names the new next event. Set in event mode after the
// iteration converged, a change asks for an event only where its evaluation
// in continuous time moved the next time event.
//
// The host holds the states (the table does not depend on them), evaluates
// the derivatives at the start of each step as an integrator does, and steps
// on a 60 s grid, stopping at every time event it was told and entering
// event mode wherever the unit asks. The heat gain (W[65]) at every grid
// point from the change on is compared with a run that had the changed table
// from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "heat_gain_table.h"
#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

const fmi2ValueReference kHeatGain = encodeReference(KIND_AUXILIARY, 65, LEVEL_AUXILIARY);
const double kStart = 29400, kSetAt = 30000, kStop = 30660, kGrid = 60;

// How and where the host sets the parameter at kSetAt.
enum class SetIn {
    FromStart,              // before the initialisation: the reference run
    EventMode,              // in event mode, before the event iteration
    EventModeIterated,      // in event mode after the iteration converged, then straight to continuous time
    ContinuousTime,         // in continuous-time mode, after the step that ended there
    ContinuousTimeStepEnd,  // likewise, and the host reports the step's end again at once
    ImageUnevaluated,       // in continuous-time mode, then the state through an image before any evaluation
    ImageEvaluated,         // likewise, after the derivatives were evaluated with the change
};

struct Change {
    const char *name;
    SetIn in;
    int parameter;           // timTab.table[row, column], row by row from 0
    double value;
    int eventsAsked;         // fmi2CompletedIntegratorStep answers enterEventMode from the change on
    bool movedEventTold;     // the host is told the table's new event, and stops there
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }

struct Record {
    std::vector<double> times, gains;   // at every grid point from the change on
    std::vector<double> toldEvents;     // every next event time named from the change on
    int eventsAsked = 0;
};

class Host {
public:
    std::unique_ptr<LoadedUnit> u = std::make_unique<LoadedUnit>("Korbisan2", fmi2ModelExchange, fmi2False);
    std::vector<double> x = std::vector<double>(korbisan2::kStateCount);
    fmi2EventInfo info{};

    void iterate() {
        info.newDiscreteStatesNeeded = fmi2True;
        for (int passes = 0; info.newDiscreteStatesNeeded && passes < 100; ++passes)
            ASSERT_EQ(u->fmi.fmi2NewDiscreteStates(u->c, &info), fmi2OK) << u->host.dump();
    }
    void toContinuousTime() { ASSERT_EQ(u->fmi.fmi2EnterContinuousTimeMode(u->c), fmi2OK) << u->host.dump(); }
    void set(const Change &c) {
        const fmi2ValueReference vr = encodeReference(KIND_PARAMETER, 9 + c.parameter, LEVEL_PARAMETER);
        ASSERT_EQ(u->fmi.fmi2SetReal(u->c, &vr, 1, &c.value), fmi2OK) << u->host.dump();
    }
    void derivatives() {
        std::vector<double> dx(x.size());
        ASSERT_EQ(u->fmi.fmi2GetDerivatives(u->c, dx.data(), dx.size()), fmi2OK) << u->host.dump();
    }
    // The instance's state saved as an image, and the run going on in a new
    // instance that restores it: what the state carries, and nothing the
    // saving instance kept beside it.
    void throughImage() {
        fmi2FMUstate saved = nullptr, read = nullptr;
        ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &saved), fmi2OK) << u->host.dump();
        const Bytes image = serializeState(u->fmi, u->c, saved);
        EXPECT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &saved), fmi2OK);
        ASSERT_FALSE(image.empty());
        auto next = std::make_unique<LoadedUnit>("Korbisan2", fmi2ModelExchange, fmi2False);
        ASSERT_NE(next->c, nullptr);
        ASSERT_EQ(next->fmi.fmi2DeSerializeFMUstate(next->c, image.data(), image.size(), &read), fmi2OK)
            << next->host.dump();
        ASSERT_EQ(next->fmi.fmi2SetFMUstate(next->c, read), fmi2OK) << next->host.dump();
        EXPECT_EQ(next->fmi.fmi2FreeFMUstate(next->c, &read), fmi2OK);
        u = std::move(next);
    }
    // Where the unit asks for it, the event: event mode, its iteration,
    // continuous time again.
    bool completeStep(Record &run, bool set) {
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        EXPECT_EQ(u->fmi.fmi2CompletedIntegratorStep(u->c, fmi2True, &enterEventMode, &terminate), fmi2OK);
        if (set && enterEventMode) ++run.eventsAsked;
        return enterEventMode != fmi2False;
    }
    void event(Record &run, bool set) {
        ASSERT_EQ(u->fmi.fmi2EnterEventMode(u->c), fmi2OK) << u->host.dump();
        iterate();
        toContinuousTime();
        if (set && info.nextEventTimeDefined) run.toldEvents.push_back(info.nextEventTime);
        ASSERT_EQ(u->fmi.fmi2GetContinuousStates(u->c, x.data(), x.size()), fmi2OK);
    }

    // The change made at kSetAt as the case says.
    void change(const Change &c, Record &run) {
        switch (c.in) {
        case SetIn::FromStart:
            return;
        case SetIn::EventMode:
            ASSERT_EQ(u->fmi.fmi2EnterEventMode(u->c), fmi2OK) << u->host.dump();
            set(c);
            iterate();
            toContinuousTime();
            if (info.nextEventTimeDefined) run.toldEvents.push_back(info.nextEventTime);
            return;
        case SetIn::EventModeIterated:
            ASSERT_EQ(u->fmi.fmi2EnterEventMode(u->c), fmi2OK) << u->host.dump();
            iterate();
            set(c);
            toContinuousTime();
            return;
        case SetIn::ContinuousTime:
            return set(c);
        case SetIn::ContinuousTimeStepEnd:
            set(c);
            if (completeStep(run, true)) event(run, true);
            return;
        case SetIn::ImageUnevaluated:
            set(c);
            return throughImage();
        case SetIn::ImageEvaluated:
            set(c);
            derivatives();
            return throughImage();
        }
    }

    Record run(const Change &c) {
        Record run;
        const bool fromStart = c.in == SetIn::FromStart;
        if (fromStart) set(c);
        EXPECT_EQ(u->fmi.fmi2SetupExperiment(u->c, fmi2False, 0, kStart, fmi2False, 0), fmi2OK);
        EXPECT_EQ(u->fmi.fmi2EnterInitializationMode(u->c), fmi2OK) << u->host.dump();
        EXPECT_EQ(u->fmi.fmi2ExitInitializationMode(u->c), fmi2OK) << u->host.dump();
        iterate();
        toContinuousTime();
        EXPECT_EQ(u->fmi.fmi2GetContinuousStates(u->c, x.data(), x.size()), fmi2OK);
        bool set = fromStart;
        for (double t = kStart; t < kStop && !::testing::Test::HasFatalFailure();) {
            if (!set && t == kSetAt) {
                change(c, run);
                set = true;
            }
            if (set && t >= kSetAt && std::fmod(t, kGrid) == 0) {
                run.times.push_back(t);
                run.gains.push_back(u->get(kHeatGain));
            }
            derivatives();
            double next = std::floor(t / kGrid + 1) * kGrid;
            const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= next;
            if (timeEvent) next = info.nextEventTime;
            t = next;
            EXPECT_EQ(u->fmi.fmi2SetTime(u->c, t), fmi2OK);
            EXPECT_EQ(u->fmi.fmi2SetContinuousStates(u->c, x.data(), x.size()), fmi2OK);
            if (completeStep(run, set) || timeEvent) event(run, set);
        }
        return run;
    }
};

class SetDuringRun : public ::testing::TestWithParam<Change> {};

TEST_P(SetDuringRun, ActsAsFromTheStart) {
    const Change &c = GetParam();
    Change fromStart = c;
    fromStart.in = SetIn::FromStart;
    const Record expected = Host().run(fromStart);
    const Record run = Host().run(c);
    ASSERT_FALSE(HasFatalFailure());

    // The reference follows the table, and moves at a point of the grid.
    HeatGainTable table;
    if (c.parameter % 2 == 0) table.time[c.parameter / 2] = c.value;
    else table.gain[c.parameter / 2] = c.value;
    ASSERT_EQ(expected.times.size(), static_cast<size_t>((kStop - kSetAt) / kGrid));
    for (size_t i = 0; i < expected.times.size(); ++i)
        EXPECT_EQ(expected.gains[i], table.at(expected.times[i])) << "the reference at t = " << expected.times[i];

    ASSERT_EQ(run.times, expected.times);
    for (size_t i = 0; i < run.times.size(); ++i)
        EXPECT_EQ(run.gains[i], expected.gains[i]) << "t = " << run.times[i];
    EXPECT_EQ(run.eventsAsked, c.eventsAsked);
    const bool told = std::find(run.toldEvents.begin(), run.toldEvents.end(), c.value) != run.toldEvents.end();
    EXPECT_EQ(told, c.movedEventTold);
}

// timTab.table[2,1] (the second row's time, 28,800 s) moved from the present
// row's start to half a second past the change: 0 W until then, 4,000 W after.
// timTab.table[2,2] (that row's heat gain) changes its value alone, and
// waits for the event asked for all the same.
INSTANTIATE_TEST_SUITE_P(
    Changes, SetDuringRun,
    ::testing::Values(Change{"EventMode", SetIn::EventMode, 2, 30000.5, 0, true},
                      Change{"EventModeIterated", SetIn::EventModeIterated, 2, 30000.5, 1, false},
                      Change{"ContinuousTime", SetIn::ContinuousTime, 2, 30000.5, 1, false},
                      Change{"ContinuousTimeStepEnd", SetIn::ContinuousTimeStepEnd, 2, 30000.5, 1, true},
                      Change{"ImageUnevaluated", SetIn::ImageUnevaluated, 2, 30000.5, 1, false},
                      Change{"ImageEvaluated", SetIn::ImageEvaluated, 2, 30000.5, 1, false},
                      Change{"ContinuousTimeValue", SetIn::ContinuousTime, 3, 5000, 1, false}),
    [](const ::testing::TestParamInfo<Change> &info) { return std::string(info.param.name); });

}  // namespace
