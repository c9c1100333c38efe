// A time or value of the heat-gain table set during a run acts from then on:
// the table's output (the internal heat gain, W[65]) is the one its
// definition gives at every point after the change, in Co-Simulation and in
// Model Exchange, wherever the change moves a row: before or after the
// present time, across the present row, its start time past the present.
// In Model Exchange the host learns each new event of the table and stops
// there.
//
// The table: rows (time, heat gain) (-21600 s, 0 W), (28800 s, 4000 W),
// (64800 s, 0 W), constant between rows, repeated with the period from the
// first row to the last, shifted by its start time and 0 W before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "heat_gain_table.h"
#include "loaded_unit.h"

namespace {

const fmi2ValueReference kHeatGain = encodeReference(KIND_AUXILIARY, 65, LEVEL_AUXILIARY);

using Table = HeatGainTable;

struct TableChange {
    const char *name;
    int parameter;      // 0-5: table[row, column] row by row; 6: startTime
    double value;
    double setAt;       // a point of the 300 s grid the run is at, or just before one
    double start, stop;
};

void PrintTo(const TableChange &c, std::ostream *os) { *os << c.name; }

fmi2ValueReference referenceOf(int parameter) {
    return parameter < 6 ? encodeReference(KIND_PARAMETER, 9 + parameter, LEVEL_PARAMETER)
                         : korbisan2::timTab_startTime;
}

Table changed(const TableChange &c) {
    Table t;
    if (c.parameter == 6) t.startTime = c.value;
    else if (c.parameter % 2 == 0) t.time[c.parameter / 2] = c.value;
    else t.gain[c.parameter / 2] = c.value;
    return t;
}

// Where the model takes an event as reached (its time-event relations allow
// some 1e-9 s at these times), the heat gain at a point is not compared.
bool nextToAnEvent(const Table &t, double at) {
    for (double e : t.events(at - 1, at + 1))
        if (std::fabs(e - at) < 1e-6 && e != at) return true;
    return false;
}

const double kGrid = 300;

class TableChangeDuringRun : public ::testing::TestWithParam<TableChange> {
protected:
    // Every point compared, and where the heat gain differs from the table.
    int compared = 0;
    std::string differences;

    void compare(LoadedUnit &u, const Table &table, double t, const char *where) {
        if (nextToAnEvent(table, t)) return;
        ++compared;
        const double gain = u.get(kHeatGain);
        if (gain != table.at(t))
            differences += std::string(where) + " t = " + std::to_string(t) + ": " + std::to_string(gain) +
                           " W, the table " + std::to_string(table.at(t)) + " W\n";
    }

    void initialise(LoadedUnit &u, double start) {
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, start, 0, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    }

    void set(LoadedUnit &u) {
        const fmi2ValueReference vr = referenceOf(GetParam().parameter);
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &GetParam().value), fmi2OK) << u.host.dump();
    }
};

// Co-Simulation in steps of 300 s (one that ends at the change's time
// first), the heat gain compared at every communication point.
TEST_P(TableChangeDuringRun, CoSimulation) {
    const TableChange &c = GetParam();
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    initialise(u, c.start);
    const Table before, after = changed(c);
    double t = c.start;
    compare(u, before, t, "before");
    while (t < c.setAt) {
        const double h = std::min(kGrid, c.setAt - t);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2True), fmi2OK) << u.host.dump();
        t += h;
        compare(u, before, t, "before");
    }
    set(u);
    compare(u, after, t, "at the change");
    while (t < c.stop) {
        const double h = std::min(kGrid, c.stop - t);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2True), fmi2OK) << u.host.dump();
        t += h;
        compare(u, after, t, "after");
    }
    EXPECT_EQ(differences, "");
    EXPECT_GT(compared, 10);
}

// Model Exchange with the states held (the table does not depend on them)
// while the time goes on from event to event on the 300 s grid; the host
// enters event mode at the change's time to set it. The heat gain is
// compared at every grid point and after every event iteration, and every
// step of the table after the change is an event the host was told of.
TEST_P(TableChangeDuringRun, ModelExchange) {
    const TableChange &c = GetParam();
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    initialise(u, c.start);
    const Table before, after = changed(c);
    fmi2EventInfo info{};
    auto eventIteration = [&] {
        info.newDiscreteStatesNeeded = fmi2True;
        for (int passes = 0; info.newDiscreteStatesNeeded && passes < 100; ++passes)
            ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
    };
    eventIteration();
    const size_t nx = korbisan2::kStateCount;
    std::vector<double> x(nx);
    ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
    std::vector<double> toldEvents;
    bool set = false;
    for (double t = c.start; t < c.stop;) {
        double next = std::min({std::floor(t / kGrid + 1) * kGrid, c.stop, set ? c.stop : c.setAt});
        if (next <= t) next = t + kGrid;
        const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= next;
        if (timeEvent) next = info.nextEventTime;
        t = next;
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx), fmi2OK);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
        const Table &table = set ? after : before;
        const bool change = !set && t == c.setAt;
        if (!timeEvent && !enterEventMode && !change) {
            compare(u, table, t, set ? "after" : "before");
            continue;
        }
        if (timeEvent && set) toldEvents.push_back(t);
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK);
        if (change) {
            this->set(u);
            set = true;
        }
        eventIteration();
        compare(u, set ? after : before, t, set ? "after the event" : "before, after the event");
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
    }
    EXPECT_EQ(differences, "");
    EXPECT_GT(compared, 10);
    // (An event a few picoseconds after the change is taken with it.)
    for (double e : after.events(c.setAt + 1e-6, c.stop - 1e-9))
        EXPECT_NE(std::find(toldEvents.begin(), toldEvents.end(), e), toldEvents.end())
            << "the table's event at " << e << " s was not told to the host";
}

// Times on the 300 s grid away from the hours (the calendar's events), so
// that the table's own events show in Model Exchange.
INSTANTIATE_TEST_SUITE_P(
    Changes, TableChangeDuringRun,
    ::testing::Values(
        // The present row's start (28,800 s) moved past the present time,
        // onto it, before it, and later or earlier while both lie ahead.
        TableChange{"RowStartPastThePresent", 2, 34200, 30000, 27000, 36000},
        TableChange{"RowStartToTheNextPoint", 2, 30000, 29400, 27000, 31200},
        TableChange{"RowStartBackBeforeThePresent", 2, 25500, 27000, 24000, 30000},
        TableChange{"RowStartLaterAhead", 2, 29700, 27000, 24000, 30600},
        TableChange{"RowStartEarlierAhead", 2, 27900, 27000, 24000, 29400},
        // The present row's end (the last row, 64,800 s, which also sets
        // the period) moved before the present time and nearer to it.
        TableChange{"RowEndBeforeThePresent", 4, 29100, 30000, 27000, 32400},
        TableChange{"RowEndNearer", 4, 32700, 30000, 27000, 33600},
        // The first row (and so the period) moved with the present in the
        // second row and its end near.
        TableChange{"FirstRowLater", 0, -7500, 63000, 61200, 66000},
        TableChange{"FirstRowEarlier", 0, -30000, 63000, 61200, 66000},
        // The start time, which shifts the table: later, past the present,
        // earlier.
        TableChange{"StartTimeLater", 6, 3900, 30000, 27000, 33600},
        TableChange{"StartTimePastThePresent", 6, 34200, 30000, 27000, 35400},
        TableChange{"StartTimeEarlier", 6, -3300, 60000, 58200, 62400},
        // Values: the present row's, the next row's, the last row's (which
        // the next period's first row hides).
        TableChange{"PresentValue", 3, 8000, 30000, 27000, 31200},
        TableChange{"NextValue", 1, 1000, 63000, 61200, 66000},
        TableChange{"LastValue", 5, 1000, 63000, 61200, 66000},
        // Just before an event the run has not handled yet (28,800 s), which
        // must not be lost, and the row's end moved near.
        TableChange{"JustBeforeAnEvent", 4, 30000, 28800 - 4e-11, 27000, 31200}),
    [](const ::testing::TestParamInfo<TableChange> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The first event of the table after a change that moves it, in Model
// Exchange: the heat gain there before the event's update (the row a host
// writes just before the event) is the changed table's left limit, and
// after the update its right one. The change is set in event mode, whose
// iteration ends after one pass, and in continuous-time mode, where no
// event iteration follows it before the host's next event.
struct FirstEventCase {
    const char *name;
    TableChange change;
    double event;   // the changed table's first event after the change
    bool inEventMode;
};

void PrintTo(const FirstEventCase &c, std::ostream *os) { *os << c.name; }

class FirstEventAfterAChange : public ::testing::TestWithParam<FirstEventCase> {
protected:
    std::vector<double> x = std::vector<double>(korbisan2::kStateCount);
    fmi2EventInfo info{};
    int passes = 0;   // of the last event iteration

    void eventIteration(LoadedUnit &u) {
        info.newDiscreteStatesNeeded = fmi2True;
        for (passes = 0; info.newDiscreteStatesNeeded && passes < 100; ++passes)
            ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
    }
    // The states held, the time set to t: the row before any event there.
    void toTime(LoadedUnit &u, double t) {
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
    }
    // Every event the host is told of before `to` handled; then at `to`.
    void advance(LoadedUnit &u, double to) {
        while (info.nextEventTimeDefined && info.nextEventTime < to) {
            toTime(u, info.nextEventTime);
            ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK);
            eventIteration(u);
        }
        toTime(u, to);
    }
};

TEST_P(FirstEventAfterAChange, TheHeatGainIsTheChangedTablesOnBothSides) {
    const FirstEventCase &k = GetParam();
    const TableChange &c = k.change;
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, c.start, 0, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    eventIteration(u);
    advance(u, c.setAt);
    fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
    ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
    if (k.inEventMode) {
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK);
    }
    const fmi2ValueReference vr = referenceOf(c.parameter);
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &c.value), fmi2OK) << u.host.dump();
    if (k.inEventMode) {
        eventIteration(u);
        // The table's next event and its pre value were both moved with it:
        // no discrete variable has changed, and one pass ends the iteration.
        EXPECT_EQ(passes, 1) << "the event iteration of the change";
    }
    ASSERT_FALSE(HasFatalFailure());
    advance(u, k.event);
    ASSERT_FALSE(HasFatalFailure());
    const Table table = changed(c);
    EXPECT_EQ(u.get(kHeatGain), table.at(k.event - 1)) << "before the event's update";
    ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK);
    eventIteration(u);
    EXPECT_EQ(u.get(kHeatGain), table.at(k.event)) << "after the event's update";
}

// The present row's start moved past the present time (0 W, then 4000 W),
// a row start ahead moved later (the same), the present row's end moved
// nearer (4000 W, then 0 W, a calendar event at 32,400 s before it).
const TableChange kPastThePresent{"", 2, 34200, 30000, 29400, 0};
const TableChange kLaterAhead{"", 2, 29700, 27000, 26400, 0};
const TableChange kEndNearer{"", 4, 32700, 30000, 29400, 0};

INSTANTIATE_TEST_SUITE_P(Changes, FirstEventAfterAChange,
                         ::testing::Values(FirstEventCase{"RowStartPastThePresent_Event", kPastThePresent, 34200, true},
                                           FirstEventCase{"RowStartPastThePresent_Continuous", kPastThePresent,
                                                          34200, false},
                                           FirstEventCase{"RowStartLaterAhead_Event", kLaterAhead, 29700, true},
                                           FirstEventCase{"RowStartLaterAhead_Continuous", kLaterAhead, 29700, false},
                                           FirstEventCase{"RowEndNearer_Event", kEndNearer, 32700, true},
                                           FirstEventCase{"RowEndNearer_Continuous", kEndNearer, 32700, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
