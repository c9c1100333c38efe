// The pump-flow loops of the derivative level: each pump's pressure curve
// must balance the pressure drop of its circuit. Every derivative request
// solves them, so a solve starts from the last stored solutions, and a
// failure at an event (a speed jump the solver cannot follow in one go) is
// retried by moving the speed gradually from its value before the event.
#include "korbisan2_pump_flow_systems.h"

#include <cstring>

#include "arrays/arrays.h"
#include "korbisan2_equations.h"
#include "solvers/nonlinear_system.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// ---- the protocol ---------------------------------------------------------------------

struct SpeedRun {
    SystemRun base;                     // what the residual functions see
    const SpeedContinuedSystem *system;
    double lambda;                      // -1: plain solve; 0 .. 1: speed continued from S_o to S_e
    double step;                        // the continuation's step in lambda
    double lambdaReduced;               // lambda left by the last reduction of the step
    bool restart;                       // the failure was taken up: a new solve starts
};

void evaluateAtPoint(void *context, int32_t status) {
    evaluateSystemAtPoint(static_cast<SpeedRun *>(context)->base, status);
}

// There is no shift by start residuals in these loops.
void shiftResiduals(void *context, int32_t) { subtractKeptResiduals(static_cast<SpeedRun *>(context)->base); }

// A failed call of the solver at an event starts the speed continuation, or
// halves its step while the step is not too small; either way the solve is
// left and a new one starts. Any other failure leaves for good. The two
// messages say what happens to a solve the user may see failing, so they
// are written even when the log is quiet.
int continueAfterFailure(void *context) {
    auto &run = *static_cast<SpeedRun *>(context);
    if (run.base.md->eventEvaluation != 0 && run.lambda == -1) {
        *run.base.QiErr = 0;
        logMessage("Trying homotopy");
        run.lambda = 0;
        run.step = 0.125;
        run.restart = true;
    } else if (run.base.md->eventEvaluation != 0 && run.lambda > 0 && run.step > 1e-4) {
        *run.base.QiErr = 0;
        logMessage("Homotopy reducing");
        run.lambda -= run.step;
        run.lambdaReduced = run.lambda;
        run.step /= 2;
        run.lambda += run.step;
        run.restart = true;
    }
    return 0;
}

void dropExtrapolation(void *context) { dropSystemExtrapolation(static_cast<SpeedRun *>(context)->base); }

// Log flags under which a solve reports itself or is counted.
constexpr int32_t kLoggedSolve = NL_LOG_RESULTS | NL_LOG_ITERATIONS | NL_LOG_DEBUG | NL_LOG_SUMMARY;

void endHook(SpeedContinuationTrace *trace) {
    nonlinearSystemEndHook(1.0, 0);
    if (trace) ++trace->endHookCalls;
}

}  // namespace

bool solveSpeedContinuedSystem(const SpeedContinuedSystem &system, int32_t *demand, int32_t *level, ModelData *md,
                               double *W, const double *DP, int32_t *IUSER, int32_t *QiErr,
                               SpeedContinuationTrace *trace) {
    const SystemDescription &s = system.system;
    double *d = modelDoubles(md);
    int32_t *mi = modelIntegers(md);
    SpeedRun run{{&s, md, W, DP, IUSER, QiErr, -1.0}, &system, -1.0, 0.0, 0.0, false};
    if (trace) *trace = SpeedContinuationTrace{};

    // Only a loop with repeatable residuals keeps the inputs of its solves.
    double *repeat = s.residualsRepeatable ? d + system.repeatInputs : nullptr;
    if (clearAtFirstEntry(s, md) && repeat) repeat[0] = 0.0;

    // Linear extrapolation through the two stored solutions, at most four
    // intervals ahead; only when the host asks for it and both are known.
    const double *times = *level == 3 ? extrapolationTimesLevel3(md) : extrapolationTimes(md);
    double factor = 1.0;
    const bool extrapolate = IUSER[IUSER_MODEL_WORD4] != 0 && times[0] > -1e30 && times[1] > times[0];
    if (extrapolate) {
        factor = (modelTime(md) - times[0]) / (times[1] - times[0]);
        if (factor > 4.0) factor = 4.0;
    }

    const NonlinearSystem solver = systemSolver(s, evaluateAtPoint, shiftResiduals, continueAfterFailure,
                                                dropExtrapolation);
    const NonlinearSystemArrays arrays = systemArrays(s, md);
    double *x = d + s.at.iterationValues;
    double *speed = nullptr;   // where a failed solve puts the speed back
    double speedAtEntry = 0;   // and the value it had when that solve started

    for (;;) {
        if (trace) ++trace->solves;
        mi[s.at.solvedInInitialization] = initializationCount(md);
        const int32_t linearised = IUSER[IUSER_LINEARIZATION];
        keepLinearisationPoint(s, md, linearised);

        // The speed: blended along the continuation; otherwise kept as the
        // speed of this kind of evaluation.
        double &y = W[system.speedSlot];
        if (run.lambda != -1) {
            y = d[system.speedAtEvent] * run.lambda + d[system.speedBetweenEvents] * (1 - run.lambda);
        } else {
            d[md->eventEvaluation != 0 ? system.speedAtEvent : system.speedBetweenEvents] = y;
            speed = &y;
            speedAtEntry = y;
        }

        // The start point: the previous solution along the continuation (and
        // once the global homotopy has left lambda 0), else the stored one.
        for (int i = 0; i < s.n; ++i) {
            double &v = W[s.slots[i]];
            if (run.lambda > 0 || (globalHomotopy(md) != 0 && md->homotopyLambda > 0)) {
                v = x[i];
            } else {
                const int e = system.extrapolationEntry + i;
                const double previous = extrapolationPrevious(md)[e], last = extrapolationLast(md)[e];
                v = extrapolate ? previous + factor * (last - previous) : last;
            }
            if (linearised == 0)
                x[i] = v;
            else
                v = x[i];
        }

        NonlinearSolveOptions options = systemSolveOptions(md, demand, level, IUSER, QiErr, linearised);

        // A plain solve whose start point and inputs are, to the bit, those
        // of the last solve, which ended at its start point after the one
        // evaluation there, ends there again: the solver starts afresh from
        // what the residuals give, and these read nothing else but the
        // loop's constants (made again only at an initial call or a
        // parameter change). Its residuals, Jacobian and work are still
        // those the last solve left. Not while anything else steers the
        // solve or a log reports it.
        const bool repeatable = repeat && s.n == 1 && run.lambda == -1 && linearised == 0 &&
                                mi[s.at.referenceKept] == 0 && globalHomotopy(md) == 0 && initialCall(md) == 0 &&
                                md->parametersChanged == 0 && *QiErr == 0 && md->nonlinearFailureWord == 0 &&
                                (options.logFlags & kLoggedSolve) == 0;
        const double inputs[kRepeatWords] = {1.0, x[0], y, system.termSlot >= 0 ? W[system.termSlot] : 0.0,
                                             options.tolerance, options.fineTolerance};
        if (repeatable && std::memcmp(inputs, repeat, sizeof inputs) == 0) {
            if (trace) trace->lambda = -1;
            return true;
        }
        if (repeat) repeat[0] = 0.0;

        run.restart = false;
        const NonlinearSystemResult result = solveNonlinearSystem(solver, arrays, &run, options);
        for (int i = 0; i < s.n; ++i) W[s.slots[i]] = x[i];
        if (trace) trace->lambda = run.lambda;
        if (repeatable && result == NL_SYSTEM_SOLVED && *QiErr == 0 && mi[s.at.solverIntegers] == 1 &&
            std::memcmp(&x[0], &inputs[1], sizeof(double)) == 0)
            std::memcpy(repeat, inputs, sizeof inputs);
        if (result == NL_SYSTEM_NO_CAPACITY) return false;
        if (result == NL_SYSTEM_LEFT) {
            if (run.restart) continue;
            // The failed solve leaves the speed as it found it: the event's
            // speed at an event, the continuous one otherwise (never the
            // speed of the last event between events).
            if (speed) *speed = speedAtEntry;
            if (run.lambda >= 0) endHook(trace);
            return false;
        }

        if (run.lambda == -1 || run.lambda == 1) {
            if (run.lambda >= 1) endHook(trace);
            return true;
        }
        // Solved at this lambda: the next step, doubled again once lambda is
        // well past the point where it had to be reduced.
        if (run.step < 0.05 && run.lambda > run.lambdaReduced + 4 * run.lambdaReduced) run.step = 2 * run.step;
        run.lambda += run.step;
        if (run.lambda > 1) run.lambda = 1;
    }
}

// ---- the two pump circuits ------------------------------------------------------------------

namespace {

struct PumpCircuit {
    int32_t flowSlot, speedSlot;
    double coefficient;           // pressure drop of the circuit per unit of flow
    int32_t pressureTermSlot;     // a further constant pressure term, or -1
    int32_t slopes;               // first of the 11 slopes of the pressure curve (preDer3)
    int32_t curveCount, curveFlows, curvePressures;
    double dpMax, flowMax;
    const char *pressureText, *derivativeText;   // statement texts
};

const PumpCircuit kSource{1878,
                          1874,
                          1057.6958659685754,
                          1879,
                          2152,
                          2110,
                          2111,
                          2122,
                          78356.2540447892,
                          0.018520506831383704,
                          "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure(\n"
                          "heatPumpSystem.pumSou.VMachine_flow, \nheatPumpSystem.pumSou.y_actual, \n"
                          "heatPumpSystem.pumSou.eff.preDer3, \n78356.2540447892, \n0.018520506831383704, \n"
                          "heatPumpSystem.pumSou.eff.pCur3)",
                          "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der(\n"
                          "heatPumpSystem.pumSou.VMachine_flow, \nheatPumpSystem.pumSou.y_actual, \n"
                          "heatPumpSystem.pumSou.eff.preDer3, \n78356.2540447892, \n0.018520506831383704, \n"
                          "heatPumpSystem.pumSou.eff.pCur3, \n1.0, \n0.0, \n"
                          "{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, \n0.0, \n0.0, \n"
                          "AixLib.Fluid.Movers.BaseClasses.Characteristics.flowParametersInternal..."};

const PumpCircuit kSink{1487,
                        1483,
                        2652.973647599039,
                        -1,
                        1774,
                        1732,
                        1733,
                        1744,
                        17067.048624085808,
                        0.001608294209738157,
                        "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure(\n"
                        "heatPumpSystem.pumSin.VMachine_flow, \nheatPumpSystem.pumSin.y_actual, \n"
                        "heatPumpSystem.pumSin.eff.preDer3, \n17067.048624085808, \n0.001608294209738157, \n"
                        "heatPumpSystem.pumSin.eff.pCur3)",
                        "AixLib.Fluid.Movers.BaseClasses.Characteristics.pressure:der(\n"
                        "heatPumpSystem.pumSin.VMachine_flow, \nheatPumpSystem.pumSin.y_actual, \n"
                        "heatPumpSystem.pumSin.eff.preDer3, \n17067.048624085808, \n0.001608294209738157, \n"
                        "heatPumpSystem.pumSin.eff.pCur3, \n1.0, \n0.0, \n"
                        "{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, \n0.0, \n0.0, \n"
                        "AixLib.Fluid.Movers.BaseClasses.Characteristics.flowParametersInternal..."};

// r(V) = c*V (+ pressure term) - P(V, y); its slope c - dP/dV.
void circuitResidual(const PumpCircuit &p, SystemRun &run, bool withJacobian) {
    double *W = run.W;
    // Views over the curve's W slots with a size word of this frame: built
    // in every call (the solver may call with another W), without work memory.
    int32_t eleven = 11;
    RealArray slopes = RealVectorView(W + p.slopes, &eleven);
    FlowParameters curve;
    pressureCurveRecord(&curve, RealVectorView(W + p.curveFlows, &eleven),
                        RealVectorView(W + p.curvePressures, &eleven), toInt(W[p.curveCount]));
    double &pressure = run.temporaries()[0];
    beginStatement(p.pressureText);
    pressure = characteristicsPressure(W[p.flowSlot], W[p.speedSlot], &slopes, p.dpMax, p.flowMax, &curve);
    endStatement();
    resetAfterStatement();
    const double circuit = p.coefficient * W[p.flowSlot];
    run.residualsOut()[0] = (p.pressureTermSlot >= 0 ? circuit + W[p.pressureTermSlot] : circuit) - pressure;
    if (!withJacobian) return;

    // Only the flow is seeded: the speed, the curve and its limits are
    // constants of the loop.
    double zeroSlopes[11] = {}, zeroFlows[11] = {}, zeroPressures[11] = {};
    RealArray slopesSeed = RealVectorView(zeroSlopes, &eleven);
    FlowParameters curveSeed;
    pressureCurveRecord(&curveSeed, RealVectorView(zeroFlows, &eleven), RealVectorView(zeroPressures, &eleven), 0);
    beginStatement(p.derivativeText);
    const double slope = characteristicsPressureDer(W[p.flowSlot], W[p.speedSlot], &slopes, p.dpMax, p.flowMax,
                                                    &curve, 1.0, 0.0, &slopesSeed, 0.0, 0.0, &curveSeed);
    endStatement();
    resetAfterStatement();
    run.jacobian()[0] = p.coefficient - slope;
}

void sourceResidual(SystemRun &run, bool withJacobian) { circuitResidual(kSource, run, withJacobian); }
void sinkResidual(SystemRun &run, bool withJacobian) { circuitResidual(kSink, run, withJacobian); }

const char *const kSourceNames[1] = {"heatPumpSystem.pumSou.VMachine_flow"};
const char *const kSinkNames[1] = {"heatPumpSystem.pumSin.VMachine_flow"};
const double kNominals[1] = {1.0};
const int32_t kSourceSlots[1] = {1878};
const int32_t kSinkSlots[1] = {1487};

}  // namespace

const SpeedContinuedSystem kSourcePumpFlow{{4,
                                            1,
                                            "Tag: simulation.nonlinear[1]",
                                            kSourceNames,
                                            kNominals,
                                            kSourceSlots,
                                            {309, 310, 338, 339, 341, 342, 346, 77, 98, 99},
                                            nullptr,
                                            sourceResidual,
                                            false,   // (these loops have no start values)
                                            true},    // repeatable: reads the flow and constants of the loop only
                                           1,
                                           1874,
                                           344,
                                           345,
                                           1879,
                                           425};

const SpeedContinuedSystem kSinkPumpFlow{{5,
                                          1,
                                          "Tag: simulation.nonlinear[2]",
                                          kSinkNames,
                                          kNominals,
                                          kSinkSlots,
                                          {364, 365, 393, 394, 396, 397, 401, 100, 121, 122},
                                          nullptr,
                                          sinkResidual,
                                          false,   // (these loops have no start values)
                                          true},    // repeatable: reads the flow and constants of the loop only
                                         5,
                                         1483,
                                         399,
                                         400,
                                         -1,
                                         431};

}  // namespace korbisan2
