// Generated model code of the pump-and-valve circuit
// (Modelica.Thermal.FluidHeatFlow.Examples.Vantrel): layout of the model's own
// words inside ModelData and the small fixed helpers every block uses.
#pragma once

#include <cmath>
#include <cstdint>

#include "modeldata/model_seam.h"
#include "solvers/builtins.h"
#include "solvers/nonlinear_system.h"
#include "support/messages.h"

// ---- counts ------------------------------------------------------------------------
enum {
    VANTREL_NX = 3,
    VANTREL_NU = 0,
    VANTREL_NY = 3,
    VANTREL_NW = 154,
    VANTREL_NDP = 39,
    VANTREL_NSP = 0,
    VANTREL_NRELATIONS = 2,
    VANTREL_NTIME_EVENTS = 4,
    VANTREL_NDISCRETE = 2,
    VANTREL_NRECORDED = 8,
    VANTREL_NMODEL_REALS = 120,
    VANTREL_NMODEL_INTEGERS = 46,
    VANTREL_NMODEL_FLAGS = 5,
    VANTREL_NNONLINEAR_DOUBLES = 10002,
    VANTREL_NNONLINEAR_SYSTEMS = 2,
    VANTREL_NSTART_CONSTANTS = 29,
};

// The start values the first evaluation stores, which nothing changes after.
extern const ConstantStore vantrelStartConstants[VANTREL_NSTART_CONSTANTS];

// Number of non-linear systems of this unit; each system block compares its
// number with it before calling the solver.
extern const int32_t vantrelNonlinearSystems;

// ---- modelReals: cached values of the blocks ----------------------------------------
enum {
    MR_INV_PIPE_VFLOW_LAMINAR = 0,   // 1/pipe.V_flowLaminar
    MR_INV_AMBIENT2_CP = 1,          // 1/ambient2.medium.cp
    MR_INV_AMBIENT1_CP = 2,          // 1/ambient1.medium.cp
    // initial non-linear system
    MR_INIT_INV_PIPE_RHO = 3,
    MR_INIT_INV_VALVE_RHO = 4,
    MR_INIT_INV_VALVE_DP0 = 5,
    MR_INIT_INV_VALVE_KV = 6,
    MR_INIT_INV_VALVE_RHO0 = 7,
    MR_INIT_RHO_VFLOW = 8,           // valve.medium.rho*W[62]
    MR_INIT_VFLOW_KV = 9,            // W[62]/valve.Kv
    MR_INIT_ABS_VFLOW_KV = 10,
    MR_INIT_RELATION1 = 11,          // relation 1 as 0 or 1
    MR_INIT_FLOW_POSITIVE = 12,      // (W[13] >= 0) of block 15
    MR_INV_PUMP_WNOMINAL = 13,       // 1/idealPump.wNominal
    MR_SPEED_RATIO = 14,             // der(speed.phi)/idealPump.wNominal
    // mixed system of the simulation
    MR_PREVIOUS_SOLUTION = 16,       // 8 values: W[97], W[31], W[30], W[61], W[62], W[13], W[98], W[118]
    MR_OLD_DIFFERENCE = 24,          // 2 values: relation differences before the step
    MR_VALVE_Y_MIN = 26,             // min(valve.y1, valve opening)
    MR_INV_VALVE_KV1 = 27,           // 1/valve.Kv1
    MR_ABS_DER_SPEED = 28,           // abs(der(speed.phi)) of the last residual evaluation
    MR_PUMP_IDLE = 29,               // abs(der(speed.phi)) < 1e-60 of the last residual evaluation
    MR_INV_PIPE_RHO = 30,
    MR_INV_VALVE_RHO = 31,
    MR_INV_VALVE_DP0 = 32,
    MR_INV_VALVE_RHO0 = 33,
    MR_INV_VALVE_KV = 34,
    MR_RHO_VFLOW = 35,               // valve.medium.rho*W[62]
    MR_VFLOW_KV = 36,                // W[62]/valve.Kv
    MR_ABS_VFLOW_KV = 37,
    MR_FLOW_POSITIVE = 38,           // d = (W[13] >= 0)
    MR_FLOW_UPSTREAM = 39,           // u = (1 + W[13] > 1)
    MR_INV_PIPE_CP = 40,
    MR_INV_PUMP_CP = 41,
    MR_INV_VALVE_CP = 42,
    MR_PUMP_IDLE_L3 = 43,            // idle flag used at level 3
    MR_DISCRETEEXPR_0 = 44,          // pipe.V_flow > 0.1
    MR_DISCRETEEXPR_1 = 45,          // pipe.V_flow < -0.1 (while discreteexpr_0 is false)
};

// ---- non-linear workspaces (mdNonlinear) --------------------------------------------
// Both systems have one unknown. Per system: x, f, J (1x1), f0, saved x, saved
// f, a spare start value, then the solver's double work array.
enum {
    NL_UNKNOWNS = 1,
    NL_X = 0,
    NL_F = 1,
    NL_J = 2,
    NL_F0 = 3,
    NL_SAVED_X = 4,
    NL_SAVED_F = 5,
    NL_SPARE = 6,
    NL_WORK = 7,
    NL_WORK_LENGTH = nonlinearWorkLength(NL_UNKNOWNS),
    NL_SYSTEM_SIZE = NL_WORK + NL_WORK_LENGTH,
    NL_INT_WORK_LENGTH = nonlinearIntWorkLength(NL_UNKNOWNS),
};
static_assert(int(VANTREL_NNONLINEAR_SYSTEMS) * int(NL_SYSTEM_SIZE) <= int(VANTREL_NNONLINEAR_DOUBLES),
              "the non-linear area holds both systems");
inline double *vantrelSystemDoubles(ModelData *md, int system) { return mdNonlinear(md) + (system - 1) * NL_SYSTEM_SIZE; }

// ---- modelIntegers -------------------------------------------------------------------
enum {
    MI_INT_WORK = 0,                 // 21 int32 per system, system 1 first
    MI_SOLVED_IN_RUN = 42,           // 2 markers compared with initCallCount
    MI_SAVED_STATE = 44,             // 2 saved-state flags of the linearisation
};
static_assert(int(MI_INT_WORK) + int(VANTREL_NNONLINEAR_SYSTEMS) * int(NL_INT_WORK_LENGTH) <= int(MI_SOLVED_IN_RUN),
              "the solvers' integer work arrays end before the markers");
inline int32_t *vantrelSystemIntWork(ModelData *md, int system) { return mdModelIntegers(md) + MI_INT_WORK + (system - 1) * NL_INT_WORK_LENGTH; }
// The solver's arrays of a system, the work arrays sized from its number of
// unknowns.
inline NonlinearSystemArrays vantrelSystemArrays(ModelData *md, int system) {
    double *nl = vantrelSystemDoubles(md, system);
    return {&nl[NL_X], &nl[NL_F], &nl[NL_J], &nl[NL_WORK], vantrelSystemIntWork(md, system)};
}

// ---- modelFlags: time-event relation memories at 1..4 (slot 0 free) ---------------------
enum {
    MF_SPEED_RAMP_START = 1,
    MF_SPEED_RAMP_END = 2,
    MF_VALVE_RAMP_START = 3,
    MF_VALVE_RAMP_END = 4,
};

// ---- recordedValues (second restore set) ----------------------------------------------
enum {
    REC_VALVE_KV = 0,
    REC_PUMP_VFLOW = 1,
    REC_VALVE_H = 2,
    REC_DER_PIPE_T = 3,
    REC_DER_CAPACITOR_T = 4,
    REC_PUMP_T = 5,
    REC_PUMP_TAU = 6,
    REC_VALVE_T = 7,
};
inline double *vantrelRecorded(ModelData *md) { return mdRestoreSet(md, 1); }

// ---- parts -----------------------------------------------------------------------------
void modelEvaluateParts(DSBLOCK_PARAMS);
void modelEvaluatePart1(DSBLOCK_PARAMS);

// Relation 1 "pipe.V_flow > 0.1" and relation 2 "pipe.V_flow < -0.1" at the
// present W[98]; the result is the relation's value (0 or 1).
double vantrelRelation1(ModelData *md, double *W, double *Z, int32_t *IUSER);
double vantrelRelation2(ModelData *md, double *W, double *Z, int32_t *IUSER);

// The speed ramp (time-event memories 1 and 2) and the valve ramp (3 and 4):
// the ramp's value at the present time.
double vantrelSpeedRamp(ModelData *md, double *DP, double *DUSER, int32_t *IUSER);
double vantrelValveRamp(ModelData *md, double *DP, double *DUSER, int32_t *IUSER);

// Valve characteristic c of valve.Kv = c*valve.Kv1.
double vantrelValveCharacteristic(double *DP, double *W);

// ---- guards ----------------------------------------------------------------------------
// A: start of the initialisation.
inline int32_t guardStart(ModelData *md) {
    if (md->initializing == 1) {
        md->eventIterationRequest = 1;
        return md->eventPhase < EVENT_PHASE_NEXT_PASS;
    }
    return 0;
}
// A-h.
inline int32_t guardStartHomotopy(ModelData *md) {
    int32_t g = guardStart(md);
    return g && (md->homotopyActive == 0 || md->homotopyLambda <= 0);
}
// B: parameters of the initialisation.
inline int32_t guardInitParameters(ModelData *md, int32_t *IUSER) {
    if (md->initializing == 1 && IUSER[IUSER_INIT_PARAMETERS_DONE] == 0) {
        md->eventIterationRequest = 1;
        return 1;
    }
    return 0;
}
// B-h.
inline int32_t guardInitParametersHomotopy(ModelData *md, int32_t *IUSER) {
    int32_t g = guardInitParameters(md, IUSER);
    return g && (md->homotopyActive == 0 || md->homotopyLambda <= 0) && md->eventPhase < EVENT_PHASE_NEXT_PASS;
}
// I: initial call.
inline int32_t guardInitialCall(ModelData *md) {
    if (md->initializing == 1) {
        md->eventIterationRequest = 1;
        return 1;
    }
    return 0;
}
// P: parameters changed.
inline int32_t guardParameters(ModelData *md) {
    return md->parametersChanged != 0 && (md->homotopyActive == 0 || md->homotopyLambda == 0);
}
// P0.
inline int32_t guardParametersAlways(ModelData *md) { return md->parametersChanged != 0; }
// L1 to L3: evaluation level k.
inline int32_t guardLevel(ModelData *md, int32_t *demand, int32_t *level, int32_t k) {
    return ((*demand >= k && *level < k) || md->eventEvaluation != 0 || *demand == 4) && md->eventPhase != -1;
}

// ---- checked operations ---------------------------------------------------------------
inline double checkedDivide(double numerator, const char *numeratorText, double denominator,
                            const char *denominatorText) {
    if (denominator == 0) reportDivisionByZero(numeratorText, numerator, denominatorText, denominator);
    return numerator / denominator;
}
inline double checkedReciprocal(double denominator, const char *denominatorText) {
    if (denominator == 0) reportReciprocalByZero(denominatorText, denominator);
    return 1.0 / denominator;
}

// Parameter-coefficient scalar equation a*x = b.
inline void solveScalarParameter(double *x, double b, double a, const char *xText, const char *bText,
                                 const char *aText) {
    if (a != 0)
        *x = b / a;
    else
        reportSingularScalarSystem(xText, bText, aText, b, a, 3);
}
// Variable-coefficient scalar equation a*x = b: with a = b = 0 x keeps its value.
inline void solveScalarVariable(double *x, double b, double a, const char *xText, const char *bText,
                                const char *aText, int32_t *IUSER) {
    if (a != 0)
        *x = b / a;
    else if (b != 0)
        reportSingularScalarSystem(xText, bText, aText, b, a, 2);
    else if (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_SINGULAR_CONSISTENT)
        warnSingularScalarSystem(xText, *x);
}

inline double signOf(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
