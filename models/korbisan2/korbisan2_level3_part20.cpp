// Level 3, second half (part 20): temperatures and flows derived for
// output, the source pump's power and efficiency, the three error counters,
// and the calendar: year and month at their relations, day of the month,
// days since the epoch and week day at the daily sample, minute of the day.
#include <cstdint>
#include <cmath>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_level3.h"
#include "korbisan2_when.h"
#include "solvers/builtins.h"
#include "support/thread_context.h"

namespace korbisan2 {

namespace {

const double kEnthalpyToKelvin = 0.0002390057361376673;

const char *const kLeapYearElement =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.isLeapYear[heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.yearIndex]";
const char *const kDayInMonthElement =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.dayInMonth[pre(heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.month)]";
// Both texts are kept in the shortened form in which the model stores them.
const char *const kNewMonthRelation =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal >= pre(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.epochLastMonth)+86400*(if pre(heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.month) == 2 and heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
    "isLeapYear[heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.yearIndex] then 1+heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.day...";
const char *const kNewMonthDifference =
    "(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal)-(pre(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.epochLastMonth)+86400*(if pre(heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.month) == 2 and heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
    "isLeapYear[heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.yearIndex] then 1+heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.day...)";

RealArray view(double *W, int first, int count) { return RealView(W + first, 1, count); }

void derivedTemperatures(const double *X, double *W, const double *when) {
    W[452] = W[448] - 273.15;
    const int radiatorTemperatures[5] = {134, 205, 276, 347, 417};
    for (int i = 0; i < 5; ++i) W[524 + i] = X[1] - W[radiatorTemperatures[i]];
    for (int i = 0; i < 5; ++i) W[529 + i] = X[1] - W[radiatorTemperatures[i]];

    const double c = kEnthalpyToKelvin;
    W[641] = 273.15 + c * when[4];
    W[642] = 273.15 + c * W[88];
    W[761] = 273.15 + c * W[1358];
    W[762] = W[642];
    W[763] = 273.15 + c * W[1302];
    W[1095] = W[1091] - 273.15;
    W[1232] = W[1228] - 273.15;
    W[1485] = 273.15 + c * W[630];
    W[1551] = W[1547] - 273.15;
    W[1594] = 0.0010044335697769957 * W[87];
    W[1683] = 621.7767830941876 * W[1487];
}

// The source pump's electric power from its power curve, and its efficiency
// as flow work over the power regularised to stay above 1e-5.
void sourcePumpEfficiency(double *W) {
    beginStatement(
        "AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSou.eff.per.power, "
        "\nheatPumpSystem.pumSou.VMachine_flow, \nheatPumpSystem.pumSou.y_actual, \nheatPumpSystem.pumSou.eff.powDer, "
        "\n0.05)");
    PowerParameters curve;
    powerCurveRecord(&curve, view(W, 2035, 9), view(W, 2026, 9));
    const RealArray powDer = view(W, 2163, 9);
    W[1875] = characteristicsPower(&curve, W[1878], W[1874], &powDer, 0.05);
    endStatement();
    resetAfterStatement();

    W[1876] = 273.15 + kEnthalpyToKelvin * W[632];
    W[2059] = W[1879] * W[1878];
    const double power = W[1875];
    const double x = power - 1e-05;
    double regularised;
    if (x > 1e-06) {
        regularised = power;
    } else if (x < -1e-06) {
        regularised = 1e-05;
    } else {
        const double u = 1000000.0 * x;
        regularised = 250000.0 * x * (u * u - 3) * (1e-05 - power);
        regularised = 5e-06 + regularised;
        regularised = regularised + 0.5 * power;
    }
    W[1880] = divide(W[2059], "heatPumpSystem.pumSou.eff.WFlo", regularised,
                     "smooth(1, smooth(1, (if noEvent(heatPumpSystem.pumSou.P-1E-05 > 1E-06) then "
                     "heatPumpSystem.pumSou.P else (if noEvent(heatPumpSystem.pumSou.P-1E-05 < -1E-06) then 1E-05 "
                     "else 5E-06+250000.0*((heatPumpSystem.pumSou.P-1E-05)*((1000000.0*(heatPumpSystem.pumSou.P-1E-05)"
                     ")^2-3)*(1E-05-heatPumpSystem.pumSou.P))+0.5*heatPumpSystem.pumSou.P))))");

    W[1946] = W[1942] - 273.15;
    W[1988] = -0.0010044335697769957 * W[601];
    W[2061] = 53.99420270213459 * W[1878];
}

// The error events of the safety control and of its anti-freeze protection
// are not connected in this model: their condition vector is constant false.

// A counter on the vector clause of pairs j, j+1: it counts only while
// directional derivatives are taken, since its conditions never rise. The
// vector when of those constant false conditions does nothing but
// re-arm both pairs: that is written out, without building its arrays.
void errorEventCounter(ModelData *md, int j, double *counter, double pre) {
    armAtInitialCall(md, j, [] { return false; });
    armAtInitialCall(md, j + 1, [] { return false; });
    const bool fires = md->jacobianMode != 0;
    if (!fires) conditionNow(md)[j] = conditionNow(md)[j + 1] = 1;
    if (fires) *counter = 1 + pre;
    resetAfterStatement();
}

void errorCounters(ModelData *md, double *W) {
    const double *pre = discretePre(md);
    errorEventCounter(md, 7, &W[2488], pre[10]);

    armAtInitialCall(md, 9, [&] { return W[2598] != 0; });
    WhenClause envelope;
    if (whenFires(md, 9, W[2598] != 0, envelope)) W[2595] = 1 + pre[11];

    errorEventCounter(md, 10, &W[2865], pre[12]);
}

// Days of the month that ends at the next month relation: the pre month's,
// February with one more in a leap year. Lookups are bounds-checked: a pre
// month outside 1..12 or a year index outside 1..21 ends the evaluation.
int64_t daysOfPreMonth(ModelData *md, double *W) {
    const double month = discretePre(md)[15];
    bool leap = false;
    if (month == 2) {
        beginStatement(kLeapYearElement);
        leap = RealElement(view(W, 3345, 21), toInt(W[3382])) != 0;
    }
    beginStatement(kDayInMonthElement);
    const int32_t days = toInt(RealElement(view(W, 3366, 12), toInt(month)));
    return static_cast<int64_t>(days) + (leap ? 1 : 0);
}

bool newMonthRelation(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    const double end = discretePre(md)[14] + static_cast<double>(86400 * daysOfPreMonth(md, W));
    return korbisan2Relation(md, Z, IUSER, 96, W[3314], end, RelationOperator::GreaterOrEqual, kNewMonthRelation,
                             kNewMonthDifference, RelationChange::PassOnly);
}

// Year and month advance at their relations; the year alone at the new-year
// relation, the month wrapping from 12 to 1.
void yearAndMonth(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    const double *pre = discretePre(md);

    armAtInitialCall(md, 12, [&] { return newYearRelation(md, W, Z, IUSER); });
    WhenClause year;
    if (whenFires(md, 12, newYearRelationAgain(md, W, Z, IUSER), year)) W[3315] = pre[13] + 1;
    endStatement();
    resetAfterStatement();

    armAtInitialCall(md, 13, [&] { return newMonthRelation(md, W, Z, IUSER); });
    WhenClause month;
    if (whenFires(md, 13, newMonthRelation(md, W, Z, IUSER), month)) {
        W[3316] = pre[15] != 12 ? pre[15] + 1 : 1;
        endStatement();
        W[3383] = pre[14] + static_cast<double>(86400 * daysOfPreMonth(md, W));
        resetAfterStatement();
    }
    endStatement();
    resetAfterStatement();
}

// At each daily sample: day of the month from the start of the month, days
// since the epoch and week day (day 0 was a Thursday, weekday 4) from the
// time stamp at the first sample, counted on afterwards.
void dailyCalendarStep(ModelData *md, double *W) {
    if (W[3387] == 0 && md->jacobianMode == 0) return;
    const double *pre = discretePre(md);
    const double perSecond = 1.1574074074074073e-05;
    W[3317] = integerOf(1 + std::floor(perSecond * (W[3314] - W[3383])));
    const bool first = pre[16] != 0;
    W[3381] = first ? integerOf(std::floor(perSecond * W[3314])) : pre[17] + 1;
    if (first)
        W[3320] = integerOf(integerOf(rem(3 + W[3381], 7)) + 1);
    else
        W[3320] = pre[18] != 7 ? pre[18] + 1 : 1;
    W[3389] = 0;
}

void inputCopies(const double *U, const double *DP, double *W) {
    W[598] = U[0];
    W[596] = U[0];
    W[1526] = W[1485];
    W[1525] = W[1485];
    W[1917] = W[1876];
    W[1916] = W[1876];
    W[586] = DP[40];
    W[618] = DP[46];
    W[604] = DP[43];
}

}  // namespace

bool level3Part20(DSBLOCK_PARAMS) {
    if (md->blockActive == 0) return true;
    // Only the calendar's relations and clauses matter for the indicators.
    const bool all = !indicatorsAlone(md, IUSER);
    if (all) {
        derivedTemperatures(X, W, whenState(md));
        sourcePumpEfficiency(W);
    }
    errorCounters(md, W);
    yearAndMonth(md, W, Z, IUSER);
    dailyCalendarStep(md, W);
    W[3319] = W[3314] / 60 - 24 * W[3381] * 60 - W[3318] * 60;
    if (all) inputCopies(U, DP, W);
    return true;
}

}  // namespace korbisan2
