// The level-1 block of the Korbisan2 model (controller and output) called as
// part 18 calls it, after an initial call of the whole model: the envelope
// with its hysteresis, the calendar hour, the timers and the start limit, the
// limiters of the electric-power map, the heating curve, the two-point
// controller, the speed set-point and Y[0]. The blocks that compute the
// controller's other discrete values are not called here: the tests set what
// they would give (the on state, the pre values, the stored nSet).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::kNaN;

// Discrete values the level-1 block reads through their pre values.
enum {
    PRE_RUNS_PER_HOUR = 1,
    PRE_TOO_HOT = 2,
    PRE_FIRST_HOUR = 3,
    PRE_HOUR = 4,
    PRE_WAS_ON = 5,
    PRE_STARTS = 6,
    PRE_CONTROLLER_ON = 7,
};

// One instance after an initial call with the default parameters, bound to
// the thread, with the runtime's messages captured.
class Korbisan2Level1 : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        initialCall();
        ASSERT_EQ(QiErr, 0) << log();
        md->initializing = 0;
        md->parametersChanged = 0;
        md->eventIterationRequest = 0;
        // The heat pump is off: the on state the level-3 block computes, and
        // its pre value.
        W[2813] = 0;
        discretePre(md)[PRE_WAS_ON] = 0;
        // Half past midnight: no hourly sample falls on the tests' events.
        time = 1800;
    }

    // The level-1 block alone, at an output request or in pass `pass` of an
    // event iteration. As dsblock_ prepares an event, its first pass finds
    // every relation inactive: relations are decided from their exact
    // difference, without the hysteresis of the last decision.
    void level1(bool event, int32_t pass = 1) {
        md->eventEvaluation = event ? 1 : 0;
        md->eventIterationPass = pass;
        md->time = time;
        if (event && pass == 1)
            for (int k = 1; k <= KORBISAN2_NRELATIONS; ++k) mdRelActive(md)[k] = 0;
        demand = 1;
        level = 0;
        run([&] { call(korbisan2::level1Block); });
    }
    // The end of an event pass: the discrete-change check takes the new
    // discrete values and condition memories over as pre values.
    void accept() { checkChanges(1, 0); }
    // An event at the current time: three passes, each accepted.
    void eventIteration() {
        for (int32_t pass = 1; pass <= 3; ++pass) {
            level1(true, pass);
            accept();
        }
    }
    // An event of its own at the current time.
    void decide() {
        level1(true);
        ASSERT_EQ(QiErr, 0) << log();
    }
    // A kelvin value whose Celsius value (x - 273.15) is exactly c.
    static double kelvinFor(double c) {
        double x = c + 273.15;
        for (int i = 0; i < 8 && x - 273.15 != c; ++i) x = x - 273.15 < c ? std::nextafter(x, 1e300) : std::nextafter(x, -1e300);
        EXPECT_EQ(x - 273.15, c);
        return x;
    }
    void expectOutputInMapRange() {
        EXPECT_TRUE(Y[0] == 0 || (Y[0] >= 3750 && Y[0] <= 7583)) << Y[0];
    }
};

TEST_F(Korbisan2Level1, AfterTheInitialCallTheOutputIsThePowerMapAtFullSpeed) {
    // The initial call ran the block (and the levels after it): no hourly
    // sample, the hour of the calendar start (midnight), the night set-point.
    EXPECT_EQ(level, 3);
    EXPECT_EQ(W[3386], 0);
    EXPECT_EQ(W[3318], 0);
    EXPECT_EQ(W[3391], 0);
    EXPECT_EQ(W[3308], 300.65);
    EXPECT_EQ(W[877], 4396);
    EXPECT_EQ(W[2585], 1);
    // With the stored speed set-point of a running heat pump the output is
    // the map's value.
    extrapolationLast(md)[0] = 1;
    level1(false);
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_EQ(Y[0], 4396);
    EXPECT_EQ(W[3400], 4396);
    EXPECT_EQ(W[776], 4396);
}

TEST_F(Korbisan2Level1, ALevelAlreadyReachedIsNotEvaluatedAgain) {
    md->eventEvaluation = 0;
    demand = 1;
    level = 1;
    W[3308] = -1;
    run([&] { call(korbisan2::level1Block); });
    EXPECT_EQ(md->blockActive, 0);
    EXPECT_EQ(W[3308], -1);
}

// The table ids are host-writable W values: an id that is not one of the
// model's tables ends the evaluation with a message naming the statement.
TEST_F(Korbisan2Level1, AWildTableIdEndsTheEvaluationWithAMessage) {
    const struct {
        int slot;
        double id;
        const char *statement;
    } cases[] = {
        {2787, 7, "getTable1DValue(\nheatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap."
                  "uppCombiTable1Ds.tableID"},
        {951, -1, "getTable2DValue(\nheatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.P_eleTable."
                  "combiTable2D.tableID"},
        {951, kNaN, "P_eleTable.combiTable2D.tableID"},
    };
    for (const auto &c : cases) {
        const double kept = W[c.slot];
        W[c.slot] = c.id;
        QiErr = 0;
        level1(false);
        EXPECT_EQ(QiErr, 1) << c.slot;
        EXPECT_NE(log().find("is not one of the model's table objects (0 to 3)"), std::string::npos) << log();
        EXPECT_NE(log().find(c.statement), std::string::npos) << log();
        W[c.slot] = kept;
    }
    QiErr = 0;
    level1(false);
    EXPECT_EQ(QiErr, 0) << log();
}

// ---- heating curve and day flag ------------------------------------------------------

struct SetPointCase {
    const char *name;
    double outdoor;   // TDryBul, kelvin
    double hour;
    double isDay;
    double setPoint;
};

class Korbisan2HeatingCurve : public Korbisan2Level1, public ::testing::WithParamInterface<SetPointCase> {};

TEST_P(Korbisan2HeatingCurve, GivesTheSetPointOfDayNightAndSummer) {
    const SetPointCase &c = GetParam();
    U[0] = c.outdoor;
    W[3318] = c.hour;   // the calendar hour keeps its value between samples
    decide();
    EXPECT_EQ(W[3391], c.isDay);
    EXPECT_EQ(W[3308], c.setPoint);
    EXPECT_EQ(W[3407], c.setPoint);
    EXPECT_EQ(W[3398], c.setPoint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2HeatingCurve,
    ::testing::Values(SetPointCase{"designDay", 253.15, 12, 1, 273.15 + 54.99999999999997},
                      SetPointCase{"freezingAtSix", 273.15, 6, 1, 310.65},
                      SetPointCase{"freezingAtTwentyOne", 273.15, 21, 1, 310.65},
                      SetPointCase{"freezingAtFive", 273.15, 5, 0, 300.65},
                      SetPointCase{"freezingAtTwentyTwo", 273.15, 22, 0, 300.65},
                      // From 20 degC on the set-point is the room temperature, day or night.
                      SetPointCase{"summerEdgeByDay", 293.15, 12, 1, 293.15},
                      SetPointCase{"summerEdgeByNight", 293.15, 2, 0, 293.15},
                      SetPointCase{"summer", 303.15, 12, 1, 293.15}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- limiters of the electric-power map --------------------------------------------------

struct LimiterCase {
    const char *name;
    int bound;        // W slot of the bound moved next to the input
    double offset;    // bound - input
    bool limited;
};

class Korbisan2PowerMapLimits : public Korbisan2Level1, public ::testing::WithParamInterface<LimiterCase> {};

TEST_P(Korbisan2PowerMapLimits, AnInputOnItsBoundIsNotLimited) {
    const LimiterCase &c = GetParam();
    const bool first = c.bound == 952 || c.bound == 953;
    const double input = first ? X[13] - 273.15 : X[11] - 273.15;
    W[c.bound] = input + c.offset;
    decide();
    EXPECT_EQ(W[first ? 957 : 963], input);
    EXPECT_EQ(W[first ? 910 : 911], c.limited ? W[c.bound] : input);
    EXPECT_EQ(W[912], W[877]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2PowerMapLimits,
    ::testing::Values(LimiterCase{"firstOnUpperBound", 952, 0, false}, LimiterCase{"firstAboveUpperBound", 952, -1, true},
                      LimiterCase{"firstOnLowerBound", 953, 0, false}, LimiterCase{"firstBelowLowerBound", 953, 1, true},
                      LimiterCase{"secondOnUpperBound", 958, 0, false},
                      LimiterCase{"secondAboveUpperBound", 958, -0.5, true},
                      LimiterCase{"secondOnLowerBound", 959, 0, false},
                      LimiterCase{"secondBelowLowerBound", 959, 0.5, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Korbisan2Level1, TheOutputStaysInTheMapsRangeOverTheInputs) {
    extrapolationLast(md)[0] = 1;
    for (double condenser : {-40.0, 20.0, 35.0, 50.0, 65.0, 90.0})
        for (double evaporator : {-30.0, -5.0, 0.0, 15.0, 25.0, 40.0}) {
            X[13] = 273.15 + condenser;
            X[11] = 273.15 + evaporator;
            // The limiters switch at events (their crossing functions find them).
            level1(true);
            ASSERT_EQ(QiErr, 0) << log();
            expectOutputInMapRange();
        }
}

// ---- two-point controller -----------------------------------------------------------------

struct TwoPointCase {
    const char *name;
    double previous;   // controller output at the last event
    double offset;     // senT_a1.T - TSet; the bandwidth is 5 K
    double on;
};

class Korbisan2TwoPoint : public Korbisan2Level1, public ::testing::WithParamInterface<TwoPointCase> {};

TEST_P(Korbisan2TwoPoint, HoldsItsStateInsideTheBand) {
    const TwoPointCase &c = GetParam();
    ASSERT_EQ(W[3409], 5);
    discretePre(md)[PRE_CONTROLLER_ON] = c.previous;
    X[29] = W[3308] + c.offset;
    decide();
    EXPECT_EQ(W[3408], c.on);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2TwoPoint,
                         ::testing::Values(TwoPointCase{"offStaysOffInBand", 0, 0, 0},
                                           TwoPointCase{"onStaysOnInBand", 1, 0, 1},
                                           TwoPointCase{"offAtLowerEdge", 0, -2.5, 0},
                                           TwoPointCase{"offBelowLowerEdge", 0, -2.6, 1},
                                           TwoPointCase{"onBelowUpperEdge", 1, 2.4, 1},
                                           TwoPointCase{"onAtUpperEdge", 1, 2.5, 0},
                                           TwoPointCase{"onAboveBand", 1, 3, 0},
                                           TwoPointCase{"offAboveBand", 0, 3, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- operational envelope ------------------------------------------------------------------

enum Position { AT_UPPER, ABOVE_UPPER, BETWEEN, AT_LOWER, BELOW_LOWER };

struct HysteresisCase {
    const char *name;
    double previous;   // lessUpp.y at the last event
    Position position;
    double tooHot;
};

class Korbisan2EnvelopeHysteresis : public Korbisan2Level1, public ::testing::WithParamInterface<HysteresisCase> {};

TEST_P(Korbisan2EnvelopeHysteresis, SwitchesAtTheUpperLimitAndBackAtTheLower) {
    const HysteresisCase &c = GetParam();
    const double upper = W[2775], lower = W[2795];
    ASSERT_GT(upper, lower + 0.5);
    const double at[] = {upper, upper + 0.5, (upper + lower) / 2, lower, lower - 0.5};
    X[13] = kelvinFor(at[c.position]);
    discretePre(md)[PRE_TOO_HOT] = c.previous;
    decide();
    EXPECT_EQ(W[2775], upper);   // the limit depends on the evaporator side only
    EXPECT_EQ(W[2794], c.tooHot);
    EXPECT_EQ(W[2789], c.tooHot);
    EXPECT_EQ(W[2585], 1 - c.tooHot);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2EnvelopeHysteresis,
                         ::testing::Values(HysteresisCase{"coolAtUpperLimit", 0, AT_UPPER, 0},
                                           HysteresisCase{"coolAboveUpperLimit", 0, ABOVE_UPPER, 1},
                                           HysteresisCase{"coolBetween", 0, BETWEEN, 0},
                                           HysteresisCase{"hotBetween", 1, BETWEEN, 1},
                                           HysteresisCase{"hotAtLowerLimit", 1, AT_LOWER, 1},
                                           HysteresisCase{"hotBelowLowerLimit", 1, BELOW_LOWER, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Korbisan2Level1, LimitsInTheWrongOrderEndTheEvaluation) {
    W[2800] = 0;   // uLow = uHigh
    level1(true);
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("Hysteresis limits wrong (uHigh = 100 <= uLow = 100)"), std::string::npos) << log();
    EXPECT_NE(log().find("heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap."
                         "uppCombiTable1Ds.y[1] > heatPumpSystem.hPSystemController.safetyControl."
                         "operationalEnvelope.boundaryMap.lessUpp.uLow"),
              std::string::npos)
        << log();
}

struct EnvelopeCase {
    const char *name;
    double evaporator;   // degC
    double condenser;    // degC
    bool inside;
};

class Korbisan2Envelope : public Korbisan2Level1, public ::testing::WithParamInterface<EnvelopeCase> {};

// The heat pump asks to start (cold supply, set-point signal below its
// threshold) after more than the lock time off: nSet is 1, and the speed
// signal and the output follow it only inside the envelope.
TEST_P(Korbisan2Envelope, OutsideItTheSpeedSignalAndOutputAreZero) {
    const EnvelopeCase &c = GetParam();
    time = 1000;
    // Off since the start: the lock timer counts from 0. The initial call
    // starts the heat pump on (its start values and the full initial call
    // say so) and arms the lock timer's clause for its switch-off; the
    // fixture's off state would be that edge now, so the clause is disarmed.
    conditionPre(md)[1] = conditionNow(md)[1] = 0;
    ASSERT_EQ(W[2832], 0);
    X[11] = kelvinFor(c.evaporator);
    X[13] = kelvinFor(c.condenser);
    decide();
    EXPECT_EQ(W[2831], 1000);
    EXPECT_EQ(W[2839], 1);
    EXPECT_EQ(W[2585], c.inside ? 1 : 0);
    EXPECT_EQ(W[2847], 1);
    EXPECT_EQ(W[2584], 1);
    EXPECT_EQ(W[1296], c.inside ? 1 : 0);
    EXPECT_EQ(Y[0], c.inside ? W[877] : 0);
    expectOutputInMapRange();
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2Envelope,
                         ::testing::Values(EnvelopeCase{"inside", 10, 40, true},
                                           EnvelopeCase{"evaporatorOnItsMinimum", -5, 40, true},
                                           EnvelopeCase{"evaporatorBelowItsMinimum", -5.5, 40, false},
                                           EnvelopeCase{"evaporatorOnItsMaximum", 25, 40, true},
                                           EnvelopeCase{"evaporatorAboveItsMaximum", 25.5, 40, false},
                                           EnvelopeCase{"returnTooHot", 10, 120, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- speed set-point ---------------------------------------------------------------------

struct SetPointSwitchCase {
    const char *name;
    double runSeconds;   // since the heat pump was switched on
    bool inside;
    double nSet;
    bool leftFree;       // the equation leaves nSet at its stored value
};

class Korbisan2SpeedSetPoint : public Korbisan2Level1, public ::testing::WithParamInterface<SetPointSwitchCase> {};

// The request goes away while the heat pump runs: before the minimum run
// time no case switches, and inside the envelope nSet keeps its last
// accepted value.
TEST_P(Korbisan2SpeedSetPoint, ARequestOffBeforeTheMinimumRunTimeKeepsTheStoredValue) {
    const SetPointSwitchCase &c = GetParam();
    IUSER[IUSER_LOG_FLAGS] = 0x1000;
    time = 1000;
    discretePre(md)[PRE_WAS_ON] = 1;
    // Switched on at time - runSeconds: the run timer's clause has fired.
    conditionPre(md)[0] = conditionNow(md)[0] = 0;
    conditionPre(md)[2] = conditionNow(md)[2] = 0;
    W[2837] = time - c.runSeconds;
    X[29] = W[3308] + 3;   // above the band: no request
    if (!c.inside) X[11] = kelvinFor(-10);
    extrapolationLast(md)[0] = 1;
    decide();
    EXPECT_EQ(W[2836], c.runSeconds);
    EXPECT_EQ(W[3408], 0);
    EXPECT_EQ(W[2809], 0);
    EXPECT_EQ(W[2851], c.runSeconds >= 300 ? 1 : 0);
    EXPECT_EQ(W[2847], c.runSeconds >= 300 ? 1 : 0);
    EXPECT_EQ(W[2584], c.nSet);
    EXPECT_EQ(W[1296], c.inside ? c.nSet : 0);
    EXPECT_EQ(Y[0], W[1296] * W[877]);
    EXPECT_EQ(log().find("Singular scalar system. Using minimum norm solution for "
                         "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.nSet = 1") !=
                  std::string::npos,
              c.leftFree)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2SpeedSetPoint,
                         ::testing::Values(SetPointSwitchCase{"shortRunInside", 100, true, 1, true},
                                           SetPointSwitchCase{"shortRunOutside", 100, false, 0, false},
                                           SetPointSwitchCase{"minimumRunReached", 300, true, 0, false},
                                           SetPointSwitchCase{"longRun", 400, true, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- calendar hour --------------------------------------------------------------------------

TEST_F(Korbisan2Level1, TheHourCountsOnAtEachHourlySample) {
    // The first sample after the calendar start reads the local time stamp
    // (the calendar starts at midnight); later ones count on.
    W[3388] = 0;   // firstHourSampling after its first sample
    const struct {
        double time, hour, isDay;
    } samples[] = {{3600, 1, 0}, {7200, 2, 0}, {10800, 3, 0}};
    for (const auto &s : samples) {
        time = s.time;
        eventIteration();
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(W[3318], s.hour) << s.time;
        EXPECT_EQ(W[3391], s.isDay) << s.time;
    }
    // Between samples, and in later passes of a sample event, the hour stays.
    time = 12000;
    level1(false);
    EXPECT_EQ(W[3386], 0);
    EXPECT_EQ(W[3318], 3);
    level1(true, 2);
    EXPECT_EQ(W[3318], 3);
}

TEST_F(Korbisan2Level1, TheHourWrapsAfterTwentyThree) {
    W[3388] = 0;
    discretePre(md)[PRE_FIRST_HOUR] = 0;
    discretePre(md)[PRE_HOUR] = 21;
    W[3318] = 21;
    const double hours[] = {22, 23, 0, 1};
    for (int i = 0; i < 4; ++i) {
        time = 3600.0 * (i + 1);
        level1(true, 1);
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(W[3386], 1) << time;
        EXPECT_EQ(W[3318], hours[i]) << time;
        accept();
        EXPECT_EQ(discretePre(md)[PRE_HOUR], hours[i]);
    }
    EXPECT_EQ(W[3391], 0);
}

// Directional derivatives see the discrete updates: every when-body runs on
// each evaluation, edge or sample or not.
TEST_F(Korbisan2Level1, InJacobianModeEveryWhenBodyRuns) {
    md->jacobianMode = 1;
    time = 1234;
    discretePre(md)[PRE_STARTS] = 5;
    discretePre(md)[PRE_FIRST_HOUR] = 0;
    discretePre(md)[PRE_HOUR] = 10;
    level1(false);
    md->jacobianMode = 0;
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[2837], 1234);
    EXPECT_EQ(W[2832], 1234);
    EXPECT_EQ(W[2820], 6);
    EXPECT_EQ(W[3318], 11);
    EXPECT_EQ(md->eventIterationRequest, 1);
}

// ---- timers and starts per hour ---------------------------------------------------------------

// The heat pump switched on (W[2813], which the discrete-change check takes
// over as the last on state) at an event.
class Korbisan2Starts : public Korbisan2Level1 {
protected:
    void switchAt(double t, bool on) {
        time = t;
        W[2813] = on ? 1 : 0;
        eventIteration();
        ASSERT_EQ(QiErr, 0) << log();
    }
};

TEST_F(Korbisan2Starts, TimersCountFromTheEventOfTheirEdge) {
    switchAt(1000, true);
    EXPECT_EQ(W[2837], 1000);
    time = 1250;
    level1(false);
    EXPECT_EQ(W[2836], 250);
    EXPECT_EQ(W[2831], 0);
    EXPECT_EQ(W[2811], 0);
    time = 1300;
    level1(true);
    EXPECT_EQ(W[2811], 1);   // 300 s reached
    EXPECT_EQ(W[2836], 300);

    switchAt(2000, false);
    EXPECT_EQ(W[2832], 2000);
    EXPECT_EQ(W[2837], 1000);
    EXPECT_EQ(W[2836], 0);
    time = 2100;
    level1(false);
    EXPECT_EQ(W[2831], 100);
    EXPECT_EQ(W[2839], 0);
}

TEST_F(Korbisan2Starts, TheThirdStartWithinAnHourBlocksUntilTheDelayedCountCatchesUp) {
    const double starts[] = {100, 1000, 2000};
    for (int i = 0; i < 3; ++i) {
        switchAt(starts[i], true);
        EXPECT_EQ(W[2820], i + 1);
        EXPECT_EQ(W[2827], i + 1);
        EXPECT_EQ(W[2828], 0);
        EXPECT_EQ(W[2818], i + 1);
        // The limit relation is decided afresh at the next event (inside the
        // start's own event iteration it keeps its value by hysteresis).
        switchAt(starts[i] + 400, false);
        EXPECT_EQ(W[2818], i + 1);
        EXPECT_EQ(W[2840], i + 1 < 3 ? 1 : 0) << i;
    }
    // Off long enough, but the start limit holds.
    time = 3000;
    level1(true);
    EXPECT_EQ(W[2839], 1);
    EXPECT_EQ(W[2840], 0);
    EXPECT_EQ(W[2841], 0);
    // One hour after the first start the delayed count has caught up.
    time = 3700;
    eventIteration();
    EXPECT_EQ(W[2828], 1);
    EXPECT_EQ(W[2818], 2);
    EXPECT_EQ(W[2840], 1);
    EXPECT_EQ(W[2841], 1);
    // Staying on does not count again; only a new switch-on does.
    switchAt(3800, true);
    EXPECT_EQ(W[2820], 4);
    switchAt(3900, true);
    EXPECT_EQ(W[2820], 4);
}

}  // namespace
