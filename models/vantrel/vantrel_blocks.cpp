// Generated model code of the pump-and-valve circuit: the blocks that several
// parts share: the two friction relations, the speed and valve ramps with
// their time events, and the valve characteristic.
#include <cmath>

#include "vantrel_model.h"
#include "solvers/relations.h"
#include "solvers/time_events.h"

// Relation pipe.V_flow > 0.1 on W[98]. The scale is the larger of |W[98]| and 1: W[98] = -3 gives
// 3, and 0.5 gives 1. The difference W[98] - 0.1, less the relation's epsilon, goes to both
// crossing slots Z[0] and Z[1]. The returned value is the relation's memory, not a fresh
// comparison.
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

// Mirror of relation 1 for pipe.V_flow < -0.1: the difference is W[98] + 0.1, and the crossing
// slots are Z[2] and Z[3].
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

// The speed ramp is 0 before the start time DP[34], then (time - DP[34]) * DP[31] / DP[32], then
// the height DP[31]. For example, start 1, duration 2 and height 10 give 5 at time 2. The two
// flags in the model flags are only updated at initialisation or at an event, and they keep their
// values in between. The end event is only tested once the start flag is set.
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

// The same ramp for the valve, with start DP[38], duration DP[36] and height DP[35].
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

// With DP[10] nonzero the characteristic is linear: kv0 + (1 - kv0) * yLim / y1. Otherwise it is
// kv0 * exp(log(1/kv0) * yLim / y1), which goes from kv0 at yLim = 0 to 1 at yLim = y1. For kv0 =
// 0.01 the exponent at yLim = y1 is log 100, so the result is 1. The exponent is capped at 690.8,
// so exp stays finite.
double vantrelValveCharacteristic(double *DP, double *W) {
    if (DP[10] != 0)
        return DP[13] + checkedDivide((1 - DP[13]) * W[86], "(1-valve.kv0)*valve.yLim", DP[11], "valve.y1");
    double r = checkedReciprocal(DP[13], "valve.kv0");
    if (r <= 0) reportDomainError("1/valve.kv0", r, "Modelica.Math.log");
    double exponent = checkedDivide(std::log(r) * W[86], "log(1/valve.kv0)*valve.yLim", DP[11], "valve.y1");
    return DP[13] * std::exp(exponent < 690.8 ? exponent : 690.8);
}
