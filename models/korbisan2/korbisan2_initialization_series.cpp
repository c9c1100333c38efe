// The initialisation series (parts 11 to 15 and the head of part 16): at the
// initial call it evaluates again what the first series evaluates when
// parameters change, behind the initialisation and start-value guards,
// dividing directly where the first series multiplies by a stored
// reciprocal, and with checks of its own (water media, limiter consistency,
// filter cut-off). Start-value blocks stay closed when the host keeps its own
// start values (IUSER[10]); the table objects are created all the same.
#include <cmath>

#include "korbisan2_series.h"
#include "korbisan2_statement_texts.h"
#include "korbisan2_part16_tail.h"
#include "korbisan2_radiator_sizing.h"

using namespace korbisan2;

namespace {

// ---- checks ---------------------------------------------------------------------------------------

// A water medium's temperature range and the sign of its pressure.
struct WaterMedium {
    int temperatureSlot;
    double startTemperature;
    int pressureParameter;
    const char *pressureText, *lowerText, *upperText, *prefix;
};

// Expands to three initialisers: lower-bound text, upper-bound text and message prefix. Each row
// of kWaterMedia therefore fills all seven fields. The medium path is joined into each text by
// literal concatenation at compile time.
#define K2_MEDIUM(path) "noEvent(" path ".T >= 272.15)", "noEvent(" path ".T <= 403.15)", \
                        "In Korbisan." path ": Temperature T = "
// The pressure sign is read from DP[pressureParameter]. The condenser and the sink pump start at
// 313.15 K; the evaporator and the source pump start at 283.15 K.
const WaterMedium kWaterMedia[4] = {
    {1091, 313.15, 40, "preSou.p >= 0.0", K2_MEDIUM("heatPumpSystem.heatPump.con.vol.dynBal.medium")},
    {1228, 283.15, 46, "sin.p >= 0.0", K2_MEDIUM("heatPumpSystem.heatPump.eva.vol.dynBal.medium")},
    {1547, 313.15, 40, "preSou.p >= 0.0", K2_MEDIUM("heatPumpSystem.pumSin.vol.dynBal.medium")},
    {1942, 283.15, 43, "sou.p >= 0.0", K2_MEDIUM("heatPumpSystem.pumSou.vol.dynBal.medium")},
};
#undef K2_MEDIUM

// Builds a message by appending each piece in order with concatString, so the pieces come out in
// the order written.
const char *joined(std::initializer_list<const char *> pieces) {
    const char *text = "";
    for (const char *piece : pieces) text = concatString(text, piece);
    return text;
}

// Each of the three checks is written negated, so a NaN temperature or pressure fails it and
// raises the assertion. resetAfterStatement follows every check whether or not it fired. For
// example, T = 313.15 passes both bounds because 272.15 ≤ 313.15 ≤ 403.15.
void checkWaterMedium(double T, double p, const WaterMedium &m) {
    if (!(T >= 272.15))
        assertCondition(0, m.lowerText,
                        joined({m.prefix, realText(T), " K exceeded its minimum allowed value of ", "-1", " degC (",
                                "272.15", " Kelvin) as required from medium model \"AixLib.Media.Water\"."}));
    resetAfterStatement();
    if (!(T <= 403.15))
        assertCondition(0, m.upperText,
                        joined({m.prefix, realText(T), " K exceeded its maximum allowed value of ", "130", " degC (",
                                "403.15", " Kelvin) as required from medium model \"AixLib.Media.Water\"."}));
    resetAfterStatement();
    // The pressure comes from a parameter, not from the medium state, so this check sees the value
    // the user set.
    if (!(p >= 0))
        assertCondition(0, m.pressureText,
                        joined({"Pressure (= ", realText(p), " Pa) of medium \"AixLib.Media.Water\" is negative\n"
                                "(Temperature = ", realText(T), " K)"}));
    resetAfterStatement();
}

// A limiter's bounds must be ordered; NaN fails.
void checkLimiter(double uMax, double uMin, const char *condition) {
    // Ordered bounds pass, including equal ones. For example, uMax = 2 with uMin = 3 raises the
    // assertion, and 3 with 3 does not.
    if (!(uMax >= uMin))
        assertCondition(0, condition,
                        joined({"Limiter: Limits must be consistent. However, uMax (=", realText(uMax), ") < uMin (=",
                                realText(uMin), ")"}));
    resetAfterStatement();
}

#define K2_PERFORMANCE "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating."
// #n stringises the limiter number. K2_LIMITER("P_eleTable", 2) therefore yields the text
// "…P_eleTable.limiter2.uMax >= …P_eleTable.limiter2.uMin".
#define K2_LIMITER(table, n) \
    K2_PERFORMANCE table ".limiter" #n ".uMax >= " K2_PERFORMANCE table ".limiter" #n ".uMin"

// ---- the two pumps ------------------------------------------------------------------------------

// Texts of the divisions that the initialisation series writes out.
struct PumpDivisionTexts {
    // Expression texts handed to divide and assertCondition so that their messages name the model
    // expressions.
    const char *massFlowNumerator, *resistanceNumerator, *filterCondition;
};
const PumpDivisionTexts kSinkTexts = {
    "heatPumpSystem.pumSin.vol.m_flow_nominal*heatPumpSystem.pumSin.vol.tau",
    "0.1*(heatPumpSystem.pumSin.eff.dpMax*heatPumpSystem.pumSin.eff.delta^2)",
    "heatPumpSystem.pumSin.filter.f_cut > 0"};
const PumpDivisionTexts kSourceTexts = {
    "heatPumpSystem.pumSou.vol.m_flow_nominal*heatPumpSystem.pumSou.vol.tau",
    "0.1*(heatPumpSystem.pumSou.eff.dpMax*heatPumpSystem.pumSou.eff.delta^2)",
    "heatPumpSystem.pumSou.filter.f_cut > 0"};

// The pump sequence of the first series with the initialisation series'
// differences: the current-speed data (the 24th curve parameter) and the
// pressure-curve check wait for part 16, the power-spline switch is copied
// just before it is tested.
void pumpInitialisation(double *DP, double *W, const PumpSlots &p, const PumpDivisionTexts &t) {
    // Copies 22 curve parameters into the data block from wData+1; wData itself is set near the
    // end of this method. Two more parameters, DP[dpCurve+23] and DP[dpCurve+24], are interleaved
    // at +24 and +27 with the speed values.
    copyRange(W, p.wData + 1, DP, p.dpCurve, 22);
    W[p.wData + 24] = DP[p.dpCurve + 23];
    W[p.wData + 25] = W[p.wSpeeds + 1];
    W[p.wData + 26] = W[p.wSpeeds + 2];
    W[p.wData + 27] = DP[p.dpCurve + 24];
    W[p.wData + 28] = W[p.wSpeeds + 3];
    W[p.wData + 29] = W[p.wSpeeds + 4];
    W[p.wSpeedCopies] = W[p.wData + 25];
    W[p.wSpeedCopies + 1] = W[p.wData + 26];
    W[p.wTau] = DP[p.dpVolume];
    // Numerator is W[wVolume]*W[wTau] and denominator is W[wVolume+8]. The same quotient then
    // flows into wVolume+4 and wStateMass, so all three slots agree.
    W[p.wTau + 1] = divide(W[p.wVolume] * W[p.wTau], t.massFlowNumerator, W[p.wVolume + 8], p.rhoText);
    W[p.wVolume + 4] = W[p.wTau + 1];
    W[p.wStateMass] = W[p.wVolume + 4];
    // Cut-off frequency 5/(2π·DP[dpVolume+1]). For example, a parameter of 1 gives about 0.796; a
    // zero, negative or NaN parameter makes the check below fail.
    W[p.wFilterCut] = divide(5, "5", 6.283185307179586 * DP[p.dpVolume + 1], p.filterDenominatorText);
    if (!(W[p.wFilterCut] > 0)) assertCondition(0, t.filterCondition, "f_cut > 0 required");
    W[p.wStart] = DP[p.dpVolume + 2];
    // Gain is the reciprocal of the value copied from DP[dpCurve+23] above, so that copy must come
    // first.
    W[p.wGain] = reciprocal(W[p.wData + 24], p.speedNominalText);
    copyRange(W, p.wCurve + 19, W, p.wData + 1, 22);
    W[p.wConstantSpeed] = DP[p.dpConstant];
    W[p.wConstantSpeed + 1] = DP[p.dpConstant];
    // 0.1·dpMax·delta² divided by the flow maximum. For example, dpMax = 10000 and delta = 0.05
    // give a numerator of 2.5. The result feeds the extended-curve loop below and, negated,
    // pressureCurveCheck in part 16.
    W[p.wEfficiency + 2] = divide(0.1 * W[p.wEfficiency] * (W[p.wEfficiency + 1] * W[p.wEfficiency + 1]),
                                  t.resistanceNumerator, W[p.wFlowFlags + 1], p.flowMaxText);
    // Runs only when both W[wFlowFlags] and W[wMonotonic+1] are zero; otherwise all nine points
    // are 0. Point k adds the curve entry nine slots further on to entry k-1 times the resistance
    // computed above.
    for (int k = 1; k <= 9; ++k)
        W[p.wExtendedDp + k - 1] = (W[p.wFlowFlags] == 0 && W[p.wMonotonic + 1] == 0)
                                       ? W[p.wCurve + 8 + k] + W[p.wCurve + k - 1] * W[p.wEfficiency + 2]
                                       : 0;
    // The switch travels wSpeeds → wData → wCurve+18 and is tested right after, so the test sees
    // this call's value.
    W[p.wData] = W[p.wSpeeds];
    W[p.wCurve + 18] = W[p.wData];
    beginStatement(p.splineText);
    RealArray slopes;
    // Nonzero switch: spline slopes over nine points, with abscissas at wCurve+23..31 and
    // ordinates at wCurve+32..40; the monotonicity of the ordinates steers the spline. Zero
    // switch: nine zero slopes.
    if (W[p.wCurve + 18] != 0) {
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
}

// The pressure-curve check of part 16, over flow differences taken directly
// from the curve.
void pressureCurveCheck(double *W, const PumpSlots &p) {
    // Eight differences of consecutive entries among the first nine curve slots; differences[0] is
    // W[wCurve+1] − W[wCurve].
    double differences[8];
    for (int k = 2; k <= 9; ++k) differences[k - 2] = W[p.wCurve + k - 1] - W[p.wCurve + k - 2];
    beginStatement(p.checkText);
    // The negated resistance from pumpInitialisation is passed in, so that method must already
    // have run for this pump.
    W[p.wMonotonic] = pressureCurveFalls(W, p, differences, -W[p.wEfficiency + 2]);
    endStatement();
    resetAfterStatement();
}

}  // namespace

// ---- part 11: start values, water-medium checks, the three tables ---------------------------------
void modelEvaluatePart11(DSBLOCK_PARAMS) {
    // A part that may not run still calls partExit, as every path through the part evaluators
    // does.
    if (!partMayRun(md, QiErr)) {
        partExit(md, QiErr);
        return;
    }
    double *when = whenState(md);
    // Start temperatures and medium checks run whenever the block is active, independent of the
    // host-start-value guard below.
    if (md->blockActive) {
        W[1355] = 313.15;
        F[18] = 0;
        F[19] = 0;
        F[15] = 0;
        F[16] = 0;
        W[633] = 41840;
        W[1197] = 283.15;
        W[1334] = 283.15;
        W[1373] = 313.15;
        // The start temperature is stored first and then checked, so each check sees exactly the
        // start value.
        for (const WaterMedium &m : kWaterMedia) {
            W[m.temperatureSlot] = m.startTemperature;
            checkWaterMedium(W[m.temperatureSlot], DP[m.pressureParameter], m);
        }
    }

    // Blocks alternate between two guards. initialisationGuard opens when-state resets and table
    // constructors; startValueGuard opens values derived from the tables and parameters. Table
    // handles therefore exist even when the start-value blocks stay closed.
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        for (const ConstantStore &c : korbisan2DiscreteStartValues) when[c.slot] = c.value;
    }

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        W[761] = 313.15;
        W[763] = 283.15;
        W[1095] = 40;
        W[1232] = 10;
        W[1485] = 313.15;
        W[1551] = 40;
        W[1876] = 283.15;
        W[1946] = 10;
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        when[67] = 0;
        when[71] = 0;
    }

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        X[11] = 283.15;
        X[7] = 666485.0918400001;
        X[13] = 313.15;
        X[9] = 166621.27296000003;
        X[12] = 283.15;
        X[14] = 313.15;
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[72] = 0;

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        // One ten-thousandth of |DP[3]|, so the sign of DP[3] does not matter.
        W[9] = 0.0001 * std::fabs(DP[3]);
        W[15] = DP[0];
        W[16] = DP[1];
        // Ideal-gas density p/(R·T) with R = 287.05. For example, 101325 Pa at 293.15 K gives
        // about 1.204.
        W[11] = divide(W[15], "vol.state_start.p", 287.0508037566665 * W[16], "287.0508037566665*vol.state_start.T");
        W[26] = DP[0];
        W[27] = DP[1];
        W[28] = DP[2];
        W[52] = DP[4];
        W[55] = divide(W[26], "vol.dynBal.p_start", 287.0508037566665 * W[27], "287.0508037566665*vol.dynBal.T_start");
        // 1005.45·(T − 298.15); for example, T = 303.15 gives 5027.25.
        W[60] = 1005.45 * (W[27] - 298.15);
        W[75] = DP[17];
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement(timeTableConstructorText);
        // Verbosity is passed on only when the file flag W[70] is nonzero.
        const double verbose = W[70] != 0 ? DP[15] : 0;
        // W[72] = 1 takes DP[18], W[72] = 3 gives 1, and any other value gives 3.
        const double timeEvents = W[72] == 1 ? DP[18] : (W[72] == 3 ? 1 : 3);
        const char *fileName = tableFileNameTested(W[70]);
        const char *tableName = kNoName;
        IntegerArray columns = IntegerFromRealData(&W[71], 1, 1);
        RealArray table = RealView(&DP[9], 2, 3, 2);
        // Shift and start times are divided by the time scale W[74]; a zero scale goes through
        // divide.
        const double shift = divide(W[75], "timTab.shiftTime", W[74], "timTab.timeScale");
        const double start = divide(DP[17], "timTab.startTime", W[74], "timTab.timeScale");
        // The handle stored in W[82] is what tableIdOf reads in the next block, so the constructor
        // has to precede the Tmin/Tmax queries.
        W[82] = externalCombiTimeTable(tableName, fileName, &table, start, &columns, toInt(W[72]), toInt(W[73]), shift,
                                       toInt(timeEvents), toInt(verbose), TABLE_ID_HEAT_GAIN, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        const char *tminText = "Modelica.Blocks.Tables.Internal.getTimeTableTmin(\ntimTab.tableID)";
        beginStatement(tminText);
        W[79] = getTimeTableTmin(externalObjectOf(tableIdOf(W[82], tminText)));
        endStatement();
        // The table's own bounds are multiplied back by the time scale.
        W[77] = W[79] * W[74];
        const char *tmaxText = "Modelica.Blocks.Tables.Internal.getTimeTableTmax(\ntimTab.tableID)";
        beginStatement(tmaxText);
        W[80] = getTimeTableTmax(externalObjectOf(tableIdOf(W[82], tmaxText)));
        endStatement();
        W[78] = W[80] * W[74];
        W[81] = DP[16];
        // Five groups of seven slots. The first two slots take DP[19] and DP[20], which are copied
        // twice down the group. The last slot is 4184·(DP[20] − 273.15); for example, 293.15 K
        // gives 83680.
        static const int groups[5][7] = {{122, 123, 140, 141, 152, 153, 185},
                                         {192, 193, 211, 212, 223, 224, 256},
                                         {263, 264, 282, 283, 294, 295, 327},
                                         {334, 335, 353, 354, 365, 366, 398},
                                         {405, 406, 423, 424, 435, 436, 468}};
        for (const auto &g : groups) {
            W[g[0]] = DP[19];
            W[g[1]] = DP[20];
            W[g[2]] = W[g[0]];
            W[g[3]] = W[g[1]];
            W[g[4]] = W[g[2]];
            W[g[5]] = W[g[3]];
            W[g[6]] = 4184 * (W[g[5]] - 273.15);
        }
        // +1 when W[107] exceeds W[108], otherwise −1; equal values or NaN give −1.
        W[493] = W[107] > W[108] ? 1 : -1;
        W[688] = DP[72];
        // Numerator and denominator both start from DP[72], so the ratio is 1 unless DP[72] is
        // zero or NaN.
        W[686] = divide(W[688], "heatPumpSystem.perEva.constantSpeed_rpm", DP[72],
                        "heatPumpSystem.perEva.speed_rpm_nominal");
        W[689] = DP[72];
        W[687] = divide(W[689], "heatPumpSystem.perEva.speeds_rpm[1]", DP[72],
                        "heatPumpSystem.perEva.speed_rpm_nominal");
        W[712] = DP[97];
        W[710] = divide(W[712], "heatPumpSystem.perCon.constantSpeed_rpm", DP[97],
                        "heatPumpSystem.perCon.speed_rpm_nominal");
        W[713] = DP[97];
        W[711] = divide(W[713], "heatPumpSystem.perCon.speeds_rpm[1]", DP[97],
                        "heatPumpSystem.perCon.speed_rpm_nominal");
        // K2_COPY ranges are inclusive: 30 values, matching the 5×6 view built from W[829] in the
        // next block.
        K2_COPY(W, 795, 824, DP, 382, 411);
        K2_COPY(W, 829, 858, W, 795, 824);
        W[794] = W[787];
        W[859] = W[794];
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement(condenserTableConstructorText);
        const double verbose = W[828] != 0 ? DP[448] : 0;
        const char *fileName = tableFileNameTested(W[828]);
        const char *tableName = kNoName;
        RealArray table = RealView(&W[829], 2, 5, 6);
        W[866] = externalCombiTable2D(tableName, fileName, &table, toInt(W[859]), toInt(W[860]), toInt(verbose),
                                      TABLE_ID_CONDENSER_HEAT_FLOW, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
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
        // Slots 801, 807, 813 and 819 step by six from 795, the start of the 30 values. Their
        // extremes become the bounds of limiter 1.
        W[867] = max2(max2(max2(W[801], W[807]), W[813]), W[819]);
        W[868] = min2(min2(min2(W[801], W[807]), W[813]), W[819]);
        checkLimiter(W[867], W[868], K2_LIMITER("Qdot_ConTable", 1));
        // Slots 796 to 800 are the five values following W[795]; their extremes bound limiter 2.
        W[872] = max2(max2(max2(max2(W[796], W[797]), W[798]), W[799]), W[800]);
        W[873] = min2(min2(min2(min2(W[796], W[797]), W[798]), W[799]), W[800]);
        checkLimiter(W[872], W[873], K2_LIMITER("Qdot_ConTable", 2));
        K2_COPY(W, 880, 909, DP, 412, 441);
        K2_COPY(W, 914, 943, W, 880, 909);
        W[879] = W[787];
        W[944] = W[879];
    }

    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement(powerTableConstructorText);
        const double verbose = W[913] != 0 ? DP[449] : 0;
        const char *fileName = tableFileNameTested(W[913]);
        const char *tableName = kNoName;
        RealArray table = RealView(&W[914], 2, 5, 6);
        W[951] = externalCombiTable2D(tableName, fileName, &table, toInt(W[944]), toInt(W[945]), toInt(verbose),
                                      TABLE_ID_ELECTRIC_POWER, 1);
        endStatement();
        resetAfterStatement();
    }

    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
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
        W[952] = max2(max2(max2(W[886], W[892]), W[898]), W[904]);
        W[953] = min2(min2(min2(W[886], W[892]), W[898]), W[904]);
        checkLimiter(W[952], W[953], K2_LIMITER("P_eleTable", 1));
        W[958] = max2(max2(max2(max2(W[881], W[882]), W[883]), W[884]), W[885]);
        W[959] = min2(min2(min2(min2(W[881], W[882]), W[883]), W[884]), W[885]);
        checkLimiter(W[958], W[959], K2_LIMITER("P_eleTable", 2));
        // Taken straight from the parameters that were copied into W[880..909]. DP[413..417] and
        // every sixth value from DP[418] correspond to W[881..885] and W[886], W[892], W[898],
        // W[904].
        W[965] = min2(min2(min2(min2(DP[413], DP[414]), DP[415]), DP[416]), DP[417]);
        W[966] = min2(min2(min2(DP[418], DP[424]), DP[430]), DP[436]);
        W[967] = max2(max2(max2(max2(DP[413], DP[414]), DP[415]), DP[416]), DP[417]);
        W[968] = max2(max2(max2(DP[418], DP[424]), DP[430]), DP[436]);
        W[1013] = DP[516];
    }
    partExit(md, QiErr);
}

// ---- part 12: sensors, cycle limits and the two pumps ----------------------------------------------
void modelEvaluatePart12(DSBLOCK_PARAMS) {
    // Both conditions are required; partExit runs either way.
    if (partMayRun(md, QiErr) && md->blockActive) {
        K2_COPY(W, 1014, 1016, DP, 517, 519);
        W[1142] = DP[450];
        W[1279] = DP[451];
        W[1315] = inverseTimeConstant(W[1314], "heatPumpSystem.heatPump.senT_a2.tauHeaTra");
        W[1332] = inverseTimeConstant(W[1331], "heatPumpSystem.heatPump.senT_b2.tauHeaTra");
        W[1353] = inverseTimeConstant(W[1352], "heatPumpSystem.heatPump.senT_b1.tauHeaTra");
        W[1371] = inverseTimeConstant(W[1370], "heatPumpSystem.heatPump.senT_a1.tauHeaTra");
        // The flag selects one of two linear coefficient sets in W[976], and max2 keeps each
        // result at or above DP[461] or DP[462]. For example, W[976] = 10000 with the flag set
        // gives 0.0823 before the floor is applied.
        const bool first = W[1019] != 0;
        W[1379] = max2(first ? 4e-05 * W[976] - 0.3177 : 5e-05 * W[976] - 0.5662, DP[461]);
        W[1380] = max2(first ? 4e-05 * W[976] - 0.6162 : 0.3161 + 5e-05 * W[976], DP[461]);
        W[1383] = max2(first ? 1e-07 * W[976] - 0.0075 : 1e-07 * W[976] - 0.0066, DP[462]);
        W[1384] = max2(first ? 1e-07 * W[976] - 0.0094 : 2e-07 * W[976] - 0.0084, DP[462]);
        K2_COPY(W, 1392, 1395, W, 1013, 1016);
        K2_COPY(W, 1403, 1406, W, 1013, 1016);
        // Sink before source; each call uses only its own PumpSlots and texts.
        pumpInitialisation(DP, W, kSinkPump, kSinkTexts);
        pumpInitialisation(DP, W, kSourcePump, kSourceTexts);
        // 81 parameters, inclusive range.
        K2_COPY(W, 2182, 2262, DP, 98, 178);
    }
    partExit(md, QiErr);
}

// ---- parts 13 to 15: controller parameters and the envelope table ---------------------------------
void modelEvaluatePart13(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        // 120 parameters, DP[179..298].
        K2_COPY(W, 2263, 2382, DP, 179, 298);
        K2_COPY(W, 2383, 2384, W, 716, 717);
        W[2388] = DP[300];
        K2_COPY(W, 2401, 2470, DP, 306, 375);
        K2_COPY(W, 2472, 2473, DP, 376, 377);
        W[2475] = DP[378];
        W[2477] = DP[379];
        K2_COPY(W, 2506, 2558, W, 2401, 2453);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart14(DSBLOCK_PARAMS) {
    if (!partMayRun(md, QiErr)) {
        partExit(md, QiErr);
        return;
    }
    if (md->blockActive) {
        // Continues the copy chain that part 13 began; part 13 has to run first for these sources
        // to hold this call's values.
        K2_COPY(W, 2559, 2575, W, 2454, 2470);
        K2_COPY(W, 2578, 2579, W, 2472, 2473);
        W[2581] = W[2475];
        W[2583] = W[2477];
        K2_COPY(W, 2604, 2673, W, 2506, 2575);
        W[2400] = DP[305];
        W[2505] = W[2400];
        W[2603] = W[2505];
        // The flag W[2603] comes from DP[305] through two copies just above and steers
        // selectCorners for both point sets.
        selectCorners(W, 2676, 2666, 2670, W[2603]);
        K2_COPY(W, 2691, 2760, W, 2604, 2673);
        W[2690] = W[2603];
        selectCorners(W, 2763, 2753, 2757, W[2690]);
        // The table always takes the second point set, whatever the flag.
        K2_COPY(W, 2777, 2780, W, 2757, 2760);
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement(envelopeTableConstructorText);
        // The file-name flag W[2776] is read here, so the K2_COPY chain above must already have
        // filled it.
        createEnvelopeTable(DP, W, tableFileNameTested(W[2776]));
        endStatement();
        resetAfterStatement();
    }
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        // Reads limits from the envelope table created by the previous block.
        readEnvelopeLimits(W);
        W[2797] = W[2768];
        W[2798] = W[2767];
        W[2800] = DP[495];
        W[2876] = W[2583];
        K2_COPY(W, 2883, 2942, W, 2182, 2241);
    }
    partExit(md, QiErr);
}

void modelEvaluatePart15(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        // 143 values from the part-13 and part-14 ranges.
        K2_COPY(W, 2943, 3085, W, 2242, 2384);
        W[3089] = W[2388];
        K2_COPY(W, 3102, 3207, W, 2883, 2988);
    }
    partExit(md, QiErr);
}

// ---- part 16 head: the copies the series moved here, senT_a1 and the pressure-curve checks -------
namespace {

// Must run after parts 12 to 15, whose copies it extends. The pressure-curve checks also need the
// resistances that pumpInitialisation computed.
void part16Preparation(double *DP, double *W) {
    K2_COPY(W, 3208, 3302, W, 2989, 3083);
    W[3306] = W[3084];
    W[3307] = W[3085];
    W[3311] = W[3302];
    W[3404] = DP[508];
    W[3406] = DP[507];
    W[3409] = DP[509];
    W[3418] = DP[511];
    W[3467] = inverseTimeConstant(DP[524], "senT_a1.tauHeaTra");
    // Ratio of DP[524] to W[3461] when W[3464] is nonzero; otherwise exactly 1.0.
    W[3468] = W[3464] != 0 ? divide(DP[524], "senT_a1.tauHeaTra", W[3461], "senT_a1.tau") : 1.0;
    W[2385] = DP[299];
    W[2389] = DP[302];
    W[2390] = DP[303];
    W[3086] = W[2385];
    W[3090] = W[2389];
    W[3091] = W[2390];
    W[3305] = W[3086];
    W[3312] = W[3305];
    W[1467] = DP[95];
    W[1601] = W[1467];
    W[1664] = W[1467];
    pressureCurveCheck(W, kSinkPump);
    W[1858] = DP[70];
    W[2044] = W[1858];
    pressureCurveCheck(W, kSourcePump);
    W[2398] = DP[304];
    W[2576] = W[2398];
    W[2807] = W[2576];
    W[2812] = W[2807];
    // Slots cleared before the tail runs: for each pump, two single slots and a run of 19 slots
    // (1755 to 1773 and 2133 to 2151 inclusive).
    W[1686] = 0;
    W[1687] = 0;
    for (int s = 1755; s <= 1773; ++s) W[s] = 0;
    W[2064] = 0;
    W[2065] = 0;
    for (int s = 2133; s <= 2151; ++s) W[s] = 0;
}

}  // namespace

void modelEvaluatePart16(DSBLOCK_PARAMS) {
    if (partMayRun(md, QiErr) && md->blockActive) {
        part16Preparation(DP, W);
        // A false result skips part16Tail, but partExit is still called exactly once on this path.
        if (!korbisan2::solveRadiatorSizing(demand, level, md, W, DP, IUSER, QiErr)) {
            partExit(md, QiErr);
            return;
        }
        korbisan2::part16Tail(md, DP, W, Z, IUSER);
    }
    partExit(md, QiErr);
}
