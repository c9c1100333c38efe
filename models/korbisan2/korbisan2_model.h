// Generated model code of the heat-pump heating (model class Korbisan): counts,
// where the model's memories live inside ModelData, the names the equations
// use for the runtime's words, the block guards and small fixed helpers.
#pragma once

#include <cstdint>

#include "support/integer_conversion.h"   // truncateToIndefiniteInt32: the model's int(x)
#include "modeldata/model_seam.h"

// ---- counts ------------------------------------------------------------------------
enum {
    KORBISAN2_NX = 30,
    KORBISAN2_NU = 1,
    KORBISAN2_NY = 1,
    KORBISAN2_NW = 3475,
    KORBISAN2_NDP = 525,
    KORBISAN2_NSP = 0,
    KORBISAN2_NCROSSING_PAIRS = 95,   // crossing pairs handed to crossing-step control
    KORBISAN2_NRELATIONS = 96,        // Z holds two crossing functions per relation
    KORBISAN2_NDELAYS = 6,
    KORBISAN2_DELAY_LINE_SIZE = 20000,
    KORBISAN2_NMODEL_DOUBLES = 437,
    KORBISAN2_NMODEL_INTEGERS = 123,
    KORBISAN2_NWHEN_STATES = 76,
    KORBISAN2_NDISCRETE = 19,         // discrete variables of checkDiscreteChanges
    KORBISAN2_NEXTRAPOLATED = 10,     // iteration values kept for extrapolation
    KORBISAN2_NCONDITIONS = 14,       // when-condition memories
    KORBISAN2_NTIME_RELATIONS = 2,
    KORBISAN2_NTIME_EVENT_SLOTS = 4,
    KORBISAN2_NEXTERNAL_OBJECTS = 4,
    KORBISAN2_NSTRING_VARIABLES = 14,
    KORBISAN2_NNONLINEAR_SYSTEMS = 5,
    KORBISAN2_NHOMOTOPY_SAVED = 7,
    KORBISAN2_NCONSTANT_BLOCK_STORES = 275,
    KORBISAN2_NCONSTANT_PART_STORES = 1374,
    KORBISAN2_NCONSTANT_PART5_STORES = 18,
    KORBISAN2_NINITIAL_START_STORES = 36,
    KORBISAN2_NDISCRETE_START_STORES = 16,
};

// ---- the runtime's words under the names the equations use --------------------------
// The equations were written against these names; each is one word of the
// runtime's ModelData. Where a behaviour differs, the runtime's holds.
inline double &modelTime(ModelData *md) { return md->time; }
inline int32_t &initialCall(ModelData *md) { return md->initializing; }
inline int32_t &iterateAgain(ModelData *md) { return md->eventIterationRequest; }
inline int32_t &globalHomotopy(ModelData *md) { return md->homotopyActive; }
inline int32_t &repeatInitialization(ModelData *md) { return md->secondPhase; }
inline int32_t &eventIterationCount(ModelData *md) { return md->eventIterationPass; }
inline int32_t &initializationCount(ModelData *md) { return md->initCallCount; }
inline int32_t &discreteChanged(ModelData *md) { return md->discreteChangeFlag; }
inline int32_t &memoryChanged(ModelData *md) { return md->memoryRelationChange; }

// ---- the model's areas inside ModelData ---------------------------------------------
// modelDoubles and whenState share the runtime's modelReals area: the
// model's hidden doubles first, its 76 discrete state values behind them. So
// both are cleared by resetModelData and carried by FMU states with the block.
inline double *modelDoubles(ModelData *md) { return mdModelReals(md); }
inline int32_t *modelIntegers(ModelData *md) { return mdModelIntegers(md); }
inline double *whenState(ModelData *md) { return mdModelReals(md) + KORBISAN2_NMODEL_DOUBLES; }
inline double *discretePre(ModelData *md) { return mdDiscretePre(md, 0); }
// The driver copies condition set 1 into set 0 when an event iteration ends:
// the model writes conditionNow (set 1) and reads conditionPre (set 0).
inline int32_t *conditionPre(ModelData *md) { return mdConditionMemory(md, 0); }
inline int32_t *conditionNow(ModelData *md) { return mdConditionMemory(md, 1); }
// The second hysteresis word of a relation, which the relation services keep
// beside its epsilon; rounding events keep their hysteresis width there.
inline double *relationEpsilonLast(ModelData *md) { return mdRelNominalEpsilon(md); }
// The memories of the time-event relations are the runtime's model flags.
inline int32_t *timeRelationMemory(ModelData *md) { return mdModelFlags(md); }
// The extrapolation history: the values at the earlier solution time in
// restore set 0, at the later one in restore set 1 (the set the driver puts
// back after a rejected step); their times are the A and C time pairs, which
// the driver sets to -1e33 at each initial call.
inline double *extrapolationPrevious(ModelData *md) { return mdRestoreSet(md, 0); }
inline double *extrapolationLast(ModelData *md) { return mdRestoreSet(md, 1); }
inline double *extrapolationTimes(ModelData *md) { return md->modelTimesA; }
inline double *extrapolationTimesLevel3(ModelData *md) { return md->modelTimesC; }
// homotopySaveSet1/2[i] (i = 0..6); the runtime's sets keep their entry 0 free.
inline double *homotopySaveSet(ModelData *md, int set) { return mdHomotopySaved(md, set) + 1; }

// ---- block guards -------------------------------------------------------------------
// Each returns the value the block stores in blockActive; the terms are
// evaluated left to right and stop at the first false one, so iterateAgain is
// set only when the initial-call (or start-value) term is reached and true.

// Holds during a repeated initialisation, or in an initial call (which then
// asks for a further event-iteration pass).
inline bool initialCallCondition(ModelData *md) {
    if (repeatInitialization(md) != 0) return true;
    if (initialCall(md) != 1) return false;
    iterateAgain(md) = 1;
    return true;
}

// Start values are written in the second phase of a repeated initialisation,
// or in an initial call unless the host keeps its own (IUSER[10]).
inline bool startValueCondition(ModelData *md, const int32_t *IUSER) {
    if (repeatInitialization(md) != 0) return repeatInitialization(md) == 2;
    if (initialCall(md) != 1 || IUSER[IUSER_INIT_PARAMETERS_DONE] != 0) return false;
    iterateAgain(md) = 1;
    return true;
}

// Lambda tests are floating-point comparisons: a NaN lambda passes neither.
inline bool homotopyAtStart(ModelData *md) { return globalHomotopy(md) == 0 || md->homotopyLambda == 0; }
inline bool homotopyNotStarted(ModelData *md) { return globalHomotopy(md) == 0 || md->homotopyLambda <= 0; }

inline bool parameterGuard(ModelData *md) { return md->parametersChanged != 0 && homotopyAtStart(md); }
inline bool plainParameterGuard(ModelData *md) { return md->parametersChanged != 0; }
inline bool initialGuard(ModelData *md) { return initialCallCondition(md) && md->eventPhase < 3; }
inline bool initialisationGuard(ModelData *md) { return initialGuard(md) && homotopyAtStart(md); }
inline bool initialGuardWithHomotopy(ModelData *md) { return initialGuard(md) && homotopyNotStarted(md); }
inline bool startValueGuard(ModelData *md, const int32_t *IUSER) { return startValueCondition(md, IUSER); }
inline bool startValueGuardWithHomotopy(ModelData *md, const int32_t *IUSER) {
    return startValueCondition(md, IUSER) && homotopyNotStarted(md) && md->eventPhase < 3;
}
inline bool startValueGuardWithoutHostStarts(ModelData *md) {
    if (repeatInitialization(md) != 0) return repeatInitialization(md) == 2;
    if (initialCall(md) != 1) return false;
    iterateAgain(md) = 1;
    return true;
}
// Whether every guard of parts 1 to 17 is false: each of them asks for an
// initial call (initialCall 1), a repeated initialisation or a parameter
// change, and one that is false has no effect. The blocks of those parts
// then only close, and part 10 checks the discrete variables. A block of
// those parts with a guard of another kind needs its condition here.
inline bool initialisationBlocksClosed(ModelData *md) {
    return initialCall(md) != 1 && repeatInitialization(md) == 0 && md->parametersChanged == 0;
}

// Level k runs when a demand of at least k has not reached it yet, at every
// event evaluation and for the crossing functions (demand 4); never before
// the first evaluation (eventPhase -1).
inline bool levelGuard(ModelData *md, int k, const int32_t *demand, const int32_t *level) {
    return ((*demand >= k && *level < k) || md->eventEvaluation != 0 || *demand == DEMAND_CROSSINGS) &&
           md->eventPhase != -1;
}

// An evaluation for the event indicators alone: the integrator's root
// function asks for them between events and keeps no other value of it. It
// computes what a relation reads (the controller of level 1, both pump flows,
// the relations of levels 2 and 3 with their inputs, the medium checks) and
// what a later evaluation takes over from this one: the values the
// extrapolation history records (but the room air's temperature derivative,
// kept there only as the start of an equation whose coefficient never
// vanishes) and the points the continuous delays store. The derivatives, the
// radiator's heat flows and the values kept only for output are left as they
// were. Event, initial and linearisation evaluations compute everything.
inline bool indicatorsAlone(ModelData *md, const int32_t *IUSER) {
    return IUSER[IUSER_INDICATORS_ALONE] != 0 && md->eventEvaluation == 0 && initialCall(md) == 0 &&
           repeatInitialization(md) == 0 && md->jacobianMode == 0 && IUSER[IUSER_LINEARIZATION] == 0 &&
           globalHomotopy(md) == 0;
}

// Opening a block: blockActive takes the guard's value; an initialisation-type
// block that opens starts at level 0, a level-k block at level k.
inline bool openBlock(ModelData *md, bool guard) { return (md->blockActive = guard ? 1 : 0) != 0; }
inline bool openInitialisationBlock(ModelData *md, bool guard, int32_t *level) {
    if (!openBlock(md, guard)) return false;
    *level = 0;
    return true;
}
inline bool openLevelBlock(ModelData *md, int k, int32_t *demand, int32_t *level) {
    if (!openBlock(md, levelGuard(md, k, demand, level))) return false;
    *level = k;
    return true;
}

// ---- part frame ---------------------------------------------------------------------
// A part works only when no restart is pending and QiErr is 0 or -999 (after
// terminate() the parts still run); whatever it did, it leaves a set
// terminateWord in QiErr.
inline bool partMayRun(ModelData *md, const int32_t *QiErr) {
    return md->restartWord == 0 && (*QiErr == QIERR_OK || *QiErr == QIERR_TERMINATED);
}
inline void partExit(ModelData *md, int32_t *QiErr) {
    if (md->terminateWord != 0) *QiErr = md->terminateWord;
}

// ---- relations ------------------------------------------------------------------------
enum class RelationOperator { GreaterOrEqual, Less, LessOrEqual, Greater };
// Whether a change of the relation also marks a discrete change
// (relationEvent) or only asks for another pass (relationEventNoChange).
enum class RelationChange { Discrete, PassOnly };
// The model's block is laid out for the KORBISAN2_NRELATIONS relations its
// descriptor declares: field f of relation k (REL_SCALE, ...) lies at
// relationFields(md, k)[f * kRelationStride], a constant stride rather than
// one looked up from the block's layout words at each access.
constexpr int kRelationStride = KORBISAN2_NRELATIONS + 1;
inline double *relationFields(ModelData *md, int k) {
    return modelDataArea<double>(md, md->offRelationDoubles) + k;
}

// Relation k (1..96) "a op b": sets its scale and difference, decides its
// value with hysteresis at event evaluations, writes its crossing pair
// Z[2k-2], Z[2k-1] and marks it active. Between events the value is the one
// decided at the last event.
// Inline: the model evaluates dozens of relations in every evaluation, and
// between events each is a few stores, cheaper than the call; the decision
// at an event evaluation stays out of line.
void korbisan2RelationEvent(ModelData *md, const int32_t *IUSER, int k, RelationOperator op, const char *relationText,
                            const char *differenceText, RelationChange change);
inline bool korbisan2Relation(ModelData *md, double *Z, const int32_t *IUSER, int k, double a, double b,
                              RelationOperator op, const char *relationText, const char *differenceText,
                              RelationChange change = RelationChange::Discrete) {
    double *const fields = relationFields(md, k);
    fields[REL_SCALE * kRelationStride] = a > 1 ? a : (-a > 1 ? -a : 1);
    fields[REL_DIFFERENCE * kRelationStride] = a - b;
    if (md->eventEvaluation != 0) korbisan2RelationEvent(md, IUSER, k, op, relationText, differenceText, change);
    Z[2 * k - 2] = fields[REL_DIFFERENCE * kRelationStride] - fields[REL_EPSILON * kRelationStride];
    Z[2 * k - 1] = Z[2 * k - 2];
    mdRelActive(md)[k] = 1;
    return mdRelMemory(md)[k] != 0;
}

// ---- literal constants (generated from korbisan2_constants.def) -----------------------
extern const ConstantStore korbisan2ConstantBlock[KORBISAN2_NCONSTANT_BLOCK_STORES];
extern const ConstantStore korbisan2ConstantParts[KORBISAN2_NCONSTANT_PART_STORES];
// The last literal constants, which part 5 stores while the block is still
// open: the media's constants of the volumes and of the air.
extern const ConstantStore korbisan2ConstantPart5[KORBISAN2_NCONSTANT_PART5_STORES];
// Literal start values of an initial call: W slots, and whenState words.
extern const ConstantStore korbisan2InitialStartValues[KORBISAN2_NINITIAL_START_STORES];
extern const ConstantStore korbisan2DiscreteStartValues[KORBISAN2_NDISCRETE_START_STORES];

// ---- discrete variables of checkDiscreteChanges ----------------------------------------
struct DiscreteVariable {
    const char *name;
    int32_t w;            // W slot of the value
    int32_t pre;          // discretePre entry
    bool asksIteration;   // a change asks for a further event-iteration pass
    double preStart;      // pre value at the first pass of an initial call
};
extern const DiscreteVariable korbisan2DiscreteVariables[KORBISAN2_NDISCRETE];
// W slots of the seven iteration values of homotopySaveRestore.
extern const int32_t korbisan2HomotopySaved[KORBISAN2_NHOMOTOPY_SAVED];

// After a parameter change during a run built the table objects again and
// the runtime located the changed time table of `slot`: the heat-gain
// table's next event as the run holds it now (the descriptor's
// timeTableRelocated).
void relocateHeatGainTable(ModelData *md, double *W, int32_t slot, double nextEvent);

// ---- parts -----------------------------------------------------------------------------
void modelEvaluateParts(DSBLOCK_PARAMS);
void modelEvaluatePart1(DSBLOCK_PARAMS);
void modelEvaluatePart2(DSBLOCK_PARAMS);
void modelEvaluatePart3(DSBLOCK_PARAMS);
void modelEvaluatePart4(DSBLOCK_PARAMS);
void modelEvaluatePart5(DSBLOCK_PARAMS);
void modelEvaluatePart6(DSBLOCK_PARAMS);
void modelEvaluatePart7(DSBLOCK_PARAMS);
void modelEvaluatePart8(DSBLOCK_PARAMS);
void modelEvaluatePart9(DSBLOCK_PARAMS);
void modelEvaluatePart10(DSBLOCK_PARAMS);
void modelEvaluatePart11(DSBLOCK_PARAMS);
void modelEvaluatePart12(DSBLOCK_PARAMS);
void modelEvaluatePart13(DSBLOCK_PARAMS);
void modelEvaluatePart14(DSBLOCK_PARAMS);
void modelEvaluatePart15(DSBLOCK_PARAMS);
void modelEvaluatePart16(DSBLOCK_PARAMS);
void modelEvaluatePart17(DSBLOCK_PARAMS);
void modelEvaluatePart18(DSBLOCK_PARAMS);
void modelEvaluatePart19(DSBLOCK_PARAMS);
void modelEvaluatePart20(DSBLOCK_PARAMS);
