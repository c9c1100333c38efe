// Filter design of the pump speed filters: the critically damped base filter,
// its scaling to a cut-off frequency and its poles. Every loop covers exactly
// the declared range of its arrays, so elements are read directly.
#include "korbisan2_function_frame.h"

namespace korbisan2 {

// Normalises the first-order factors as cr[i] = 1/den1[i] and each second-order row (b, a) as c1 =
// a/b, c0 = 1/b. Example: the row {2, 4} gives c1 = 2 and c0 = 0.5. Any zero leading coefficient
// is reported by the checked division.
FilterCoefficients toHighestPowerOne(const RealArray *den1, const RealArray *den2) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Continuous.Internal.Filter.Utilities.toHighestPowerOne");
    checkDimensions(den2->ndims == 2 && den2->dims[1] == 2, "size(den2, 2) == 2");
    MemoryMark kept = takeMark(frame.context);
    int n1 = vectorSize(*den1), n2 = den2->dims[0];
    FilterCoefficients out;
    out.cr = allocateOutput(&kept, n1);
    out.c0 = allocateOutput(&kept, n2);
    out.c1 = allocateOutput(&kept, n2);
    for (int i = 0; i < n1; ++i) out.cr.data[i] = reciprocal(den1->data[i], "den1[i]");
    for (int i = 0; i < n2; ++i) {
        // den2 is stored row by row with two columns, so data[2*i] is den2[i, 1] and data[2*i + 1]
        // is den2[i, 2].
        double b = den2->data[2 * i], a = den2->data[2 * i + 1];
        out.c1.data[i] = divide(a, "den2[i, 2]", b, "den2[i, 1]");
        out.c0.data[i] = reciprocal(b, "den2[i, 1]");
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return out;
}

// All real poles share one factor alpha. Normalised, alpha = sqrt(10^(0.3/order) - 1), which sets
// |H|^2 = 1/(1 + alpha^2)^order = 10^-0.3, about 1/2, at frequency 1. Example: for order 2, alpha
// ≈ 0.642, so each cr ≈ 1.557. Unnormalised, every cr is 1.
RealArray criticalDamping(int32_t order, int32_t normalized) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Continuous.Internal.Filter.base.CriticalDamping");
    MemoryMark kept = takeMark(frame.context);
    RealArray cr = allocateOutput(&kept, order);
    RealArray den1 = allocateLocal(order);
    // den2 has zero rows, so c0 and c1 come back empty and only cr is returned.
    RealArray den2 = RealSetAll(RealAllocMatrix(0, 2), 0.0);
    RealArray c0 = allocateLocal(0);
    RealArray c1 = allocateLocal(0);
    double alpha = 1.0;
    if (normalized) {
        // An order of 0 is reported here as a division by zero.
        double q = divide(0.3, "0.3", static_cast<double>(order), "order");
        double m = checkedPower(10, "10", q, "0.3/order") - 1;
        alpha = squareRoot(m, "10^(0.3/order)-1");
    } else {
        alpha = 1;
    }
    for (int i = 0; i < order; ++i) den1.data[i] = alpha;
    FilterCoefficients coefficients = toHighestPowerOne(&den1, &den2);
    RealAssign(cr, coefficients.cr);
    RealAssign(c0, coefficients.c0);
    RealAssign(c1, coefficients.c1);
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return cr;
}

// Scales the normalised coefficients to the cut-off angular frequency wc = 2π f_cut. cr and c1 are
// multiplied by wc and c0 by wc². Example: f_cut = 1 gives wc ≈ 6.283 and wc² ≈ 39.48.
FilterCoefficients coefficientsLowPass(const RealArray *cr_in, const RealArray *c0_in, const RealArray *c1_in,
                                       double f_cut) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Continuous.Internal.Filter.coefficients.lowPass");
    checkDimensions(vectorSize(*c1_in) == vectorSize(*c0_in), "size(c1_in, 1) == size(c0_in, 1)");
    MemoryMark kept = takeMark(frame.context);
    FilterCoefficients out;
    out.cr = allocateOutput(&kept, vectorSize(*cr_in));
    out.c0 = allocateOutput(&kept, vectorSize(*c0_in));
    out.c1 = allocateOutput(&kept, vectorSize(*c0_in));
    double wc = 6.283185307179586 * f_cut;
    double wc2 = wc * wc;
    // A zero, negative or NaN f_cut fails this assertion.
    if (!(f_cut > 0)) assertCondition(f_cut > 0, "f_cut > 0", "Cut-off frequency f_cut must be positive");
    RealAssign(out.cr, RealScale(*cr_in, wc));
    RealAssign(out.c1, RealScale(*c1_in, wc));
    RealAssign(out.c0, RealScale(*c0_in, wc2));
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return out;
}

// Scales the coefficients to f_cut, then turns them into poles. Each real pole is r = -cr. Each
// pair a ± ib has a = -c1/2 and b = sqrt(c0 - a²), with gain g = c0/b. Example: c1 = 2 and c0 = 5
// give a = -1, b = 2 and g = 2.5.
FilterRoots rootsLowPass(const RealArray *cr_in, const RealArray *c0_in, const RealArray *c1_in, double f_cut) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Continuous.Internal.Filter.roots.lowPass");
    checkDimensions(vectorSize(*c1_in) == vectorSize(*c0_in), "size(c1_in, 1) == size(c0_in, 1)");
    MemoryMark kept = takeMark(frame.context);
    int nr = vectorSize(*cr_in), nc = vectorSize(*c0_in);
    FilterRoots out;
    out.r = allocateOutput(&kept, nr);
    out.a = allocateOutput(&kept, nc);
    out.b = allocateOutput(&kept, nc);
    out.g = allocateOutput(&kept, nc);
    RealArray c0 = allocateLocal(nc);
    RealArray c1 = allocateLocal(nc);
    RealArray cr = allocateLocal(nr);
    FilterCoefficients scaled = coefficientsLowPass(cr_in, c0_in, c1_in, f_cut);
    RealAssign(cr, scaled.cr);
    RealAssign(c0, scaled.c0);
    RealAssign(c1, scaled.c1);
    for (int i = 0; i < nr; ++i) out.r.data[i] = -cr.data[i];
    for (int i = 0; i < nc; ++i) {
        out.a.data[i] = c1.data[i] * (-0.5);
        // When c0 < a², the radicand is negative and squareRoot reports a domain error. When c0 =
        // a², b becomes 0 and the division for g is reported.
        out.b.data[i] = squareRoot(c0.data[i] - out.a.data[i] * out.a.data[i], "c0[i]-a[i]*a[i]");
        out.g.data[i] = divide(c0.data[i], "c0[i]", out.b.data[i], "b[i]");
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return out;
}

}  // namespace korbisan2
