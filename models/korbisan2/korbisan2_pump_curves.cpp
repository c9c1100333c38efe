// The pump curves: electric power and pressure rise from support points,
// scaled to the relative speed by the affinity laws, the derivative of the
// pressure rise for the Jacobians of the flow systems, and the text of a
// curve for the pump-curve assertion.
#include "korbisan2_function_frame.h"
#include "support/strings.h"

namespace korbisan2 {

namespace {

// Interval of the support points that holds vs: the last j (1..last) with
// vs > V_flow[j], 1 when there is none.
// The bounds are checked once for the whole scan when they hold, and the
// scan then runs down from the last point and stops at the first match, the
// same j; otherwise it runs up element by element, so the first point out of
// bounds raises the error. Inline and by reference, like intervalEnds: each
// residual of the pump-flow systems calls both, and a call that copies the
// array record costs as much as the scan.
[[gnu::always_inline]] inline int supportInterval(const RealArray &V_flow, int last, double vs) {
    if (V_flow.ndims == 1 && last <= V_flow.dims[0]) {
        for (int j = last; j >= 1; --j)
            if (vs > V_flow.data[j - 1]) return j;
        return 1;
    }
    int i = 1;
    for (int j = 1; j <= last; ++j)
        if (vs > RealElement(V_flow, j)) i = j;
    return i;
}

// a[i] and a[i+1] of a vector: the curve functions read each array at an
// interval's two ends, several times in every residual of the pump-flow
// systems. Both are read directly when both lie in bounds; otherwise one by
// one through the checked access, which raises the error.
[[gnu::always_inline]] inline void intervalEnds(const RealArray &a, int i, double &low, double &high) {
    if (a.ndims == 1 && i >= 1 && i < a.dims[0]) {
        low = a.data[i - 1];
        high = a.data[i];
        return;
    }
    low = RealElement(a, i);
    high = RealElement(a, i + 1);
}

}  // namespace

double characteristicsPower(const PowerParameters *per, double V_flow, double r_N, const RealArray *d, double delta) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Fluid.Movers.BaseClasses.Characteristics.power");
    MemoryMark kept = takeMark(frame.context);
    int n = vectorSize(per->V_flow);
    checkDimensions(vectorSize(*d) == n, "size(d, 1) == size(per.V_flow, 1)");
    double P;
    if (n == 1) {
        P = powInt(r_N, 3) * RealElement(per->P, 1);
    } else {
        double s = smoothMax(r_N, 0.1, delta);
        double vs = divide(V_flow, "V_flow", s, "AixLib.Utilities.Math.Functions.smoothMax(r_N, 0.1, delta)");
        int i = supportInterval(per->V_flow, n - 1, vs);
        double x1, x2, y1, y2, s1, s2;
        intervalEnds(per->V_flow, i, x1, x2);
        intervalEnds(per->P, i, y1, y2);
        intervalEnds(*d, i, s1, s2);
        P = powInt(r_N, 3) * cubicHermiteLinearExtrapolation(vs, x1, x2, y1, y2, s1, s2);
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return P;
}

double characteristicsPressure(double V_flow, double r_N, const RealArray *d, double dpMax, double V_flow_max,
                               const FlowParameters *per) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure");
    MemoryMark kept = takeMark(frame.context);
    double r_R;
    if (r_N > 0.05)
        r_R = r_N;
    else if (r_N < 0)
        r_R = 0.025;
    else
        r_R = cubicHermite(r_N, 0, 0.05, 0.025, 0.05, 0, 1);
    double vs = divide(V_flow, "V_flow", r_R, "r_R");
    // The loop bound is the size of d, not the record's count.
    int i = supportInterval(per->V_flow, vectorSize(*d) - 1, vs);
    double dp;
    if (r_N >= 0) {
        double x1, x2, y1, y2, s1, s2;
        intervalEnds(per->V_flow, i, x1, x2);
        intervalEnds(per->dp, i, y1, y2);
        intervalEnds(*d, i, s1, s2);
        dp = (r_N * r_N) * cubicHermiteLinearExtrapolation(vs, x1, x2, y1, y2, s1, s2);
    } else {
        dp = -(r_N * r_N) * (dpMax - divide(dpMax, "dpMax", V_flow_max, "V_flow_max") * V_flow);
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return dp;
}

double characteristicsPressureDer(double V_flow, double r_N, const RealArray *d, double dpMax, double V_flow_max,
                                  const FlowParameters *per, double V_flow_der, double r_N_der,
                                  const RealArray *d_der, double dpMax_der, double V_flow_max_der,
                                  const FlowParameters *per_der) {
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der");
    checkDimensions(vectorSize(*d_der) == vectorSize(*d), "size(d_der, 1) == size(d, 1)");
    MemoryMark kept = takeMark(frame.context);
    double r_R_der, r_R;
    if (r_N > 0.05) {
        r_R_der = r_N_der;
        r_R = r_N;
    } else if (r_N < 0) {
        r_R_der = 0;
        r_R = 0.025;
    } else {
        r_R_der = cubicHermiteDer(r_N, 0, 0.05, 0.025, 0.05, 0, 1, r_N_der, 0, 0, 0, 0, 0, 0);
        r_R = cubicHermite(r_N, 0, 0.05, 0.025, 0.05, 0, 1);
    }
    double vs_der = divide(V_flow_der, "V_flow_der", r_R, "r_R") -
                    divide(V_flow * r_R_der, "V_flow*r_R_der", r_R * r_R, "r_R^2");
    double vs = divide(V_flow, "V_flow", r_R, "r_R");
    int i = supportInterval(per->V_flow, vectorSize(*d) - 1, vs);
    double result;
    if (r_N >= 0) {
        double x1, x2, y1, y2, s1, s2, x1_der, x2_der, y1_der, y2_der, s1_der, s2_der;
        intervalEnds(per->V_flow, i, x1, x2);
        intervalEnds(per->dp, i, y1, y2);
        intervalEnds(*d, i, s1, s2);
        intervalEnds(per_der->V_flow, i, x1_der, x2_der);
        intervalEnds(per_der->dp, i, y1_der, y2_der);
        intervalEnds(*d_der, i, s1_der, s2_der);
        double q0 = cubicHermiteLinearExtrapolationDer(vs, x1, x2, y1, y2, s1, s2, vs_der, x1_der, x2_der, y1_der,
                                                       y2_der, s1_der, s2_der);
        result = 2 * r_N * r_N_der * cubicHermiteLinearExtrapolation(vs, x1, x2, y1, y2, s1, s2) + r_N * r_N * q0;
    } else {
        double q1 = divide(dpMax * V_flow, "dpMax*V_flow", V_flow_max, "V_flow_max");
        double q2 = divide(dpMax_der * V_flow + dpMax * V_flow_der, "dpMax_der*V_flow+dpMax*V_flow_der", V_flow_max,
                           "V_flow_max");
        double q3 = divide(dpMax * V_flow * V_flow_max_der, "dpMax*V_flow*V_flow_max_der", V_flow_max * V_flow_max,
                           "V_flow_max^2");
        result = -(2 * r_N * r_N_der * (dpMax - q1) + r_N * r_N * (dpMax_der - q2 + q3));
    }
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return result;
}

const char *getArrayAsString(const RealArray *array, const char *name, int32_t minimumLength,
                             int32_t significantDigits) {
    char *stringMark = getStringMark();
    FunctionFrame frame;
    enterFunction(&frame, "AixLib.Fluid.Movers.BaseClasses.FlowMachineInterface.getArrayAsString");
    MemoryMark kept = takeMark(frame.context);
    const char *s = "";
    int n = vectorSize(*array);
    for (int i = 1; i <= n; ++i) {
        s = concatString(s, "  ");
        s = concatString(s, name);
        s = concatString(s, "[");
        s = concatString(s, IntegerToString(i, 1, 0));
        s = concatString(s, "]=");
        s = concatString(s, RealToString(array->data[i - 1], 1, minimumLength, significantDigits));
        s = concatString(s, "\n");
    }
    releaseToMark(frame.context, kept);
    const char *result = keepString(s, stringMark);
    leaveFunction(&frame);
    return result;
}

}  // namespace korbisan2
