// Second half of the level-1 block: the inputs of the electric-power map
// limited to its range and the map's value, the heating-curve set-point with
// its summer cut-off, the two-point controller of the supply temperature,
// the switch of the speed set-point from request and safety conditions, the
// speed set-point nSet and the output Y[0].
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_equations.h"
#include "korbisan2_level1.h"
#include "korbisan2_level1_texts.h"
#include "solvers/builtins.h"
#include "solvers/relations.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

#define K2_U1 K2_PERFORMANCE "Qdot_ConTable.u1"
#define K2_U2 K2_PERFORMANCE "Qdot_ConTable.u2"
#define K2_LIMITER1 K2_PERFORMANCE "P_eleTable.limiter1."
#define K2_LIMITER2 K2_PERFORMANCE "P_eleTable.limiter2."
#define K2_POWER_TABLE K2_PERFORMANCE "P_eleTable.combiTable2D."
#define K2_TSET K2_CONTROLS "heatCurve.TSet"
#define K2_BANDWIDTH K2_CONTROLS "ConvTSetToNSet.onOffController.bandwidth"
#define K2_NOUT K2_CONTROLS "nOut"
#define K2_SWITCH K2_ON_OFF "swinOutnSet.u2"

const char *const kPowerStatement = "Modelica.Blocks.Tables.Internal.getTable2DValue(\n" K2_POWER_TABLE
                                    "tableID, \n" K2_POWER_TABLE "u1, \n" K2_POWER_TABLE "u2)";
const char *const kHeatingCurveStatement = K2_CONTROLS
    "heatCurve.HeatingCurveFunction_Unique19(TDryBul, 293.15, " K2_CONTROLS "heatCurve.isDay)";

enum { PRE_CONTROLLER_ON = 7 };   // discrete variable onOffController.y

double asFlag(bool value) { return value ? 1.0 : 0.0; }

// Relations with memory are evaluated at every call: between events they can
// still change value when the difference has moved far enough (the relation
// service decides), and they write their crossing pair themselves.
bool memoryRelation(ModelData *md, double *Z, const int32_t *IUSER, const int32_t *demand, int k, double a,
                    double b, RelationOperator op, const char *text, const char *differenceText) {
    double *const fields = relationFields(md, k);
    fields[REL_SCALE * kRelationStride] = a > 1 ? a : (-a > 1 ? -a : 1);
    fields[REL_DIFFERENCE * kRelationStride] = a - b;
    const int side = op == RelationOperator::GreaterOrEqual || op == RelationOperator::Less ? 1 : 0;
    const int sense = op == RelationOperator::GreaterOrEqual || op == RelationOperator::LessOrEqual ? 1 : 0;
    return relationEventMemory(md, text, differenceText, Z, k, *demand == DEMAND_CROSSINGS ? 1 : 0, modelTime(md),
                               IUSER[IUSER_LOG_FLAGS], side, sense) != 0;
}

// Both map inputs kept inside the map's range; a value on a bound is not
// limited (strict comparisons), and the lower bound is not looked at while
// the upper one limits.
void powerMapValue(ModelData *md, const double *X, double *W, double *Z, const int32_t *IUSER,
                   const int32_t *demand) {
    W[790] = X[13] - 273.15;
    if (memoryRelation(md, Z, IUSER, demand, 86, W[790], W[952], RelationOperator::Greater,
                       K2_RELATION(K2_U1, ">", K2_LIMITER1 "uMax"), K2_MEMORY_DIFFERENCE(K2_U1, K2_LIMITER1 "uMax")))
        W[910] = W[952];
    else
        W[910] = memoryRelation(md, Z, IUSER, demand, 87, W[790], W[953], RelationOperator::Less,
                                K2_RELATION(K2_U1, "<", K2_LIMITER1 "uMin"),
                                K2_MEMORY_DIFFERENCE(K2_U1, K2_LIMITER1 "uMin"))
                     ? W[953]
                     : W[790];

    W[791] = X[11] - 273.15;
    if (memoryRelation(md, Z, IUSER, demand, 88, W[791], W[958], RelationOperator::Greater,
                       K2_RELATION(K2_U2, ">", K2_LIMITER2 "uMax"), K2_MEMORY_DIFFERENCE(K2_U2, K2_LIMITER2 "uMax")))
        W[911] = W[958];
    else
        W[911] = memoryRelation(md, Z, IUSER, demand, 89, W[791], W[959], RelationOperator::Less,
                                K2_RELATION(K2_U2, "<", K2_LIMITER2 "uMin"),
                                K2_MEMORY_DIFFERENCE(K2_U2, K2_LIMITER2 "uMin"))
                     ? W[959]
                     : W[791];

    beginStatement(kPowerStatement);
    W[877] = getTable2DValue(externalObjectOf(tableIdOf(W[951], kPowerStatement)), W[910], W[911]);
    endStatement();
}

// Heating curve by day or night; at an outdoor temperature of 20 degC and
// above the set-point is the room temperature (no heating).
void heatingCurve(ModelData *md, const double *U, double *W, double *Z, const int32_t *IUSER) {
    beginStatement(kHeatingCurveStatement);
    W[3309] = heatingCurveFunctionUnique19(U[0], 293.15, toInt(W[3391]));
    endStatement();
    W[3308] = korbisan2Relation(md, Z, IUSER, 66, U[0], 293.15, RelationOperator::GreaterOrEqual,
                                "TDryBul >= 293.15", "(TDryBul)-(293.15)")
                  ? 293.15
                  : 273.15 + W[3309];
}

// Two-point control: on below TSet - bandwidth/2, and then on until TSet +
// bandwidth/2 is reached.
void twoPointController(ModelData *md, const double *X, double *W, double *Z, const int32_t *IUSER) {
    auto belowUpper = [&] {
        return korbisan2Relation(md, Z, IUSER, 67, X[29], W[3308] + W[3409] / 2, RelationOperator::Less,
                                 K2_RELATION("senT_a1.T", "<", K2_TSET "+" K2_BANDWIDTH "/2"),
                                 K2_DIFFERENCE("senT_a1.T", K2_TSET "+" K2_BANDWIDTH "/2"));
    };
    auto belowLower = [&] {
        return korbisan2Relation(md, Z, IUSER, 68, X[29], W[3308] - W[3409] / 2, RelationOperator::Less,
                                 K2_RELATION("senT_a1.T", "<", K2_TSET "-" K2_BANDWIDTH "/2"),
                                 K2_DIFFERENCE("senT_a1.T", K2_TSET "-" K2_BANDWIDTH "/2"));
    };
    const bool on = (discretePre(md)[PRE_CONTROLLER_ON] != 0 && belowUpper()) || belowLower();
    W[3408] = asFlag(on);
}

// Which of the four cases lets the set-point through: stay off, stay on,
// switch off after the minimum run time, switch on after the lock time and
// within the start limit.
void setPointSwitch(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    W[3394] = asFlag(W[3408] != 0 && W[3405] != 0);
    W[3095] = W[3394] != 0 ? 1.0 : 0.0;
    W[2809] = asFlag(korbisan2Relation(md, Z, IUSER, 70, W[3095], 1e-15, RelationOperator::Greater,
                                       K2_RELATION(K2_NOUT, ">", "1E-15"), K2_DIFFERENCE(K2_NOUT, "1E-15")));
    W[2842] = asFlag(W[2809] == 0);

    W[2849] = asFlag(W[2842] != 0 && W[2834] != 0);
    W[2850] = asFlag(W[2809] != 0 && W[2814] != 0);
    W[2810] = asFlag(W[2814] != 0 && W[2842] != 0);
    W[2851] = asFlag(W[2810] != 0 && W[2811] != 0);
    W[2843] = asFlag(W[2834] != 0 && W[2809] != 0);
    W[2852] = asFlag(W[2841] != 0 && W[2843] != 0);

    W[2847] = asFlag(anyFlagTrue(&W[2849], 4));
}

// nSet = (if switch then nOut else 0) + (if switch then 0 else 1) * (if
// inside the envelope then nSet else 0), solved for nSet. With neither case
// switching inside the envelope the equation leaves nSet free: it keeps the
// last accepted value.
void speedSetPoint(ModelData *md, double *W, const int32_t *IUSER) {
    W[2584] = extrapolationLast(md)[0];
    const double a = W[2847] == 0 ? 1 : 0;
    const double inside = W[2585] != 0 ? 1 : 0;
    const double d = 1.0 - a * inside;
    const double r = W[2847] != 0 ? W[3095] : 0.0;
    if (d != 0 || d != d) {
        W[2584] = r / d;
    } else if (r != 0 || r != r) {
        reportSingularScalarSystem(
            K2_ENVELOPE "nSet", "smooth(1, (if " K2_SWITCH " then " K2_NOUT " else 0.0))",
            "1.0-smooth(0, (if " K2_SWITCH " then 0.0 else 1.0))*smooth(0, (if " K2_ENVELOPE
            "swiErr.u2 then 1.0 else 0.0))",
            r, d, 2);
    } else if (IUSER[IUSER_LOG_FLAGS] & 0x1000) {
        warnSingularScalarSystem(K2_ENVELOPE "nSet", W[2584]);
    }
}

}  // namespace

void speedSetPointAndOutput(DSBLOCK_PARAMS) {
    powerMapValue(md, X, W, Z, IUSER, demand);
    heatingCurve(md, U, W, Z, IUSER);
    twoPointController(md, X, W, Z, IUSER);
    setPointSwitch(md, W, Z, IUSER);
    speedSetPoint(md, W, IUSER);

    W[1296] = W[2585] != 0 ? W[2584] : 0;
    Y[0] = W[1296] * W[877];

    W[3407] = W[3308];
    W[3398] = W[3308];
    W[3400] = Y[0];
    W[776] = Y[0];
    W[2796] = W[2689];
    W[2793] = W[2688];
    W[912] = W[877];
    W[957] = W[790];
    W[963] = W[791];
}

}  // namespace korbisan2
