// Crossing step control of fixed-step inline integration: predicts zero
// crossings of the crossing functions within the next two steps and warps the
// two steps (factor fa for the first, 2 - fa for the second) so that the
// first one ends at the crossing. The derivatives are scaled by the factor
// and DUSER[1] reports it.
//
// The step memory (switch times, step times and ratios, factors) is kept per
// calling thread rather than per process: instances evaluated on different
// threads never share it, and one thread steps one instance at a time.
#include <cmath>

#include "modeldata/model_data.h"
#include "solvers/time_events.h"

namespace {

struct StepControlMemory {
    double lastCallTime = -1e30;
    double t1 = -1e30, t2 = -1e30;
    double stepTimes[3] = {0.0, 0.0, 0.0};  // previous step, two and three steps back
    double ratios[2] = {1.0, 1.0};          // last step ratio q and the one before
    double fa = 1.0, fb = 1.0;
    double lowerBound = 1.0;
    int steps = 0;                          // new steps since the reset
};

thread_local StepControlMemory memory;

double signOf(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// Steps (in units of h) until crossing value f reaches zero, or a value
// outside (0, 2) when no crossing is predicted.
double predictCrossing(double f, double g, double z2, double z3, double q, double o, bool history) {
    const double slope = (f - g) / q;
    if (!(f * (2.4 * slope + f) < 0.0)) return -1.0;
    double m = -f / slope + 0.19999999999999996;
    const bool approaching = g > 0.0 ? g < z2 : z2 < g;
    if (history && approaching) {
        const double u = q + o;
        const double v = (u * u * (g - f) - q * q * (z2 - f)) / (q * u * o);
        const double w0 = 4.0 * f * ((-u * (g - f) + q * (z2 - f)) / (q * u * o));
        const double A = ((g > 0.0 && z3 > z2) || (g <= 0.0 && z3 < z2)) ? 0.4 : 0.7;
        const double w = w0 > 0.0 ? v * v - w0 * (1.0 + A) : v * v - w0 * (1.0 - A);
        if (w >= 0.0) {
            const double d = 0.040000000000000036 - 2.0 * f / (-v - signOf(v) * std::sqrt(w));
            if (d > -0.5 && d < 2.5) m = d;
        }
    }
    return m;
}

}  // namespace

void crossingStepControl(ModelData *md, double t, int initializing, int eventEvaluation, double *Z, int pairs,
                         double *F, int count, double *DUSER, int32_t *) {
    if (!md || !DUSER) return;
    StepControlMemory &s = memory;
    double &eventStart = md->crossingControl[0];
    double &h = md->crossingControl[1];
    double &effectiveStep = md->crossingControl[2];
    if (pairs > md->dims.nRelations) pairs = md->dims.nRelations;
    if (pairs < 0 || !Z) pairs = 0;
    const int m = 2 * pairs;
    double *last = mdCrossingHistory(md, 0);
    double *twoBack = mdCrossingHistory(md, 1);
    double *threeBack = mdCrossingHistory(md, 2);
    double *masked = mdCrossingHistory(md, 3);
    const int32_t *active = mdRelActive(md);

    if (initializing) {
        h = 0.0;
        eventStart = 1e30;
        s = StepControlMemory();
        s.stepTimes[0] = s.stepTimes[1] = s.stepTimes[2] = t;
    }
    if (h == 0.0 && t > eventStart) h = t - eventStart;
    if (eventEvaluation) eventStart = t;

    if (t > s.lastCallTime) {
        double q = s.ratios[0];
        if (h != 0.0) {
            const double stepEnd = (s.t1 <= t && t < s.t2) ? s.t1 : t;
            q = (stepEnd - s.stepTimes[0]) / h;
        }
        s.stepTimes[2] = s.stepTimes[1];
        s.stepTimes[1] = s.stepTimes[0];
        s.ratios[1] = s.ratios[0];
        s.ratios[0] = q;
        for (int i = 0; i < m; ++i) {
            threeBack[i] = twoBack[i];
            twoBack[i] = last[i];
            last[i] = masked[i];
        }
        ++s.steps;
    }
    for (int i = 0; i < m; ++i) masked[i] = active[i / 2 + 1] ? Z[i] : 0.0;

    if (h != 0.0 && t >= s.t2) {
        s.lowerBound = 0.0;
        s.fa = 0.0;
        const double e = (DUSER[DUSER_NEXT_TIME_EVENT] - t) / h;
        if (e > 0.0 && e < 2.0 && e > s.fa) s.fa = e;
        const double q = s.ratios[0];
        const double o = s.ratios[1];
        for (int i = 0; i < m; ++i) {
            if (!active[i / 2 + 1]) continue;
            const double f = Z[i];
            const double g = last[i];
            if (!(f * g > 0.0)) continue;
            const double steps = predictCrossing(f, g, twoBack[i], threeBack[i], q, o, s.steps > 3);
            if (steps > 0.0 && steps < 2.0 && steps > s.fa) s.fa = steps;
        }
        if (s.fa != 1e30 && s.fa != s.lowerBound && s.fa < 1.0) {
            s.fa = std::fmax(s.fa, 0.0);
            s.fb = 2.0 - s.fa;
            s.t1 = t + 0.9999999999 * h;
            s.t2 = t + 1.9999999999 * h;
        } else {
            s.fb = 1.0;
            s.t1 = s.t2 = t;
        }
    }

    s.lastCallTime = t;
    s.stepTimes[0] = t;
    effectiveStep = h;
    DUSER[DUSER_STEP_FACTOR] = 1.0;
    double factor = 0.0;
    if (t < s.t1) {
        factor = s.fa;
    } else if (t < s.t2) {
        factor = s.fb;
        s.stepTimes[0] = s.t1;
    } else {
        return;
    }
    DUSER[DUSER_STEP_FACTOR] = factor;
    effectiveStep = factor * h;
    if (F)
        for (int i = 0; i < count; ++i) F[i] *= factor;
}
