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

// The handles of the four table objects (the weather time table, the two
// performance maps, the envelope): the initialisation gives each its fixed
// id when it builds the object, and every later evaluation reads the object
// through it.
const int32_t objectHandles[] = {82, 866, 951, 2787, -1};

// What the initialisation series alone computes (the parts that run only
// in an initial call), none of it from the time:
// - the spline slopes of both pumps' pressure curves, from the curves,
//   whose points are literal constants or follow from constants alone, so
//   no parameter a host sets moves them;
// - the radiator's sizing at nominal conditions (its element temperatures,
//   heat flows and conductance rad.UAEle), a non-linear solve from the
//   initial parameters the run was built from;
// - the pumps' speed-filter coefficients and roots, from filter.normalized
//   and the cut-off frequency;
// - the calendar's time base, from zerTim and yearRef;
// - the start values the series sets to 0.
const int32_t initialAuxiliaries[] = {
    // the pumps' pressure-curve slopes (sink, source)
    1774, 1775, 1776, 1777, 1778, 1779, 1780, 1781, 1782, 1783, 1784,
    2152, 2153, 2154, 2155, 2156, 2157, 2158, 2159, 2160, 2161, 2162,
    // the radiator's sizing, ending with rad.UAEle
    472, 473, 474, 475, 476, 477, 478, 479, 480, 481, 482, 483, 484, 485, 486, 487, 488, 489, 490, 491, 492,
    // the speed filters (sink, source)
    1581, 1582, 1583, 1584, 1975, 1976, 1977, 1978,
    // the calendar's time base
    3378,
    // start values set to 0
    1686, 1687, 2064, 2065,
    1755, 1756, 1757, 1758, 1759, 1760, 1761, 1762, 1763, 1764, 1765, 1766, 1767, 1768, 1769, 1770, 1771, 1772, 1773,
    2133, 2134, 2135, 2136, 2137, 2138, 2139, 2140, 2141, 2142, 2143, 2144, 2145, 2146, 2147, 2148, 2149, 2150, 2151,
    -1};

// What the run keeps between events and follows from the time alone, each
// computed by the initialisation from its time (and so by one at the time of
// a state): the time table's next event (timTab.nextTimeEventScaled) and the
// next event as the clause keeps it (timTab.nextTimeEvent); the calendar's
// year, month, start of the month and year index, moved at the new-year and
// month crossings; its hour, moved at the hourly sample; its day of the month,
// days since the epoch and week day, moved at the daily sample. The flags of
// the first hourly and daily sample are not among them: they only choose
// whether a sample takes its value from the time stamp or counts on from the
// last, which give the same value.
const int32_t timeDecidedAuxiliaries[] = {84, 83, 3315, 3316, 3383, 3382, 3318, 3317, 3381, 3320, -1};

// The times of the heat pump's last switch-on and switch-off, from which its
// minimum run and lock times count.
const int32_t pastEventTimes[] = {2837, 2832, -1};

// The literal constants the constant block and the first five parts store
// (among them the pressure curves' points).
const ConstantTable literalConstants[] = {{korbisan2ConstantBlock, KORBISAN2_NCONSTANT_BLOCK_STORES},
                                          {korbisan2ConstantParts, KORBISAN2_NCONSTANT_PART_STORES},
                                          {korbisan2ConstantPart5, KORBISAN2_NCONSTANT_PART5_STORES},
                                          {nullptr, 0}};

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
    /* initialAuxiliaries */ initialAuxiliaries,
    /* objectHandles */ objectHandles,
    /* literalConstants */ literalConstants,
    /* indicatorsAlone */ true,
    /* timeDecidedAuxiliaries */ timeDecidedAuxiliaries,
    /* pastEventTimes */ pastEventTimes,
    /* relocateTimeTables */ relocateHeatGainTable,
};
