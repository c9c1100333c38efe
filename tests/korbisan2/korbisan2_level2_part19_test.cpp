// The second half of the heat-pump model's derivative level, called as part
// 19 calls it with the auxiliaries it reads from part 18 set by the test: the
// derivatives it computes, the regularisation of the sensors and the pump's
// heat input at small flows, the map limiters, the COP and its moving
// average, its errors; and the shape of the model's Jacobian column groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "jacobian_group_table.h"
#include "korbisan2_blocks.h"
#include "korbisan2_function_frame.h"
#include "korbisan2_jacobian_groups.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

using korbisan2test::kNaN;

const double kRate = 0.123242114796779;   // rate of each stage of the heat-flow delays
double waterT(double h) { return 273.15 + 0.0002390057361376673 * h; }

// One instance's arrays and ModelData bound to the thread, its delay lines
// allocated as the driver allocates them, the condenser map (table object 1)
// a plane 1000 + 20 u1 + 10 u2 over [0, 100] x [0, 100], and every input of
// the block set to a point of normal operation (heat pump on, both pumps
// running, the sink pump below its radiator flow).
class Korbisan2Level2Part19 : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        F.assign(KORBISAN2_NX, kNaN);
        demand = 2;
        level = 2;
        ASSERT_FALSE(raises([&] {
            RealArray t{2, mapSizes, mapData.data()};
            korbisan2::externalCombiTable2D("NoName", "NoName", &t, 1, 2, 0, 1, 1);
        })) << log();
        setOperatingPoint();
    }

    void setOperatingPoint() {
        md->blockActive = 1;
        md->eventEvaluation = 1;
        double *when = whenState(md), *hidden = modelDoubles(md);
        // Mixing at the radiator outlet: all water from the radiator.
        when[47] = 0.3;
        when[48] = 1;
        hidden[402] = 0.3;
        hidden[403] = 0;
        W[88] = 170000, W[204] = 160000, W[275] = 150000, W[346] = 140000, W[89] = 130000;
        W[584] = 40000;
        // Sink pump volume, its flow and power curve P = y^3 (100 + 1e5 V/y).
        W[1553] = 2, X[21] = 300000;
        W[87] = 0.3, W[1487] = 3e-4, W[1483] = 0.5, W[1601] = 1;
        for (int i = 0; i < 9; ++i) {
            W[1646 + i] = 1e-3 * i;
            W[1655 + i] = 100 + 1e5 * W[1646 + i];
            W[1785 + i] = 1e5;
        }
        // Condenser and its heat capacity.
        W[631] = 180000, W[1147] = 1200, X[20] = 5000;
        // Supply sensor senT_a1.
        DP[523] = 293.15, X[29] = 310, W[3467] = 0.01, W[3468] = 100;
        // Heat-pump sensors.
        W[1353] = 0.02, X[13] = 318.15, W[1371] = 0.04, X[14] = 300, W[1332] = 0.03, X[12] = 280;
        // Condenser map inputs and limits, speed and output.
        W[790] = 45, W[791] = 5, W[867] = 80, W[868] = 10, W[872] = 60, W[873] = 2, W[866] = 1;
        W[1296] = 0.8, Y[0] = 3000, DP[381] = 1, DP[380] = 0.5;
        // Delay chains.
        X[15] = 100, X[16] = 200, X[17] = 300, X[18] = 400, X[19] = 500;
        // Radiator heat flows of the five elements.
        for (int i = 0; i < 5; ++i) W[537 + i] = 10.0 * (i + 1), W[549 + i] = i + 1.0;
        // Evaporator and the source side.
        X[9] = 100000, X[10] = 278.15, U[0] = 273.15, W[1302] = 41840, W[601] = -0.5;
        // COP: electric power Y[0], heat from the flow and the weighted difference.
        DP[515] = 1, DP[512] = 1, DP[513] = -1, W[3418] = 600;
    }

    // The block under an error trap at model time t; true when it left by a
    // model error.
    bool run(double t = 0) {
        md->time = t;
        time = t;
        bool carriedOn = false;
        const bool raised = raises([&] { carriedOn = call(korbisan2::level2Part19); });
        EXPECT_TRUE(raised || carriedOn);
        return raised;
    }
    std::vector<double> mapData = {0, 0, 100, 0, 1000, 2000, 100, 3000, 4000};
    int32_t mapSizes[2] = {3, 3};
};

void expectClose(double actual, double expected, const char *what) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::fmax(1.0, std::fabs(expected))) << what;
}

// Each derivative of this half at the operating point, from the state table's
// formulas with the auxiliaries the test set.
TEST_F(Korbisan2Level2Part19, DerivativesFollowTheStateTable) {
    ASSERT_FALSE(run()) << log();
    const double m = 0.3;
    // Sink pump volume: the mixed enthalpy is the radiator's (W[89]); the
    // pump's power at y = 0.5 is 0.125 (100 + 1e5 * 6e-4) = 20 W, all heat.
    EXPECT_EQ(whenState(md)[43], 130000);
    EXPECT_EQ(W[630], 150000);
    expectClose(W[1484], 20, "sink pump power");
    EXPECT_EQ(W[1528], W[1606]);
    expectClose(F[21], 130000 * m - 150000 * m + 20, "F[21]");
    expectClose(F[7], 150000 * m - 180000 * m + (5000 - 1200), "F[7]");
    // Radiator elements: water in from the one before (the condenser for the
    // first), out at the element's own enthalpy, plus its two heat flows.
    const double in[5] = {180000, 170000, 160000, 150000, 140000};
    const double own[5] = {170000, 160000, 150000, 140000, 130000};
    for (int i = 0; i < 5; ++i)
        expectClose(F[2 + i], in[i] * m - own[i] * m + (10.0 * (i + 1) + (i + 1)), ("F[" + std::to_string(2 + i) + "]").c_str());
    // Condenser heat from the map (1000 + 20 * 45 + 10 * 5 = 1950) times the
    // speed 0.8; W[771] = 3000 - 1560, W[770] = 3000 - 0.5 W[771].
    expectClose(W[792], 1950, "map value");
    expectClose(W[771], 1440, "W[771]");
    expectClose(W[770], 2280, "W[770]");
    const double chain[6] = {kRate * (1440 - 100), kRate * (100 - 200), kRate * (200 - 300),
                             kRate * (2280 - 400), kRate * (400 - 500), kRate * (500 - 5000)};
    for (int i = 0; i < 6; ++i) expectClose(F[15 + i], chain[i], ("F[" + std::to_string(15 + i) + "]").c_str());
    // Evaporator heat capacity and volume.
    const double h9 = 0.2511083924442489 * 100000, t9 = waterT(h9);
    expectClose(F[10], 0.0003333333333333333 * (937.5 * (t9 - 278.15) + -75 * (278.15 - 273.15)), "F[10]");
    expectClose(F[9], -41840 * -0.5 + h9 * -0.5 + (300 - 937.5 * (t9 - 278.15)), "F[9]");
    // Sensors: (fluid temperature - T) k + the loss to the surroundings.
    expectClose(F[29], (waterT(180000) - 310) * m + (293.15 - 310) * 0.01 / (1 + 100 * m), "F[29]");
    expectClose(F[13], (waterT(180000) - 318.15) * 2.09 * m + (291.15 - 318.15) * 0.02 / (1 + 1200 * 2.09 * m),
                "F[13]");
    expectClose(F[14], (waterT(150000) - 300) * 2.09 * m + (291.15 - 300) * 0.04 / (1 + 1200 * 2.09 * m), "F[14]");
    expectClose(F[12], (waterT(h9) - 280) * 0.836 + (273.15 - 280) * 0.03 / (1 + 1200 * 0.836), "F[12]");
    // COP = 0.3 * 18.15 * 4180 / 3000; the moving average starts level.
    expectClose(W[3419], m * 18.15 * 4180 / 3000, "COP");
    EXPECT_EQ(F[28], 0);
    // The rows part 18 and level 3 own are not touched here.
    for (int i : {0, 1, 8, 11, 22, 23, 24, 25, 26, 27}) EXPECT_TRUE(std::isnan(F[i])) << i;
}

// The moving average of the COP: the input minus its value one averaging
// time ago, over the averaging time; the delay line starts once.
TEST_F(Korbisan2Level2Part19, CopMovingAverageComparesWithTheDelayedInput) {
    ASSERT_FALSE(run(0)) << log();
    const double cop0 = W[3419];
    EXPECT_EQ(mdDelayStates(md)[5], 1);
    X[14] = 299;   // a larger temperature difference: more heat
    ASSERT_FALSE(run(300)) << log();
    EXPECT_GT(W[3419], cop0);
    expectClose(F[28], (W[3419] - cop0) / 600, "F[28] within the first averaging time");
    EXPECT_EQ(modelDoubles(md)[409], cop0);
}

// The sensors' flow ratios and the supply sensor's fluid temperature around
// zero flow: cubic inside the small flow, meeting the linear branches at its
// ends; at zero flow no ratio and the mean of the two neighbours.
enum class Sensor { Supply, Sink, Source };
struct SmallFlow {
    Sensor sensor;
    double m;       // W[87] (sink side) or W[601] (source side)
    double ratio;   // expected flow ratio (before the factor 2.09 of the sink sensors)
    int fluid;      // supply sensor temperature: 1 upstream, -1 downstream, 0 the mean
};
class Korbisan2SensorFlow : public Korbisan2Level2Part19, public ::testing::WithParamInterface<SmallFlow> {};

TEST_P(Korbisan2SensorFlow, RegularisesAroundZeroFlow) {
    const SmallFlow c = GetParam();
    (c.sensor == Sensor::Source ? W[601] : W[87]) = c.m;
    ASSERT_FALSE(run()) << log();
    const double tolerance = 1e-14 * std::fabs(c.ratio) + 1e-20;
    switch (c.sensor) {
    case Sensor::Supply: {
        EXPECT_NEAR(W[3463], c.ratio, tolerance);
        const double up = waterT(180000), down = waterT(170000);
        EXPECT_NEAR(W[3469], c.fluid > 0 ? up : c.fluid < 0 ? down : 0.5 * (up + down), 1e-9);
        break;
    }
    case Sensor::Sink:
        EXPECT_NEAR(W[1345], 2.09 * c.ratio, 2.09 * tolerance);
        EXPECT_NEAR(W[1363], 2.09 * c.ratio, 2.09 * tolerance);
        break;
    case Sensor::Source:
        EXPECT_NEAR(W[1324], c.ratio, tolerance);
        break;
    }
    for (int i : {12, 13, 14, 29}) EXPECT_TRUE(std::isfinite(F[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2SensorFlow,
    ::testing::Values(SmallFlow{Sensor::Supply, 0, 0, 0}, SmallFlow{Sensor::Supply, 1e-4, 1e-4, 1},
                      SmallFlow{Sensor::Supply, -1e-4, 1e-4, -1}, SmallFlow{Sensor::Supply, 2e-4, 2e-4, 1},
                      SmallFlow{Sensor::Supply, -2e-4, 2e-4, -1}, SmallFlow{Sensor::Sink, 0, 0, 0},
                      SmallFlow{Sensor::Sink, 4.784688995215311e-05, 4.784688995215311e-05, 0},
                      SmallFlow{Sensor::Sink, -4.784688995215311e-05, 4.784688995215311e-05, 0},
                      SmallFlow{Sensor::Sink, 1e-3, 1e-3, 0}, SmallFlow{Sensor::Source, 0, 0, 0},
                      SmallFlow{Sensor::Source, -5.980861244019139e-05, 1e-4, 0},
                      SmallFlow{Sensor::Source, 5.980861244019139e-05, 1e-4, 0},
                      SmallFlow{Sensor::Source, -1, 1.672, 0}));

// The sink pump's heat input fades out below its smallest flow: half the
// power in the middle of the band, all of it above, none below or with the
// switch off.
struct PumpHeat {
    double flow;
    double switchValue;
    double fraction;   // of W[1606]
};
class Korbisan2PumpHeat : public Korbisan2Level2Part19, public ::testing::WithParamInterface<PumpHeat> {};

TEST_P(Korbisan2PumpHeat, FadesOutBelowTheSmallestFlow) {
    const PumpHeat c = GetParam();
    W[1487] = c.flow;
    W[1601] = c.switchValue;
    ASSERT_FALSE(run()) << log();
    EXPECT_EQ(W[1606], c.switchValue != 0 ? W[1484] : 0);
    if (c.fraction == 0.5)
        EXPECT_EQ(W[1528], 0.5 * W[1606]);
    else
        EXPECT_NEAR(W[1528], c.fraction * W[1606], 1e-12 * std::fabs(W[1606]));
    EXPECT_EQ(F[21], W[1556] + W[1528]);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2PumpHeat,
                         ::testing::Values(PumpHeat{3.2165884194763144e-06, 1, 0.5},
                                           PumpHeat{-3.2165884194763144e-06, 1, 0.5},
                                           PumpHeat{3.2165884194763144e-06 + 1.6082942097381572e-06, 1, 1},
                                           PumpHeat{3.2165884194763144e-06 - 1.6082942097381572e-06, 1, 0},
                                           PumpHeat{1e-3, 1, 1}, PumpHeat{0, 1, 0}, PumpHeat{1e-3, 0, 0}));

// The outlet mixing: the second factor rises as a cubic from no flow to
// 1e-10 kg/s; without any inflow both small weights give the outlet a mean of
// the radiator's and the source's enthalpy.
struct MixingCase {
    double flowSum;     // whenState[47]
    double alpha1;      // whenState[48]
    double radiatorIn;  // modelDoubles[402]
    double alpha2;      // expected whenState[49]
    double enthalpy;    // expected mixed enthalpy
};
class Korbisan2Mixing : public Korbisan2Level2Part19, public ::testing::WithParamInterface<MixingCase> {};

TEST_P(Korbisan2Mixing, WeighsTheInflowsBySmoothFactors) {
    const MixingCase c = GetParam();
    whenState(md)[47] = c.flowSum;
    whenState(md)[48] = c.alpha1;
    modelDoubles(md)[402] = c.radiatorIn;
    ASSERT_FALSE(run()) << log();
    EXPECT_NEAR(whenState(md)[49], c.alpha2, 1e-15);
    for (int k : {4, 14, 15, 43}) EXPECT_NEAR(whenState(md)[k], c.enthalpy, 1e-9 * c.enthalpy) << k;
    EXPECT_EQ(modelDoubles(md)[408], modelDoubles(md)[405] + modelDoubles(md)[407]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2Mixing,
    ::testing::Values(
        MixingCase{0, 0, 0, 0, (9.569377990430622e-11 * 130000 + 1e-10 * 40000) / (9.569377990430622e-11 + 1e-10)},
        MixingCase{5e-11, 0, 0, 0.5, (9.569377990430622e-11 * 130000 + 0.5e-10 * 40000) / (9.569377990430622e-11 + 0.5e-10)},
        MixingCase{1e-10, 0, 0, 1, 130000}, MixingCase{0.3, 1, 0.3, 1, 130000}));

// COP: 0 below 200 W of electric power whatever the heat (the heat relation
// is then not evaluated), 0 without heat, else heat over power.
struct CopCase {
    double output;      // Y[0] = the electric power with DP[515] = 1
    double flow;        // W[87]
    double expected;    // the COP
    bool heatRelation;  // relation 77 evaluated
};
class Korbisan2Cop : public Korbisan2Level2Part19, public ::testing::WithParamInterface<CopCase> {};

TEST_P(Korbisan2Cop, IsZeroBelowTheSmallestPowerOrWithoutHeat) {
    const CopCase c = GetParam();
    Y[0] = c.output;
    W[87] = c.flow;
    Z[152] = Z[153] = 12345;
    ASSERT_FALSE(run()) << log();
    EXPECT_NEAR(W[3419], c.expected, 1e-12 * std::fabs(c.expected));
    EXPECT_EQ(Z[152] != 12345, c.heatRelation);
    EXPECT_EQ(W[3416], c.output);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2Cop,
                         ::testing::Values(CopCase{199.9, 0.3, 0, false}, CopCase{0, 0.3, 0, false},
                                           CopCase{200, 0, 0, true}, CopCase{200, 0.3, 0.3 * 18.15 * 4180 / 200, true},
                                           CopCase{3000, 0.3, 0.3 * 18.15 * 4180 / 3000, true}));

// The condenser map's inputs are held to its limits (strictly above or
// below); above the upper limit the lower relation is not evaluated.
struct LimiterCase {
    double u1, u2;
    double limited1, limited2;
    bool lowerEvaluated1;
};
class Korbisan2Limiter : public Korbisan2Level2Part19, public ::testing::WithParamInterface<LimiterCase> {};

TEST_P(Korbisan2Limiter, HoldsTheMapInputsInItsRange) {
    const LimiterCase c = GetParam();
    W[790] = c.u1;
    W[791] = c.u2;
    Z[180] = Z[181] = 12345;
    ASSERT_FALSE(run()) << log();
    EXPECT_EQ(W[825], c.limited1);
    EXPECT_EQ(W[826], c.limited2);
    expectClose(W[792], 1000 + 20 * c.limited1 + 10 * c.limited2, "map value");
    EXPECT_EQ(Z[180] != 12345, c.lowerEvaluated1);
    EXPECT_EQ(W[827], W[792]);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2Limiter,
                         ::testing::Values(LimiterCase{45, 5, 45, 5, true}, LimiterCase{80, 60, 80, 60, true},
                                           LimiterCase{90, 70, 80, 60, false}, LimiterCase{10, 2, 10, 2, true},
                                           LimiterCase{5, -20, 10, 2, true}));

// Errors of the block leave through the trap with their texts.
TEST_F(Korbisan2Level2Part19, ErrorsLeaveThroughTheTrapWithTheirTexts) {
    struct Case {
        const char *what;
        std::function<void()> set;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"zero sink volume mass", [&] { W[1553] = 0; },
         {"Scalar system is always singular, it may be possible to evaluate parameters to avoid this,",
          "heatPumpSystem.port_a1.h_outflow"}},
        {"zero COP averaging time", [&] { W[3418] = 0; },
         {"Scalar system is always singular", "der(heatPumpSystem.hPSystemController.calcCOP.movAve.y)"}},
        {"negative COP averaging time", [&] { W[3418] = -600; },
         {"exceeded maximum delay time",
          "delay(heatPumpSystem.hPSystemController.calcCOP.movAve.u, "
          "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime)"}},
        {"supply sensor without denominator", [&] { W[87] = 0.5, W[3468] = -2; },
         {"division by zero", "(senT_a1.TAmb-senT_a1.T)*senT_a1.tauHeaTraInv", "1+senT_a1.ratTau*senT_a1.k"}},
        {"wild condenser map id", [&] { W[866] = 7; },
         {"The table id 7 is not one of the model's table objects",
          "Modelica.Blocks.Tables.Internal.getTable2DValue("}},
    };
    for (const auto &c : cases) {
        setOperatingPoint();
        mdDelayStates(md)[5] = 0;
        c.set();
        EXPECT_TRUE(run()) << c.what;
        for (const auto &text : c.texts) EXPECT_TRUE(logged(text)) << c.what << ": " << text << "\n" << log();
    }
}

// A closed block (demand already served at level 2) writes nothing.
TEST_F(Korbisan2Level2Part19, DoesNothingWhileTheBlockIsClosed) {
    md->blockActive = 0;
    const std::vector<double> before = W;
    ASSERT_FALSE(run()) << log();
    for (int i = 0; i < KORBISAN2_NX; ++i) EXPECT_TRUE(std::isnan(F[i])) << i;
    for (int i = 0; i < KORBISAN2_NW; ++i)
        ASSERT_TRUE(std::isnan(W[i]) ? std::isnan(before[i]) : W[i] == before[i]) << i;
    EXPECT_EQ(mdDelayStates(md)[5], 0);
}

// ---- Jacobian column groups --------------------------------------------------------------------

TEST(Korbisan2JacobianGroups, EachColumnOnceAndNoRowTwiceInAGroup) {
    const int n = KORBISAN2_NX;
    const GroupTable p = readGroupTable(modelJacobianGroups, n);
    EXPECT_EQ(p.words, modelJacobianGroupsLength);
    for (size_t g = 0; g < p.kinds.size(); ++g) EXPECT_TRUE(p.kinds[g] == 0 || p.kinds[g] == 1) << "group " << g + 1;
    ASSERT_EQ(p.columns.size(), 8u);
    EXPECT_EQ(p.columns[0], (std::vector<int>{1, 8, 10, 12, 17, 20, 23, 26, 28, 29}));
    std::multiset<int> all;
    for (auto &g : p.columns) all.insert(g.begin(), g.end());
    for (int c = 1; c <= n; ++c) EXPECT_EQ(all.count(c), 1u) << "column " << c;
    EXPECT_EQ(all.size(), static_cast<size_t>(n));
    for (size_t g = 0; g < p.rows.size(); ++g) {
        std::multiset<int> mapped;
        std::set<int> named;
        for (auto &[column, rows] : p.rows[g]) {
            EXPECT_TRUE(named.insert(column).second) << "group " << g + 1 << " maps column " << column << " twice";
            EXPECT_NE(std::find(p.columns[g].begin(), p.columns[g].end(), column), p.columns[g].end())
                << "group " << g + 1 << " maps column " << column << " it does not hold";
            for (int r : rows) {
                EXPECT_TRUE(r >= 1 && r <= n) << "group " << g + 1 << " row " << r;
                mapped.insert(r);
            }
            // Every state acts on its own derivative except the room air mass
            // (its derivative is 0) and the two moving averages (input minus
            // delayed input, neither of them the average itself).
            if (column != 1 && column != 28 && column != 29) {
                EXPECT_NE(std::find(rows.begin(), rows.end(), column), rows.end())
                    << "column " << column << " misses its own row";
            }
        }
        for (int r : mapped) EXPECT_EQ(mapped.count(r), 1u) << "group " << g + 1 << " row " << r;
    }
}

}  // namespace
