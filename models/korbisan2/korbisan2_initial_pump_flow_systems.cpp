// The two pumps' data and the non-linear systems of their flows (the
// model's second and third algebraic loops), solved in the initial equations
// while the homotopy parameter is not 0.
#include "arrays/arrays.h"
#include "korbisan2_equations.h"
#include "korbisan2_pump_flows.h"
#include "solvers/builtins.h"
#include "support/thread_context.h"

// The curve call as the model writes it in statement texts.
#define K2_PRESSURE_CALL(pump, flow, speed, dpMax, vFlowMax)                                                    \
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure(\n" flow ", \n" speed ", \nheatPumpSystem." pump \
    ".eff.preDer3, \n" dpMax ", \n" vFlowMax ", \nheatPumpSystem." pump ".eff.pCur3)"

// The sink and source texts share one layout and differ in pump name and in the dpMax and vFlowMax
// literals. Those literals equal the numeric fields of sinkPumpFlow and sourcePumpFlow, so both
// must be edited together.
#define K2_SINK_CALL(flow, speed) K2_PRESSURE_CALL("pumSin", flow, speed, "17067.048624085808", "0.001608294209738157")
#define K2_SOURCE_CALL(flow, speed) K2_PRESSURE_CALL("pumSou", flow, speed, "78356.2540447892", "0.018520506831383704")

// The high and low flows are 1.05 and 0.95 times the nominal, at speed 1. For the sink,
// 0.0012176056338075 − 0.0011016431924925 = 0.000115962441315, a tenth of the nominal.
#define K2_SINK_HIGH K2_SINK_CALL("0.0012176056338075", "1")
#define K2_SINK_LOW K2_SINK_CALL("0.0011016431924925", "1")
#define K2_SINK_NOMINAL K2_SINK_CALL("0.00115962441315", "1")
#define K2_SOURCE_HIGH K2_SOURCE_CALL("0.016207805907195", "1")
#define K2_SOURCE_LOW K2_SOURCE_CALL("0.014664205344604999", "1")
#define K2_SOURCE_NOMINAL K2_SOURCE_CALL("0.0154360056259", "1")

namespace korbisan2 {
namespace {

// Both derivative texts end in an ellipsis, and the static_assert below holds them at 400
// characters.
constexpr char kSinkDerivativeText[] =
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der(\nheatPumpSystem.pumSin.VMachine_flow, "
    "\nheatPumpSystem.pumSin.y_actual, \nheatPumpSystem.pumSin.eff.preDer3, \n17067.048624085808, "
    "\n0.001608294209738157, \nheatPumpSystem.pumSin.eff.pCur3, \n1.0, \n0.0, \n{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
    "0.0, 0.0, 0.0, 0.0, 0.0}, \n0.0, \n0.0, \nAixLib.Fluid.Movers.BaseClasses.Characteristics."
    "flowParametersIntern...";
constexpr char kSourceDerivativeText[] =
    "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der(\nheatPumpSystem.pumSou.VMachine_flow, "
    "\nheatPumpSystem.pumSou.y_actual, \nheatPumpSystem.pumSou.eff.preDer3, \n78356.2540447892, "
    "\n0.018520506831383704, \nheatPumpSystem.pumSou.eff.pCur3, \n1.0, \n0.0, \n{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
    "0.0, 0.0, 0.0, 0.0, 0.0}, \n0.0, \n0.0, \nAixLib.Fluid.Movers.BaseClasses.Characteristics."
    "flowParametersInternal...";
// Any edit to either text must keep it at exactly 400 characters, or the build fails.
static_assert(sizeof kSinkDerivativeText - 1 == 400 && sizeof kSourceDerivativeText - 1 == 400);

// a and b of the closed form, as the singular-system report names them.
constexpr CutText kSinkAText = cutText(
    "2652.973647599039-8623.481781343351*(heatPumpSystem.pumSin.y_actual*(" K2_SINK_HIGH "-" K2_SINK_LOW "))");
// The a texts carry c0 and secantFactor as literals (2652.973647599039 and 8623.481781343351 for
// the sink), so they have to change together with the PumpFlow values.
constexpr CutText kSinkBText = cutText("heatPumpSystem.pumSin.y_actual*(" K2_SINK_NOMINAL "-10.0*(" K2_SINK_HIGH
                                       "-" K2_SINK_LOW "))");
constexpr CutText kSourceAText = cutText("1057.6958659685754-647.8359908875032*(heatPumpSystem.pumSou.y_actual*("
                                         K2_SOURCE_HIGH "-" K2_SOURCE_LOW "))");
constexpr CutText kSourceBText = cutText("heatPumpSystem.pumSou.y_actual*(" K2_SOURCE_NOMINAL "-10.0*(" K2_SOURCE_HIGH
                                         "-" K2_SOURCE_LOW "))");

// The derivative's arguments that the generated call passes as zeros.
double zeroSlopes[11];
// These namespace-scope arrays are zero-initialised and nothing here writes them, so the
// derivative always gets zero slopes and a curve with zero points.
double zeroFlows[11];
double zeroPressures[11];

}  // namespace

// 8623.481781343351 is 1/(high − low) = 1/0.000115962441315, which makes secantFactor·t[1] the
// secant slope of the curve. The −1 means the sink has no pressure term.
const PumpFlow sinkPumpFlow{
    1487, 1483, 1732, 1733, 1744, 1774, -1,
    0.00115962441315, 0.0011016431924925, 0.0012176056338075,
    17067.048624085808, 0.001608294209738157,
    2652.973647599039, 8623.481781343351, 232,
    "heatPumpSystem.pumSin.VMachine_flow",
    K2_SINK_HIGH, K2_SINK_LOW, K2_SINK_NOMINAL,
    K2_SINK_CALL("heatPumpSystem.pumSin.VMachine_flow", "heatPumpSystem.pumSin.y_actual"),
    kSinkDerivativeText, kSinkAText.c_str(), kSinkBText.c_str(),
};

// The source adds W[1879], which calendarStart sets as DP[46] − DP[43], to its circuit term.
// 647.8359908875032 is again 1/(high − low).
const PumpFlow sourcePumpFlow{
    1878, 1874, 2110, 2111, 2122, 2152, 1879,
    0.0154360056259, 0.014664205344604999, 0.016207805907195,
    78356.2540447892, 0.018520506831383704,
    1057.6958659685754, 647.8359908875032, 270,
    "heatPumpSystem.pumSou.VMachine_flow",
    K2_SOURCE_HIGH, K2_SOURCE_LOW, K2_SOURCE_NOMINAL,
    K2_SOURCE_CALL("heatPumpSystem.pumSou.VMachine_flow", "heatPumpSystem.pumSou.y_actual"),
    kSourceDerivativeText, kSourceAText.c_str(), kSourceBText.c_str(),
};

// Takes views of 11 slots each from W, and builds the record from the flow and pressure points
// with toInt(W[pump.count]) as the point count.
void bindPumpCurve(const PumpFlow &pump, double *W, PumpCurve *curve) {
    curve->slopes = RealView(W + pump.slopes, 1, 11);
    curve->vFlow = RealView(W + pump.vFlow, 1, 11);
    curve->dp = RealView(W + pump.dp, 1, 11);
    pressureCurveRecord(&curve->record, curve->vFlow, curve->dp, toInt(W[pump.count]));
}

double pumpPressure(const PumpFlow &pump, const PumpCurve &curve, double flow, double speed) {
    return characteristicsPressure(flow, speed, &curve.slopes, pump.dpMax, pump.vFlowMax, &curve.record);
}

namespace {

// Residual c0 * V (+ pressure term) - homotopy(actual head, secant head);
// temporaries [0] the distance from the nominal flow, [1] the secant's
// pressure difference.
void pumpResiduals(const PumpFlow &p, SystemRun &run, bool withJacobian) {
    double *W = run.W;
    double *t = run.temporaries();
    // t[0] is zero at the nominal flow, where the simplified head reduces to speed times the
    // nominal head.
    t[0] = W[p.flow] - p.nominal;
    resetAfterStatement();

    beginStatement(p.highText);
    beginStatement(p.lowText);
    PumpCurve curve;
    bindPumpCurve(p, W, &curve);
    // The secant runs across the ±5% flows at full speed.
    const double low = pumpPressure(p, curve, p.low, 1);
    t[1] = pumpPressure(p, curve, p.high, 1) - low;
    resetAfterStatement();

    beginStatement(p.nominalText);
    beginStatement(p.actualText);
    bindPumpCurve(p, W, &curve);
    // The simplified head is a line through the nominal point with the secant slope, scaled by
    // speed. Example for the sink at the high flow: secantFactor·t[0] = 0.5, so it is y·(p_nom +
    // 0.5·t[1]).
    const double simplified = W[p.speed] * (pumpPressure(p, curve, p.nominal, 1) + p.secantFactor * t[0] * t[1]);
    const double actual = pumpPressure(p, curve, W[p.flow], W[p.speed]);
    double circuit = p.c0 * W[p.flow];
    if (p.pressureTerm >= 0) circuit = circuit + W[p.pressureTerm];
    // The residual is c0·V, plus W[pressureTerm] when present, minus the homotopy blend of the
    // actual and simplified heads.
    run.residualsOut()[0] = circuit - homotopy(actual, simplified, run.md);
    resetAfterStatement();
    // When no Jacobian is requested, the run stops after the residual.
    if (!withJacobian) return;

    double *J = run.jacobian();
    J[0] = 0;
    beginStatement(p.derivativeText);
    bindPumpCurve(p, W, &curve);
    const RealArray zeroSlopeView = RealView(zeroSlopes, 1, 11);
    FlowParameters zeroRecord;
    pressureCurveRecord(&zeroRecord, RealView(zeroFlows, 1, 11), RealView(zeroPressures, 1, 11), 0);
    const double d = characteristicsPressureDer(W[p.flow], W[p.speed], &curve.slopes, p.dpMax, p.vFlowMax,
                                                &curve.record, 1.0, 0.0, &zeroSlopeView, 0.0, 0.0, &zeroRecord);
    // dR/dV is c0 minus the blend of the curve's derivative d and the simplified head's slope
    // secantFactor·y·t[1].
    J[0] = p.c0 - homotopy(d, p.secantFactor * W[p.speed] * t[1], run.md);
    resetAfterStatement();
}

// Both systems start from no flow at the plain solve of their first entry.
void noFlow(SystemRun &, double *values) { values[0] = 0; }

void sinkResiduals(SystemRun &run, bool withJacobian) { pumpResiduals(sinkPumpFlow, run, withJacobian); }
void sourceResiduals(SystemRun &run, bool withJacobian) { pumpResiduals(sourcePumpFlow, run, withJacobian); }

const char *const kSinkNames[1] = {"heatPumpSystem.pumSin.VMachine_flow"};
const char *const kSourceNames[1] = {"heatPumpSystem.pumSou.VMachine_flow"};
const double kNominals[1] = {1.0};
// The solution slots equal each pump's flow slot, 1487 and 1878, which is where pumpResiduals
// reads the unknown.
const int32_t kSinkSlots[1] = {1487};
const int32_t kSourceSlots[1] = {1878};

}  // namespace

// System 2 has one unknown and matches its tag text; noFlow starts it at zero flow.
const SystemDescription sinkPumpFlowSystem{
    2, 1, "Tag: initialization.nonlinear[2]", kSinkNames, kNominals, kSinkSlots,
    {233, 234, 262, 263, 265, 266, 268, 27, 48, 49},
    noFlow, sinkResiduals, true,
};

const SystemDescription sourcePumpFlowSystem{
    3, 1, "Tag: initialization.nonlinear[3]", kSourceNames, kNominals, kSourceSlots,
    {271, 272, 300, 301, 303, 304, 306, 50, 71, 72},
    noFlow, sourceResiduals, true,
};

}  // namespace korbisan2
