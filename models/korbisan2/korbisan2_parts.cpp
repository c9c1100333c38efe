// Parts 17 to 20 of the heat-pump model: the sequence of their blocks. Each
// part keeps its frame (work only without a pending restart and with QiErr 0
// or -999; terminateWord to QiErr on the way out); a block function that
// returns false ends its part.
#include "korbisan2_blocks.h"
#include "korbisan2_initial_calendar.h"
#include "korbisan2_model.h"
#include "support/thread_context.h"

void modelEvaluatePart17(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr)) korbisan2::initialCalendarBlocks(md, level, DP, W, Z, IUSER);
    if (partMayRun(md, QiErr)) korbisan2::initialStartBlocks(md, level, DP, W, X, Z, U, IUSER);
    if (partMayRun(md, QiErr) && korbisan2::initialControllerBlock(DSBLOCK_ARGS) &&
        korbisan2::initialPumpBlocks(DSBLOCK_ARGS))
        korbisan2::initialHeatFlowBlocks(DSBLOCK_ARGS);
    partExit(md, QiErr);
}

void modelEvaluatePart18(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && korbisan2::initializationEndBlocks(DSBLOCK_ARGS) &&
        korbisan2::level1Block(DSBLOCK_ARGS))
        korbisan2::level2Part18(DSBLOCK_ARGS);
    partExit(md, QiErr);
}

void modelEvaluatePart19(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && korbisan2::level2Part19(DSBLOCK_ARGS)) korbisan2::level3Part19(DSBLOCK_ARGS);
    partExit(md, QiErr);
}

void modelEvaluatePart20(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && korbisan2::level3Part20(DSBLOCK_ARGS)) {
        // Whether or not the level-3 block was open: the discrete-change check
        // decides whether the event iteration goes on.
        md->blockActive = 1;
        checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1,
                             md->inlineIntegration != 0 && IUSER[IUSER_MODEL_WORD4] != 0 &&
                                 *demand == DEMAND_CROSSINGS);
        resetAfterStatement();
    }
    partExit(md, QiErr);
}
