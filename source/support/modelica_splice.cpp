// A smooth step from 0 to 1 over -deltax < x < deltax, with its derivatives.
#include <cmath>

#include "support/modelica_external.h"

double spliceStep(double x, double deltax) {
    // A negative deltax mirrors the step so that it runs from 1 down to 0; flipping the signs lets
    // the rest work with deltax > 0.
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
    }
    if (x <= -deltax) return 0.0;
    if (x >= deltax) return 1.0;
    const double halfPi = std::asin(1.0);
    // halfPi is asin(1); over (-deltax, deltax) tan covers all reals and tanh squeezes them into
    // (-1, 1), so x = 0 gives 0.5.
    return (1.0 + std::tanh(std::tan(x / deltax * halfPi))) / 2.0;
}

double spliceStepDerivative(double x, double deltax, double dx, double ddeltax) {
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
        dx = -dx;
        ddeltax = -ddeltax;
    }
    if (!(x > -deltax && x < deltax)) return 0.0;
    const double halfPi = std::asin(1.0);
    const double s = x / deltax * halfPi;
    const double denominator = std::cosh(std::tan(s)) * std::cos(s);
    // Chain rule with both x and deltax moving: d(x/deltax) = (dx - x/deltax*ddeltax)/deltax, and
    // the slope of the step in s is 1/(2 cosh²(tan s) cos² s).
    return (dx - x / deltax * ddeltax) * halfPi / (2.0 * deltax) / (denominator * denominator);
}

double spliceFunctionDerivative(double pos, double neg, double x, double deltax, double dpos, double dneg,
                                double dx, double ddeltax) {
    const double y = spliceStep(x, deltax);
    double result = y * (y > 0 ? dpos : 0.0) + (1.0 - y) * (y < 1 ? dneg : 0.0);
    if (y > 0 && y < 1) result += spliceStepDerivative(x, deltax, dx, ddeltax) * (pos - neg);
    return result;
}
