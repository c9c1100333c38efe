// The model functions of the Vantrel unit called directly, as the driver
// calls them: dimensions, start values, homotopy save and restore, the part
// sequencer and the evaluation levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "declared_starts.h"
#include "model_units.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "support/thread_context.h"

// Declared here so the tests can call the part sequencer directly, with the same DSBLOCK parameter
// list as the driver.
void modelEvaluateParts(DSBLOCK_PARAMS);

namespace {

// The arrays of one instance and its ModelData block, evaluated through the
// driver.
struct ModelRun {
    // Each array has at least one slot beyond the counts the dimension functions report. The
    // declare test relies on such a spare slot staying untouched.
    std::vector<double> X = std::vector<double>(4, 0.0), DP = std::vector<double>(40, 0.0),
                        F = std::vector<double>(4, 0.0), Y = std::vector<double>(4, 0.0),
                        W = std::vector<double>(155, 0.0), Z = std::vector<double>(5, 0.0),
                        DUSER = std::vector<double>(DUSER_SIZE, 0.0);
    std::vector<int32_t> IUSER = std::vector<int32_t>(IUSER_SIZE, 0);
    // Owned by this run: allocated in the constructor and freed in the destructor.
    ModelData *md;
    // Starts at -1; DEMAND_INITIALIZE sets it to 0, as the initialisation test checks.
    int32_t level = -1;
    double time = 0;
    int32_t QiErr = 0;

    ModelRun() {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the round-up: a
        // size of 100 becomes (100 + 15) / 16 * 16 = 112.
        md = static_cast<ModelData *>(std::aligned_alloc(16, (modelDataSize() + 15) / 16 * 16));
        initModelData(md);
        // Points the block at this run's own DUSER and IUSER, so instances do not share user
        // arrays.
        md->duser = DUSER.data();
        md->iuser = IUSER.data();
        // Writes the start states and parameters into X and DP; the other arrays are not passed.
        modelDeclare(X.data(), DP.data(), nullptr, nullptr, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }
    ~ModelRun() {
        // The block is reset before its memory is released with free, the counterpart of
        // aligned_alloc.
        resetModelData(md);
        std::free(md);
    }
    int32_t call(int32_t demand) {
        // Cleared first so that an error word from an earlier call cannot be mistaken for one from
        // this call.
        QiErr = 0;
        dsblock_(&demand, &level, &time, X.data(), nullptr, nullptr, DP.data(), nullptr, nullptr, F.data(), Y.data(),
                 W.data(), Z.data(), DUSER.data(), IUSER.data(), nullptr, md, &QiErr);
        return QiErr;
    }
    // modelEvaluate alone, bound to this block as the driver binds it.
    void evaluate(int32_t demand) {
        // modelEvaluate is called without the driver, so the binding and the time that the driver
        // would set are set here.
        setCurrentModelData(md);
        md->time = time;
        QiErr = 0;
        modelEvaluate(&demand, &level, &time, X.data(), nullptr, nullptr, DP.data(), nullptr, nullptr, F.data(),
                      Y.data(), W.data(), Z.data(), DUSER.data(), IUSER.data(), nullptr, md, &QiErr);
    }
};

TEST(VantrelModel, DimensionFunctionsReportTheCounts) {
    int32_t d[13];
    std::memset(d, -1, sizeof d);
    modelDimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10], &d[11], &d[12]);
    // Prefilling with -1 exposes any count a function leaves unwritten. The leading counts 3, 1,
    // 0, 3, 154 and 39 must agree across all four functions.
    EXPECT_EQ(std::vector<int32_t>(d, d + 13), (std::vector<int32_t>{3, 1, 0, 3, 154, 39, 0, 2, 2, 0, 0, 0, 0}));
    std::memset(d, -1, sizeof d);
    modelRuntimeDimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]);
    EXPECT_EQ(std::vector<int32_t>(d, d + 11), (std::vector<int32_t>{3, 1, 0, 3, 154, 39, 0, 2, 2, 0, 0}));
    std::memset(d, -1, sizeof d);
    modelOutputDimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8]);
    EXPECT_EQ(std::vector<int32_t>(d, d + 9), (std::vector<int32_t>{3, 1, 0, 3, 154, 39, 2, 0, 0}));
    std::memset(d, -1, sizeof d);
    modelDataDimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9]);
    EXPECT_EQ(std::vector<int32_t>(d, d + 10), (std::vector<int32_t>{2, 4, 0, 0, 0, 120, 2, 2, 2, 8}));
    const ModelDataLayout *layout = modelDescriptor.layout;
    EXPECT_EQ(layout->nModelReals, 120);
    EXPECT_EQ(layout->nModelIntegers, 46);
    EXPECT_EQ(layout->nNonlinearDoubles, 10002);
    EXPECT_EQ(layout->nRelations, 2);
    // Only the guid's length is checked, not its content.
    EXPECT_EQ(std::strlen(modelDescriptor.guid), 38u);
    EXPECT_STREQ(modelDescriptor.identifier, "Vantrel");
}

TEST(VantrelModel, DeclareWritesOnlyTheArraysGiven) {
    // NaN marks every slot the call might write, and U holds 7 to show that a given input array is
    // left alone.
    std::vector<double> X(4, NAN), DP(40, NAN), U(2, 7.0);
    int32_t QiErr = 5;
    modelDeclare(X.data(), nullptr, U.data(), nullptr, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // With DP null, only the three states are written; the spare X[3], U and QiErr stay as they
    // were.
    EXPECT_EQ(X[0], 0.0);
    EXPECT_EQ(X[1], 0.0);
    EXPECT_EQ(X[2], 0.0);
    EXPECT_TRUE(std::isnan(X[3]));
    EXPECT_EQ(U[0], 7.0);
    EXPECT_EQ(QiErr, 5);
    std::fill(X.begin(), X.end(), NAN);
    modelDeclare(nullptr, DP.data(), nullptr, nullptr, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // All 39 parameters receive a start value and the spare DP[39] stays NaN; X, refilled with
    // NaN, proves that this call does not touch the states.
    for (int i = 0; i < 39; i++) EXPECT_FALSE(std::isnan(DP[i])) << i;
    EXPECT_TRUE(std::isnan(DP[39]));
    EXPECT_EQ(DP[5], 293.15);
    EXPECT_EQ(DP[13], 0.01);
    EXPECT_EQ(DP[23], 9.80665);
    EXPECT_EQ(DP[38], 0.9);
    EXPECT_TRUE(std::isnan(X[0]));
}

TEST(VantrelModel, DeclareWritesTheStartValuesOfTheModelDescription) {
    // Compares every declared start value with the model description, using the counts 3, 39 and 0
    // that match modelDimensions.
    expectDeclareMatchesDescription(modelUnit("Vantrel").modelDescription, modelDeclare, 3, 39, 0);
}

TEST(VantrelModel, HomotopySaveRestoreMovesOnlyThePumpFlow) {
    ModelRun run;
    run.W[31] = 0.25;
    std::vector<double> before = run.W;
    // With the last argument 1, the present W[31] is stored at index 1 of set 1 and W is left
    // unchanged; set 2 is still zero.
    homotopySaveRestore(&run.time, run.X.data(), nullptr, nullptr, run.DP.data(), nullptr, nullptr, run.F.data(),
                        run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(), run.IUSER.data(), nullptr, run.md, 1);
    EXPECT_EQ(run.W, before);
    EXPECT_EQ(mdHomotopySaved(run.md, 1)[1], 0.25);
    EXPECT_EQ(mdHomotopySaved(run.md, 2)[1], 0.0);
    // Without the restore flag the present value is saved in set 2 ...
    run.md->homotopyRestore = 0;
    homotopySaveRestore(&run.time, run.X.data(), nullptr, nullptr, run.DP.data(), nullptr, nullptr, run.F.data(),
                        run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(), run.IUSER.data(), nullptr, run.md, 0);
    EXPECT_EQ(mdHomotopySaved(run.md, 2)[1], 0.25);
    // ... and with it set 2 comes back.
    run.W[31] = 9.0;
    run.md->homotopyRestore = 1;
    homotopySaveRestore(&run.time, run.X.data(), nullptr, nullptr, run.DP.data(), nullptr, nullptr, run.F.data(),
                        run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(), run.IUSER.data(), nullptr, run.md, 0);
    EXPECT_EQ(run.W[31], 0.25);
}

TEST(VantrelModel, InitialisationSolvesTheFlowLoop) {
    ModelRun run;
    ASSERT_EQ(run.call(DEMAND_INITIALIZE), 0);
    // Initialisation lowers level from -1 to 0 and puts both temperature states at the ambient
    // 293.15.
    EXPECT_EQ(run.level, 0);
    EXPECT_EQ(run.X[0], 293.15);
    EXPECT_EQ(run.X[1], 293.15);
    // Pump, valve and pipe at speed 0.5 and opening 0.5: 0.5 - 1.5 V = 10 V^2.
    double v = (-1.5 + std::sqrt(2.25 + 20.0)) / 20.0;
    // The same flow appears at W[31] and at W[98], the flow that the outputs test uses to pick the
    // flow direction.
    EXPECT_NEAR(run.W[31], v, 1e-12);
    EXPECT_NEAR(run.W[98], v, 1e-12);
    // With both temperatures equal, der(heatCapacitor.T) = (10 - 1*0)/0.1 = 100, and
    // der(speed.phi) is the speed ramp's offset of 0.5.
    EXPECT_EQ(run.F[2], 0.5);
    EXPECT_EQ(run.F[1], 100.0);
    // Both crossing functions of a relation carry the same value.
    EXPECT_EQ(run.Z[0], run.Z[1]);
    EXPECT_EQ(run.Z[2], run.Z[3]);
    // With v of about 0.1608, Z[0] is about 0.0608, positive at the start.
    EXPECT_NEAR(run.Z[0], v - 0.1, 1e-9);
    // The next time event is the start of the speed ramp.
    EXPECT_EQ(run.DUSER[DUSER_NEXT_TIME_EVENT], 0.4);
}

TEST(VantrelModel, CrossingDemandRunsAllLevelsAndEventPhaseMinusOneNone) {
    ModelRun run;
    ASSERT_EQ(run.call(DEMAND_INITIALIZE), 0);
    run.md->eventEvaluation = 0;
    run.md->parametersChanged = 0;
    run.md->initializing = 0;
    run.md->eventPhase = 0;
    run.time = 0.1;
    run.level = 3;
    // Outputs and a derivative are set to NaN, so finite values afterwards prove that the crossing
    // demand also computed them.
    std::fill(run.Y.begin(), run.Y.begin() + 3, NAN);
    run.F[0] = NAN;
    run.evaluate(DEMAND_CROSSINGS);
    EXPECT_EQ(run.QiErr, 0);
    EXPECT_EQ(run.level, 3);
    EXPECT_FALSE(std::isnan(run.Y[0]));
    EXPECT_FALSE(std::isnan(run.F[0]));

    // With eventPhase -1 the same demand computes nothing: Y stays NaN and level stays at 0.
    run.md->eventPhase = -1;
    run.level = 0;
    std::fill(run.Y.begin(), run.Y.begin() + 3, NAN);
    run.evaluate(DEMAND_CROSSINGS);
    EXPECT_EQ(run.level, 0);
    EXPECT_TRUE(std::isnan(run.Y[0]));
}

TEST(VantrelModel, PartsRunOnlyWithoutAnErrorButCopyTheTerminateWord) {
    ModelRun run;
    ASSERT_EQ(run.call(DEMAND_INITIALIZE), 0);
    // modelEvaluateParts is called directly, so the block is bound here as the driver would bind
    // it.
    setCurrentModelData(run.md);
    run.md->eventEvaluation = 0;
    run.md->parametersChanged = 0;
    run.md->initializing = 0;
    int32_t demand = DEMAND_OUTPUTS;
    // An error on entry: nothing is evaluated, the terminate word still reaches QiErr.
    run.md->blockActive = 1;
    // W[79] = -1 serves as a marker: if it is unchanged afterwards, the part did not run.
    run.W[79] = -1.0;
    run.md->terminateWord = 7;
    run.QiErr = 1;
    modelEvaluateParts(&demand, &run.level, &run.time, run.X.data(), nullptr, nullptr, run.DP.data(), nullptr, nullptr,
                       run.F.data(), run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(), run.IUSER.data(),
                       nullptr, run.md, &run.QiErr);
    EXPECT_EQ(run.W[79], -1.0);
    EXPECT_EQ(run.QiErr, 7);
    // A terminated model (-999) still evaluates its part.
    run.md->terminateWord = 0;
    run.QiErr = -999;
    modelEvaluateParts(&demand, &run.level, &run.time, run.X.data(), nullptr, nullptr, run.DP.data(), nullptr, nullptr,
                       run.F.data(), run.Y.data(), run.W.data(), run.Z.data(), run.DUSER.data(), run.IUSER.data(),
                       nullptr, run.md, &run.QiErr);
    // The sum shows the part ran, and QiErr keeps -999 because the terminate word is now 0.
    EXPECT_EQ(run.W[79], run.W[97] + run.DP[24]);
    EXPECT_EQ(run.QiErr, -999);
}

// An idle pump (no speed) has no torque: the equation reads 1*tau = 0 and
// gives 0, whatever value was recorded before.
TEST(VantrelModel, IdlePumpHasNoTorque) {
    ModelRun run;
    run.DP[33] = 0.0;   // speedRamp.offset: der(speed.phi) = 0 until 0.4
    ASSERT_EQ(run.call(DEMAND_INITIALIZE), 0);
    EXPECT_EQ(run.F[2], 0.0);
    EXPECT_EQ(run.W[31], 0.0);
    EXPECT_EQ(run.W[30], 0.0);
    mdRestoreSet(run.md, 1)[6] = 123.0;   // recorded idealPump.flange_a.tau
    run.time = 0.2;
    run.level = 0;
    // At t = 0.2, before the speed ramp starts, the torque must come out 0 rather than the 123
    // planted in restore set 1.
    ASSERT_EQ(run.call(DEMAND_AUXILIARIES), 0);
    EXPECT_EQ(run.W[51], 0.0);
    EXPECT_EQ(run.W[149], 0.0);
}

}  // namespace
