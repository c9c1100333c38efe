// The volume flow of the sink and source pumps in the initial equations.
// Each balances the pump head y_actual * pressure(V_flow) against the
// circuit's linear term c0 * V_flow (plus the boundary pressure difference on
// the source side). Inside homotopy() the curve is replaced by its secant
// around the nominal flow: with the homotopy parameter at 0 the equation is
// linear and solved in closed form, otherwise by the non-linear solver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"
#include "korbisan2_nonlinear.h"

namespace korbisan2 {

// Long expression texts are kept as their first 397 characters and "...".
struct CutText {
    std::array<char, 401> chars{};
    constexpr const char *c_str() const { return chars.data(); }
};
template <std::size_t N>
constexpr CutText cutText(const char (&text)[N]) {
    CutText out;
    const std::size_t length = N - 1;
    if (length <= 400) {
        for (std::size_t i = 0; i < length; ++i) out.chars[i] = text[i];
        return out;
    }
    for (std::size_t i = 0; i < 397; ++i) out.chars[i] = text[i];
    out.chars[397] = out.chars[398] = out.chars[399] = '.';
    return out;
}

// What differs between the two pumps: slots, curve constants and texts.
struct PumpFlow {
    int flow;          // W slot of ...VMachine_flow (the unknown)
    int speed;         // W slot of ...y_actual
    int count;         // W slot of ...eff.pCur3 point count
    int vFlow, dp;     // first W slots of the 11 curve flows and pressure rises
    int slopes;        // first W slot of the 11 spline slopes ...eff.preDer3
    int pressureTerm;  // W slot added to the circuit term, or -1
    double nominal, low, high;   // V_n, 0.95 V_n, 1.05 V_n
    double dpMax, vFlowMax;      // passed to the curve
    double c0;                   // circuit term per unit flow
    double secantFactor;         // 10 / V_n: the secant's slope per difference
    int secantDifference;        // modelDoubles slot of the closed form's difference
    const char *name;            // the unknown's name
    const char *highText, *lowText, *nominalText, *actualText, *derivativeText;
    const char *aText, *bText;   // texts of the closed form a * x = b
};

extern const PumpFlow sinkPumpFlow;
extern const PumpFlow sourcePumpFlow;

// The pump's curve as the equations pass it: a view of the slopes and the
// flow-parameter record over the W slots.
struct PumpCurve {
    RealArray slopes;
    RealArray vFlow, dp;
    FlowParameters record;
};
void bindPumpCurve(const PumpFlow &pump, double *W, PumpCurve *curve);
// pressure(V_flow, r_N, ...) on the bound curve.
double pumpPressure(const PumpFlow &pump, const PumpCurve &curve, double flow, double speed);

// The non-linear systems of the two flows (systems 2 and 3).
extern const SystemDescription sinkPumpFlowSystem;
extern const SystemDescription sourcePumpFlowSystem;

}  // namespace korbisan2
