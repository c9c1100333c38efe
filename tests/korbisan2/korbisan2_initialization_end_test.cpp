// The last initial equations and the blocks that close the initialisation of
// the Korbisan2 model, called as the part sequence calls them after a whole
// initial call with the defaults: heat flows behind homotopy, the source
// circuit's flow checks, the two moving averages with their delay lines, the
// radiator's outlet mixing, the sensor derivatives, and the closing checks
// with the end of the global homotopy. A host test checks the once-per-run
// warnings through the FMI functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "host_callbacks.h"
#include "korbisan2_blocks.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "model_units.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

using korbisan2test::kNaN;
using korbisan2test::logLines;

using Block = bool (*)(DSBLOCK_PARAMS);

// One instance after a whole initial call with the defaults; the tests then
// set the values a block reads and run that block as in a further
// initialisation pass.
class Korbisan2InitEnd : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        initialCall();
        ASSERT_EQ(QiErr, 0) << log();
        // The boundaries' mass fractions and the pumps' flow points as the
        // parameter blocks leave them.
        W[587] = W[605] = W[619] = 1;
        for (int i = 0; i < 9; ++i) W[1623 + i] = W[2003 + i] = 0.001 * (i + 1);
        // Pumps standing at full speed, and averaging times, as the blocks
        // before these leave them.
        W[1487] = W[1878] = 0;
        W[1483] = W[1874] = 1;
        W[3404] = 3600;
        W[3418] = 600;
        W[3419] = 0;
    }
    // A block function in a further pass of the initial call; `continued`
    // says whether the block left open by the part before is still open.
    bool block(Block f, bool continued) {
        QiErr = 0;
        md->terminateWord = 0;
        md->initializing = 1;
        md->blockActive = continued ? 1 : 0;
        md->time = time;
        bool result = false;
        run([&] { result = call(f); });
        return result;
    }
    void part18() {
        QiErr = 0;
        md->blockActive = 0;
        run([&] { call(modelEvaluatePart18); });
    }
    int occurrences(const std::string &text) const {
        int n = 0;
        for (auto &line : logLines())
            for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++n;
        return n;
    }
};

// ---- heat flows -------------------------------------------------------------------------------

// The radiator's element heat flows follow the power law at lambda 1 and its
// linearisation at the nominal difference at lambda 0, mixed in between.
TEST_F(Korbisan2InitEnd, RadiatorHeatFlowsFollowTheHomotopyParameter) {
    X[1] = 313.15;
    for (int e : {88, 204, 275, 346, 89}) W[e] = 4184 * 20;   // 293.15 K in every element
    const double n = DP[24], fraction = DP[21], ua = W[492];
    ASSERT_GT(n, 1);
    ASSERT_GT(ua, 0);
    for (double lambda : {0.0, 0.5, 1.0}) {
        md->homotopyLambda = lambda;
        ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true)) << log();
        ASSERT_EQ(QiErr, 0) << lambda << "\n" << log();
        EXPECT_NEAR(W[134], 293.15, 1e-9);
        EXPECT_NEAR(W[417], 293.15, 1e-9);
        for (int i = 0; i < 5; ++i) {
            const double actual = 20 * std::pow(20.0, n - 1);
            const double convective = (1 - fraction) * ua *
                                      ((1 - lambda) * std::pow(std::fabs(W[487 + i]), n - 1) * 20 + lambda * actual);
            const double radiative =
                fraction * ua * ((1 - lambda) * std::pow(std::fabs(W[482 + i]), n - 1) * 20 + lambda * actual);
            EXPECT_NEAR(W[537 + i], convective, 1e-9 * std::fabs(convective)) << "lambda " << lambda << " element " << i;
            EXPECT_NEAR(W[549 + i], radiative, 1e-9 * std::fabs(radiative)) << "lambda " << lambda << " element " << i;
        }
        EXPECT_NEAR(W[115], W[537] + W[538] + W[539] + W[540] + W[541], 1e-9);
        EXPECT_TRUE(md->homotopyUsed);
    }
}

// A standing sink pump gives no power at the simplified end, and its power
// reaches the volume only above a tiny flow (half of it at the step's middle).
TEST_F(Korbisan2InitEnd, PumpPowersAtTheSimplifiedEndAndTheSmallFlowStep) {
    X[1] = 313.15;
    W[1601] = 1;
    W[1483] = W[1874] = 1;
    md->homotopyLambda = 0;
    W[1487] = W[1878] = 0;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1484], 0);
    EXPECT_EQ(W[1875], 0);
    EXPECT_EQ(W[1528], 0);

    // At lambda 0 the power is linear in the flow.
    W[1487] = 0.0005;
    W[1878] = 0.001;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    const double sink = W[1484], source = W[1875];
    W[1487] = 0.001;
    W[1878] = 0.002;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    EXPECT_GT(sink, 0);
    EXPECT_GT(source, 0);
    EXPECT_NEAR(W[1484], 2 * sink, 1e-12 * sink);
    EXPECT_NEAR(W[1875], 2 * source, 1e-12 * source);

    // The heat input of the sink pump at |flow| 3.2165884194763144e-06.
    md->homotopyLambda = 1;
    W[1487] = -3.2165884194763144e-06;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1606], W[1484]);
    EXPECT_NEAR(W[1528], 0.5 * W[1606], 1e-12 * std::fabs(W[1606]));
    W[1601] = 0;   // switched off
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    EXPECT_EQ(W[1606], 0);
    EXPECT_EQ(W[1528], 0);

    // The heat input is itself behind homotopy, with 0 as its simplified form.
    W[1601] = 1;
    W[1487] = 0.001;
    md->homotopyLambda = 0.5;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, true));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_GT(W[1606], 0);
    EXPECT_EQ(W[1528], 0.5 * W[1606]);
}

// ---- source circuit ------------------------------------------------------------------------------

TEST_F(Korbisan2InitEnd, SourceFlowChecksEndTheInitialisation) {
    const struct {
        double pumpFlow;   // heatPumpSystem.pumSou.VMachine_flow
        const char *condition;
        const char *message;
    } cases[] = {
        {-0.001, "sou.ports[1].m_flow <= 0.29904306220095694",
         "Value for variable, with non-reversible flow according to min/max bound, is: 0.995586"},
        {150, "sou.ports[1].m_flow >= -100000.2990430622",
         "Value for variable, with non-reversible flow according to min/max bound, is: -149337.9"},
        {-0.0001, " -sou.ports[1].m_flow > -5.980861244019139E-05",
         "In Korbisan.heatPumpSystem.heatPump.eva.vol: Model has flow reversal,\n  but the parameter "
         "allowFlowReversal is set to false.\n  m_flow_small    = 5.98086e-05\n  ports[1].m_flow = -0.0995586\n"},
        {kNaN, "sou.ports[1].m_flow >= -100000.2990430622",
         "Value for variable, with non-reversible flow according to min/max bound, is: "},
    };
    for (const auto &c : cases) {
        W[1878] = c.pumpFlow;
        block(korbisan2::initialHeatFlowBlocks, false);
        EXPECT_EQ(QiErr, 1) << c.pumpFlow;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.pumpFlow << "\n" << log();
        EXPECT_NE(log().find(std::string("Failed condition: ") + c.condition), std::string::npos) << log();
    }
}

TEST_F(Korbisan2InitEnd, SourceCircuitDerivativesAtAForwardFlow) {
    W[1878] = 0.001;   // 0.995586 kg/s out of the source
    W[1315] = 0.05;
    W[1584] = 2;
    X[22] = 1;
    X[23] = 3;
    const double when45 = whenState(md)[45];
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, false));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_NEAR(W[601], -0.995586, 1e-15);
    EXPECT_NEAR(F[24], (41840 - when45) * W[601], 1e-9 * std::fabs(41840 * W[601]));
    EXPECT_NEAR(W[1307], 1.672 * 0.995586, 1e-14);
    EXPECT_NEAR(F[11], -0.5 / (1 + 1200 * 1.672 * 0.995586), 1e-15);
    EXPECT_EQ(F[23], 4);
}

// ---- moving averages -------------------------------------------------------------------------------

// The case of a negative averaging time of the outdoor temperature.
TEST_F(Korbisan2InitEnd, NegativeAveragingTimesFailInTheirDelay) {
    W[1878] = 0;
    W[3404] = -300;
    block(korbisan2::initialHeatFlowBlocks, false);
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("Delay time 300 exceeded maximum delay time -300 in \"delay(TDryBul, "
                         "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)\"\n"),
              std::string::npos)
        << log();

    W[3418] = -300;
    block(korbisan2::initializationEndBlocks, true);
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("Delay time 300 exceeded maximum delay time -300 in "
                         "\"delay(heatPumpSystem.hPSystemController.calcCOP.movAve.u, "
                         "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime)\"\n"),
              std::string::npos)
        << log();
}

// The delay line starts once per run: a later pass stores a point and reads
// the value from aveTime back, here still the start value.
TEST_F(Korbisan2InitEnd, MovingAveragesStartTheirDelayLineOnce) {
    mdDelayStates(md)[1] = 0;
    mdDelayStates(md)[2] = 0;
    W[1878] = 0;
    W[3404] = 600;
    W[3418] = 600;
    U[0] = 270;
    W[3419] = 3;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, false));
    ASSERT_TRUE(block(korbisan2::initializationEndBlocks, true));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(F[27], 0);
    EXPECT_EQ(F[28], 0);
    EXPECT_EQ(mdDelayStates(md)[1], 1);
    EXPECT_EQ(mdDelayStates(md)[2], 1);

    time = 100;
    U[0] = 276;
    W[3419] = 4.5;
    ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, false));
    ASSERT_TRUE(block(korbisan2::initializationEndBlocks, true));
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_DOUBLE_EQ(F[27], (276 - 270) / 600.0);
    EXPECT_DOUBLE_EQ(F[28], (4.5 - 3) / 600.0);
}

// aveTime 0 leaves the derivative 0 (the input equals its undelayed self);
// the consistent singular system is logged only on request.
TEST_F(Korbisan2InitEnd, ZeroAveragingTimeIsAConsistentSingularSystem) {
    for (int32_t flags : {0, int32_t(LOG_FLAG_SINGULAR_CONSISTENT)}) {
        IUSER[IUSER_LOG_FLAGS] = flags;
        W[3418] = 0;
        W[3419] = 2;
        F[28] = 7;
        mdDelayStates(md)[2] = 0;   // a fresh delay line holds the input only
        ASSERT_TRUE(block(korbisan2::initializationEndBlocks, true));
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(F[28], 0);
        EXPECT_EQ(occurrences("Singular scalar system. Using minimum norm solution for "
                              "der(heatPumpSystem.hPSystemController.calcCOP.movAve.y) = 0"),
                  flags ? 1 : 0)
            << log();
    }
}

// ---- radiator outlet and sink side ---------------------------------------------------------------

TEST_F(Korbisan2InitEnd, RadiatorOutletMixesTheSupplyBelowTinyFlows) {
    W[1878] = 0;
    W[89] = 100000;
    W[584] = 167360;
    const double w1 = 9.569377990430622e-11, w2 = 1e-10;
    const struct {
        double flow, alpha1, alpha2, enthalpy;
    } cases[] = {
        {0, 0, 0, (w1 * 100000 + w2 * 167360) / (w1 + w2)},
        {-1, 0, 0, (w1 * 100000 + w2 * 167360) / (w1 + w2)},
        {0.1, 1, 1, 100000},
        {1e-10, 1, 1, 100000},   // above alpha1's width, at alpha2's
    };
    for (const auto &c : cases) {
        W[87] = c.flow;
        ASSERT_TRUE(block(korbisan2::initialHeatFlowBlocks, false));
        ASSERT_EQ(QiErr, 0) << log();
        const double *when = whenState(md);
        EXPECT_EQ(when[47], std::max(c.flow, 0.0));
        EXPECT_NEAR(when[48], c.alpha1, 1e-12) << c.flow;
        EXPECT_NEAR(when[49], c.alpha2, 1e-12) << c.flow;
        EXPECT_NEAR(when[43], c.enthalpy, 1e-9 * c.enthalpy) << c.flow;
        EXPECT_EQ(when[4], when[43]);
        EXPECT_EQ(when[14], when[43]);
        EXPECT_EQ(when[15], when[43]);
        // The sink pump's volume and the condenser take that enthalpy.
        EXPECT_EQ(F[21], when[43] * c.flow - 167360 * c.flow + W[1528]);
        EXPECT_EQ(W[3471], 273.15 + 0.0002390057361376673 * W[88]);
    }
}

// Outside an initial call the blocks stay closed: part 18 does not continue.
TEST_F(Korbisan2InitEnd, OutsideTheInitialCallNothingIsWritten) {
    md->initializing = 0;
    F.assign(F.size(), kNaN);
    md->blockActive = 0;
    run([&] {
        call(korbisan2::initialHeatFlowBlocks);
        EXPECT_EQ(md->blockActive, 0);
        call(korbisan2::initializationEndBlocks);
    });
    ASSERT_EQ(QiErr, 0) << log();
    for (double f : F) EXPECT_TRUE(std::isnan(f));
}

// ---- sensor derivatives of part 18 -----------------------------------------------------------------

TEST_F(Korbisan2InitEnd, SupplySensorBlendsAroundZeroFlow) {
    W[3471] = 300;
    W[3467] = 0.5;
    W[3468] = 2;
    W[3418] = 600;
    X[29] = 290;
    DP[523] = 293.15;
    const struct {
        double flow, temperature, k;
    } cases[] = {
        {0, 306.575, 0},            // the middle of the blend
        {0.0001, 313.15, 0.0001},   // the limits are strict: still the polynomial, equal there
        {-0.0001, 300, 0.0001},
        {0.001, 313.15, 0.001},
        {-0.001, 300, 0.001},
        {0.00005, 313.15 - (313.15 - 300) * 0.15625, 3.4375e-05},
    };
    for (const auto &c : cases) {
        W[87] = c.flow;
        ASSERT_TRUE(block(korbisan2::initializationEndBlocks, true));
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_NEAR(W[3469], c.temperature, 1e-9) << c.flow;
        EXPECT_NEAR(W[3463], c.k, 1e-15) << c.flow;
        EXPECT_NEAR(F[29], (W[3469] - 290) * W[3463] + 3.15 * 0.5 / (1 + 2 * W[3463]), 1e-12) << c.flow;
        // the radiator volumes: supply inflow 167360 J/kg into volume 1
        EXPECT_EQ(F[2], 167360 * c.flow - W[88] * c.flow + (W[537] + W[549]));
    }
}

// Only the supply sensor's divisor can reach 0 (through a negative ratTau):
// the other sensors' k is never negative.
TEST_F(Korbisan2InitEnd, SupplySensorReportsAZeroDivisor) {
    W[87] = 0.001;
    W[3468] = -1000;
    W[3467] = 0.5;
    block(korbisan2::initializationEndBlocks, true);
    EXPECT_EQ(QiErr, 1);
    EXPECT_NE(log().find("division by zero: ((senT_a1.TAmb-senT_a1.T)*senT_a1.tauHeaTraInv) / "
                         "(1+senT_a1.ratTau*senT_a1.k)"),
              std::string::npos)
        << log();
}

// ---- closing checks ---------------------------------------------------------------------------------

TEST_F(Korbisan2InitEnd, GlobalHomotopyEndsOnlyAtLambdaOne) {
    // A negative pressure shows whether the block went on past the homotopy.
    DP[40] = -1;
    const struct {
        int32_t active;
        double lambda;
        int32_t terminateBefore;
        bool goesOn;
        int32_t activeAfter;
        double lambdaAfter;
        int32_t terminateAfter;
    } cases[] = {
        {1, 0.5, 0, false, 1, 0.5, -996},
        {1, 0, 0, false, 1, 0, -996},
        {1, 0.5, -999, false, 1, 0.5, -999},   // a terminate() keeps its word
        {1, 1, 0, true, 0, 1, 1},
        {1, kNaN, 0, true, 0, 1, 1},
        {0, 0.25, 0, true, 0, 0.25, 1},
    };
    for (const auto &c : cases) {
        globalHomotopy(md) = c.active;
        md->homotopyLambda = c.lambda;
        QiErr = 0;
        md->initializing = 1;
        md->blockActive = 0;
        md->terminateWord = c.terminateBefore;
        bool goesOn = false;
        run([&] { goesOn = call(korbisan2::initializationEndBlocks); });
        const std::string what = std::to_string(c.active) + " " + std::to_string(c.lambda);
        EXPECT_FALSE(goesOn) << what;   // either it stops or the pressure assertion ends it
        EXPECT_EQ(QiErr, c.goesOn ? 1 : 0) << what << "\n" << log();
        EXPECT_EQ(log().find("preSou.p >= 0.0") != std::string::npos, c.goesOn) << what << "\n" << log();
        EXPECT_EQ(globalHomotopy(md), c.activeAfter) << what;
        if (std::isnan(c.lambdaAfter)) {
            EXPECT_TRUE(std::isnan(md->homotopyLambda)) << what;
        } else {
            EXPECT_EQ(md->homotopyLambda, c.lambdaAfter) << what;
        }
        EXPECT_EQ(md->terminateWord, c.terminateAfter) << what;
    }
}

TEST_F(Korbisan2InitEnd, PartEighteenEndsWithMinus996WhileLambdaIsBelowOne) {
    globalHomotopy(md) = 1;
    md->homotopyLambda = 0.5;
    md->terminateWord = 0;
    part18();
    EXPECT_EQ(QiErr, QIERR_HOMOTOPY_NEXT_STEP) << log();

    md->homotopyLambda = 1;
    md->terminateWord = 0;
    part18();
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_EQ(globalHomotopy(md), 0);
}

TEST_F(Korbisan2InitEnd, NegativeMediumPressuresNameTheirMedium) {
    const struct {
        int dp;
        double pressure;
        int temperatureSlot;
        const char *condition;
        const char *message;
    } cases[] = {
        {40, -1, 165, "preSou.p >= 0.0",
         "Pressure (= -1 Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = 300 K)"},
        {40, kNaN, 165, "preSou.p >= 0.0",
         "Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = 300 K)"},
        {46, -2.5, 1228, "sin.p >= 0.0",
         "Pressure (= -2.5 Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = 300 K)"},
        {43, -100000, 1942, "sou.p >= 0.0",
         "Pressure (= -100000 Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = 300 K)"},
    };
    const std::vector<double> defaults = DP;
    for (const auto &c : cases) {
        DP = defaults;
        DP[c.dp] = c.pressure;
        W[c.temperatureSlot] = 300;
        block(korbisan2::initializationEndBlocks, false);
        EXPECT_EQ(QiErr, 1) << c.condition;
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        EXPECT_NE(log().find(std::string("Failed condition: ") + c.condition), std::string::npos) << log();
    }
}

TEST_F(Korbisan2InitEnd, PumpCurvesMustRiseStrictly) {
    for (int first : {1623, 2003}) {
        for (int i = 0; i < 9; ++i) W[1623 + i] = W[2003 + i] = 0.001 * (i + 1);
        W[first + 4] = W[first + 3];
        block(korbisan2::initializationEndBlocks, false);
        EXPECT_EQ(QiErr, 1);
        EXPECT_NE(log().find("The fan pressure rise must be a strictly decreasing sequence with respect to the "
                             "volume flow rate,\n  with the first element for the fan pressure raise being "
                             "non-zero.\nThe following performance data have been entered:\n"),
                  std::string::npos)
            << log();
        EXPECT_NE(log().find("pressure.V_flow"), std::string::npos) << log();
        EXPECT_NE(log().find(first == 1623 ? "isMonotonic(heatPumpSystem.pumSin" : "isMonotonic(heatPumpSystem.pumSou"),
                  std::string::npos)
            << log();
    }
}

TEST_F(Korbisan2InitEnd, BoundaryMassFractionsMustSumToOne) {
    for (int slot : {587, 605, 619}) {
        W[587] = W[605] = W[619] = 1;
        W[slot] = 0.5;
        block(korbisan2::initializationEndBlocks, false);
        EXPECT_EQ(QiErr, 1) << slot;
        EXPECT_NE(log().find("X_boundary"), std::string::npos) << log();
    }
}

TEST_F(Korbisan2InitEnd, TheFourWarningsAppearOncePerModelBlock) {
    const char *components[] = {"heatPumpSystem.heatPump.con:", "heatPumpSystem.heatPump.eva:",
                                "heatPumpSystem.heatPump.con.preDro:", "heatPumpSystem.heatPump.eva.preDro:"};
    // The whole initial call of SetUp already warned: further passes are quiet.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(block(korbisan2::initializationEndBlocks, false));
        ASSERT_EQ(QiErr, 0) << log();
        EXPECT_EQ(occurrences("homotopyInitialization"), 0) << log();
    }
    // A renewed model block warns again, once.
    for (int i = 73; i <= 76; ++i) modelIntegers(md)[i] = 0;
    ASSERT_TRUE(block(korbisan2::initializationEndBlocks, false));
    for (const char *component : components)
        EXPECT_EQ(occurrences(std::string("In Korbisan.") + component +
                              " The constant homotopyInitialization has been modified from its default value. This "
                              "constant will be removed in future releases."),
                  1)
            << log();
    ASSERT_TRUE(block(korbisan2::initializationEndBlocks, false));
    EXPECT_EQ(occurrences("homotopyInitialization"), 0) << log();
}

// An initialisation made for an instance outside its own (the table
// objects built again, a state restored) marks the notes as said without
// saying them; what it computes, the homotopy's results included, is that
// of the initialisation that says them, to the bit.
class Korbisan2InitialCall : public korbisan2test::ModelFixture {
protected:
    struct Computed {
        std::vector<double> X, F, Y, W, Z, reals, nonlinear;
        std::vector<int32_t> integers;
        int notes = 0;
    };
    Computed initialCallOnFreshBlock() {
        TearDown();
        W.assign(W.size(), kNaN);
        for (std::vector<double> *v : {&F, &Y, &Z, &DUSER}) v->assign(v->size(), 0.0);
        IUSER.assign(IUSER.size(), 0);
        time = 0;
        SetUp();
        initialCall();
        EXPECT_EQ(QiErr, 0) << log();
        Computed c;
        c.X = X;
        c.F = F;
        c.Y = Y;
        c.W = W;
        c.Z = Z;
        c.reals.assign(mdModelReals(md), mdModelReals(md) + md->dims.nModelReals);
        c.nonlinear.assign(mdNonlinear(md), mdNonlinear(md) + md->dims.nNonlinearDoubles);
        c.integers.assign(mdModelIntegers(md), mdModelIntegers(md) + md->dims.nModelIntegers);
        for (const std::string &line : logLines())
            if (line.find("The constant homotopyInitialization has been modified") != std::string::npos) ++c.notes;
        return c;
    }
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST_F(Korbisan2InitialCall, TheNotesMarkedSaidChangeNothingComputed) {
    const Computed said = initialCallOnFreshBlock();
    Computed quiet;
    {
        const OnceWarningsSaid notesSaid;
        quiet = initialCallOnFreshBlock();
    }
    EXPECT_EQ(said.notes, 4) << log();
    EXPECT_EQ(quiet.notes, 0) << log();
    EXPECT_TRUE(sameBits(said.X, quiet.X));
    EXPECT_TRUE(sameBits(said.F, quiet.F));
    EXPECT_TRUE(sameBits(said.Y, quiet.Y));
    EXPECT_TRUE(sameBits(said.W, quiet.W));
    EXPECT_TRUE(sameBits(said.Z, quiet.Z));
    EXPECT_TRUE(sameBits(said.reals, quiet.reals));
    EXPECT_TRUE(sameBits(said.nonlinear, quiet.nonlinear));
    // The notes' flags too: a block that did not say them holds them said.
    EXPECT_EQ(said.integers, quiet.integers);
    // Outside the scope a fresh block says them again.
    EXPECT_EQ(initialCallOnFreshBlock().notes, 4);
}

// ---- as a host sees it ----------------------------------------------------------------------------

int warningLines(const FmiHost &host) {
    int n = 0;
    for (const LogLine &line : host.snapshot())
        if (line.message.find("The constant homotopyInitialization has been modified") != std::string::npos) ++n;
    return n;
}

// Each initialisation pass reaches the warnings; they appear once per run,
// and again after fmi2Reset, which renews the model block.
TEST(Korbisan2InitEndHost, WarningsOncePerRunAndAgainAfterReset) {
    FmiUnit fmi;
    FmiHost host;
    std::string error;
    ASSERT_TRUE(fmi.load(modelUnit("Korbisan2").library, error)) << error;
    const std::string guid = describedGuid(modelUnit("Korbisan2").modelDescription);
    fmi2Component c = fmi.fmi2Instantiate("k", fmi2ModelExchange, guid.c_str(), "", host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        EXPECT_EQ(warningLines(host), 4 * run) << host.dump();
        EXPECT_TRUE(host.contains("In Korbisan.heatPumpSystem.heatPump.eva.preDro: The constant "
                                  "homotopyInitialization"))
            << host.dump();
        if (run == 1) {
            ASSERT_EQ(fmi.fmi2Reset(c), fmi2OK);
        }
    }
    fmi.fmi2FreeInstance(c);
    fmi.unload();
}

// A boundary whose single mass fraction is not 1 ends the initialisation with
// the boundary check's error, whichever of the three it is.
TEST(Korbisan2InitEndHost, BoundaryMassFractionParametersMustBeOne) {
    for (uint32_t dp : {39u, 42u, 45u}) {
        FmiUnit fmi;
        FmiHost host;
        std::string error;
        ASSERT_TRUE(fmi.load(modelUnit("Korbisan2").library, error)) << error;
        const std::string guid = describedGuid(modelUnit("Korbisan2").modelDescription);
        fmi2Component c = fmi.fmi2Instantiate("k", fmi2ModelExchange, guid.c_str(), "", host.callbacks(), 0, 1);
        ASSERT_NE(c, nullptr);
        const fmi2ValueReference reference = encodeReference(KIND_PARAMETER, dp, LEVEL_PARAMETER);
        const fmi2Real half = 0.5;
        ASSERT_EQ(fmi.fmi2SetReal(c, &reference, 1, &half), fmi2OK);
        ASSERT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        EXPECT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2Error) << dp;
        EXPECT_TRUE(host.contains("The boundary mass fractions in medium \"SimpleLiquidWater\" in model "
                                  "\"Boundary_pT\"\ndo not sum up to 1. Instead, sum(X_boundary) = 0.5:\n"
                                  "   X_boundary[1] = 0.5 \"SimpleLiquidWater\"\n"))
            << dp << "\n" << host.dump();
        fmi.fmi2FreeInstance(c);
        fmi.unload();
    }
}

}  // namespace
