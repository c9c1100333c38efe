// The last initial equations: the radiator's and the pumps' heat flows (each
// behind homotopy, so that the simplified start of the global homotopy sees
// linear flows), the initial derivatives of the source circuit, the room air
// and the moving average of the outdoor temperature, the radiator's mixed
// outlet enthalpy and the derivatives of the sink side. The last block is
// left open: part 18 continues it.
#include <cmath>
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// ---- radiator elements ------------------------------------------------------------------
struct RadiatorElement {
    int energy;        // W slot of the volume's specific energy
    int temperature;   // W slot of its temperature
    const char *statementText;
    const char *convectiveNominalText;
    const char *radiativeNominalText;
};

const RadiatorElement kElements[5] = {
    {88, 134, "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[1].T, rad.n-1, 0.05)",
     "abs(rad.dTCon_nominal[1])", "abs(rad.dTRad_nominal[1])"},
    {204, 205, "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[2].T, rad.n-1, 0.05)",
     "abs(rad.dTCon_nominal[2])", "abs(rad.dTRad_nominal[2])"},
    {275, 276, "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[3].T, rad.n-1, 0.05)",
     "abs(rad.dTCon_nominal[3])", "abs(rad.dTRad_nominal[3])"},
    {346, 347, "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[4].T, rad.n-1, 0.05)",
     "abs(rad.dTCon_nominal[4])", "abs(rad.dTRad_nominal[4])"},
    {89, 417, "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[5].T, rad.n-1, 0.05)",
     "abs(rad.dTCon_nominal[5])", "abs(rad.dTRad_nominal[5])"},
};

// One heat flow of an element: the regularised power law, and as the
// homotopy's simplified form the same law linearised at the nominal
// temperature difference.
double elementHeatFlow(ModelData *md, const double *X, const double *DP, const double *W, const RadiatorElement &e,
                       double factor, double nominalDifference, const char *nominalText) {
    beginStatement(e.statementText);
    const double dT = X[1] - W[e.temperature];
    const double simplified =
        factor * checkedPower(std::fabs(nominalDifference), nominalText, DP[24] - 1, "rad.n-1") * dT;
    const double actual = (factor * dT) * regNonZeroPower(dT, DP[24] - 1, 0.05);
    const double q = homotopy(actual, simplified, md);
    endStatement();
    return q;
}

void radiatorHeatFlows(ModelData *md, const double *X, const double *DP, double *W) {
    const double convective = (1 - DP[21]) * W[492];
    for (int i = 0; i < 5; ++i) {
        const RadiatorElement &e = kElements[i];
        W[e.temperature] = 273.15 + 0.0002390057361376673 * W[e.energy];
        W[537 + i] = elementHeatFlow(md, X, DP, W, e, convective, W[487 + i], e.convectiveNominalText);
    }
    const double radiative = DP[21] * W[492];
    for (int i = 0; i < 5; ++i) {
        const RadiatorElement &e = kElements[i];
        W[549 + i] = elementHeatFlow(md, X, DP, W, e, radiative, W[482 + i], e.radiativeNominalText);
    }
}

// ---- pump powers ------------------------------------------------------------------------
struct PumpPower {
    const char *nominalText;   // the power at the nominal flow
    const char *actualText;    // the power at the machine's flow and speed
    int powerDerivatives;      // first W slot of powDer (9 values)
    int curveFlows;            // first W slot of per.power.V_flow (9 values)
    int curvePowers;           // first W slot of per.power.P (9 values)
    int flow;                  // VMachine_flow
    int speed;                 // y_actual
    double nominalFlow;
    double perNominalFlow;     // 1 / nominalFlow as the model folds it
};

const PumpPower kSinkPump = {
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSin.eff.per.power, "
    "\n0.00115962441315, \n1, \nheatPumpSystem.pumSin.eff.powDer, \n0.05)",
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSin.eff.per.power, "
    "\nheatPumpSystem.pumSin.VMachine_flow, \nheatPumpSystem.pumSin.y_actual, \nheatPumpSystem.pumSin.eff.powDer, "
    "\n0.05)",
    1785, 1646, 1655, 1487, 1483, 0.00115962441315, 862.3481781343351};

const PumpPower kSourcePump = {
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSou.eff.per.power, "
    "\n0.0154360056259, \n1, \nheatPumpSystem.pumSou.eff.powDer, \n0.05)",
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSou.eff.per.power, "
    "\nheatPumpSystem.pumSou.VMachine_flow, \nheatPumpSystem.pumSou.y_actual, \nheatPumpSystem.pumSou.eff.powDer, "
    "\n0.05)",
    2163, 2026, 2035, 1878, 1874, 0.0154360056259, 64.78359908875032};

// The electric power of a pump; simplified, the nominal power scaled
// linearly with the flow.
double pumpPower(ModelData *md, double *W, const PumpPower &p) {
    PowerParameters curve;
    beginStatement(p.nominalText);
    RealArray powDer = RealView(&W[p.powerDerivatives], 1, 9);
    powerCurveRecord(&curve, RealView(&W[p.curvePowers], 1, 9), RealView(&W[p.curveFlows], 1, 9));
    const double simplified =
        p.perNominalFlow * W[p.flow] * characteristicsPower(&curve, p.nominalFlow, 1, &powDer, 0.05);
    beginStatement(p.actualText);
    powDer = RealView(&W[p.powerDerivatives], 1, 9);
    powerCurveRecord(&curve, RealView(&W[p.curvePowers], 1, 9), RealView(&W[p.curveFlows], 1, 9));
    const double actual = characteristicsPower(&curve, W[p.flow], W[p.speed], &powDer, 0.05);
    const double power = homotopy(actual, simplified, md);
    resetAfterStatement();
    return power;
}

// The sink pump's power as heat input of its volume: switched, and faded out
// below a tiny flow (a cubic step of half-width 1.6082942097381572e-06
// around |flow| = 3.2165884194763144e-06).
void sinkPumpHeat(ModelData *md, double *W) {
    W[1606] = W[1601] != 0 ? W[1484] : 0;
    const double a = std::fabs(W[1487]) - 3.2165884194763144e-06;
    double s;
    if (a > 1.6082942097381572e-06) {
        s = W[1606];
    } else if (a < -1.6082942097381572e-06) {
        s = 0;
    } else {
        const double x = 621776.7830941876 * a;
        s = 0.5 * W[1606] - 155444.1957735469 * a * (x * x - 3) * W[1606];
    }
    W[1528] = homotopy(s, 0, md);
}

// ---- source circuit ----------------------------------------------------------------------
bool sourceFlowRelation(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    return korbisan2Relation(md, Z, IUSER, 80, -W[601], -5.980861244019139e-05, RelationOperator::Greater,
                             " -sou.ports[1].m_flow > -5.980861244019139E-05",
                             "( -sou.ports[1].m_flow)-(-5.980861244019139E-05)");
}

const char *flowReversalMessage(const char *component, double flow) {
    return concatString(
        concatString(concatString("In Korbisan.", component),
                     ": Model has flow reversal,\n  but the parameter allowFlowReversal is set to false.\n"
                     "  m_flow_small    = 5.98086e-05\n  ports[1].m_flow = "),
        concatString(RealToStringDefault(flow, 1, 0), "\n"));
}

// The source circuit forbids reversed flow: three checks of the same
// relation, one per component that states it.
void sourceFlowChecks(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    static const char condition[] = " -sou.ports[1].m_flow > -5.980861244019139E-05";
    if (!sourceFlowRelation(md, Z, IUSER, W)) {
        const int ok = sourceFlowRelation(md, Z, IUSER, W) ? 1 : 0;
        assertCondition(ok, condition, flowReversalMessage("heatPumpSystem.heatPump.eva.vol", -W[601]));
    }
    resetAfterStatement();
    if (!sourceFlowRelation(md, Z, IUSER, W)) {
        const int ok = sourceFlowRelation(md, Z, IUSER, W) ? 1 : 0;
        assertCondition(ok, condition, flowReversalMessage("heatPumpSystem.pumSou.vol", -W[601]));
    }
    resetAfterStatement();
    if (!sourceFlowRelation(md, Z, IUSER, W)) {
        const int ok = sourceFlowRelation(md, Z, IUSER, W) ? 1 : 0;
        assertCondition(ok, condition, "Reverting flow occurs even though allowFlowReversal is false");
    }
}

void sourceFlowBounds(const double *W) {
    static const char prefix[] = "Value for variable, with non-reversible flow according to min/max bound, is: ";
    if (!(W[601] >= -100000.2990430622))
        assertCondition(0, "sou.ports[1].m_flow >= -100000.2990430622",
                        concatString(prefix, RealToStringWidth(W[601], 1, 10)));
    if (!(W[601] <= 0.29904306220095694))
        assertCondition(0, "sou.ports[1].m_flow <= 0.29904306220095694",
                        concatString(prefix, RealToStringWidth(W[601], 1, 10)));
    resetAfterStatement();
}

void sourceCircuit(ModelData *md, double *F, double *W, double *Z, const int32_t *IUSER) {
    const double *when = whenState(md);
    W[601] = -995.586 * W[1878];
    sourceFlowBounds(W);
    sourceFlowChecks(md, Z, IUSER, W);

    W[1953] = -when[45] * W[601];
    W[1954] = 41840 * W[601];
    F[24] = W[1953] + 41840 * W[601];

    // senT_a2: 1.672 times the flow's magnitude, regularised around 0.
    W[1309] = -1.672 * W[601];
    if (-W[601] > 5.980861244019139e-05) {
        W[1307] = W[1309];
    } else if (-W[601] < -5.980861244019139e-05) {
        W[1307] = -W[1309];
    } else {
        const double x = -16720 * W[601];
        W[1307] = 8360 * W[601] * (x * x - 3) * W[1309];
    }
    F[11] = divide(-10 * W[1315], "(-10.0)*heatPumpSystem.heatPump.senT_a2.tauHeaTraInv", 1 + 1200 * W[1307],
                   "1+1200.0*heatPumpSystem.heatPump.senT_a2.k");
}

// ---- moving average of the outdoor temperature -------------------------------------------
// aveTime * der(y) = u - delay(u, aveTime). The delay is taken with
// |aveTime| against the signed aveTime as its maximum, so a negative
// averaging time is reported by the delay itself.
void outdoorMovingAverage(ModelData *md, double *F, const double *U, const double *W, const int32_t *IUSER) {
    DelayBuffer *buffers = mdDelayBuffers(md);
    int32_t *started = mdDelayStates(md);
    const double aveTime = W[3404];
    F[27] = 0;
    if (started[1] == 0) started[1] = delayInit(buffers, 1, std::fabs(aveTime), 20000, modelTime(md), U[0]);
    const double delayed =
        delayValue(buffers, 1, std::fabs(aveTime), aveTime, modelTime(md), U[0],
                   "delay(TDryBul, heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)");
    const double b = U[0] - delayed;
    if (aveTime != 0) {
        F[27] = b / aveTime;
    } else if (b != 0) {
        reportSingularScalarSystem(
            "der(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y)",
            "TDryBul-delay(TDryBul, heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)",
            "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime", b, aveTime, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_SINGULAR_CONSISTENT) {
        warnSingularScalarSystem("der(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y)", F[27]);
    }
}

// ---- room air ------------------------------------------------------------------------------
void roomAir(ModelData *md, double *F, const double *X, const double *U, const double *DP, double *W,
             const int32_t *IUSER) {
    static const char tableText[] =
        "Modelica.Blocks.Tables.Internal.getTimeTableValueNoDer(\ntimTab.tableID, \n1, \ntimTab.timeScaled, "
        "\ntimTab.nextTimeEventScaled, \ntimTab.nextTimeEventScaled_.start)";
    beginStatement(tableText);
    W[65] = W[81] + getTimeTableValueNoDer(externalObjectOf(tableIdOf(W[82], tableText)), 1, W[85], W[84],
                                           whenState(md)[75]);
    endStatement();
    W[66] = -W[65] * (1 + DP[7] * (X[1] - DP[6]));
    W[115] = W[537] + W[538] + W[539] + W[540] + W[541];
    W[116] = W[549] + W[550] + W[551] + W[552] + W[553];
    W[64] = U[0] - X[1];
    W[63] = DP[5] * (U[0] - X[1]);

    // Energy balance of the air volume with the heat capacity, for the
    // temperature's derivative.
    const double a = 1005.45 * (0.0009945795414988312 * DP[8] + X[0]) - 287.0508037566665 * X[0];
    const double b = W[63] - (W[66] + W[115] + W[116]);
    W[38] = 0;
    if (a != 0) {
        W[38] = b / a;
    } else if (b != 0) {
        reportSingularScalarSystem("der(vol.dynBal.medium.T)",
                                   "theCon.Q_flow-(preHea.port.Q_flow+rad.QCon_flow+rad.QRad_flow)",
                                   "1005.45*(0.0009945795414988312*heaCap.C+vol.dynBal.m)-287.0508037566665*vol."
                                   "dynBal.m",
                                   b, a, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_SINGULAR_CONSISTENT) {
        warnSingularScalarSystem("der(vol.dynBal.medium.T)", W[38]);
    }
    W[19] = 1005.45 * W[38];
    F[1] = 0.0009945795414988312 * W[19];
    W[67] = DP[8] * F[1];
    W[41] = W[19] - 287.0508037566665 * W[38];
    W[49] = X[0] * W[41];

    W[1148] = 313.15 - X[8];
    W[1147] = 1250 * W[1148];
    W[1152] = X[8] - 293.15;
    W[1159] = -45.45454545454545 * W[1152];
    W[1156] = W[1147] + W[1159];
    F[8] = 0.0003333333333333333 * (W[1147] + W[1159]);
}

// ---- radiator outlet -----------------------------------------------------------------------
// The outlet enthalpy mixes the radiator's outflow with the supply's
// enthalpy; the mixing factors fade the outflow out below 1e-10 kg/s so that
// a standing flow still has a defined enthalpy.
void radiatorOutlet(ModelData *md, const double *W) {
    double *when = whenState(md);
    when[47] = W[87] > 0 ? W[87] : 0;
    const double m0 = when[47];
    if (m0 > 9.569377990430622e-11) {
        when[48] = 1;
    } else if (m0 > 0) {
        const double x = 1.045e10 * m0;
        when[48] = x * x * (3 - 2.09e10 * m0);
    } else {
        when[48] = 0;
    }
    const double m1 = when[47];
    if (m1 > 1e-10) {
        when[49] = 1;
    } else if (m1 > 0) {
        const double x = 1e10 * m1;
        when[49] = x * x * (3 - 2e10 * m1);
    } else {
        when[49] = 0;
    }
    const double alpha1 = when[48];
    const double alpha2 = when[49];
    const double m = max2(W[87], 0.0);
    const double outflowWeight = alpha1 * m + 9.569377990430622e-11 * (1 - alpha1);
    const double h =
        divide(outflowWeight * W[89] + 1e-10 * ((1 - alpha2) * W[584]),
               "(stream_alpha1*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha1))*rad.port_b."
               "h_outflow+1E-10*((1.0-stream_alpha2)*preSou.ports[1].h_outflow)",
               outflowWeight + 1e-10 * (1 - alpha2),
               "stream_alpha1*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha1)+1E-10*(1.0-"
               "stream_alpha2)");
    when[4] = h;
    when[14] = h;
    when[15] = h;
    when[43] = h;
}

// ---- sink side -----------------------------------------------------------------------------
void sinkSide(ModelData *md, double *F, const double *X, double *W) {
    W[1559] = whenState(md)[43] * W[87];
    W[1560] = -167360 * W[87];
    W[1556] = W[1559] + W[1560];
    F[21] = W[1559] + W[1560] + W[1528];
    W[1103] = 167360 * W[87];
    W[1104] = -167360 * W[87];
    W[1100] = W[1103] + W[1104];
    W[1073] = X[20] - W[1147];
    F[7] = W[1103] + W[1104] + W[1073];
    W[3471] = 273.15 + 0.0002390057361376673 * W[88];
}

}  // namespace

bool initialHeatFlowBlocks(DSBLOCK_PARAMS) {
    if (md->blockActive) {
        radiatorHeatFlows(md, X, DP, W);
        W[1484] = pumpPower(md, W, kSinkPump);
        sinkPumpHeat(md, W);
        W[1875] = pumpPower(md, W, kSourcePump);
    }
    // Nothing but the level in this block.
    openInitialisationBlock(md, initialGuard(md), level);
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        F[23] = W[1584] * (X[23] - X[22]);
        F[26] = W[1978] * (X[26] - X[25]);
        sourceCircuit(md, F, W, Z, IUSER);
        outdoorMovingAverage(md, F, U, W, IUSER);
        roomAir(md, F, X, U, DP, W, IUSER);
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) radiatorOutlet(md, W);
    // Left open for part 18.
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) sinkSide(md, F, X, W);
    return true;
}

}  // namespace korbisan2
