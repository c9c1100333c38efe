// The controller's initial values at the opening of the large start-value
// block of part 17: operational envelope, heating curve and set temperature,
// on/off hysteresis, run and lock times, starts per hour, the set speed, the
// two performance maps with their homotopy-protected inputs, the output Y[0]
// and the start states of the condenser heat-flow delay chain. The second
// half of the block (initialPumpBlocks) continues while blockActive is set.
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

constexpr double kTrue = 1.0;
constexpr double kFalse = 0.0;
inline double flag(bool b) { return b ? kTrue : kFalse; }
inline bool isTrue(double w) { return w != 0; }

// ---- operational envelope ------------------------------------------------------------
// At the initial point the envelope is tested at the literal flow temperature
// 10 and the literal 40 stands for the supply temperature.
void operationalEnvelope(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    const char *upperText = "Modelica.Blocks.Tables.Internal.getTable1DValue(\nheatPumpSystem.hPSystemController."
                            "safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.tableID, \n1, \n10.0)";
    beginStatement(upperText);
    W[2775] = getTable1DValue(externalObjectOf(tableIdOf(W[2787], upperText)), 1, 10.0);
    endStatement();

    const bool belowUpper = korbisan2Relation(
        md, Z, IUSER, 65, 40.0, W[2775], RelationOperator::Greater,
        "40.0 > heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.y[1]",
        "(40.0)-(heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds."
        "y[1])");
    W[2794] = flag(belowUpper);
    W[2789] = W[2794];
    W[2790] = flag(W[2797] > 10);
    W[2791] = flag(W[2798] < 10);

    beginStatement("Modelica.Math.BooleanVectors.anyTrue(heatPumpSystem.hPSystemController.safetyControl."
                   "operationalEnvelope.boundaryMap.nor1.u)");
    IntegerArray violations = IntegerFromRealData(&W[2789], 1, 3);
    W[2585] = flag(!anyTrue(&violations));
    resetAfterStatement();
}

// ---- heating curve and set temperature -----------------------------------------------
void setTemperature(ModelData *md, double *W, double *Z, const double *U, const int32_t *IUSER) {
    W[3391] = flag(W[3318] >= 6 && W[3318] < 22);
    beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.HeatingCurveFunction_Unique19(TDryBul, "
                   "293.15, heatPumpSystem.hPSystemController.hPControls.heatCurve.isDay)");
    W[3309] = heatingCurveFunctionUnique19(U[0], 293.15, toInt(W[3391]));
    endStatement();
    // Summer cut-off: from the room temperature on, the set temperature is
    // the room temperature whatever the curve gives.
    const bool summer = korbisan2Relation(md, Z, IUSER, 66, U[0], 293.15, RelationOperator::GreaterOrEqual,
                                          "TDryBul >= 293.15", "(TDryBul)-(293.15)");
    W[3308] = summer ? 293.15 : 273.15 + W[3309];
}

// ---- on/off decision ----------------------------------------------------------------------
// Two-point control: a heat pump that was on stays on below the upper band
// edge; one that was off switches on below the lower edge. The upper-edge
// relation is evaluated only when the pre value is true, the lower one only
// when the first branch did not decide, so their crossing pairs are written
// only then.
void onOffDecision(ModelData *md, double *W, const double *X, double *Z, const int32_t *IUSER) {
    bool on = false;
    if (isTrue(whenState(md)[54]))
        on = korbisan2Relation(
            md, Z, IUSER, 67, X[29], W[3308] + W[3409] / 2, RelationOperator::Less,
            "senT_a1.T < heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet+heatPumpSystem."
            "hPSystemController.hPControls.ConvTSetToNSet.onOffController.bandwidth/2",
            "(senT_a1.T)-(heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet+heatPumpSystem."
            "hPSystemController.hPControls.ConvTSetToNSet.onOffController.bandwidth/2)");
    if (!on)
        on = korbisan2Relation(
            md, Z, IUSER, 68, X[29], W[3308] - W[3409] / 2, RelationOperator::Less,
            "senT_a1.T < heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet-heatPumpSystem."
            "hPSystemController.hPControls.ConvTSetToNSet.onOffController.bandwidth/2",
            "(senT_a1.T)-(heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet-heatPumpSystem."
            "hPSystemController.hPControls.ConvTSetToNSet.onOffController.bandwidth/2)");
    W[3408] = flag(on);

    W[3405] = flag(korbisan2Relation(
        md, Z, IUSER, 69, X[27], W[3406], RelationOperator::Less,
        "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y < heatPumpSystem.hPSystemController."
        "hPControls.ConvTSetToNSet.lessThreshold.threshold",
        "(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y)-(heatPumpSystem.hPSystemController."
        "hPControls.ConvTSetToNSet.lessThreshold.threshold)"));
    W[3394] = flag(isTrue(W[3408]) && isTrue(W[3405]));
    W[3095] = isTrue(W[3394]) ? 1.0 : 0.0;
}

// ---- run time, lock time and starts per hour ------------------------------------------
void safetyTimers(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER) {
    W[2809] = flag(korbisan2Relation(md, Z, IUSER, 70, W[3095], 1e-15, RelationOperator::Greater,
                                     "heatPumpSystem.hPSystemController.hPControls.nOut > 1E-15",
                                     "(heatPumpSystem.hPSystemController.hPControls.nOut)-(1E-15)"));
    W[2842] = flag(!isTrue(W[2809]));

    W[2814] = whenState(md)[68];
    W[2834] = flag(!isTrue(W[2814]));
    W[2849] = flag(isTrue(W[2842]) && isTrue(W[2834]));
    W[2850] = flag(isTrue(W[2809]) && isTrue(W[2814]));
    W[2810] = flag(isTrue(W[2814]) && isTrue(W[2842]));

    W[2836] = isTrue(W[2814]) ? modelTime(md) : 0;
    W[2811] = flag(korbisan2Relation(
        md, Z, IUSER, 71, W[2836], 300.0, RelationOperator::GreaterOrEqual,
        "heatPumpSystem.hPSystemController.safetyControl.onOffController.runTimControl.runTim.y >= 300.0",
        "(heatPumpSystem.hPSystemController.safetyControl.onOffController.runTimControl.runTim.y)-(300.0)"));
    W[2851] = flag(isTrue(W[2810]) && isTrue(W[2811]));

    W[2831] = isTrue(W[2834]) ? modelTime(md) : 0;
    W[2839] = flag(korbisan2Relation(
        md, Z, IUSER, 72, W[2831], 300.0, RelationOperator::GreaterOrEqual,
        "heatPumpSystem.hPSystemController.safetyControl.onOffController.locTimControl.runTim.y >= 300.0",
        "(heatPumpSystem.hPSystemController.safetyControl.onOffController.locTimControl.runTim.y)-(300.0)"));

    // The starts counter of one hour ago: a piecewise-constant delay on the
    // initial equations' own buffer, whose switching instants are relation
    // slot 73's crossing pair. The relation's active word is an int and the
    // delay does not use it, so it is not passed.
    W[2828] = delayDiscrete(mdDelayBuffers(md), discretePre(md)[1], 3600, &mdDelayStates(md)[0], 0,
                            KORBISAN2_DELAY_LINE_SIZE, modelTime(md), md->eventEvaluation, &mdRelDifference(md)[73],
                            &mdRelEpsilon(md)[73], &relationEpsilonLast(md)[73], nullptr, &Z[144], &iterateAgain(md));
    W[2818] = DP[499] * W[2827] + DP[500] * W[2828];

    W[2840] = flag(korbisan2Relation(
        md, Z, IUSER, 74, W[2818], 3, RelationOperator::Less,
        "heatPumpSystem.hPSystemController.safetyControl.onOffController.runPerHouBoundary.runCouLesMax.u < 3",
        "(heatPumpSystem.hPSystemController.safetyControl.onOffController.runPerHouBoundary.runCouLesMax.u)-(3)"));
    W[2841] = flag(isTrue(W[2839]) && isTrue(W[2840]));
    W[2843] = flag(isTrue(W[2834]) && isTrue(W[2809]));
    W[2852] = flag(isTrue(W[2841]) && isTrue(W[2843]));

    beginStatement("Modelica.Math.BooleanVectors.anyTrue(heatPumpSystem.hPSystemController.safetyControl."
                   "onOffController.orSetN.u)");
    IntegerArray setSpeedReasons = IntegerFromRealData(&W[2849], 1, 4);
    W[2847] = flag(anyTrue(&setSpeedReasons));
    resetAfterStatement();
}

// ---- set speed -----------------------------------------------------------------------------
// nSet = (if swinOutnSet.u2 then nOut else 0) + (if swinOutnSet.u2 then 0 else
// 1) * (if swiErr.u2 then nSet else 0), solved for nSet as a*nSet = b.
void setSpeed(const int32_t *IUSER, double *W) {
    W[2584] = 0;
    const bool passOn = isTrue(W[2847]);
    const double b = passOn ? W[3095] : 0.0;
    const double a = 1.0 - (passOn ? 0.0 : 1.0) * (isTrue(W[2585]) ? 1.0 : 0.0);
    if (a != 0) {
        W[2584] = b / a;
    } else if (b != 0) {
        reportSingularScalarSystem(
            "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.nSet",
            "smooth(1, (if heatPumpSystem.hPSystemController.safetyControl.onOffController.swinOutnSet.u2 then "
            "heatPumpSystem.hPSystemController.hPControls.nOut else 0.0))",
            "1.0-smooth(0, (if heatPumpSystem.hPSystemController.safetyControl.onOffController.swinOutnSet.u2 then "
            "0.0 else 1.0))*smooth(0, (if heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.swiErr."
            "u2 then 1.0 else 0.0))",
            b, a, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & 0x1000) {
        warnSingularScalarSystem("heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.nSet", W[2584]);
    }
    W[1296] = isTrue(W[2585]) ? W[2584] : 0;
}

// ---- performance maps --------------------------------------------------------------------
// A map input clipped to its table's abscissa range as the limiter does: the
// upper bound first, then the lower one.
double limited(double u, double upper, double lower) {
    if (upper < u) return upper;
    if (lower > u) return lower;
    return u;
}

double mapValue(const char *text, double tableIdValue, double u1, double u2) {
    beginStatement(text);
    const double value = getTable2DValue(externalObjectOf(tableIdOf(tableIdValue, text)), u1, u2);
    endStatement();
    return value;
}

void performanceMaps(ModelData *md, const double *DP, double *W, double *X, double *Y) {
    W[910] = homotopy(limited(40, W[952], W[953]), 40, md);
    W[911] = homotopy(limited(10, W[958], W[959]), 10, md);
    W[877] = mapValue("Modelica.Blocks.Tables.Internal.getTable2DValue(\nheatPumpSystem.heatPump.innerCycle."
                      "PerformanceDataHPHeating.P_eleTable.combiTable2D.tableID, \nheatPumpSystem.heatPump.innerCycle."
                      "PerformanceDataHPHeating.P_eleTable.combiTable2D.u1, \nheatPumpSystem.heatPump.innerCycle."
                      "PerformanceDataHPHeating.P_eleTable.combiTable2D.u2)",
                      W[951], W[910], W[911]);
    Y[0] = W[1296] * W[877];

    W[825] = homotopy(limited(40, W[867], W[868]), 40, md);
    W[826] = homotopy(limited(10, W[872], W[873]), 10, md);
    W[792] = mapValue("Modelica.Blocks.Tables.Internal.getTable2DValue(\nheatPumpSystem.heatPump.innerCycle."
                      "PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableID, \nheatPumpSystem.heatPump."
                      "innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.u1, \nheatPumpSystem.heatPump."
                      "innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.u2)",
                      W[866], W[825], W[826]);

    W[786] = W[792] * W[1296];
    W[771] = Y[0] - W[786];
    W[770] = DP[381] * Y[0] - DP[380] * W[771];
    X[18] = W[770];
    X[19] = W[770];
    X[20] = W[1406];
}

}  // namespace

bool initialControllerBlock(DSBLOCK_PARAMS) {
    if (!openInitialisationBlock(md, startValueGuard(md, IUSER), level)) return true;
    operationalEnvelope(md, W, Z, IUSER);
    setTemperature(md, W, Z, U, IUSER);
    onOffDecision(md, W, X, Z, IUSER);
    safetyTimers(md, DP, W, Z, IUSER);
    setSpeed(IUSER, W);
    performanceMaps(md, DP, W, X, Y);
    return true;
}

}  // namespace korbisan2
