// Start of part 17, the initial equations: the daily time event, the next
// event of the time table, and the calendar's initial year, month and start
// of the month.
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_equations.h"
#include "korbisan2_initial_calendar.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// The year relations compare the local timestamp W[3314] with entry i of the new-year table. These
// texts name the condition and its crossing difference, and the loop passes them with relation
// indices 3+j and 25+j.
const char *const kYearRelation =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal < "
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i]";
const char *const kYearDifference =
    "(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal)-(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i])";
const char *const kPreviousYearRelation =
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal >= "
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i-1]";
const char *const kPreviousYearDifference =
    "(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal)-(heatPumpSystem."
    "hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i-1])";
const char *const kMonthRelation =
    "1.1574074074074073E-05*(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal-"
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.epochLastMonth) < (if i == 2 and "
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.isLeapYear[heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.yearIndex] then 1+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
    "dayInMonth[i] else heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.dayInMonth[i])";
const char *const kMonthDifference =
    "(1.1574074074074073E-05*(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal-"
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.epochLastMonth))-((if i == 2 and "
    "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.isLeapYear[heatPumpSystem.hPSystemController."
    "hPControls.heatCurve.calTime.yearIndex] then 1+heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime."
    "dayInMonth[i] else heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.dayInMonth[i]))";

// Gives a view of count slots starting at W[first]. daysInMonth reads the month table at
// 3366..3377 and the leap flags at 3345..3365 through it, by index.
RealArray view(double *W, int first, int count) { return RealView(W + first, 1, count); }

// Day count of month l in the calendar's current year.
int daysInMonth(double *W, int l) {
    // February gets one extra day when the leap flag at the current year index W[3382] is nonzero,
    // so W[3382] has to be set before this is called.
    if (l == 2) {
        beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.isLeapYear[heatPumpSystem."
                       "hPSystemController.hPControls.heatCurve.calTime.yearIndex]");
        const bool leap = toInt(RealElement(view(W, 3345, 21), toInt(W[3382]))) != 0;
        beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.dayInMonth[i]");
        return toInt(RealElement(view(W, 3366, 12), l)) + (leap ? 1 : 0);
    }
    beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.dayInMonth[i]");
    return toInt(RealElement(view(W, 3366, 12), l));
}

// The daily sample start; the day count times 86400 is formed in 64 bits,
// as a large calendar offset can make it pass the 32-bit range.
void dailyTimeEvent(ModelData *md, const double *DP, double *W, const int32_t *IUSER) {
    double v;
    // On the initial call or during event evaluation, timeEventInteger computes the day number
    // afresh as integer(time/86400); otherwise it comes from the stored time event.
    if (initialCall(md) != 0 || md->eventEvaluation != 0) {
        const int32_t flags = IUSER[IUSER_LOG_FLAGS];
        // Logging needs bit 0x2, and on the initial call it also needs bit 0x4. With flags 0x2
        // alone, only the later event calls log.
        const int log = (flags & 0x2) && (initialCall(md) == 0 || (flags & 0x4)) ? 1 : 0;
        v = timeEventInteger(1, 86400, md, modelTime(md), &iterateAgain(md), &discreteChanged(md), 1, log,
                             md->eventPhase, "integer(time/86400)");
    } else {
        const double stored = mdTimeEventCurrent(md)[1];
        // A stored non-negative value is reduced by one; a negative one is kept as it is.
        v = stored >= 0 ? stored - 1 : stored;
    }
    // Example: day 3 gives 259200 s, minus the offset DP[506].
    W[3385] = static_cast<double>(static_cast<int64_t>(toInt(v)) * 86400) - DP[506];
    // W[85] is the time that the next block passes to getNextTimeEvent.
    W[85] = modelTime(md);
}

void calendarStart(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER) {
    // The table's next event W[84] is kept only while it lies below 1e60, else 1e60 stands;
    // relation index 3 tracks this crossing.
    W[83] = korbisan2Relation(md, Z, IUSER, 3, W[84], 1e60, RelationOperator::Less, "timTab.nextTimeEventScaled < 1E+60",
                              "(timTab.nextTimeEventScaled)-(1E+60)")
                ? W[84]
                : 1e60;
    // The local timestamp is model time plus the offset DP[506] plus W[3378]. The year and month
    // searches all compare against it.
    W[3314] = (modelTime(md) + DP[506]) + W[3378];
    // These are the results when no year matches: the year index keeps its pre value and the year
    // is 0.
    W[3382] = discretePre(md)[0];
    W[3315] = 0;

    const RealArray newYear = view(W, 3323, 22);
    const int years = 22;
    // There is no early exit, so each of the 22 upper-bound relations (indices 4 to 25) is
    // evaluated, and the last j that passes sets the result.
    for (int j = 1; j <= years; ++j) {
        beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i]");
        const double t = RealElement(newYear, j);
        bool found = korbisan2Relation(md, Z, IUSER, 3 + j, W[3314], t, RelationOperator::Less, kYearRelation,
                                       kYearDifference);
        // For j > 1 the timestamp must also lie at or after the previous new year (indices 27 to
        // 47). j = 1 needs only the upper bound and gives year index 0.
        if (found && j > 1) {
            beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[i-1]");
            const double previous = RealElement(newYear, j - 1);
            found = korbisan2Relation(md, Z, IUSER, 25 + j, W[3314], previous, RelationOperator::GreaterOrEqual,
                                      kPreviousYearRelation, kPreviousYearDifference);
        }
        if (found) {
            W[3382] = j - 1;
            resetAfterStatement();
            // Example: j = 1 gives 2009, and j = 3 gives 2011 with year index 2.
            W[3315] = j + 2008;
        }
    }
    endStatement();

    beginStatement("heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.timeStampsNewYear[heatPumpSystem."
                   "hPSystemController.hPControls.heatCurve.calTime.yearIndex]");
    // W[3383], the start of the month, begins at the new-year timestamp of the found year index;
    // the month loop advances it.
    W[3383] = RealElement(newYear, toInt(W[3382]));
    endStatement();
    resetAfterStatement();

    // Every month relation is evaluated so that each keeps its crossing
    // function; the start of the month advances only until the month is
    // found, so a start late in a long month does not move it into the next.
    W[3316] = 13;
    // W[3316] starts at 13, above any month, so the first month that passes lowers it. If none
    // passes it stays 13.
    bool monthFound = false;
    for (int l = 1; l <= 12; ++l) {
        const int days = daysInMonth(W, l);
        // 1.1574074074074073e-05 is 1/86400, so x is the time since the month start in days. It is
        // recomputed on each pass because W[3383] moves.
        const double x = 1.1574074074074073e-05 * (W[3314] - W[3383]);
        // Relation indices run from 48 to 59. Example: 40 days into a year, January fails (40 ≥
        // 31) and the start advances 31 days; February then sees x = 9 < 28 and month 2 is set.
        if (korbisan2Relation(md, Z, IUSER, 47 + l, x, days, RelationOperator::Less, kMonthRelation,
                              kMonthDifference)) {
            // Once the month is found x stops changing, so later, longer months can pass too; this
            // guard keeps the smallest month.
            if (W[3316] > l) W[3316] = l;
            monthFound = true;
        } else if (!monthFound) {
            W[3383] = W[3383] + static_cast<double>(static_cast<int64_t>(daysInMonth(W, l)) * 86400);
        }
        endStatement();
        resetAfterStatement();
    }

    // These values depend only on W slots and parameters. divide is passed the names of its
    // numerator and denominator as well.
    W[1585] = divide(W[1586], "heatPumpSystem.pumSin.gaiSpe.k", DP[472], "heatPumpSystem.pumSin.filter.u_nominal");
    W[1979] = divide(W[1980], "heatPumpSystem.pumSou.gaiSpe.k", DP[486], "heatPumpSystem.pumSou.filter.u_nominal");
    W[1879] = DP[46] - DP[43];
    W[602] = 4184 * (DP[44] - 273.15);
}

}  // namespace

// Runs the daily event when the block is active, then the table's next event, then the calendar
// start, each of the last two behind its own guard.
void initialCalendarBlocks(ModelData *md, int32_t *level, const double *DP, double *W, double *Z,
                           const int32_t *IUSER) {
    if (md->blockActive) dailyTimeEvent(md, DP, W, IUSER);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        beginStatement("Modelica.Blocks.Tables.Internal.getNextTimeEvent(\ntimTab.tableID, \ntimTab.timeScaled)");
        // The table ID in W[82] and the time W[85] give the next table event W[84], which
        // calendarStart then bounds by 1e60.
        W[84] = getNextTimeEvent(externalObjectOf(toInt(W[82])), W[85]);
        endStatement();
    }
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) calendarStart(md, DP, W, Z, IUSER);
}

}  // namespace korbisan2
