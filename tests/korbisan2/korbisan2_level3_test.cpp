// The level-3 block of the Korbisan2 model driven through its two halves as
// the driver's event iteration calls them, with the values the block reads
// set by the test: the calendar's year, month and day events, the error
// counters, the room air and water medium checks, the time-table clause and
// the stream mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "korbisan2_blocks.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

// Local calendar time of model time 0 in the runs below: 2017-01-01 00:00.
const double kStamp2017 = 1483228800;

// The calendar as the initial equations leave it at the start of a run.
struct Calendar {
    double yearIndex, year, month, epochLastMonth, day, daysSinceEpoch, weekDay, hour;
};
const Calendar kNewYear2017 = {8, 2017, 1, 1483228800, 1, 17167, 7, 0};

class Korbisan2Level3 : public korbisan2test::ModelFixture {
public:
    // Fresh arrays on a fresh instance, also when a test starts again.
    void SetUp() override {
        X.assign(KORBISAN2_NX, 0.0);
        U.assign(KORBISAN2_NU, 273.15);
        DP.assign(KORBISAN2_NDP, 0.0);
        F.assign(KORBISAN2_NX, 0.0);
        Y.assign(KORBISAN2_NY, 0.0);
        W.assign(KORBISAN2_NW, 0.0);
        Z.assign(2 * KORBISAN2_NRELATIONS, 0.0);
        DUSER.assign(DUSER_SIZE, 0.0);
        IUSER.assign(IUSER_SIZE, 0);
        demand = 0;
        level = -1;
        time = 0;
        stamp = kStamp2017;
        ModelFixture::SetUp();
        md->eventPhase = 0;
        for (const ConstantStore &c : korbisan2ConstantBlock) W[c.slot] = c.value;
        for (const ConstantStore &c : korbisan2ConstantParts) W[c.slot] = c.value;
        // A room air volume of 40 m3 holding the start mass.
        W[52] = 40;
        X[0] = 48.16459779131432;
        // A source pump power curve rising with the flow.
        for (int i = 0; i < 9; ++i) {
            W[2026 + i] = 0.001 * i;
            W[2035 + i] = 10.0 * (i + 1);
        }
        W[1878] = 0.0005;
        W[1874] = 1;
        // No further event of the time table; the envelope holds.
        W[83] = W[84] = 1e60;
        discretePre(md)[8] = discretePre(md)[9] = 1e60;
        W[2585] = 1;
        // 2017-01-01 00:00 until a test says otherwise.
        W[3314] = kStamp2017;
        setCalendar(kNewYear2017);
    }
    // One pass of both halves with the end of the evaluation, under an
    // error trap as dsblock_ runs it (QiErr 1 when an error left it).
    void pass(int count) {
        md->eventIterationPass = count;
        iterateAgain(md) = 0;
        for (int k = 1; k <= KORBISAN2_NRELATIONS; ++k) mdRelActive(md)[k] = 0;
        md->time = time;
        if (runWithErrorTrap([&] {
                call(korbisan2::level3Part19);
                call(modelEvaluatePart20);
            })) {
            QiErr = 1;
            resetAfterStatement();
        }
    }

    // The calendar at model time t0 (local time stamp stamp0 + t0), its
    // values written and taken as pre values as the closing initialisation
    // leaves them; then the initial pass and the pass after it, as the
    // driver's first event iteration makes them.
    void start(double t0, const Calendar &c, double stamp0 = kStamp2017) {
        stamp = stamp0;
        time = t0;
        W[3314] = stamp + t0;
        W[3385] = 86400 * std::floor(t0 / 86400);
        setCalendar(c);

        md->initializing = 1;
        md->eventEvaluation = 1;
        md->eventPhase = 2;
        demand = DEMAND_INITIALIZE;
        pass(1);
        md->initializing = 0;
        if (QiErr == 0) iterate(2);
    }

    void setCalendar(const Calendar &c) {
        W[3382] = c.yearIndex;
        W[3315] = c.year;
        W[3316] = c.month;
        W[3383] = c.epochLastMonth;
        W[3317] = c.day;
        W[3381] = c.daysSinceEpoch;
        W[3320] = c.weekDay;
        W[3318] = c.hour;
        W[3389] = 1;
        W[2488] = W[2595] = W[2865] = 0;
        double *pre = discretePre(md);
        pre[0] = c.yearIndex;
        pre[13] = c.year;
        pre[15] = c.month;
        pre[14] = c.epochLastMonth;
        pre[17] = c.daysSinceEpoch;
        pre[18] = c.weekDay;
        pre[4] = c.hour;
        pre[16] = 1;
        pre[10] = pre[11] = pre[12] = 0;
    }

    // Passes of an event iteration until nothing asks for another one.
    void iterate(int first) {
        md->eventEvaluation = 1;
        md->eventPhase = 0;
        demand = DEMAND_EVENT;
        for (int count = first; count < first + 10; ++count) {
            level = 0;
            pass(count);
            if (QiErr != 0 || iterateAgain(md) == 0) return;
        }
        ADD_FAILURE() << "the event iteration does not settle at " << time;
    }

    // An event at model time t (time event or located crossing).
    void event(double t) {
        time = t;
        W[3314] = stamp + t;
        iterate(1);
    }

    // A continuous evaluation (crossing functions) at model time t.
    void between(double t) {
        time = t;
        W[3314] = stamp + t;
        md->eventEvaluation = 0;
        demand = DEMAND_CROSSINGS;
        pass(1);
    }

    std::vector<double> calendar() const {
        return {W[3382], W[3315], W[3316], W[3383], W[3317], W[3381], W[3320]};
    }

    double stamp = kStamp2017;
};

// ---- calendar ---------------------------------------------------------------------------

// The calendar after each event of a run: {yearIndex, year, month,
// epochLastMonth, day, daysSinceEpoch, weekDay}.
struct CalendarStep {
    double t;
    std::vector<double> expected;
};
struct CalendarRun {
    const char *name;
    double t0;
    Calendar initial;
    std::vector<CalendarStep> steps;
};

TEST_F(Korbisan2Level3, CalendarEventsAdvanceYearMonthAndDay) {
    const CalendarRun runs[] = {
        // Two days from 2017-01-01 (a Sunday): the days count on from the
        // first midnight.
        {"two days",
         0,
         {8, 2017, 1, 1483228800, 1, 17167, 7, 0},
         {{3600, {8, 2017, 1, 1483228800, 1, 17167, 7}},
          {86400, {8, 2017, 1, 1483228800, 2, 17168, 1}},
          {2 * 86400, {8, 2017, 1, 1483228800, 3, 17169, 2}}}},
        // The new year 2018 ten seconds after the start: year, month and day
        // change at the same instant.
        {"new year",
         31535990,
         {8, 2017, 12, 1512086400, 31, 17531, 7, 23},
         {{31536000, {9, 2018, 1, 1514764800, 1, 17532, 1}}, {31536010, {9, 2018, 1, 1514764800, 1, 17532, 1}}}},
        // The end of January.
        {"new month",
         2678390,
         {8, 2017, 1, 1483228800, 31, 17197, 2, 23},
         {{2678400, {8, 2017, 2, 1485907200, 1, 17198, 3}}}},
        // February 2020 has 29 days: the month changes at 1583020800.
        {"leap February",
         1582934390 - kStamp2017,
         {11, 2020, 2, 1580515200, 28, 18320, 5, 23},
         {{1582934400 - kStamp2017, {11, 2020, 2, 1580515200, 29, 18321, 6}},
          {1583020800 - kStamp2017, {11, 2020, 3, 1583020800, 1, 18322, 7}}}},
        // February 2019 has 28.
        {"common February",
         1551398390 - kStamp2017,
         {10, 2019, 2, 1548979200, 28, 17955, 4, 23},
         {{1551398400 - kStamp2017, {10, 2019, 3, 1551398400, 1, 17956, 5}}}},
    };
    for (const CalendarRun &r : runs) {
        SCOPED_TRACE(r.name);
        QiErr = 0;
        TearDown();
        SetUp();
        start(r.t0, r.initial);
        ASSERT_EQ(QiErr, 0) << log();
        for (const CalendarStep &s : r.steps) {
            event(s.t);
            ASSERT_EQ(QiErr, 0) << s.t << "\n" << log();
            EXPECT_EQ(calendar(), s.expected) << "at " << s.t;
            // Between events the calendar stands still.
            between(s.t + 20);
            ASSERT_EQ(QiErr, 0) << log();
            EXPECT_EQ(calendar(), s.expected) << "after " << s.t;
        }
    }
}

TEST_F(Korbisan2Level3, TheDaySamplesTakeOverFromTheTimeStamp) {
    start(0, kNewYear2017);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3389], 1);   // no sample yet: the first one reads the time stamp
    // The daily sample fires at midnight only, once.
    event(43200);
    EXPECT_EQ(W[3387], 0);
    EXPECT_EQ(W[3317], 1);
    event(86400);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3389], 0);
    EXPECT_EQ(W[3381], 17168);
    // From now on the days count on from their pre values, whatever the
    // time stamp says.
    W[3314] = 0;
    stamp = -2 * 86400;   // a stamp of day 0 at the next midnight
    event(2 * 86400);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3381], 17169);
    EXPECT_EQ(W[3320], 2);
    EXPECT_EQ(W[3317], 1 + std::floor((0 - 1483228800) / 86400.0));
}

TEST_F(Korbisan2Level3, MinuteOfTheDay) {
    start(0, kNewYear2017);
    ASSERT_EQ(QiErr, 0) << log();
    const struct {
        double t, hour, minute;
    } cases[] = {{90, 0, 1.5}, {3600 + 61, 1, 61.0 / 60}, {0, 0, 0}, {86399, 23, 59.0 + 59.0 / 60}};
    for (const auto &c : cases) {
        W[3318] = c.hour;
        between(c.t);
        EXPECT_NEAR(W[3319], c.minute, 1e-6) << c.t;
    }
}

// Once 2031 begins, the new-year relation reads past the last time stamp of
// the calendar (element 23 of 22) and the run stops there.
TEST_F(Korbisan2Level3, TheCalendarEndsWithTheYear2031) {
    const double t0 = 1924991990 - kStamp2017;
    start(t0, {21, 2030, 12, 1922313600, 31, 22279, 2, 23});
    ASSERT_EQ(QiErr, 0) << log();
    event(1924992000 - kStamp2017);
    EXPECT_EQ(QiErr, 1);
    EXPECT_EQ(W[3382], 22);
    EXPECT_EQ(W[3315], 2031);
    const std::string text = log();
    EXPECT_NE(text.find("Index out of bounds"), std::string::npos) << text;
    EXPECT_NE(text.find("(j >= 1) && (j <= a.dims[0])"), std::string::npos) << text;
    EXPECT_NE(text.find("timeStampsNewYear[pre(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
                        "yearIndex)+1]"),
              std::string::npos)
        << text;
}

TEST_F(Korbisan2Level3, CalendarLookupsOutsideTheirVectorsStopTheEvaluation) {
    const struct {
        const char *name;
        double preYearIndex, preMonth, yearIndex;
        const char *statement;
    } cases[] = {
        {"year index -1", -1, 1, 8, "timeStampsNewYear[pre("},
        {"month 0", 8, 0, 8, "dayInMonth[pre("},
        {"month 13", 8, 13, 8, "dayInMonth[pre("},
        {"February of year 22", 8, 2, 22, "isLeapYear[heatPumpSystem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QiErr = 0;
        TearDown();
        SetUp();
        W[3314] = kStamp2017;
        W[3382] = c.yearIndex;
        discretePre(md)[0] = c.preYearIndex;
        discretePre(md)[15] = c.preMonth;
        discretePre(md)[14] = kStamp2017;
        md->eventEvaluation = 1;
        demand = DEMAND_EVENT;
        pass(1);
        EXPECT_EQ(QiErr, 1);
        EXPECT_NE(log().find("Index out of bounds"), std::string::npos) << log();
        EXPECT_NE(log().find(c.statement), std::string::npos) << log();
    }
}

// At the initial call each clause's pair takes the negation of its
// condition, so a condition already true then does not fire later.
TEST_F(Korbisan2Level3, TheInitialCallArmsTheClausesWithTheirNegatedConditions) {
    for (double envelopeHolds : {1.0, 0.0}) {
        SCOPED_TRACE(envelopeHolds);
        QiErr = 0;
        TearDown();
        SetUp();
        W[2585] = envelopeHolds;
        md->initializing = 1;
        md->eventEvaluation = 1;
        md->eventPhase = 2;
        demand = DEMAND_INITIALIZE;
        pass(1);
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(md->initializing, 1);
        for (int j : {4, 5, 6, 7, 8, 10, 11, 12, 13}) {
            EXPECT_EQ(conditionPre(md)[j], 1) << j;
            EXPECT_EQ(conditionNow(md)[j], 1) << j;
        }
        EXPECT_EQ(conditionPre(md)[9], envelopeHolds);
        EXPECT_EQ(W[3387], 0);   // the daily sample waits for the next pass
        EXPECT_EQ(iterateAgain(md), 1);
        md->initializing = 0;
        iterate(2);
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(W[2595], 0);
    }
}

// ---- error counters -----------------------------------------------------------------------

// Their conditions never rise: every evaluation arms the two unconnected
// error events' pairs again, whatever memories an image brought, and their
// counters stay.
TEST_F(Korbisan2Level3, UnconnectedErrorEventsReArmTheirPairs) {
    start(0, kNewYear2017);
    ASSERT_EQ(QiErr, 0) << log();
    for (int atEvent : {0, 1}) {
        for (int j : {7, 8, 10, 11}) conditionNow(md)[j] = 0;
        if (atEvent)
            event(3600);
        else
            between(1800);
        ASSERT_EQ(QiErr, 0) << log();
        for (int j : {7, 8, 10, 11}) EXPECT_EQ(conditionNow(md)[j], 1) << j << (atEvent ? " at an event" : "");
        EXPECT_EQ((std::vector<double>{W[2488], W[2865]}), (std::vector<double>{0, 0}));
    }
}

TEST_F(Korbisan2Level3, ErrorCountersFireOnlyAtTheirEdgesOrForDerivatives) {
    start(0, kNewYear2017);
    ASSERT_EQ(QiErr, 0) << log();
    // The two unconnected error events leave their pairs armed.
    for (int j : {7, 8, 10, 11}) {
        EXPECT_EQ(conditionPre(md)[j], 1) << j;
        EXPECT_EQ(conditionNow(md)[j], 1) << j;
    }
    for (double t : {3600.0, 7200.0}) event(t);
    between(7300);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ((std::vector<double>{W[2488], W[2595], W[2865]}), (std::vector<double>{0, 0, 0}));

    // The envelope's error counts each trip once.
    W[2585] = 0;
    event(7400);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ((std::vector<double>{W[2488], W[2595], W[2865]}), (std::vector<double>{0, 1, 0}));
    event(7500);
    EXPECT_EQ(W[2595], 1);
    W[2585] = 1;
    event(7600);
    W[2585] = 0;
    event(7700);
    EXPECT_EQ(W[2595], 2);
    EXPECT_EQ(W[2598], 1);

    // Directional derivatives run every body once per evaluation.
    md->jacobianMode = 1;
    between(7800);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ((std::vector<double>{W[2488], W[2595], W[2865]}), (std::vector<double>{1, 3, 1}));
    EXPECT_EQ(W[3382], 9);
    EXPECT_EQ(W[3315], 2018);
    EXPECT_EQ(W[3316], 2);
    EXPECT_EQ(W[3383], 1483228800 + 31 * 86400);
    // No midnight yet: the day count still comes from the time stamp.
    EXPECT_EQ(W[3381], 17167);
    EXPECT_EQ(W[3388], 0);
    EXPECT_EQ(W[83], 1e60);
}

// ---- room air and water media -----------------------------------------------------------

TEST_F(Korbisan2Level3, MediumChecksNameTheirMediumAndValue) {
    const struct {
        const char *name;
        std::function<void(Korbisan2Level3 &)> set;
        const char *failure;   // nullptr: passes
    } cases[] = {
        {"room at 20 degC", [](Korbisan2Level3 &) {}, nullptr},
        {"room too cold", [](Korbisan2Level3 &f) { f.X[1] = 250; },
         "\nTemperature T (= 250 K) is not\nin the allowed range (273.15 K <= T <= 373.15 K)\nrequired from medium "
         "model \"SimpleAir\".\n"},
        {"room too hot", [](Korbisan2Level3 &f) { f.X[1] = 380; }, "Temperature T (= 380 K) is not\nin the allowed"},
        {"negative room air mass", [](Korbisan2Level3 &f) { f.X[0] = -1; },
         "Pressure (= -2103.72 Pa) of medium \"SimpleAir\" is negative\n(Temperature = 293.15 K)"},
        {"no room air volume", [](Korbisan2Level3 &f) { f.W[52] = 0; },
         "Scalar system is always singular, it may be possible to evaluate parameters to avoid this, for "
         "vol.dynBal.medium.d"},
        {"condenser water at 131 degC", [](Korbisan2Level3 &f) { f.W[631] = 4184 * 131; },
         "In Korbisan.heatPumpSystem.heatPump.con.vol.dynBal.medium: Temperature T = 404.15 K exceeded its maximum "
         "allowed value of 130 degC (403.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        {"source water frozen", [](Korbisan2Level3 &f) { f.W[632] = -4184 * 2; },
         "In Korbisan.heatPumpSystem.pumSou.vol.dynBal.medium: Temperature T = 271.15 K exceeded its minimum "
         "allowed value of -1 degC (272.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        {"sink water at -0.5 degC", [](Korbisan2Level3 &f) { f.W[630] = -4184 * 0.5; }, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QiErr = 0;
        TearDown();
        SetUp();
        X[1] = 293.15;
        c.set(*this);
        md->eventEvaluation = 1;
        demand = DEMAND_EVENT;
        pass(1);
        if (!c.failure) {
            EXPECT_EQ(QiErr, 0) << log();
            continue;
        }
        EXPECT_EQ(QiErr, 1);
        EXPECT_NE(log().find(c.failure), std::string::npos) << log();
    }
}

TEST_F(Korbisan2Level3, RoomAirDensityAndPressure) {
    X[1] = 293.15;
    md->eventEvaluation = 1;
    demand = DEMAND_EVENT;
    pass(1);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_DOUBLE_EQ(W[36], 48.16459779131432 / 40);
    EXPECT_NEAR(W[37], 293.15, 1e-9);
    EXPECT_DOUBLE_EQ(W[35], W[36] * 287.0508037566665 * W[37]);
    EXPECT_DOUBLE_EQ(W[47], 1e-5 * W[35]);
    EXPECT_DOUBLE_EQ(W[46], W[37] - 273.15);
    EXPECT_EQ(level, 3);
}

// ---- stream mixing --------------------------------------------------------------------------

TEST_F(Korbisan2Level3, StreamMixingBlendsBelowTheSmallFlow) {
    const double h630 = 167360, h632 = 41840;
    const struct {
        double radiatorFlow, sourceFlow;   // W[87] (with max(W[87], 0) in modelDoubles[402]), W[601]
        double alpha4, alpha6, h19, h26;
    } cases[] = {
        // No flow: both mixing factors 0 and the mixed values the means.
        {0, 0, 0, 0, (83680 + h630) / 2, (83680 + h632) / 2},
        // Forward flows: the upstream values alone.
        {0.3, 0.2, 1, 1, h630, 83680},
        // Reverse flows.
        {-0.3, -0.2, 1, 1, 83680, h632},
        // Half the small flow: the cubic blend gives 1/2.
        {-9.569377990430622e-11 / 2, 5.980861244019139e-11 / 2, 0.5, 0.5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radiatorFlow);
        W[87] = c.radiatorFlow;
        modelDoubles(md)[402] = c.radiatorFlow > 0 ? c.radiatorFlow : 0;
        W[601] = c.sourceFlow;
        W[630] = h630;
        W[632] = h632;
        md->eventEvaluation = 1;
        demand = DEMAND_EVENT;
        pass(1);
        ASSERT_EQ(QiErr, 0) << log();
        const double *when = whenState(md);
        EXPECT_NEAR(when[51], c.alpha4, 1e-12);
        EXPECT_NEAR(when[53], c.alpha6, 1e-12);
        if (c.h19 != 0) {
            EXPECT_DOUBLE_EQ(when[19], c.h19);
            EXPECT_DOUBLE_EQ(when[26], c.h26);
        } else {
            // Half-way: the inflow weighs 3/4 of the small flow, the other
            // side 1/2.
            EXPECT_NEAR(when[19], 0.6 * 83680 + 0.4 * h630, 1e-6);
            EXPECT_NEAR(when[26], 0.6 * 83680 + 0.4 * h632, 1e-6);
        }
        EXPECT_EQ(when[20], h630);
        EXPECT_EQ(when[27], h632);
    }
}

// ---- source pump ---------------------------------------------------------------------------

// The efficiency divides the flow work by the power kept above 1e-5: a
// cubic blend within 1e-6 of it, continuous at both ends.
TEST_F(Korbisan2Level3, SourcePumpEfficiencyRegularisesSmallPowers) {
    const struct {
        double power, regularised;
    } cases[] = {
        {0, 1e-05}, {1e-05, 1e-05}, {1.05e-05, 1.0421875e-05}, {9.5e-06, 9.921875e-06},
        {1.1e-05, 1.1e-05}, {2e-05, 2e-05},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.power);
        // A flat power curve: the pump takes that power at full speed.
        for (int i = 0; i < 9; ++i) W[2035 + i] = c.power;
        W[1874] = 1;
        W[1878] = 0.0005;
        W[1879] = 1000;
        md->eventEvaluation = 1;
        demand = DEMAND_EVENT;
        pass(1);
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_NEAR(W[1875], c.power, 1e-18);
        EXPECT_DOUBLE_EQ(W[2059], 0.5);
        EXPECT_NEAR(W[2059] / W[1880], c.regularised, 1e-16);
        EXPECT_DOUBLE_EQ(W[2061], 53.99420270213459 * 0.0005);
    }
}

// ---- time table ----------------------------------------------------------------------------

TEST_F(Korbisan2Level3, TheTimeTableClauseTakesTheTablesNextEvent) {
    start(0, kNewYear2017);
    ASSERT_EQ(QiErr, 0) << log();
    // The table's current next event at 3600, the one after it at 28800:
    // the clause takes the latter when time reaches the former.
    W[83] = discretePre(md)[8] = 3600;
    W[84] = 28800;
    event(1800);
    EXPECT_EQ(W[83], 3600);
    event(3600);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[83], 28800);
    EXPECT_EQ(discretePre(md)[8], 28800);
    // Past the table's last event the next one is at 1e60 again.
    W[84] = 1e60;
    event(28800);
    EXPECT_EQ(W[83], 1e60);
}

}  // namespace
