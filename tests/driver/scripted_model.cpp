/*
 * Implements the scripted test model. One static ScriptedModel holds an evaluate function a test
 * may set, a count of evaluation passes and the flag of each homotopySaveRestore call. The
 * dimension functions report the fixed SM_ sizes, and modelDescriptor gathers the layout and these
 * functions in one table; modelDataDimensions reads its sizes back through that table's layout.
 * resetScriptedModel clears the script and the counters between tests.
 */
#include "scripted_model.h"

#include <cstring>

#include "driver/fmu_instance.h"

// A function-local static is built on first use and shared by every caller; C++11 makes its
// construction thread-safe.
ScriptedModel &scripted() {
    static ScriptedModel model;
    return model;
}

void resetScriptedModel() {
    ScriptedModel &m = scripted();
    m.evaluate = nullptr;
    m.homotopySaveRestoreFlags.clear();
    m.evaluations = 0;
}

// Every pass is counted, even with no script set; a script receives pointers to all the pass
// arguments, so it can read inputs and write outputs through them.
void modelEvaluate(DSBLOCK_PARAMS) {
    ScriptedModel &m = scripted();
    ++m.evaluations;
    if (m.evaluate) {
        PassArgs args{demand, level, time, X, U, DP, F, Y, W, Z, DUSER, IUSER, md, QiErr};
        m.evaluate(args);
    }
}

// The crossing-control count and the relation count are both SM_NRELATIONS (2); nSP, the two zero
// slots and both extras are always written as 0.
void modelDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                     int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                     int32_t *zero2, int32_t *nExtra1, int32_t *nExtra2) {
    *nX = SM_NX;
    *unread = 0;
    *nU = SM_NU;
    *nY = SM_NY;
    *nW = SM_NW;
    *nDP = SM_NDP;
    *nSP = 0;
    *nCrossingControl = SM_NRELATIONS;
    *nRelations = SM_NRELATIONS;
    *zero1 = *zero2 = 0;
    *nExtra1 = *nExtra2 = 0;
}

void modelRuntimeDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                            int32_t *nSP, int32_t *nCrossingControl, int32_t *nRelations, int32_t *zero1,
                            int32_t *zero2) {
    // The two extra counts are written into these locals and discarded, because the caller's
    // signature has no slots for them.
    int32_t e1, e2;
    modelDimensions(nX, unread, nU, nY, nW, nDP, nSP, nCrossingControl, nRelations, zero1, zero2, &e1, &e2);
}

void modelOutputDimensions(int32_t *nX, int32_t *unread, int32_t *nU, int32_t *nY, int32_t *nW, int32_t *nDP,
                           int32_t *nRelations, int32_t *zero1, int32_t *zero2) {
    // The output signature has no nSP or crossing-control slot either, so those values also land
    // in locals.
    int32_t sp, cc, e1, e2;
    modelDimensions(nX, unread, nU, nY, nW, nDP, &sp, &cc, nRelations, zero1, zero2, &e1, &e2);
}

// Sizes come from the descriptor's layout rather than the SM_ enum; the model-flag count is
// reported less one, so this layout's 2 gives 1.
void modelDataDimensions(int32_t *nRelations, int32_t *nModelFlagsMinus1, int32_t *zero, int32_t *nExternalObjects,
                         int32_t *nStringVariables, int32_t *nModelReals, int32_t *further,
                         int32_t *nNonlinearSystems, int32_t *nDiscrete, int32_t *nRestore) {
    const ModelDataLayout *l = modelDescriptor.layout;
    *nRelations = l->nRelations;
    *nModelFlagsMinus1 = l->nModelFlags - 1;
    *zero = 0;
    *nExternalObjects = l->nExternalObjects;
    *nStringVariables = l->nStringVariables;
    *nModelReals = l->nModelReals;
    *further = 0;
    *nNonlinearSystems = l->nNonlinearSystems;
    *nDiscrete = l->nDiscrete;
    *nRestore = l->nRestore;
}

// Only non-null arrays are written; X needs room for 2 values, DP for 3 and U for 1. The comma
// operator keeps each array's assignments under its single if.
void modelDeclare(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, int32_t, int32_t,
                  int32_t, int32_t, int32_t, int32_t, void *) {
    if (X) X[0] = 1.0, X[1] = 2.0;
    if (DP) DP[0] = 0.5, DP[1] = 0.0, DP[2] = 0.0;
    if (U) U[0] = 3.0;
}

void checkDiscreteChanges(double *, double *, double *, double *, double *, int32_t *, int32_t *, double *, double *,
                          double *, double *, double *, int32_t *, char **, ModelData *, int32_t, int32_t) {}

void homotopySaveRestore(double *, double *, double *, double *, double *, int32_t *, int32_t *, double *, double *,
                         double *, double *, double *, int32_t *, char **, ModelData *, int32_t flag) {
    // Kept so tests can check which save and restore flags were passed and in what order.
    scripted().homotopySaveRestoreFlags.push_back(flag);
}

// An immediately invoked lambda builds the layout once from a value-initialised struct, so every
// count not set here stays zero.
static const ModelDataLayout modelLayout = [] {
    ModelDataLayout l{};
    l.nDelays = SM_NDELAYS;
    l.nModelReals = 4;
    l.nModelIntegers = 4;
    l.nDiscrete = 2;
    l.nRestore = SM_NRESTORE;
    l.nNonlinearDoubles = 8;
    l.nConditions = SM_NCONDITIONS;
    l.nModelFlags = 2;
    l.nRelations = SM_NRELATIONS;
    l.nTimeEventSlots = 2;
    l.nExternalObjects = SM_NEXTERNAL;
    l.nStringVariables = SM_NSTRINGS;
    l.nNonlinearSystems = 2;
    l.nHomotopyVariables = 2;
    l.nBlockProfiling = 2;
    return l;
}();

// Positional aggregate initialisation: the entries must follow ModelDescriptor's member order, and
// the inline comments name each slot. Entries given nullptr, 0 or false are left empty for this
// model.
const ModelDescriptor modelDescriptor = {
    /* guid */ "{00000000-0000-0000-0000-000000000001}",
    /* identifier */ "ScriptedModel",
    /* layout */ &modelLayout,
    /* dimensions */ modelDimensions,
    /* runtimeDimensions */ modelRuntimeDimensions,
    /* outputDimensions */ modelOutputDimensions,
    /* evaluate */ modelEvaluate,
    /* declare */ modelDeclare,
    /* homotopySaveRestore */ homotopySaveRestore,
    /* jacobianGroups */ nullptr,
    /* externalLibraries */ nullptr,
    /* booleanResets */ nullptr,
    /* booleanResetCount */ 0,
    /* unequalCrossingPairs */ nullptr,
    /* initialOnlyRelations */ nullptr,
    /* integerReferences */ nullptr,
    /* booleanReferences */ nullptr,
    /* initialParameters */ nullptr,
    /* sampleStarts */ nullptr,
    /* literalConstants */ nullptr,
    /* indicatorsAlone */ false,
    /* timeTableRelocated */ nullptr,
    /* tunableDelays */ nullptr,
    /* delayedValueParameters */ nullptr,
};
