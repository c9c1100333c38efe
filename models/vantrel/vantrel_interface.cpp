// Generated model code of the pump-and-valve circuit: dimensions, start
// values, homotopy save/restore and the part sequencer.
#include <algorithm>
#include <cmath>

#include "vantrel_model.h"
#include "vantrel_variables.h"

// Reports the model's array sizes to the host in several call shapes, fills the parameter defaults
// and state starts from the variable table, keeps the flow-loop unknown W[31] across homotopy
// steps, and starts the evaluation of the single part. The dimension functions only write fixed
// counts and read nothing. The evaluation runs only while no restart is pending and any earlier
// error is the terminated one.
const int32_t vantrelNonlinearSystems = VANTREL_NNONLINEAR_SYSTEMS;

// Every pointer is written and none is read: crossing control is always 2, the unread slot is 1
// and the four trailing slots are 0.
void modelDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                     int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                     int32_t *zero2, int32_t *nExtra1, int32_t *nExtra2) {
    *nX = VANTREL_NX;
    *unread = 1;
    *nU = VANTREL_NU;
    *nY = VANTREL_NY;
    *nW = VANTREL_NW;
    *nDP = VANTREL_NDP;
    *nSP = VANTREL_NSP;
    *nCrossingControl = 2;
    *nRelations = VANTREL_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
    *nExtra1 = 0;
    *nExtra2 = 0;
}

// Gives the same values as modelDimensions, without the two extra counts.
void modelRuntimeDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                            int32_t *nDP, int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations,
                            int32_t *zero1, int32_t *zero2) {
    *nX = VANTREL_NX;
    *unread = 1;
    *nU = VANTREL_NU;
    *nY = VANTREL_NY;
    *nW = VANTREL_NW;
    *nDP = VANTREL_NDP;
    *nSP = VANTREL_NSP;
    *nCrossingControl = 2;
    *nRelations = VANTREL_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

// Gives the same values as modelDimensions, without the string-parameter and crossing-control
// counts.
void modelOutputDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                           int32_t *nDP, int32_t *nRelations, int32_t *zero1, int32_t *zero2) {
    *nX = VANTREL_NX;
    *unread = 1;
    *nU = VANTREL_NU;
    *nY = VANTREL_NY;
    *nW = VANTREL_NW;
    *nDP = VANTREL_NDP;
    *nRelations = VANTREL_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

// The time-event count goes to the slot named nModelFlagsMinus1, and the slot named further is
// always 2.
void modelDataDimensions(int32_t *nRelations, int32_t *nModelFlagsMinus1, int32_t *zero,
                         int32_t *nExternalObjects, int32_t *nStringVariables, int32_t *nModelReals,
                         int32_t *further, int32_t *nNonlinearSystems, int32_t *nDiscrete, int32_t *nRestore) {
    *nRelations = VANTREL_NRELATIONS;
    *nModelFlagsMinus1 = VANTREL_NTIME_EVENTS;
    *zero = 0;
    *nExternalObjects = 0;
    *nStringVariables = 0;
    *nModelReals = VANTREL_NMODEL_REALS;
    *further = 2;
    *nNonlinearSystems = VANTREL_NNONLINEAR_SYSTEMS;
    *nDiscrete = VANTREL_NDISCRETE;
    *nRestore = VANTREL_NRECORDED;
}

// The start values and defaults come from the variable table, the one place
// they are written (the model description takes them from there too).
static_assert(vantrel::kStateCount == VANTREL_NX && vantrel::kParameterCount == VANTREL_NDP &&
                  vantrel::kInputCount == VANTREL_NU,
              "the variable table and the model's counts disagree");

// The full tables are copied, so DP and X must hold kParameterCount and kStateCount values, which
// the static_assert ties to VANTREL_NDP and VANTREL_NX. A null pointer skips that array.
void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t a,
                  int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, void *information) {
    // U and SP are never written: the circuit has neither inputs nor string
    // parameters.
    if (DP) std::copy(vantrel::kParameterDefaults.begin(), vantrel::kParameterDefaults.end(), DP);
    if (X) std::copy(vantrel::kStateStarts.begin(), vantrel::kStateStarts.end(), X);
}

void homotopySaveRestore(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                         double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                         ModelData *md, int32_t flag) {
    // A nonzero flag saves W[31] into entry 1 of saved slot 1. With flag 0, W[31] is put back from
    // slot 2 when a restore is asked for, and is otherwise stored into slot 2.
    if (flag != 0) {
        mdHomotopySaved(md, 1)[1] = W[31];
    } else if (md->homotopyRestore) {
        W[31] = mdHomotopySaved(md, 2)[1];
    } else {
        mdHomotopySaved(md, 2)[1] = W[31];
    }
}

void modelEvaluateParts(DSBLOCK_PARAMS) {
    if (md->restartWord == 0 && (*QiErr == 0 || *QiErr == QIERR_TERMINATED)) modelEvaluatePart1(DSBLOCK_ARGS);
    // This runs even when the part was skipped, so a termination request replaces whatever QiErr
    // holds.
    if (md->terminateWord != 0) *QiErr = md->terminateWord;
}
