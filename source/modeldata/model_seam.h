// The seam between the runtime and a model: what a model provides, gathered
// in one descriptor. Each model defines the functions below (their names and
// argument lists are those every generated model has) and exactly one
// `modelDescriptor` that lists them; the runtime reaches the model only
// through that descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modeldata/model_data.h"

void modelEvaluate(DSBLOCK_PARAMS);
void modelDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                     int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                     int32_t *zero2, int32_t *nExtra1, int32_t *nExtra2);
void modelRuntimeDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                            int32_t *nDP, int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations,
                            int32_t *zero1, int32_t *zero2);
void modelOutputDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW,
                           int32_t *nDP, int32_t *nRelations, int32_t *zero1, int32_t *zero2);
void modelDataDimensions(int32_t *nRelations, int32_t *nModelFlagsMinus1, int32_t *zero,
                         int32_t *nExternalObjects, int32_t *nStringVariables, int32_t *nModelReals,
                         int32_t *further, int32_t *nNonlinearSystems, int32_t *nDiscrete, int32_t *nRestore);
void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t a,
                  int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, void *information);
void checkDiscreteChanges(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP,
                          int32_t *LP, double *F, double *Y, double *W, double *Z, double *DUSER,
                          int32_t *IUSER, char **SP, ModelData *md, int32_t kind, int32_t logging);
void homotopySaveRestore(double *time, double *X, double *XD, double *U, double *DP, int32_t *IP,
                         int32_t *LP, double *F, double *Y, double *W, double *Z, double *DUSER,
                         int32_t *IUSER, char **SP, ModelData *md, int32_t flag);


typedef decltype(&modelDimensions) DimensionsFunction;
typedef decltype(&modelRuntimeDimensions) RuntimeDimensionsFunction;
typedef decltype(&modelOutputDimensions) OutputDimensionsFunction;
typedef decltype(&modelEvaluate) EvaluateFunction;
typedef decltype(&modelDeclare) DeclareFunction;
typedef decltype(&homotopySaveRestore) HomotopySaveRestoreFunction;

// A value an evaluation stores into an auxiliary (W slot).
struct ConstantStore {
    int32_t slot;
    double value;
};
struct ConstantTable {
    const ConstantStore *stores;
    int32_t count;
};

// Stores each of `count` constants into its slot of W.
inline void storeConstants(double *W, const ConstantStore *stores, int32_t count) {
    for (int32_t i = 0; i < count; ++i) W[stores[i].slot] = stores[i].value;
}

// A delay line whose delay time a host may change during a run: the
// tunable parameter (its value reference, and its name as the model
// description gives it) whose magnitude is the line's delay time.
struct TunableDelay {
    int32_t line;
    uint32_t parameter;
    const char *name;
};

// A parameter whose value a delay line records multiplied by other values
// (its value reference, and its name as the model description gives it).
struct DelayedValueParameter {
    uint32_t parameter;
    const char *name;
};

struct ModelDescriptor {
    // identity
    const char *guid;          // compared exactly and case-sensitively at instantiation
    const char *identifier;    // model identifier, the library's name
    // sizes
    const ModelDataLayout *layout;   // the model's ModelData areas
    DimensionsFunction dimensions;
    RuntimeDimensionsFunction runtimeDimensions;
    OutputDimensionsFunction outputDimensions;
    // evaluation
    EvaluateFunction evaluate;
    DeclareFunction declare;   // start values and parameter defaults
    HomotopySaveRestoreFunction homotopySaveRestore;
    // Column groups of the state Jacobian for the integrator's finite
    // differences: number of groups G; then G times {size, columns
    // (1-based)}; then G row maps, each {kind, data}: kind 0: nX int32, the
    // group's column that influences each row (0 for none); kind 1: number of
    // columns, then per column {column, row count, rows}. Null when the model
    // gives none.
    const int32_t *jacobianGroups;
    // Null-terminated list of libraries to load with an instance; null or
    // an empty list when there are none.
    const char *const *externalLibraries;
    // Boolean value references set to their stored values after each event
    // update.
    const uint32_t *booleanResets;
    size_t booleanResetCount;
    // Relations (1-based, ascending, ended by 0) whose two crossing functions
    // Z[2k-2], Z[2k-1] may hold different values. Given by a model whose
    // other relations all write one value twice: the Co-Simulation
    // integrator then watches one function of each of their pairs. Null
    // when the model does not say: every function is watched.
    const int32_t *unequalCrossingPairs;
    // Relations (1-based, ended by 0) that only the initialisation computes:
    // their crossing functions keep the values of its last call for the
    // whole run, so no integration step can find a root in them, and the
    // Co-Simulation integrator does not watch them. Null: none. (A Model
    // Exchange host watches every indicator the description declares.)
    const int32_t *initialOnlyRelations;
    // Value references of the Integer and of the Boolean variables, each list
    // ended by 0; every other variable is Real, and only the getters and
    // setters of its type reach it. Both null when the model declares no
    // types: a reference is then read and written by any numeric type.
    const uint32_t *integerReferences;
    const uint32_t *booleanReferences;
    // Value references of the parameters the model reads only while it
    // initialises, ended by 0: a host may set them up to the end of
    // initialisation, after it a value would have no effect and is refused.
    // Null when there are none.
    const uint32_t *initialParameters;
    // Auxiliaries (W indices, ended by -1) that hold the start time of a
    // sample: an FMU-state image is checked to hold times there that a run
    // can count sample instants from. Null when the model has none.
    const int32_t *sampleStarts;
    // The model's literal constants: auxiliaries the initialisation's first
    // evaluation (in initialisation mode) stores a fixed value into, which
    // nothing changes after it. Tables ended by one without stores; null
    // when the model has none. An FMU-state image of a run under way or
    // ended is checked to hold exactly these values.
    const ConstantTable *literalConstants;
    // The model computes only its event indicators, and what later
    // evaluations take over from this one, in an evaluation between events
    // for which IUSER[IUSER_INDICATORS_ALONE] is set: its derivatives and
    // auxiliaries are then not computed. The indicators are the same values
    // to the bit as those of a full evaluation.
    bool indicatorsAlone;
    // A parameter change during a run has built the table objects again, and
    // the time table of external-object slot `slot` describes another table
    // than the run's former object in that slot: the runtime has located the
    // new object where a run that had it from the start holds it at the
    // present time, and `nextEvent` is its next event there. The model gives
    // that event to what keeps the table's next event (auxiliaries and their
    // pre values). A table that is the same keeps everything as it was. Null
    // when the model has no time table.
    void (*timeTableRelocated)(ModelData *md, double *W, int32_t slot, double nextEvent);
    // The delay lines whose delay time a tunable parameter sets, ended by one
    // without a name; null when there are none. The runtime has each keep
    // history for a lengthening, and refuses at the set a value that reaches
    // further back than its line holds (a read there would fail the run).
    const TunableDelay *tunableDelays;
    // The parameters that scale a value a delay line records, ended by one
    // without a name; null when there are none. A value beyond the largest a
    // line may hold would put values into the line that no state image
    // holds (the run going on, its image refused later): the runtime
    // refuses it at the set.
    const DelayedValueParameter *delayedValueParameters;
};

// Defined once by each model.
extern const ModelDescriptor modelDescriptor;
