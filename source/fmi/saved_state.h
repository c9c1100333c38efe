// A saved FMU state: what fmi2GetFMUstate copies out of an instance and
// fmi2SetFMUstate copies back (the fields of fmu_state_fields.cpp), in arrays,
// settings and a model block (with its delay buffers) of its own. The
// instance that made it owns it; the host holds it as an fmi2FMUstate.
#pragma once

#include <cstdint>

#include "driver/fmu_instance.h"

struct SavedState {
    // The host's allocator, as the instance that made the state had it.
    const fmi2CallbackFunctions *functions;
    uint64_t nX, nU, nY, nW, nDP, nSP, nZ, nExtraReals1, nExtraReals2;
    double *X;
    double *F;
    double *DP;
    double *builtDP;
    double *U;
    double *Y;
    double *W;
    double *Z;
    double *nominals;
    double *extraReals1;
    double *extraReals2;
    char **SP;        // nSP buffers of 501 characters
    char **builtSP;   // nSP buffers of 501 characters
    double *DUSER;
    int32_t *IUSER;
    ModelData *modelData;
    // The scalars of the instance the state carries.
    int32_t toleranceDefined;
    double tolerance;
    int32_t loggingOn;
    double time;
    int32_t level;
    int32_t terminated;
    int32_t resultGeneration;
    int32_t valuesSet;
    int32_t jacobianStale;
    int32_t forceEvaluation;
    int32_t inputChanged;
    uint64_t inlineStepCount;
    double nextOutputTime;
    int32_t jacobianByStateCopy;
    // Where the instance stood. An image carries it as its old codes.
    InstancePhase phase;
    // The run whose table objects the state needs (0: none named, an image).
    uint64_t objectsRun;
    // Co-Simulation: a copy of the instance's integrator record.
    IntegratorRecord *integrator;
    // The next state on the list of the instance that holds it.
    SavedState *heldNext;
};
