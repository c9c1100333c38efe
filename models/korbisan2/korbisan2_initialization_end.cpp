// The end of the initialisation: the remaining initial derivatives (sensors,
// radiator volumes, delay chains, evaporator, the moving average of the COP),
// the start value of the on/off pre block, the discrete-change check of the
// initial call, and the checks that close it: boundary media, the model's
// deprecation warnings, the pump curves, the end of the global homotopy and
// the medium pressures.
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

// ---- initial derivatives -------------------------------------------------------------------

// senT_a1 sees the supply temperature 313.15 K on forward flow and its own
// inflow temperature on reverse flow, blended within 1e-4 kg/s.
void supplySensor(double *F, const double *X, const double *DP, double *W) {
    const double m = W[87];
    if (m > 0.0001) {
        W[3469] = 313.15;
    } else if (m < -0.0001) {
        W[3469] = W[3471];
    } else {
        const double x = 10000 * m;
        W[3469] = 156.575 + 2500 * m * (x * x - 3) * (W[3471] - 313.15) + 0.5 * W[3471];
    }
    if (m > 0.0001) {
        W[3463] = m;
    } else if (m < -0.0001) {
        W[3463] = -m;
    } else {
        const double x = 10000 * m;
        W[3463] = -5000 * m * (x * x - 3) * m;
    }
    F[29] = (W[3469] - X[29]) * W[3463] + divide((DP[523] - X[29]) * W[3467], "(senT_a1.TAmb-senT_a1.T)*senT_a1.tauHeaTraInv",
                                                 1 + W[3468] * W[3463], "1+senT_a1.ratTau*senT_a1.k");
}

// 2.09 times the radiator flow's magnitude, regularised within
// 4.784688995215311e-05 kg/s.
double condenserSideK(double m, double scaled) {
    if (m > 4.784688995215311e-05) return scaled;
    if (m < -4.784688995215311e-05) return -scaled;
    const double x = 20900 * m;
    return -10450 * m * (x * x - 3) * scaled;
}

struct RadiatorVolume {
    int hIn;      // W slot of the inflow enthalpy; -1: the supply's constant 167360
    int hOut;     // W slot of the outflow enthalpy
    int inflow, outflow, net;
    int q1, q2, q;
    int derivative;
};

const RadiatorVolume kVolumes[5] = {
    {-1, 88, 177, 178, 174, 537, 549, 147, 2},   {88, 204, 248, 249, 245, 538, 550, 218, 3},
    {204, 275, 319, 320, 316, 539, 551, 289, 4}, {275, 346, 390, 391, 387, 540, 552, 360, 5},
    {346, 89, 460, 461, 457, 541, 553, 430, 6},
};

void radiatorVolumes(double *F, double *W) {
    const double m = W[87];
    for (const RadiatorVolume &v : kVolumes) {
        W[v.inflow] = v.hIn < 0 ? 167360 * m : W[v.hIn] * m;
        W[v.outflow] = -W[v.hOut] * m;
        W[v.net] = W[v.inflow] + W[v.outflow];
        W[v.q] = W[v.q1] + W[v.q2];
        F[v.derivative] = W[v.net] + W[v.q];
    }
}

// The COP's moving average: aveTime * der(y) = u - delay(u, aveTime).
void copMovingAverage(ModelData *md, double *F, const double *W, const int32_t *IUSER) {
    DelayBuffer *buffers = mdDelayBuffers(md);
    int32_t *started = mdDelayStates(md);
    F[28] = 0;
    const double d = W[3418];
    if (started[2] == 0) started[2] = delayInit(buffers, 2, std::fabs(W[3418]), 20000, modelTime(md), W[3419]);
    const double delayed = delayValue(buffers, 2, std::fabs(W[3418]), W[3418], modelTime(md), W[3419],
                                      "delay(heatPumpSystem.hPSystemController.calcCOP.movAve.u, "
                                      "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime)");
    const double r = W[3419] - delayed;
    if (d != 0) {
        F[28] = r / d;
    } else if (r != 0) {
        reportSingularScalarSystem("der(heatPumpSystem.hPSystemController.calcCOP.movAve.y)",
                                   "heatPumpSystem.hPSystemController.calcCOP.movAve.u-delay(heatPumpSystem."
                                   "hPSystemController.calcCOP.movAve.u, heatPumpSystem.hPSystemController.calcCOP."
                                   "movAve.aveTime)",
                                   "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime", r, d, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_SINGULAR_CONSISTENT) {
        warnSingularScalarSystem("der(heatPumpSystem.hPSystemController.calcCOP.movAve.y)", F[28]);
    }
}

void initialDerivatives(ModelData *md, double *F, const double *X, const double *U, const double *DP, double *W,
                        const int32_t *IUSER) {
    supplySensor(F, X, DP, W);

    W[1347] = 2.09 * W[87];
    W[1345] = condenserSideK(W[87], W[1347]);
    F[13] = divide(-22 * W[1353], "(-22.0)*heatPumpSystem.heatPump.senT_b1.tauHeaTraInv", 1 + 1200 * W[1345],
                   "1+1200.0*heatPumpSystem.heatPump.senT_b1.k");

    F[20] = 0.123242114796779 * (X[19] - X[20]);
    radiatorVolumes(F, W);
    F[17] = 0.123242114796779 * (X[16] - X[17]);

    W[1285] = 283.15 - X[10];
    W[1284] = 937.5 * W[1285];
    W[1289] = X[10] - U[0];
    W[1294] = -75 * W[1289];
    W[1292] = W[1284] + W[1294];
    F[10] = 0.0003333333333333333 * W[1292];

    W[1240] = -41840 * W[601];
    W[1241] = 41840 * W[601];
    W[1237] = W[1240] + W[1241];
    W[1210] = X[17] - W[1284];
    F[9] = W[1237] + W[1210];

    // senT_b2: 1.672 times the source flow's magnitude, regularised.
    W[1326] = -1.672 * W[601];
    if (-W[601] > 5.980861244019139e-05) {
        W[1324] = W[1326];
    } else if (-W[601] < -5.980861244019139e-05) {
        W[1324] = -W[1326];
    } else {
        const double x = -16720 * W[601];
        W[1324] = 8360 * W[601] * (x * x - 3) * W[1326];
    }
    F[12] = divide(-10 * W[1332], "(-10.0)*heatPumpSystem.heatPump.senT_b2.tauHeaTraInv", 1 + 1200 * W[1324],
                   "1+1200.0*heatPumpSystem.heatPump.senT_b2.k");

    W[1365] = 2.09 * W[87];
    W[1363] = condenserSideK(W[87], W[1365]);
    F[14] = divide(-22 * W[1371], "(-22.0)*heatPumpSystem.heatPump.senT_a1.tauHeaTraInv", 1 + 1200 * W[1363],
                   "1+1200.0*heatPumpSystem.heatPump.senT_a1.k");

    copMovingAverage(md, F, W, IUSER);
}

// ---- closing checks --------------------------------------------------------------------------

void boundaryMedia(double *W) {
    static const char *const texts[3] = {
        "Modelica.Fluid.Utilities.checkBoundary(\"SimpleLiquidWater\", {\"SimpleLiquidWater\"}, true, true, "
        "preSou.X_in_internal, \"Boundary_pT\")",
        "Modelica.Fluid.Utilities.checkBoundary(\"SimpleLiquidWater\", {\"SimpleLiquidWater\"}, true, true, "
        "sou.X_in_internal, \"Boundary_pT\")",
        "Modelica.Fluid.Utilities.checkBoundary(\"SimpleLiquidWater\", {\"SimpleLiquidWater\"}, true, true, "
        "sin.X_in_internal, \"Boundary_pT\")",
    };
    static const int massFractions[3] = {587, 605, 619};
    for (int i = 0; i < 3; ++i) {
        beginStatement(texts[i]);
        const char *names[1] = {"SimpleLiquidWater"};
        StringArray substances = StringView(names, 1, 1);
        RealArray fractions = RealView(&W[massFractions[i]], 1, 1);
        checkBoundary("SimpleLiquidWater", &substances, 1, 1, &fractions, "Boundary_pT");
        resetAfterStatement();
    }
}

// The model sets a deprecated constant in four components; each says so
// once per instance (the once flags live in the model block, so a reset
// renews them).
void deprecationWarnings(ModelData *md) {
    static const char *const messages[4] = {
        "In Korbisan.heatPumpSystem.heatPump.con: The constant homotopyInitialization has been modified from its "
        "default value. This constant will be removed in future releases.",
        "In Korbisan.heatPumpSystem.heatPump.eva: The constant homotopyInitialization has been modified from its "
        "default value. This constant will be removed in future releases.",
        "In Korbisan.heatPumpSystem.heatPump.con.preDro: The constant homotopyInitialization has been modified from "
        "its default value. This constant will be removed in future releases.",
        "In Korbisan.heatPumpSystem.heatPump.eva.preDro: The constant homotopyInitialization has been modified from "
        "its default value. This constant will be removed in future releases.",
    };
    for (int i = 0; i < 4; ++i) assertWithLevel(0, "false", messages[i], 1, &modelIntegers(md)[73 + i]);
}

struct PumpCurveCheck {
    const char *monotonicText;
    const char *arrayText;
    int flows;   // first W slot of per.pressure.V_flow (9 values)
};

const PumpCurveCheck kPumpCurves[2] = {
    {"AixLib.Utilities.Math.Functions.isMonotonic(heatPumpSystem.pumSin.eff.per.pressure.V_flow, true)",
     "AixLib.Fluid.Movers.BaseClasses.FlowMachineInterface.getArrayAsString(heatPumpSystem.pumSin.eff.per.pressure."
     "V_flow, \"pressure.V_flow\", 6, 6)",
     1623},
    {"AixLib.Utilities.Math.Functions.isMonotonic(heatPumpSystem.pumSou.eff.per.pressure.V_flow, true)",
     "AixLib.Fluid.Movers.BaseClasses.FlowMachineInterface.getArrayAsString(heatPumpSystem.pumSou.eff.per.pressure."
     "V_flow, \"pressure.V_flow\", 6, 6)",
     2003},
};

void pumpCurves(double *W) {
    for (const PumpCurveCheck &c : kPumpCurves) {
        beginStatement(c.monotonicText);
        RealArray flows = RealView(&W[c.flows], 1, 9);
        if (!isMonotonic(&flows, 1)) {
            beginStatement(c.arrayText);
            const char *message =
                concatString("The fan pressure rise must be a strictly decreasing sequence with respect to the volume "
                             "flow rate,\n  with the first element for the fan pressure raise being non-zero.\nThe "
                             "following performance data have been entered:\n",
                             getArrayAsString(&flows, "pressure.V_flow", 6, 6));
            beginStatement(c.monotonicText);
            assertCondition(isMonotonic(&flows, 1), c.monotonicText, message);
        }
        resetAfterStatement();
    }
}

struct MediumPressure {
    int dp;            // DP slot of the pressure
    int temperature;   // W slot of the medium temperature
    const char *condition;
};

const MediumPressure kPressures[9] = {
    {40, 165, "preSou.p >= 0.0"}, {40, 236, "preSou.p >= 0.0"},  {40, 307, "preSou.p >= 0.0"},
    {40, 378, "preSou.p >= 0.0"}, {40, 448, "preSou.p >= 0.0"},  {40, 1091, "preSou.p >= 0.0"},
    {46, 1228, "sin.p >= 0.0"},   {40, 1547, "preSou.p >= 0.0"}, {43, 1942, "sou.p >= 0.0"},
};

void mediumPressures(const double *DP, const double *W) {
    for (const MediumPressure &c : kPressures) {
        const double p = DP[c.dp];
        if (!(p >= 0)) {
            const char *message = concatString(
                concatString(concatString("Pressure (= ", realText(p)),
                             " Pa) of medium \"AixLib.Media.Water\" is negative\n(Temperature = "),
                concatString(realText(W[c.temperature]), " K)"));
            assertCondition(0, c.condition, message);
        }
        resetAfterStatement();
    }
}

// The model's side of the global homotopy: while lambda is below 1 the pass
// ends here with -996, telling the driver to take the next step; a pass at
// lambda 1 (or a lambda that compares as neither) ends the homotopy.
bool homotopyContinues(ModelData *md) {
    if (globalHomotopy(md) == 0) return true;
    if (md->homotopyLambda < 1) {
        if (md->terminateWord == 0) md->terminateWord = QIERR_HOMOTOPY_NEXT_STEP;
        return false;
    }
    globalHomotopy(md) = 0;
    md->homotopyLambda = 1;
    return true;
}

}  // namespace

bool initializationEndBlocks(DSBLOCK_PARAMS) {
    if (md->blockActive) initialDerivatives(md, F, X, U, DP, W, IUSER);
    openInitialisationBlock(md, initialGuard(md), level);
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) W[2813] = whenState(md)[68];
    openInitialisationBlock(md, initialGuard(md), level);
    if (openInitialisationBlock(md, startValueGuardWithoutHostStarts(md), level)) {
        // The initial call's own discrete changes are checked as at an event.
        initialCall(md) = 0;
        checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 2,
                             md->inlineIntegration != 0 && IUSER[IUSER_MODEL_WORD4] != 0 &&
                                 *demand == DEMAND_CROSSINGS);
        initialCall(md) = 1;
    }
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        boundaryMedia(W);
        deprecationWarnings(md);
        pumpCurves(W);
        if (!homotopyContinues(md)) return false;
        mediumPressures(DP, W);
    }
    return true;
}

}  // namespace korbisan2
