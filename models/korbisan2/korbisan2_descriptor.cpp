// What the Korbisan2 unit gives the runtime: its identity, the sizes of its
// ModelData areas, its functions, the column groups of its state Jacobian and
// the relations with two different crossing functions; no external libraries
// and no Boolean resets.
#include "korbisan2_jacobian_groups.h"
#include "korbisan2_model.h"
#include "korbisan2_variables.h"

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

// The relations whose crossing pair holds two values: the integer parts of
// the calendar time's days and hours (63, 64) and of its day counts (78, 79)
// bracket their argument from both sides, and the delayed run count (73)
// watches both ends of its buffer's interval. Every other relation writes
// one value to both functions of its pair.
const int32_t unequalCrossingPairs[] = {63, 64, 73, 78, 79, 0};

// The start times of the hourly and of the daily calendar sample.
const int32_t sampleStarts[] = {3384, 3385, -1};

// The handles of the three table objects (the weather time table, the
// power map, the envelope): the initialisation gives each its fixed id when
// it builds the object, and every later evaluation reads the object through
// it. Then the last points of both pumps' pressure curves (flows and the
// closing pressure rise), literal constants that only the initial call
// stores and the pump equations read beyond the curve's last point, and the
// curves' spline slopes, which the initial call computes from those curves:
// their points are literal constants, or follow from constants alone, so no
// parameter a host sets moves them. Last the radiator's conductance per
// element from its sizing at nominal conditions, which only the initial call
// solves, from the initial parameters the run was built from.
const int32_t initialAuxiliaries[] = {
    82,   951,  2787,                                                         // table handles
    1742, 1743, 1754, 2120, 2121, 2132,                                       // last curve points
    1774, 1775, 1776, 1777, 1778, 1779, 1780, 1781, 1782, 1783, 1784,         // sink pump's slopes
    2152, 2153, 2154, 2155, 2156, 2157, 2158, 2159, 2160, 2161, 2162,         // source pump's slopes
    492,                                                                      // rad.UAEle
    -1};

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
    /* unequalCrossingPairs */ unequalCrossingPairs,
    /* integerReferences */ korbisan2::kIntegerReferences,
    /* booleanReferences */ korbisan2::kBooleanReferences,
    /* initialParameters */ korbisan2::kInitialParameterReferences,
    /* sampleStarts */ sampleStarts,
    /* initialAuxiliaries */ initialAuxiliaries,
    /* indicatorsAlone */ true,
};
