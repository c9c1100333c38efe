// What the Korbisan2 unit gives the runtime: its identity, the sizes of its
// ModelData areas, its functions and the column groups of its state Jacobian;
// no external libraries and no Boolean resets.
#include "korbisan2_jacobian_groups.h"
#include "korbisan2_model.h"

namespace {

const ModelDataLayout korbisan2Layout = {
    /* nDelays */ KORBISAN2_NDELAYS,
    // modelDoubles, then whenState (korbisan2_model.h)
    /* nModelReals */ KORBISAN2_NMODEL_DOUBLES + KORBISAN2_NWHEN_STATES,
    /* nModelIntegers */ KORBISAN2_NMODEL_INTEGERS,
    /* nDiscrete */ KORBISAN2_NDISCRETE,
    // extrapolationPrevious and extrapolationLast
    /* nRestore */ KORBISAN2_NEXTRAPOLATED,
    // the non-linear workspaces live in modelDoubles and modelIntegers
    /* nNonlinearDoubles */ 0,
    /* nConditions */ KORBISAN2_NCONDITIONS,
    // timeRelationMemory
    /* nModelFlags */ KORBISAN2_NTIME_RELATIONS,
    /* nRelations */ KORBISAN2_NRELATIONS,
    /* nTimeEventSlots */ KORBISAN2_NTIME_EVENT_SLOTS,
    /* nExternalObjects */ KORBISAN2_NEXTERNAL_OBJECTS,
    /* nStringVariables */ KORBISAN2_NSTRING_VARIABLES,
    /* nNonlinearSystems */ KORBISAN2_NNONLINEAR_SYSTEMS,
    /* nHomotopyVariables */ KORBISAN2_NHOMOTOPY_SAVED,
    /* nBlockProfiling */ 0,
};

const char *const noExternalLibraries[] = {nullptr};

}  // namespace

const ModelDescriptor modelDescriptor = {
    /* guid */ "{5d0b7f3e-2c61-4a8e-9b47-e1f2a6c3d894}",
    /* identifier */ "Korbisan2",
    /* layout */ &korbisan2Layout,
    /* dimensions */ modelDimensions,
    /* runtimeDimensions */ modelRuntimeDimensions,
    /* outputDimensions */ modelOutputDimensions,
    /* evaluate */ modelEvaluate,
    /* declare */ modelDeclare,
    /* homotopySaveRestore */ homotopySaveRestore,
    /* jacobianGroups */ modelJacobianGroups,
    /* externalLibraries */ noExternalLibraries,
    /* booleanResets */ nullptr,
    /* booleanResetCount */ 0,
};
