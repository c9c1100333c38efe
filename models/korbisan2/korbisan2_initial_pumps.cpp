// The initial equations after the controller: medium checks and energies of
// the radiator volumes, the evaporator delay chain, the sink-pump flow with
// its range and flow-reversal checks, the coefficient of performance, the
// safety counters' start values, the calendar's day of month, day count and
// weekday, and the source-pump flow.
#include <cmath>
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_pump_flows.h"
#include "solvers/builtins.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

constexpr char kWater[] = "\"AixLib.Media.Water\"";

struct RadiatorVolume {
    int temperature;   // W slot of the volume temperature computed earlier
    int medium;        // W slot of rad.vol[i].dynBal.medium.T
    int energy;        // W slot of the specific energy
    int state;         // X slot of the energy state
    const char *prefix, *lowText, *highText;
};

#define K2_RADIATOR_VOLUME(i, temperature, medium, energy, state)                                                  \
    RadiatorVolume {                                                                                               \
        temperature, medium, energy, state, "In Korbisan.rad.vol[" #i "].dynBal.medium: Temperature T = ",        \
            "noEvent(rad.vol[" #i "].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[" #i "].dynBal.medium.T <= 403.15)" \
    }

const RadiatorVolume kRadiatorVolumes[5] = {
    K2_RADIATOR_VOLUME(1, 153, 165, 88, 2), K2_RADIATOR_VOLUME(2, 224, 236, 204, 3),
    K2_RADIATOR_VOLUME(3, 295, 307, 275, 4), K2_RADIATOR_VOLUME(4, 366, 378, 346, 5),
    K2_RADIATOR_VOLUME(5, 436, 448, 89, 6)};

// "<prefix><T> K exceeded its <bound> allowed value of <degC> degC (<K>
// Kelvin) as required from medium model "AixLib.Media.Water"."
const char *mediumBoundMessage(const char *prefix, double T, const char *bound, const char *celsius,
                               const char *kelvin) {
    const char *s = concatString(prefix, realText(T));
    s = concatString(s, concatString(concatString(" K exceeded its ", bound), " allowed value of "));
    s = concatString(s, celsius);
    s = concatString(s, " degC (");
    s = concatString(s, kelvin);
    s = concatString(s, " Kelvin) as required from medium model ");
    s = concatString(s, kWater);
    return concatString(s, ".");
}

void radiatorVolume(const RadiatorVolume &v, const double *DP, double *W, double *X) {
    W[v.medium] = W[v.temperature];
    if (!(W[v.medium] >= 272.15))
        assertCondition(W[v.medium] >= 272.15, v.lowText,
                        mediumBoundMessage(v.prefix, W[v.medium], "minimum", "-1", "272.15"));
    resetAfterStatement();
    if (!(W[v.medium] <= 403.15))
        assertCondition(W[v.medium] <= 403.15, v.highText,
                        mediumBoundMessage(v.prefix, W[v.medium], "maximum", "130", "403.15"));
    resetAfterStatement();
    if (!(DP[40] >= 0)) {
        const char *s = concatString(concatString("Pressure (= ", realText(DP[40])), " Pa) of medium ");
        s = concatString(concatString(s, kWater), " is negative\n(Temperature = ");
        s = concatString(concatString(s, realText(W[v.medium])), " K)");
        assertCondition(DP[40] >= 0, "preSou.p >= 0.0", s);
    }
    resetAfterStatement();
    W[v.energy] = 4184 * (W[v.medium] - 273.15);
    X[v.state] = 23.0975952 * W[v.energy] + 52600.000000000015 * (W[v.medium] - 273.15);
}

const char *boundValueMessage(double flow) {
    return concatString("Value for variable, with non-reversible flow according to min/max bound, is: ",
                        RealToStringWidth(flow, 1, 10));
}

bool radiatorFlowForward(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    return korbisan2Relation(md, Z, IUSER, 75, W[87], -4.784688995215311E-05, RelationOperator::Greater,
                             "rad.port_a.m_flow > -4.784688995215311E-05",
                             "(rad.port_a.m_flow)-(-4.784688995215311E-05)");
}

// The condenser volume, the pump volume and the pump itself each check the
// radiator circuit's flow direction; a reversed flow fails at the first.
void radiatorFlowChecks(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    static const char *const kVolumes[2] = {"In Korbisan.heatPumpSystem.heatPump.con.vol: ",
                                            "In Korbisan.heatPumpSystem.pumSin.vol: "};
    for (const char *volume : kVolumes) {
        if (!radiatorFlowForward(md, Z, IUSER, W)) {
            const int forward = radiatorFlowForward(md, Z, IUSER, W) ? 1 : 0;
            const char *s = concatString(volume,
                                         "Model has flow reversal,\n  but the parameter allowFlowReversal is set to "
                                         "false.\n  m_flow_small    = 4.78469e-05\n  ports[1].m_flow = ");
            s = concatString(concatString(s, realText(W[87])), "\n");
            assertCondition(forward, "rad.port_a.m_flow > -4.784688995215311E-05", s);
        }
        resetAfterStatement();
    }
    if (!radiatorFlowForward(md, Z, IUSER, W)) {
        const int forward = radiatorFlowForward(md, Z, IUSER, W) ? 1 : 0;
        assertCondition(forward, "rad.port_a.m_flow > -4.784688995215311E-05",
                        "Reverting flow occurs even though allowFlowReversal is false");
    }
}

// COP = QHeat / Pel, 0 while the electric power is below 200 W or no heat
// flows.
double coefficientOfPerformance(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    const bool lowPower = korbisan2Relation(md, Z, IUSER, 76, W[3416], 200, RelationOperator::Less,
                                            "heatPumpSystem.hPSystemController.calcCOP.Pel < 200",
                                            "(heatPumpSystem.hPSystemController.calcCOP.Pel)-(200)");
    if (lowPower) return 0;
    const bool noHeat = korbisan2Relation(md, Z, IUSER, 77, W[3417], 1E-15, RelationOperator::Less,
                                          "heatPumpSystem.hPSystemController.calcCOP.QHeat < 1E-15",
                                          "(heatPumpSystem.hPSystemController.calcCOP.QHeat)-(1E-15)");
    if (noHeat) return 0;
    return divide(W[3417], "heatPumpSystem.hPSystemController.calcCOP.QHeat", W[3416],
                  "heatPumpSystem.hPSystemController.calcCOP.Pel");
}

// The second half of the controller's start-value block.
bool radiatorAndSinkPump(DSBLOCK_PARAMS) {
    for (const RadiatorVolume &v : kRadiatorVolumes) radiatorVolume(v, DP, W, X);

    X[15] = W[771];
    X[16] = W[771];
    X[17] = W[1395];
    X[10] = W[1279];
    W[3416] = DP[515] * Y[0];

    if (md->homotopyLambda == 0)
        modelScalarSystem1(DSBLOCK_ARGS);
    else if (!solveSystem(sinkPumpFlowSystem, demand, level, md, W, DP, IUSER, QiErr))
        return false;

    W[87] = 995.586 * W[1487];
    if (!(W[87] >= -0.4784688995215311))
        assertCondition(W[87] >= -0.4784688995215311, "rad.port_a.m_flow >= -0.4784688995215311",
                        boundValueMessage(W[87]));
    if (!(W[87] <= 100000.47846889953))
        assertCondition(W[87] <= 100000.47846889953, "rad.port_a.m_flow <= 100000.47846889953",
                        boundValueMessage(W[87]));
    resetAfterStatement();
    radiatorFlowChecks(md, Z, IUSER, W);

    W[3421] = 313.15 * (DP[512] + DP[513]);
    W[3423] = W[87] * W[3421];
    W[3417] = W[87] * W[3421] * 4180;
    const double cop = coefficientOfPerformance(md, Z, IUSER, W);
    W[3419] = cop;
    X[28] = cop;
    return true;
}

double floorOf(double x) { return std::floor(x); }

// The rounded value of a rounding event lives in the relation's epsilon
// word and its hysteresis width in the second word; the crossing pair
// brackets the argument around the rounded value.
double calendarFloor(ModelData *md, double *Z, const int32_t *IUSER, int k, double argument, const char *text,
                     char marker) {
    double *difference = mdRelDifference(md);
    double *rounded = mdRelEpsilon(md);
    double *width = relationEpsilonLast(md);
    int32_t *active = mdRelActive(md);
    difference[k] = argument;
    if (md->eventEvaluation != 0)
        roundingEvent(text, floorOf, difference[k], &rounded[k], &width[k], md->eventEpsilon, 0, 1, 0,
                      initialCall(md), IUSER[IUSER_LOG_FLAGS], &iterateAgain(md), &discreteChanged(md), active[k],
                      0.0001, eventIterationCount(md) > 5, marker);
    Z[2 * k - 2] = -(difference[k] - rounded[k] + width[k] + 0);
    Z[2 * k - 1] = -(difference[k] - rounded[k] - width[k] - 1);
    active[k] = 1;
    return rounded[k];
}

// Day of the month, days since the epoch and weekday (day 0 of the epoch was
// a Thursday; weekdays run from 1, Monday, to 7).
void calendarDays(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    const double day = calendarFloor(
        md, Z, IUSER, 78, 1.1574074074074073e-05 * (W[3314] - W[3383]),
        "floor(1.1574074074074073E-05*(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
        "unixTimeStampLocal-heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.epochLastMonth))",
        'N');
    W[3317] = integerOf(1 + day);
    const double days = calendarFloor(
        md, Z, IUSER, 79, 1.1574074074074073e-05 * W[3314],
        "floor(1.1574074074074073E-05*heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
        "unixTimeStampLocal)",
        'O');
    W[3381] = integerOf(days);
    W[3320] = integerOf(integerOf(rem(3 + W[3381], 7)) + 1);
}

}  // namespace

bool initialPumpBlocks(DSBLOCK_PARAMS) {
    if (md->blockActive != 0 && !radiatorAndSinkPump(DSBLOCK_ARGS)) return false;

    double *when = whenState(md);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[66] = DP[491];
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) W[2488] = when[66];
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[73] = DP[492];
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) W[2595] = when[73];
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[65] = DP[501];
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        W[2865] = when[65];
        calendarDays(md, W, Z, IUSER);
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        when[55] = W[3317];
        when[56] = W[3381];
        when[60] = W[3318];
        when[61] = W[3316];
        when[62] = W[3320];
        when[63] = W[3315];
        when[64] = W[3382];
    }
    // The source-pump flow opens the block that the heat flows continue.
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        W[3388] = when[59];
        W[3389] = when[58];
        if (md->homotopyLambda == 0)
            modelScalarSystem2(DSBLOCK_ARGS);
        else if (!solveSystem(sourcePumpFlowSystem, demand, level, md, W, DP, IUSER, QiErr))
            return false;
    }
    return true;
}

}  // namespace korbisan2
