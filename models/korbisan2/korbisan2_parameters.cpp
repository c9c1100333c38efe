// The first series of parameter blocks (parts 5 to 10): what depends only on
// parameters, evaluated again whenever parameters change, plus the table
// objects and start values of an initial call. Divisions by a parameter
// that is used more than once go through a stored reciprocal in
// modelDoubles; the initialisation series divides directly, so the two may
// differ in the last bit and the value written later stays.
#include <cmath>
#include <cstring>

#include "korbisan2_equations.h"
#include "korbisan2_series.h"
#include "korbisan2_statement_texts.h"

using namespace korbisan2;

namespace korbisan2 {

// Evaluates the parameter-dependent quantities of model parts 5 to 10 into the work array W, and
// at initialisation also into the states X, the residuals F and the when-state. Each
// modelEvaluatePartN first asks partMayRun, then runs guarded blocks in a fixed order and leaves
// through partExit on every path. Tables are built in initialisation blocks, with their handles
// kept as doubles in W; later parameter blocks read the tables' abscissa limits back through
// tableIdOf. The parts share scratch entries in modelDoubles and W slots, so part 6 reads values
// that part 5 left, parts 8 and 9 copy what part 7 wrote, and the parts must run in order within a
// pass. The two pumps go through one routine, steered by the PumpSlots descriptors.
const char *const kNoName = "NoName";


// File name passed to a table constructor: the parameter text only when the
// table is read from a file, the text is not the default and not empty.
const char *tableFileName(double tableOnFile, double isEmptyFlag) {
    const char *fileName = kNoName;   // the model's file-name parameter
    // The parameter text is returned only when all three tests hold: the table is on file, the
    // text differs from the default, and the emptiness flag is zero. Failing any one of them
    // yields kNoName.
    if (tableOnFile != 0 && std::strcmp(fileName, "NoName") != 0 && isEmptyFlag == 0) return fileName;
    return kNoName;
}

// Slot numbers and expression texts for the sink pump, passed to pumpParameters. Each call writes
// twelve modelDoubles entries from p.doubles, so the sink and source windows must not overlap.
const PumpSlots kSinkPump = {
    73, 463, 476, 709, 1444, 1476, 1513, 1529, 1557, 1573, 1576, 1586, 1623, 1668, 1675, 1688, 1745, 1785, 1794, 37,
    "heatPumpSystem.pumSin.vol.rho_default", "6.283185307179586*heatPumpSystem.pumSin.riseTime",
    "heatPumpSystem.pumSin.per.speed_nominal", "heatPumpSystem.pumSin.eff.V_flow_max", sinkPressureCheckText,
    "AixLib.Utilities.Math.Functions.splineDerivatives(heatPumpSystem.pumSin.eff.per.power.V_flow, "
    "heatPumpSystem.pumSin.eff.per.power.P, AixLib.Utilities.Math.Functions.isMonotonic("
    "heatPumpSystem.pumSin.eff.per.power.P, false))",
    "heatPumpSystem.pumSin.eff.per.pressure.dp", "heatPumpSystem.pumSin.eff.per.pressure.V_flow"};

const PumpSlots kSourcePump = {
    48, 477, 489, 685, 1835, 1867, 1903, 1923, 1951, 1967, 1970, 1980, 2003, 2048, 2055, 2066, 2123, 2163, 2172, 49,
    "heatPumpSystem.pumSou.vol.rho_default", "6.283185307179586*heatPumpSystem.pumSou.riseTime",
    "heatPumpSystem.pumSou.per.speed_nominal", "heatPumpSystem.pumSou.eff.V_flow_max", sourcePressureCheckText,
    "AixLib.Utilities.Math.Functions.splineDerivatives(heatPumpSystem.pumSou.eff.per.power.V_flow, "
    "heatPumpSystem.pumSou.eff.per.power.P, AixLib.Utilities.Math.Functions.isMonotonic("
    "heatPumpSystem.pumSou.eff.per.power.P, false))",
    "heatPumpSystem.pumSou.eff.per.pressure.dp", "heatPumpSystem.pumSou.eff.per.pressure.V_flow"};

// Operand texts of the slope quotient k (2..9): "<a>[k]-<a>[k-1]".
namespace {

// Eight operand texts per curve, one for each slope k = 2..9, stored at index k-2. Longer texts
// are cut to fit the 120-byte rows by snprintf.
struct DifferenceTexts {
    char dp[8][120];
    char flow[8][120];
};
// Row k-2 gets, for example, "<dpText>[3]-<dpText>[2]" when k is 3, so a failed division names the
// two curve points it used.
void fillDifferenceTexts(DifferenceTexts *t, const PumpSlots &p) {
    for (int k = 2; k <= 9; ++k) {
        std::snprintf(t->dp[k - 2], sizeof t->dp[0], "%s[%d]-%s[%d]", p.dpText, k, p.dpText, k - 1);
        std::snprintf(t->flow[k - 2], sizeof t->flow[0], "%s[%d]-%s[%d]", p.flowText, k, p.flowText, k - 1);
    }
}
// Both tables are built once, on the first call, as function-local statics. Only the address of
// kSinkPump selects the sink texts; any other descriptor gets the source texts.
const DifferenceTexts &differenceTexts(const PumpSlots &p) {
    static const DifferenceTexts sink = [] { DifferenceTexts t; fillDifferenceTexts(&t, kSinkPump); return t; }();
    static const DifferenceTexts source = [] {
        DifferenceTexts t;
        fillDifferenceTexts(&t, kSourcePump);
        return t;
    }();
    return &p == &kSinkPump ? sink : source;
}

}  // namespace

}  // namespace korbisan2

namespace korbisan2 {

// Whether every slope of a pump's pressure curve lies below -kRes; the
// quotients are formed from the last interval down to the first, over the
// flow differences the caller provides (one per interval, k = 2..9).
double pressureCurveFalls(const double *W, const PumpSlots &p, const double *flowDifferences, double minusKRes) {
    // The texts come from the same descriptor, so the operands named in an error match the slots
    // being divided.
    const DifferenceTexts &texts = differenceTexts(p);
    // Only entries 2..9 are set and read; entries 0 and 1 stay zero and are never passed on.
    int32_t flags[10] = {};
    for (int k = 9; k >= 2; --k) {
        // The nine pressure values sit right after the nine flows of the curve block, so dp[k-1]
        // here is the 1-based point k.
        const double *dp = W + p.wCurve + 9;   // dp[1] at index 0
        // Slope of interval k, taken between points k-1 and k. For example, with k = 3 it is (dp3
        // - dp2) / flowDifferences[1].
        const double slope = divide(dp[k - 1] - dp[k - 2], texts.dp[k - 2], flowDifferences[k - 2], texts.flow[k - 2]);
        // The comparison is strict, so a slope equal to -kRes counts as not falling, and a NaN
        // slope also gives 0.
        flags[k] = slope < minusKRes ? 1 : 0;
    }
    IntegerArray all =
        IntegerVectorOf(8, flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8], flags[9]);
    // Returns 1.0 only when all eight intervals fall; one flat or rising interval gives 0.0.
    return allTrue(&all) ? 1.0 : 0.0;
}

}  // namespace korbisan2

namespace {

// The sink-pump or source-pump sequence of the first series.
void pumpParameters(double *DP, double *W, ModelData *md, const PumpSlots &p, bool copiesCurrentSpeed) {
    // d is this pump's private window in modelDoubles. It is used for d[0] to d[11] below.
    double *d = modelDoubles(md) + p.doubles;
    // Curve and speed data.
    W[p.wData] = W[p.wSpeeds];
    // Twenty-four curve values from DP fill W[wData+1..wData+24], between the speed entries copied
    // around them.
    copyRange(W, p.wData + 1, DP, p.dpCurve, 24);
    W[p.wData + 25] = W[p.wSpeeds + 1];
    W[p.wData + 26] = W[p.wSpeeds + 2];
    W[p.wData + 27] = DP[p.dpCurve + 24];
    W[p.wData + 28] = W[p.wSpeeds + 3];
    W[p.wData + 29] = W[p.wSpeeds + 4];
    W[p.wSpeedCopies] = W[p.wData + 25];
    W[p.wSpeedCopies + 1] = W[p.wData + 26];
    // Volume time constant and nominal mass flow.
    W[p.wTau] = DP[p.dpVolume];
    // The reciprocal is stored in d[0], so the product below multiplies instead of dividing. It
    // holds W[wVolume] / W[wVolume+8] times DP[dpVolume].
    d[0] = reciprocal(W[p.wVolume + 8], p.rhoText);
    W[p.wTau + 1] = (d[0] * W[p.wVolume]) * W[p.wTau];
    W[p.wVolume + 4] = W[p.wTau + 1];
    W[p.wStateMass] = W[p.wVolume + 4];
    // Filter cut-off frequency and speed start value.
    W[p.wFilterCut] = divide(5, "5", 6.283185307179586 * DP[p.dpVolume + 1], p.filterDenominatorText);
    W[p.wStart] = DP[p.dpVolume + 2];
    d[1] = reciprocal(W[p.wData + 24], p.speedNominalText);
    W[p.wGain] = d[1];
    // Only the sink pump keeps this copy of its current speed.
    if (copiesCurrentSpeed) W[1601] = W[p.wData + 23];
    // This copies the 24 assembled data values to W[wCurve+18..wCurve+41]. The spline code below
    // reads from that block, so the copy must come first.
    copyRange(W, p.wCurve + 18, W, p.wData, 24);
    W[p.wConstantSpeed] = DP[p.dpConstant];
    W[p.wConstantSpeed + 1] = DP[p.dpConstant];
    // Flow resistance at the curve's end.
    d[2] = reciprocal(W[p.wFlowFlags + 1], p.flowMaxText);
    // Resistance term: 0.1 · W[wEfficiency] · W[wEfficiency+1]² / W[wFlowFlags+1]. The extended
    // curve and the pressure check both read it afterwards.
    W[p.wEfficiency + 2] = ((d[2] * 0.1) * W[p.wEfficiency]) * (W[p.wEfficiency + 1] * W[p.wEfficiency + 1]);
    // Extended pressure curve dp[2..10].
    for (int k = 1; k <= 9; ++k)
        W[p.wExtendedDp + k - 1] = (W[p.wFlowFlags] == 0 && W[p.wMonotonic + 1] == 0)
                                       ? W[p.wCurve + 8 + k] + W[p.wCurve + k - 1] * W[p.wEfficiency + 2]
                                       : 0;
    // Power-curve spline slopes.
    beginStatement(p.splineText);
    // When the first copied data entry is zero, the spline call is skipped and all nine power
    // slopes are set to 0.
    RealArray slopes;
    if (W[p.wCurve + 18] != 0) {
        // Power values and flows are nine-element views starting at W[wCurve+32] and W[wCurve+23],
        // inside the block copied above.
        RealArray power = RealView(&W[p.wCurve + 32], 1, 9);
        RealArray flow = RealView(&W[p.wCurve + 23], 1, 9);
        const int32_t monotonic = isMonotonic(&power, 0);
        slopes = splineDerivatives(&flow, &power, monotonic);
    } else {
        slopes = RealFill(0.0, 1, 9);
    }
    RealAssign(RealView(&W[p.wPowerDerivatives], 1, 9), slopes);
    endStatement();
    resetAfterStatement();
    // Pressure-curve check over the stored flow differences.
    d[3] = W[p.wCurve + 1] - W[p.wCurve];
    d[4] = -W[p.wEfficiency + 2];
    for (int j = 0; j <= 6; ++j) d[5 + j] = W[p.wCurve + 2 + j] - W[p.wCurve + 1 + j];
    double differences[8];
    differences[0] = d[3];
    // This reorders the stored differences so that differences[k-2] belongs to interval k. That is
    // the layout pressureCurveFalls expects.
    for (int k = 3; k <= 9; ++k) differences[k - 2] = d[k + 2];
    beginStatement(p.checkText);
    // The result (1 or 0) goes to W[wMonotonic]. The extended-curve loop above reads only
    // W[wMonotonic+1].
    W[p.wMonotonic] = pressureCurveFalls(W, p, differences, d[4]);
    endStatement();
    resetAfterStatement();
}

}  // namespace

namespace korbisan2 {
// Creates the envelope's 1-D table (id 3) from W[2777..2780].
void createEnvelopeTable(double *DP, double *W, const char *fileName) {
    // The verbosity setting from DP[496] is passed only when the table is read from a file;
    // otherwise 0 is passed.
    const double verbose = W[2776] != 0 ? DP[496] : 0;
    const char *tableName = kNoName;
    IntegerArray columns = IntegerFromRealData(&W[2781], 1, 1);
    // The table data are the four values W[2777..2780], viewed as a 2×2 table. The column
    // selection comes from W[2781].
    RealArray table = RealView(&W[2777], 2, 2, 2);
    // The handle is kept in W[2787]. readEnvelopeLimits reads it back, so the table must be
    // created first.
    W[2787] = externalCombiTable1D(tableName, fileName, &table, &columns, toInt(W[2782]), toInt(W[2783]),
                                   toInt(verbose), TABLE_ID_ENVELOPE, 1);
}

// The envelope table's first and last abscissa into W[2785], W[2786].
void readEnvelopeLimits(double *W) {
    const char *uminText = "Modelica.Blocks.Tables.Internal.getTable1DAbscissaUmin(\nheatPumpSystem.hPSystemController."
                           "safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.tableID)";
    beginStatement(uminText);
    // tableIdOf turns the stored handle back into the table object. Its text names the expression
    // in any error it reports.
    W[2785] = getTable1DAbscissaUmin(externalObjectOf(tableIdOf(W[2787], uminText)));
    endStatement();
    const char *umaxText = "Modelica.Blocks.Tables.Internal.getTable1DAbscissaUmax(\nheatPumpSystem.hPSystemController."
                           "safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.tableID)";
    beginStatement(umaxText);
    W[2786] = getTable1DAbscissaUmax(externalObjectOf(tableIdOf(W[2787], umaxText)));
    endStatement();
}

}  // namespace korbisan2

// Slot and value pairs that storeConstants writes into W at the start of each active pass of part
// 5.
const ConstantStore korbisan2ConstantPart5[KORBISAN2_NCONSTANT_PART5_STORES] = {
    {306, 995.586},      {377, 995.586},      {447, 995.586},      {277, 23.0975952},
    {348, 23.0975952},   {374, 23.0975952},   {418, 23.0975952},   {444, 23.0975952},
    {381, 0.018015268},  {451, 0.018015268},  {43, 0.0289651159},  {42, 287.0508037566665},
    {39, 1},             {50, 0},             {51, 0},             {386, 0},
    {456, 0},            {583, 0},
};

// ---- part 5: medium constants, parameter checks, air-volume start values, time table and the
// two performance tables ----------------------------------------------------------------------------
void modelEvaluatePart5(DSBLOCK_PARAMS) {
    // When the part may not run, it still calls partExit before returning.
    if (!partMayRun(md, QiErr)) {
        partExit(md, QiErr);
        return;
    }
    double *doubles = modelDoubles(md);
    // The constants and the homotopy save run only while blockActive is set. The save happens only
    // when global homotopy is off.
    if (md->blockActive) {
        storeConstants(W, korbisan2ConstantPart5, KORBISAN2_NCONSTANT_PART5_STORES);
        if (globalHomotopy(md) == 0)
            homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1);
    }

    if (openBlock(md, parameterGuard(md))) {
        if (!(DP[22] > 318.15))
            assertCondition(0, "rad.T_a_nominal > 318.15",
                            "In RadiatorEN442_2, T_a_nominal must be higher than T_b_nominal.");
        struct PressureCheck {
            int dp;
            const char *condition, *prefix;
        };
        static const PressureCheck pressures[] = {
            {40, "preSou.p > 10000.0", "In Korbisan.preSou: The parameter value p="},
            {43, "sou.p > 10000.0", "In Korbisan.sou: The parameter value p="},
            {46, "sin.p > 10000.0", "In Korbisan.sin: The parameter value p="}};
        for (const PressureCheck &c : pressures) {
            // The negated test also catches NaN, which fails every comparison. For example, for
            // DP[43] = 5000 the message reads "In Korbisan.sou: The parameter value p=" followed
            // by the value and the warning text.
            if (!(DP[c.dp] > 10000)) {
                const char *message = concatString(c.prefix, realText(DP[c.dp]));
                message = concatString(message, " is low for water. This is likely an error.");
                assertCondition(0, c.condition, message);
            }
            resetAfterStatement();
        }
        // These four checks guard the u_nominal values that part 10 later turns into reciprocals.
        if (!(DP[472] > 0)) assertCondition(0, "heatPumpSystem.pumSin.filter.u_nominal > 0", "u_nominal > 0 required");
        if (!(DP[467] > 0)) assertCondition(0, "heatPumpSystem.pumSin.filter.A_ripple > 0", "A_ripple > 0 required");
        if (!(DP[486] > 0)) assertCondition(0, "heatPumpSystem.pumSou.filter.u_nominal > 0", "u_nominal > 0 required");
        if (!(DP[481] > 0)) assertCondition(0, "heatPumpSystem.pumSou.filter.A_ripple > 0", "A_ripple > 0 required");
    }

    if (openBlock(md, parameterGuard(md))) {
        doubles[0] = std::fabs(DP[3]);
        // Tolerance from the magnitude of DP[3]. For example, DP[3] = -200 gives 0.02.
        W[9] = 0.0001 * doubles[0];
        W[15] = DP[0];
        W[16] = DP[1];
        // Start density: pressure / (287.0508037566665 · temperature), reported with both
        // expression texts if the denominator is bad.
        W[11] = divide(W[15], "vol.state_start.p", 287.0508037566665 * W[16], "287.0508037566665*vol.state_start.T");
        W[26] = DP[0];
        W[27] = DP[1];
        W[28] = DP[2];
        W[52] = DP[4];
        W[55] = divide(W[26], "vol.dynBal.p_start", 287.0508037566665 * W[27], "287.0508037566665*vol.dynBal.T_start");
        // For example, a start temperature of 293.15 gives 1005.45 · (-5) = -5027.25. The same
        // expression is reused for W[48] in part 10.
        W[60] = 1005.45 * (W[27] - 298.15);
        W[75] = DP[17];
    }

    // Time table: first the emptiness flag of the file name, then the constructor. Its handle goes
    // to W[82] for the Tmin and Tmax reads in the next block.
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement("Modelica.Utilities.Strings.isEmpty(timTab.fileName)");
        doubles[1] = isEmpty(kNoName) ? 1.0 : 0.0;
        endStatement();
        // The reciprocal of the time scale divides the start time and the offset passed to the
        // table.
        doubles[2] = reciprocal(W[74], "timTab.timeScale");
        beginStatement(timeTableConstructorText);
        const double verbose = W[70] != 0 ? DP[15] : 0;
        // The time-event setting is taken from DP[18] only when W[72] is 1. It is 1 when W[72] is
        // 3, and 3 for any other value.
        const double timeEvents = W[72] == 1 ? DP[18] : (W[72] == 3 ? 1 : 3);
        const char *fileName = tableFileName(W[70], doubles[1]);
        const char *tableName = kNoName;
        IntegerArray columns = IntegerFromRealData(&W[71], 1, 1);
        // The table data are six values from DP[9], viewed as 3×2.
        RealArray table = RealView(&DP[9], 2, 3, 2);
        W[82] = externalCombiTimeTable(tableName, fileName, &table, doubles[2] * DP[17], &columns, toInt(W[72]),
                                       toInt(W[73]), doubles[2] * W[75], toInt(timeEvents), toInt(verbose),
                                       TABLE_ID_HEAT_GAIN, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openBlock(md, parameterGuard(md))) {
        const char *tminText = "Modelica.Blocks.Tables.Internal.getTimeTableTmin(\ntimTab.tableID)";
        beginStatement(tminText);
        W[79] = getTimeTableTmin(externalObjectOf(tableIdOf(W[82], tminText)));
        endStatement();
        // Tmin and Tmax come from the table in its own time units. Multiplying by W[74] scales
        // them back, so with a scale of 3600 and Tmin 1, W[77] becomes 3600.
        W[77] = W[79] * W[74];
        const char *tmaxText = "Modelica.Blocks.Tables.Internal.getTimeTableTmax(\ntimTab.tableID)";
        beginStatement(tmaxText);
        W[80] = getTimeTableTmax(externalObjectOf(tableIdOf(W[82], tmaxText)));
        endStatement();
        W[78] = W[80] * W[74];
        W[81] = DP[16];
        // Start values of the five radiator volumes.
        static const int groups[5][7] = {{122, 123, 140, 141, 152, 153, 185},
                                         {192, 193, 211, 212, 223, 224, 256},
                                         {263, 264, 282, 283, 294, 295, 327},
                                         {334, 335, 353, 354, 365, 366, 398},
                                         {405, 406, 423, 424, 435, 436, 468}};
        // In each group, the second and fourth entries copy the first, and the third and fifth
        // copy the second. The last entry is 4184 · (DP[20] - 273.15); for example, DP[20] =
        // 313.15 gives 167360.
        for (const auto &g : groups) {
            W[g[0]] = DP[19];
            W[g[1]] = DP[20];
            W[g[2]] = W[g[0]];
            W[g[3]] = W[g[1]];
            W[g[4]] = W[g[2]];
            W[g[5]] = W[g[3]];
            W[g[6]] = 4184 * (W[g[5]] - 273.15);
        }
        // Equal values give -1, so W[493] is never 0.
        W[493] = W[107] > W[108] ? 1 : -1;
        W[688] = DP[72];
        doubles[3] = reciprocal(DP[72], "heatPumpSystem.perEva.speed_rpm_nominal");
        // W[686] and W[687] are both W[688] or W[689] times the stored reciprocal of DP[72]. The
        // condenser pair below is formed the same way from DP[97].
        W[686] = doubles[3] * W[688];
        W[689] = DP[72];
        W[687] = doubles[3] * W[689];
        W[712] = DP[97];
        doubles[4] = reciprocal(DP[97], "heatPumpSystem.perCon.speed_rpm_nominal");
        W[710] = doubles[4] * W[712];
        W[713] = DP[97];
        W[711] = doubles[4] * W[713];
        W[794] = W[787];
        // Thirty DP values fill W[795..824], then a second copy at W[829..858]. That second copy
        // is exactly the 5×6 view handed to the condenser table, so the ranges and the view size
        // must stay equal.
        K2_COPY(W, 795, 824, DP, 382, 411);
        K2_COPY(W, 829, 858, W, 795, 824);
        W[859] = W[794];
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement("Modelica.Utilities.Strings.isEmpty(heatPumpSystem.heatPump.innerCycle."
                       "PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.fileName)");
        doubles[5] = isEmpty(kNoName) ? 1.0 : 0.0;
        endStatement();
        beginStatement(condenserTableConstructorText);
        const double verbose = W[828] != 0 ? DP[448] : 0;
        const char *fileName = tableFileName(W[828], doubles[5]);
        const char *tableName = kNoName;
        // The 2-D table data start at W[829]. Its two integer settings are W[859], copied from
        // W[787], and W[860].
        RealArray table = RealView(&W[829], 2, 5, 6);
        W[866] = externalCombiTable2D(tableName, fileName, &table, toInt(W[859]), toInt(W[860]), toInt(verbose),
                                      TABLE_ID_CONDENSER_HEAT_FLOW, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openBlock(md, parameterGuard(md))) {
        const char *uminText = "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmin(\nheatPumpSystem.heatPump."
                               "innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableID)";
        beginStatement(uminText);
        RealAssign(RealView(&W[862], 1, 2), getTable2DAbscissaUmin(externalObjectOf(tableIdOf(W[866], uminText))));
        endStatement();
        resetAfterStatement();
        const char *umaxText = "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmax(\nheatPumpSystem.heatPump."
                               "innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableID)";
        beginStatement(umaxText);
        RealAssign(RealView(&W[864], 1, 2), getTable2DAbscissaUmax(externalObjectOf(tableIdOf(W[866], umaxText))));
        endStatement();
        resetAfterStatement();
        // In the 5×6 layout starting at W[795], W[801], W[807], W[813] and W[819] lead rows 2 to
        // 5. Their maximum goes to W[867] and their minimum to W[868].
        doubles[6] = max2(W[801], W[807]);
        doubles[7] = max2(doubles[6], W[813]);
        W[867] = max2(doubles[7], W[819]);
        doubles[8] = min2(W[801], W[807]);
        doubles[9] = min2(doubles[8], W[813]);
        W[868] = min2(doubles[9], W[819]);
        // W[796..800] are the rest of row 1. Their maximum and minimum go to W[872] and W[873].
        doubles[10] = max2(W[796], W[797]);
        doubles[11] = max2(doubles[10], W[798]);
        doubles[12] = max2(doubles[11], W[799]);
        W[872] = max2(doubles[12], W[800]);
        doubles[13] = min2(W[796], W[797]);
        doubles[14] = min2(doubles[13], W[798]);
        doubles[15] = min2(doubles[14], W[799]);
        W[873] = min2(doubles[15], W[800]);
        W[879] = W[787];
        // The electric-power table repeats the condenser sequence with DP[412..441], W[880..943]
        // and handle W[951].
        K2_COPY(W, 880, 909, DP, 412, 441);
        K2_COPY(W, 914, 943, W, 880, 909);
        W[944] = W[879];
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement("Modelica.Utilities.Strings.isEmpty(heatPumpSystem.heatPump.innerCycle."
                       "PerformanceDataHPHeating.P_eleTable.combiTable2D.fileName)");
        doubles[16] = isEmpty(kNoName) ? 1.0 : 0.0;
        endStatement();
        beginStatement(powerTableConstructorText);
        const double verbose = W[913] != 0 ? DP[449] : 0;
        const char *fileName = tableFileName(W[913], doubles[16]);
        const char *tableName = kNoName;
        RealArray table = RealView(&W[914], 2, 5, 6);
        W[951] = externalCombiTable2D(tableName, fileName, &table, toInt(W[944]), toInt(W[945]), toInt(verbose),
                                      TABLE_ID_ELECTRIC_POWER, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openBlock(md, parameterGuard(md))) {
        const char *uminText = "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmin(\nheatPumpSystem.heatPump."
                               "innerCycle.PerformanceDataHPHeating.P_eleTable.combiTable2D.tableID)";
        beginStatement(uminText);
        RealAssign(RealView(&W[947], 1, 2), getTable2DAbscissaUmin(externalObjectOf(tableIdOf(W[951], uminText))));
        endStatement();
        resetAfterStatement();
        const char *umaxText = "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmax(\nheatPumpSystem.heatPump."
                               "innerCycle.PerformanceDataHPHeating.P_eleTable.combiTable2D.tableID)";
        beginStatement(umaxText);
        RealAssign(RealView(&W[949], 1, 2), getTable2DAbscissaUmax(externalObjectOf(tableIdOf(W[951], umaxText))));
        endStatement();
        resetAfterStatement();
        doubles[17] = max2(W[886], W[892]);
        doubles[18] = max2(doubles[17], W[898]);
        W[952] = max2(doubles[18], W[904]);
        doubles[19] = min2(W[886], W[892]);
        doubles[20] = min2(doubles[19], W[898]);
        W[953] = min2(doubles[20], W[904]);
        doubles[21] = max2(W[881], W[882]);
        doubles[22] = max2(doubles[21], W[883]);
        doubles[23] = max2(doubles[22], W[884]);
        W[958] = max2(doubles[23], W[885]);
        doubles[24] = min2(W[881], W[882]);
        doubles[25] = min2(doubles[24], W[883]);
        doubles[26] = min2(doubles[25], W[884]);
        W[959] = min2(doubles[26], W[885]);
        // DP[413..417] form row 1 of the power data in DP. Their minimum goes to W[965].
        doubles[27] = min2(DP[413], DP[414]);
        doubles[28] = min2(doubles[27], DP[415]);
        doubles[29] = min2(doubles[28], DP[416]);
        W[965] = min2(doubles[29], DP[417]);
        // This chain continues in part 6, which reads doubles[30], so part 6 must follow part 5 in
        // the same pass.
        doubles[30] = min2(DP[418], DP[424]);
    }
    partExit(md, QiErr);
}

// ---- part 6: table extremes, sensor constants, cycle limits and the two pumps ------------------
void modelEvaluatePart6(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        double *doubles = modelDoubles(md);
        // This finishes the minimum over the leading entries of rows 2 to 5 (DP[418], DP[424],
        // DP[430], DP[436]), which part 5 began. The matching maxima go to W[967] and W[968].
        doubles[31] = min2(doubles[30], DP[430]);
        W[966] = min2(doubles[31], DP[436]);
        doubles[32] = max2(DP[413], DP[414]);
        doubles[33] = max2(doubles[32], DP[415]);
        doubles[34] = max2(doubles[33], DP[416]);
        W[967] = max2(doubles[34], DP[417]);
        doubles[35] = max2(DP[418], DP[424]);
        doubles[36] = max2(doubles[35], DP[430]);
        W[968] = max2(doubles[36], DP[436]);
        // W[1013..1016] must be filled here before they are copied to W[1392..] and W[1403..]
        // below.
        K2_COPY(W, 1013, 1016, DP, 516, 519);
        W[1142] = DP[450];
        W[1279] = DP[451];
        W[1315] = inverseTimeConstant(W[1314], "heatPumpSystem.heatPump.senT_a2.tauHeaTra");
        W[1332] = inverseTimeConstant(W[1331], "heatPumpSystem.heatPump.senT_b2.tauHeaTra");
        W[1353] = inverseTimeConstant(W[1352], "heatPumpSystem.heatPump.senT_b1.tauHeaTra");
        W[1371] = inverseTimeConstant(W[1370], "heatPumpSystem.heatPump.senT_a1.tauHeaTra");
        const bool first = W[1019] != 0;
        // For each limit, the linear branch is chosen by W[1019], and the result is floored by
        // DP[461] or DP[462]. For example, with W[976] = 20000 and W[1019] nonzero, W[1379] is
        // max(0.4823, DP[461]).
        W[1379] = max2(first ? 4e-05 * W[976] - 0.3177 : 5e-05 * W[976] - 0.5662, DP[461]);
        W[1380] = max2(first ? 4e-05 * W[976] - 0.6162 : 0.3161 + 5e-05 * W[976], DP[461]);
        W[1383] = max2(first ? 1e-07 * W[976] - 0.0075 : 1e-07 * W[976] - 0.0066, DP[462]);
        W[1384] = max2(first ? 1e-07 * W[976] - 0.0094 : 2e-07 * W[976] - 0.0084, DP[462]);
        K2_COPY(W, 1392, 1395, W, 1013, 1016);
        K2_COPY(W, 1403, 1406, W, 1013, 1016);
        // The sink pump runs first. Each call uses its own twelve modelDoubles entries, so the
        // order affects only the W slots the two descriptors share, such as W[1601], which only
        // the sink writes.
        pumpParameters(DP, W, md, kSinkPump, true);
        pumpParameters(DP, W, md, kSourcePump, false);
        // W[2182..2221] come from DP[98..137]. Part 8 copies part of this range again.
        K2_COPY(W, 2182, 2221, DP, 98, 137);
    }
    partExit(md, QiErr);
}

// ---- parts 7 to 9: controller parameters, envelope corner points and the envelope table -------
void modelEvaluatePart7(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        // Parts 8 and 9 copy from the W ranges filled here, so part 7 must run before them.
        K2_COPY(W, 2222, 2382, DP, 138, 298);
        K2_COPY(W, 2383, 2384, W, 716, 717);
        W[2385] = DP[299];
        W[2388] = DP[300];
        K2_COPY(W, 2389, 2390, DP, 302, 303);
        W[2398] = DP[304];
        K2_COPY(W, 2400, 2470, DP, 305, 375);
        K2_COPY(W, 2472, 2473, DP, 376, 377);
        W[2475] = DP[378];
        W[2477] = DP[379];
        K2_COPY(W, 2505, 2511, W, 2400, 2406);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart8(DSBLOCK_PARAMS) {
    if (!partMayRun(md, QiErr)) {
        partExit(md, QiErr);
        return;
    }
    // All copies read W slots that part 7 wrote, and each copy feeds the next one in order.
    if (md->blockActive) {
        K2_COPY(W, 2512, 2575, W, 2407, 2470);
        W[2576] = W[2398];
        K2_COPY(W, 2578, 2579, W, 2472, 2473);
        W[2581] = W[2475];
        W[2583] = W[2477];
        K2_COPY(W, 2603, 2673, W, 2505, 2575);
        // selectCorners reads W[2666] and W[2670], which the copy just above has filled, so it
        // must run after that copy.
        selectCorners(W, 2676, 2666, 2670, W[2603]);
        K2_COPY(W, 2690, 2760, W, 2603, 2673);
        selectCorners(W, 2763, 2753, 2757, W[2690]);
        // The table always takes the second point set, whatever the flag.
        K2_COPY(W, 2777, 2780, W, 2757, 2760);
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement("Modelica.Utilities.Strings.isEmpty(heatPumpSystem.hPSystemController.safetyControl."
                       "operationalEnvelope.boundaryMap.uppCombiTable1Ds.fileName)");
        modelDoubles(md)[61] = isEmpty(kNoName) ? 1.0 : 0.0;
        endStatement();
        beginStatement(envelopeTableConstructorText);
        // The flag from modelDoubles[61] decides whether the file name is passed; the table data
        // come from W[2777..2780], set earlier in this part.
        createEnvelopeTable(DP, W, tableFileName(W[2776], modelDoubles(md)[61]));
        endStatement();
        resetAfterStatement();
    }
    if (openBlock(md, parameterGuard(md))) {
        // This runs after the constructor block above, because it reads the handle W[2787].
        readEnvelopeLimits(W);
        // These copy the values that the envelope scaling in part 10 uses as lo (W[2768]) and hi
        // (W[2767]) for its first coordinate.
        W[2797] = W[2768];
        W[2798] = W[2767];
        W[2800] = DP[495];
        W[2807] = W[2576];
        W[2812] = W[2807];
        W[2876] = W[2583];
        K2_COPY(W, 2883, 2893, W, 2182, 2192);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart9(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        // The source range W[2193..2385] was filled by parts 6 and 7, so part 9 must follow them.
        K2_COPY(W, 2894, 3086, W, 2193, 2385);
        K2_COPY(W, 3089, 3091, W, 2388, 2390);
        K2_COPY(W, 3102, 3155, W, 2883, 2936);
    }
    partExit(md, QiErr);
}

// ---- part 10: medium quantities, envelope scaling, flow bounds and start values ---------------
namespace {

// One row of the envelope scaling: 140*(a - lo)/(hi - lo) - 70.
struct EnvelopeScaling {
    // result, a, lo and hi are slot numbers. lo comes from DP instead of W when loFromParameters
    // is set. hiFromParameters is not read by scaleEnvelopeCorners.
    int result, a, lo, hi;
    bool loFromParameters, hiFromParameters;
    const char *numeratorText, *denominatorText;
};

#define K2_ENV "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope."
#define K2_MAP K2_ENV "boundaryMap."
// Four rows scale the corners of the controller envelope and four scale the boundary map. The
// first coordinate of each pair uses lo and hi from W, and the second uses lo from DP[493] or
// DP[494].
const EnvelopeScaling kEnvelopeScalings[8] = {
    {2683, 2676, 2681, 2680, false, false, "140*(" K2_ENV "tableUpp_internal[1, 1]-" K2_ENV "xMin)",
     K2_ENV "xMax-" K2_ENV "xMin"},
    {2684, 2677, 493, 2682, true, false, "140*(" K2_ENV "tableUpp_internal[1, 2]-" K2_ENV "yMin)",
     K2_ENV "yMax-" K2_ENV "yMin"},
    {2685, 2678, 2681, 2680, false, false, "140*(" K2_ENV "tableUpp_internal[2, 1]-" K2_ENV "xMin)",
     K2_ENV "xMax-" K2_ENV "xMin"},
    {2686, 2679, 493, 2682, true, false, "140*(" K2_ENV "tableUpp_internal[2, 2]-" K2_ENV "yMin)",
     K2_ENV "yMax-" K2_ENV "yMin"},
    {2770, 2763, 2768, 2767, false, false, "140*(" K2_MAP "tableUpp_internal[1, 1]-" K2_MAP "xMin)",
     K2_MAP "xMax-" K2_MAP "xMin"},
    {2771, 2764, 494, 2769, true, false, "140*(" K2_MAP "tableUpp_internal[1, 2]-" K2_MAP "yMin)",
     K2_MAP "yMax-" K2_MAP "yMin"},
    {2772, 2765, 2768, 2767, false, false, "140*(" K2_MAP "tableUpp_internal[2, 1]-" K2_MAP "xMin)",
     K2_MAP "xMax-" K2_MAP "xMin"},
    {2773, 2766, 494, 2769, true, false, "140*(" K2_MAP "tableUpp_internal[2, 2]-" K2_MAP "yMin)",
     K2_MAP "yMax-" K2_MAP "yMin"},
};
#undef K2_MAP
#undef K2_ENV

// A flow that may not reverse must stay within its bounds; NaN fails both.
void checkFlowBounds(double flow, double lower, const char *lowerText, double upper, const char *upperText) {
    // A failing bound reports the flow written with width 1 and 10 significant places. Both bounds
    // can fail and report in one call before the single reset.
    const char *prefix = "Value for variable, with non-reversible flow according to min/max bound, is: ";
    if (!(flow >= lower)) assertCondition(0, lowerText, concatString(prefix, RealToStringWidth(flow, 1, 10)));
    if (!(flow <= upper)) assertCondition(0, upperText, concatString(prefix, RealToStringWidth(flow, 1, 10)));
    resetAfterStatement();
}

}  // namespace

namespace korbisan2 {

void scaleEnvelopeCorners(const double *DP, double *W) {
    for (const EnvelopeScaling &e : kEnvelopeScalings) {
        const double lo = e.loFromParameters ? DP[e.lo] : W[e.lo];
        // The mapping sends lo to -70 and hi to 70. For example, lo = 0, hi = 100 and a = 25 give
        // 140 · 25 / 100 - 70 = -35.
        const double numerator = 140 * (W[e.a] - lo);
        const double denominator = W[e.hi] - lo;
        // When hi equals lo, divide receives a zero denominator together with the row's expression
        // texts.
        W[e.result] = divide(numerator, e.numeratorText, denominator, e.denominatorText) - 70;
    }
}

}  // namespace korbisan2

void modelEvaluatePart10(DSBLOCK_PARAMS) {
    if (!partMayRun(md, QiErr)) {
        partExit(md, QiErr);
        return;
    }
    double *doubles = modelDoubles(md);
    // when is the when-state array. It receives start values and saved pre-values throughout this
    // part.
    double *when = whenState(md);
    if (md->blockActive) {
        // These copy the ranges that part 9 produced.
        K2_COPY(W, 3156, 3302, W, 2937, 3083);
        W[3305] = W[3086];
        K2_COPY(W, 3306, 3307, W, 3084, 3085);
        W[3311] = W[3302];
        W[3312] = W[3305];
        W[3404] = DP[508];
        W[3406] = DP[507];
        W[3409] = DP[509];
        W[3418] = DP[511];
        W[3467] = inverseTimeConstant(DP[524], "senT_a1.tauHeaTra");
        // When W[3464] is zero, the ratio is fixed at 1, and no division by W[3461] takes place.
        W[3468] = W[3464] != 0 ? divide(DP[524], "senT_a1.tauHeaTra", W[3461], "senT_a1.tau") : 1;
    }

    if (openBlock(md, plainParameterGuard(md))) {
        // Part 5 has asserted that both u_nominal parameters are positive; here they become
        // reciprocals scaling W[1586] and W[1980].
        doubles[62] = reciprocal(DP[472], "heatPumpSystem.pumSin.filter.u_nominal");
        W[1585] = doubles[62] * W[1586];
        doubles[63] = reciprocal(DP[486], "heatPumpSystem.pumSou.filter.u_nominal");
        W[1979] = doubles[63] * W[1980];
        W[1879] = DP[46] - DP[43];
        W[602] = 4184 * (DP[44] - 273.15);
        // The same temperature value fills several when-state entries, and the W slots 595, 613
        // and 627 near the end of this block.
        when[45] = W[602];
        W[1948] = 995.586 * W[1951];
        W[584] = 4184 * (DP[41] - 273.15);
        when[38] = W[584];
        W[1553] = 995.586 * W[1557];
        when[0] = W[584];
        when[1] = W[584];
        W[616] = 4184 * (DP[47] - 273.15);
        when[5] = W[616];
        when[10] = W[616];
        when[21] = W[602];
        when[22] = W[602];
        // All five slots get the same pressure-derived value, 1e-05 · DP[40].
        for (int s : {170, 241, 312, 383, 453}) W[s] = 1e-05 * DP[40];
        W[640] = DP[43] - DP[46];
        // 0.0002390057361376673 · 4184 is 1, so this undoes the 4184 · (T - 273.15) mapping. For
        // example, DP[44] = 293.15 gives W[602] = 83680 and W[643] = 293.15 again.
        W[643] = 273.15 + 0.0002390057361376673 * W[602];
        W[644] = 273.15 + 0.0002390057361376673 * W[616];
        W[764] = 273.15 + 0.0002390057361376673 * when[5];
        W[1096] = 1e-05 * DP[40];
        W[1233] = 1e-05 * DP[46];
        W[1552] = 1e-05 * DP[40];
        W[1814] = DP[43] - DP[46];
        W[1947] = 1e-05 * DP[43];
        W[2001] = DP[46] - DP[43];
        // This reads W[2676..2679] and W[2763..2766], which selectCorners wrote in part 8, and the
        // lo and hi slots filled in parts 7 and 8.
        scaleEnvelopeCorners(DP, W);
        W[587] = DP[39];
        W[619] = DP[45];
        W[605] = DP[42];
        // W[2178] is the negated pressure difference, and the source-pump slots W[1991] and
        // W[1987] copy it. The later start-value block overwrites W[1987] with DP[487].
        W[2178] = -W[1879];
        W[2174] = W[1879];
        W[2175] = W[1879];
        W[595] = W[584];
        W[627] = W[616];
        W[613] = W[602];
        W[1991] = W[2178];
        W[1987] = W[2178];
    }

    openBlock(md, parameterGuard(md));   // no statements

    if (openInitialisationBlock(md, initialGuard(md), level)) {
        // Start values for the first initial call: zero flows are checked against the port bounds.
        // The check on W[87] passes because 0 lies between -0.478 and 100000.478.
        W[83] = 0;
        W[84] = 0;
        W[87] = 0;
        checkFlowBounds(W[87], -0.4784688995215311, "rad.port_a.m_flow >= -0.4784688995215311", 100000.47846889953,
                        "rad.port_a.m_flow <= 100000.47846889953");
        W[88] = 83680;
        W[89] = 83680;
        W[94] = 293.15;
        W[95] = 293.15;
        W[601] = 0;
        checkFlowBounds(W[601], -100000.2990430622, "sou.ports[1].m_flow >= -100000.2990430622", 0.29904306220095694,
                        "sou.ports[1].m_flow <= 0.29904306220095694");
        // The table of start values is applied before the when-state entries and W[596] that
        // follow.
        for (const ConstantStore &c : korbisan2InitialStartValues) W[c.slot] = c.value;
        for (int k : {2, 4, 7, 9, 11, 12, 13, 16, 18, 23, 25, 28}) when[k] = 83680;
        W[596] = 288.15;
        F[1] = 0;
        F[8] = 0;
        F[10] = 0;
    }

    openInitialisationBlock(md, initialGuard(md), level);               // no statements
    openInitialisationBlock(md, initialGuardWithHomotopy(md), level);   // no statements

    if (openInitialisationBlock(md, startValueGuardWithHomotopy(md, IUSER), level)) {
        // These are start values copied from slots filled by the air-volume and radiator-group
        // code in part 5.
        W[18] = W[60];
        W[35] = W[26];
        W[36] = W[55];
        W[37] = W[27];
        // This combines W[52], W[55] and the same temperature expression as W[60] minus
        // 287.0508037566665 · W[27].
        W[48] = (W[52] * W[55]) * (1005.45 * (W[27] - 298.15) - 287.0508037566665 * W[27]);
        W[134] = W[123];
        W[165] = W[153];
        W[204] = W[256];
        W[205] = W[193];
        W[236] = W[224];
        W[275] = W[327];
        W[276] = W[264];
        W[307] = W[295];
        W[346] = W[398];
        W[347] = W[335];
        W[378] = W[366];
        W[417] = W[406];
        W[448] = W[436];
        W[1483] = DP[465];
        W[1874] = DP[479];
        W[3469] = DP[522];
    }

    if (openInitialisationBlock(md, initialGuardWithHomotopy(md), level)) when[14] = W[1501];

    if (openInitialisationBlock(md, startValueGuardWithHomotopy(md, IUSER), level)) {
        W[1987] = DP[487];
        // X[0] is DP[4] times the start density W[11] from part 5.
        X[0] = DP[4] * W[11];
        X[1] = DP[1];
        const int radiatorTemperatures[5] = {153, 224, 295, 366, 436};
        // The five temperatures are each radiator group's sixth slot from part 5. Each state is a
        // fixed factor times (T - 273.15).
        for (int i = 0; i < 5; ++i) X[2 + i] = 149240.33831680001 * (W[radiatorTemperatures[i]] - 273.15);
        X[8] = W[1142];
        X[10] = W[1279];
        X[15] = W[1392];
        X[16] = W[1393];
        X[17] = W[1394];
        X[18] = W[1403];
        X[19] = W[1404];
        X[20] = W[1405];
        // The pump states scale the W[1557] and W[1951] values that part 10 reads from the pumps'
        // data.
        X[21] = 166621272.96 * W[1557];
        X[24] = 41655318.24 * W[1951];
        X[29] = DP[522];
    }

    if (openInitialisationBlock(md, initialGuard(md), level) && globalHomotopy(md) == 0)
        homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1);

    // Every pass that gets here checks the discrete variables.
    md->blockActive = 1;
    // The discrete-change check runs after blockActive is set, so every later pass starts its
    // parts with the active sections enabled.
    checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 0, 0);

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        // Each pair is a when-state index and the W slot it takes. Every target from 54 to 75
        // appears once, so the listed order does not change the result.
        static const int pre[][2] = {{54, 3408}, {55, 3317}, {56, 3381}, {57, 3383}, {58, 3389}, {59, 3388},
                                     {60, 3318}, {61, 3316}, {62, 3320}, {64, 3382}, {63, 3315}, {65, 2865},
                                     {66, 2488}, {67, 2832}, {68, 2813}, {69, 2827}, {70, 2820}, {71, 2837},
                                     {72, 2794}, {73, 2595}, {75, 84},   {74, 83}};
        for (const auto &p : pre) when[p[0]] = W[p[1]];
    }

    openInitialisationBlock(md, initialGuard(md), level);   // no statements

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        // These start values for the envelope and the volumes are set only under startValueGuard.
        // They come after the pre-values above, so those pre-values are read first.
        W[2688] = 40;
        W[2689] = 10;
        W[2837] = 0;
        W[2832] = 0;
        W[790] = 40;
        W[791] = 10;
        F[0] = 0;
        F[22] = 0;
        F[25] = 0;
        W[632] = 41840;
        W[1302] = 41840;
        W[1317] = 283.15;
        W[631] = 167360;
        W[1060] = 313.15;
        W[583] = 0;
        W[630] = 167360;
        W[1358] = 167360;
        W[3470] = 313.15;
    }
    partExit(md, QiErr);
}
