// What the Vantrel unit gives the runtime: its identity, the sizes of its
// ModelData areas, its functions and the Jacobian column groups.
#include "vantrel_model.h"
#include "vantrel_variables.h"

namespace {

const ModelDataLayout vantrelLayout = {
    /* nDelays */ 1,
    /* nModelReals */ VANTREL_NMODEL_REALS,
    /* nModelIntegers */ VANTREL_NMODEL_INTEGERS,
    /* nDiscrete */ VANTREL_NDISCRETE,
    /* nRestore */ VANTREL_NRECORDED,
    /* nNonlinearDoubles */ VANTREL_NNONLINEAR_DOUBLES,
    /* nConditions */ 0,
    /* nModelFlags */ VANTREL_NMODEL_FLAGS,
    /* nRelations */ VANTREL_NRELATIONS,
    /* nTimeEventSlots */ 0,
    /* nExternalObjects */ 0,
    /* nStringVariables */ 1,
    /* nNonlinearSystems */ VANTREL_NNONLINEAR_SYSTEMS,
    /* nHomotopyVariables */ 1,
    /* nBlockProfiling */ 0,
};

// Column groups of the Jacobian of the pump-and-valve circuit, read by the
// CVODE integrator's finite-difference Jacobian: pipe.T and speed.phi share a
// group (speed.phi acts on no derivative), heatCapacitor.T has its own.
// Layout: number of groups; per group its size and columns; per group a row
// map (kind 0: the group's column acting on each row; kind 1: per column its
// rows). All numbers 1-based.
const int32_t vantrelJacobianGroups[] = {
    2,                   // groups
    2, 1, 3,             // group 1: pipe.T, speed.phi
    1, 2,                // group 2: heatCapacitor.T
    0, 1, 1, 0,          // group 1, kind 0: rows 1 and 2 depend on column 1
    1, 1, 2, 2, 1, 2,    // group 2, kind 1: column 2 acts on rows 1 and 2
};

const ConstantTable literalConstants[] = {{vantrelStartConstants, VANTREL_NSTART_CONSTANTS}, {nullptr, 0}};

}  // namespace

const ModelDescriptor modelDescriptor = {
    /* guid */ "{cb3434b2-be03-4f42-9f84-d527567d3176}",
    /* identifier */ "Vantrel",
    /* layout */ &vantrelLayout,
    /* dimensions */ modelDimensions,
    /* runtimeDimensions */ modelRuntimeDimensions,
    /* outputDimensions */ modelOutputDimensions,
    /* evaluate */ modelEvaluate,
    /* declare */ modelDeclare,
    /* homotopySaveRestore */ homotopySaveRestore,
    /* jacobianGroups */ vantrelJacobianGroups,
    /* externalLibraries */ nullptr,
    /* booleanResets */ nullptr,
    /* booleanResetCount */ 0,
    /* unequalCrossingPairs */ nullptr,
    /* initialOnlyRelations */ nullptr,
    /* integerReferences */ vantrel::kIntegerReferences,
    /* booleanReferences */ vantrel::kBooleanReferences,
    /* initialParameters */ vantrel::kInitialParameterReferences,
    /* sampleStarts */ nullptr,
    /* literalConstants */ literalConstants,
    /* indicatorsAlone */ false,
    /* timeTableRelocated */ nullptr,
    /* tunableDelays */ nullptr,
    /* delayedValueParameters */ nullptr,
};
