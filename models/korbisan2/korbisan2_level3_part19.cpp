// Level 3, first half (part 19): the room air's density and pressure with
// their range checks, the temperature checks of the four water volumes, the
// second time-table clause, the two clauses of the new-year relation, the
// stream mixing at the radiator inlet and the source connection, and the
// daily calendar sample.
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_air_medium.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_level3.h"
#include "korbisan2_when.h"
#include "solvers/builtins.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {

namespace {

const char *const kNewYearRelation =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal >= "
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[pre(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.yearIndex)+1]";
const char *const kNewYearDifference =
    "(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal)-(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[pre(heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.yearIndex)+1])";
const char *const kNewYearElement =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[pre(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.yearIndex)+1]";

// a*x = b solved in place, x starting from its last extrapolated value. A
// coefficient that is always zero (flag 3) is an error whatever b is; one
// that is zero here (flag 2) only with a non-zero b, otherwise x keeps its
// start value.
double scalarEquation(double start, double a, double b, const char *name, const char *bText, const char *aText,
                      int flag, const int32_t *IUSER) {
    if (a != 0) return b / a;
    if (flag == 3 || b != 0)
        reportSingularScalarSystem(name, bText, aText, b, a, flag);
    else if (IUSER[IUSER_LOG_FLAGS] & 0x1000)
        warnSingularScalarSystem(name, start);
    return start;
}

// Density, temperature and pressure of the room air with the medium's range
// checks; the upper temperature relation is evaluated only above the lower
// bound.
void roomAirMedium(ModelData *md, const double *X, double *W, double *Z, const int32_t *IUSER) {
    double *extrapolated = extrapolationLast(md);
    double *doubles = modelDoubles(md);

    W[36] = scalarEquation(extrapolated[8], -W[52], -X[0], "vol.dynBal.medium.d", " -vol.dynBal.m",
                           " -vol.dynBal.fluidVolume", 3, IUSER);
    W[18] = -1005.4500000000002 * (298.15 - X[1]);
    W[37] = -0.0009945795414988312 * (-299774.9175 - W[18]);

    checkAirTemperature(md, Z, IUSER, W);

    doubles[410] = 287.0508037566665 * W[37];
    doubles[411] = reciprocal(doubles[410], "287.0508037566665*vol.dynBal.medium.T");
    W[35] = scalarEquation(extrapolated[9], -doubles[411], -W[36], "vol.dynBal.medium.p", " -vol.dynBal.medium.d",
                           " -1.0/(287.0508037566665*vol.dynBal.medium.T)", 2, IUSER);

    checkAirPressure(md, Z, IUSER, W);
}

struct WaterVolume {
    int t, h;
    const char *prefix;
    const char *lowText, *highText;
};

const WaterVolume kWaterVolumes[] = {
    {1091, 631, "In Korbisan.heatPumpSystem.heatPump.con.vol.dynBal.medium: Temperature T = ",
     "noEvent(heatPumpSystem.heatPump.con.vol.dynBal.medium.T >= 272.15)",
     "noEvent(heatPumpSystem.heatPump.con.vol.dynBal.medium.T <= 403.15)"},
    {1228, 633, "In Korbisan.heatPumpSystem.heatPump.eva.vol.dynBal.medium: Temperature T = ",
     "noEvent(heatPumpSystem.heatPump.eva.vol.dynBal.medium.T >= 272.15)",
     "noEvent(heatPumpSystem.heatPump.eva.vol.dynBal.medium.T <= 403.15)"},
    {1547, 630, "In Korbisan.heatPumpSystem.pumSin.vol.dynBal.medium: Temperature T = ",
     "noEvent(heatPumpSystem.pumSin.vol.dynBal.medium.T >= 272.15)",
     "noEvent(heatPumpSystem.pumSin.vol.dynBal.medium.T <= 403.15)"},
    {1942, 632, "In Korbisan.heatPumpSystem.pumSou.vol.dynBal.medium: Temperature T = ",
     "noEvent(heatPumpSystem.pumSou.vol.dynBal.medium.T >= 272.15)",
     "noEvent(heatPumpSystem.pumSou.vol.dynBal.medium.T <= 403.15)"},
};

// "<prefix><T> K exceeded its <bound> allowed value of <degC> degC (<K> Kelvin) ..."
const char *waterMessage(const char *prefix, double t, const char *bound, const char *celsius, const char *kelvin) {
    return concatString(
        concatString(concatString(concatString(concatString(prefix, realText(t)), bound), celsius), " degC ("),
        concatString(concatString(kelvin, " Kelvin) as required from medium model \""),
                     concatString("AixLib.Media.Water", "\".")));
}

// The water temperatures from their specific enthalpies, checked against
// the medium's range without events. The air's pressure check before has
// reset the statement and a check that holds allocates nothing, so only a
// failed check resets it.
void waterTemperatures(double *W) {
    for (const WaterVolume &v : kWaterVolumes) {
        W[v.t] = -0.0002390057361376673 * (-1142859.5999999999 - W[v.h]);
        if (!(W[v.t] >= 272.15)) {
            const int ok = W[v.t] >= 272.15 ? 1 : 0;
            assertCondition(ok, v.lowText,
                            waterMessage(v.prefix, W[v.t], " K exceeded its minimum allowed value of ", "-1",
                                         "272.15"));
            resetAfterStatement();
        }
        if (!(W[v.t] <= 403.15)) {
            const int ok = W[v.t] <= 403.15 ? 1 : 0;
            assertCondition(ok, v.highText,
                            waterMessage(v.prefix, W[v.t], " K exceeded its maximum allowed value of ", "130",
                                         "403.15"));
            resetAfterStatement();
        }
    }
}

// The time table's next event as a time event: time >= pre(nextTimeEvent).
void timeTableRelation(ModelData *md, const double *DUSER, const int32_t *IUSER, bool log) {
    timeEventRelation(discretePre(md)[8], 0, md, modelTime(md), DUSER[3], &iterateAgain(md), nullptr, log ? 1 : 0,
                      md->eventPhase, &timeRelationMemory(md)[0]);
}

// The time table's second clause: the next event becomes the table's
// next event when there is one.
void timeTableClause(ModelData *md, double *W, const double *DUSER, const int32_t *IUSER) {
    const int32_t flags = IUSER[IUSER_LOG_FLAGS];
    armAtInitialCall(md, 4, [&] {
        timeTableRelation(md, DUSER, IUSER, (flags & 0x6) == 0x6);
        return timeRelationMemory(md)[0] != 0;
    });
    if (initialCall(md) != 0 || md->eventEvaluation != 0)
        timeTableRelation(md, DUSER, IUSER, (flags & 0x2) && (initialCall(md) == 0 || (flags & 0x4)));
    WhenClause clause;
    if (whenFires(md, 4, timeRelationMemory(md)[0] != 0, clause)) W[83] = W[84] < 1e60 ? W[84] : 1e60;
}

// The year index advances at each new year; a year past the calendar's last
// is refused in the second clause.
void newYearClauses(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    armAtInitialCall(md, 5, [&] { return newYearRelation(md, W, Z, IUSER); });
    WhenClause advance;
    if (whenFires(md, 5, newYearRelation(md, W, Z, IUSER), advance)) W[3382] = discretePre(md)[0] + 1;
    endStatement();
    resetAfterStatement();

    armAtInitialCall(md, 6, [&] { return newYearRelation(md, W, Z, IUSER); });
    WhenClause check;
    if (whenFires(md, 6, newYearRelationAgain(md, W, Z, IUSER), check) && !(W[3382] <= 22))
        assertCondition(W[3382] <= 22 ? 1 : 0,
                        "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.yearIndex <= 22",
                        "Index out of range for epoch vector: timeStampsNewYear needs to be extended beyond the year "
                        "2032");
    endStatement();
    resetAfterStatement();
}

void streamValues(double *W, double *when) {
    when[46] = W[632];
    when[36] = W[89];
    when[32] = W[275];
    when[30] = W[204];
    when[44] = W[630];
    when[37] = W[346];
    when[39] = W[1358];
    when[29] = W[631];
    when[31] = W[88];
    when[33] = W[204];
    when[35] = W[275];
    when[34] = W[346];
    when[41] = W[1302];
    when[2] = W[631];
    when[3] = W[89];
    when[7] = W[1358];
    when[9] = W[1302];
    when[11] = W[1302];
    when[12] = W[88];
    when[13] = W[1358];
    when[16] = W[630];
    when[18] = W[630];
}

// The mixing factor of a connection: 1 above the small flow, a cubic blend
// from 0 below it.
double mixingFactor(double s, double small, double scale, double scale2) {
    if (s > small) return 1;
    if (s > 0) {
        const double u = scale * s;
        return u * u * (3 - scale2 * s);
    }
    return 0;
}

// The enthalpies mixed at the radiator inlet and at the source connection;
// below the small flow both directions count with a tiny flow each, so the
// mixed value stays defined without flow.
void streamMixing(const double *W, double *when, double *doubles) {
    doubles[412] = max2(-W[87], 0.0);
    when[50] = doubles[412] + doubles[402];
    when[51] = mixingFactor(when[50], 9.569377990430622e-11, 1.045e10, 2.09e10);
    const double alpha4 = when[51];
    doubles[413] = 1 - alpha4;
    doubles[414] = 9.569377990430622e-11 * (1 - alpha4);
    doubles[415] = alpha4 * doubles[412] + doubles[414];
    doubles[416] = alpha4 * doubles[402] + doubles[414];
    doubles[417] = doubles[415] + doubles[416];
    when[19] = divide(83680 * doubles[415] + doubles[416] * W[630],
                      "83680.0*(stream_alpha4*max( -rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha4))"
                      "+(stream_alpha4*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha4))*"
                      "heatPumpSystem.port_a1.h_outflow",
                      doubles[417],
                      "stream_alpha4*max( -rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha4)+"
                      "stream_alpha4*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha4)");
    when[20] = W[630];
    when[23] = W[632];
    when[25] = W[632];

    doubles[418] = max2(W[601], 0.0);
    doubles[419] = max2(-W[601], 0.0);
    when[52] = doubles[418] + doubles[419];
    when[53] = mixingFactor(when[52], 5.980861244019139e-11, 1.672e10, 3.344e10);
    const double alpha6 = when[53];
    doubles[420] = 1 - alpha6;
    doubles[421] = 5.980861244019139e-11 * (1 - alpha6);
    doubles[422] = alpha6 * doubles[418] + doubles[421];
    doubles[423] = alpha6 * doubles[419] + doubles[421];
    doubles[424] = doubles[422] + doubles[423];
    when[26] = divide(83680 * doubles[422] + doubles[423] * W[632],
                      "83680.0*(stream_alpha6*max(sou.ports[1].m_flow, 0.0)+5.980861244019139E-11*(1.0-stream_alpha6))"
                      "+(stream_alpha6*max( -sou.ports[1].m_flow, 0.0)+5.980861244019139E-11*(1.0-stream_alpha6))*"
                      "heatPumpSystem.port_a2.h_outflow",
                      doubles[424],
                      "stream_alpha6*max(sou.ports[1].m_flow, 0.0)+5.980861244019139E-11*(1.0-stream_alpha6)+"
                      "stream_alpha6*max( -sou.ports[1].m_flow, 0.0)+5.980861244019139E-11*(1.0-stream_alpha6)");
    when[27] = W[632];
    when[28] = W[88];
}

// 1 at the first pass of the event at each midnight of local time.
double dailySample(ModelData *md, const double *W) {
    if (initialCall(md) != 0) {
        iterateAgain(md) = 1;
        return 0;
    }
    if (md->eventEvaluation == 0) return 0;
    if (sample(md, modelTime(md), W[3385], 86400, 3, initialCall(md), md->eventEvaluation) == 0) return 0;
    iterateAgain(md) = 1;
    return 1;
}

void remainingTemperatures(const double *X, double *W, const double *when) {
    const double c = 0.0002390057361376673;
    W[40] = W[18] - 287.0508037566665 * W[37];
    W[48] = X[0] * W[40];
    W[46] = W[37] - 273.15;
    W[47] = 1e-5 * W[35];
    W[94] = 273.15 + c * (W[87] > 0 ? W[631] : W[88]);
    W[95] = 273.15 + c * (-W[87] > 0 ? when[0] : W[89]);
    W[117] = W[115] + W[116];
    W[169] = W[165] - 273.15;
    W[240] = W[236] - 273.15;
    W[311] = W[307] - 273.15;
    W[382] = W[378] - 273.15;
}

}  // namespace

bool newYearRelation(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    beginStatement(kNewYearElement);
    const double next = RealElement(RealView(W + 3323, 1, 22), toInt(discretePre(md)[0] + 1));
    return korbisan2Relation(md, Z, IUSER, 95, W[3314], next, RelationOperator::GreaterOrEqual, kNewYearRelation,
                             kNewYearDifference, RelationChange::PassOnly);
}

bool level3Part19(DSBLOCK_PARAMS) {
    if (!openLevelBlock(md, 3, demand, level)) return true;
    double *when = whenState(md);

    W[2813] = korbisan2Relation(md, Z, IUSER, 94, W[1296], 1e-15, RelationOperator::Greater,
                                "heatPumpSystem.heatPump.sigBus.nSet > 1E-15",
                                "(heatPumpSystem.heatPump.sigBus.nSet)-(1E-15)")
                  ? 1.0
                  : 0.0;
    roomAirMedium(md, X, W, Z, IUSER);
    waterTemperatures(W);
    if (W[3386] != 0 || md->jacobianMode != 0) W[3388] = 0;
    timeTableClause(md, W, DUSER, IUSER);
    newYearClauses(md, W, Z, IUSER);
    // The stream values and the temperatures kept for output are no
    // relation's input.
    const bool all = !indicatorsAlone(md, IUSER);
    if (all) {
        streamValues(W, when);
        streamMixing(W, when, modelDoubles(md));
    }
    W[2598] = W[2585] == 0 ? 1.0 : 0.0;
    W[3387] = dailySample(md, W);
    if (all) remainingTemperatures(X, W, when);
    return true;
}

}  // namespace korbisan2
