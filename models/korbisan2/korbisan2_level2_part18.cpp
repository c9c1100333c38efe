// The first half of the derivative level: the pump speed filters, both pump
// flows, the source side with its flow checks, the sensor at the evaporator
// inlet, the moving average of the outdoor temperature, the room's heat gains
// from the time table, the five radiator elements, the room air and the
// condenser's heat capacity, the sink side and the first mixing factor at
// the radiator outlet. The block stays open: part 19 continues it.
#include <cmath>
#include <cstdint>

#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_pump_flow_systems.h"
#include "korbisan2_when.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

constexpr double kSourceSmallFlow = 5.980861244019139e-05;
constexpr double kSinkSmallFlow = 4.784688995215311e-05;

// ---- flow checks ----------------------------------------------------------------------

const char *boundMessage(double flow) {
    return concatString("Value for variable, with non-reversible flow according to min/max bound, is: ",
                        RealToStringWidth(flow, 1, 10));
}

// The port's mass flow within the bounds its non-reversible flow allows.
void checkFlowBounds(double flow, double lower, const char *lowerText, double upper, const char *upperText) {
    if (!(flow >= lower)) assertCondition(0, lowerText, boundMessage(flow));
    if (!(flow <= upper)) assertCondition(0, upperText, boundMessage(flow));
    resetAfterStatement();
}

// Texts of one side's flow-reversal checks.
struct ReversalCheck {
    int relation;
    const char *relationText, *differenceText;
    const char *firstComponent, *secondComponent;
    const char *smallFlowText;
};

const ReversalCheck kSourceReversal{80,
                                    " -sou.ports[1].m_flow > -5.980861244019139E-05",
                                    "( -sou.ports[1].m_flow)-(-5.980861244019139E-05)",
                                    "heatPumpSystem.heatPump.eva.vol",
                                    "heatPumpSystem.pumSou.vol",
                                    "5.98086e-05"};
const ReversalCheck kSinkReversal{75,
                                  "rad.port_a.m_flow > -4.784688995215311E-05",
                                  "(rad.port_a.m_flow)-(-4.784688995215311E-05)",
                                  "heatPumpSystem.heatPump.con.vol",
                                  "heatPumpSystem.pumSin.vol",
                                  "4.78469e-05"};

const char *reversalMessage(const char *component, const char *smallFlow, double portFlow) {
    const char *text = concatString(
        concatString(concatString("In Korbisan.", component),
                     ": Model has flow reversal,\n  but the parameter allowFlowReversal is set to false.\n  m_flow_small    = "),
        smallFlow);
    return concatString(concatString(concatString(text, "\n  ports[1].m_flow = "), realText(portFlow)), "\n");
}

// The relation "flow > -small" and the three components that forbid its
// failure. Between events the relation keeps the value decided at the last
// event, so a check fails only from an event on; and one call writes its
// crossing pair for the three checks (the same operands give the same
// numbers), where an event evaluation decides it at each. The flow-bound
// check before it has reset the statement, and a check that holds allocates
// nothing, so only a failed check resets it again.
void checkFlowReversal(const ReversalCheck &c, ModelData *md, double *Z, const int32_t *IUSER, double flow,
                       double portFlow, double smallFlow) {
    auto relation = [&] {
        return korbisan2Relation(md, Z, IUSER, c.relation, flow, -smallFlow, RelationOperator::Greater,
                                 c.relationText, c.differenceText);
    };
    const bool held = relation();
    auto holds = [&] { return md->eventEvaluation == 0 ? held : relation(); };
    if (!held) {
        const bool ok = relation();
        assertCondition(ok ? 1 : 0, c.relationText, reversalMessage(c.firstComponent, c.smallFlowText, portFlow));
        resetAfterStatement();
    }
    if (!holds()) {
        const bool ok = relation();
        assertCondition(ok ? 1 : 0, c.relationText, reversalMessage(c.secondComponent, c.smallFlowText, portFlow));
        resetAfterStatement();
    }
    if (!holds()) {
        const bool ok = relation();
        assertCondition(ok ? 1 : 0, c.relationText, "Reverting flow occurs even though allowFlowReversal is false");
    }
}

// ---- scalar equations ------------------------------------------------------------------

// a*x = b with x first at its stored solution. A zero a is an error whatever
// b is (alwaysSingular), or only with b nonzero; with b = 0 x keeps its start
// value, which the singular-system log may report.
void solveScalar(double &x, double start, double a, double b, const char *name, const char *bText,
                 const char *aText, bool alwaysSingular, const int32_t *IUSER) {
    x = start;
    if (a != 0) {
        x = b / a;
    } else if (alwaysSingular) {
        reportSingularScalarSystem(name, bText, aText, b, a, 3);
    } else if (b != 0) {
        reportSingularScalarSystem(name, bText, aText, b, a, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_SINGULAR_CONSISTENT) {
        warnSingularScalarSystem(name, x);
    }
}

// ---- steps of the block -----------------------------------------------------------------

void pumpFilters(const double *X, double *F, const double *W) {
    F[22] = W[1583] * (X[22] - W[1585]);
    F[23] = W[1584] * (X[23] - X[22]);
    F[25] = W[1977] * (X[25] - W[1979]);
    F[26] = W[1978] * (X[26] - X[25]);
}

// With the indicators alone: the flow with its checks and the enthalpy the
// extrapolation history records.
void sourceSide(ModelData *md, const double *X, double *F, double *W, double *Z, const int32_t *IUSER, bool all) {
    W[601] = -995.586 * W[1878];
    checkFlowBounds(W[601], -100000.2990430622, "sou.ports[1].m_flow >= -100000.2990430622", 0.29904306220095694,
                    "sou.ports[1].m_flow <= 0.29904306220095694");
    checkFlowReversal(kSourceReversal, md, Z, IUSER, -W[601], -W[601], kSourceSmallFlow);

    solveScalar(W[632], extrapolationLast(md)[2], -W[1948], -X[24], "heatPumpSystem.port_a2.h_outflow",
                " -heatPumpSystem.pumSou.vol.dynBal.U", " -heatPumpSystem.pumSou.vol.dynBal.m", true, IUSER);
    if (!all) return;
    W[1953] = -whenState(md)[45] * W[601];
    W[1954] = W[632] * W[601];
    F[24] = W[1953] + W[632] * W[601];
    W[1302] = W[632];
    W[1317] = 273.15 + 0.0002390057361376673 * W[632];

    // The evaporator inlet sensor: its flow ratio made smooth around zero
    // flow, then the first-order sensor with heat loss to 273.15 K.
    W[1309] = -1.672 * W[601];
    double k;
    if (-W[601] > kSourceSmallFlow) {
        k = W[1309];
    } else if (-W[601] < -kSourceSmallFlow) {
        k = -W[1309];
    } else {
        const double t = -16720 * W[601];
        k = 8360 * W[601] * (t * t - 3) * W[1309];
    }
    W[1307] = k;
    const double numerator = (273.15 - X[11]) * W[1315];
    const double denominator = 1 + 1200 * W[1307];
    const double loss =
        divide(numerator, "(273.15-heatPumpSystem.heatPump.senT_a2.T)*heatPumpSystem.heatPump.senT_a2.tauHeaTraInv",
               denominator, "1+1200.0*heatPumpSystem.heatPump.senT_a2.k");
    F[11] = (W[1317] - X[11]) * W[1307] + loss;
}

void outdoorMovingAverage(ModelData *md, const double *U, double *F, const double *W, const int32_t *IUSER) {
    int32_t &started = mdDelayStates(md)[4];
    if (started == 0)
        started = delayInit(mdDelayBuffers(md), 4, std::fabs(W[3404]), KORBISAN2_DELAY_LINE_SIZE, modelTime(md), U[0]);
    double *hidden = modelDoubles(md);
    hidden[347] = delayValue(mdDelayBuffers(md), 4, std::fabs(W[3404]), W[3404], modelTime(md), U[0],
                             "delay(TDryBul, heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)");
    solveScalar(F[27], extrapolationLast(md)[3], W[3404], U[0] - hidden[347],
                "der(heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y)",
                "TDryBul-delay(TDryBul, heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime)",
                "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime", true, IUSER);
}

// The time table's event clause keeps the table's next event, so that the
// table value steps exactly at its events.
void timeTable(ModelData *md, const double *DP, const double *X, double *W, const double *DUSER,
               const int32_t *IUSER) {
    W[85] = modelTime(md);
    const int32_t flags = IUSER[IUSER_LOG_FLAGS];
    int32_t *memory = &timeRelationMemory(md)[0];
    auto relation = [&](bool log) {
        timeEventRelation(discretePre(md)[8], 0, md, modelTime(md), DUSER[DUSER_TIME_SCALE], &iterateAgain(md),
                          nullptr, log ? 1 : 0, md->eventPhase, memory);
    };
    armAtInitialCall(md, 3, [&] {
        relation((flags & LOG_FLAG_EVENTS) && (flags & LOG_FLAG_EVENTS_INITIALIZATION));
        return *memory != 0;
    });
    if (initialCall(md) != 0 || md->eventEvaluation != 0)
        relation((flags & LOG_FLAG_EVENTS) && (initialCall(md) == 0 || (flags & LOG_FLAG_EVENTS_INITIALIZATION)));
    WhenClause nextEvent;
    if (whenFires(md, 3, *memory != 0, nextEvent)) {
        const char *text = "Modelica.Blocks.Tables.Internal.getNextTimeEvent(\ntimTab.tableID, \ntimTab.timeScaled)";
        beginStatement(text);
        W[84] = getNextTimeEvent(externalObjectOf(tableIdOf(W[82], text)), W[85]);
        endStatement();
    }
    const char *text = "Modelica.Blocks.Tables.Internal.getTimeTableValueNoDer(\ntimTab.tableID, \n1, \n"
                       "timTab.timeScaled, \ntimTab.nextTimeEventScaled, \npre(timTab.nextTimeEventScaled))";
    beginStatement(text);
    double *hidden = modelDoubles(md);
    hidden[348] = getTimeTableValueNoDer(externalObjectOf(tableIdOf(W[82], text)), 1, W[85], W[84], discretePre(md)[9]);
    endStatement();
    W[65] = W[81] + hidden[348];
    W[66] = -W[65] * (1 + DP[7] * (X[1] - DP[6]));
}

// The medium range of one radiator element's water, with its texts.
struct ElementTexts {
    const char *minimumCondition, *maximumCondition, *medium;
    const char *regNonZeroPower;   // a statement text
};
const ElementTexts kElements[5] = {
    {"noEvent(rad.vol[1].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[1].dynBal.medium.T <= 403.15)",
     "In Korbisan.rad.vol[1].dynBal.medium: Temperature T = ",
     "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[1].T, rad.n-1, 0.05)"},
    {"noEvent(rad.vol[2].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[2].dynBal.medium.T <= 403.15)",
     "In Korbisan.rad.vol[2].dynBal.medium: Temperature T = ",
     "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[2].T, rad.n-1, 0.05)"},
    {"noEvent(rad.vol[3].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[3].dynBal.medium.T <= 403.15)",
     "In Korbisan.rad.vol[3].dynBal.medium: Temperature T = ",
     "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[3].T, rad.n-1, 0.05)"},
    {"noEvent(rad.vol[4].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[4].dynBal.medium.T <= 403.15)",
     "In Korbisan.rad.vol[4].dynBal.medium: Temperature T = ",
     "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[4].T, rad.n-1, 0.05)"},
    {"noEvent(rad.vol[5].dynBal.medium.T >= 272.15)", "noEvent(rad.vol[5].dynBal.medium.T <= 403.15)",
     "In Korbisan.rad.vol[5].dynBal.medium: Temperature T = ",
     "AixLib.Utilities.Math.Functions.regNonZeroPower(heaCap.T-rad.vol[5].T, rad.n-1, 0.05)"},
};
// Slots of element i: medium temperature, specific enthalpy, temperature.
const int32_t kMediumT[5] = {165, 236, 307, 378, 448};
const int32_t kEnthalpy[5] = {88, 204, 275, 346, 89};
const int32_t kElementT[5] = {134, 205, 276, 347, 417};

const char *mediumMessage(const char *prefix, double T, const char *bound, const char *degrees, const char *kelvin) {
    return concatString(
        concatString(concatString(concatString(concatString(concatString(prefix, realText(T)), bound), degrees),
                                  concatString(" degC (", kelvin)),
                     " Kelvin) as required from medium model \""),
        "AixLib.Media.Water\".");
}

// With the indicators alone: the elements' temperatures and their range
// checks, not the heat flows. The statements before leave nothing in work
// memory or on the function stack (the flow checks reset it, the table and
// power statements allocate nothing), and a range check that holds
// allocates nothing: only a failed check resets the statement.
void radiatorElements(ModelData *md, const double *DP, const double *X, double *W, bool all) {
    double *hidden = modelDoubles(md);
    for (int i = 0; i < 5; ++i) {
        const ElementTexts &t = kElements[i];
        const double T = -6.700601266912498e-06 * (-40764998.41123392 - X[2 + i]);
        W[kMediumT[i]] = T;
        W[kEnthalpy[i]] = 4184 * (T - 273.15);
        if (!(T >= 272.15)) {
            assertCondition(0, t.minimumCondition,
                            mediumMessage(t.medium, T, " K exceeded its minimum allowed value of ", "-1", "272.15"));
            resetAfterStatement();
        }
        if (!(T <= 403.15)) {
            assertCondition(0, t.maximumCondition,
                            mediumMessage(t.medium, T, " K exceeded its maximum allowed value of ", "130", "403.15"));
            resetAfterStatement();
        }
        if (!all) continue;
        W[kElementT[i]] = 273.15 + 0.0002390057361376673 * W[kEnthalpy[i]];
        const double difference = hidden[349 + 2 * i] = X[1] - W[kElementT[i]];
        beginStatement(t.regNonZeroPower);
        hidden[350 + 2 * i] = regNonZeroPower(difference, DP[24] - 1, 0.05);
        endStatement();
        W[537 + i] = (1 - DP[21]) * W[492] * difference * hidden[350 + 2 * i];
    }
    if (!all) return;
    W[115] = W[537] + W[538] + W[539] + W[540] + W[541];
    for (int i = 0; i < 5; ++i) {
        hidden[359 + i] = X[1] - W[kElementT[i]];
        W[549 + i] = DP[21] * W[492] * hidden[359 + i] * hidden[350 + 2 * i];
    }
    W[116] = W[549] + W[550] + W[551] + W[552] + W[553];
}

// The room air and the heat capacity coupled to it share one temperature
// derivative.
void roomAir(ModelData *md, const double *DP, const double *U, const double *X, double *F, double *W,
             const int32_t *IUSER) {
    W[64] = U[0] - X[1];
    W[63] = DP[5] * (U[0] - X[1]);
    solveScalar(W[38], extrapolationLast(md)[4],
                1005.45 * (X[0] + 0.0009945795414988312 * DP[8]) - 287.0508037566665 * X[0],
                W[63] - (W[66] + W[115] + W[116]), "der(vol.dynBal.medium.T)",
                "theCon.Q_flow-(preHea.port.Q_flow+rad.QCon_flow+rad.QRad_flow)",
                "1005.45*(vol.dynBal.m+0.0009945795414988312*heaCap.C)-287.0508037566665*vol.dynBal.m", false, IUSER);
    W[19] = 1005.45 * W[38];
    W[41] = W[19] - 287.0508037566665 * W[38];
    W[49] = X[0] * W[41];
    F[1] = 0.0009945795414988312 * W[19];
    W[67] = DP[8] * F[1];
}

void condenserCapacity(const double *X, double *F, double *W) {
    W[631] = 0.2511083924442489 * X[7];
    W[1060] = 273.15 + 0.0002390057361376673 * W[631];
    W[1148] = W[1060] - X[8];
    W[1147] = 1250 * W[1148];
    W[1152] = X[8] - 293.15;
    W[1159] = -45.45454545454545 * W[1152];
    W[1156] = W[1147] + W[1159];
    F[8] = 0.0003333333333333333 * (W[1147] + W[1159]);
}

// Mixing at the radiator outlet: the inflows into the junction, and the
// factor that fades the mixed enthalpy out as they vanish.
void outletMixing(ModelData *md, const double *W) {
    double *hidden = modelDoubles(md);
    double *when = whenState(md);
    hidden[402] = W[87] > 0 ? W[87] : 0;
    if (initialCall(md) != 0) hidden[403] = -W[583] > 0 ? -W[583] : 0;
    when[47] = hidden[402] + hidden[403];
    const double s = when[47];
    if (s > 9.569377990430622e-11) {
        when[48] = 1;
    } else if (s > 0) {
        const double u = 1.045e10 * s;
        when[48] = u * u * (3 - 2.09e10 * s);
    } else {
        when[48] = 0;
    }
}

}  // namespace

bool level2Part18(DSBLOCK_PARAMS) {
    if (!openLevelBlock(md, 2, demand, level)) return true;
    const bool all = !indicatorsAlone(md, IUSER);
    if (all) {
        F[0] = 0;
        pumpFilters(X, F, W);
    }
    W[1874] = DP[480] * DP[486] * X[26];
    if (!solveSpeedContinuedSystem(kSourcePumpFlow, demand, level, md, W, DP, IUSER, QiErr)) return false;
    sourceSide(md, X, F, W, Z, IUSER, all);
    // The delay stores a point at every evaluation, with the indicators
    // alone too: the delayed values read later interpolate between them.
    outdoorMovingAverage(md, U, F, W, IUSER);
    if (all) timeTable(md, DP, X, W, DUSER, IUSER);
    radiatorElements(md, DP, X, W, all);
    if (all) roomAir(md, DP, U, X, F, W, IUSER);
    condenserCapacity(X, F, W);
    W[1483] = DP[466] * DP[472] * X[23];
    if (!solveSpeedContinuedSystem(kSinkPumpFlow, demand, level, md, W, DP, IUSER, QiErr)) return false;
    W[87] = 995.586 * W[1487];
    checkFlowBounds(W[87], -0.4784688995215311, "rad.port_a.m_flow >= -0.4784688995215311", 100000.47846889953,
                    "rad.port_a.m_flow <= 100000.47846889953");
    checkFlowReversal(kSinkReversal, md, Z, IUSER, W[87], W[87], kSinkSmallFlow);
    if (all) outletMixing(md, W);
    return true;
}

}  // namespace korbisan2
