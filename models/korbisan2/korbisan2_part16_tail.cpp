// The rest of part 16 after the radiator sizing: the radiator's nominal
// temperature differences, the pumps' speed filters and pressure-curve
// slopes, the heating curve's calendar time base with its range checks, and
// the start of the current hour.
#include <cstdint>
#include <cstdio>

#include "arrays/arrays.h"
#include "korbisan2_equations.h"
#include "korbisan2_part16_tail.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// A one-dimensional view of `count` doubles starting at W[first], so anything written through it
// lands directly in W.
RealArray view(double *W, int first, int count) { return RealView(W + first, 1, count); }

// One pump: its speed filter's coefficients and roots, and the slopes of its
// pressure curve.
struct PumpSlots {
    // normalized is an index into DP; every other field is a first index into W. The string fields
    // are the statement texts that error traces show.
    int normalized, cr, fCut, roots, vFlow, dp, slopes;
    const char *damping, *lowPass, *spline;
};
// The curve slots (V_flow 1733, dp 1744) and the slopes written to 1774 are the same W slots that
// the sink pump's flow loop reads as its curve and its preDer3.
const PumpSlots kSinkPump{469, 1581, 1573, 1583, 1733, 1744, 1774,
                          "Modelica.Blocks.Continuous.Internal.Filter.base.CriticalDamping(2, "
                          "heatPumpSystem.pumSin.filter.normalized)",
                          "Modelica.Blocks.Continuous.Internal.Filter.roots.lowPass(heatPumpSystem.pumSin.filter.cr, "
                          "heatPumpSystem.pumSin.filter.c0, heatPumpSystem.pumSin.filter.c1, "
                          "heatPumpSystem.pumSin.filter.f_cut)",
                          "AixLib.Utilities.Math.Functions.splineDerivatives(heatPumpSystem.pumSin.eff.pCur3.V_flow, "
                          "heatPumpSystem.pumSin.eff.pCur3.dp, AixLib.Utilities.Math.Functions.isMonotonic("
                          "heatPumpSystem.pumSin.eff.pCur3.dp, false))"};
// Likewise, 2111, 2122 and 2152 are the source pump flow loop's curve flows, curve pressures and
// slopes.
const PumpSlots kSourcePump{483, 1975, 1967, 1977, 2111, 2122, 2152,
                            "Modelica.Blocks.Continuous.Internal.Filter.base.CriticalDamping(2, "
                            "heatPumpSystem.pumSou.filter.normalized)",
                            "Modelica.Blocks.Continuous.Internal.Filter.roots.lowPass(heatPumpSystem.pumSou.filter.cr, "
                            "heatPumpSystem.pumSou.filter.c0, heatPumpSystem.pumSou.filter.c1, "
                            "heatPumpSystem.pumSou.filter.f_cut)",
                            "AixLib.Utilities.Math.Functions.splineDerivatives(heatPumpSystem.pumSou.eff.pCur3.V_flow, "
                            "heatPumpSystem.pumSou.eff.pCur3.dp, AixLib.Utilities.Math.Functions.isMonotonic("
                            "heatPumpSystem.pumSou.eff.pCur3.dp, false))"};

// Runs three statements in a fixed order, each framed by begin, end and reset so that an error
// names its text. The roots step reads the two coefficients that the damping step just wrote to
// W[cr], so the two steps cannot swap.
void pumpFilterAndSlopes(const double *DP, double *W, const PumpSlots &p) {
    beginStatement(p.damping);
    RealAssign(view(W, p.cr, 2), criticalDamping(2, toInt(DP[p.normalized])));
    endStatement();
    resetAfterStatement();

    beginStatement(p.lowPass);
    double none[1] = {0};
    // c0 and c1 are zero-length views over a one-element buffer. They hold no data but still point
    // at valid memory.
    RealArray cr = view(W, p.cr, 2), empty = RealView(none, 1, 0);
    FilterRoots roots = rootsLowPass(&cr, &empty, &empty, W[p.fCut]);
    RealAssign(view(W, p.roots, 2), roots.r);
    endStatement();
    resetAfterStatement();

    beginStatement(p.spline);
    // Both curve vectors hold 11 support points. The 11 slopes written to W[slopes] follow the
    // same count.
    RealArray x = view(W, p.vFlow, 11), y = view(W, p.dp, 11);
    // The 0 passed here is the `false` of isMonotonic in the statement text. Its result tells
    // splineDerivatives which slope rule to use.
    const int32_t monotonic = isMonotonic(&y, 0);
    RealAssign(view(W, p.slopes, 11), splineDerivatives(&x, &y, monotonic));
    endStatement();
    resetAfterStatement();
}

// Seconds from 1970 to the first of January of 2010 .. 2020.
constexpr double kNewYear[11] = {1262304000, 1293840000, 1325376000, 1356998400, 1388534400, 1420070400,
                                 1451606400, 1483228800, 1514764800, 1546300800, 1577836800};

const char *const kLowerRelation =
    "time+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.offset+heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.timOff >= 1262304000.0";
const char *const kLowerDifference =
    "(time+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.offset+heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.timOff)-(1262304000.0)";
const char *const kUpperRelation =
    "time+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.offset+heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.timOff < 1924992000.0";
const char *const kUpperDifference =
    "(time+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.offset+heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.timOff)-(1924992000.0)";

// W[3378] is the zero-time offset, so calendarTimeBase has to set it before anything reads this
// value.
double calendarTime(ModelData *md, const double *DP, const double *W) { return modelTime(md) + DP[506] + W[3378]; }

// The calendar's first and last new year, in seconds from 1970: the bounds
// of the range checks.
constexpr double kFirstNewYear = 1262304000.0, kEndNewYear = 1924992000.0;

// Relation 1 of this model, time plus both offsets >= 2010-01-01. It goes through
// korbisan2Relation with its index and texts so that its crossing can be tracked.
bool afterFirstYear(ModelData *md, const double *DP, const double *W, double *Z, const int32_t *IUSER) {
    return korbisan2Relation(md, Z, IUSER, 1, calendarTime(md, DP, W), kFirstNewYear, RelationOperator::GreaterOrEqual,
                             kLowerRelation, kLowerDifference);
}
// Relation 2, the upper bound. It is strict, so the last new year itself already lies outside the
// range.
bool beforeLastYear(ModelData *md, const double *DP, const double *W, double *Z, const int32_t *IUSER) {
    return korbisan2Relation(md, Z, IUSER, 2, calendarTime(md, DP, W), kEndNewYear, RelationOperator::Less,
                             kUpperRelation, kUpperDifference);
}

// Where the start time lies outside the calendar (its first new year is
// 1 January 2010, its last 1 January 2031): the span in the dates the user
// knows and in the model's time, which the zero-time choice and the offset
// place. Written into `text`.
void outsideCalendar(char (&text)[400], double startTime, double timeBase, bool before) {
    // The limits are shifted by timeBase into model time. For example, with timeBase 0 the allowed
    // start times run from 1262304000 s up to, but not including, 1924992000 s. snprintf cuts the
    // text to fit the 400-byte buffer.
    std::snprintf(text, sizeof text,
                  "Could not initialize date in the CalendarTime block.\n   The start time, %.15g s, lies %s the "
                  "calendar's span: the calendar holds the dates from 1 January 2010 00:00 up to 1 January 2031 "
                  "00:00, which are the times from %.15g s up to, not including, %.15g s.",
                  startTime, before ? "before" : "after", kFirstNewYear - timeBase, kEndNewYear - timeBase);
}

// The zero-time choice W[3312] picks the offset. 1 gives 0 (1970), 2 gives DP[505], 3 gives the
// new year of yearRef DP[504], and 4+i gives kNewYear[i]. For example, z = 3 with yearRef 2015
// gives i = 5, which is 1420070400; z = 7 gives i = 3, which is 1356998400.
void calendarTimeBase(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER) {
    // Cleared first, so the range checks in the yearRef message path never see an earlier pass's
    // offset.
    W[3378] = 0;
    const double z = W[3312];
    const double year = DP[504];
    // Only a custom reference (z == 3) checks yearRef. The assertion is given a false condition,
    // so it always raises the built message.
    if (z == 3 && (year < 2010 || year > 2031)) {
        const char *message = concatString(
            concatString(concatString(concatString(concatString(concatString("The value you chose for yearRef (=",
                                                                             IntegerToString(toInt(year), 1, 0)),
                                                                ") is outside of\n   the validity range of "),
                                                   "2010"),
                                      " to "),
                         "2031"),
            ".");
        assertCondition(0,
                        " not (heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.zerTim == "
                        "AixLib.Utilities.Time.Types.ZeroTime.Custom) or heatPumpSystem.hPSystemController."
                        "hPControls.heatCurve.calTime.yearRef >= 2010 and heatPumpSystem.hPSystemController."
                        "hPControls.heatCurve.calTime.yearRef <= 2031",
                        message);
    }
    resetAfterStatement();

    bool found = true;
    if (z == 1) {
        W[3378] = 0;
    } else if (z == 2) {
        W[3378] = DP[505];
    } else {
        found = false;
        // The loop stops at the first match. The two tests cover the enumerated years (z 4..14)
        // and the custom year in the same index.
        for (int i = 0; i < 11 && !found; ++i) {
            if (z == 4 + i || (z == 3 && year == 2010 + i)) {
                W[3378] = kNewYear[i];
                found = true;
            }
        }
    }
    // Reached when z lies outside 1..14 or a custom year has no entry in kNewYear. The offset
    // falls back to 0 before the assertion.
    if (!found) {
        W[3378] = 0;
        assertCondition(0, "false", "No valid ZeroTime could be identified.\n   This is a bug, please submit a bug report.");
    }
    // A custom reference adds whole leap days: the sum over this model's
    // list of them, which is empty.
    if (z == 3) {
        W[3378] = W[3378] + 86400.0 * IntegerSum(IntegerAllocVector(0));
        resetAfterStatement();
    }

    // A start outside the calendar says which span it holds, rather than
    // guessing at the start time's sign or size.
    char outside[400];
    // The same offset sum that calendarTime adds to time. It is used only to translate the
    // calendar bounds into model time for the message.
    const double timeBase = DP[506] + W[3378];
    // The relation is evaluated once to choose the message, then again inside the assertion, so
    // that the assertion sees the relation's current value.
    if (!afterFirstYear(md, DP, W, Z, IUSER)) {
        outsideCalendar(outside, modelTime(md), timeBase, true);
        // With a 1970 reference the lower bound is plain, so a fixed text replaces the computed
        // span.
        const char *message = z == 1 ? "Could not initialize date in the CalendarTime block.\n   You selected 1970 as "
                                       "the time=0 reference.\n   Therefore the simulation startTime must be at least "
                                       "1.2623e+09."
                                     : outside;
        assertCondition(afterFirstYear(md, DP, W, Z, IUSER), kLowerRelation, message);
    }
    if (!beforeLastYear(md, DP, W, Z, IUSER)) {
        outsideCalendar(outside, modelTime(md), timeBase, false);
        // A custom yearRef of 2031 or more gets its own text naming the value. Every other case
        // reports the span built by outsideCalendar.
        const char *message =
            z == 3 && year >= 2031
                ? concatString(concatString("Could not initialize date in the CalendarTime block.\n   You selected a "
                                            "custom time=0 reference.\n   The maximum value for yearRef is then 2031 "
                                            "but your value is ",
                                            IntegerToString(toInt(year), 1, 0)),
                               ".")
                : outside;
        assertCondition(beforeLastYear(md, DP, W, Z, IUSER), kUpperRelation, message);
        resetAfterStatement();
    }
}

// Start of the current hour, relative to the calendar offset. The hour count
// times 3600 is formed in 64 bits: with a large offset the hour count alone
// can pass what a 32-bit product holds.
void hourStart(ModelData *md, const double *DP, double *W, const int32_t *IUSER) {
    double h;
    // At an initial call or an event, timeEventInteger forms integer(time/3600) and handles the
    // time event at the next hour. Between events the value comes from the stored time-event state
    // instead.
    if (initialCall(md) != 0 || md->eventEvaluation != 0) {
        const int32_t flags = IUSER[IUSER_LOG_FLAGS];
        // Logging needs flag bit 2. At the initial call it also needs bit 4.
        const int log = (flags & 2) && (initialCall(md) == 0 || (flags & 4)) ? 1 : 0;
        h = timeEventInteger(1, 3600.0, md, modelTime(md), &iterateAgain(md), &discreteChanged(md), 0, log,
                             md->eventPhase, "integer(time/3600)");
    } else {
        const double v = mdTimeEventCurrent(md)[0];
        // A non-negative stored value is lowered by one and a negative one is kept as it is.
        h = v >= 0 ? v - 1 : v;
    }
    // For example, h = 5 gives 5 * 3600 = 18000 s, minus the offset DP[506].
    W[3384] = static_cast<double>(static_cast<int64_t>(toInt(h)) * 3600) - DP[506];
}

}  // namespace

// Runs its steps in a fixed order: temperature differences, then both pumps' filters and curves,
// then the calendar offset, then the hour start.
void part16Tail(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER) {
    // Five elements each: W[482..486] are W[477..481] minus DP[23], and W[487..491] are the same
    // values minus the fixed 293.15.
    for (int e = 0; e < 5; ++e) W[482 + e] = W[477 + e] - DP[23];
    for (int e = 0; e < 5; ++e) W[487 + e] = W[477 + e] - 293.15;
    pumpFilterAndSlopes(DP, W, kSinkPump);
    pumpFilterAndSlopes(DP, W, kSourcePump);
    calendarTimeBase(md, DP, W, Z, IUSER);
    hourStart(md, DP, W, IUSER);
}

}  // namespace korbisan2
