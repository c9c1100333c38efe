// The run of an instance: everything that a saved FMU state carries and a
// restore puts back, in one record. The instance embeds it (FmuInstance
// derives from it) and a saved state is one (SavedState derives from it), so
// that `instance->X` and `state->X` name the same field. The copy between
// the two, the image, the check of an image and the start values of a reset
// all walk one table of this record's fields (fmi/fmu_state_fields.cpp): a
// run field added here and to the table is carried everywhere, and one not in
// the table shows at once.
#pragma once

#include <cstdint>

#include "driver/instance_phase.h"
#include "modeldata/model_glue.h"

struct IntegratorRecord;   // CVODE integrator of Co-Simulation (cosim_*.cpp)

struct RunRecord {
    // The unit's sizes: the same in every instance and state of the unit.
    uint64_t nX, nU, nY, nW, nDP, nSP, nZ, nExtraReals1, nExtraReals2;
    // The value arrays, each count + 1 doubles.
    double *X;
    double *DP;
    double *F;
    double *U;
    double *Y;
    double *W;
    double *Z;
    double *extraReals1;
    double *extraReals2;
    double *nominals;
    char **SP;                       // nSP + 1 pointers to 501-character buffers
    // The parameters the run's table objects were built from: DP and SP as
    // they were when the initialisation (or a restore that built the objects
    // again) evaluated the model. A host may change a tunable table parameter
    // later, which the built objects do not see; a restore that has to build
    // them again builds them from these, so that a state runs on the same
    // wherever it is restored.
    double *builtDP;                 // nDP + 1
    char **builtSP;                  // nSP + 1 pointers to 501-character buffers
    // Co-Simulation input derivatives: the inputs move from inputBase, taken
    // at inputTime, by inputDerivatives per second within the next step. A
    // host may set them before initialisation (they take effect from the
    // start time) or between steps; each communication point ends them.
    double *inputDerivatives;        // nU + 1
    double *inputBase;               // nU + 1
    double inputTime;
    int32_t inputDerivativesSet;
    // The outputs at the start of the last step, from which the output
    // derivatives are estimated; held from the set-up of the integrator on,
    // past fmi2Terminate.
    double *savedOutputs;            // nY + 1
    double savedOutputsTime;
    int32_t outputsKept;
    double *DUSER;
    int32_t *IUSER;
    ModelData *modelData;
    // The scalars. The tolerance and the logging switch are settings, but a
    // state has always carried them and hosts rely on that.
    int32_t toleranceDefined;
    double tolerance;
    int32_t loggingOn;
    double time;
    int32_t level;
    // The model asked to end the simulation (an event update or a step
    // answered "terminated"). It is a result of the model, not a phase: the
    // host is told (terminateSimulation, fmi2Terminated) and ends the run
    // itself with fmi2Terminate; until then it may read, save, restore and
    // reset as before. What it changes is the model's own work: no terminal
    // evaluation, no further crossings, no further step.
    int32_t terminated;
    int32_t resultGeneration;
    int32_t valuesSet;
    int32_t jacobianStale;
    int32_t forceEvaluation;
    int32_t inputChanged;
    uint64_t inlineStepCount;
    double nextOutputTime;
    int32_t jacobianByStateCopy;
    // Where the instance stands; changed only by the transitions of
    // instance_phase.h. A saved state keeps the phase it was saved in; an
    // image carries it as its old codes.
    InstancePhase phase;
    // The run whose table objects (external objects) the model block holds:
    // a number given by each initialisation, 0 when the block holds none. A
    // saved state keeps the number of the run it was taken from (0: none
    // named, an image); restoring it into an instance whose objects belong to
    // another run, or that has none, builds them again.
    uint64_t objectsRun;
    // Co-Simulation: the instance's CVODE integrator; in a saved state, a
    // copy of its record (restoring re-initialises CVODE from it).
    IntegratorRecord *integrator;
};

// The relative tolerance a run integrates at: the one the host set up
// (fmi2SetupExperiment), else this default. A restored state's run carries
// its own, and CVODE continues at it; a full delay line merges points
// within it.
constexpr double kDefaultCoSimulationTolerance = 1e-5;
inline double runTolerance(const RunRecord &run) {
    return run.toleranceDefined && run.tolerance > 0 ? run.tolerance : kDefaultCoSimulationTolerance;
}
