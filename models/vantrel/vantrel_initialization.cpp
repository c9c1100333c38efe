// Generated model code of the pump-and-valve circuit: the top function
// modelEvaluate with the start values, parameter bindings, parameter
// assertions, initial equations (with the initial non-linear system) and the
// head of the level-1 block.
#include <cmath>
#include <cstring>

#include "vantrel_model.h"
#include "solvers/nonlinear_solver.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"

// The start values the first evaluation stores; nothing computes these
// auxiliaries later, so they keep them for the whole run.
const ConstantStore vantrelStartConstants[VANTREL_NSTART_CONSTANTS] = {
    {6, 0},      {16, 1.0},   {18, 0},     {19, 0},     {28, 0},      {59, 0},      {82, 1.0},   {83, 1e-60},
    {84, 1e-15}, {85, 1e-15}, {96, 1.0},   {122, 1.0},  {130, 0},     {139, 1.0},   {141, 0},    {142, 0},
    {148, 0},    {151, 1.0},  {5, 293.15}, {29, 1.0},   {60, 1.0},    {129, 293.15}, {26, 0},    {57, 0},
    {94, 0.1},   {117, 0.1},  {150, 0},    {32, 0},     {152, 0},
};
// The name and nominal value of the system's single unknown; the static NonlinearSystem
// description points at these arrays.
static const char *const pumpFlowNames[1] = {"idealPump.V_flow"};
static const double pumpFlowNominals[1] = {1.0};

// State of the initial system between the solver's calls: the model's arrays
// its residual reads and the local continuation factor c (-2 before the start
// residuals are taken, -1 for the direct attempt, then 1.0 down to 0).
struct InitialSystem {
    ModelData *md;
    double *W, *F, *DP, *Z;
    int32_t *IUSER;
    // The error word the solver writes; the retry test and the continuation logic read it after
    // each solve.
    int32_t *QiErr;
    double c;
};

// Residual (and, when the status asks for it, the Jacobian) of the initial
// system at x, copied to W[31].
static void initialResidual(void *context, int32_t status) {
    auto *s = static_cast<InitialSystem *>(context);
    ModelData *md = s->md;
    double *W = s->W, *F = s->F, *DP = s->DP, *Z = s->Z;
    int32_t *IUSER = s->IUSER;
    double *mr = mdModelReals(md);
    double *nl = vantrelSystemDoubles(md, 1);
    // The trial unknown becomes idealPump.V_flow in W[31]. Everything below is recomputed from it,
    // so the residual depends on this value only through W.
    W[31] = nl[NL_X];
    // The chain is W[13] = -V_flow * W[21], then W[98] = -W[13] / W[89], the flow seen by the pipe
    // relations.
    W[13] = -W[31] * W[21];
    mr[MR_INIT_INV_PIPE_RHO] = checkedReciprocal(W[89], "pipe.medium.rho");
    W[98] = -mr[MR_INIT_INV_PIPE_RHO] * W[13];
    // The pipe friction has a linear part 10*DP[18]*W[98] and, beyond ±0.1, an added quadratic
    // term. For example, W[98] = 0.3, DP[18] = 1 and W[121] = 2 give 3 + 2*0.04 = 3.08.
    mr[MR_INIT_RELATION1] = vantrelRelation1(md, W, Z, IUSER);
    if (mr[MR_INIT_RELATION1] != 0) {
        W[118] = 10 * DP[18] * W[98] + W[121] * ((W[98] - 0.1) * (W[98] - 0.1));
    } else if (vantrelRelation2(md, W, Z, IUSER) != 0) {
        W[118] = 10 * DP[18] * W[98] - W[121] * ((W[98] + 0.1) * (W[98] + 0.1));
    } else {
        W[118] = 10 * DP[18] * W[98];
    }
    W[97] = W[118] + W[89] * DP[23] * DP[22];
    mr[MR_ABS_DER_SPEED] = std::fabs(F[2]);
    // When |der(speed.phi)| is below 1e-60 the pump is treated as idle, and its pressure term
    // W[30] is 0. This avoids V_flow / V_flow1 with a zero V_flow1.
    mr[MR_PUMP_IDLE] = mr[MR_ABS_DER_SPEED] < 1e-60;
    if (mr[MR_PUMP_IDLE] != 0)
        W[30] = 0.0;
    else
        W[30] = -W[49] * (1 - checkedDivide(W[31], "idealPump.V_flow", W[50], "idealPump.V_flow1"));
    // The pressure left across the valve: DP[6], minus the pump term, the pipe drop and DP[24].
    W[61] = DP[6] - W[30] - (W[97] + DP[24]);
    mr[MR_INIT_INV_VALVE_RHO] = checkedReciprocal(W[52], "valve.medium.rho");
    mr[MR_INIT_INV_VALVE_DP0] = checkedReciprocal(DP[14], "valve.dp0");
    mr[MR_INIT_INV_VALVE_KV] = checkedReciprocal(W[87], "valve.Kv");
    mr[MR_INIT_INV_VALVE_RHO0] = checkedReciprocal(DP[15], "valve.rho0");
    W[62] = -mr[MR_INIT_INV_VALVE_RHO] * W[13];
    mr[MR_INIT_RHO_VFLOW] = W[52] * W[62];
    mr[MR_INIT_VFLOW_KV] = mr[MR_INIT_INV_VALVE_KV] * W[62];
    mr[MR_INIT_ABS_VFLOW_KV] = std::fabs(mr[MR_INIT_VFLOW_KV]);
    // The scalar residual compares the valve's pressure drop over dp0 with the quadratic valve
    // law. The factor |V_flow/Kv| keeps the law's sign equal to the flow's sign.
    nl[NL_F] = mr[MR_INIT_INV_VALVE_DP0] * W[61] -
               mr[MR_INIT_INV_VALVE_KV] * mr[MR_INIT_INV_VALVE_RHO0] * mr[MR_INIT_RHO_VFLOW] *
                   mr[MR_INIT_ABS_VFLOW_KV];
    // The derivative is only filled in for the status values listed here; any other status gets
    // the residual alone.
    if (status == 2 || (status >= -19 && status <= -11) || status == 32) {
        RealSetAll(RealView(&nl[NL_J], 2, 1, 1), 0.0);
        // sigma is the sign of V_flow/Kv. At exactly zero it takes -1.
        double sigma = mr[MR_INIT_VFLOW_KV] > 0 ? 1.0 : -1.0;
        double m = mr[MR_INIT_INV_VALVE_RHO] * (mr[MR_INIT_ABS_VFLOW_KV] * W[52] +
                                                 mr[MR_INIT_INV_VALVE_KV] * mr[MR_INIT_RHO_VFLOW] * sigma);
        double g;
        // g is the derivative of the friction branch chosen above with respect to W[98]. In the
        // negative branch, d/dW98 of -W121*(W98+0.1)^2 is -W121*(0.2+2*W98).
        if (mr[MR_INIT_RELATION1] != 0)
            g = 10 * DP[18] + 2 * W[121] * (W[98] - 0.1);
        else if (vantrelRelation2(md, W, Z, IUSER) != 0)
            g = 10 * DP[18] - W[121] * (0.2 + 2 * W[98]);
        else
            g = 10 * DP[18];
        double h;
        if (mr[MR_PUMP_IDLE] != 0)
            h = 0.0;
        else
            h = checkedDivide(W[49], "idealPump.dp1", W[50], "idealPump.V_flow1");
        // The chain rule runs through W[13] = -x*W[21], so every path ends with the factor W[21].
        // h is the pump term's derivative, 0 when the pump is idle.
        nl[NL_J] = -mr[MR_INIT_INV_VALVE_DP0] * h -
                   (mr[MR_INIT_INV_VALVE_KV] * mr[MR_INIT_INV_VALVE_RHO0] * m -
                    mr[MR_INIT_INV_VALVE_DP0] * mr[MR_INIT_INV_PIPE_RHO] * (-g)) *
                       W[21];
    }
}

// The residuals the solver sees: the start residuals are kept on the direct
// attempt; a continuation stage c solves f(x) - c*f(x_start) = 0; while the
// model is linearised the kept solution stays the solution.
static void initialResidualShift(void *context, int32_t status) {
    auto *s = static_cast<InitialSystem *>(context);
    double *nl = vantrelSystemDoubles(s->md, 1);
    int32_t *IUSER = s->IUSER;
    // On the first pass of a run (c == -2, not linearising, status 1 or below -1) the residual at
    // the start point is kept in NL_F0. c then moves to -1, the direct attempt.
    if (s->c == -2 && IUSER[IUSER_LINEARIZATION] == 0 && (status == 1 || status < -1)) {
        RealAssign(RealView(&nl[NL_F0], 1, 1), RealView(&nl[NL_F], 1, 1));
        s->c = -1;
    }
    // In a local continuation stage the solver sees f(x) - c*f(x_start). At c = 1 the start point
    // is already a root, and each smaller c moves toward the real system. With the global homotopy
    // active this shift is skipped.
    if (s->c > 0 && s->md->homotopyActive == 0) {
        RealArray f = RealView(&nl[NL_F], 1, 1);
        RealSubInto(f, f, RealScale(RealView(&nl[NL_F0], 1, 1), s->c));
        resetAfterStatement();
    }
    // While linearising with a saved state, the saved residual is subtracted, so the saved x stays
    // an exact root.
    if (IUSER[IUSER_LINEARIZATION] && mdModelIntegers(s->md)[MI_SAVED_STATE + 0]) {
        RealArray f = RealView(&nl[NL_F], 1, 1);
        RealSubInto(f, f, RealView(&nl[NL_SAVED_F], 1, 1));
    }
}

// A failed direct attempt (error 1 to 4) is finished and then retried by the
// continuation; any other failure leaves the evaluation.
static int initialContinueAfterFailure(void *context) {
    auto *s = static_cast<InitialSystem *>(context);
    int32_t e = *s->QiErr;
    // A retry is allowed only after the direct attempt (c == -1) and only for error words 1 to 4.
    return e >= 1 && e <= 4 && s->c == -1;
}

// "Tag: extended initialization.nonlinear[1]": idealPump.V_flow of the
// initial equations, with a local continuation after a failed direct
// attempt. Returns 1 when the evaluation must be left (QiErr holds why).
static int initialNonlinearSystem(DSBLOCK_PARAMS) {
    double *nl = vantrelSystemDoubles(md, 1);
    int32_t *mi = mdModelIntegers(md);
    int32_t fresh = 0;
    // The first call of an initialisation run (the stored count differs from initCallCount) clears
    // the unknown, residual, workspace and saved state. Later calls in the same run start from the
    // previous solution.
    if (mi[MI_SOLVED_IN_RUN + 0] != md->initCallCount) {
        mi[MI_SAVED_STATE + 0] = 0;
        nl[NL_X] = 0;
        nl[NL_F] = 0;
        nonlinearWorkspaceClear(&nl[NL_WORK], vantrelSystemIntWork(md, 1), NL_UNKNOWNS);
        fresh = 1;
    }
    mi[MI_SOLVED_IN_RUN + 0] = md->initCallCount;
    // Each call starts in the -2 phase, so initialResidualShift records the start residuals again.
    InitialSystem state{md, W, F, DP, Z, IUSER, QiErr, -2.0};
    double &c = state.c;
    static const NonlinearSystem system{1,
                                        VANTREL_NNONLINEAR_SYSTEMS,
                                        NL_UNKNOWNS,
                                        1,
                                        "Tag: extended initialization.nonlinear[1]",
                                        pumpFlowNames,
                                        pumpFlowNominals,
                                        initialResidual,
                                        initialResidualShift,
                                        initialContinueAfterFailure,
                                        nonlinearCallCount,
                                        nonlinearJacobianCount,
                                        nonlinearSolveCount};
    // Each pass is one solve. The local continuation runs c through 1.0, 0.9, … 0 by continuing
    // the loop.
    for (;;) {
        int32_t countsFresh = fresh;
        if (md->homotopyActive) {
            // Under the global homotopy, c follows 1 - lambda; for example, lambda 0.3 gives c
            // 0.7. lambda 0 counts as a fresh start.
            c = 1 - md->homotopyLambda;
            if (md->homotopyLambda == 0) countsFresh = 1;
        }
        // On the first linearised call, x and f are saved. Later calls restore the saved x, and
        // the saved flag is dropped once linearisation ends.
        if (IUSER[IUSER_LINEARIZATION] && mi[MI_SAVED_STATE + 0] == 0) {
            RealAssign(RealView(&nl[NL_SAVED_X], 1, 1), RealView(&nl[NL_X], 1, 1));
            RealAssign(RealView(&nl[NL_SAVED_F], 1, 1), RealView(&nl[NL_F], 1, 1));
            mi[MI_SAVED_STATE + 0] = 1;
        } else if (mi[MI_SAVED_STATE + 0]) {
            RealAssign(RealView(&nl[NL_X], 1, 1), RealView(&nl[NL_SAVED_X], 1, 1));
            mi[MI_SAVED_STATE + 0] = IUSER[IUSER_LINEARIZATION];
        }
        // A fresh run starts the direct attempt from 0.
        if (countsFresh && c < -1) W[31] = 0;
        if (IUSER[IUSER_LINEARIZATION])
            W[31] = nl[NL_X];
        else
            nl[NL_X] = W[31];
        NonlinearSolveOptions options{};
        options.tolerance = md->nonlinearTolerance;
        options.fineTolerance = 0.01 * md->nonlinearTolerance;
        // The fine tolerance is the smaller of 0.01*tol and half the event epsilon. For tol 1e-6
        // and epsilon 1e-8 this gives 5e-9.
        if (0.5 * md->eventEpsilon < options.fineTolerance) options.fineTolerance = 0.5 * md->eventEpsilon;
        // The direct attempt asks for the fine tolerance; c stays below 0
        // throughout it.
        if (c < 0 && IUSER[IUSER_LINEARIZATION] == 0) options.tolerance = options.fineTolerance;
        options.tightTolerance =
            md->initializing && *demand == 0 && *level == 0 && md->homotopyUsed && !md->homotopyActive;
        options.logFlags = IUSER[IUSER_LOG_FLAGS];
        options.gaussNewtonFirst = IUSER[IUSER_LINEARIZATION];
        options.time = md->time;
        options.simulating = *demand;
        options.reportedOnce = &md->reportedOnce;
        options.errorWord = QiErr;
        options.failureHeld = &md->nonlinearFailureWord;
        NonlinearSystemResult result = solveNonlinearSystem(system, vantrelSystemArrays(md, 1), &state, options);
        // W[31] takes the solver's x whether or not the solve succeeded.
        W[31] = nl[NL_X];
        if (result == NL_SYSTEM_NO_CAPACITY) return 1;
        if (result == NL_SYSTEM_LEFT) {
            if (c >= 0) nonlinearSystemEndHook(1.0, 0);
            return 1;
        }
        // A recoverable failure of the direct attempt clears the error and starts the local
        // continuation at c = 1. When the global homotopy is used, the call instead turns the
        // homotopy on, requests its start through terminateWord and leaves.
        if (*QiErr >= 1 && *QiErr <= 4 && c == -1) {
            *QiErr = 0;
            c = 1.0;
            if (!(IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_QUIET))
                logMessage("Trying to solve non-linear system using global homotopy-method.");
            if (md->homotopyUsed) {
                md->homotopyActive = 1;
                md->terminateWord = QIERR_HOMOTOPY_START;
                return 1;
            }
            continue;
        }
        // With the global homotopy each call does one solve; lambda is stepped outside this
        // function.
        if (md->homotopyUsed) break;
        if (c > 0) {
            // Steps of 0.1 leave rounding residue. Once c is within 0.001 of zero it is set to 0:
            // 0.1 - 0.1 may land near 1e-17 and becomes 0. That gives eleven stages from 1.0 to 0.
            c = c - 0.1;
            if (c - 0.001 < 0) c = 0;
            continue;
        }
        // The c = 0 stage solves the unshifted system; its end closes the continuation.
        if (c == 0) {
            nonlinearSystemEndHook(1.0, 0);
            break;
        }
        break;
    }
    return 0;
}

// Enthalpies of the two ambients from their constant temperatures.
static void ambientEnthalpies(double *W, double *mr) {
    mr[MR_INV_AMBIENT2_CP] = checkedReciprocal(W[125], "ambient2.medium.cp");
    W[140] = 0;
    // Each enthalpy is cleared before it is solved from the given coefficients: the negated
    // constant temperature and the negated reciprocal cp.
    solveScalarParameter(&W[140], -W[143], -mr[MR_INV_AMBIENT2_CP], "ambient2.h",
                         " -ambient2.constantAmbientTemperature", " -1.0/ambient2.medium.cp");
    mr[MR_INV_AMBIENT1_CP] = checkedReciprocal(W[1], "ambient1.medium.cp");
    W[17] = 0;
    solveScalarParameter(&W[17], -W[20], -mr[MR_INV_AMBIENT1_CP], "ambient1.h",
                         " -ambient1.constantAmbientTemperature", " -1.0/ambient1.medium.cp");
}

static void assertEqualMedia(double a, double b, const char *condition) {
    // The test is exact equality. A NaN in either value also fails, because the comparison is then
    // false.
    if (!(std::fabs(a - b) <= 0.0)) assertCondition(0, condition, "Parameters in connected connectors must be equal");
}

// Each numbered block runs only when its guard sets blockActive. Initial blocks force *level to 0.
// The label leave lets a failing or paused initialisation skip the remaining blocks.
void modelEvaluate(DSBLOCK_PARAMS) {
    double *mr = mdModelReals(md);

    /* 1 */
    md->blockActive = 1;

    /* 2: start values */
    md->blockActive = guardStart(md);
    if (md->blockActive) {
        *level = 0;
        storeConstants(W, vantrelStartConstants, VANTREL_NSTART_CONSTANTS);
        // The start values are recorded through homotopySaveRestore unless a homotopy run is in
        // progress.
        if (!md->homotopyActive) homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1);
    }

    /* 3: parameter bindings */
    md->blockActive = guardParameters(md);
    if (md->blockActive) {
        // Each connector gets its own copy of the five medium values DP[0..4]; the assertions in
        // block 13 compare these copies.
        for (int i = 0; i < 5; i++) W[0 + i] = DP[i];
        for (int i = 0; i < 5; i++) W[8 + i] = W[0 + i];
        W[20] = DP[5];
        for (int i = 0; i < 5; i++) W[21 + i] = DP[i];
        W[27] = DP[5];
        for (int i = 0; i < 5; i++) W[37 + i] = W[21 + i];
        for (int i = 0; i < 5; i++) W[43 + i] = DP[i];
        for (int i = 0; i < 5; i++) W[52 + i] = DP[i];
        W[58] = DP[5];
        for (int i = 0; i < 5; i++) W[69 + i] = W[52 + i];
        for (int i = 0; i < 5; i++) W[74 + i] = DP[i];
        for (int i = 0; i < 5; i++) W[89 + i] = DP[i];
        W[95] = DP[5];
        for (int i = 0; i < 5; i++) W[104 + i] = W[89 + i];
        for (int i = 0; i < 5; i++) W[110 + i] = DP[i];
        mr[MR_INV_PIPE_VFLOW_LAMINAR] = checkedReciprocal(W[117], "pipe.V_flowLaminar");
        // W[117] holds 0.1 from the start constants, so W[120] = DP[18]*DP[19]/0.1. For example,
        // DP[18] = 1 and DP[19] = 2 give 20.
        W[120] = mr[MR_INV_PIPE_VFLOW_LAMINAR] * DP[18] * DP[19];
        for (int i = 0; i < 5; i++) W[124 + i] = DP[i];
        for (int i = 0; i < 5; i++) W[132 + i] = W[124 + i];
        W[143] = DP[5];
        W[153] = 6.283185307179586 * DP[30];
    }

    /* 4: ambient enthalpies */
    md->blockActive = guardParametersAlways(md);
    // The enthalpies are recomputed whenever this guard allows, not only with the parameter
    // bindings.
    if (md->blockActive) ambientEnthalpies(W, mr);

    /* 5 */
    md->blockActive = guardParameters(md);

    /* 6: initial temperatures and flows */
    md->blockActive = guardStart(md);
    if (md->blockActive) {
        *level = 0;
        // The start temperatures and flows give the first evaluations defined values before the
        // initial equations run.
        W[7] = 288.15;
        W[31] = 0;
        W[34] = 288.15;
        W[35] = 288.15;
        W[62] = 0;
        W[65] = 288.15;
        W[66] = 288.15;
        W[98] = 0;
        W[100] = 288.15;
        W[101] = 288.15;
        W[102] = 288.15;
        W[131] = 288.15;
        F[1] = 0;
    }

    /* 7, 8 */
    md->blockActive = guardStart(md);
    if (md->blockActive) *level = 0;
    md->blockActive = guardStartHomotopy(md);
    if (md->blockActive) *level = 0;

    /* 9: initial values of the temperatures and enthalpies */
    md->blockActive = guardInitParametersHomotopy(md, IUSER);
    if (md->blockActive) {
        *level = 0;
        W[14] = W[22] * W[27];
        W[33] = W[27];
        W[64] = W[58];
        W[68] = W[53] * W[58];
        W[103] = W[90] * W[95];
        // The two states start at the temperatures W[95] and DP[5].
        X[0] = W[95];
        X[1] = DP[5];
    }

    /* 10 */
    md->blockActive = guardStart(md);
    if (md->blockActive) {
        *level = 0;
        if (!md->homotopyActive) homotopySaveRestore(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 1);
    }

    /* 11 */
    md->blockActive = 1;
    // Mode 0 is used here; block 17 calls the same check with mode 2.
    checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 0, 0);

    /* 12 */
    md->blockActive = guardStart(md);
    if (md->blockActive) *level = 0;

    /* 13: parameter block with the assertions */
    md->blockActive = guardInitParameters(md, IUSER);
    if (md->blockActive) {
        *level = 0;
        for (int i = 0; i < 5; i++) W[0 + i] = DP[i];
        for (int i = 0; i < 5; i++) W[8 + i] = W[0 + i];
        W[20] = DP[5];
        for (int i = 0; i < 5; i++) W[21 + i] = DP[i];
        W[27] = DP[5];
        W[37] = DP[0];
        assertEqualMedia(W[37], W[8], "abs(idealPump.flowPort_a.medium.rho-ambient1.flowPort.medium.rho) <= 0.0");
        W[38] = DP[1];
        assertEqualMedia(W[38], W[9], "abs(idealPump.flowPort_a.medium.cp-ambient1.flowPort.medium.cp) <= 0.0");
        W[39] = DP[2];
        assertEqualMedia(W[39], W[10], "abs(idealPump.flowPort_a.medium.cv-ambient1.flowPort.medium.cv) <= 0.0");
        W[40] = DP[3];
        assertEqualMedia(W[40], W[11],
                         "abs(idealPump.flowPort_a.medium.lamda-ambient1.flowPort.medium.lamda) <= 0.0");
        W[41] = DP[4];
        assertEqualMedia(W[41], W[12], "abs(idealPump.flowPort_a.medium.nue-ambient1.flowPort.medium.nue) <= 0.0");
        for (int i = 0; i < 5; i++) W[43 + i] = W[21 + i];
        for (int i = 0; i < 5; i++) W[52 + i] = DP[i];
        W[58] = DP[5];
        W[69] = W[52];
        assertEqualMedia(W[69], W[43], "abs(valve.flowPort_a.medium.rho-idealPump.flowPort_b.medium.rho) <= 0.0");
        W[70] = W[53];
        assertEqualMedia(W[70], W[44], "abs(valve.flowPort_a.medium.cp-idealPump.flowPort_b.medium.cp) <= 0.0");
        W[71] = W[54];
        assertEqualMedia(W[71], W[45], "abs(valve.flowPort_a.medium.cv-idealPump.flowPort_b.medium.cv) <= 0.0");
        W[72] = W[55];
        assertEqualMedia(W[72], W[46],
                         "abs(valve.flowPort_a.medium.lamda-idealPump.flowPort_b.medium.lamda) <= 0.0");
        W[73] = W[56];
        assertEqualMedia(W[73], W[47], "abs(valve.flowPort_a.medium.nue-idealPump.flowPort_b.medium.nue) <= 0.0");
        for (int i = 0; i < 5; i++) W[74 + i] = W[52 + i];
        for (int i = 0; i < 5; i++) W[89 + i] = DP[i];
        W[95] = DP[5];
        W[104] = W[89];
        assertEqualMedia(W[74], W[104], "abs(valve.flowPort_b.medium.rho-pipe.flowPort_a.medium.rho) <= 0.0");
        W[105] = W[90];
        assertEqualMedia(W[75], W[105], "abs(valve.flowPort_b.medium.cp-pipe.flowPort_a.medium.cp) <= 0.0");
        W[106] = W[91];
        assertEqualMedia(W[76], W[106], "abs(valve.flowPort_b.medium.cv-pipe.flowPort_a.medium.cv) <= 0.0");
        W[107] = W[92];
        assertEqualMedia(W[77], W[107], "abs(valve.flowPort_b.medium.lamda-pipe.flowPort_a.medium.lamda) <= 0.0");
        W[108] = W[93];
        assertEqualMedia(W[78], W[108], "abs(valve.flowPort_b.medium.nue-pipe.flowPort_a.medium.nue) <= 0.0");
        for (int i = 0; i < 5; i++) W[110 + i] = W[89 + i];
        W[120] = checkedDivide(DP[18] * DP[19], "pipe.dpLaminar*pipe.V_flowNominal", W[117], "pipe.V_flowLaminar");
        for (int i = 0; i < 5; i++) W[124 + i] = DP[i];
        W[132] = W[124];
        assertEqualMedia(W[110], W[132], "abs(pipe.flowPort_b.medium.rho-ambient2.flowPort.medium.rho) <= 0.0");
        W[133] = W[125];
        assertEqualMedia(W[111], W[133], "abs(pipe.flowPort_b.medium.cp-ambient2.flowPort.medium.cp) <= 0.0");
        W[134] = W[126];
        assertEqualMedia(W[112], W[134], "abs(pipe.flowPort_b.medium.cv-ambient2.flowPort.medium.cv) <= 0.0");
        W[135] = W[127];
        assertEqualMedia(W[113], W[135], "abs(pipe.flowPort_b.medium.lamda-ambient2.flowPort.medium.lamda) <= 0.0");
        W[136] = W[128];
        assertEqualMedia(W[114], W[136], "abs(pipe.flowPort_b.medium.nue-ambient2.flowPort.medium.nue) <= 0.0");
        W[143] = DP[5];
        W[153] = 6.283185307179586 * DP[30];
        if (!(DP[19] > 0.1))
            assertCondition(0, "pipe.V_flowNominal > 0.1", "SimpleFriction: V_flowNominal has to be > V_flowLaminar!");
        if (!(DP[20] >= W[120]))
            assertCondition(0, "pipe.dpNominal >= pipe.dpNomMin",
                            "SimpleFriction: dpNominal has to be > dpLaminar/V_flowLaminar*V_flowNominal!");
        // W[121] makes the quadratic branch reach dpNominal at V_flowNominal: 10*DP[18]*DP[19] +
        // W[121]*(DP[19]-0.1)^2 = W[120] + (DP[20] - W[120]). For example, DP[18] = 1, DP[19] = 2
        // and DP[20] = 30 give W[120] = 20 and W[121] = 10/3.61.
        W[121] = checkedDivide(DP[20] - W[120], "pipe.dpNominal-pipe.dpNomMin", (DP[19] - 0.1) * (DP[19] - 0.1),
                               "(pipe.V_flowNominal-0.1)^2");
        // The enthalpies are redone here because this block rebinds the ambient temperatures.
        ambientEnthalpies(W, mr);
        X[0] = W[95];
        X[1] = DP[5];
    }

    /* 14 */
    md->blockActive = guardStart(md);
    if (md->blockActive) *level = 0;

    /* 15: initial equations */
    md->blockActive = guardInitParameters(md, IUSER);
    if (md->blockActive) {
        *level = 0;
        // der(speed.phi) is the offset DP[33] plus the speed ramp.
        F[2] = DP[33] + vantrelSpeedRamp(md, DP, DUSER, IUSER);
        double n = checkedDivide(F[2], "der(speed.phi)", DP[7], "idealPump.wNominal");
        double s = n > 0 ? 1.0 : (n < 0 ? -1.0 : 0.0);
        double n2 = checkedDivide(F[2], "der(speed.phi)", DP[7], "idealPump.wNominal");
        // The pump's pressure term is signed and quadratic in the speed ratio n. At half the
        // nominal speed it is DP[8]/4; a negative speed gives a negative term.
        W[49] = DP[8] * s * n2 * n2;
        W[50] = checkedDivide(DP[9] * F[2], "idealPump.V_flow0*der(speed.phi)", DP[7], "idealPump.wNominal");
        W[88] = DP[37] + vantrelValveRamp(md, DP, DUSER, IUSER);
        // yLim is clamped to [0, y1]. A NaN ramp value fails both tests and ends as 0.
        W[86] = DP[11] < W[88] ? DP[11] : W[88];
        if (!(W[86] > 0)) W[86] = 0;
        W[87] = vantrelValveCharacteristic(DP, W) * DP[12];
        // The pump flow has to be solved before any of the flow-dependent quantities below. A
        // return of 1 skips to leave, where terminateWord is passed to QiErr.
        if (initialNonlinearSystem(DSBLOCK_ARGS)) goto leave;
        W[103] = W[90] * X[0];
        W[63] = DP[16] * W[62] * W[61];
        // The flow direction picks the upstream enthalpy in the valve's energy balance; a flow of
        // exactly 0 counts as positive.
        mr[MR_INIT_FLOW_POSITIVE] = W[13] >= 0;
        W[68] = W[53] * W[58];
        {
            int d = mr[MR_INIT_FLOW_POSITIVE] != 0;
            solveScalarVariable(
                &W[68], -(W[63] - (d ? 0.0 : W[17] * W[13]) + (d ? W[103] * W[13] : 0.0)),
                -((d ? W[13] : 0.0) - (d ? 0.0 : W[13])), "valve.h",
                " -(valve.Q_flow-(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then 0.0 else "
                "ambient1.h*ambient1.flowPort.m_flow)+(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) "
                "then pipe.h*ambient1.flowPort.m_flow else 0.0))",
                "(-1.0)*((if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then ambient1.flowPort.m_flow "
                "else 0.0)-(if semiLinearCondition(noEvent(ambient1.flowPort.m_flow >= 0)) then 0.0 else "
                "ambient1.flowPort.m_flow))",
                IUSER);
            W[15] = (d ? W[68] : W[17]) * W[13];
            W[81] = (d ? W[103] : W[68]) * W[13];
            // This test takes only flows that change 1 + W[13] as positive. W[13] = 1e-17 leaves 1
            // + W[13] equal to 1, so valve.h is chosen.
            W[80] = 1 + W[13] > 1 ? W[103] : W[68];
            W[100] = checkedDivide(W[80], "valve.flowPort_b.h", W[90], "pipe.medium.cp");
            W[115] = 1 + W[13] > 1 ? W[140] : W[103];
            W[101] = checkedDivide(W[115], "pipe.flowPort_b.h", W[90], "pipe.medium.cp");
            // Y[2] is the temperature difference taken along the pipe flow, inlet minus state for
            // forward flow.
            Y[2] = W[98] >= 0 ? X[0] - W[100] : W[101] - X[0];
            Y[0] = X[1] - DP[5];
            W[102] = X[0] - signOf(W[98]) * (1 - DP[17]) * Y[2];
            Y[1] = X[1] - W[102];
            W[116] = (d ? W[140] : W[103]) * W[13];
        }
        W[146] = X[1] - W[102];
        W[123] = DP[29] * W[146];
        W[119] = DP[21] * W[98] * W[118];
        W[99] = W[123] + W[119];
        F[0] = 0;
        // der(pipe.T) comes from the pipe's enthalpy balance, with coefficient -0.1 times
        // pipe.medium.cv.
        solveScalarVariable(&F[0], -(W[116] - W[81] + W[99]), -0.1 * W[91], "der(pipe.T)",
                            " -(pipe.flowPort_b.H_flow-valve.flowPort_b.H_flow+pipe.Q_flow)", "(-0.1)*pipe.medium.cv",
                            IUSER);
        // W[145] is a heat flow linear in X[1] - DP[26], scaled by DP[28].
        W[145] = -DP[28] * (1 + DP[27] * (X[1] - DP[26]));
        W[144] = -(W[123] + W[145]);
        F[1] = 0;
        // der(heatCapacitor.T) is the net heat flow W[144] divided by the capacity DP[25].
        solveScalarVariable(&F[1], W[144], DP[25], "der(heatCapacitor.T)", "heatCapacitor.port.Q_flow",
                            "heatCapacitor.C", IUSER);
    }

    /* 16 */
    md->blockActive = guardStart(md);
    if (md->blockActive) *level = 0;

    /* 17 */
    md->blockActive = guardInitialCall(md);
    if (md->blockActive) {
        *level = 0;
        // initializing is 0 only during this mode-2 check and is restored to 1 afterwards.
        md->initializing = 0;
        checkDiscreteChanges(time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, 2,
                             md->inlineIntegration != 0 && IUSER[IUSER_MODEL_WORD4] != 0 && *demand == 4);
        md->initializing = 1;
    }

    /* 18: valve characteristic assertions and the end of a homotopy */
    md->blockActive = guardInitParametersHomotopy(md, IUSER);
    if (md->blockActive) {
        *level = 0;
        // Each condition is written negated, so a NaN parameter also triggers its assertion.
        if (!(DP[11] > 1e-60))
            assertCondition(0, "valve.y1 > 1E-60", "Valve characteristic: y1 has to be > 0 !");
        if (!(DP[12] > 1e-15))
            assertCondition(0, "valve.Kv1 > 1E-15", "Valve characteristic: Kv1 has to be > 0 !");
        if (!(DP[13] > 1e-60))
            assertCondition(0, "valve.kv0 > 1E-60", "Valve characteristic: kv0 has to be > 0 !");
        if (!(DP[13] < 0.999999999999999))
            assertCondition(0, "valve.kv0 < 0.999999999999999", "Valve characteristic: kv0 has to be < 1 !");
        // In the middle of a homotopy path, the next step is requested unless another termination
        // word is already set. The call then leaves before the level-1 block and the model parts.
        if (md->homotopyActive && md->homotopyLambda < 1) {
            if (md->terminateWord == 0) md->terminateWord = QIERR_HOMOTOPY_NEXT_STEP;
            goto leave;
        }
        // Once lambda reaches 1 the homotopy is switched off, and lambda is pinned at exactly 1.
        if (md->homotopyActive && md->homotopyLambda >= 1) {
            md->homotopyActive = 0;
            md->homotopyLambda = 1.0;
        }
    }

    /* 19: level-1 head, speed ramp and pump characteristic */
    md->blockActive = guardLevel(md, demand, level, 1);
    if (md->blockActive) {
        *level = 1;
        F[2] = DP[33] + vantrelSpeedRamp(md, DP, DUSER, IUSER);
        // The reciprocal is recomputed only after a parameter change; otherwise the value kept in
        // the model reals from an earlier call is reused.
        if (md->parametersChanged) mr[MR_INV_PUMP_WNOMINAL] = checkedReciprocal(DP[7], "idealPump.wNominal");
        mr[MR_SPEED_RATIO] = mr[MR_INV_PUMP_WNOMINAL] * F[2];
        // This is the same signed quadratic pump term as in block 15, built from the kept
        // reciprocal.
        W[49] = DP[8] * signOf(mr[MR_SPEED_RATIO]) * mr[MR_SPEED_RATIO] * mr[MR_SPEED_RATIO];
        W[50] = mr[MR_INV_PUMP_WNOMINAL] * DP[9] * F[2];
    }

    /* 20 */
    modelEvaluateParts(DSBLOCK_ARGS);

// A nonzero terminateWord overrides QiErr; a zero one leaves QiErr as the blocks set it.
leave:
    /* 21 */
    if (md->terminateWord != 0) *QiErr = md->terminateWord;
}
