// Time tables: next time events and values with left and right limits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "files/table_objects.h"
#include "files/time_tables.h"
#include "table_test_helpers.h"

namespace {

using TimeTable = std::unique_ptr<ExternalCombiTimeTable, void (*)(ExternalCombiTimeTable *)>;
const int32_t kSecond[] = {2};

TimeTable timeTable(const std::vector<double> &m, int32_t smoothness, int32_t extrapolation, int32_t events,
                    double startTime = 0, double shiftTime = 0) {
    return TimeTable(timeTableInit("NoName", "NoName", m.data(), m.size() / 2, 2, startTime, kSecond, 1, smoothness,
                                   extrapolation, shiftTime, events, 0),
                     timeTableFree);
}

// A day profile: 0 at -6 h, 4000 at 8 h, 0 at 18 h, repeated every 24 h.
const std::vector<double> kDay = {-21600, 0, 28800, 4000, 64800, 0};

}  // namespace

TEST(TimeTable, PeriodicDayEventsAndLimits) {
    BoundModelData bound;
    TimeTable t = timeTable(kDay, TABLE_CONSTANT, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
    ASSERT_NE(t, nullptr);
    double next = timeTableNextEvent(t.get(), 0);
    double pre = 0;   // the model's start value
    EXPECT_EQ(next, 28800);
    EXPECT_EQ(timeTableValue(t.get(), 1, 0, next, pre), 0);
    EXPECT_EQ(timeTableValue(t.get(), 1, 20000, next, pre), 0);
    const double expectedEvents[] = {64800, 115200, 151200};
    const double before[] = {0, 4000, 0};   // left limits at 28800, 64800, 115200
    const double after[] = {4000, 0, 4000};
    for (int k = 0; k < 3; ++k) {
        double time = next;
        // At the event, before its update: the left limit.
        EXPECT_EQ(timeTableValue(t.get(), 1, time, next, next), before[k]) << time;
        pre = next;
        next = timeTableNextEvent(t.get(), time);
        EXPECT_EQ(next, expectedEvents[k]);
        EXPECT_EQ(timeTableValue(t.get(), 1, time, next, pre), after[k]) << time;
        EXPECT_EQ(timeTableValue(t.get(), 1, (time + next) / 2, next, pre), after[k]) << time;
    }
    // The same time asked again gives the same event without advancing.
    EXPECT_EQ(timeTableNextEvent(t.get(), 115200), 151200);
    EXPECT_EQ(timeTableNextEvent(t.get(), 115200), 151200);
}

struct EventCase {
    const char *label;
    std::vector<double> table;
    int32_t smoothness, kind;
    std::vector<double> events;   // successive next events from t = 0, querying at each
};

const EventCase kEvents[] = {
    {"EveryBoundary", {0, 0, 1, 1, 2, 0, 3, 1}, TABLE_LINEAR, TABLE_EVENTS_ALWAYS, {1, 2, 3, DBL_MAX}},
    {"OnlyJumpsNoneThere", {0, 0, 1, 1, 2, 0, 3, 1}, TABLE_LINEAR, TABLE_EVENTS_AT_DISCONTINUITIES, {3, DBL_MAX}},
    {"OnlyJumps", {0, 0, 1, 0, 1, 1, 2, 1, 3, 5}, TABLE_LINEAR, TABLE_EVENTS_AT_DISCONTINUITIES, {1, 3, DBL_MAX}},
    {"NoEvents", {0, 0, 1, 1, 2, 0, 3, 1}, TABLE_LINEAR, 3, {3, DBL_MAX}},
    {"SmoothReportsEnd", {0, 0, 1, 1, 2, 0, 3, 1}, TABLE_AKIMA, TABLE_EVENTS_ALWAYS, {3, DBL_MAX}},
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.label; }

class TimeEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(TimeEvents, Sequence) {
    BoundModelData bound;
    const EventCase &c = GetParam();
    TimeTable t = timeTable(c.table, c.smoothness, TABLE_HOLD, c.kind);
    ASSERT_NE(t, nullptr);
    double time = 0;
    for (double expected : c.events) {
        double next = timeTableNextEvent(t.get(), time);
        EXPECT_EQ(next, expected) << "after " << time;
        time = next;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, TimeEvents, ::testing::ValuesIn(kEvents),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(TimeTable, JumpTakesLeftThenRightValue) {
    BoundModelData bound;
    TimeTable t = timeTable({0, 0, 1, 0, 1, 1, 2, 1}, TABLE_LINEAR, TABLE_HOLD, TABLE_EVENTS_ALWAYS);
    double next = timeTableNextEvent(t.get(), 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(timeTableValue(t.get(), 1, 0.5, next, 0), 0);
    EXPECT_EQ(timeTableValue(t.get(), 1, 1, next, next), 0);
    double pre = next;
    next = timeTableNextEvent(t.get(), 1);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(timeTableValue(t.get(), 1, 1, next, pre), 1);
}

TEST(TimeTable, StartTimeShiftAndExtrapolation) {
    BoundModelData bound;
    TimeTable t = timeTable({0, 0, 1, 10, 2, 20}, TABLE_LINEAR, TABLE_NO_EXTRAPOLATION, TABLE_EVENTS_ALWAYS, 5, 5);
    EXPECT_EQ(timeTableNextEvent(t.get(), 1), 5);   // before the start time
    EXPECT_EQ(timeTableValue(t.get(), 1, 3, 5, 5), 0);
    EXPECT_EQ(timeTableValue(t.get(), 1, 5, 5, 5), 0);   // at the start, before its event
    EXPECT_EQ(timeTableNextEvent(t.get(), 5), 6);
    EXPECT_DOUBLE_EQ(timeTableValue(t.get(), 1, 5.5, 6, 5), 5);
    EXPECT_EQ(raisedBy([&] { timeTableValue(t.get(), 1, 7.5, DBL_MAX, 7); }),
              "Extrapolation error: Time (=7.500000) must be less or equal\nthan the maximum abscissa value t_max "
              "(=2.000000) defined in the table.\n");
    EXPECT_EQ(raisedBy([&] { timeTableNextEvent(nullptr, 0); }),
              "No table data available for detection of time events\n");
}

// Asked at a time before its last query (a restored state), a table answers
// as a fresh one would.
TEST(TimeTable, EarlierQueryAnswersLikeAFreshObject) {
    BoundModelData bound;
    for (int32_t smooth : {TABLE_LINEAR, TABLE_CONSTANT}) {
        TimeTable used = timeTable(kDay, smooth, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
        double time = 0;
        double previous = 0;
        for (int k = 0; k < 5; ++k) {
            double next = timeTableNextEvent(used.get(), time);
            timeTableValue(used.get(), 1, time, next, previous);
            previous = next;
            time = next;
        }
        for (double back : {100000.0, 30000.0, -5000.0}) {
            TimeTable fresh = timeTable(kDay, smooth, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
            // Value first, as the model evaluates after a restore, then the event.
            double valueUsed = timeTableValue(used.get(), 1, back, DBL_MAX, 0);
            double valueFresh = timeTableValue(fresh.get(), 1, back, DBL_MAX, 0);
            EXPECT_EQ(valueUsed, valueFresh) << smooth << " at " << back;
            EXPECT_EQ(timeTableNextEvent(used.get(), back), timeTableNextEvent(fresh.get(), back)) << back;
            EXPECT_EQ(timeTableValue(used.get(), 1, back + 1, DBL_MAX, 0),
                      timeTableValue(fresh.get(), 1, back + 1, DBL_MAX, 0));
        }
    }
}

// Far and non-finite times return or raise at once.
TEST(TimeTable, ExtremeTimes) {
    BoundModelData bound;
    TimeTable periodic = timeTable(kDay, TABLE_LINEAR, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
    EXPECT_EQ(timeTableNextEvent(periodic.get(), 0), 28800);
    for (double far : {1e12, 1e20, 1e300, DBL_MAX}) {
        double next = timeTableNextEvent(periodic.get(), far);   // a long way after the last query
        EXPECT_TRUE(next > far || next == DBL_MAX) << far;
        double v = timeTableValue(periodic.get(), 1, far, next, 0);
        EXPECT_GE(v, 0) << far;
        EXPECT_LE(v, 4000) << far;
    }
    for (double bad : {INFINITY, -INFINITY, NAN})
        EXPECT_NE(raisedBy([&] { timeTableNextEvent(periodic.get(), bad); }), "<none>") << bad;
    for (double bad : {INFINITY, NAN})
        EXPECT_NE(raisedBy([&] { timeTableValue(periodic.get(), 1, bad, DBL_MAX, 0); }), "<none>") << bad;
    EXPECT_EQ(timeTableValue(periodic.get(), 1, -INFINITY, DBL_MAX, 0), 0);   // before the start time
    TimeTable held = timeTable(kDay, TABLE_LINEAR, TABLE_HOLD, TABLE_EVENTS_ALWAYS);
    EXPECT_EQ(timeTableNextEvent(held.get(), 1e20), DBL_MAX);
    EXPECT_EQ(timeTableNextEvent(held.get(), DBL_MAX), DBL_MAX);
    EXPECT_EQ(timeTableValue(held.get(), 1, INFINITY, DBL_MAX, 0), 0);
    EXPECT_EQ(timeTableValue(held.get(), 1, 1e20, DBL_MAX, 0), 0);
    EXPECT_NE(raisedBy([&] { timeTableValue(held.get(), 1, NAN, DBL_MAX, 0); }), "<none>");
}

namespace {

// A table whose objects are compared: data, settings and how far a run goes.
struct LocationCase {
    const char *label;
    std::vector<double> table;
    int32_t smoothness, extrapolation, kind;
    double startTime, shiftTime;
    int events;   // events a run passes
};

const LocationCase kLocations[] = {
    {"PeriodicDayConstant", kDay, TABLE_CONSTANT, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS, 0, 0, 7},
    {"PeriodicDayLinear", kDay, TABLE_LINEAR, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS, 0, 0, 7},
    {"PeriodicJumpAtDiscontinuities", {0, 0, 1, 1, 1, 3, 2, 0, 3, 2}, TABLE_LINEAR, TABLE_PERIODIC,
     TABLE_EVENTS_AT_DISCONTINUITIES, 0, 0, 5},
    {"PeriodicShiftedFromItsStart", {0, 5, 2, 1, 3, 4, 4, 2}, TABLE_CONSTANT, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS, 0.5,
     -0.25, 9},
    {"HeldWithAJump", {0, 0, 1, 1, 1, 3, 2, 0, 3, 1}, TABLE_LINEAR, TABLE_HOLD, TABLE_EVENTS_ALWAYS, 0, 0, 4},
    {"HeldConstantShifted", {0, 0, 1, 10, 2, 20, 4, 5}, TABLE_CONSTANT, TABLE_HOLD, TABLE_EVENTS_ALWAYS, 5, 5, 5},
    {"LastTwoPointsSmooth", {0, 0, 1, 1, 2, 0, 3, 1}, TABLE_AKIMA, TABLE_LAST_TWO_POINTS, TABLE_EVENTS_ALWAYS, 0, 0, 2},
};

void PrintTo(const LocationCase &c, std::ostream *os) { *os << c.label; }

class TimeTableLocation : public ::testing::TestWithParam<LocationCase> {
protected:
    TimeTable make() const {
        const LocationCase &c = GetParam();
        return timeTable(c.table, c.smoothness, c.extrapolation, c.kind, c.startTime, c.shiftTime);
    }
};

}  // namespace

// A value reads the event interval where the table's next-event queries left
// it, and the model holds their last answer as its next event. An object
// that has not been asked as the model asked (one built and located at the
// run's start, as a restore of an image builds them; one located later, or
// never asked) answers, given the model's time and next event, to the bit
// what the object that ran answers: between events, at an event before its
// update and after it; and its next event at the event is the same.
TEST_P(TimeTableLocation, ObjectsLocatedElsewhereAnswerAsTheOneThatRan) {
    BoundModelData bound;
    const LocationCase &c = GetParam();
    TimeTable ran = make();
    ASSERT_NE(ran, nullptr);
    double t = 0, next = timeTableNextEvent(ran.get(), t), pre = next;
    std::vector<TimeTable> others;   // asked at the current moment, then at the event
    auto check = [&](double time, double nextEvent, double preEvent, const char *moment) {
        const double expected = timeTableValue(ran.get(), 1, time, nextEvent, preEvent);
        others.clear();
        for (int k = 0; k < 3; ++k) {
            TimeTable other = make();
            if (k == 1) {   // built and initialised at the run's start
                const double first = timeTableNextEvent(other.get(), 0);
                timeTableValue(other.get(), 1, 0, first, first);
            } else if (k == 2) {   // left later in the run
                timeTableNextEvent(other.get(), time + 1000);
            }
            EXPECT_EQ(timeTableValue(other.get(), 1, time, nextEvent, preEvent), expected)
                << moment << " at " << time << ", object " << k;
            others.push_back(std::move(other));
        }
    };
    for (int e = 0; e < c.events; ++e) {
        const double until = next < DBL_MAX ? next : t + 2;
        for (double f : {0.25, 0.5, 0.999}) check(t + f * (until - t), next, pre, "between events");
        if (next == DBL_MAX) break;
        check(next, next, next, "at the event before its update");
        t = next;
        pre = next;
        next = timeTableNextEvent(ran.get(), t);
        for (TimeTable &other : others) EXPECT_EQ(timeTableNextEvent(other.get(), t), next) << "at " << t;
        check(t, next, pre, "at the event after its update");
        pre = next;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, TimeTableLocation, ::testing::ValuesIn(kLocations),
                         [](const auto &info) { return std::string(info.param.label); });

// A next event no run of the table answers (a forged state: not a number,
// far away, between the table's events, before its start) locates the object
// at the time asked, as a fresh object's first query does; the value stays
// one of the table's, and the run goes on with the next event the table
// answers.
TEST(TimeTable, ForgedNextEventLocatesAtTheTime) {
    BoundModelData bound;
    for (int32_t smooth : {TABLE_CONSTANT, TABLE_LINEAR}) {
        TimeTable fresh = timeTable(kDay, smooth, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
        ASSERT_EQ(timeTableNextEvent(fresh.get(), 40000), 64800);
        const double honest = timeTableValue(fresh.get(), 1, 40000, 64800, 64800);
        TimeTable t = timeTable(kDay, smooth, TABLE_PERIODIC, TABLE_EVENTS_ALWAYS);
        timeTableNextEvent(t.get(), 0);
        for (double forged : {double(NAN), -DBL_MAX, -1.0, 28801.0, 1e300, DBL_MAX}) {
            // Taken for the instant of an event, the value is one of the table's.
            const double v = timeTableValue(t.get(), 1, 40000, forged, forged);
            EXPECT_TRUE(v >= 0 && v <= 4000) << forged << ": " << v;
            EXPECT_EQ(timeTableValue(t.get(), 1, 40000, forged, 0), honest) << forged;
            EXPECT_EQ(timeTableNextEvent(t.get(), 40000), 64800) << forged;
            EXPECT_EQ(timeTableValue(t.get(), 1, 40000, 64800, 64800), honest) << forged;
        }
    }
}

// A table located for a run that started at `start` answers the next event
// that run holds at t: the run has asked at its start and at each event, so
// an event just after t (closer than the margin a location at t alone gives
// the time) is still the next one, where a fresh object asked at t takes it
// as passed. The object is left where that run's queries leave it: asked at
// the answer, it gives the event after.
TEST(TimeTable, LocatedForTheRunFromItsStart) {
    BoundModelData bound;
    struct RunCase {
        const char *label;
        std::vector<double> table;
        int32_t extrapolation;
        double start, t, next, after;
    };
    const RunCase cases[] = {
        {"PeriodicJustBeforeARow", kDay, TABLE_PERIODIC, 0, 28799.99999999996, 28800, 64800},
        {"PeriodicBetweenRows", kDay, TABLE_PERIODIC, 0, 30000, 64800, 115200},
        {"PeriodicRunStartedLater", kDay, TABLE_PERIODIC, 100000, 115199.9999999999, 115200, 151200},
        {"HeldJustBeforeARow", {0, 0, 10, 1, 20, 0}, TABLE_HOLD, 0, 10 - 1e-12, 10, 20},
    };
    for (const RunCase &c : cases) {
        TimeTable t = timeTable(c.table, TABLE_CONSTANT, c.extrapolation, TABLE_EVENTS_ALWAYS);
        ASSERT_NE(t, nullptr) << c.label;
        // Asked once elsewhere first: the location starts over.
        timeTableNextEvent(t.get(), c.t + 50000);
        EXPECT_EQ(timeTableLocateForRun(t.get(), c.start, c.t), c.next) << c.label;
        EXPECT_EQ(timeTableNextEvent(t.get(), c.next), c.after) << c.label;
    }
}
