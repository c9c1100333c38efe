// The controller's initial values of the Korbisan2 model: the set temperature
// from the heating curve, the on/off hysteresis, the set speed, the two
// performance maps with their homotopy-blended inputs and the output. Driven
// as the driver drives the model: an initial call through modelEvaluate, and
// the block alone afterwards where a test changes what it reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "declared_starts.h"
#include "driver/fmu_instance.h"
#include "korbisan2_blocks.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::kNaN;

class Korbisan2InitialController : public korbisan2test::ModelFixture {
protected:
    // The controller block alone, as part 17 calls it.
    bool controllerBlock() {
        bool result = false;
        run([&] { result = call(korbisan2::initialControllerBlock); });
        return result;
    }
};

// ---- defaults --------------------------------------------------------------------------

TEST_F(Korbisan2InitialController, DefaultsGiveTheMapsTheOutputAndTheStates) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    // An initial call is an event evaluation: every level block runs after
    // the initial equations, the last one at level 3.
    EXPECT_EQ(level, 3);
    struct Case {
        const char *what;
        double value, expected;
    };
    auto expectDefaults = [&](const char *when) {
        const Case cases[] = {
            // both maps at (40, 10): the literals lie inside the limiters
            {"P_ele u1", W[910], 40}, {"P_ele u2", W[911], 10}, {"Qdot_Con u1", W[825], 40},
            {"Qdot_Con u2", W[826], 10}, {"P_ele value", W[877], (3750.0 + 5042.0) / 2},
            {"Qdot_Con value", W[792], (19750.0 + 20083.0) / 2}, {"output", Y[0], 4396},
            // the room is cold: on, inside the envelope, the speed passed on
            {"onOffController.y", W[3408], 1}, {"below threshold", W[3405], 1}, {"nOut", W[3095], 1},
            {"swiErr.u2", W[2585], 1}, {"nSet", W[2584], 1}, {"sigBus.nSet", W[1296], 1},
            // the condenser heat flow equals the map value at full speed
            {"Qdot_Con", W[786], 19916.5}, {"P_ele minus Qdot_Con", W[771], 4396 - 19916.5},
            {"delay chain 1", X[18], 19916.5}, {"delay chain 2", X[19], 19916.5}, {"delay chain 3", X[20], W[1406]},
            // the starts counter of one hour ago is its start value
            {"starts delayed", W[2828], W[2827]}, {"delay started", double(mdDelayStates(md)[0]), 1},
            {"runCouLesMax.u", W[2818], DP[499] * W[2827] + DP[500] * W[2828]},
        };
        for (const Case &c : cases) EXPECT_EQ(c.value, c.expected) << when << ": " << c.what;
        EXPECT_EQ(W[770], DP[381] * Y[0] - DP[380] * W[771]) << when;
        EXPECT_EQ(md->homotopyUsed, 1) << when;
    };
    expectDefaults("initial call");

    // The level blocks write most of these values again; the controller
    // block alone, on what the initial call left, gives them by itself and
    // opens the initialisation level.
    for (int w : {910, 911, 825, 826, 877, 792, 3408, 3405, 3095, 2585, 2584, 1296, 786, 771, 770, 2828, 2818})
        W[w] = kNaN;
    X[18] = X[19] = X[20] = Y[0] = kNaN;
    md->homotopyUsed = 0;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(level, 0);
    expectDefaults("controller block alone");
}

// ---- set temperature -------------------------------------------------------------------

struct SetTemperatureCase {
    const char *name;
    double outdoor;
    double curve;            // heating curve at night, in degrees Celsius
    double setTemperature;   // TSet in kelvin
};
void PrintTo(const SetTemperatureCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2SetTemperature : public Korbisan2InitialController,
                                public ::testing::WithParamInterface<SetTemperatureCase> {};

TEST_P(Korbisan2SetTemperature, FollowsTheHeatingCurveBelowTheRoomTemperature) {
    const SetTemperatureCase &c = GetParam();
    U[0] = c.outdoor;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3391], 0) << "the run starts at night";
    EXPECT_NEAR(W[3309], c.curve, 1e-12);
    if (c.outdoor >= 293.15) {
        EXPECT_EQ(W[3308], c.setTemperature);
    } else {
        EXPECT_NEAR(W[3308], c.setTemperature, 1e-12);
    }
    EXPECT_EQ(W[3308], c.outdoor >= 293.15 ? 293.15 : 273.15 + W[3309]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2SetTemperature,
    ::testing::Values(
        // 55 - 0.875 (T - 273.15 + 20) - 10 at night
        SetTemperatureCase{"freezing", 273.15, 27.5, 300.65},
        SetTemperatureCase{"firstDayRow", 260.95, 38.175, 311.325},
        // at the room temperature the summer cut-off holds the room temperature
        SetTemperatureCase{"summerCutOff", 293.15, 10, 293.15},
        SetTemperatureCase{"hotDay", 303.15, 1.25, 293.15}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- on/off hysteresis ------------------------------------------------------------------

struct HysteresisCase {
    const char *name;
    double wasOn;        // start value of the on/off output
    double supply;       // senT_a1.T start value
    bool upperWritten;   // relation 67's crossing pair written
    bool lowerWritten;   // relation 68's crossing pair written
    double on;
};
void PrintTo(const HysteresisCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2Hysteresis : public Korbisan2InitialController, public ::testing::WithParamInterface<HysteresisCase> {};

TEST_P(Korbisan2Hysteresis, EvaluatesOnlyTheBranchThatDecides) {
    const HysteresisCase &c = GetParam();
    DP[510] = c.wasOn;
    DP[522] = c.supply;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    // The initial call goes on through the level-1 block, whose two-point
    // controller decides these relations again from its own pre value: the
    // controller block is looked at alone, on what the initial call left.
    for (int z = 132; z <= 135; ++z) Z[z] = kNaN;
    level = 3;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    ASSERT_EQ(level, 0);
    ASSERT_EQ(whenState(md)[54], c.wasOn);
    const double upper = W[3308] + W[3409] / 2, lower = W[3308] - W[3409] / 2;
    ASSERT_LT(lower, upper);
    EXPECT_EQ(!std::isnan(Z[132]), c.upperWritten);
    EXPECT_EQ(!std::isnan(Z[133]), c.upperWritten);
    EXPECT_EQ(!std::isnan(Z[134]), c.lowerWritten);
    EXPECT_EQ(!std::isnan(Z[135]), c.lowerWritten);
    if (c.upperWritten) {
        EXPECT_EQ(Z[132], c.supply - upper - mdRelEpsilon(md)[67]);
    }
    if (c.lowerWritten) {
        EXPECT_EQ(Z[134], c.supply - lower - mdRelEpsilon(md)[68]);
    }
    EXPECT_EQ(W[3408], c.on);
}

// With the default set temperature 300.65 K and a band of a few kelvin.
INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2Hysteresis,
    ::testing::Values(HysteresisCase{"offAndCold", 0, 293.15, false, true, 1},
                      HysteresisCase{"offInsideTheBand", 0, 300.65, false, true, 0},
                      HysteresisCase{"onInsideTheBand", 1, 300.65, true, false, 1},
                      HysteresisCase{"onAndWarm", 1, 320, true, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- set speed ----------------------------------------------------------------------------

// A heat pump that was off passes no speed before its lock time: the set speed
// equation has coefficient 0 and right-hand side 0, keeps nSet at 0 and says
// so only when the log flag asks for it.
TEST_F(Korbisan2InitialController, SetSpeedOfAPumpThatWasOffStaysZero) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    for (int32_t logFlags : {0, 0x1000}) {
        whenState(md)[68] = 0;
        IUSER[IUSER_LOG_FLAGS] = logFlags;
        EXPECT_TRUE(controllerBlock());
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(W[2847], 0);
        EXPECT_EQ(W[2585], 1);
        EXPECT_EQ(W[2584], 0);
        EXPECT_EQ(W[1296], 0);
        EXPECT_EQ(Y[0], 0);
        EXPECT_EQ(X[18], -DP[380] * W[771]);
        EXPECT_EQ(logged("Singular scalar system. Using minimum norm solution for "
                         "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.nSet = 0"),
                  logFlags != 0)
            << logFlags << "\n" << log();
    }
}

// ---- starts per hour ---------------------------------------------------------------------

// The counter of one hour ago starts from the counter's pre value on first use
// and keeps that value for the first hour, whatever the counter does later.
TEST_F(Korbisan2InitialController, StartsOfOneHourAgoKeepTheFirstValue) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    mdDelayStates(md)[0] = 0;
    discretePre(md)[1] = 2;
    W[2827] = 2;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(mdDelayStates(md)[0], 1);
    EXPECT_EQ(W[2828], 2);

    discretePre(md)[1] = 6;
    W[2827] = 6;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[2828], 2);
    EXPECT_EQ(W[2818], DP[499] * 6 + DP[500] * 2);
    // Four starts within the hour are past the limit of three.
    EXPECT_EQ(W[2840], 0);
    EXPECT_EQ(Z[146], W[2818] - 3 - mdRelEpsilon(md)[74]);
}

// ---- homotopy-protected map inputs ------------------------------------------------------

struct MapInputCase {
    const char *name;
    double upper, lower, lambda;
    double input;
};
void PrintTo(const MapInputCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2MapInputs : public Korbisan2InitialController, public ::testing::WithParamInterface<MapInputCase> {};

TEST_P(Korbisan2MapInputs, BlendTheLimitedInputWithTheLiteral) {
    const MapInputCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->homotopyUsed = 0;
    md->homotopyLambda = c.lambda;
    // Both maps' first inputs: the same bounds give the same input.
    W[952] = W[867] = c.upper;
    W[953] = W[868] = c.lower;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[910], c.input);
    EXPECT_EQ(W[825], c.input);
    EXPECT_EQ(W[911], 10);
    EXPECT_EQ(W[826], 10);
    EXPECT_EQ(md->homotopyUsed, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Korbisan2MapInputs,
                         ::testing::Values(MapInputCase{"insideAtStart", 65, 35, 0, 40},
                                           MapInputCase{"insideHalfWay", 65, 35, 0.5, 40},
                                           MapInputCase{"upperBelowAtStart", 30, 20, 0, 40},
                                           MapInputCase{"upperBelowHalfWay", 30, 20, 0.5, 35},
                                           MapInputCase{"upperBelowAtEnd", 30, 20, 1, 30},
                                           MapInputCase{"lowerAboveAtEnd", 60, 50, 1, 50}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- between events -----------------------------------------------------------------------

// Outside event evaluations the relations keep the value of the last event:
// a summer temperature does not switch the set temperature, while the
// crossing function follows it.
TEST_F(Korbisan2InitialController, RelationsKeepTheirValueBetweenEvents) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->eventEvaluation = 0;
    U[0] = 298.15;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3308], 273.15 + W[3309]);
    EXPECT_EQ(Z[130], 5 - mdRelEpsilon(md)[66]);
    EXPECT_EQ(Z[131], Z[130]);

    md->eventEvaluation = 1;
    EXPECT_TRUE(controllerBlock());
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[3308], 293.15);
}

// ---- guard and errors ---------------------------------------------------------------------

struct GuardCase {
    const char *name;
    int32_t repeat, initial, hostStarts;
    bool open;
};
void PrintTo(const GuardCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2ControllerGuard : public Korbisan2InitialController,
                                 public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Korbisan2ControllerGuard, OpensForStartValuesOnly) {
    const GuardCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->secondPhase = c.repeat;
    md->initializing = c.initial;
    IUSER[IUSER_INIT_PARAMETERS_DONE] = c.hostStarts;
    W[2775] = kNaN;
    level = 3;
    EXPECT_TRUE(controllerBlock());
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_EQ(md->blockActive, c.open ? 1 : 0);
    EXPECT_EQ(!std::isnan(W[2775]), c.open);
    EXPECT_EQ(level, c.open ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, Korbisan2ControllerGuard,
                         ::testing::Values(GuardCase{"initialCall", 0, 1, 0, true},
                                           GuardCase{"hostStartValues", 0, 1, 1, false},
                                           GuardCase{"afterInitialisation", 0, 0, 0, false},
                                           GuardCase{"repeatFirstPhase", 1, 1, 0, false},
                                           GuardCase{"repeatSecondPhase", 2, 0, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A table id the host overwrote names the table statement instead of reading
// past the model's tables.
TEST_F(Korbisan2InitialController, ForeignTableIdIsAnError) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    W[951] = 9;
    controllerBlock();
    EXPECT_EQ(QiErr, 1);
    EXPECT_TRUE(logged("The table id 9 is not one of the model's table objects (0 to 3) in:\n"
                       "Modelica.Blocks.Tables.Internal.getTable2DValue(\nheatPumpSystem.heatPump.innerCycle."
                       "PerformanceDataHPHeating.P_eleTable.combiTable2D.tableID"))
        << log();
}

}  // namespace
