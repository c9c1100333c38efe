// Generated model code of the pump-and-valve circuit: dimensions,
// start values, the part sequencer, homotopy save/restore and the shared
// relation and ramp blocks.
#include <cmath>

#include "vantrel_model.h"
#include "solvers/relations.h"
#include "solvers/time_events.h"

const int32_t vantrelNonlinearSystems = VANTREL_NNONLINEAR_SYSTEMS;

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

void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t a,
                  int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, void *information) {
    if (DP) {
        DP[0] = 1.0;
        DP[1] = 1.0;
        DP[2] = 1.0;
        DP[3] = 1.0;
        DP[4] = 1.0;
        DP[5] = 293.15;
        DP[6] = 0.0;
        DP[7] = 1.0;
        DP[8] = 2.0;
        DP[9] = 2.0;
        DP[10] = 0.0;
        DP[11] = 1.0;
        DP[12] = 1.0;
        DP[13] = 0.01;
        DP[14] = 1.0;
        DP[15] = 10.0;
        DP[16] = 0.0;
        DP[17] = 1.0;
    }
    if (X) X[0] = 0.0;
    if (DP) {
        DP[18] = 0.1;
        DP[19] = 1.0;
        DP[20] = 1.0;
        DP[21] = 0.0;
        DP[22] = 0.0;
        DP[23] = 9.80665;
        DP[24] = 0.0;
        DP[25] = 0.1;
    }
    if (X) X[1] = 0.0;
    if (DP) {
        DP[26] = 293.15;
        DP[27] = 0.0;
        DP[28] = 10.0;
        DP[29] = 1.0;
        DP[30] = 50.0;
    }
    if (X) X[2] = 0.0;
    if (DP) {
        DP[31] = 0.5;
        DP[32] = 0.1;
        DP[33] = 0.5;
        DP[34] = 0.4;
        DP[35] = 0.5;
        DP[36] = 0.1;
        DP[37] = 0.5;
        DP[38] = 0.9;
    }
}

void homotopySaveRestore(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                         double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                         ModelData *md, int32_t flag) {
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
    if (md->terminateWord != 0) *QiErr = md->terminateWord;
}

double vantrelRelation1(ModelData *md, double *W, double *Z, int32_t *IUSER) {
    mdRelScale(md)[1] = W[98] > 1 ? W[98] : (-W[98] > 1 ? -W[98] : 1);
    mdRelDifference(md)[1] = W[98] - 0.1;
    if (md->eventEvaluation)
        relationEvent(md, "pipe.V_flow > 0.1", "(pipe.V_flow)-(0.1)", 1, IUSER[IUSER_LOG_FLAGS], 0, 0);
    Z[0] = mdRelDifference(md)[1] - mdRelEpsilon(md)[1];
    Z[1] = Z[0];
    mdRelActive(md)[1] = 1;
    return mdRelMemory(md)[1];
}

double vantrelRelation2(ModelData *md, double *W, double *Z, int32_t *IUSER) {
    mdRelScale(md)[2] = W[98] > 1 ? W[98] : (-W[98] > 1 ? -W[98] : 1);
    mdRelDifference(md)[2] = W[98] + 0.1;
    if (md->eventEvaluation)
        relationEvent(md, "pipe.V_flow < -0.1", "(pipe.V_flow)-(-0.1)", 2, IUSER[IUSER_LOG_FLAGS], 1, 0);
    Z[2] = mdRelDifference(md)[2] - mdRelEpsilon(md)[2];
    Z[3] = Z[2];
    mdRelActive(md)[2] = 1;
    return mdRelMemory(md)[2];
}

// Logging switch of the time events: event logging on, and outside the
// initialisation unless its events are logged too.
static int timeEventLogging(ModelData *md, int32_t *IUSER) {
    int32_t flags = IUSER[IUSER_LOG_FLAGS];
    return (flags & LOG_FLAG_EVENTS) && (md->initializing == 0 || (flags & LOG_FLAG_EVENTS_INITIALIZATION));
}

double vantrelSpeedRamp(ModelData *md, double *DP, double *DUSER, int32_t *IUSER) {
    int32_t *mf = mdModelFlags(md);
    if (md->initializing || md->eventEvaluation) {
        timeEventRelation(DP[34], 1, md, md->time, DUSER[DUSER_TIME_SCALE], &md->eventIterationRequest,
                          &md->discreteChangeFlag, timeEventLogging(md, IUSER), md->eventPhase,
                          &mf[MF_SPEED_RAMP_START]);
        if (mf[MF_SPEED_RAMP_START])
            timeEventRelation(DP[34] + DP[32], 1, md, md->time, DUSER[DUSER_TIME_SCALE],
                              &md->eventIterationRequest, &md->discreteChangeFlag, timeEventLogging(md, IUSER),
                              md->eventPhase, &mf[MF_SPEED_RAMP_END]);
    }
    if (mf[MF_SPEED_RAMP_START] == 0) return 0.0;
    if (mf[MF_SPEED_RAMP_END] == 0)
        return checkedDivide((md->time - DP[34]) * DP[31], "(time-speedRamp.startTime)*speedRamp.height", DP[32],
                             "speedRamp.duration");
    return DP[31];
}

double vantrelValveRamp(ModelData *md, double *DP, double *DUSER, int32_t *IUSER) {
    int32_t *mf = mdModelFlags(md);
    if (md->initializing || md->eventEvaluation) {
        timeEventRelation(DP[38], 1, md, md->time, DUSER[DUSER_TIME_SCALE], &md->eventIterationRequest,
                          &md->discreteChangeFlag, timeEventLogging(md, IUSER), md->eventPhase,
                          &mf[MF_VALVE_RAMP_START]);
        if (mf[MF_VALVE_RAMP_START])
            timeEventRelation(DP[38] + DP[36], 1, md, md->time, DUSER[DUSER_TIME_SCALE],
                              &md->eventIterationRequest, &md->discreteChangeFlag, timeEventLogging(md, IUSER),
                              md->eventPhase, &mf[MF_VALVE_RAMP_END]);
    }
    if (mf[MF_VALVE_RAMP_START] == 0) return 0.0;
    if (mf[MF_VALVE_RAMP_END] == 0)
        return checkedDivide((md->time - DP[38]) * DP[35], "(time-valveRamp.startTime)*valveRamp.height", DP[36],
                             "valveRamp.duration");
    return DP[35];
}

double vantrelValveCharacteristic(double *DP, double *W) {
    if (DP[10] != 0)
        return DP[13] + checkedDivide((1 - DP[13]) * W[86], "(1-valve.kv0)*valve.yLim", DP[11], "valve.y1");
    double r = checkedReciprocal(DP[13], "valve.kv0");
    if (r <= 0) reportDomainError("1/valve.kv0", r, "Modelica.Math.log");
    double exponent = checkedDivide(std::log(r) * W[86], "log(1/valve.kv0)*valve.yLim", DP[11], "valve.y1");
    return DP[13] * std::exp(exponent < 690.8 ? exponent : 690.8);
}
