// What the Korbisan2 unit gives the runtime: its identity, the sizes of its
// ModelData areas, its functions, the column groups of its state Jacobian and
// the relations with two different crossing functions, the delay lines a host
// can lengthen; no external libraries and no Boolean resets.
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

// The relations that only blocks of the initialisation (opened by the
// initial-call and start-value guards) compute: the calendar's range checks
// (1, 2, the series' part 16), its start (3 to 59: the time table's next
// event, the new-year and month searches; 26 is never used), the integer
// parts of the hour and of the days (63, 64, 78, 79) and the envelope at
// the initial point (65). After the initialisation the calendar moves by
// time events, and these crossing functions hold their last values.
const int32_t initialOnlyRelations[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                        35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                        52, 53, 54, 55, 56, 57, 58, 59, 63, 64, 65, 78, 79, 0};

// The start times of the hourly and of the daily calendar sample.
const int32_t sampleStarts[] = {3384, 3385, -1};

// The literal constants the constant block and the first five parts store
// (among them the pressure curves' points).
const ConstantTable literalConstants[] = {{korbisan2ConstantBlock, KORBISAN2_NCONSTANT_BLOCK_STORES},
                                          {korbisan2ConstantParts, KORBISAN2_NCONSTANT_PART_STORES},
                                          {korbisan2ConstantPart5, KORBISAN2_NCONSTANT_PART5_STORES},
                                          {nullptr, 0}};

// The delay lines a host can lengthen mid-run: the two moving averages of
// the run (the outdoor temperature's on line 4, the COP's on line 5) each
// delay their input by |aveTime|. Lines 1 and 2 are the same averages read
// only in the initialisation, lines 0 and 3 the fixed hour of the starts
// count.
const TunableDelay tunableDelays[] = {
    {4, korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_aveTime,
     "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime"},
    {5, korbisan2::heatPumpSystem_hPSystemController_calcCOP_movAve_aveTime,
     "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime"},
    {0, 0, nullptr}};

// The weights of the condenser's outlet and inlet temperatures in the heat
// flow of the coefficient of performance, which the COP's moving average
// delays (lines 2 and 5).
const DelayedValueParameter delayedValueParameters[] = {
    {korbisan2::DP_512, "DP[512]"}, {korbisan2::DP_513, "DP[513]"}, {0, nullptr}};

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
    /* initialOnlyRelations */ initialOnlyRelations,
    /* integerReferences */ korbisan2::kIntegerReferences,
    /* booleanReferences */ korbisan2::kBooleanReferences,
    /* initialParameters */ korbisan2::kInitialParameterReferences,
    /* sampleStarts */ sampleStarts,
    /* literalConstants */ literalConstants,
    /* indicatorsAlone */ true,
    /* timeTableRelocated */ relocateHeatGainTable,
    /* tunableDelays */ tunableDelays,
    /* delayedValueParameters */ delayedValueParameters,
};
