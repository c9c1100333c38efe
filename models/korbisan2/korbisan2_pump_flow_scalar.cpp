// The pump volume flows while the homotopy parameter is 0: only the secant
// branch of homotopy() counts, so the flow equation is linear, a * x = b,
// and is solved here without the non-linear solver.
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_pump_flows.h"
#include "solvers/builtins.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

void solveClosedForm(const PumpFlow &p, ModelData *md, double *W, const int32_t *IUSER) {
    // The secant's pressure difference over 0.95 .. 1.05 of the nominal
    // flow; it stays in modelDoubles whether or not x can be solved.
    beginStatement(p.highText);
    beginStatement(p.lowText);
    PumpCurve curve;
    bindPumpCurve(p, W, &curve);
    const double low = pumpPressure(p, curve, p.low, 1);
    const double difference = pumpPressure(p, curve, p.high, 1) - low;
    double *doubles = modelDoubles(md);
    doubles[p.secantDifference] = difference;
    resetAfterStatement();

    W[p.flow] = 0;
    const double a = p.c0 - p.secantFactor * W[p.speed] * doubles[p.secantDifference];

    // This statement stays the current one for error traces.
    beginStatement(p.nominalText);
    bindPumpCurve(p, W, &curve);
    double b = W[p.speed] * (pumpPressure(p, curve, p.nominal, 1) - 10 * doubles[p.secantDifference]);
    if (p.pressureTerm >= 0) b = b - W[p.pressureTerm];

    if (a != 0) {   // a NaN coefficient counts as non-zero
        W[p.flow] = b / a;
    } else if (b != 0) {
        reportSingularScalarSystem(p.name, p.bText, p.aText, b, a, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & 0x1000) {
        warnSingularScalarSystem(p.name, W[p.flow]);
    }
}

}  // namespace

int32_t modelScalarSystem1(DSBLOCK_PARAMS) {
    solveClosedForm(sinkPumpFlow, md, W, IUSER);
    return 0;
}

int32_t modelScalarSystem2(DSBLOCK_PARAMS) {
    solveClosedForm(sourcePumpFlow, md, W, IUSER);
    return 0;
}

}  // namespace korbisan2
