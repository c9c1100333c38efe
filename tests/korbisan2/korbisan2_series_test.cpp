// The two series of parameter-dependent equations of the Korbisan2 model,
// driven through the model functions as the driver calls them: an initial
// call, a host that keeps its own start values, a parameter change later on,
// and the edge cases of the sensor constants and the pressure-curve checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "declared_starts.h"
#include "solvers/delay_buffers.h"
#include "driver/fmu_instance.h"
#include "korbisan2_equations.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "korbisan2_statement_texts.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "support/message_sink.h"
#include "solvers/delay_buffers.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::kNaN;
using korbisan2test::logLines;

int destroyed = 0;
ExternalObjectDestructor realDestructors[4];
template <int id>
void countingDestructor(void *object, ModelData *md) {
    ++destroyed;
    realDestructors[id](object, md);
}

class Korbisan2Series : public korbisan2test::ModelFixture {
protected:
    // One part alone, continuing an open block.
    void part(void (*evaluatePart)(DSBLOCK_PARAMS)) {
        md->blockActive = 1;
        run([&] { call(evaluatePart); });
    }
};

TEST_F(Korbisan2Series, TheInitialisationSeriesWritesLast) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    // Direct division in the initialisation series; the first series'
    // stored reciprocal gives one bit less (see the parameter change below).
    EXPECT_EQ(W[2068], 1057.6958659685756);
    EXPECT_EQ(W[1690], 2652.9736475990394);
    EXPECT_EQ(X[0], 48.16459779131432);
    // heaCap.T is set again from the air volume's start temperature through
    // the equation's own constants, which land one bit above DP[1].
    EXPECT_EQ(X[1], 293.15000000000003);
    EXPECT_EQ(X[1], std::nextafter(DP[1], 1e300));
    EXPECT_EQ(X[7], 666485.0918400001);
    EXPECT_EQ(W[3312], 11);
    EXPECT_EQ(W[1686], 0);
    EXPECT_EQ(md->eventIterationRequest, 1);
}

TEST_F(Korbisan2Series, HostStartValuesKeepTheStartValueBlocksClosed) {
    IUSER[IUSER_INIT_PARAMETERS_DONE] = 1;
    // The time table's scaled time then keeps the host's value, and so do
    // the calendar's year index and month.
    W[85] = 0;
    W[3382] = 8;
    W[3316] = 1;
    // The evaluation levels would read the host's values of every slot they
    // use; this looks at the initialisation series alone.
    initialCall(EVENT_PHASE_SUPPRESS);
    ASSERT_EQ(QiErr, 0) << log();
    // The tables are created all the same ...
    EXPECT_EQ((std::vector<double>{W[82], W[866], W[951], W[2787]}), (std::vector<double>{0, 1, 2, 3}));
    for (int id = 0; id < 4; ++id) EXPECT_NE(mdExternalObjects(md)[id].object, nullptr) << id;
    // ... while the states keep their declared values and the head of part
    // 16, inside a start-value block, does not run.
    EXPECT_EQ(X[0], 0);
    EXPECT_EQ(X[1], 300);
    EXPECT_EQ(X[7], 666485.09184);
    EXPECT_TRUE(std::isnan(W[1686]));
    // The first series alone gives the stored-reciprocal value.
    EXPECT_EQ(W[2068], 1057.6958659685754);
}

TEST_F(Korbisan2Series, AParameterChangeRerunsOnlyTheParameterBlocks) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    // The driver's next pass of that event iteration, no longer initial,
    // takes the discrete values as their pre values.
    md->initializing = 0;
    md->parametersChanged = 0;
    evaluate();
    ASSERT_EQ(QiErr, 0) << log();
    ExternalObjectSlot *slots = mdExternalObjects(md);
    const ExternalObjectDestructor counting[4] = {countingDestructor<0>, countingDestructor<1>, countingDestructor<2>,
                                                  countingDestructor<3>};
    void *objects[4];
    for (int id = 0; id < 4; ++id) {
        realDestructors[id] = slots[id].destructor;
        slots[id].destructor = counting[id];
        objects[id] = slots[id].object;
    }
    destroyed = 0;
    const double x0 = X[0];
    md->initializing = 0;
    md->eventPhase = 5;
    md->parametersChanged = 1;
    ++IUSER[8];
    DP[464] = 20;
    evaluate();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(destroyed, 0);
    for (int id = 0; id < 4; ++id) EXPECT_EQ(slots[id].object, objects[id]) << id;
    EXPECT_EQ(W[1573], 5 / (6.283185307179586 * 20));
    EXPECT_EQ(W[2068], 1057.6958659685754);
    EXPECT_EQ(X[0], x0);
    for (int id = 0; id < 4; ++id) slots[id].destructor = realDestructors[id];
}

// A statement is named by its whole text; an error while it runs lists a
// text of more than 400 characters as its first 397 and "...", so the
// model's 400-character texts stand as they are.
TEST_F(Korbisan2Series, LongStatementTextsAreCut) {
    const std::string longer = std::string(korbisan2::timeTableConstructorText) + "e)";
    const struct {
        const char *text;
        std::string listed;
    } cases[] = {
        {korbisan2::timeTableConstructorText, korbisan2::timeTableConstructorText},
        {longer.c_str(), longer.substr(0, 397) + "..."},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(raises([&] {
            korbisan2::beginStatement(c.text);
            raiseError("failed");
        }));
        ASSERT_FALSE(logLines().empty());
        EXPECT_EQ(logLines().back(), c.listed) << log();
        EXPECT_EQ(threadContext()->functionStack, nullptr);
    }
}

// A sensor time constant below 1e-10 has the inverse 0; from 1e-10 on it is
// the reciprocal. The first series' heat-pump sensor and senT_a1 of part 16.
TEST_F(Korbisan2Series, SensorTimeConstantsBelowTheLimitGiveZero) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    struct Case {
        double tau, inverse;
    };
    for (const Case c : {Case{1e-10, 1 / 1e-10}, Case{0.99e-10, 0}, Case{0, 0}, Case{-5, 0}, Case{600, 1.0 / 600}}) {
        W[1314] = c.tau;
        part(modelEvaluatePart6);
        EXPECT_EQ(W[1315], c.inverse) << c.tau;
        DP[524] = c.tau;
        part(modelEvaluatePart16);
        EXPECT_EQ(W[3467], c.inverse) << c.tau;
        ASSERT_EQ(QiErr, 0) << log();
    }
}

// With several zero flow differences, the one reported is that of the last
// interval: the quotients run from k = 9 down.
TEST_F(Korbisan2Series, PressureCurveQuotientsRunFromTheLastInterval) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    const std::vector<double> saved = W;
    for (auto evaluatePart : {modelEvaluatePart6, modelEvaluatePart16}) {
        W = saved;
        QiErr = 0;
        W[1631] = W[1630];   // V_flow[9] = V_flow[8]
        W[1624] = W[1623];   // V_flow[2] = V_flow[1]
        part(evaluatePart);
        EXPECT_EQ(QiErr, 1);
        EXPECT_NE(log().find("division by zero: (heatPumpSystem.pumSin.eff.per.pressure.dp[9]-heatPumpSystem.pumSin."
                             "eff.per.pressure.dp[8]) / (heatPumpSystem.pumSin.eff.per.pressure.V_flow[9]-"
                             "heatPumpSystem.pumSin.eff.per.pressure.V_flow[8])"),
                  std::string::npos)
            << log();
        EXPECT_EQ(log().find("division by zero: (heatPumpSystem.pumSin.eff.per.pressure.dp[2]"), std::string::npos);
        // The trace names the statement, cut to 400 characters.
        EXPECT_NE(log().find(korbisan2::sinkPressureCheckText), std::string::npos);
    }
}

// A slope equal to -kRes is not below it: the curve check gives 0.
TEST_F(Korbisan2Series, ASlopeEqualToMinusKResFailsTheCurveCheck) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1794], 1);
    const double slope9 = (W[1640] - W[1639]) / (W[1631] - W[1630]);
    W[1690] = -slope9;
    part(modelEvaluatePart16);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1794], 0);
}

// A negative pressure is caught by the first series' parameter check, before
// the initialisation series' water-medium checks.
TEST_F(Korbisan2Series, ANegativePressureFailsTheFirstCheck) {
    DP[40] = -1;
    initialCall();
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("The parameter value p=-1 is low for water."), std::string::npos) << log();
    EXPECT_EQ(log().find("is negative"), std::string::npos) << log();
}

// The water-medium checks of the initialisation series name the pressure
// and the medium's start temperature; the evaporator's medium is checked
// against sin.p.
TEST_F(Korbisan2Series, ANegativeWaterPressureNamesItsMedium) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    DP[46] = -1;
    md->parametersChanged = 0;
    part(modelEvaluatePart11);
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("Pressure (= -1 Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = 283.15 K)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("sin.p >= 0.0"), std::string::npos) << log();
}

// The extended pressure curve adds the flow resistance only while both
// curve flags are 0; either flag set gives nine zeros.
TEST_F(Korbisan2Series, CurveFlagsSwitchTheExtendedPressureCurveOff) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(W[1744 + k], W[1631 + k] + W[1622 + k] * W[1690]) << k;
    const std::vector<double> saved = W;
    for (int flag : {1675, 1795}) {
        W = saved;
        W[flag] = 1;
        part(modelEvaluatePart6);
        ASSERT_EQ(QiErr, 0) << log();
        for (int k = 1; k <= 9; ++k) EXPECT_EQ(W[1744 + k], 0) << flag << " " << k;
    }
}

// DP[301] is not copied anywhere.
TEST_F(Korbisan2Series, OneControllerParameterReachesNoSlot) {
    DP[301] = 123456.789;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    for (int s = 0; s < KORBISAN2_NW; ++s) EXPECT_NE(W[s], 123456.789) << s;
}

// The radiator sized with the default parameters: five element heat flows
// summing to the nominal 20 kW, outlet temperatures falling along the
// radiator, and the conductance per element.
TEST_F(Korbisan2Series, RadiatorSizingWithDefaults) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    const struct {
        int slot;
        double value;
    } expected[] = {
        {492, 67.41178138645896},  {481, 318.1547801147227},  {472, 4369.2972650793},
        {473, 4174.735850680991},  {474, 3990.391241777949},  {475, 3815.6470067538476},
        {476, 3649.9286357079127}, {477, 322.0587199708394},  {478, 321.0160337939843},
        {479, 320.01938970993604}, {480, 319.0663899197693},
    };
    for (const auto &e : expected) EXPECT_NEAR(W[e.slot], e.value, 1e-9 * std::fabs(e.value)) << e.slot;
    EXPECT_NEAR(W[472] + W[473] + W[474] + W[475] + W[476], 20000.0, 1e-7);
    // The residuals the solver last saw are those of the real equations.
    const double *f = modelDoubles(md) + 159;
    for (int i = 0; i < 5; ++i) EXPECT_LT(std::fabs(f[i]), 1e-6) << i;
}

TEST_F(Korbisan2Series, RadiatorDifferencesFiltersAndTimeBaseWithDefaults) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(W[482 + e], W[477 + e] - 293.15) << e;
        EXPECT_EQ(W[487 + e], W[477 + e] - 293.15) << e;
    }
    for (int s : {1581, 1582, 1975, 1976}) EXPECT_NEAR(W[s], 1.556927036313096, 1e-12) << s;
    for (int s : {1583, 1584}) EXPECT_NEAR(W[s], -0.259487839385516, 1e-12) << s;
    EXPECT_EQ(W[3378], 1483228800);
    EXPECT_EQ(W[3384], 0);
}

// The calendar's time base from its zero-time choice (DP[299]) and reference
// year (DP[504]): a table of offsets and of the texts the checks fail with.
struct TimeBaseCase {
    double zerTim, yearRef, customOffset, startTime;
    double timOff;        // expected when message is empty
    const char *message;  // expected error text, or ""
};

TEST_F(Korbisan2Series, CalendarTimeBaseFromTheZeroTimeChoice) {
    const TimeBaseCase cases[] = {
        {11, 2017, 0, 0, 1483228800, ""},
        {4, 2017, 0, 0, 1262304000, ""},
        {3, 2010, 0, 0, 1262304000, ""},
        {14, 2017, 0, 0, 1577836800, ""},
        {3, 2020, 0, 0, 1577836800, ""},
        {2, 2017, 1.3e9, 0, 1.3e9, ""},
        {3, 2009, 0, 0, 0,
         "The value you chose for yearRef (=2009) is outside of\n   the validity range of 2010 to 2031."},
        {3, 2032, 0, 0, 0,
         "The value you chose for yearRef (=2032) is outside of\n   the validity range of 2010 to 2031."},
        {3, 2025, 0, 0, 0, "No valid ZeroTime could be identified.\n   This is a bug, please submit a bug report."},
        {15, 2017, 0, 0, 0, "No valid ZeroTime could be identified.\n   This is a bug, please submit a bug report."},
        // A custom time base of 0: time 0 is 1 January 1970.
        {2, 2017, 0, 0, 0,
         "Could not initialize date in the CalendarTime block.\n   The start time, 0 s, lies before the calendar's "
         "span: the calendar holds the dates from 1 January 2010 00:00 up to 1 January 2031 00:00, which are the "
         "times from 1262304000 s up to, not including, 1924992000 s."},
        {1, 2017, 0, 0, 0,
         "Could not initialize date in the CalendarTime block.\n   You selected 1970 as the time=0 reference.\n"
         "   Therefore the simulation startTime must be at least 1.2623e+09."},
        {1, 2017, 0, 1.3e9, 0, ""},
        // Time 0 is 1 January 2020.
        {14, 2017, 0, 4e8, 0,
         "Could not initialize date in the CalendarTime block.\n   The start time, 400000000 s, lies after the "
         "calendar's span: the calendar holds the dates from 1 January 2010 00:00 up to 1 January 2031 00:00, which "
         "are the times from -315532800 s up to, not including, 347155200 s."},
    };
    for (const TimeBaseCase &c : cases) {
        QiErr = 0;
        std::fill(W.begin(), W.end(), kNaN);
        std::fill(Z.begin(), Z.end(), 0.0);
        TearDown();
        SetUp();
        DP[299] = c.zerTim;
        DP[504] = c.yearRef;
        DP[505] = c.customOffset;
        time = c.startTime;
        initialCall();
        if (*c.message == 0) {
            EXPECT_EQ(QiErr, 0) << c.zerTim << " " << c.yearRef << "\n" << log();
            if (c.startTime == 0) {
                EXPECT_EQ(W[3378], c.timOff) << c.zerTim << " " << c.yearRef;
            }
        } else {
            EXPECT_EQ(QiErr, 1) << c.zerTim << " " << c.yearRef;
            EXPECT_NE(log().find(c.message), std::string::npos) << c.zerTim << " " << c.yearRef << "\n" << log();
        }
    }
}

// The hour start is the whole hours of the start time times 3600, less the
// calendar offset; a host-set offset lets the hour count pass what a 32-bit
// product of it and 3600 holds.
TEST_F(Korbisan2Series, HourStartWithALargeCalendarOffset) {
    DP[506] = 1e10;
    time = -1e10;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3384], -2777778.0 * 3600 - 1e10);
}

// Outside events the hour comes from the stored time-event slot; one never
// set (0) counts as the hour before the start.
TEST_F(Korbisan2Series, HourStartOutsideEventsReadsTheStoredSlot) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    md->eventEvaluation = 0;
    DP[506] = 250;
    mdTimeEventCurrent(md)[0] = 0;
    part(modelEvaluatePart16);
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3384], -3600 - 250);
    mdTimeEventCurrent(md)[0] = 5;
    part(modelEvaluatePart16);
    EXPECT_EQ(W[3384], 4 * 3600 - 250);
}

TEST_F(Korbisan2Series, InitialCalendarAtTheStart) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3314], 1483228800);
    EXPECT_EQ(W[3383], 1483228800);
    EXPECT_EQ(W[3382], 8);
    EXPECT_EQ(W[3315], 2017);
    EXPECT_EQ(W[3316], 1);
    EXPECT_EQ(W[3385], 0);
    EXPECT_EQ(W[84], 28800);
    EXPECT_EQ(W[83], 28800);
}

// Year, month and start of the month for start times through the year
// 2017 (the default reference). Starts late in a long month keep that
// month's start.
TEST_F(Korbisan2Series, InitialCalendarMonthAndStartOfMonth) {
    const struct {
        double startTime;
        double year, month, monthStart;
    } cases[] = {
        {0, 2017, 1, 1483228800},
        {27 * 86400.0 + 3600, 2017, 1, 1483228800},         // 28 January
        {29 * 86400.0, 2017, 1, 1483228800},                // 30 January
        {30 * 86400.0 + 43200, 2017, 1, 1483228800},        // 31 January, noon
        {31 * 86400.0, 2017, 2, 1485907200},                // 1 February
        {89 * 86400.0, 2017, 3, 1488326400},                // 31 March
        {31535990, 2017, 12, 1512086400},                   // ten seconds before the new year
        {31536000, 2018, 1, 1514764800},                    // the new year's stamp itself
    };
    for (const auto &c : cases) {
        QiErr = 0;
        std::fill(W.begin(), W.end(), kNaN);
        std::fill(Z.begin(), Z.end(), 0.0);
        TearDown();
        SetUp();
        time = c.startTime;
        initialCall();
        ASSERT_EQ(QiErr, 0) << c.startTime << "\n" << log();
        EXPECT_EQ(W[3315], c.year) << c.startTime;
        EXPECT_EQ(W[3316], c.month) << c.startTime;
        EXPECT_EQ(W[3383], c.monthStart) << c.startTime;
        EXPECT_EQ(W[3385], std::floor(c.startTime / 86400) * 86400) << c.startTime;
    }
}

// The daily sample start with a host-set calendar offset whose day count
// times 86400 passes the 32-bit range.
TEST_F(Korbisan2Series, DailySampleStartWithALargeCalendarOffset) {
    DP[506] = 1e10;
    time = -1e10;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3385], -115741.0 * 86400 - 1e10);
    EXPECT_EQ(W[3314], 1483228800);
}

// Start values of the air volume, the room, the pump filters and the
// controller's moving average after an initial call with defaults.
TEST_F(Korbisan2Series, StartStatesAfterTheCalendar) {
    U[0] = 268.15;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[36], 1.204114944782858);
    EXPECT_EQ(X[0], 48.16459779131432);
    EXPECT_EQ(X[1], 293.15000000000003);
    EXPECT_EQ(X[22], 1);
    EXPECT_EQ(X[23], 0);
    EXPECT_EQ(X[27], U[0]);
    EXPECT_EQ(X[29], 293.15);
    EXPECT_EQ(W[3318], 0);
    EXPECT_EQ(W[84], 28800);
    EXPECT_EQ(W[83], 28800);
    // The pre values of the when states follow the start values.
    const double *when = whenState(md);
    EXPECT_EQ(when[57], W[3383]);
    EXPECT_EQ(when[45], W[602]);
    EXPECT_EQ(when[69], W[2827]);
    EXPECT_EQ(when[68], W[2812]);
}

// The hour of day from the local time stamp, kept as a rounding event: the
// rounded values stay in the relation words and the crossing pair brackets
// the hour.
TEST_F(Korbisan2Series, HourOfDayAtTheStart) {
    const struct {
        double startTime, hour;
    } cases[] = {
        {0, 0},
        {13 * 3600.0 + 1800, 13},   // 13:30
        {86400, 0},                 // a whole number of days
        {31535990, 23},             // ten seconds before the new year
    };
    for (const auto &c : cases) {
        QiErr = 0;
        std::fill(Z.begin(), Z.end(), 0.0);
        TearDown();
        SetUp();
        md->eventEpsilon = 1e-10;
        time = c.startTime;
        initialCall();
        ASSERT_EQ(QiErr, 0) << c.startTime << "\n" << log();
        EXPECT_EQ(W[3318], c.hour) << c.startTime;
        EXPECT_EQ(mdRelEpsilon(md)[64], c.hour) << c.startTime;
        EXPECT_EQ(relationEpsilonLast(md)[64], 1e-10) << c.startTime;
        EXPECT_EQ(mdRelEpsilon(md)[63], std::trunc(W[3314] / 86400)) << c.startTime;
        EXPECT_LT(Z[126], 0) << c.startTime;
        EXPECT_GT(Z[127], 0) << c.startTime;
    }
}

// The air volume's medium range: the bounds themselves pass, outside them
// the start value fails with the medium's message.
TEST_F(Korbisan2Series, AirVolumeStartMediumChecks) {
    const struct {
        int slot;
        double value;
        const char *failure;   // nullptr: passes
    } cases[] = {
        {1, 273.15, nullptr},
        {1, 373.15, nullptr},
        {1, 373.2, "K) is not\nin the allowed range (273.15 K <= T <= 373.15 K)\nrequired from medium model \"SimpleAir\"."},
        {1, 273.1, "K) is not\nin the allowed range (273.15 K <= T <= 373.15 K)"},
        {0, -1, "Pressure (= -1 Pa) of medium \"SimpleAir\" is negative\n(Temperature = 293.15 K)"},
    };
    for (const auto &c : cases) {
        QiErr = 0;
        TearDown();
        SetUp();
        DP[c.slot] = c.value;
        initialCall();
        if (!c.failure) {
            EXPECT_EQ(QiErr, 0) << c.value << "\n" << log();
            continue;
        }
        EXPECT_EQ(QiErr, 1) << c.value;
        EXPECT_NE(log().find(c.failure), std::string::npos) << c.value << "\n" << log();
    }
}

// A zero filter gain leaves the second filter state without a solution.
TEST_F(Korbisan2Series, AZeroFilterGainIsAnAlwaysSingularSystem) {
    for (int gain : {466, 480}) {
        QiErr = 0;
        TearDown();
        SetUp();
        DP[gain] = 0;
        initialCall();
        EXPECT_EQ(QiErr, 1) << gain;
        EXPECT_NE(log().find("Scalar system is always singular"), std::string::npos) << gain << "\n" << log();
        EXPECT_NE(log().find(gain == 466 ? "heatPumpSystem.pumSin.filter.x[2]" : "heatPumpSystem.pumSou.filter.x[2]"),
                  std::string::npos)
            << gain << "\n" << log();
    }
}

}  // namespace
