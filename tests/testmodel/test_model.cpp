// A scriptable test model: two states, one input, two outputs, four
// auxiliaries, one relation (x0 > level) and parameters that make it fail,
// flip relations, need the homotopy fall-back, terminate or raise time and
// state events (see test_model.h).
#include "test_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "modeldata/model_seam.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "support/messages.h"

#ifndef TESTMODEL_GUID
#define TESTMODEL_GUID "{test-model-A}"
#endif
#ifndef TESTMODEL_IDENTIFIER
#define TESTMODEL_IDENTIFIER "TestUnitA"
#endif
// The model's delay lines: 1 (delay(u, delayTime)), or 0 for a unit whose
// state images carry no delay line at all.
#ifndef TESTMODEL_DELAYS
#define TESTMODEL_DELAYS 1
#endif
static_assert(TESTMODEL_DELAYS == 0 || TESTMODEL_DELAYS == 1, "the model has at most its one delay");

namespace {

const std::string &longStartText() {
    static const std::string text(600, 'a');
    return text;
}

// A discrete variable that changes at an event evaluation asks for another
// pass; during initialisation it just takes its value.
void setDiscrete(ModelData *md, double *variable, double value) {
    if (*variable == value) return;
    *variable = value;
    if (md->initializing) return;
    md->discreteChangeFlag = 1;
    md->eventIterationRequest = 1;
    mdModelReals(md)[TM_R_EVENT_COUNT] += 1;
}

void nextTimeEvent(double *DUSER, double at, double time) {
    if (at >= 0 && time < at && at < DUSER[DUSER_NEXT_TIME_EVENT]) DUSER[DUSER_NEXT_TIME_EVENT] = at;
}

// The initialisation section's non-linear system: it fails on the actual
// problem until homotopy has solved it once in this run. Returns false when
// the pass must end.
bool homotopySection(DSBLOCK_PARAMS) {
    int32_t *solved = &mdModelIntegers(md)[1];
    int32_t *failedOnce = &mdModelIntegers(md)[TM_I_HOMOTOPY_FAILED];
    md->homotopyUsed = 1;
    const double lambda = md->homotopyLambda;
    W[TM_W_HOMOTOPY] = lambda * 2.0 + (1 - lambda) * 1.0;
    if (!md->homotopyActive) {
        if (*solved) return true;
        md->homotopyActive = 1;
        md->terminateWord = QIERR_HOMOTOPY_START;
        return false;
    }
    char line[64];
    std::snprintf(line, sizeof line, "homotopy lambda = %.17g", lambda);
    logMessage(line);
    if (DP[TM_HOMOTOPY_FAIL] >= 0 && std::fabs(lambda - DP[TM_HOMOTOPY_FAIL]) < 1e-12 && !*failedOnce) {
        *failedOnce = 1;
        *QiErr = 1;
        return false;
    }
    homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1);
    if (lambda < 1) {
        if (md->terminateWord == 0) md->terminateWord = QIERR_HOMOTOPY_NEXT_STEP;
        return false;
    }
    md->homotopyActive = 0;
    md->homotopyLambda = 1;
    *solved = 1;
    return true;
}

void evaluate(DSBLOCK_PARAMS) {
    const int eventEvaluation = md->eventEvaluation;
    auto runs = [&](int k) { return (*demand >= k && *level < k) || eventEvaluation || *demand == 4; };

    if (md->initializing && *time <= md->startTime && DP[TM_HOMOTOPY] != 0 &&
        !homotopySection(demand, level, time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, QiErr))
        return;

    if (runs(1)) {
        assertCondition(DP[TM_FAIL_ASSERT] == 0, "failAssert == 0", "Test model assertion #1 failed");
        Y[0] = X[0] + U[0];
        Y[1] = mdModelReals(md)[TM_R_EVENT_COUNT];
        *level = 1;
    }
    if (runs(2)) {
        F[0] = DP[TM_RATE] + DP[TM_INPUT_RATE] * U[0];
        // A model that computes from a string parameter (a table's file name
        // does): a text that starts with '+' adds 1 to der(x0).
        if (SP && SP[0] && SP[0][0] == '+') F[0] += 1;
        if (DP[TM_DENOMINATOR] == 0) reportDivisionByZero("x1", X[1], "denominator", DP[TM_DENOMINATOR]);
        F[1] = -X[1] / DP[TM_DENOMINATOR];
        if (DP[TM_STEP_EVENT] != 0 && !eventEvaluation) IUSER[IUSER_STEP_EVENT] = 1;
        // Without a delay line the model has no storage to delay in, whatever
        // the parameter says.
        if (TESTMODEL_DELAYS > 0 && DP[TM_DELAY_TIME] > 0) {
            int32_t &started = mdDelayStates(md)[0];
            if (!started) started = delayInit(mdDelayBuffers(md), 0, DP[TM_DELAY_TIME], 0, *time, U[0]);
            W[TM_W_DELAYED] = delayValue(mdDelayBuffers(md), 0, DP[TM_DELAY_TIME], DP[TM_DELAY_TIME], *time, U[0],
                                         "delay(u, delayTime)");
        }
        *level = 2;
    }
    if (runs(3)) {
        W[TM_W_TWICE_Y0] = 2 * Y[0];
        Z[0] = X[0] - DP[TM_CROSSING_LEVEL];
        // A step that reaches this time stops there with fmi2Discard.
        if (DP[TM_INDICATOR_FAILS_AT] >= 0 && *time >= DP[TM_INDICATOR_FAILS_AT]) Z[0] = NAN;
        Z[1] = Z[0];
        *level = 3;
    }
    if (!eventEvaluation) return;

    setDiscrete(md, &W[TM_W_ABOVE], X[0] > DP[TM_CROSSING_LEVEL] ? 1.0 : 0.0);
    setDiscrete(md, &W[TM_W_TIME_REACHED],
                DP[TM_TIME_EVENT_AT] >= 0 && *time >= DP[TM_TIME_EVENT_AT] ? 1.0 : 0.0);
    nextTimeEvent(DUSER, DP[TM_TIME_EVENT_AT], *time);
    nextTimeEvent(DUSER, DP[TM_TERMINATE_AT], *time);
    Y[1] = mdModelReals(md)[TM_R_EVENT_COUNT];
    if (md->eventIterationPass <= DP[TM_FLIP_PASSES]) md->eventIterationRequest = 1;
    if (DP[TM_MEMORY_CHANGE] != 0) md->memoryRelationChange = 1;
    if (DP[TM_TERMINATE_AT] >= 0 && *time >= DP[TM_TERMINATE_AT]) md->terminateWord = QIERR_TERMINATED;
}

}  // namespace


static const ModelDataLayout modelLayout = {
    /* nDelays */ TESTMODEL_DELAYS,
    /* nModelReals */ 4,
    /* nModelIntegers */ 4,
    /* nDiscrete */ 2,
    /* nRestore */ 2,
    /* nNonlinearDoubles */ 0,
    /* nConditions */ 0,
    /* nModelFlags */ 1,
    /* nRelations */ TM_NRELATIONS,
    /* nTimeEventSlots */ 1,
    /* nExternalObjects */ 0,
    /* nStringVariables */ 0,
    /* nNonlinearSystems */ 0,
    /* nHomotopyVariables */ 1,
    /* nBlockProfiling */ 0,
};

void modelDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                     int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                     int32_t *zero2, int32_t *nExtra1, int32_t *nExtra2) {
    modelRuntimeDimensions(nX, unread, nU, nY, nW, nDP, nSP, nCrossingControl, nRelations, zero1, zero2);
    *nExtra1 = 0;
    *nExtra2 = 0;
}

void modelRuntimeDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                            int32_t *nDP, int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations,
                            int32_t *zero1, int32_t *zero2) {
    *nX = TM_NX;
    *unread = 0;
    *nU = TM_NU;
    *nY = TM_NY;
    *nW = TM_NW;
    *nDP = TM_NDP;
    *nSP = TM_NSP;
    *nCrossingControl = 2 * TM_NRELATIONS;
    *nRelations = TM_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

void modelOutputDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                           int32_t *nDP, int32_t *nRelations, int32_t *zero1, int32_t *zero2) {
    *nX = TM_NX;
    *unread = 0;
    *nU = TM_NU;
    *nY = TM_NY;
    *nW = TM_NW;
    *nDP = TM_NDP;
    *nRelations = TM_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

void modelDataDimensions(int32_t *nRelations, int32_t *nModelFlagsMinus1, int32_t *zero,
                         int32_t *nExternalObjects, int32_t *nStringVariables, int32_t *nModelReals,
                         int32_t *further, int32_t *nNonlinearSystems, int32_t *nDiscrete, int32_t *nRestore) {
    *nRelations = TM_NRELATIONS;
    *nModelFlagsMinus1 = 0;
    *zero = 0;
    *nExternalObjects = 0;
    *nStringVariables = 0;
    *nModelReals = 4;
    *further = 0;
    *nNonlinearSystems = 0;
    *nDiscrete = 2;
    *nRestore = 2;
}

void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t a,
                  int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, void *information) {
    if (X) {
        X[0] = 0.0;
        X[1] = 1.0;
    }
    if (DP) {
        static const double defaults[TM_NDP] = {1.0, 0.0, 1.0, 0.0, 0.0, -1.0, -1.0, -1.0, 1e10, 0.0, 0.0,
                                                2.9, -2.9, 2.0, 0.0, 0.0, -1.0};
        std::memcpy(DP, defaults, sizeof defaults);
    }
    if (U) U[0] = 0.0;
    if (SP) {
        SP[0] = const_cast<char *>(TM_STRING_START);
        SP[1] = const_cast<char *>(longStartText().c_str());
    }
}

std::atomic<long> testModelPasses{0};
std::atomic<int> testModelOutOfMemoryAt{-1};

void modelEvaluate(DSBLOCK_PARAMS) {
    testModelPasses.fetch_add(1, std::memory_order_relaxed);
    if (*demand == testModelOutOfMemoryAt.load(std::memory_order_relaxed))
        raiseOutOfMemory("Memory allocation error\n");
    evaluate(DSBLOCK_ARGS);
    // The sequencer hands the terminate word to the driver.
    if (md->terminateWord != 0 && *QiErr == 0) *QiErr = md->terminateWord;
}

void checkDiscreteChanges(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                          double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                          ModelData *md, int32_t kind, int32_t logging) {}

void homotopySaveRestore(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                         double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                         ModelData *md, int32_t flag) {
    if (flag == 1)
        mdHomotopySaved(md, 1)[1] = W[TM_W_HOMOTOPY];
    else if (md->homotopyRestore == 1)
        W[TM_W_HOMOTOPY] = mdHomotopySaved(md, 2)[1];
    else
        mdHomotopySaved(md, 2)[1] = W[TM_W_HOMOTOPY];
}

const ModelDescriptor modelDescriptor = {
    /* guid */ TESTMODEL_GUID,
    /* identifier */ TESTMODEL_IDENTIFIER,
    /* layout */ &modelLayout,
    /* dimensions */ modelDimensions,
    /* runtimeDimensions */ modelRuntimeDimensions,
    /* outputDimensions */ modelOutputDimensions,
    /* evaluate */ modelEvaluate,
    /* declare */ modelDeclare,
    /* homotopySaveRestore */ homotopySaveRestore,
    /* jacobianGroups */ nullptr,
    /* externalLibraries */ nullptr,
    /* booleanResets */ nullptr,
    /* booleanResetCount */ 0,
    /* unequalCrossingPairs */ nullptr,
    /* initialOnlyRelations */ nullptr,
    /* integerReferences */ nullptr,
    /* booleanReferences */ nullptr,
    /* initialParameters */ nullptr,
    /* sampleStarts */ nullptr,
    /* literalConstants */ nullptr,
    /* indicatorsAlone */ false,
    /* timeTableRelocated */ nullptr,
    /* tunableDelays */ nullptr,
    /* delayedValueParameters */ nullptr,
};
