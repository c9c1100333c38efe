// Hermite interpolation on one interval and its straight-line extension, the
// monotone spline slopes of the pump curves, the smooth step and maximum and
// the regularised power of the radiator.
#include <cmath>

#include "korbisan2_function_frame.h"
#include "support/strings.h"

namespace korbisan2 {

double cubicHermite(double x, double x1, double x2, double y1, double y2, double s1, double s2) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Fluid.Utilities.cubicHermite");
    double y;
    double h = x2 - x1;
    if (std::fabs(h) > 0) {
        double t = divide(x - x1, "x-x1", h, "h");
        double t3 = powInt(t, 3);
        double t2 = t * t;
        double h00 = 2 * t3 - 3 * t2 + 1;
        double h10 = t3 - 2 * t2 + t;
        double h01 = -2 * t3 + 3 * t2;
        double h11 = t3 - t2;
        y = y1 * h00 + h * s1 * h10 + y2 * h01 + h * s2 * h11;
    } else {
        y = (y1 + y2) / 2;
    }
    leaveFunction(&frame);
    return y;
}

double cubicHermiteDer(double x, double x1, double x2, double y1, double y2, double s1, double s2, double x_der,
                       double x1_der, double x2_der, double y1_der, double y2_der, double s1_der, double s2_der) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Fluid.Utilities.cubicHermite:der");
    double y_der;
    double h_der = x2_der - x1_der;
    double h = x2 - x1;
    if (std::fabs(h) > 0) {
        double t_der = divide(x_der - x1_der, "x_der-x1_der", h, "h") -
                       divide((x - x1) * h_der, "(x-x1)*h_der", h * h, "h^2");
        double t = divide(x - x1, "x-x1", h, "h");
        double t3_der = t * t * 3 * t_der;
        double t3 = powInt(t, 3);
        double t2_der = 2 * t * t_der;
        double t2 = t * t;
        double h00_der = 2 * t3_der - 3 * t2_der;
        double h00 = 2 * t3 - 3 * t2 + 1;
        double h10_der = t3_der - 2 * t2_der + t_der;
        double h10 = t3 - 2 * t2 + t;
        double h01_der = 3 * t2_der - 2 * t3_der;
        double h01 = -2 * t3 + 3 * t2;
        double h11_der = t3_der - t2_der;
        double h11 = t3 - t2;
        y_der = y1_der * h00 + y1 * h00_der + (h_der * s1 + h * s1_der) * h10 + h * s1 * h10_der + y2_der * h01 +
                y2 * h01_der + (h_der * s2 + h * s2_der) * h11 + h * s2 * h11_der;
    } else {
        y_der = 0.5 * (y1_der + y2_der);
    }
    leaveFunction(&frame);
    return y_der;
}

// Inside the open interval the cubic is used. At or left of x1 it is the line through (x1, y1)
// with slope s1, and at or right of x2 the line through (x2, y2) with slope s2. The lines meet the
// cubic with equal value and slope, so the result is continuous with a continuous slope. Example:
// x1 = 0, y1 = 1, s1 = 2 and x = -1 give y = 1 + (-1)(2) = -1.
double cubicHermiteLinearExtrapolation(double x, double x1, double x2, double y1, double y2, double s1, double s2) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.cubicHermiteLinearExtrapolation");
    double y;
    // When x1 > x2 no x lies in the open interval, so every x up to x1 takes the left line and the
    // rest the right line.
    if (x > x1 && x < x2)
        y = cubicHermite(x, x1, x2, y1, y2, s1, s2);
    else if (x <= x1)
        y = y1 + (x - x1) * s1;
    else
        y = y2 + (x - x2) * s2;
    leaveFunction(&frame);
    return y;
}

// Takes the same branches as cubicHermiteLinearExtrapolation, so value and derivative always come
// from the same piece.
double cubicHermiteLinearExtrapolationDer(double x, double x1, double x2, double y1, double y2, double s1,
                                          double s2, double x_der, double x1_der, double x2_der, double y1_der,
                                          double y2_der, double s1_der, double s2_der) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.cubicHermiteLinearExtrapolation:der");
    double y_der;
    if (x > x1 && x < x2)
        y_der = cubicHermiteDer(x, x1, x2, y1, y2, s1, s2, x_der, x1_der, x2_der, y1_der, y2_der, s1_der, s2_der);
    else if (x <= x1)
        y_der = y1_der + (x_der - x1_der) * s1 + (x - x1) * s1_der;
    else
        y_der = y2_der + (x_der - x2_der) * s2 + (x - x2) * s2_der;
    leaveFunction(&frame);
    return y_der;
}

// The direction comes from comparing the last element with the first, and then each adjacent pair
// is checked. A NaN fails every comparison and counts as a violation. Example {1, 2, 2}: 2 > 1
// means increasing, so the pair (2, 2) makes strict mode return 0 and non-strict mode return 1. A
// constant vector counts as decreasing and passes only the non-strict check.
int32_t isMonotonic(const RealArray *x, int32_t strict) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.isMonotonic");
    MemoryMark kept = takeMark(frame.context);
    int n = vectorSize(*x);
    int32_t monotonic = 1;
    // A single element always counts as monotonic.
    if (n != 1) {
        bool decreasing = RealElement(*x, n) <= RealElement(*x, 1);
        for (int i = 1; i <= n - 1; ++i) {
            double a = RealElement(*x, i), b = RealElement(*x, i + 1);
            bool violates = strict ? (decreasing ? !(a > b) : !(a < b)) : (decreasing ? !(a >= b) : !(a <= b));
            // There is no early exit; any violating pair sets the result to 0.
            if (violates) monotonic = 0;
        }
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return monotonic;
}

// Returns one slope per knot for use with cubicHermite, so y must be as long as x.
RealArray splineDerivatives(const RealArray *x, const RealArray *y, int32_t ensureMonotonicity) {
    char *stringMark = getStringMark();
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.splineDerivatives");
    checkDimensions(vectorSize(*y) == vectorSize(*x), "size(y, 1) == size(x, 1)");
    MemoryMark kept = takeMark(frame.context);
    int n = vectorSize(*x);
    RealArray d = allocateOutput(&kept, n);
    RealArray delta = allocateLocal(n - 1 > 0 ? n - 1 : 0);
    if (n > 1) {
        // Only x[1] against x[n] is compared here, and the message text is built only when that
        // check fails. Together with the strict monotonic check below, x must be strictly
        // increasing.
        if (!(RealElement(*x, n) > RealElement(*x, 1))) {
            const char *message = concatString("x must be strictly increasing.\n  Received x[1] = ",
                                               RealToString(RealElement(*x, 1), 1, 0, 6));
            message = concatString(message, "\n           x[");
            message = concatString(message, IntegerToString(n, 1, 0));
            message = concatString(message, "] = ");
            message = concatString(message, RealToString(RealElement(*x, n), 1, 0, 6));
            assertCondition(RealElement(*x, n) > RealElement(*x, 1), "x[1] < x[n]", message);
        }
        if (!isMonotonic(x, 1))
            assertCondition(isMonotonic(x, 1), "AixLib.Utilities.Math.Functions.isMonotonic(x, true)",
                            "x-values must be strictly monontone increasing or decreasing.");
        // y is checked non-strictly, so flat segments are allowed.
        if (ensureMonotonicity && !isMonotonic(y, 0))
            assertCondition(isMonotonic(y, 0), "AixLib.Utilities.Math.Functions.isMonotonic(y, false)",
                            "If ensureMonotonicity=true, y-values must be monontone increasing or decreasing.");
    }
    // A single knot gets slope 0, and two knots both get the slope of the secant.
    if (n == 1) {
        RealSetElement(0.0, d, 1);
    } else if (n == 2) {
        double d1 = divide(RealElement(*y, 2) - RealElement(*y, 1), "y[2]-y[1]",
                           RealElement(*x, 2) - RealElement(*x, 1), "x[2]-x[1]");
        RealSetElement(d1, d, 1);
        RealSetElement(d1, d, 2);
    } else if (n > 2) {
        // Each end takes its neighbouring secant and each interior knot the mean of its two
        // secants. Example x = {0, 1, 2}, y = {0, 1, 3}: delta = {1, 2}, so d = {1, 1.5, 2}.
        for (int i = 1; i <= n - 1; ++i)
            RealSetElement(divide(RealElement(*y, i + 1) - RealElement(*y, i), "y[i+1]-y[i]",
                                  RealElement(*x, i + 1) - RealElement(*x, i), "x[i+1]-x[i]"),
                           delta, i);
        RealSetElement(RealElement(delta, 1), d, 1);
        RealSetElement(RealElement(delta, n - 1), d, n);
        for (int i = 2; i <= n - 1; ++i)
            RealSetElement((RealElement(delta, i - 1) + RealElement(delta, i)) / 2, d, i);
        if (ensureMonotonicity) {
            for (int i = 1; i <= n - 1; ++i) {
                double deltaI = RealElement(delta, i);
                // On a flat segment both end slopes are set to 0, so the cubic stays flat there.
                if (std::fabs(deltaI) < 1e-60) {
                    RealSetElement(0.0, d, i);
                    RealSetElement(0.0, d, i + 1);
                } else {
                    double alpha = divide(RealElement(d, i), "d[i]", deltaI, "delta[i]");
                    double beta = divide(RealElement(d, i + 1), "d[i+1]", deltaI, "delta[i]");
                    double sum = alpha * alpha + beta * beta;
                    // The scaled slopes (alpha, beta) are pulled back onto the circle of radius 3.
                    // Example: delta = 1 and d = 3, 3 give a sum of 18 > 9 and a scale of 0.7071,
                    // so both slopes become 2.1213. The pass runs left to right, so a d[i+1]
                    // changed here is the d[i] of the next step.
                    if (sum > 9) {
                        double scale = divide(3, "3", checkedPower(sum, "alpha^2+beta^2", 0.5, "0.5"),
                                              "(alpha^2+beta^2)^0.5");
                        RealSetElement(deltaI * alpha * scale, d, i);
                        RealSetElement(deltaI * beta * scale, d, i + 1);
                    }
                }
            }
        }
    }
    releaseToMark(frame.context, kept);
    // Restoring the string mark drops the message strings built above.
    setStringMark(stringMark);
    leaveFunction(&frame);
    return d;
}

// Returns y1 for x > x_small, y2 for x < -x_small, and a cubic between them. At x = x_small, u = 1
// gives -2(y2 - y1)/4 + (y1 + y2)/2 = y1, and x = 0 gives the mean.
double regStep(double x, double y1, double y2, double x_small) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.regStep");
    double y;
    if (x > x_small) {
        y = y1;
    } else if (x < -x_small) {
        y = y2;
    } else if (x_small > 0) {
        double u1 = divide(x, "x", x_small, "x_small");
        double u2 = divide(x, "x", x_small, "x_small");
        y = u1 * (u2 * u2 - 3) * (y2 - y1) / 4 + (y1 + y2) / 2;
    } else {
        y = (y1 + y2) / 2;
    }
    leaveFunction(&frame);
    return y;
}

// Blends across a - b in [-delta, delta], so the result can lie below max(a, b). Example: a = 1, b
// = 0, delta = 2 give u = 0.5 and y = 0.84375.
double smoothMax(double a, double b, double delta) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.smoothMax");
    double y = regStep(a - b, a, b, delta);
    leaveFunction(&frame);
    return y;
}

// For |x| above delta the result is |x|^n. Inside, it is the even polynomial a5 + a3 x^2 + a1 x^4,
// whose value, slope and curvature at |x| = delta match those of |x|^n. Example n = 1, delta = 1:
// a1 = -0.125, a3 = 0.75, a5 = 0.375, so y(0) = 0.375.
double regNonZeroPower(double x, double n, double delta) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Utilities.Math.Functions.regNonZeroPower");
    double y;
    if (std::fabs(x) > delta) {
        y = checkedPower(std::fabs(x), "abs(x)", n, "n");
    } else {
        double delta2 = delta * delta;
        double x2 = x * x;
        double dn = checkedPower(delta, "delta", n, "n");
        double yP_d = n * checkedPower(delta, "delta", n - 1, "n-1");
        double yPP_d = n * (n - 1) * checkedPower(delta, "delta", n - 2, "n-2");
        double a1 = -divide(divide(yP_d, "yP_d", delta, "delta") - yPP_d, "yP_d/delta-yPP_d", delta2, "delta2") / 8;
        double a3 = (yPP_d - 12 * a1 * delta2) / 2;
        double a5 = dn - delta2 * (a3 + delta2 * a1);
        y = a5 + x2 * (a3 + x2 * a1);
        // a5 is the value at x = 0. With n = 2 and delta = 1, a5 = 0 and this check fails.
        if (!(a5 > 0)) assertCondition(a5 > 0, "a5 > 0", "Delta is too small for this exponent.");
    }
    leaveFunction(&frame);
    return y;
}

}  // namespace korbisan2
