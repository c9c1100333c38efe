// Parts 5 to 20 of the heat-pump model. Their parameter, initialisation and
// level blocks are not in place yet: each part keeps its frame (work only
// without a pending restart and with QiErr 0 or -999; terminateWord to QiErr
// on the way out), and the last part its closing statements, so that the
// event iteration of the driver works from the first call.
#include "korbisan2_initial_calendar.h"
#include "korbisan2_model.h"
#include "support/thread_context.h"

#define KORBISAN2_FRAME_ONLY_PART(n)                  \
    void modelEvaluatePart##n(DSBLOCK_PARAMS) {       \
        partExit(md, QiErr);                          \
    }

// The initial equations, as far as they are in place.
void modelEvaluatePart17(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr)) korbisan2::initialCalendarBlocks(md, level, DP, W, Z, IUSER);
    if (partMayRun(md, QiErr)) korbisan2::initialStartBlocks(md, level, DP, W, X, Z, U, IUSER);
    partExit(md, QiErr);
}
KORBISAN2_FRAME_ONLY_PART(18)
KORBISAN2_FRAME_ONLY_PART(19)

void modelEvaluatePart20(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr)) {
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
