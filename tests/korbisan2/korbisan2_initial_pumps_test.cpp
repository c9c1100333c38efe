// The initial equations after the controller: radiator volumes, the two
// pump flows (closed form and algebraic loops), the radiator circuit's flow
// checks, the coefficient of performance and the calendar's day values.
// An initial call of the model fills the parameters and curves; the blocks
// are then called again with the inputs each case sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "declared_starts.h"
#include "driver/fmu_instance.h"
#include "korbisan2_blocks.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "korbisan2_pump_flows.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::kNaN;
using korbisan2test::logLines;

using korbisan2::PumpFlow;
using korbisan2::SystemDescription;
using korbisan2::SystemRun;

class Korbisan2InitialPumps : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // As dsblock_ sets up an initial call.
        md->initializing = 1;
        md->initCallCount = 1;
        md->eventEvaluation = 1;
        md->eventPhase = 2;
        md->time = 0;
    }

    // The whole model's initial call; false when a model error ended it.
    bool initialCall() {
        return runWithErrorTrap([&] { call(modelEvaluate, &md->time); }) == 0;
    }
    // The blocks alone, continuing an open controller block. raised is set
    // when a model error left them.
    bool pumpBlocks(bool *raised = nullptr) {
        md->blockActive = 1;
        bool carriesOn = false;
        const int jumped = runWithErrorTrap([&] { carriesOn = call(korbisan2::initialPumpBlocks, &md->time); });
        if (raised) *raised = jumped != 0;
        return carriesOn && jumped == 0;
    }
    void scalarSystem(int which) {
        ASSERT_EQ(runWithErrorTrap([&] {
                      auto f = which == 1 ? korbisan2::modelScalarSystem1 : korbisan2::modelScalarSystem2;
                      EXPECT_EQ(call(f, &md->time), 0);
                  }),
                  0)
            << log();
    }
    // The system's residual (and Jacobian) at the flow now in W.
    double residual(const SystemDescription &system, bool withJacobian = false) {
        SystemRun run{&system, md, W.data(), DP.data(), IUSER.data(), &QiErr, -1.0};
        EXPECT_EQ(runWithErrorTrap([&] { system.residuals(run, withJacobian); }), 0) << log();
        return run.residualsOut()[0];
    }
};

// ---- defaults ---------------------------------------------------------------------------

TEST_F(Korbisan2InitialPumps, DefaultsStartWithoutFlowAndWithoutCop) {
    ASSERT_TRUE(initialCall()) << log();
    ASSERT_EQ(QiErr, 0) << log();
    // Pump speeds start at 0: no flow in either circuit.
    EXPECT_EQ(W[1483], 0);
    EXPECT_EQ(W[1874], 0);
    EXPECT_EQ(W[1487], 0);
    EXPECT_EQ(W[1878], 0);
    EXPECT_EQ(W[87], 0);
    // No heat flows, so the COP is 0 whatever the power.
    EXPECT_EQ(W[3419], 0);
    EXPECT_EQ(X[28], 0);
    // Radiator volumes at their start temperature.
    for (int i = 0; i < 5; ++i) {
        const int medium[5] = {165, 236, 307, 378, 448}, energy[5] = {88, 204, 275, 346, 89};
        EXPECT_EQ(W[medium[i]], DP[20]) << i;
        EXPECT_DOUBLE_EQ(W[energy[i]], 4184 * (DP[20] - 273.15)) << i;
        EXPECT_DOUBLE_EQ(X[2 + i], (23.0975952 * 4184 + 52600.000000000015) * (DP[20] - 273.15)) << i;
    }
    // The calendar at the model's start, 1 January 2017 (a Sunday).
    EXPECT_EQ(W[3317], 1);
    EXPECT_EQ(W[3381], 17167);
    EXPECT_EQ(W[3320], 7);
    const double *when = whenState(md);
    EXPECT_EQ(when[55], 1);
    EXPECT_EQ(when[56], 17167);
    EXPECT_EQ(when[62], 7);
    EXPECT_EQ(when[60], W[3318]);
    // The safety counters' outputs take their start values.
    EXPECT_EQ(W[2488], DP[491]);
    EXPECT_EQ(W[2595], DP[492]);
    EXPECT_EQ(W[2865], DP[501]);
}

// ---- closed form --------------------------------------------------------------------------

struct ClosedFormCase {
    const char *name;
    int which;          // 1 sink pump, 2 source pump
    double speed;
    double pressureTerm;   // W[1879], source side only
};

class Korbisan2PumpClosedForm : public Korbisan2InitialPumps, public ::testing::WithParamInterface<ClosedFormCase> {
};

// The closed form solves the secant branch of the flow equation: the
// system's residual at homotopy parameter 0 vanishes at its flow.
TEST_P(Korbisan2PumpClosedForm, SolvesTheSecantEquation) {
    const ClosedFormCase &c = GetParam();
    ASSERT_TRUE(initialCall()) << log();
    const PumpFlow &pump = c.which == 1 ? korbisan2::sinkPumpFlow : korbisan2::sourcePumpFlow;
    const SystemDescription &system = c.which == 1 ? korbisan2::sinkPumpFlowSystem : korbisan2::sourcePumpFlowSystem;
    W[pump.speed] = c.speed;
    W[1879] = c.pressureTerm;
    W[pump.flow] = 123;
    modelDoubles(md)[pump.secantDifference] = kNaN;
    md->homotopyLambda = 0;
    scalarSystem(c.which);
    const double flow = W[pump.flow];
    if (c.speed == 0) {
        // No pump head: only the boundary pressure drives the circuit.
        EXPECT_EQ(flow, c.which == 1 ? 0.0 : -c.pressureTerm / 1057.6958659685754);
    } else {
        EXPECT_GT(flow, 0);
    }
    EXPECT_NEAR(residual(system), 0, 1e-9 * (1 + std::fabs(c.pressureTerm)));
    // The secant's difference stays behind, the same the system uses.
    const double difference = modelDoubles(md)[pump.secantDifference];
    EXPECT_LT(difference, 0);   // the head falls with the flow
    EXPECT_EQ(difference, modelDoubles(md)[system.at.temporaries + 1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Korbisan2PumpClosedForm,
                         ::testing::Values(ClosedFormCase{"sinkStopped", 1, 0, 0},
                                           ClosedFormCase{"sinkFull", 1, 1, 0},
                                           ClosedFormCase{"sinkHalf", 1, 0.5, 0},
                                           ClosedFormCase{"sourceStopped", 2, 0, 0},
                                           ClosedFormCase{"sourceStoppedAgainstPressure", 2, 0, 1000},
                                           ClosedFormCase{"sourceFull", 2, 1, 0},
                                           ClosedFormCase{"sourceFullAgainstPressure", 2, 1, 1000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A curve whose secant cancels the circuit term makes a = 0: with a pump
// head left over that is an inconsistent system naming the flow.
TEST_F(Korbisan2InitialPumps, ASingularClosedFormWithHeadIsAnError) {
    ASSERT_TRUE(initialCall()) << log();
    W[1483] = 1;
    md->homotopyLambda = 0;
    scalarSystem(1);
    const double difference = modelDoubles(md)[232];
    // A speed near c0 / (10/V_n * difference) that makes a exactly 0.
    const auto a = [difference](double y) { return 2652.973647599039 - 8623.481781343351 * y * difference; };
    const double guess = 2652.973647599039 / (8623.481781343351 * difference);
    double speed = guess, up = guess, down = guess;
    for (int step = 0; step < 256 && a(speed) != 0; ++step) {
        up = std::nextafter(up, 1.0);
        down = std::nextafter(down, -1.0);
        speed = a(up) == 0 ? up : down;
    }
    ASSERT_EQ(2652.973647599039 - 8623.481781343351 * speed * difference, 0);
    W[1483] = speed;
    const int jumped = runWithErrorTrap([&] { call(korbisan2::modelScalarSystem1, &md->time); });
    EXPECT_EQ(jumped, 1);
    EXPECT_NE(log().find("Singular inconsistent scalar system for heatPumpSystem.pumSin.VMachine_flow = "
                         "(heatPumpSystem.pumSin.y_actual*(AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure("),
              std::string::npos)
        << log();
}

// ---- the algebraic loops ---------------------------------------------------------------------

struct LoopCase {
    const char *name;
    int which;
    double lambda;
};

class Korbisan2PumpLoop : public Korbisan2InitialPumps, public ::testing::WithParamInterface<LoopCase> {};

// The blocks take the closed form at homotopy parameter 0 and the solver
// otherwise; both give a flow at which the equation at that parameter holds.
TEST_P(Korbisan2PumpLoop, SolvesTheFlowAtTheHomotopyParameter) {
    const LoopCase &c = GetParam();
    ASSERT_TRUE(initialCall()) << log();
    const PumpFlow &pump = c.which == 1 ? korbisan2::sinkPumpFlow : korbisan2::sourcePumpFlow;
    const SystemDescription &system = c.which == 1 ? korbisan2::sinkPumpFlowSystem : korbisan2::sourcePumpFlowSystem;
    W[1483] = 0.8;
    W[1874] = 0.8;
    Y[0] = 1000;   // a running heat pump, so the COP is taken
    DP[513] = -0.9;   // with a heat flow across the condenser
    md->homotopyLambda = c.lambda;
    for (int i = 0; i < MAX_NONLINEAR_SYSTEMS; ++i) nonlinearCallCount[i] = 0;
    md->initCallCount = 2;   // a new initialisation: the systems start afresh
    ASSERT_TRUE(pumpBlocks()) << log();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(nonlinearCallCount[system.number - 1] == 0, c.lambda == 0);
    EXPECT_GT(W[pump.flow], 0);
    EXPECT_NEAR(residual(system), 0, 1e-6);
    // The radiator circuit follows the sink pump, and its COP the heat flow.
    EXPECT_EQ(W[87], 995.586 * W[1487]);
    EXPECT_EQ(W[3416], DP[515] * 1000);
    if (W[3416] >= 200) {
        EXPECT_EQ(W[3419], W[3417] / W[3416]);
        EXPECT_GT(W[3419], 0);
    }
    EXPECT_EQ(X[28], W[3419]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Korbisan2PumpLoop,
                         ::testing::Values(LoopCase{"sinkClosedForm", 1, 0}, LoopCase{"sinkSolved", 1, 1},
                                           LoopCase{"sinkHalfway", 1, 0.5}, LoopCase{"sourceClosedForm", 2, 0},
                                           LoopCase{"sourceSolved", 2, 1}, LoopCase{"sourceHalfway", 2, 0.5}),
                         [](const auto &info) { return std::string(info.param.name); });

// The analytic Jacobian agrees with the residual's difference quotient.
TEST_F(Korbisan2InitialPumps, JacobianMatchesTheResidualsSlope) {
    ASSERT_TRUE(initialCall()) << log();
    W[1483] = 0.7;
    W[1874] = 0.9;
    for (double lambda : {0.0, 0.3, 1.0}) {
        md->homotopyLambda = lambda;
        for (const SystemDescription *system : {&korbisan2::sinkPumpFlowSystem, &korbisan2::sourcePumpFlowSystem}) {
          for (double scale : {0.3, 0.95, 1.25, 1.6}) {
            const int slot = system->slots[0];
            const double x = scale * (system->number == 2 ? 0.00115962441315 : 0.0154360056259);
            const double h = 1e-7 * x;
            W[slot] = x + h;
            const double up = residual(*system);
            W[slot] = x - h;
            const double down = residual(*system);
            W[slot] = x;
            residual(*system, true);
            const double analytic = modelDoubles(md)[system->at.jacobian];
            EXPECT_NEAR(analytic, (up - down) / (2 * h), 1e-5 * std::fabs(analytic))
                << "system " << system->number << " lambda " << lambda << " flow " << x;
          }
        }
    }
}

// The loops write their start value 0 only at the plain solve of their first
// entry after an initial call; a later entry goes on from the flow in W.
TEST_F(Korbisan2InitialPumps, OnlyTheFirstEntryStartsFromNoFlow) {
    ASSERT_TRUE(initialCall()) << log();
    W[1483] = 0.8;
    md->homotopyLambda = 1;
    md->initCallCount = 2;
    W[1487] = kNaN;   // a first entry does not look at it
    ASSERT_TRUE(pumpBlocks()) << log();
    const double solved = W[1487];
    EXPECT_GT(solved, 0);

    // Same initialisation: the start is the flow in W, which cannot be
    // evaluated now.
    W[1487] = kNaN;
    W[2488] = kNaN;
    logLines().clear();
    // The failed plain solve asks for the global homotopy and leaves the
    // part: the blocks after it do not run.
    EXPECT_FALSE(pumpBlocks());
    EXPECT_EQ(md->terminateWord, -997);
    EXPECT_EQ(globalHomotopy(md), 1);
    EXPECT_TRUE(std::isnan(W[2488]));
    EXPECT_NE(log().find("First evaluation failed for non-linear solver.\n"), std::string::npos) << log();
}

// ---- checks -----------------------------------------------------------------------------------

struct CheckCase {
    const char *name;
    void (*set)(double *W, double *DP);
    const char *message;   // expected in the log; nullptr: passes
};

class Korbisan2PumpChecks : public Korbisan2InitialPumps, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Korbisan2PumpChecks, FailOnlyOutsideTheirBounds) {
    const CheckCase &c = GetParam();
    ASSERT_TRUE(initialCall()) << log();
    c.set(W.data(), DP.data());
    md->homotopyLambda = 0;
    logLines().clear();
    bool raised = false;
    const bool carriesOn = pumpBlocks(&raised);
    if (c.message == nullptr) {
        EXPECT_TRUE(carriesOn) << log();
        EXPECT_FALSE(raised);
    } else {
        EXPECT_TRUE(raised);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2PumpChecks,
    ::testing::Values(
        CheckCase{"lowestTemperature", [](double *W, double *) { W[153] = 272.15; }, nullptr},
        CheckCase{"highestTemperature", [](double *W, double *) { W[436] = 403.15; }, nullptr},
        CheckCase{"tooHotFirstVolume", [](double *W, double *) { W[153] = 403.16; },
                  "In Korbisan.rad.vol[1].dynBal.medium: Temperature T = 403.16 K exceeded its maximum allowed value "
                  "of 130 degC (403.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        CheckCase{"tooColdFourthVolume", [](double *W, double *) { W[366] = 272.1; },
                  "In Korbisan.rad.vol[4].dynBal.medium: Temperature T = 272.1 K exceeded its minimum allowed value "
                  "of -1 degC (272.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        CheckCase{"unknownTemperature", [](double *W, double *) { W[295] = std::nan(""); },
                  "In Korbisan.rad.vol[3].dynBal.medium: Temperature T = "},
        CheckCase{"negativePressure", [](double *, double *DP) { DP[40] = -5; },
                  "Pressure (= -5 Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = "},
        // A pump turning backwards drives the radiator circuit in reverse.
        CheckCase{"slightlyReversedFlow", [](double *W, double *) { W[1483] = -1e-5; },
                  "In Korbisan.heatPumpSystem.heatPump.con.vol: Model has flow reversal,\n  but the parameter "
                  "allowFlowReversal is set to false.\n  m_flow_small    = 4.78469e-05\n  ports[1].m_flow = -"},
        CheckCase{"stronglyReversedFlow", [](double *W, double *) { W[1483] = -5e-5; },
                  "Value for variable, with non-reversible flow according to min/max bound, is: -"}),
    [](const auto &info) { return std::string(info.param.name); });

// A reversed flow fails at the condenser volume: the later two checks are
// never reached.
TEST_F(Korbisan2InitialPumps, AReversedFlowNamesOnlyTheCondenserVolume) {
    ASSERT_TRUE(initialCall()) << log();
    W[1483] = -1e-5;
    md->homotopyLambda = 0;
    logLines().clear();
    bool raised = false;
    pumpBlocks(&raised);
    ASSERT_TRUE(raised) << log();
    EXPECT_LT(W[87], -4.784688995215311e-05);
    EXPECT_GT(W[87], -0.4784688995215311);
    EXPECT_EQ(log().find("pumSin.vol"), std::string::npos) << log();
    EXPECT_EQ(log().find("Reverting flow"), std::string::npos) << log();
}

// Below 200 W of electric power the COP is 0 and the heat-flow relation is
// not looked at: its crossing pair keeps what it held.
TEST_F(Korbisan2InitialPumps, LowPowerGivesNoCopAndSkipsTheHeatRelation) {
    ASSERT_TRUE(initialCall()) << log();
    W[1483] = 0.8;
    md->homotopyLambda = 0;
    Y[0] = 0;
    DP[513] = -0.9;
    Z[152] = Z[153] = 42;
    ASSERT_TRUE(pumpBlocks()) << log();
    EXPECT_GT(W[3417], 0);
    EXPECT_EQ(W[3419], 0);
    EXPECT_EQ(X[28], 0);
    EXPECT_EQ(Z[152], 42);
    EXPECT_EQ(Z[153], 42);
    EXPECT_EQ(Z[150], -200 - mdRelEpsilon(md)[76]);
}

// ---- calendar ---------------------------------------------------------------------------------

struct CalendarCase {
    const char *name;
    double unixTime, epochLastMonth;
    double day, days, weekday;
};

class Korbisan2CalendarDays : public Korbisan2InitialPumps, public ::testing::WithParamInterface<CalendarCase> {};

TEST_P(Korbisan2CalendarDays, FollowTheLocalTime) {
    const CalendarCase &c = GetParam();
    ASSERT_TRUE(initialCall()) << log();
    W[3314] = c.unixTime;
    W[3383] = c.epochLastMonth;
    ASSERT_TRUE(pumpBlocks()) << log();
    EXPECT_EQ(W[3317], c.day);
    EXPECT_EQ(W[3381], c.days);
    EXPECT_EQ(W[3320], c.weekday);
    EXPECT_EQ(whenState(md)[55], c.day);
    EXPECT_EQ(whenState(md)[56], c.days);
    EXPECT_EQ(whenState(md)[62], c.weekday);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2CalendarDays,
    ::testing::Values(CalendarCase{"epoch", 0, 0, 1, 0, 4},
                      CalendarCase{"newYear2017", 1483228800, 1483228800, 1, 17167, 7},
                      CalendarCase{"lastSecondOfADay", 1483228800 + 86399, 1483228800, 1, 17167, 7},
                      CalendarCase{"monday", 1483228800 + 86400, 1483228800, 2, 17168, 1},
                      CalendarCase{"midMonth", 1483228800 + 14.5 * 86400, 1483228800, 15, 17181, 7}),
    [](const auto &info) { return std::string(info.param.name); });

// At midnight of the first of a month the rounding argument is an integer:
// the crossing pair stands one hysteresis width inside either side. Between
// events the day values stay those of the last event while the pair moves.
TEST_F(Korbisan2InitialPumps, CalendarDaysChangeOnlyAtEvents) {
    ASSERT_TRUE(initialCall()) << log();
    W[3314] = 1483228800;
    W[3383] = 1483228800;
    ASSERT_TRUE(pumpBlocks()) << log();
    EXPECT_EQ(Z[154], -1e-10);
    EXPECT_EQ(Z[155], 1 + 1e-10);
    EXPECT_EQ(W[3317], 1);

    md->eventEvaluation = 0;
    W[3314] = 1483228800 + 3 * 86400;
    ASSERT_TRUE(pumpBlocks()) << log();
    EXPECT_EQ(W[3317], 1);
    EXPECT_EQ(W[3381], 17167);
    EXPECT_LT(Z[155], 0);   // past the upper side: an event is due
}

}  // namespace

namespace {

// Parameters that reach these blocks through a whole initial call.
TEST_F(Korbisan2InitialPumps, AHotRadiatorStartFailsTheFirstVolumesUpperBound) {
    DP[20] = 403.16;
    EXPECT_FALSE(initialCall());
    EXPECT_NE(log().find("In Korbisan.rad.vol[1].dynBal.medium: Temperature T = 403.16 K exceeded its maximum allowed "
                         "value of 130 degC (403.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."),
              std::string::npos)
        << log();
}

// A source pressure 1000 Pa above the sink drives the stopped source pump's
// circuit forwards: 1000 / 1057.6958659685754 at any homotopy parameter.
// (The source circuit forbids reversed flow, so a drive the other way ends
// the initial call at its flow bound: see the next test.)
TEST_F(Korbisan2InitialPumps, ABoundaryPressureDifferenceDrivesTheStoppedSourceCircuit) {
    DP[46] = DP[43] - 1000;
    ASSERT_TRUE(initialCall()) << log();
    ASSERT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1879], -1000);
    EXPECT_NEAR(W[1878], 1000 / 1057.6958659685754, 1e-12);
    md->homotopyLambda = 0;
    md->initCallCount = 2;
    ASSERT_TRUE(pumpBlocks()) << log();
    EXPECT_EQ(W[1878], 1000 / 1057.6958659685754);
}

// A sink pressure 1000 Pa above the source would drive the stopped source
// circuit backwards, -1000 / 1057.6958659685754: the source port's flow
// -995.586 times that is past its non-reversible bound.
TEST_F(Korbisan2InitialPumps, ABoundaryPressureDrivingTheSourceCircuitBackwardsIsAnError) {
    DP[46] = DP[43] + 1000;
    EXPECT_FALSE(initialCall());
    EXPECT_EQ(W[1879], 1000);
    EXPECT_NEAR(W[1878], -1000 / 1057.6958659685754, 1e-12);
    EXPECT_NE(log().find("Value for variable, with non-reversible flow according to min/max bound, is: 941.2781425"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("sou.ports[1].m_flow <= 0.29904306220095694"), std::string::npos) << log();
}

}  // namespace
