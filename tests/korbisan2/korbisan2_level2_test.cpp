// The first half of Korbisan2's derivative level and its two pump-flow loops,
// driven through the model functions: an initial call with the defaults
// fills the slots the block reads, then the block (or a loop alone) runs as a
// derivative request or an event evaluation would run it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "declared_starts.h"
#include "driver/fmu_instance.h"
#include "korbisan2_blocks.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "korbisan2_pump_flow_systems.h"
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

using korbisan2::SpeedContinuationTrace;
using korbisan2::SpeedContinuedSystem;
using korbisan2::SystemRun;

class Korbisan2Level2 : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // What dsblock_ sets up at the first initial call; the derivatives
        // start unwritten.
        md->modelTimesA[0] = md->modelTimesA[1] = -1e33;
        md->modelTimesC[0] = md->modelTimesC[1] = -1e33;
        F.assign(KORBISAN2_NX, kNaN);
    }
    void initialCall() {
        md->initCallCount += 1;
        ModelFixture::initialCall();
    }
    // After the initial call: a derivative request at the current time, or
    // an event evaluation, running the block alone.
    bool block(bool atEvent = false) {
        md->initializing = 0;
        md->parametersChanged = 0;
        md->eventEvaluation = atEvent ? 1 : 0;
        md->eventPhase = 0;
        md->time = time;
        demand = 2;
        level = 0;
        QiErr = 0;
        bool carriesOn = false;
        run([&] { carriesOn = call(korbisan2::level2Part18); });
        return carriesOn;
    }
    bool loop(const SpeedContinuedSystem &system, SpeedContinuationTrace *trace) {
        bool carriesOn = false;
        run([&] {
            carriesOn = korbisan2::solveSpeedContinuedSystem(system, &demand, &level, md, W.data(), DP.data(),
                                                             IUSER.data(), &QiErr, trace);
        });
        return carriesOn;
    }
};

// ---- the block ----------------------------------------------------------------------------

TEST_F(Korbisan2Level2, InitialCallGivesTheDerivativesOfThisHalf) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    // An initial call is an event evaluation: the level-3 block follows.
    EXPECT_EQ(level, 3);
    EXPECT_EQ(F[0], 0);
    EXPECT_EQ(F[22], 0);
    EXPECT_DOUBLE_EQ(F[23], 0.259487839385516);
    for (int i : {0, 1, 8, 11, 22, 23, 24, 25, 26, 27}) EXPECT_TRUE(std::isfinite(F[i])) << i;
    // The moving average starts on its own start value: no change yet.
    EXPECT_EQ(F[27], 0);
}

// A derivative request between events solves both loops and leaves the
// speeds alone; the block opens only below level 2.
TEST_F(Korbisan2Level2, ADerivativeRequestSolvesBothPumpFlows) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    X[26] = 0.8;
    X[23] = 0.6;
    time = 10;
    ASSERT_TRUE(block()) << log();
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_EQ(W[1874], 0.8);
    EXPECT_EQ(W[1483], 0.6);
    // Positive flows against the circuits' resistance.
    EXPECT_GT(W[1878], 0);
    EXPECT_GT(W[1487], 0);
    EXPECT_EQ(W[601], -995.586 * W[1878]);
    EXPECT_EQ(W[87], 995.586 * W[1487]);
    EXPECT_NEAR(modelDoubles(md)[338], 0, 1e-6);
    EXPECT_NEAR(modelDoubles(md)[393], 0, 1e-6);
    // The sink flow's residual: the circuit's drop equals the pump's rise.
    EXPECT_NEAR(2652.973647599039 * W[1487], modelDoubles(md)[401], 1e-6 * modelDoubles(md)[401]);
    EXPECT_NEAR(1057.6958659685754 * W[1878] + W[1879], modelDoubles(md)[346], 1e-6 * modelDoubles(md)[346]);

    // Level 2 reached: a second request at the same point skips the block.
    level = 2;
    bool carriesOn = false;
    md->eventEvaluation = 0;
    W[1878] = -1;
    run([&] { carriesOn = call(korbisan2::level2Part18); });
    EXPECT_TRUE(carriesOn);
    EXPECT_EQ(md->blockActive, 0);
    EXPECT_EQ(W[1878], -1);   // not solved again
}

// The time table's event clause: at the event of the table's next point the
// next one is fetched, once; between events nothing moves.
TEST_F(Korbisan2Level2, TheTableEventFetchesTheNextEventOnce) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    const double next = W[84];
    ASSERT_GT(next, 0);
    // Before the table's next point: the relation false, the clause armed.
    timeRelationMemory(md)[0] = 0;
    conditionPre(md)[3] = conditionNow(md)[3] = 1;
    discretePre(md)[8] = next;
    discretePre(md)[9] = next;

    time = next;
    ASSERT_TRUE(block(false)) << log();
    EXPECT_EQ(W[84], next);               // the relation moves only at events
    EXPECT_EQ(W[85], next);
    EXPECT_EQ(timeRelationMemory(md)[0], 0);
    EXPECT_EQ(conditionNow(md)[3], 1);

    md->eventIterationRequest = 0;
    ASSERT_TRUE(block(true)) << log();
    EXPECT_EQ(timeRelationMemory(md)[0], 1);
    EXPECT_GT(W[84], next);
    EXPECT_EQ(conditionNow(md)[3], 0);
    EXPECT_EQ(md->eventIterationRequest, 1);
    EXPECT_EQ(W[65], W[81] + modelDoubles(md)[348]);

    // The next pass of the same event iteration: disarmed, nothing fetched.
    conditionPre(md)[3] = conditionNow(md)[3];
    const double fetched = W[84];
    W[84] = fetched + 1;
    ASSERT_TRUE(block(true)) << log();
    EXPECT_EQ(W[84], fetched + 1);
}

// The moving average of the outdoor temperature: the delayed value comes
// from the start value until the averaging time has passed.
TEST_F(Korbisan2Level2, MovingAverageOfTheOutdoorTemperature) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    const double start = U[0];
    time = 150;
    U[0] = start + 10;
    ASSERT_TRUE(block()) << log();
    EXPECT_DOUBLE_EQ(F[27], 10.0 / 300);
    EXPECT_EQ(modelDoubles(md)[347], start);
}

// The mixing factor at the radiator outlet with the sink pump stopped: only
// the stored source inflow counts outside the initial call.
struct MixingCase {
    double inflow;
    double alpha;
};
class Korbisan2Mixing : public Korbisan2Level2, public ::testing::WithParamInterface<MixingCase> {};

TEST_P(Korbisan2Mixing, FadesTheFactorOutWithTheInflow) {
    const MixingCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    X[23] = 0;
    modelDoubles(md)[403] = c.inflow;
    W[583] = -1;   // read only in the initial call
    ASSERT_TRUE(block()) << log();
    EXPECT_EQ(W[87], 0);
    EXPECT_EQ(modelDoubles(md)[402], 0);
    EXPECT_EQ(modelDoubles(md)[403], c.inflow);
    EXPECT_EQ(whenState(md)[47], c.inflow);
    EXPECT_NEAR(whenState(md)[48], c.alpha, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2Mixing,
                         ::testing::Values(MixingCase{0, 0}, MixingCase{-1, 0},
                                           // (1.045e10 s)^2 (3 - 2.09e10 s) at half the limit
                                           MixingCase{4.784688995215311e-11, 0.5},
                                           MixingCase{9.569377990430622e-11, 1.0}, MixingCase{1e-10, 1},
                                           MixingCase{1e3, 1}));

// The source flow with the pump stopped is set by the pressure term alone,
// V = -W[1879]/c: the bounds of the port, the flow-reversal checks at
// events and the sensor's flow ratio.
struct SourceFlowCase {
    const char *name;
    double pressureTerm;
    bool atEvent;
    const char *error;   // nullptr: the block goes through
};
class Korbisan2SourceFlow : public Korbisan2Level2, public ::testing::WithParamInterface<SourceFlowCase> {};

TEST_P(Korbisan2SourceFlow, ChecksThePortFlow) {
    const SourceFlowCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    const int32_t memory80 = mdRelMemory(md)[80];
    X[26] = 0;
    W[1879] = c.pressureTerm;
    const bool carriesOn = block(c.atEvent);
    const double m = -995.586 * (-c.pressureTerm / 1057.6958659685754);
    if (c.error) {
        EXPECT_EQ(QiErr, 1);
        EXPECT_TRUE(logged(c.error)) << log();
        return;
    }
    ASSERT_TRUE(carriesOn) << log();
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_NEAR(W[601], m, 1e-9 * std::fabs(m) + 1e-300);
    // The crossing pair follows the flow between events too.
    EXPECT_EQ(Z[158], -W[601] + 5.980861244019139e-05 - mdRelEpsilon(md)[80]);
    EXPECT_EQ(Z[159], Z[158]);
    if (!c.atEvent) {
        EXPECT_EQ(mdRelMemory(md)[80], memory80);
    }
    if (c.pressureTerm == 0) {
        EXPECT_EQ(W[1307], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2SourceFlow,
    ::testing::Values(
        SourceFlowCase{"NoFlow", 0, true, nullptr},
        SourceFlowCase{"ForwardFlow", -1000, true, nullptr},
        // A reversed flow below the bound: the relation keeps its value
        // decided before, so between events nothing fails ...
        SourceFlowCase{"SmallReverseBetweenEvents", 0.1, false, nullptr},
        // ... and at an event the first component names it.
        SourceFlowCase{"SmallReverseAtEvent", 0.1, true,
                       "In Korbisan.heatPumpSystem.heatPump.eva.vol: Model has flow reversal,\n  but the parameter "
                       "allowFlowReversal is set to false.\n  m_flow_small    = 5.98086e-05\n  ports[1].m_flow = "
                       "-0.0941278\n"},
        SourceFlowCase{"AboveTheUpperBound", 2e8, false,
                       "Value for variable, with non-reversible flow according to min/max bound, is: 188255628.5\n  Failed condition: sou.ports[1].m_flow <= 0.29904306220095694"},
        SourceFlowCase{"BelowTheLowerBound", -2e8, false,
                       "Value for variable, with non-reversible flow according to min/max bound, is: -188255628.5\n  Failed condition: sou.ports[1].m_flow >= -100000.2990430622"}),
    [](const ::testing::TestParamInfo<SourceFlowCase> &info) { return std::string(info.param.name); });

// Errors of the block's equations, each with its own text.
struct BlockErrorCase {
    const char *name;
    std::function<void(std::vector<double> &X, std::vector<double> &DP, std::vector<double> &W)> change;
    const char *text;
};

// Medium temperature T of radiator element i from its energy state.
double elementEnergy(double T) { return T / 6.700601266912498e-06 - 40764998.41123392; }

class Korbisan2BlockError : public Korbisan2Level2, public ::testing::WithParamInterface<BlockErrorCase> {};

TEST_P(Korbisan2BlockError, StopsTheEvaluationWithItsText) {
    const BlockErrorCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    c.change(X, DP, W);
    block();
    EXPECT_EQ(QiErr, 1);
    EXPECT_TRUE(logged(c.text)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2BlockError,
    ::testing::Values(
        BlockErrorCase{"PumpVolumeWithoutMass", [](auto &, auto &, auto &W) { W[1948] = 0; },
                       "Error: Scalar system is always singular, it may be possible to evaluate parameters to avoid "
                       "this, for heatPumpSystem.port_a2.h_outflow = ( -heatPumpSystem.pumSou.vol.dynBal.U)/( "
                       "-heatPumpSystem.pumSou.vol.dynBal.m)"},
        BlockErrorCase{"RoomAirWithoutMass",
                       [](auto &X, auto &DP, auto &) {
                           X[0] = 0;
                           DP[8] = 0;
                       },
                       "Error: Singular inconsistent scalar system for der(vol.dynBal.medium.T) = "
                       "(theCon.Q_flow-(preHea.port.Q_flow+rad.QCon_flow+rad.QRad_flow))/"},
        BlockErrorCase{"NegativeAveragingTime", [](auto &, auto &, auto &W) { W[3404] = -300; },
                       "Delay time 300 exceeded maximum delay time -300 in \"delay(TDryBul, "
                       "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)\""},
        BlockErrorCase{"FirstElementTooCold", [](auto &X, auto &, auto &) { X[2] = elementEnergy(270); },
                       "In Korbisan.rad.vol[1].dynBal.medium: Temperature T = 270 K exceeded its minimum allowed value "
                       "of -1 degC (272.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        BlockErrorCase{"ThirdElementTooHot", [](auto &X, auto &, auto &) { X[4] = elementEnergy(404); },
                       "In Korbisan.rad.vol[3].dynBal.medium: Temperature T = 404 K exceeded its maximum allowed value "
                       "of 130 degC (403.15 Kelvin) as required from medium model \"AixLib.Media.Water\"."},
        BlockErrorCase{"FifthElementNaN", [](auto &X, auto &, auto &) { X[6] = kNaN; },
                       "In Korbisan.rad.vol[5].dynBal.medium: Temperature T = nan K exceeded its minimum"}),
    [](const ::testing::TestParamInfo<BlockErrorCase> &info) { return std::string(info.param.name); });

// A zero averaging time cannot be solved for the moving average: the
// initialisation stops at the derivative level.
TEST_F(Korbisan2Level2, AZeroAveragingTimeFailsTheInitialisation) {
    DP[508] = 0;
    initialCall();
    EXPECT_EQ(QiErr, 1);
    EXPECT_TRUE(logged("Error: Scalar system is always singular, it may be possible to evaluate parameters to avoid "
                       "this, for der(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y) = "
                       "(TDryBul-delay(TDryBul, "
                       "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime))/"
                       "(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime) = 0/0"))
        << log();
    EXPECT_EQ(level, 2);
}

// ---- the pump-flow loops ----------------------------------------------------------------

// The model's loops after the initial call: a plain solve that converges
// calls no hook, needs no continuation and leaves the speed alone.
struct PumpLoopCase {
    const SpeedContinuedSystem *system;
    int32_t speedSlot, flowSlot;
    int residual;
    int history;   // its entry of the stored solutions
    int32_t curvePressures = 0;   // first W slot of its pressure curve's pressures
};
void PrintTo(const PumpLoopCase &c, std::ostream *os) { *os << (c.system->termSlot >= 0 ? "source" : "sink"); }
class Korbisan2PumpLoop : public Korbisan2Level2, public ::testing::WithParamInterface<PumpLoopCase> {};

TEST_P(Korbisan2PumpLoop, APlainSolveLeavesTheSpeedAlone) {
    const PumpLoopCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    for (int atEvent : {0, 1}) {
        md->eventEvaluation = atEvent;
        W[c.speedSlot] = 0.7;
        SpeedContinuationTrace trace;
        ASSERT_TRUE(loop(*c.system, &trace)) << log();
        EXPECT_EQ(QiErr, 0);
        EXPECT_EQ(trace.lambda, -1);
        EXPECT_EQ(trace.solves, 1);
        EXPECT_EQ(trace.endHookCalls, 0);
        EXPECT_EQ(W[c.speedSlot], 0.7);
        EXPECT_GT(W[c.flowSlot], 0);
        EXPECT_NEAR(modelDoubles(md)[c.residual], 0, 1e-6);
        EXPECT_FALSE(logged("homotopy")) << log();
    }
}

// Each loop starts from its own entry of the stored solutions: a start
// that cannot be evaluated there fails the solve, one in any other entry
// does not matter.
TEST_P(Korbisan2PumpLoop, StartsFromItsOwnStoredSolution) {
    const PumpLoopCase &c = GetParam();
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    md->eventEvaluation = 0;
    W[c.speedSlot] = 0.7;
    for (int e = 0; e < KORBISAN2_NEXTRAPOLATED; ++e) extrapolationLast(md)[e] = e == c.history ? 0.0 : kNaN;
    SpeedContinuationTrace trace;
    ASSERT_TRUE(loop(*c.system, &trace)) << log();
    extrapolationLast(md)[c.history] = kNaN;
    QiErr = 0;
    EXPECT_FALSE(loop(*c.system, &trace));
    EXPECT_EQ(QiErr, 1);
    EXPECT_TRUE(logged("First evaluation failed for non-linear solver.")) << log();
    EXPECT_EQ(W[c.speedSlot], 0.7);
}

// A derivative request at an unchanged speed solves the loop again from the
// solution the last evaluation stored. Such a solve ends where it starts;
// the loop's residuals repeat at a repeated flow, so the solver evaluates the
// pump curve there once and makes one round trip instead of two, and leaves
// the flow, the residual and the curve's pressure as a loop that does not
// declare them repeatable leaves them, to the bit.
TEST_P(Korbisan2PumpLoop, AtAnUnchangedSpeedEndsWhereItStartsInOneRound) {
    const PumpLoopCase &c = GetParam();
    const korbisan2::SystemDescription &s = c.system->system;
    SpeedContinuedSystem plainLoop = *c.system;
    plainLoop.system.residualsRepeatable = false;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    md->eventEvaluation = 0;
    W[c.speedSlot] = 0.7;
    ASSERT_TRUE(loop(*c.system, nullptr)) << log();
    const double start = W[c.flowSlot];

    struct Outcome {
        double flow, residual, pressure;
        int32_t rounds;
    };
    auto solveFromStart = [&](const SpeedContinuedSystem &system) {
        extrapolationLast(md)[c.history] = start;
        W[c.flowSlot] = -1;
        const int32_t before = nonlinearCallCount[s.number - 1];
        EXPECT_TRUE(loop(system, nullptr)) << log();
        return Outcome{W[c.flowSlot], modelDoubles(md)[c.residual], modelDoubles(md)[s.at.temporaries],
                       nonlinearCallCount[s.number - 1] - before};
    };
    const Outcome plain = solveFromStart(plainLoop);
    ASSERT_EQ(plain.flow, start);
    EXPECT_EQ(plain.rounds, 2);
    const Outcome repeatable = solveFromStart(*c.system);
    EXPECT_EQ(repeatable.rounds, 1);
    EXPECT_EQ(std::memcmp(&repeatable.flow, &plain.flow, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&repeatable.residual, &plain.residual, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&repeatable.pressure, &plain.pressure, sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2PumpLoop,
                         ::testing::Values(PumpLoopCase{&korbisan2::kSourcePumpFlow, 1874, 1878, 338, 1},
                                           PumpLoopCase{&korbisan2::kSinkPumpFlow, 1483, 1487, 393, 5}));

// A loop solved again at unchanged inputs from a solution it ended at is not
// solved again: the solve would end where it starts. Each case changes one
// thing after such a solve and runs the loop twice from the same model
// block, W and history: as it runs, and with its record of the last solve's
// inputs dropped, so that it solves afresh. Both leave the same block, W,
// log and outcome, to the bit; the solver evaluates only where the case
// says the solve is needed.
struct RepeatCase {
    const char *name;
    std::function<void(Korbisan2Level2 &, const PumpLoopCase &)> change;
    bool solves;            // the solver evaluates the residuals
    bool termOnly = false;  // only in a loop that reads the further pressure term
};
void PrintTo(const RepeatCase &r, std::ostream *os) { *os << r.name; }

class Korbisan2PumpRepeat : public Korbisan2Level2,
                            public ::testing::WithParamInterface<std::tuple<PumpLoopCase, RepeatCase>> {
public:
    using Korbisan2Level2::loop;
    struct Image {
        std::vector<unsigned char> block;
        std::vector<double> W;
    };
    Image image() const {
        const auto *bytes = reinterpret_cast<const unsigned char *>(md);
        return Image{std::vector<unsigned char>(bytes, bytes + md->totalSize), W};
    }
    void restore(const Image &i) {
        std::memcpy(static_cast<void *>(md), i.block.data(), i.block.size());
        W = i.W;
    }
    // Solves at speed from the stored solution until a solve ends where it
    // started; the loop then holds the inputs of that solve.
    void settle(const PumpLoopCase &c, double speed) {
        W[c.speedSlot] = speed;
        for (int k = 0; k < 4; ++k) {
            const double start = extrapolationLast(md)[c.history];
            ASSERT_TRUE(loop(*c.system, nullptr)) << log();
            if (std::memcmp(&W[c.flowSlot], &start, sizeof start) == 0) return;
            extrapolationLast(md)[c.history] = W[c.flowSlot];
        }
        FAIL() << "the loop does not settle";
    }
};

TEST_P(Korbisan2PumpRepeat, GivesWhatAFreshSolveGives) {
    const PumpLoopCase &c = std::get<0>(GetParam());
    const RepeatCase &r = std::get<1>(GetParam());
    const korbisan2::SystemDescription &s = c.system->system;
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    md->parametersChanged = 0;
    md->eventEvaluation = 0;
    ASSERT_NO_FATAL_FAILURE(settle(c, 0.7));
    r.change(*this, c);
    const Image before = image();

    struct Outcome {
        bool carriesOn;
        int32_t QiErr, evaluations;
        std::vector<std::string> lines;
        Image after;
    };
    const int32_t enteredWith = QiErr;
    auto outcome = [&](bool fresh) {
        restore(before);
        QiErr = enteredWith;
        if (fresh) modelDoubles(md)[c.system->repeatInputs] = 0.0;
        // The counts a logged solve reports start from the same values.
        nonlinearCounterClear(nonlinearCallCount[s.number - 1]);
        nonlinearCounterClear(nonlinearJacobianCount[s.number - 1]);
        const bool carriesOn = loop(*c.system, nullptr);
        Outcome o{carriesOn, QiErr, nonlinearCallCount[s.number - 1],
                  logLines(), image()};
        return o;
    };
    const Outcome fresh = outcome(true);
    const Outcome repeated = outcome(false);
    EXPECT_GT(fresh.evaluations, 0);
    EXPECT_EQ(repeated.evaluations > 0, r.solves && !(r.termOnly && c.system->termSlot < 0));
    EXPECT_EQ(repeated.carriesOn, fresh.carriesOn);
    EXPECT_EQ(repeated.QiErr, fresh.QiErr);
    EXPECT_EQ(repeated.lines, fresh.lines);
    // The record of the inputs aside, the block and W are the same.
    std::vector<unsigned char> a = repeated.after.block, b = fresh.after.block;
    const size_t at = mdModelReals(md) + c.system->repeatInputs - reinterpret_cast<double *>(md);
    std::memset(a.data() + at * sizeof(double), 0, korbisan2::kRepeatWords * sizeof(double));
    std::memset(b.data() + at * sizeof(double), 0, korbisan2::kRepeatWords * sizeof(double));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::memcmp(repeated.after.W.data(), fresh.after.W.data(), sizeof(double) * W.size()), 0);
}

double nextUp(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()); }

const RepeatCase kRepeatCases[] = {
    {"Unchanged", [](Korbisan2Level2 &, const PumpLoopCase &) {}, false},
    {"AtAnEvent", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.md->eventEvaluation = 1; }, false},
    {"SpeedOneUlpUp", [](Korbisan2Level2 &t, const PumpLoopCase &c) { t.W[c.speedSlot] = nextUp(t.W[c.speedSlot]); },
     true},
    {"StartOneUlpUp",
     [](Korbisan2Level2 &t, const PumpLoopCase &c) {
         extrapolationLast(t.md)[c.history] = nextUp(extrapolationLast(t.md)[c.history]);
     },
     true},
    // The source circuit's further pressure term; the sink loop reads no
    // such input and is not solved again.
    {"PressureTermOneUlpUp", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.W[1879] = nextUp(t.W[1879]); }, true,
     true},
    {"ToleranceChanged", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.md->nonlinearTolerance *= 2; }, true},
    // A parameter change remakes the pressure curve.
    {"ParameterChanged",
     [](Korbisan2Level2 &t, const PumpLoopCase &c) {
         t.md->parametersChanged = 1;
         for (int k = 0; k < 11; ++k) t.W[c.curvePressures + k] *= 1.01;
     },
     true},
    {"AfterAnInitialCall", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.md->initCallCount += 1; }, true},
    {"ErrorWordSet", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.QiErr = 1; }, true},
    {"LoggingResults",
     [](Korbisan2Level2 &t, const PumpLoopCase &) { t.IUSER[IUSER_LOG_FLAGS] = NL_LOG_RESULTS; }, true},
    {"Linearised", [](Korbisan2Level2 &t, const PumpLoopCase &) { t.IUSER[IUSER_LINEARIZATION] = 1; }, true},
    // A state of another speed's solve put back: its record comes with it.
    {"StateOfAnotherSolveRestored",
     [](Korbisan2Level2 &t, const PumpLoopCase &c) {
         auto &f = static_cast<Korbisan2PumpRepeat &>(t);
         const Korbisan2PumpRepeat::Image other = f.image();
         f.settle(c, 0.75);
         f.restore(other);
     },
     false},
    // A solve at another speed from the same start moves away from it: the
    // same solve again must move too.
    {"SolveThatMovedRepeated",
     [](Korbisan2Level2 &t, const PumpLoopCase &c) {
         t.W[c.speedSlot] = 0.75;
         EXPECT_TRUE(static_cast<Korbisan2PumpRepeat &>(t).loop(*c.system, nullptr));
         EXPECT_NE(t.W[c.flowSlot], extrapolationLast(t.md)[c.history]);
     },
     true},
    {"AnotherSolveSince", [](Korbisan2Level2 &t, const PumpLoopCase &c) {
         static_cast<Korbisan2PumpRepeat &>(t).settle(c, 0.75);
         t.W[c.speedSlot] = 0.7;
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2PumpRepeat,
    ::testing::Combine(::testing::Values(PumpLoopCase{&korbisan2::kSourcePumpFlow, 1874, 1878, 338, 1, 2122},
                                         PumpLoopCase{&korbisan2::kSinkPumpFlow, 1483, 1487, 393, 5, 1744}),
                       ::testing::ValuesIn(kRepeatCases)),
    [](const ::testing::TestParamInfo<std::tuple<PumpLoopCase, RepeatCase>> &info) {
        return std::string(std::get<0>(info.param).system->termSlot >= 0 ? "Source" : "Sink") +
               std::get<1>(info.param).name;
    });

// A failed solve between events puts the speed back to the value it had
// when the solve started, not to the speed of the last event.
TEST_F(Korbisan2Level2, AFailedSolveBetweenEventsKeepsTheSpeed) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    modelDoubles(md)[344] = 0.3;   // the speed of an earlier event
    X[26] = 0.8;
    W[1879] = kNaN;                // no point of the loop can be evaluated
    EXPECT_FALSE(block(false));
    EXPECT_EQ(QiErr, 1);
    EXPECT_EQ(W[1874], 0.8);
    EXPECT_EQ(modelDoubles(md)[345], 0.8);
    EXPECT_EQ(modelDoubles(md)[344], 0.3);
    EXPECT_FALSE(logged("Trying homotopy")) << log();
}

// At an event the failed plain solve starts the continuation at the speed
// between events; when that fails too, the speed is the event's again.
TEST_F(Korbisan2Level2, AFailedContinuationAtAnEventEndsAtTheEventSpeed) {
    initialCall();
    ASSERT_EQ(QiErr, 0) << log();
    md->initializing = 0;
    md->eventEvaluation = 1;
    modelDoubles(md)[345] = 0.2;
    W[1874] = 0.9;
    W[1879] = kNaN;
    SpeedContinuationTrace trace;
    EXPECT_FALSE(loop(korbisan2::kSourcePumpFlow, &trace));
    EXPECT_EQ(QiErr, 1);
    EXPECT_EQ(trace.lambda, 0);
    EXPECT_EQ(trace.solves, 2);
    EXPECT_EQ(trace.endHookCalls, 1);
    EXPECT_EQ(W[1874], 0.9);
    EXPECT_EQ(modelDoubles(md)[344], 0.9);
    EXPECT_TRUE(logged("Trying homotopy")) << log();
    EXPECT_FALSE(logged("Homotopy reducing")) << log();
}

// ---- the protocol with a loop of the test's own -----------------------------------------

// V - y = 0 in W[11] with the speed y in W[10]. A point fails (NaN) when
// the speed is above `fragileAbove` and the point is further than `reach`
// from the solution; the first point of each solve is recorded.
struct Injection {
    double fragileAbove = 1e300;
    double reach = 1e300;
    std::vector<double> points;   // every evaluated V
    std::vector<double> speeds;   // the speed of every evaluation
} injection;

void residuals(SystemRun &run, bool withJacobian) {
    const double V = run.W[11], y = run.W[10];
    injection.points.push_back(V);
    injection.speeds.push_back(y);
    const bool fails = y > injection.fragileAbove && std::fabs(V - y) > injection.reach;
    run.residualsOut()[0] = fails ? kNaN : V - y;
    if (withJacobian) run.jacobian()[0] = 1.0;
}

const char *const kNames[1] = {"V"};
const double kNominals[1] = {1.0};
const int32_t kSlots[1] = {11};
// The source loop's workspace, speeds and history entry.
const SpeedContinuedSystem kTestLoop{{4,
                                      1,
                                      "Tag: test.nonlinear[1]",
                                      kNames,
                                      kNominals,
                                      kSlots,
                                      {309, 310, 338, 339, 341, 342, 346, 77, 98, 99},
                                      nullptr,
                                      residuals},
                                     1,
                                     10,
                                     344,
                                     345,
                                     -1,
                                     425};

class Korbisan2SpeedContinuation : public Korbisan2Level2 {
protected:
    void SetUp() override {
        Korbisan2Level2::SetUp();
        injection = Injection{};
        md->initCallCount = 1;
        md->initializing = 0;
        demand = 2;
        level = 2;
        W[10] = 0;
        W[11] = 0;
    }
};

TEST_F(Korbisan2SpeedContinuation, AFailedSolveAtAnEventMovesTheSpeedToTheEventsValue) {
    IUSER[IUSER_LOG_FLAGS] = NL_LOG_QUIET;
    // Between events at speed 0.2, then the event's speed 1.0, which the
    // solver cannot reach from the stored solution 5.
    md->eventEvaluation = 0;
    W[10] = 0.2;
    extrapolationLast(md)[1] = 5;
    SpeedContinuationTrace trace;
    ASSERT_TRUE(loop(kTestLoop, &trace));
    EXPECT_EQ(trace.endHookCalls, 0);
    EXPECT_EQ(modelDoubles(md)[345], 0.2);

    injection = Injection{};
    injection.fragileAbove = 0.5;
    injection.reach = 0.5;
    md->eventEvaluation = 1;
    W[10] = 1.0;
    ASSERT_TRUE(loop(kTestLoop, &trace)) << log();
    EXPECT_EQ(QiErr, 0);
    EXPECT_EQ(trace.lambda, 1);
    EXPECT_EQ(trace.endHookCalls, 1);
    // The plain solve, then lambda 0, 0.125, ..., 1.
    EXPECT_EQ(trace.solves, 1 + 9);
    EXPECT_EQ(W[10], 1.0);
    EXPECT_EQ(modelDoubles(md)[344], 1.0);
    EXPECT_NEAR(W[11], 1.0, 1e-9);
    // Written although the log is quiet; the solver's own report is not.
    EXPECT_EQ(logLines(), std::vector<std::string>{"Trying homotopy"});
    // The continuation starts from the stored solution at the speed between
    // events and ends at the event's speed.
    EXPECT_EQ(injection.speeds.back(), 1.0);
    bool sawBetween = false;
    for (double y : injection.speeds) sawBetween = sawBetween || y == 0.2;
    EXPECT_TRUE(sawBetween);
}

TEST_F(Korbisan2SpeedContinuation, TooLargeStepsAreHalved) {
    IUSER[IUSER_LOG_FLAGS] = NL_LOG_QUIET;
    modelDoubles(md)[345] = 0;
    md->eventEvaluation = 1;
    W[10] = 1.0;
    extrapolationLast(md)[1] = 0;
    // Steps of 0.125 are too long once the speed is above 0.25; 0.0625 too.
    injection.fragileAbove = 0.25;
    injection.reach = 0.05;
    SpeedContinuationTrace trace;
    ASSERT_TRUE(loop(kTestLoop, &trace)) << log();
    EXPECT_EQ(QiErr, 0);
    EXPECT_EQ(trace.lambda, 1);
    EXPECT_EQ(trace.endHookCalls, 1);
    EXPECT_EQ(W[10], 1.0);
    EXPECT_NEAR(W[11], 1.0, 1e-9);
    // The speeds of the solves (lambda itself, from 0 to 1): the plain solve,
    // 0 .. 0.25 in steps of 0.125, 0.375 fails, 0.3125 fails, then steps of
    // 0.03125 from 0.28125. The step is not doubled again: lambda never
    // exceeds five times 0.25, the lambda of the last reduction.
    std::vector<double> solves;
    for (double y : injection.speeds)
        if (solves.empty() || solves.back() != y) solves.push_back(y);
    std::vector<double> expected = {1.0, 0.0, 0.125, 0.25, 0.375, 0.3125};
    for (double lambda = 0.28125; lambda <= 1.0; lambda += 0.03125) expected.push_back(lambda);
    EXPECT_EQ(solves, expected);
    EXPECT_EQ(trace.solves, static_cast<int>(expected.size()));
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Trying homotopy", "Homotopy reducing", "Homotopy reducing"}));
}

// Once the step has been halved below 0.05 it doubles again after a solve
// at a lambda above five times the lambda of the last reduction.
TEST_F(Korbisan2SpeedContinuation, TheStepDoublesFivefoldPastTheLastReduction) {
    IUSER[IUSER_LOG_FLAGS] = NL_LOG_QUIET;
    modelDoubles(md)[345] = 0;
    md->eventEvaluation = 1;
    W[10] = 1.0;
    extrapolationLast(md)[1] = 0;
    injection.fragileAbove = 0;
    injection.reach = 0.05;
    SpeedContinuationTrace trace;
    ASSERT_TRUE(loop(kTestLoop, &trace)) << log();
    EXPECT_EQ(trace.lambda, 1);
    EXPECT_EQ(trace.endHookCalls, 1);
    std::vector<double> solves;
    for (double y : injection.speeds)
        if (solves.empty() || solves.back() != y) solves.push_back(y);
    // 0.125 and 0.0625 fail from 0 (reduced at 0); 0.03125 is above 0 and
    // doubles the step, 0.09375 fails (reduced at 0.03125); 0.1875 is above
    // five times that, 0.25 fails (reduced at 0.1875); 0.96875 is above
    // 0.9375 and the doubled step ends at 1.
    std::vector<double> expected = {1.0, 0.0, 0.125, 0.0625, 0.03125, 0.09375, 0.0625, 0.09375, 0.125, 0.15625,
                                    0.1875, 0.25};
    for (double lambda = 0.21875; lambda <= 0.96875; lambda += 0.03125) expected.push_back(lambda);
    expected.push_back(1.0);
    EXPECT_EQ(solves, expected);
    int reductions = 0;
    for (auto &line : logLines()) reductions += line == "Homotopy reducing";
    EXPECT_EQ(reductions, 4);
}

TEST_F(Korbisan2SpeedContinuation, AStepThatCannotBeMadeSmallEnoughFails) {
    modelDoubles(md)[345] = 0;
    md->eventEvaluation = 1;
    W[10] = 1.0;
    extrapolationLast(md)[1] = 0;
    injection.fragileAbove = 1e-9;
    injection.reach = 1e-9;
    SpeedContinuationTrace trace;
    EXPECT_FALSE(loop(kTestLoop, &trace));
    EXPECT_EQ(QiErr, 1);
    EXPECT_EQ(trace.endHookCalls, 1);
    EXPECT_EQ(W[10], 1.0);
    int reductions = 0;
    for (auto &line : logLines()) reductions += line == "Homotopy reducing";
    // Each step from 0.125 = 2^-3 down to 2^-13, the last one above 1e-4,
    // is halved once.
    EXPECT_EQ(reductions, 11);
}

// Where a solve starts: the stored solution, extrapolated in time only when
// the host asks for it and both stored times are known; at most four
// intervals ahead.
struct StartCase {
    int32_t extrapolate;
    double t0, t1, time;
    double start;
};
class Korbisan2LoopStart : public Korbisan2SpeedContinuation, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Korbisan2LoopStart, FromTheStoredSolutions) {
    const StartCase &c = GetParam();
    IUSER[IUSER_MODEL_WORD4] = c.extrapolate;
    extrapolationPrevious(md)[1] = 0.25;
    extrapolationLast(md)[1] = 0.5;
    extrapolationTimes(md)[0] = c.t0;
    extrapolationTimes(md)[1] = c.t1;
    md->time = c.time;
    md->eventEvaluation = 0;
    W[10] = 0.75;
    W[11] = -7;
    SpeedContinuationTrace trace;
    ASSERT_TRUE(loop(kTestLoop, &trace));
    ASSERT_FALSE(injection.points.empty());
    EXPECT_EQ(injection.points.front(), c.start);
    EXPECT_NEAR(W[11], 0.75, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2LoopStart,
                         ::testing::Values(StartCase{0, 1, 2, 3, 0.5},        // no extrapolation asked
                                           StartCase{1, 1, 2, 3, 0.75},       // two intervals ahead
                                           StartCase{1, 1, 2, 2, 0.5},        // at the last solution
                                           StartCase{1, 1, 2, 11, 1.25},      // limited to four
                                           StartCase{1, -1e33, 2, 3, 0.5},    // the earlier time unknown
                                           StartCase{1, 2, 2, 3, 0.5}));      // no interval

}  // namespace
