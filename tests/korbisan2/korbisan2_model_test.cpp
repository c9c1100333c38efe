// The model functions of the Korbisan2 unit called directly, as the driver
// calls them: dimensions, start values, the constant block and the part
// frame, the block guards, the discrete-change check and the homotopy save
// and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "modeldata/model_glue.h"
#include "declared_starts.h"
#include "solvers/delay_buffers.h"
#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"
#include "korbisan2_model_fixture.h"
#include "model_units.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::kNaN;

// One instance of the model, bound to the thread only while it evaluates.
struct ModelRun : korbisan2test::ModelInstance {
    // modelEvaluate alone, bound to this block as the driver binds it.
    void evaluate() {
        setCurrentModelData(md);
        md->time = time;
        call(modelEvaluate);
    }
    void evaluateParts() {
        setCurrentModelData(md);
        call(modelEvaluateParts);
    }
    void check(int32_t kind, int32_t stepFlag = 0) { checkChanges(kind, stepFlag); }
    int writtenW() const {
        int n = 0;
        for (double w : W) n += !std::isnan(w);
        return n;
    }
};

TEST(Korbisan2Model, DimensionFunctionsReportTheSizes) {
    int32_t d[13];
    std::memset(d, -1, sizeof d);
    modelDimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10], &d[11], &d[12]);
    EXPECT_EQ(std::vector<int32_t>(d, d + 13), (std::vector<int32_t>{30, 2, 1, 1, 3475, 525, 0, 95, 96, 0, 0, 0, 0}));
    int32_t r[11];
    std::memset(r, -1, sizeof r);
    modelRuntimeDimensions(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9], &r[10]);
    EXPECT_EQ(std::vector<int32_t>(r, r + 11), std::vector<int32_t>(d, d + 11));
    int32_t o[9];
    std::memset(o, -1, sizeof o);
    modelOutputDimensions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8]);
    EXPECT_EQ(std::vector<int32_t>(o, o + 9), (std::vector<int32_t>{30, 2, 1, 1, 3475, 525, 96, 0, 0}));
    int32_t m[10];
    std::memset(m, -1, sizeof m);
    modelDataDimensions(&m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9]);
    EXPECT_EQ(std::vector<int32_t>(m, m + 10), (std::vector<int32_t>{96, 1, 0, 4, 14, 437, 76, 5, 19, 10}));
}

TEST(Korbisan2Model, DeclareWritesTheStartValuesAndDefaults) {
    ModelRun run;
    std::vector<double> states(30, 0.0);
    states[1] = 300;
    states[7] = 666485.09184;
    states[9] = 166621.27296;
    states[11] = states[12] = 283.15;
    states[13] = states[14] = 313.15;
    EXPECT_EQ(run.X, states);
    EXPECT_EQ(run.U[0], 273.15);
    EXPECT_EQ(run.DP[9], -21600);
    EXPECT_EQ(run.DP[299], 11);
    EXPECT_EQ(run.DP[524], 1200);
    EXPECT_EQ(run.DP[0], 101325);
    EXPECT_EQ(run.DP[366], 0.3897607655502392);
}

TEST(Korbisan2Model, DeclareWritesOnlyTheArraysGivenAndTheSameEachTime) {
    ModelRun full;
    // Each subset of {X, DP, U}: the arrays given get their values, the others
    // stay untouched; SP and QiErr are never written.
    for (int mask = 0; mask < 8; ++mask) {
        std::vector<double> X(30, kNaN), DP(525, kNaN), U(1, kNaN);
        char *sp = reinterpret_cast<char *>(0x1);
        int32_t QiErr = 12345;
        for (int twice = 0; twice < 2; ++twice)
            modelDeclare(mask & 1 ? X.data() : nullptr, mask & 2 ? DP.data() : nullptr, mask & 4 ? U.data() : nullptr,
                         &sp, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
        EXPECT_EQ(QiErr, 12345);
        EXPECT_EQ(sp, reinterpret_cast<char *>(0x1));
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(mask & 1 ? X[i] == full.X[i] : std::isnan(X[i])) << "mask " << mask << " X[" << i << "]";
        for (int i = 0; i < 525; ++i)
            EXPECT_TRUE(mask & 2 ? DP[i] == full.DP[i] : std::isnan(DP[i])) << "mask " << mask << " DP[" << i << "]";
        EXPECT_TRUE(mask & 4 ? U[0] == 273.15 : std::isnan(U[0])) << "mask " << mask;
    }
}

TEST(Korbisan2Model, DeclareWritesTheStartValuesOfTheModelDescription) {
    expectDeclareMatchesDescription(modelUnit("Korbisan2").modelDescription, modelDeclare, 30, 525, 1);
}

// ---- constant block and part frame ---------------------------------------------------

TEST(Korbisan2Model, InitialCallWritesTheConstants) {
    ModelRun run;
    run.md->initializing = 1;
    run.md->eventEvaluation = 1;   // as dsblock_ sets it for an initial call
    // The evaluation levels stay closed: without the parameter series they
    // would read slots nothing has written. This looks at the constants.
    run.md->eventPhase = EVENT_PHASE_SUPPRESS;
    run.evaluate();
    EXPECT_EQ(run.QiErr, 0);
    EXPECT_EQ(run.md->eventIterationRequest, 1);
    // The level blocks stay closed in this phase: the initial equations leave
    // the level at 0.
    EXPECT_EQ(run.level, 0);
    const double *W = run.W.data();
    // The top function's stores, its block copies and the parts' stores.
    EXPECT_EQ(W[0], 2.0);
    EXPECT_EQ(W[645], 10000.0);
    EXPECT_EQ(std::vector<double>(W + 649, W + 653), (std::vector<double>{3, 5, 4180, 4180}));
    EXPECT_EQ(std::vector<double>(W + 1044, W + 1048), (std::vector<double>{2, 1, 2, 2}));
    EXPECT_EQ(W[106], 20000.0);
    EXPECT_EQ(W[107], 318.15);
    EXPECT_EQ(W[1732], 11.0);
    EXPECT_EQ(W[1513], 1.154505830990356);
    EXPECT_EQ(W[3321], 2010.0);
    EXPECT_EQ(W[3323], 1262304000.0);
    EXPECT_EQ(W[3344], 1924992000.0);
    EXPECT_EQ(std::vector<double>(W + 3366, W + 3378),
              (std::vector<double>{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}));
    // Leap years 2012, 2016, 2020, 2024, 2028 among 2010 to 2030.
    for (int year = 2010; year <= 2030; ++year)
        EXPECT_EQ(W[3345 + year - 2010], year % 4 == 0 ? 1.0 : 0.0) << year;
    for (int k : {6, 8, 17, 24, 40, 42}) EXPECT_EQ(whenState(run.md)[k], 83680.0) << k;
    EXPECT_STREQ(getStringVariable(run.md, 12), "SimpleAir");
    EXPECT_STREQ(getStringVariable(run.md, 13), "SimpleLiquidWater");
    EXPECT_STREQ(getStringVariable(run.md, 2), "HC_Vitoronic_Day25_Night10");
    EXPECT_STREQ(getStringVariable(run.md, 9), "NoName");
    EXPECT_STREQ(getStringVariable(run.md, 11), "HC_Vitoronic_Day25_Night10");
}

// Calls in which the constant block stays closed: no W slot is written.
struct ClosedCase {
    const char *name;
    int32_t initializing;
    int32_t eventPhase;
    int32_t iterateAgainAfter;
};

class Korbisan2ClosedConstantBlock : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(Korbisan2ClosedConstantBlock, WritesNoConstant) {
    const ClosedCase &c = GetParam();
    ModelRun run;
    run.md->initializing = c.initializing;
    run.md->eventPhase = c.eventPhase;
    // Start-value blocks do not look at the event phase; with the host
    // keeping its own start values they stay closed, so only the guards that
    // test the phase decide here.
    run.IUSER[IUSER_INIT_PARAMETERS_DONE] = 1;
    run.evaluate();
    EXPECT_EQ(run.writtenW(), 0);
    EXPECT_EQ(whenState(run.md)[6], 0.0);
    EXPECT_EQ(run.md->eventIterationRequest, c.iterateAgainAfter);
    EXPECT_EQ(run.QiErr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Korbisan2ClosedConstantBlock,
    ::testing::Values(
        // A further event pass of an initial call still asks for another pass.
        ClosedCase{"furtherEventPassOfInitialCall", 1, 3, 1}, ClosedCase{"exitInitialisation", 1, 4, 1},
        ClosedCase{"ordinaryCall", 0, 0, 0},
        // In phase 5 the last part's discrete-change check sees the unset
        // (NaN) discrete values as changed and asks for another pass.
        ClosedCase{"eventOutsideInitialisation", 0, 5, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Korbisan2Model, PartsWorkOnlyWithoutErrorAndRestart) {
    struct Case {
        int32_t QiErr, restartWord, terminateWord;
        bool partsRun;
        int32_t QiErrAfter;
    };
    const Case cases[] = {
        {0, 0, 0, true, 0},
        {-999, 0, 0, true, -999},     // after terminate() the parts still run
        {1, 0, 0, false, 1},          // a failed earlier pass
        {-997, 0, 0, false, -997},
        {0, 1, 0, false, 0},          // a pending restart
        {0, 1, 1, false, 1},          // ... still copies terminateWord
        {1, 0, -999, false, -999},
    };
    for (const Case &c : cases) {
        ModelRun run;
        run.md->blockActive = 1;
        run.md->restartWord = c.restartWord;
        run.md->terminateWord = c.terminateWord;
        run.QiErr = c.QiErr;
        run.evaluateParts();
        EXPECT_EQ(run.writtenW() > 0, c.partsRun) << c.QiErr << " " << c.restartWord;
        EXPECT_EQ(run.QiErr, c.QiErrAfter) << c.QiErr << " " << c.restartWord;
    }
}

// Each condition that can open a block of parts 1 to 17 makes the sequencer
// run those parts; without any of them it passes over them. What shows that
// they ran: the time table's constructor of an initialisation block (W[82]),
// a parameter block (W[15] = DP[0]) and the string constants of the open
// constant block, all in the first parts.
TEST(Korbisan2Model, PartsOneToSeventeenRunWhenABlockCanOpen) {
    struct Case {
        const char *name;
        int32_t blockActive, initializing, secondPhase, parametersChanged;
        bool initialisation, parameters, constants;
    };
    const Case cases[] = {
        {"ordinaryCall", 0, 0, 0, 0, false, false, false},
        {"initialCall", 0, 1, 0, 0, true, false, false},
        {"furtherInitialisationCall", 0, 2, 0, 0, false, false, false},
        {"repeatedInitialisationFirstPhase", 0, 0, 1, 0, true, false, false},
        {"repeatedInitialisationSecondPhase", 0, 0, 2, 0, true, false, false},
        {"parameterChange", 0, 0, 0, 1, false, true, false},
        {"openConstantBlock", 1, 0, 0, 0, false, false, true},
    };
    for (const Case &c : cases) {
        ModelRun run;
        run.md->eventPhase = EVENT_PHASE_SUPPRESS;   // the level blocks stay closed
        run.md->blockActive = c.blockActive;
        run.md->initializing = c.initializing;
        run.md->secondPhase = c.secondPhase;
        run.md->parametersChanged = c.parametersChanged;
        run.evaluateParts();
        EXPECT_EQ(!std::isnan(run.W[82]), c.initialisation) << c.name;
        EXPECT_EQ(!std::isnan(run.W[15]), c.parameters) << c.name;
        const char *air = getStringVariable(run.md, 12);
        EXPECT_EQ(air != nullptr && std::strcmp(air, "SimpleAir") == 0, c.constants) << c.name;
    }
}

// ---- guards ------------------------------------------------------------------------------

enum GuardKind {
    PARAMETER,
    PLAIN_PARAMETER,
    INITIALISATION,
    INITIAL,
    INITIAL_WITH_HOMOTOPY,
    START_VALUE,
    START_VALUE_WITH_HOMOTOPY,
    START_VALUE_WITHOUT_HOST_STARTS,
};

struct GuardCase {
    GuardKind kind;
    int32_t repeat, initial, phase, homotopy;
    double lambda;
    int32_t iuser10, parametersChanged;
    bool open;
    int32_t iterateAgain;
};

bool evaluateGuard(ModelData *md, GuardKind kind, const int32_t *IUSER) {
    switch (kind) {
    case PARAMETER: return parameterGuard(md);
    case PLAIN_PARAMETER: return plainParameterGuard(md);
    case INITIALISATION: return initialisationGuard(md);
    case INITIAL: return initialGuard(md);
    case INITIAL_WITH_HOMOTOPY: return initialGuardWithHomotopy(md);
    case START_VALUE: return startValueGuard(md, IUSER);
    case START_VALUE_WITH_HOMOTOPY: return startValueGuardWithHomotopy(md, IUSER);
    case START_VALUE_WITHOUT_HOST_STARTS: return startValueGuardWithoutHostStarts(md);
    }
    return false;
}

class Korbisan2Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Korbisan2Guard, OpensAndAsksForAnotherPassAsTheFormSays) {
    const GuardCase &c = GetParam();
    ModelRun run;
    run.md->secondPhase = c.repeat;
    run.md->initializing = c.initial;
    run.md->eventPhase = c.phase;
    run.md->homotopyActive = c.homotopy;
    run.md->homotopyLambda = c.lambda;
    run.md->parametersChanged = c.parametersChanged;
    run.md->restartWord = 1;  // the guards do not look at it
    run.IUSER[IUSER_INIT_PARAMETERS_DONE] = c.iuser10;
    run.level = 3;
    const bool isInitialisationType = c.kind != PARAMETER && c.kind != PLAIN_PARAMETER;
    bool opened = isInitialisationType ? openInitialisationBlock(run.md, evaluateGuard(run.md, c.kind, run.IUSER.data()), &run.level)
                                       : openBlock(run.md, evaluateGuard(run.md, c.kind, run.IUSER.data()));
    EXPECT_EQ(opened, c.open);
    EXPECT_EQ(run.md->blockActive, c.open ? 1 : 0);
    EXPECT_EQ(run.md->eventIterationRequest, c.iterateAgain);
    // An initialisation-type block that opens starts at level 0; other
    // blocks leave the level alone.
    EXPECT_EQ(run.level, opened && isInitialisationType ? 0 : 3);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2Guard,
    ::testing::Values(
        //        kind                      rep init phase hom lambda iu10 pc  open  iterate
        GuardCase{PARAMETER,                 0, 0, 0, 0, 1.0, 0, 1, true, 0},
        GuardCase{PARAMETER,                 0, 0, 0, 1, 0.0, 0, 1, true, 0},
        GuardCase{PARAMETER,                 0, 0, 0, 1, 0.5, 0, 1, false, 0},
        GuardCase{PARAMETER,                 0, 0, 0, 1, NaN, 0, 1, false, 0},
        GuardCase{PARAMETER,                 0, 1, 0, 0, 1.0, 0, 0, false, 0},
        GuardCase{PLAIN_PARAMETER,           0, 0, 0, 1, 0.5, 0, 1, true, 0},
        GuardCase{PLAIN_PARAMETER,           0, 1, 0, 0, 1.0, 0, 0, false, 0},
        GuardCase{INITIAL,                   0, 1, 2, 0, 1.0, 0, 0, true, 1},
        // eventPhase 3 closes the guard, but the initial-call term already asked
        // for another pass.
        GuardCase{INITIAL,                   0, 1, 3, 0, 1.0, 0, 0, false, 1},
        GuardCase{INITIAL,                   0, 0, 0, 0, 1.0, 0, 0, false, 0},
        GuardCase{INITIAL,                   0, 2, 0, 0, 1.0, 0, 0, false, 0},
        // A repeated initialisation holds without asking for a pass.
        GuardCase{INITIAL,                   1, 0, 2, 0, 1.0, 0, 0, true, 0},
        GuardCase{INITIAL,                   2, 0, 3, 0, 1.0, 0, 0, false, 0},
        GuardCase{INITIALISATION,            0, 1, 0, 1, 0.0, 0, 0, true, 1},
        GuardCase{INITIALISATION,            0, 1, 0, 1, 0.5, 0, 0, false, 1},
        GuardCase{INITIALISATION,            0, 1, 0, 1, NaN, 0, 0, false, 1},
        GuardCase{INITIALISATION,            0, 1, 0, 0, 0.5, 0, 0, true, 1},
        GuardCase{INITIAL_WITH_HOMOTOPY,     0, 1, 0, 1, -0.5, 0, 0, true, 1},
        GuardCase{INITIAL_WITH_HOMOTOPY,     0, 1, 0, 1, 0.5, 0, 0, false, 1},
        GuardCase{INITIAL_WITH_HOMOTOPY,     0, 1, 0, 1, NaN, 0, 0, false, 1},
        GuardCase{START_VALUE,               0, 1, 0, 0, 1.0, 0, 0, true, 1},
        GuardCase{START_VALUE,               0, 1, 0, 0, 1.0, 1, 0, false, 0},  // the host keeps its starts
        GuardCase{START_VALUE,               0, 1, 3, 0, 1.0, 0, 0, true, 1},   // no phase term
        GuardCase{START_VALUE,               2, 0, 0, 0, 1.0, 1, 0, true, 0},
        GuardCase{START_VALUE,               1, 1, 0, 0, 1.0, 0, 0, false, 0},
        GuardCase{START_VALUE_WITH_HOMOTOPY, 0, 1, 2, 1, 0.0, 0, 0, true, 1},
        GuardCase{START_VALUE_WITH_HOMOTOPY, 0, 1, 3, 0, 1.0, 0, 0, false, 1},
        GuardCase{START_VALUE_WITH_HOMOTOPY, 0, 1, 0, 1, NaN, 0, 0, false, 1},
        GuardCase{START_VALUE_WITH_HOMOTOPY, 0, 1, 0, 0, 1.0, 1, 0, false, 0},
        GuardCase{START_VALUE_WITHOUT_HOST_STARTS, 0, 1, 0, 0, 1.0, 1, 0, true, 1},
        GuardCase{START_VALUE_WITHOUT_HOST_STARTS, 0, 0, 0, 0, 1.0, 0, 0, false, 0},
        GuardCase{START_VALUE_WITHOUT_HOST_STARTS, 2, 0, 0, 0, 1.0, 0, 0, true, 0},
        GuardCase{START_VALUE_WITHOUT_HOST_STARTS, 1, 1, 0, 0, 1.0, 0, 0, false, 0}));

struct LevelCase {
    int k;
    int32_t demand, level, eventEvaluation, phase;
    bool open;
};

class Korbisan2LevelGuard : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Korbisan2LevelGuard, OpensLevelsNotYetReached) {
    const LevelCase &c = GetParam();
    ModelRun run;
    run.md->eventEvaluation = c.eventEvaluation;
    run.md->eventPhase = c.phase;
    run.md->restartWord = 1;
    run.demand = c.demand;
    run.level = c.level;
    EXPECT_EQ(openLevelBlock(run.md, c.k, &run.demand, &run.level), c.open);
    EXPECT_EQ(run.md->blockActive, c.open ? 1 : 0);
    EXPECT_EQ(run.level, c.open ? c.k : c.level);
}

INSTANTIATE_TEST_SUITE_P(Table, Korbisan2LevelGuard,
                         ::testing::Values(LevelCase{1, 1, 0, 0, 0, true}, LevelCase{2, 1, 0, 0, 0, false},
                                           LevelCase{1, 3, 1, 0, 0, false}, LevelCase{2, 3, 1, 0, 0, true},
                                           LevelCase{3, 3, 2, 0, 0, true}, LevelCase{3, 3, 3, 0, 0, false},
                                           // Crossing functions and events run every level.
                                           LevelCase{1, 4, 3, 0, 0, true}, LevelCase{3, 4, 3, 0, 0, true},
                                           LevelCase{3, 1, 3, 1, 5, true},
                                           // Nothing before the first evaluation.
                                           LevelCase{1, 4, 0, 1, -1, false}));

TEST(Korbisan2Model, TruncationIsCheckedForNaNAndRange) {
    const struct {
        double x;
        int32_t expected;
    } cases[] = {{2.9, 2},           {-2.9, -2},          {0.0, 0},
                 {2147483647.5, INT32_MAX}, {-2147483648.9, INT32_MIN}, {2147483648.0, INT32_MIN},
                 {-2147483649.0, INT32_MIN}, {kNaN, INT32_MIN}, {std::numeric_limits<double>::infinity(), INT32_MIN}};
    for (const auto &c : cases) EXPECT_EQ(truncateToIndefiniteInt32(c.x), c.expected) << c.x;
}

// ---- discrete-change check -------------------------------------------------------------

const DiscreteVariable &discreteNamed(const std::string &tail) {
    for (const DiscreteVariable &v : korbisan2DiscreteVariables)
        if (std::string(v.name).size() >= tail.size() &&
            std::string(v.name).compare(std::string(v.name).size() - tail.size(), tail.size(), tail) == 0)
            return v;
    throw std::runtime_error("no discrete variable " + tail);
}

TEST(Korbisan2DiscreteChanges, FirstPassSetsThePreStartsAndAsksForAnotherPass) {
    ModelRun run;
    run.md->initializing = 1;
    run.md->eventPhase = 0;
    for (int j = 0; j < KORBISAN2_NDISCRETE; ++j) discretePre(run.md)[j] = 7.5;
    run.check(1);
    EXPECT_EQ(run.md->eventIterationRequest, 1);
    int asking = 0;
    for (const DiscreteVariable &v : korbisan2DiscreteVariables) {
        EXPECT_EQ(discretePre(run.md)[v.pre], v.preStart) << v.name;
        asking += v.asksIteration;
    }
    EXPECT_EQ(asking, 9);
    EXPECT_EQ(discretePre(run.md)[discreteNamed("calTime.firstDaySampling").pre], 1.0);
    EXPECT_EQ(discretePre(run.md)[discreteNamed("calTime.firstHourSampling").pre], 1.0);
    EXPECT_EQ(discretePre(run.md)[discreteNamed("calTime.month").pre], 0.0);
}

// One discrete variable changed (W differs from its pre value) under a kind
// and phase: whether a pass is requested and whether the pre value follows.
struct ChangeCase {
    const char *name;
    const char *variable;   // tail of the variable's name
    int32_t initializing, eventEvaluation, phase, kind;
    double pre, value;
    int32_t iterateAgain;
    bool preFollows;
};

class Korbisan2DiscreteChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Korbisan2DiscreteChange, RequestsAndCopiesAsTheKindAndPhaseSay) {
    const ChangeCase &c = GetParam();
    ModelRun run;
    const DiscreteVariable &v = discreteNamed(c.variable);
    for (const DiscreteVariable &other : korbisan2DiscreteVariables) {
        run.W[other.w] = 0;
        discretePre(run.md)[other.pre] = 0;
    }
    run.W[v.w] = c.value;
    discretePre(run.md)[v.pre] = c.pre;
    run.md->initializing = c.initializing;
    run.md->eventEvaluation = c.eventEvaluation;
    run.md->eventPhase = c.phase;
    run.IUSER[IUSER_LOG_FLAGS] = LOG_FLAG_EVENTS;
    run.check(c.kind);
    EXPECT_EQ(run.md->eventIterationRequest, c.iterateAgain);
    const double pre = discretePre(run.md)[v.pre];
    if (c.preFollows)
        EXPECT_TRUE(pre == c.value || (std::isnan(pre) && std::isnan(c.value))) << pre;
    else
        EXPECT_TRUE(pre == c.pre || (std::isnan(pre) && std::isnan(c.pre))) << pre;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Korbisan2DiscreteChange,
    ::testing::Values(
        // An hour change is taken over without a further pass.
        ChangeCase{"hourChangeAtEvent", "calTime.hour", 0, 1, 0, 1, 3, 4, 0, true},
        ChangeCase{"monthChangeAtEvent", "calTime.month", 0, 1, 0, 1, 3, 4, 1, true},
        // Kind 1 outside the initial call in phases 2, 3 and 5 keeps the pre value.
        ChangeCase{"kind1Phase2KeepsPre", "calTime.month", 0, 1, 2, 1, 3, 4, 1, false},
        ChangeCase{"kind1Phase3KeepsPre", "calTime.month", 0, 1, 3, 1, 3, 4, 1, false},
        ChangeCase{"kind1Phase5KeepsPre", "calTime.hour", 0, 0, 5, 1, 3, 4, 0, false},
        // Kind 0 in an ordinary call of phase 5 does not look at changes.
        ChangeCase{"kind0Phase5Ignores", "calTime.month", 0, 0, 5, 0, 3, 4, 0, false},
        // Kind 2 works only in phases 0 and 2.
        ChangeCase{"kind2Phase3Ignores", "calTime.month", 0, 1, 3, 2, 3, 4, 0, false},
        ChangeCase{"kind2Phase0", "calTime.month", 0, 1, 0, 2, 3, 4, 1, true},
        // No evaluation of events and not phase 5: nothing is checked.
        ChangeCase{"noEventNoCheck", "calTime.month", 0, 0, 0, 1, 3, 4, 0, false},
        // A NaN pre value is a change on every check, and so is a NaN value.
        ChangeCase{"nanPre", "timTab.nextTimeEvent", 0, 1, 0, 1, NAN, 4, 1, true},
        ChangeCase{"nanPreEqualValue", "onOffController.y", 0, 1, 4, 1, NAN, NAN, 1, true},
        ChangeCase{"unchanged", "calTime.month", 0, 1, 0, 1, 4, 4, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Korbisan2DiscreteChanges, AnEventPassRollsTheConditionsAndTimeEventSlots) {
    ModelRun run;
    for (int k = 0; k < KORBISAN2_NCONDITIONS; ++k) {
        conditionPre(run.md)[k] = 0;
        conditionNow(run.md)[k] = k % 2;
    }
    for (int s = 0; s < KORBISAN2_NTIME_EVENT_SLOTS; ++s) {
        mdTimeEventNext(run.md)[s] = 10 + s;
        mdTimeEventActive(run.md)[s] = 1;
    }
    run.md->eventEvaluation = 1;
    run.md->eventPhase = 0;
    run.check(1);
    for (int k = 0; k < KORBISAN2_NCONDITIONS; ++k) EXPECT_EQ(conditionPre(run.md)[k], k % 2) << k;
    for (int s = 0; s < KORBISAN2_NTIME_EVENT_SLOTS; ++s) {
        EXPECT_EQ(mdTimeEventCurrent(run.md)[s], 10 + s);
        EXPECT_EQ(mdTimeEventPreActive(run.md)[s], 1);
    }
    // Kind 0 in the first pass (phase 2) copies the pre conditions back.
    for (int k = 0; k < KORBISAN2_NCONDITIONS; ++k) conditionNow(run.md)[k] = 5;
    run.md->eventPhase = 2;
    run.check(0);
    for (int k = 0; k < KORBISAN2_NCONDITIONS; ++k) EXPECT_EQ(conditionNow(run.md)[k], k % 2) << k;
}

TEST(Korbisan2DiscreteChanges, HistoryKeepsTwoSolutionsPerGroup) {
    ModelRun run;
    run.IUSER[IUSER_MODEL_WORD4] = 1;
    run.md->eventEvaluation = 1;
    run.W[2584] = 1;
    run.W[36] = 2;
    run.F[27] = 3;
    run.time = 5;
    run.check(1);
    run.W[2584] = 11;
    run.W[36] = 12;
    run.F[27] = 13;
    run.time = 6;
    run.check(1);
    EXPECT_EQ(extrapolationTimes(run.md)[0], 5);
    EXPECT_EQ(extrapolationTimes(run.md)[1], 6);
    EXPECT_EQ(extrapolationTimesLevel3(run.md)[0], 5);
    EXPECT_EQ(extrapolationTimesLevel3(run.md)[1], 6);
    EXPECT_EQ(extrapolationPrevious(run.md)[0], 1);
    EXPECT_EQ(extrapolationLast(run.md)[0], 11);
    EXPECT_EQ(extrapolationPrevious(run.md)[3], 3);
    EXPECT_EQ(extrapolationLast(run.md)[3], 13);
    EXPECT_EQ(extrapolationPrevious(run.md)[8], 2);
    EXPECT_EQ(extrapolationLast(run.md)[8], 12);
    // A step record (stepFlag) leaves group B alone.
    run.W[36] = 22;
    run.time = 7;
    run.check(1, 1);
    EXPECT_EQ(extrapolationTimes(run.md)[1], 7);
    EXPECT_EQ(extrapolationTimesLevel3(run.md)[1], 6);
    EXPECT_EQ(extrapolationLast(run.md)[8], 12);
    // During a repeated initialisation the fixed values are recorded.
    run.md->secondPhase = 1;
    run.W[55] = 42;
    run.time = 8;
    run.check(1);
    EXPECT_EQ(extrapolationLast(run.md)[2], 83680.0);
    EXPECT_EQ(extrapolationLast(run.md)[0], 0.0);
    EXPECT_EQ(extrapolationLast(run.md)[8], 42);
}

TEST(Korbisan2Model, HomotopySaveRestoreMovesTheSevenIterationValues) {
    const int slots[] = {481, 475, 474, 473, 492, 1487, 1878};
    ModelRun run;
    auto call = [&](int32_t flag) {
        homotopySaveRestore(&run.time, run.X.data(), nullptr, run.U.data(), run.DP.data(), nullptr, nullptr,
                            run.F.data(), run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(),
                            run.IUSER.data(), nullptr, run.md, flag);
    };
    for (int i = 0; i < 7; ++i) run.W[slots[i]] = i + 1;
    call(1);  // the model's save: set 1
    for (int i = 0; i < 7; ++i) EXPECT_EQ(homotopySaveSet(run.md, 1)[i], i + 1);
    for (int i = 0; i < 7; ++i) run.W[slots[i]] = 10 * (i + 1);
    call(0);  // the driver's save: set 2
    for (int i = 0; i < 7; ++i) run.W[slots[i]] = -1;
    run.md->homotopyRestore = 1;
    call(0);  // restore puts back what flag 0 saved last
    for (int i = 0; i < 7; ++i) EXPECT_EQ(run.W[slots[i]], 10 * (i + 1)) << i;
    EXPECT_EQ(homotopySaveSet(run.md, 1)[0], 1);
    EXPECT_TRUE(std::isnan(run.W[480]));
}

// ---- relations ----------------------------------------------------------------------------

struct RelationCase {
    const char *name;
    RelationOperator op;
    double a, b;
    bool value;
};

class Korbisan2Relation : public ::testing::TestWithParam<RelationCase> {};

// Each operator gives the truth value of the relation, decided at an event
// and kept between events while the crossing pair follows the difference.
TEST_P(Korbisan2Relation, HoldsTheTruthValueOfItsOperator) {
    const RelationCase &c = GetParam();
    ModelRun run;
    setCurrentModelData(run.md);
    run.md->initializing = 1;
    run.md->eventEvaluation = 1;
    run.md->eventEpsilon = 1e-10;
    const int k = 87;
    EXPECT_EQ(korbisan2Relation(run.md, run.Z.data(), run.IUSER.data(), k, c.a, c.b, c.op, "a op b", "(a)-(b)"),
              c.value);
    EXPECT_EQ(mdRelActive(run.md)[k], 1);
    EXPECT_EQ(run.Z[2 * k - 2], run.Z[2 * k - 1]);
    EXPECT_NEAR(run.Z[2 * k - 2], c.a - c.b, 1e-6);
    // Between events the value stays even when the difference changes sign.
    run.md->initializing = 0;
    run.md->eventEvaluation = 0;
    EXPECT_EQ(korbisan2Relation(run.md, run.Z.data(), run.IUSER.data(), k, c.b, c.a, c.op, "a op b", "(a)-(b)"),
              c.value);
    EXPECT_NEAR(run.Z[2 * k - 2], c.b - c.a, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Operators, Korbisan2Relation,
    ::testing::Values(RelationCase{"geTrue", RelationOperator::GreaterOrEqual, 3, 2, true},
                      RelationCase{"geFalse", RelationOperator::GreaterOrEqual, 2, 3, false},
                      RelationCase{"ltTrue", RelationOperator::Less, 2, 3, true},
                      RelationCase{"ltFalse", RelationOperator::Less, 3, 2, false},
                      RelationCase{"leTrue", RelationOperator::LessOrEqual, 2, 3, true},
                      RelationCase{"leFalse", RelationOperator::LessOrEqual, 3, 2, false},
                      RelationCase{"gtTrue", RelationOperator::Greater, 3, 2, true},
                      RelationCase{"gtFalse", RelationOperator::Greater, 2, 3, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Everything the model keeps in ModelData is cleared when the block is reset
// for a new run, and the solution times are back at "none".
TEST(Korbisan2Model, ResetClearsTheModelsMemories) {
    ModelRun run;
    auto fill = [](auto *area, int n, double v) {
        for (int i = 0; i < n; ++i) area[i] = v;
    };
    fill(modelDoubles(run.md), KORBISAN2_NMODEL_DOUBLES, 1.5);
    fill(whenState(run.md), KORBISAN2_NWHEN_STATES, 2.5);
    fill(modelIntegers(run.md), KORBISAN2_NMODEL_INTEGERS, 3);
    fill(discretePre(run.md), KORBISAN2_NDISCRETE, 4.5);
    fill(conditionPre(run.md), KORBISAN2_NCONDITIONS, 1);
    fill(conditionNow(run.md), KORBISAN2_NCONDITIONS, 1);
    fill(timeRelationMemory(run.md), KORBISAN2_NTIME_RELATIONS, 1);
    fill(extrapolationPrevious(run.md), KORBISAN2_NEXTRAPOLATED, 5.5);
    fill(extrapolationLast(run.md), KORBISAN2_NEXTRAPOLATED, 6.5);
    fill(homotopySaveSet(run.md, 1), KORBISAN2_NHOMOTOPY_SAVED, 7.5);
    fill(homotopySaveSet(run.md, 2), KORBISAN2_NHOMOTOPY_SAVED, 8.5);
    fill(extrapolationTimes(run.md), 2, 9.5);
    fill(extrapolationTimesLevel3(run.md), 2, 9.5);
    resetModelData(run.md);
    auto zero = [](const auto *area, int n) {
        for (int i = 0; i < n; ++i)
            if (area[i] != 0) return false;
        return true;
    };
    EXPECT_TRUE(zero(modelDoubles(run.md), KORBISAN2_NMODEL_DOUBLES));
    EXPECT_TRUE(zero(whenState(run.md), KORBISAN2_NWHEN_STATES));
    EXPECT_TRUE(zero(modelIntegers(run.md), KORBISAN2_NMODEL_INTEGERS));
    EXPECT_TRUE(zero(discretePre(run.md), KORBISAN2_NDISCRETE));
    EXPECT_TRUE(zero(conditionPre(run.md), KORBISAN2_NCONDITIONS));
    EXPECT_TRUE(zero(conditionNow(run.md), KORBISAN2_NCONDITIONS));
    EXPECT_TRUE(zero(timeRelationMemory(run.md), KORBISAN2_NTIME_RELATIONS));
    EXPECT_TRUE(zero(extrapolationPrevious(run.md), KORBISAN2_NEXTRAPOLATED));
    EXPECT_TRUE(zero(extrapolationLast(run.md), KORBISAN2_NEXTRAPOLATED));
    EXPECT_TRUE(zero(homotopySaveSet(run.md, 1), KORBISAN2_NHOMOTOPY_SAVED));
    EXPECT_TRUE(zero(homotopySaveSet(run.md, 2), KORBISAN2_NHOMOTOPY_SAVED));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(extrapolationTimes(run.md)[i], -1e33);
        EXPECT_EQ(extrapolationTimesLevel3(run.md)[i], -1e33);
    }
}

// The runtime tells the model which time table it located after a parameter
// change and where the table's next event is: the heat-gain table's next
// event (W[84], W[83] capped at 1e60) and their pre values take it; the
// model's other slots hold no time table, and a slot named by them moves
// nothing.
TEST(Korbisan2Model, ARelocatedTimeTableMovesItsOwnNextEventOnly) {
    ModelRun run;
    ModelData *md = run.md;
    std::vector<double> &W = run.W;
    for (int32_t slot = 0; slot < korbisan2::TABLE_ID_COUNT; ++slot) {
        for (double next : {34200.0, 1e300}) {
            W[83] = W[84] = 64800;
            discretePre(md)[8] = discretePre(md)[9] = 64800;
            relocateHeatGainTable(md, W.data(), slot, next);
            const bool moved = slot == korbisan2::TABLE_ID_HEAT_GAIN;
            EXPECT_EQ(W[84], moved ? next : 64800) << slot;
            EXPECT_EQ(discretePre(md)[9], moved ? next : 64800) << slot;
            EXPECT_EQ(W[83], moved ? std::min(next, 1e60) : 64800) << slot;
            EXPECT_EQ(discretePre(md)[8], moved ? std::min(next, 1e60) : 64800) << slot;
        }
    }
}

}  // namespace
