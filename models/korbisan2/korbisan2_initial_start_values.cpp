// The initial equations after the calendar's start: pre values of the when
// states, water enthalpies and masses, the scaled envelope corners, the start
// state of the air volume with its medium checks, the pump filter states and
// the calendar's hour of day.
#include <cmath>
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_air_medium.h"
#include "korbisan2_equations.h"
#include "korbisan2_initial_calendar.h"
#include "solvers/builtins.h"
#include "solvers/time_events.h"
#include "support/messages.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// Water enthalpies, the medium pressures and temperatures and the envelope
// corners, as the parameter series forms them.
void mediumAndEnvelope(const double *DP, double *W, const double *when) {
    // Five pressure slots get the same value, DP[40] in Pa times 1e-05, which is bar; 100000 Pa
    // gives 1.0.
    for (int s : {170, 241, 312, 383, 453}) W[s] = 1e-05 * DP[40];
    W[640] = DP[43] - DP[46];
    // Temperature from specific enthalpy by inverting h = 4184*(T - 273.15), since
    // 0.0002390057361376673 is 1/4184; h = 104600 gives 298.15 K.
    W[643] = 273.15 + 0.0002390057361376673 * W[602];
    W[644] = 273.15 + 0.0002390057361376673 * W[616];
    // Reads when[5], which initialStartBlocks fills from W[616] in the block before the one that
    // calls this function.
    W[764] = 273.15 + 0.0002390057361376673 * when[5];
    W[1096] = 1e-05 * DP[40];
    W[1233] = 1e-05 * DP[46];
    W[1552] = 1e-05 * DP[40];
    W[1814] = DP[43] - DP[46];
    W[1947] = 1e-05 * DP[43];
    W[2001] = DP[46] - DP[43];
    scaleEnvelopeCorners(DP, W);
    W[587] = DP[39];
    W[619] = DP[45];
    W[605] = DP[42];
}

void checkAirMedium(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    checkAirPressure(md, Z, IUSER, W);
    checkAirTemperature(md, Z, IUSER, W);
}

// a*x = b for a filter state; a zero coefficient cannot be solved for any b.
double filterState(double a, double b, const char *name, const char *bText, const char *aText) {
    // The self-comparison is true only for NaN, so a NaN coefficient divides through to NaN. Only
    // an exact zero is reported. Unlike the density solve below, that report comes even when b is
    // zero, and the state is 0.
    if (a != 0 || a != a) return b / a;
    reportSingularScalarSystem(name, bText, aText, b, a, 3);
    return 0;
}

void airVolumeAndStates(ModelData *md, const double *DP, double *W, double *X, double *Z, const double *U,
                        const int32_t *IUSER) {
    W[35] = W[26];
    W[37] = W[27];
    checkAirMedium(md, Z, IUSER, W);

    // Density from the ideal gas law, solved as a scalar linear equation.
    const double a = -287.0508037566665 * W[37];
    const double b = -W[35];
    // The seed from W[55] stays in place only when a is zero.
    W[36] = W[55];
    if (a != 0 || a != a) {
        W[36] = b / a;
    } else if (b != 0) {
        reportSingularScalarSystem("vol.dynBal.medium.d", " -vol.dynBal.medium.p",
                                   "(-287.0508037566665)*vol.dynBal.medium.T", b, a, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & 0x1000) {
        warnSingularScalarSystem("vol.dynBal.medium.d", W[36]);
    }
    X[0] = W[52] * W[36];

    X[22] = 0;
    // With a = -r and b = -r*uu the state equals uu whenever r is nonzero; r = 2 and uu = 0.5 give
    // 0.5.
    X[22] = filterState(-W[1583], -W[1583] * W[1585], "heatPumpSystem.pumSin.filter.x[1]",
                        " -heatPumpSystem.pumSin.filter.r[1]*heatPumpSystem.pumSin.filter.uu[1]",
                        " -heatPumpSystem.pumSin.filter.r[1]");
    // The second stage's right-hand side must be copied in before its solve reads W[1483].
    W[1483] = W[1576];
    X[23] = 0;
    // x2 = y_actual/(gain*u_nominal); for gain 1, u_nominal 2 and y_actual 1 it is 0.5.
    X[23] = filterState(-DP[466] * DP[472], -W[1483], "heatPumpSystem.pumSin.filter.x[2]",
                        " -heatPumpSystem.pumSin.y_actual",
                        " -heatPumpSystem.pumSin.filter.gain*heatPumpSystem.pumSin.filter.u_nominal");
    X[25] = 0;
    X[25] = filterState(-W[1977], -W[1977] * W[1979], "heatPumpSystem.pumSou.filter.x[1]",
                        " -heatPumpSystem.pumSou.filter.r[1]*heatPumpSystem.pumSou.filter.uu[1]",
                        " -heatPumpSystem.pumSou.filter.r[1]");
    W[1874] = W[1970];
    X[26] = 0;
    X[26] = filterState(-DP[480] * DP[486], -W[1874], "heatPumpSystem.pumSou.filter.x[2]",
                        " -heatPumpSystem.pumSou.y_actual",
                        " -heatPumpSystem.pumSou.filter.gain*heatPumpSystem.pumSou.filter.u_nominal");

    X[24] = 41840 * W[1948];
    X[27] = U[0];
    W[18] = -1005.4500000000002 * (298.1499999999999 - W[37]);
    // X[1] recovers W[37]: 0.0009945795414988312 is 1/1005.45, so X[1] = 298.15 + W[18]/1005.45. T
    // = 300 gives W[18] = 1860.08 and X[1] = 300.
    X[1] = -0.0009945795414988312 * (-299774.91750000004 - W[18]);
    X[8] = W[1142];
    X[21] = 167360 * W[1553];
    X[29] = DP[522];
}

// Wrapped so it can be passed as the rounding function to roundingEvent.
double floorOf(double x) { return std::floor(x); }

// The rounded value of a rounding event is kept in the relation's epsilon
// word and its hysteresis width in the second word, so both survive between
// events; the crossing pair brackets the argument around the rounded value.
void hourOfDay(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    double *difference = mdRelDifference(md);
    double *rounded = mdRelEpsilon(md);
    double *width = relationEpsilonLast(md);
    int32_t *active = mdRelActive(md);
    // Read once and shared by both rounding events.
    const bool countExceeded = eventIterationCount(md) > 5;

    // The day count must be settled first, because the hour event below subtracts its rounded
    // value.
    difference[63] = W[3314] / 86400;
    if (md->eventEvaluation != 0)
        roundingEvent("div(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal,86400)",
                      truncateTowardZero, difference[63], &rounded[63], &width[63], md->eventEpsilon, 1, 1, 1,
                      initialCall(md), IUSER[IUSER_LOG_FLAGS], &iterateAgain(md), &discreteChanged(md), active[63],
                      0.0001, countExceeded, 63);
    // The bracket follows truncation toward zero. A positive rounded value r gives crossings at r
    // - w and r + 1 + w, and a negative one gives r - 1 - w and r + w. Zero brackets -1 to 1. For
    // d = 2.5 and r = 2 the crossings are at 2 - w and 3 + w.
    Z[124] = -(difference[63] - rounded[63] + width[63] + (rounded[63] <= 0 ? 1 : 0));
    Z[125] = -(difference[63] - rounded[63] - width[63] - (rounded[63] >= 0 ? 1 : 0));
    active[63] = 1;

    // The remainder after whole days, in hours. A stamp of 90000 gives 1 day and 3600 s left, so
    // 1.0, whose floor is hour 1.
    difference[64] = (W[3314] - 86400 * rounded[63]) / 3600;
    if (md->eventEvaluation != 0)
        roundingEvent("floor(rem(heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.unixTimeStampLocal, "
                      "86400)/3600)",
                      floorOf, difference[64], &rounded[64], &width[64], md->eventEpsilon, 0, 1, 0, initialCall(md),
                      IUSER[IUSER_LOG_FLAGS], &iterateAgain(md), &discreteChanged(md), active[64], 0.0001,
                      countExceeded, 64);
    // The floor bracket is r to r + 1, widened by the hysteresis width on each side.
    Z[126] = -(difference[64] - rounded[64] + width[64] + 0);
    Z[127] = -(difference[64] - rounded[64] - width[64] - 1);
    active[64] = 1;
    W[3318] = integerOf(rounded[64]);
}

}  // namespace

void initialStartBlocks(ModelData *md, int32_t *level, const double *DP, double *W, double *X, double *Z,
                        const double *U, const int32_t *IUSER) {
    // Blocks alternate: initialisation blocks set pre values in when, and start-value blocks set
    // W. Several blocks read what the block before them wrote, so their order must be kept; for
    // example, when[70] is read at 405 and W[2827] at 408.
    double *when = whenState(md);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[45] = W[602];
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        W[1948] = 995.586 * W[1951];
        // Water's specific enthalpy at DP[41]; 313.15 K gives 4184*40 = 167360.
        W[584] = 4184 * (DP[41] - 273.15);
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[38] = W[584];
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) W[1553] = 995.586 * W[1557];
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        when[0] = W[584];
        when[1] = W[584];
    }
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) W[616] = 4184 * (DP[47] - 273.15);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        when[5] = W[616];
        when[10] = W[616];
        when[21] = W[602];
        when[22] = W[602];
    }
    // Needs when[5] from the block just above.
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) mediumAndEnvelope(DP, W, when);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) {
        when[57] = W[3383];
        when[70] = DP[498];
    }
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) {
        W[2820] = when[70];
        W[2827] = W[2820];
    }
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[69] = W[2827];
    // The air volume, filter and mass states; it runs after the pre values above are stored.
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) airVolumeAndStates(md, DP, W, X, Z, U, IUSER);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[54] = DP[510];
    // Writes the hour of day into W[3318] and the crossing functions Z[124] to Z[127].
    if (openInitialisationBlock(md, startValueGuard(md, IUSER), level)) hourOfDay(md, W, Z, IUSER);
    if (openInitialisationBlock(md, initialisationGuard(md), level)) when[68] = W[2812];
}

}  // namespace korbisan2
