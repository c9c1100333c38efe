// The model's top function and the constant block: the literal constants,
// string constants and discrete start values written while an initial call
// opens the block, and the sequencer of the twenty parts.
#include "korbisan2_model.h"

void modelEvaluate(DSBLOCK_PARAMS) {
    // The constant block: open in the passes of an initial call before its
    // further event passes (eventPhase below 3); it stays open into parts 1
    // to 4, which write the rest of the constants.
    if (openInitialisationBlock(md, initialGuard(md), level))
        storeConstants(W, korbisan2ConstantBlock, KORBISAN2_NCONSTANT_BLOCK_STORES);
    modelEvaluateParts(DSBLOCK_ARGS);
    partExit(md, QiErr);
}

// Outside initialisation and parameter changes, with the constant block
// closed, parts 1 to 17 come down to part 10's check of the discrete
// variables between their part exits (each passes the terminate word to
// QiErr, and nothing else runs between them); every block they open ends
// closed. Passing over their guards saves the calls of seventeen parts in
// every evaluation.
namespace {
void closedInitialisationParts(DSBLOCK_PARAMS) {
    partExit(md, QiErr);
    if (!partMayRun(md, QiErr)) return;
    md->blockActive = 1;
    checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 0, 0);
    md->blockActive = 0;
    partExit(md, QiErr);
}
}  // namespace

void modelEvaluateParts(DSBLOCK_PARAMS) {
    if (md->restartWord == 0 && (*QiErr == QIERR_OK || *QiErr == QIERR_TERMINATED)) {
        if (md->blockActive == 0 && initialisationBlocksClosed(md)) {
            closedInitialisationParts(DSBLOCK_ARGS);
        } else {
            modelEvaluatePart1(DSBLOCK_ARGS);
            modelEvaluatePart2(DSBLOCK_ARGS);
            modelEvaluatePart3(DSBLOCK_ARGS);
            modelEvaluatePart4(DSBLOCK_ARGS);
            modelEvaluatePart5(DSBLOCK_ARGS);
            modelEvaluatePart6(DSBLOCK_ARGS);
            modelEvaluatePart7(DSBLOCK_ARGS);
            modelEvaluatePart8(DSBLOCK_ARGS);
            modelEvaluatePart9(DSBLOCK_ARGS);
            modelEvaluatePart10(DSBLOCK_ARGS);
            modelEvaluatePart11(DSBLOCK_ARGS);
            modelEvaluatePart12(DSBLOCK_ARGS);
            modelEvaluatePart13(DSBLOCK_ARGS);
            modelEvaluatePart14(DSBLOCK_ARGS);
            modelEvaluatePart15(DSBLOCK_ARGS);
            modelEvaluatePart16(DSBLOCK_ARGS);
            modelEvaluatePart17(DSBLOCK_ARGS);
        }
        modelEvaluatePart18(DSBLOCK_ARGS);
        modelEvaluatePart19(DSBLOCK_ARGS);
        modelEvaluatePart20(DSBLOCK_ARGS);
    }
    partExit(md, QiErr);
}

// Parts 1 to 4 continue the constant block. None of their writes reads an
// array, so the literal stores come as one table; the string constants and
// the discrete start values follow in their parts.

void modelEvaluatePart1(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        storeConstants(W, korbisan2ConstantParts, KORBISAN2_NCONSTANT_PART_STORES);
        setStringVariable(md, "SimpleAir", 12);
        setStringVariable(md, "SimpleLiquidWater", 13);
        setStringVariable(md, "NoName", 0);
        setStringVariable(md, "NoName", 1);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart2(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        setStringVariable(md, "HC_Vitoronic_Day25_Night10", 2);
        for (int k = 3; k <= 6; ++k) setStringVariable(md, "NoName", k);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart3(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        setStringVariable(md, "HC_Vitoronic_Day25_Night10", 7);
        setStringVariable(md, "NoName", 8);
        setStringVariable(md, "NoName", 9);
        setStringVariable(md, "HC_Vitoronic_Day25_Night10", 10);
        setStringVariable(md, "HC_Vitoronic_Day25_Night10", 11);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart4(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        // Start values of discrete state.
        for (int k : {6, 8, 17, 24, 40, 42}) whenState(md)[k] = 83680.0;
    }
    partExit(md, QiErr);
}
