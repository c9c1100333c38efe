// Generated model code of the pump-and-valve circuit: the evaluation levels
// (outputs and the flow loop, derivatives, remaining auxiliaries), the closing
// initialisation block and the discrete-change check.
#include <cmath>
#include <cstring>

#include "vantrel_model.h"
#include "solvers/nonlinear_solver.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"

// Evaluates the pump-and-valve circuit in levels. Level 1 solves the one-unknown flow loop, W[31],
// with the library nonlinear solver inside a fixed-point iteration. That iteration re-evaluates
// the two friction relations and, at events, shortens the step back to the first relation
// crossing; afterwards level 1 derives enthalpies, temperatures and the outputs Y. Level 2 solves
// the derivatives F[0] and F[1], level 3 the remaining auxiliaries, and the start block seeds the
// discrete flags. The model reals cache reciprocals, which are refreshed only when
// parametersChanged, and hold the discrete flags that the residual reads. checkDiscreteChanges
// then compares those flags with their pre values and records solved values in rec as start
// guesses for the next evaluation.
static const char *const pumpFlowNames[1] = {"idealPump.V_flow"};
// These are passed with the names in the static system description, one entry per unknown.
static const double pumpFlowNominals[1] = {1.0};

// State of the simulation system between the solver's calls: the model's
// arrays its residual reads. The solver's failure goes to solveError first
// and from there to nonlinearFailureWord; a result the part entered with (a
// terminated model) stays in QiErr.
struct SimulationSystem {
    ModelData *md;
    double *W, *F, *DP;
    // Only the shift callback reads this, for the linearisation flag.
    int32_t *IUSER;
    // The solver writes this through options.errorWord, and simulationKeepFailure moves it on.
    int32_t solveError;
};

// Residual (and Jacobian when asked) of the simulation system at x, copied to
// W[31]; the friction branch follows the discrete expressions.
static void simulationResidual(void *context, int32_t status) {
    auto *s = static_cast<SimulationSystem *>(context);
    ModelData *md = s->md;
    double *W = s->W, *F = s->F, *DP = s->DP;
    double *mr = mdModelReals(md);
    double *nl = vantrelSystemDoubles(md, 2);
    // The trial unknown is written into W[31] first, so every expression below uses the solver's
    // current x.
    W[31] = nl[NL_X];
    mr[MR_ABS_DER_SPEED] = std::fabs(F[2]);
    // The pump counts as idle when |F[2]| < 1e-60, and its head W[30] is then 0. Otherwise the
    // head falls linearly with flow: W[49]=2, W[50]=4, W[31]=1 gives W[30] = -2*(1-0.25) = -1.5.
    mr[MR_PUMP_IDLE] = mr[MR_ABS_DER_SPEED] < 1e-60;
    if (mr[MR_PUMP_IDLE] != 0)
        W[30] = 0.0;
    else
        W[30] = -W[49] * (1 - checkedDivide(W[31], "idealPump.V_flow", W[50], "idealPump.V_flow1"));
    W[13] = -W[31] * W[21];
    // The reciprocal is refreshed only when parameters changed, so mr carries it between calls and
    // an earlier call must have set it.
    if (md->parametersChanged) mr[MR_INV_PIPE_RHO] = checkedReciprocal(W[89], "pipe.medium.rho");
    W[98] = -W[13] * mr[MR_INV_PIPE_RHO];
    // The branch follows the stored flags, not W[98] itself, so it stays fixed during a solve.
    // DP[18]=1, W[121]=2, W[98]=0.3 with flag 0 set gives 3 + 2*0.04 = 3.08.
    if (mr[MR_DISCRETEEXPR_0] != 0)
        W[118] = 10 * DP[18] * W[98] + W[121] * ((W[98] - 0.1) * (W[98] - 0.1));
    else if (mr[MR_DISCRETEEXPR_1] != 0)
        W[118] = 10 * DP[18] * W[98] - W[121] * ((W[98] + 0.1) * (W[98] + 0.1));
    else
        W[118] = 10 * DP[18] * W[98];
    W[97] = W[118] + W[89] * DP[23] * DP[22];
    // W[61] is the pressure left across the valve after the pump head, the pipe drop and DP[24].
    W[61] = DP[6] - W[30] - (W[97] + DP[24]);
    if (md->parametersChanged) {
        mr[MR_INV_VALVE_RHO] = checkedReciprocal(W[52], "valve.medium.rho");
        mr[MR_INV_VALVE_DP0] = checkedReciprocal(DP[14], "valve.dp0");
    }
    W[62] = -W[13] * mr[MR_INV_VALVE_RHO];
    mr[MR_RHO_VFLOW] = W[52] * W[62];
    // This is recomputed on every call, unlike the cached reciprocals, because W[87] is solved
    // anew in level 1.
    mr[MR_INV_VALVE_KV] = checkedReciprocal(W[87], "valve.Kv");
    mr[MR_VFLOW_KV] = W[62] * mr[MR_INV_VALVE_KV];
    mr[MR_ABS_VFLOW_KV] = std::fabs(mr[MR_VFLOW_KV]);
    if (md->parametersChanged) mr[MR_INV_VALVE_RHO0] = checkedReciprocal(DP[15], "valve.rho0");
    // The residual is zero when the valve drop scaled by 1/dp0 equals the Kv term, which grows as
    // |v|*v in the flow-over-Kv ratio.
    nl[NL_F] = mr[MR_INV_VALVE_DP0] * W[61] -
               mr[MR_INV_VALVE_KV] * mr[MR_INV_VALVE_RHO0] * mr[MR_RHO_VFLOW] * mr[MR_ABS_VFLOW_KV];
    // The Jacobian is built only for the status values 2, -19 to -11, and 32.
    if (status == 2 || (status >= -19 && status <= -11) || status == 32) {
        RealSetAll(RealView(&nl[NL_J], 2, 1, 1), 0.0);
        // A ratio of exactly 0 gives sigma -1.
        double sigma = mr[MR_VFLOW_KV] > 0 ? 1.0 : -1.0;
        double m = mr[MR_INV_VALVE_RHO] *
                   (mr[MR_ABS_VFLOW_KV] * W[52] + mr[MR_INV_VALVE_KV] * mr[MR_RHO_VFLOW] * sigma);
        double g;
        // g is dW[118]/dW[98] for the active branch: 2*W[121]*(W[98]-0.1) for the upper one, and
        // -W[121]*(0.2+2*W[98]) for the lower one.
        if (mr[MR_DISCRETEEXPR_0] != 0)
            g = 10 * DP[18] + 2 * W[121] * (W[98] - 0.1);
        else if (mr[MR_DISCRETEEXPR_1] != 0)
            g = 10 * DP[18] - W[121] * (0.2 + 2 * W[98]);
        else
            g = 10 * DP[18];
        // h is the slope of the pump head with respect to W[31], zero while idle.
        double h;
        if (mr[MR_PUMP_IDLE] != 0)
            h = 0.0;
        else
            h = checkedDivide(W[49], "idealPump.dp1", W[50], "idealPump.V_flow1");
        // The chain rule through W[13] = -W[31]*W[21] supplies the final factor W[21].
        nl[NL_J] = -mr[MR_INV_VALVE_DP0] * h -
                   (mr[MR_INV_VALVE_KV] * mr[MR_INV_VALVE_RHO0] * m -
                    mr[MR_INV_VALVE_DP0] * mr[MR_INV_PIPE_RHO] * (-g)) *
                       W[21];
    }
}

// While the model is linearised the kept solution stays the solution.
static void simulationResidualShift(void *context, int32_t) {
    auto *s = static_cast<SimulationSystem *>(context);
    if (s->IUSER[IUSER_LINEARIZATION] && mdModelIntegers(s->md)[MI_SAVED_STATE + 1]) {
        double *nl = vantrelSystemDoubles(s->md, 2);
        RealArray f = RealView(&nl[NL_F], 1, 1);
        // Subtracting the saved residual in place makes the saved x a root again while
        // linearising.
        RealSubInto(f, f, RealView(&nl[NL_SAVED_F], 1, 1));
    }
}

// A failed solve is kept for the fixed-point iteration, which decides; the
// system still ends with an evaluation at the solver's last x.
static int simulationKeepFailure(void *context) {
    auto *s = static_cast<SimulationSystem *>(context);
    s->md->nonlinearFailureWord = s->solveError;
    // The error is cleared once handed on, so the next solve starts from 0.
    s->solveError = 0;
    return 1;
}

// "Tag: simulation.nonlinear[1]": idealPump.V_flow of the flow loop. A failed
// solve is kept in nonlinearFailureWord for the fixed-point iteration.
// Returns 1 when the evaluation must be left. Runs at every evaluation of
// the model: flattened, so that the residual is evaluated in the solve loop
// itself rather than through a call per trial point.
[[gnu::flatten]] static int simulationNonlinearSystem(DSBLOCK_PARAMS) {
    double *nl = vantrelSystemDoubles(md, 2);
    int32_t *mi = mdModelIntegers(md);
    double *rec = vantrelRecorded(md);
    // A new initialisation run, seen through a changed initCallCount, discards the saved state, x,
    // f and the solver workspace.
    if (mi[MI_SOLVED_IN_RUN + 1] != md->initCallCount) {
        mi[MI_SAVED_STATE + 1] = 0;
        nl[NL_X] = 0;
        nl[NL_F] = 0;
        nonlinearWorkspaceClear(&nl[NL_WORK], vantrelSystemIntWork(md, 2), NL_UNKNOWNS);
    }
    mi[MI_SOLVED_IN_RUN + 1] = md->initCallCount;
    // On entering linearisation, x and f are saved once. Later calls restore x from the saved
    // copy, and the saved flag stays set only while linearising.
    if (IUSER[IUSER_LINEARIZATION] && mi[MI_SAVED_STATE + 1] == 0) {
        RealAssign(RealView(&nl[NL_SAVED_X], 1, 1), RealView(&nl[NL_X], 1, 1));
        RealAssign(RealView(&nl[NL_SAVED_F], 1, 1), RealView(&nl[NL_F], 1, 1));
        mi[MI_SAVED_STATE + 1] = 1;
    } else if (mi[MI_SAVED_STATE + 1]) {
        RealAssign(RealView(&nl[NL_X], 1, 1), RealView(&nl[NL_SAVED_X], 1, 1));
        mi[MI_SAVED_STATE + 1] = IUSER[IUSER_LINEARIZATION];
    }
    // The recorded pump flow seeds the solve, except during homotopy with lambda > 0, when W[31]
    // keeps the value already in place.
    if (!(md->homotopyActive && md->homotopyLambda > 0)) W[31] = rec[REC_PUMP_VFLOW];
    if (IUSER[IUSER_LINEARIZATION])
        W[31] = nl[NL_X];
    else
        nl[NL_X] = W[31];

    // The state is rebuilt on each call with solveError 0, while the system description below is
    // static and shared by all calls.
    SimulationSystem state{md, W, F, DP, IUSER, 0};
    static const NonlinearSystem system{2,
                                        VANTREL_NNONLINEAR_SYSTEMS,
                                        NL_UNKNOWNS,
                                        1,
                                        "Tag: simulation.nonlinear[1]",
                                        pumpFlowNames,
                                        pumpFlowNominals,
                                        simulationResidual,
                                        simulationResidualShift,
                                        simulationKeepFailure,
                                        nonlinearCallCount,
                                        nonlinearJacobianCount,
                                        nonlinearSolveCount};
    NonlinearSolveOptions options{};
    options.tolerance = md->nonlinearTolerance;
    // The fine tolerance is min(0.01*tol, 0.5*eventEpsilon). With tol 1e-6 and eventEpsilon 1e-10,
    // that is min(1e-8, 5e-11) = 5e-11.
    options.fineTolerance = 0.01 * md->nonlinearTolerance;
    if (0.5 * md->eventEpsilon < options.fineTolerance) options.fineTolerance = 0.5 * md->eventEpsilon;
    // The tight tolerance is used only in the initialisation at demand 0 and level 0, after
    // homotopy was used and has finished.
    options.tightTolerance =
        md->initializing && *demand == 0 && *level == 0 && md->homotopyUsed && !md->homotopyActive;
    options.logFlags = IUSER[IUSER_LOG_FLAGS];
    options.gaussNewtonFirst = IUSER[IUSER_LINEARIZATION];
    options.time = md->time;
    options.simulating = *demand;
    options.reportedOnce = &md->reportedOnce;
    options.errorWord = &state.solveError;
    options.failureHeld = &md->nonlinearFailureWord;
    NonlinearSystemResult result = solveNonlinearSystem(system, vantrelSystemArrays(md, 2), &state, options);
    // W[31] takes the solver's final x, whether or not the solve succeeded.
    W[31] = nl[NL_X];
    // Only a lack of capacity leaves the evaluation. Other failures arrive through solveError and
    // nonlinearFailureWord.
    return result == NL_SYSTEM_NO_CAPACITY ? 1 : 0;
}

// Event logging of discrete changes: on, and outside the initialisation
// unless its events are logged too.
static int discreteChangeLogging(ModelData *md, int32_t *IUSER) {
    int32_t flags = IUSER[IUSER_LOG_FLAGS];
    return (flags & LOG_FLAG_EVENTS) && (md->initializing == 0 || (flags & LOG_FLAG_EVENTS_INITIALIZATION));
}

// One step of the mixed system: the relations at the new solution, and, at
// an event evaluation after the first pass, the loop variables moved back to
// just past the first crossing of a relation.
static void mixedSystemStep(DSBLOCK_PARAMS, int32_t pass, int32_t *again) {
    double *mr = mdModelReals(md);
    double *previous = &mr[MR_PREVIOUS_SOLUTION];
    double *old = &mr[MR_OLD_DIFFERENCE];
    static const int loopVariables[8] = {97, 31, 30, 61, 62, 13, 98, 118};
    const double delta = 0.001;
    const double crossingTolerance = 1e-12;
    // Crossings are sought only at an event evaluation after the first pass, when previous already
    // holds a solution.
    int check = md->eventEvaluation != 0 && pass > 1;
    int k = -1;
    int more = 1;
    // The body runs at most three times. Pass k=-1 only stores the old relation differences. Pass
    // k=0 updates the flags and either accepts the solution or blends it back. A blended solution
    // gets one more pass that re-evaluates the relations and then breaks.
    while (more != 0) {
        double theta = 1.0;
        double theta2 = 1.0;
        if (k >= 0) {
            double r1 = vantrelRelation1(md, W, Z, IUSER);
            // While linearising, the flags are never changed. Any change sets again, so the
            // fixed-point loop solves once more.
            if (!IUSER[IUSER_LINEARIZATION] && mr[MR_DISCRETEEXPR_0] != r1) {
                *again = 1;
                mr[MR_DISCRETEEXPR_0] = r1;
                if (discreteChangeLogging(md, IUSER)) {
                    vantrelRelation1(md, W, Z, IUSER);
                    logDiscreteChange("discreteexpr_0.", mr[MR_DISCRETEEXPR_0], md->time);
                }
            }
            // Relation 2 is evaluated only while flag 0 is clear, so at most one of the two flags
            // is set here, as at the seeding in level 1.
            double r2 = mr[MR_DISCRETEEXPR_0] == 0 ? vantrelRelation2(md, W, Z, IUSER) : 0.0;
            if (!IUSER[IUSER_LINEARIZATION] && mr[MR_DISCRETEEXPR_1] != r2) {
                *again = 1;
                mr[MR_DISCRETEEXPR_1] = r2;
                if (discreteChangeLogging(md, IUSER)) {
                    double v = mr[MR_DISCRETEEXPR_0] == 0 ? vantrelRelation2(md, W, Z, IUSER) : 0.0;
                    logDiscreteChange("discreteexpr_1.", v, md->time);
                }
            }
        }
        if (check) {
            for (int j = 0; j < 2; j++) {
                double now = mdRelActive(md)[j + 1] ? mdRelDifference(md)[j + 1] : 0.0;
                if (k == -1) {
                    old[j] = now;
                } else if (old[j] * now < 0) {
                    // This is the linear interpolation to the zero crossing: old 0.2 and now -0.6
                    // give t = 0.25. theta keeps the earliest crossing and theta2 the next
                    // distinct one.
                    double t = old[j] / (old[j] - now);
                    if (t < theta) {
                        if (t < theta - crossingTolerance) theta2 = theta;
                        theta = t;
                    } else if (theta + crossingTolerance < t && t < theta2 - crossingTolerance) {
                        theta2 = t;
                    }
                }
            }
        }
        if (k != -1) {
            if (more == 2) break;
            more = 2;
            // The step is shortened to just past the first crossing: theta 0.25 and theta2 1 give
            // min(0.251, 0.625) = 0.251.
            if (theta < 1 - delta) {
                *again = 1;
                if ((theta + theta2) / 2 > theta + delta)
                    theta = theta + delta;
                else
                    theta = (theta + theta2) / 2;
                if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS)
                    logValue("Shorter attempt for mixed equation system", theta);
            } else {
                theta = 1.0;
                more = 0;
            }
            for (int j = 0; j < 8; j++) {
                double &v = W[loopVariables[j]];
                // Each loop variable is moved back toward the stored previous value. previous is
                // updated even when the step is accepted, so the next pass starts from it.
                if (theta < 1) v = previous[j] + theta * (v - previous[j]);
                previous[j] = v;
            }
        }
        k = k + 1;
    }
}

// Fixed-point iteration around the simulation system; returns 1 when the
// evaluation must be left.
static int fixedPointIteration(DSBLOCK_PARAMS) {
    // again starts at 1, so at least one solve always happens.
    int32_t again = 1;
    int32_t pass = 0;
    for (;;) {
        // When a failure remains but the relations have settled at an event, the problem is handed
        // to event iteration instead of failing.
        if (md->nonlinearFailureWord != 0 && md->eventEvaluation != 0 && again == 0) {
            md->eventIterationRequest = 1;
            md->discreteChangeFlag = 1;
            md->nonlinearFailureWord = 0;
            md->keepParametersChanged = 1;
            break;
        }
        if (again == 0 && md->nonlinearFailureWord == 0) break;
        if (md->nonlinearFailureWord != 0 && pass > 0 && !(IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_QUIET))
            logMessage("Fixed point iterating to handle problem.");
        again = 0;
        md->nonlinearFailureWord = 0;
        pass = pass + 1;
        // At most 13 solves are made. A failure is then reported only if event iteration was not
        // already requested.
        if (pass > 13) {
            if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS)
                logValue("Fix point iteration did not converge at time :", md->time);
            if (md->eventIterationRequest == 0) md->nonlinearFailureWord = 1;
            break;
        }
        if (simulationNonlinearSystem(DSBLOCK_ARGS)) return 1;
        mixedSystemStep(DSBLOCK_ARGS, pass, &again);
    }
    return 0;
}

void modelEvaluatePart1(DSBLOCK_PARAMS) {
    double *mr = mdModelReals(md);
    double *rec = vantrelRecorded(md);

    /* 0 */
    if (md->restartWord != 0 || (*QiErr != 0 && *QiErr != QIERR_TERMINATED)) goto leave;

    /* 1: rest of level 1 */
    if (md->blockActive) {
        // The valve opening is clamped to [0, DP[11]]: with DP[11]=1, W[88]=1.3 gives 1 and
        // W[88]=-0.2 gives 0.
        W[88] = DP[37] + vantrelValveRamp(md, DP, DUSER, IUSER);
        mr[MR_VALVE_Y_MIN] = DP[11] < W[88] ? DP[11] : W[88];
        W[86] = mr[MR_VALVE_Y_MIN] > 0 ? mr[MR_VALVE_Y_MIN] : 0.0;
        if (md->parametersChanged) mr[MR_INV_VALVE_KV1] = checkedReciprocal(DP[12], "valve.Kv1");
        // The recorded Kv seeds the scalar solve. The expression and coefficient strings go along
        // with it for messages.
        W[87] = rec[REC_VALVE_KV];
        solveScalarParameter(&W[87], vantrelValveCharacteristic(DP, W), mr[MR_INV_VALVE_KV1], "valve.Kv",
                             "(if valve.LinearCharacteristic then valve.kv0+(1-valve.kv0)*valve.yLim/valve.y1 else "
                             "valve.kv0*exp(log(1/valve.kv0)*valve.yLim/valve.y1))",
                             "1.0/valve.Kv1");
        // At the initialisation or start time, the flags are seeded from the relations before the
        // loop reads them.
        if (md->initializing || md->time == md->startTime) {
            mr[MR_DISCRETEEXPR_0] = vantrelRelation1(md, W, Z, IUSER);
            if (mr[MR_DISCRETEEXPR_0] == 0)
                mr[MR_DISCRETEEXPR_1] = vantrelRelation2(md, W, Z, IUSER);
            else
                mr[MR_DISCRETEEXPR_1] = 0;
        }
        if (fixedPointIteration(DSBLOCK_ARGS)) goto leave;
        // A failure still held after the iteration becomes the evaluation's result, and the rest
        // of the levels are skipped.
        if (md->nonlinearFailureWord != 0) {
            *QiErr = md->nonlinearFailureWord;
            goto leave;
        }
        W[79] = W[97] + DP[24];
        W[48] = DP[6] - W[30];
        W[103] = W[90] * X[0];
        W[63] = DP[16] * W[62] * W[61];
        mr[MR_FLOW_POSITIVE] = W[13] >= 0;
        {
            // d picks the upstream enthalpy for the flow direction in the energy balance solved
            // for W[68].
            int d = mr[MR_FLOW_POSITIVE] != 0;
            W[68] = rec[REC_VALVE_H];
            solveScalarVariable(
                &W[68], -(W[63] + (d ? W[103] * W[13] : 0.0) - (d ? 0.0 : W[17] * W[13])),
                (d ? 0.0 : W[13]) - (d ? W[13] : 0.0), "valve.h",
                " -(valve.Q_flow+(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then "
                "pipe.h*ambient1.flowPort.m_flow else 0.0)-(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= "
                "0)) then 0.0 else ambient1.h*ambient1.flowPort.m_flow))",
                "(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then 0.0 else "
                "ambient1.flowPort.m_flow)-(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then "
                "ambient1.flowPort.m_flow else 0.0)",
                IUSER);
            W[81] = (d ? W[103] : W[68]) * W[13];
            W[15] = (d ? W[68] : W[17]) * W[13];
        }
        // Unlike W[13] >= 0, this also counts flows too small to change 1 as not upstream:
        // W[13]=1e-20 gives 1+1e-20 == 1, so 0.
        mr[MR_FLOW_UPSTREAM] = 1 + W[13] > 1;
        W[80] = mr[MR_FLOW_UPSTREAM] != 0 ? W[103] : W[68];
        if (md->parametersChanged) mr[MR_INV_PIPE_CP] = checkedReciprocal(W[90], "pipe.medium.cp");
        W[100] = W[80] * mr[MR_INV_PIPE_CP];
        W[115] = mr[MR_FLOW_UPSTREAM] != 0 ? W[140] : W[103];
        W[101] = W[115] * mr[MR_INV_PIPE_CP];
        // The sign of W[98] picks which side's temperature difference forms Y[2].
        Y[2] = W[98] >= 0 ? X[0] - W[100] : W[101] - X[0];
        Y[0] = X[1] - DP[5];
        W[102] = X[0] - signOf(W[98]) * (1 - DP[17]) * Y[2];
        Y[1] = X[1] - W[102];
        W[137] = -W[13];
        W[42] = -W[15];
        W[109] = -W[81];
    }

    /* 2: derivatives */
    md->blockActive = guardLevel(md, demand, level, 2);
    if (md->blockActive) {
        *level = 2;
        W[116] = (mr[MR_FLOW_POSITIVE] != 0 ? W[140] : W[103]) * W[13];
        W[146] = X[1] - W[102];
        W[123] = DP[29] * W[146];
        W[119] = DP[21] * W[98] * W[118];
        W[99] = W[123] + W[119];
        // Each derivative is seeded from its recorded value and then solved from the energy
        // balance.
        F[0] = rec[REC_DER_PIPE_T];
        solveScalarParameter(&F[0], -(W[116] - W[81] + W[99]), -0.1 * W[91], "der(pipe.T)",
                             " -(pipe.flowPort_b.H_flow-valve.flowPort_b.H_flow+pipe.Q_flow)",
                             "(-0.1)*pipe.medium.cv");
        W[145] = -DP[28] * (1 + DP[27] * (X[1] - DP[26]));
        W[144] = -(W[123] + W[145]);
        F[1] = rec[REC_DER_CAPACITOR_T];
        solveScalarParameter(&F[1], W[144], DP[25], "der(heatCapacitor.T)", "heatCapacitor.port.Q_flow",
                             "heatCapacitor.C");
        W[138] = -W[116];
        W[147] = -W[123];
    }

    /* 3: remaining auxiliaries */
    md->blockActive = guardLevel(md, demand, level, 3);
    if (md->blockActive) {
        *level = 3;
        W[14] = mr[MR_FLOW_UPSTREAM] != 0 ? W[68] : W[17];
        W[7] = W[14] * mr[MR_INV_AMBIENT1_CP];
        W[33] = rec[REC_PUMP_T];
        solveScalarParameter(&W[33], -W[14], -W[22], "idealPump.T", " -ambient1.flowPort.h", " -idealPump.medium.cp");
        if (md->parametersChanged) mr[MR_INV_PUMP_CP] = checkedReciprocal(W[22], "idealPump.medium.cp");
        W[34] = W[14] * mr[MR_INV_PUMP_CP];
        W[35] = W[34];
        W[36] = W[31] >= 0 ? W[33] - W[34] : W[35] - W[33];
        // This reuses |F[2]|, which the residual stored, with the same 1e-60 threshold.
        mr[MR_PUMP_IDLE_L3] = mr[MR_ABS_DER_SPEED] < 1e-60;
        W[51] = rec[REC_PUMP_TAU];
        {
            int idle = mr[MR_PUMP_IDLE_L3] != 0;
            solveScalarVariable(&W[51], -(idle ? 0.0 : W[30] * W[31]), idle ? 1.0 : F[2], "idealPump.flange_a.tau",
                                " -(if noEvent(abs(der(speed.phi)) < 1E-60) then 0.0 else "
                                "idealPump.dp*idealPump.V_flow)",
                                "(if noEvent(abs(der(speed.phi)) < 1E-60) then 1.0 else der(speed.phi))", IUSER);
        }
        W[64] = rec[REC_VALVE_T];
        solveScalarParameter(&W[64], -W[68], -W[53], "valve.T", " -valve.h", " -valve.medium.cp");
        if (md->parametersChanged) mr[MR_INV_VALVE_CP] = checkedReciprocal(W[53], "valve.medium.cp");
        W[65] = W[14] * mr[MR_INV_VALVE_CP];
        W[66] = W[80] * mr[MR_INV_VALVE_CP];
        W[67] = W[62] >= 0 ? W[64] - W[65] : W[66] - W[64];
        W[131] = W[115] * mr[MR_INV_AMBIENT2_CP];
        W[149] = -W[51];
    }

    /* 4: discrete expressions of the initialisation */
    md->blockActive = 1;
    // The block runs only where guardStart allows. It sets the flags from W[98] with the
    // thresholds ±0.1, the same offsets as in the friction law, with flag 1 only while flag 0 is
    // clear.
    md->blockActive = guardStart(md);
    if (md->blockActive) {
        *level = 0;
        mr[MR_DISCRETEEXPR_0] = W[98] > 0.1;
        mr[MR_DISCRETEEXPR_1] = mr[MR_DISCRETEEXPR_0] == 0 ? (double)(W[98] < -0.1) : 0.0;
    }

    /* 5 */
    md->blockActive = 1;
    // kind 1 is passed. Values are recorded when inline integration, model word 4 and demand 4 are
    // all set, or in the other cases checkDiscreteChanges tests.
    checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1,
                         md->inlineIntegration != 0 && IUSER[IUSER_MODEL_WORD4] != 0 && *demand == 4);
    resetAfterStatement();

// This is reached after the levels or by any goto, so the termination word is applied on every
// path.
leave:
    /* 6 */
    if (md->terminateWord != 0) *QiErr = md->terminateWord;
}

void checkDiscreteChanges(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                          double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                          ModelData *md, int32_t kind, int32_t logFlag) {
    double *mr = mdModelReals(md);
    double *pre = mdDiscretePre(md, 0);
    double *rec = vantrelRecorded(md);
    static const char *const names[2] = {"discreteexpr_0.", "discreteexpr_1."};
    if ((md->initializing || md->eventEvaluation || md->eventPhase == EVENT_PHASE_SET_VALUES) &&
        (kind != 2 || md->eventPhase == EVENT_PHASE_FIRST_PASS || md->eventPhase == EVENT_PHASE_ORDINARY)) {
        for (int j = 0; j < 2; j++) {
            double value = mr[MR_DISCRETEEXPR_0 + j];
            // In the initialisation's ordinary phase, or its first pass with kind 0, pre is reset
            // to 0 instead of compared.
            if (md->initializing && (md->eventPhase == EVENT_PHASE_ORDINARY || (kind == 0 && md->eventPhase == EVENT_PHASE_FIRST_PASS))) {
                pre[j] = 0;
            } else if ((value != pre[j] || std::isnan(value) || std::isnan(pre[j])) &&
                       !(md->initializing == 0 && md->eventPhase == EVENT_PHASE_SET_VALUES && kind == 0)) {
                md->discreteChangeFlag = 1;
                if ((IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS) &&
                    (md->initializing == 0 || (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS_INITIALIZATION)))
                    logDiscreteChange(names[j], value, md->time);
                // Outside the initialisation, with kind 1 in the first-pass, next-pass or
                // set-values phases, pre keeps its old value.
                if (!(md->initializing == 0 && kind == 1 &&
                      (md->eventPhase == EVENT_PHASE_FIRST_PASS || md->eventPhase == EVENT_PHASE_NEXT_PASS || md->eventPhase == EVENT_PHASE_SET_VALUES)))
                    pre[j] = value;
            }
        }
        if (kind == 0 && md->eventPhase == EVENT_PHASE_NEXT_PASS && (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS))
            logMessage("Iterating to find consistent restart conditions.");
    }
    // The solved values become the start guesses of the next evaluation. kind 2 first copies W[27]
    // and W[58] into the two temperatures.
    if (logFlag || md->initializing || (kind != 0 && (md->eventEvaluation || IUSER[IUSER_LINEARIZATION] == 0))) {
        if (kind == 2) {
            W[33] = W[27];
            W[64] = W[58];
        }
        rec[REC_VALVE_KV] = W[87];
        rec[REC_PUMP_VFLOW] = W[31];
        rec[REC_VALVE_H] = W[68];
        rec[REC_DER_PIPE_T] = F[0];
        rec[REC_DER_CAPACITOR_T] = F[1];
        rec[REC_PUMP_T] = W[33];
        rec[REC_PUMP_TAU] = W[51];
        rec[REC_VALVE_T] = W[64];
    }
}
