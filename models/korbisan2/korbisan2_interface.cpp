// The heat-pump model's face towards the runtime: dimensions, start values,
// the discrete-change check with the extrapolation history, and the homotopy
// save and restore.
#include <algorithm>
#include <cmath>

#include "korbisan2_model.h"
#include "korbisan2_variables.h"
#include "solvers/builtins.h"
#include "support/messages.h"

// Delegates the eleven shared counts and sets both extra counts to zero.
void modelDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                     int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                     int32_t *zero2, int32_t *nExtra1, int32_t *nExtra2) {
    modelRuntimeDimensions(nX, unread, nU, nY, nW, nDP, nSP, nCrossingControl, nRelations, zero1, zero2);
    *nExtra1 = 0;
    *nExtra2 = 0;
}

// The second output is always 2, and the last two are always 0.
void modelRuntimeDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                            int32_t *nDP, int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations,
                            int32_t *zero1, int32_t *zero2) {
    *nX = KORBISAN2_NX;
    *unread = 2;
    *nU = KORBISAN2_NU;
    *nY = KORBISAN2_NY;
    *nW = KORBISAN2_NW;
    *nDP = KORBISAN2_NDP;
    *nSP = KORBISAN2_NSP;
    *nCrossingControl = KORBISAN2_NCROSSING_PAIRS;
    *nRelations = KORBISAN2_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

void modelOutputDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                           int32_t *nDP, int32_t *nRelations, int32_t *zero1, int32_t *zero2) {
    *nX = KORBISAN2_NX;
    *unread = 2;
    *nU = KORBISAN2_NU;
    *nY = KORBISAN2_NY;
    *nW = KORBISAN2_NW;
    *nDP = KORBISAN2_NDP;
    *nRelations = KORBISAN2_NRELATIONS;
    *zero1 = 0;
    *zero2 = 0;
}

// The flag count is reported as the number of time relations minus one.
void modelDataDimensions(int32_t *nRelations, int32_t *nModelFlagsMinus1, int32_t *zero,
                         int32_t *nExternalObjects, int32_t *nStringVariables, int32_t *nModelReals,
                         int32_t *further, int32_t *nNonlinearSystems, int32_t *nDiscrete, int32_t *nRestore) {
    *nRelations = KORBISAN2_NRELATIONS;
    *nModelFlagsMinus1 = KORBISAN2_NTIME_RELATIONS - 1;
    *zero = 0;
    *nExternalObjects = KORBISAN2_NEXTERNAL_OBJECTS;
    *nStringVariables = KORBISAN2_NSTRING_VARIABLES;
    *nModelReals = KORBISAN2_NMODEL_DOUBLES;
    *further = KORBISAN2_NWHEN_STATES;
    *nNonlinearSystems = KORBISAN2_NNONLINEAR_SYSTEMS;
    *nDiscrete = KORBISAN2_NDISCRETE;
    *nRestore = KORBISAN2_NEXTRAPOLATED;
}

// The start values and defaults come from the variable table, the one place
// they are written (the model description takes them from there too).
static_assert(korbisan2::kStateCount == KORBISAN2_NX && korbisan2::kParameterCount == KORBISAN2_NDP &&
                  korbisan2::kInputCount == KORBISAN2_NU,
              "the variable table and the model's counts disagree");

// Copies table defaults into each array that is non-null; the static_assert above guarantees the
// sizes match the model's counts, so each copy fills its array exactly.
void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t a,
                  int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, void *information) {
    // SP and QiErr are never written: the model has no string parameters and
    // declaring cannot fail.
    if (X) std::copy(korbisan2::kStateStarts.begin(), korbisan2::kStateStarts.end(), X);
    if (DP) std::copy(korbisan2::kParameterDefaults.begin(), korbisan2::kParameterDefaults.end(), DP);
    if (U) std::copy(korbisan2::kInputStarts.begin(), korbisan2::kInputStarts.end(), U);
}

// ---- discrete-change check --------------------------------------------------------------

const DiscreteVariable korbisan2DiscreteVariables[KORBISAN2_NDISCRETE] = {
    {"heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.onOffController.y", 3408, 7, true, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.daysSinceEpoch", 3381, 17, false, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.epochLastMonth", 3383, 14, true, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.firstDaySampling", 3389, 16, false, 1},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.firstHourSampling", 3388, 3, false, 1},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.hour", 3318, 4, false, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.month", 3316, 15, true, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.weekDay", 3320, 18, false, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.year", 3315, 13, false, 0},
    {"heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.yearIndex", 3382, 0, true, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.antiFreeze.disErr.y", 2865, 12, false, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.disErr.y", 2488, 10, false, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.onOffController.pre1.u", 2813, 5, true, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.onOffController.runPerHouBoundary.intToReal.y", 2827, 1, true,
     0},
    {"heatPumpSystem.hPSystemController.safetyControl.onOffController.runPerHouBoundary.triggeredAdd.y", 2820, 6,
     false, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.lessUpp.y", 2794, 2, true, 0},
    {"heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.disErr.y", 2595, 11, false, 0},
    {"timTab.nextTimeEvent", 83, 8, true, 0},
    {"timTab.nextTimeEventScaled", 84, 9, true, 0},
};

namespace {

// The extrapolation history: the value recorded for entry j, the one recorded
// instead during a repeated initialisation (repeatInitialization 1), and
// whether it follows the level-3 solution times (group B).
struct ExtrapolatedValue {
    enum Source { W_SLOT, F_SLOT } source;
    // Index into W or F, chosen by source.
    int32_t slot;
    bool repeatFromW;     // during a repeated initialisation: W[repeatSlot], else repeatValue
    int32_t repeatSlot;
    // Recorded during a repeated initialisation when repeatFromW is false.
    double repeatValue;
    // Level-3 entries roll with timesB, and during a step they keep their last value.
    bool level3;
    // Computed by an evaluation for the event indicators alone too.
    bool withIndicators;
};

// Entries 8 and 9 record W[55] and W[26] during a repeated initialisation; part 11 derives W[55]
// from W[26]. Only entry 4 is skipped by an indicators-only evaluation.
const ExtrapolatedValue kExtrapolated[KORBISAN2_NEXTRAPOLATED] = {
    {ExtrapolatedValue::W_SLOT, 2584, false, 0, 0.0, false, true},
    {ExtrapolatedValue::W_SLOT, 1878, false, 0, 0.0, false, true},
    {ExtrapolatedValue::W_SLOT, 632, false, 0, 83680.0, false, true},
    {ExtrapolatedValue::F_SLOT, 27, false, 0, 0.0, false, true},
    {ExtrapolatedValue::W_SLOT, 38, false, 0, 0.0, false, false},
    {ExtrapolatedValue::W_SLOT, 1487, false, 0, 0.0, false, true},
    {ExtrapolatedValue::W_SLOT, 630, false, 0, 83680.0, false, true},
    {ExtrapolatedValue::F_SLOT, 28, false, 0, 0.0, false, true},
    {ExtrapolatedValue::W_SLOT, 36, true, 55, 0.0, true, true},
    {ExtrapolatedValue::W_SLOT, 35, true, 26, 0.0, true, true},
};

double recordedValue(const ExtrapolatedValue &e, ModelData *md, const double *F, const double *W) {
    // A repeated initialisation overrides source entirely.
    if (repeatInitialization(md) == 1) return e.repeatFromW ? W[e.repeatSlot] : e.repeatValue;
    return e.source == ExtrapolatedValue::F_SLOT ? F[e.slot] : W[e.slot];
}

bool eventLogging(ModelData *md, const int32_t *IUSER) {
    const int32_t flags = IUSER[IUSER_LOG_FLAGS];
    // Needs the events flag; during the initial call it also needs the initialisation flag.
    return (flags & LOG_FLAG_EVENTS) && (initialCall(md) == 0 || (flags & LOG_FLAG_EVENTS_INITIALIZATION));
}

}  // namespace

void checkDiscreteChanges(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                          double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                          ModelData *md, int32_t kind, int32_t stepFlag) {
    const bool initial = initialCall(md) != 0;
    const int32_t phase = md->eventPhase;

    // 1. Discrete variables against their pre values.
    if ((initial || md->eventEvaluation != 0 || phase == 5) && (kind != 2 || phase == 2 || phase == 0)) {
        double *pre = discretePre(md);
        for (const DiscreteVariable &v : korbisan2DiscreteVariables) {
            const double value = W[v.w];
            // Initial reset: pre takes the declared start value, and entries that ask for
            // iteration force another pass even without a change.
            if (initial && (phase == 0 || (kind == 0 && phase == 2))) {
                pre[v.pre] = v.preStart;
                if (v.asksIteration) iterateAgain(md) = 1;
            } else if ((value != pre[v.pre] || std::isnan(value) || std::isnan(pre[v.pre])) &&
                       (initial || phase != 5 || kind != 0)) {
                if (v.asksIteration) iterateAgain(md) = 1;
                if (eventLogging(md, IUSER)) logDiscreteChange(v.name, value, modelTime(md));
                // Outside the initial call, kind 1 in phases 2, 3 and 5 reports the change but
                // leaves pre untouched.
                if (!(!initial && kind == 1 && (phase == 2 || phase == 3 || phase == 5))) pre[v.pre] = value;
            }
        }
        if (kind == 0 && phase == 3 && (IUSER[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS))
            logMessage("Iterating to find consistent restart conditions.");
    }

    // 2. History of the iteration values the simulation systems extrapolate
    // their start values from (IUSER[12] is 0 at every call).
    if (stepFlag || initial || (md->eventEvaluation != 0 && kind != 0) ||
        (IUSER[IUSER_MODEL_WORD4] == 0 && IUSER[IUSER_LINEARIZATION] == 0 && kind != 0)) {
        double *timesA = extrapolationTimes(md);
        double *timesB = extrapolationTimesLevel3(md);
        // Times roll only when time has moved past the last record. For example, {0, 1} at time
        // 1.5 becomes {1, 1.5}; at time 1 nothing rolls and timesA[1] is rewritten with 1.
        const bool rollA = (stepFlag || (md->eventEvaluation != 0 && IUSER[IUSER_MODEL_WORD4] != 0)) &&
                           *time > timesA[1];
        const bool rollB = !stepFlag && md->eventEvaluation != 0 && IUSER[IUSER_MODEL_WORD4] != 0;
        if (rollA) timesA[0] = timesA[1];
        if (rollB) timesB[0] = timesB[1];
        timesA[1] = *time;
        // Level-3 times ignore steps and advance only on non-step calls.
        if (!stepFlag) timesB[1] = *time;
        double *previous = extrapolationPrevious(md);
        double *last = extrapolationLast(md);
        // An entry such an evaluation has not computed keeps what it holds.
        const bool alone = indicatorsAlone(md, IUSER);
        // Unrolled, each entry's properties are constants of the code: a
        // right-hand side between events pays its ten copies and no lookups.
#pragma GCC unroll 16
        for (int j = 0; j < KORBISAN2_NEXTRAPOLATED; ++j) {
            const ExtrapolatedValue &e = kExtrapolated[j];
            if (alone && !e.withIndicators) continue;
            // Values shift to previous under the same roll decision as their time array, keeping
            // times and values paired.
            if (e.level3 ? rollB : rollA) previous[j] = last[j];
            if (!e.level3 || !stepFlag) last[j] = recordedValue(e, md, F, W);
        }
    }

    // 3. and 4. At the end of an event pass the when-conditions and the
    // time-event slots roll over.
    if (md->eventEvaluation != 0 &&
        ((kind != 0 && (phase == 0 || phase == 4)) || (kind == 0 && (phase == 3 || phase == 4)))) {
        // The current conditions become the pre values before the copy below; for kind 0 in phases
        // 3 and 4, both arrays therefore end up equal.
        std::copy(conditionNow(md), conditionNow(md) + KORBISAN2_NCONDITIONS, conditionPre(md));
        for (int s = 0; s < KORBISAN2_NTIME_EVENT_SLOTS; ++s) {
            mdTimeEventCurrent(md)[s] = mdTimeEventNext(md)[s];
            mdTimeEventPreActive(md)[s] = mdTimeEventActive(md)[s];
        }
    }
    // For kind 0 in any event pass, the current conditions are reset to the pre values.
    if (md->eventEvaluation != 0 && kind == 0)
        std::copy(conditionPre(md), conditionPre(md) + KORBISAN2_NCONDITIONS, conditionNow(md));
}

// ---- homotopy save and restore ------------------------------------------------------------

// The iteration variables of the first initialisation system and two of the
// later ones.
const int32_t korbisan2HomotopySaved[KORBISAN2_NHOMOTOPY_SAVED] = {481, 475, 474, 473, 492, 1487, 1878};

void homotopySaveRestore(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP, int32_t *LP,
                         double *F, double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **SP,
                         ModelData *md, int32_t flag) {
    double *set1 = homotopySaveSet(md, 1);
    double *set2 = homotopySaveSet(md, 2);
    for (int i = 0; i < KORBISAN2_NHOMOTOPY_SAVED; ++i) {
        double &w = W[korbisan2HomotopySaved[i]];
        // A nonzero flag saves into set 1. A zero flag restores from set 2 when homotopyRestore is
        // set, and otherwise saves into set 2; set 1 is never read here.
        if (flag != 0)
            set1[i] = w;
        else if (md->homotopyRestore)
            w = set2[i];
        else
            set2[i] = w;
    }
}
