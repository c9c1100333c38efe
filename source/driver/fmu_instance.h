// The record behind the host's fmi2Component, and the routines of the FMI layer that other parts of the runtime call: the model
// call, the instance logger and the common error exit.
#pragma once

#include <cstdint>

#include "driver/instance_phase.h"
#include "fmi2/fmi2_exports.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "modeldata/resources_directory.h"

struct IntegratorRecord;   // CVODE integrator of Co-Simulation (cosim_*.cpp)
struct DerivativesBeyondRun;   // Co-Simulation input and output derivatives without an integrator (cosim_derivatives.cpp)
struct ResultWriter;       // internal result generation (never switched on)
struct SavedState;         // a saved FMU state (fmi/saved_state.h)
struct MessageBatch;       // the model's collected warnings and errors (logger_bridge.cpp)

enum { PENDING_TEXT_SIZE = 260, STRING_PARAMETER_SIZE = 501, INSTANCE_NAME_MAX = 1024 };

// {data, size} through which the ModelData block passes into and out of an
// FMU-state image.
struct ImageBlob {
    void *data;
    int32_t size;
};

struct FmuInstance {
    double startTime;
    int32_t stopTimeDefined;
    double stopTime;
    int32_t toleranceDefined;
    double tolerance;
    int32_t fmuType;                 // fmi2ModelExchange or fmi2CoSimulation
    char *instanceName;
    int32_t loggingOn;
    uint64_t nX, nU, nY, nW, nDP, nSP, nZ, nExtraReals1, nExtraReals2;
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
    char **stringStartValues;        // nSP pointers for fmi2Reset; null before the first reset
    double *previousStates;
    const fmi2CallbackFunctions *functions;
    double time;
    int32_t level;
    char pendingText[PENDING_TEXT_SIZE];
    char *pendingEnd;
    // Where the instance stands; changed only by the transitions of
    // instance_phase.h. A saved state keeps the phase it was saved in.
    InstancePhase phase;
    // The model asked to end the simulation (an event update or a step
    // answered "terminated"). It is a result of the model, not a phase: the
    // host is told (terminateSimulation, fmi2Terminated) and ends the run
    // itself with fmi2Terminate; until then it may read, save, restore and
    // reset as before. What it changes is the model's own work: no terminal
    // evaluation, no further crossings, no further step.
    int32_t terminated;
    int32_t resultGeneration;
    ResultWriter *resultWriter;
    double *DUSER;
    int32_t *IUSER;
    double *modelDUSER;
    int32_t *modelIUSER;
    IntegratorRecord *integrator;
    // Input derivatives a host set before initialisation created the
    // integrator, and the outputs an estimate of the output derivatives
    // needs once fmi2Terminate has released it; null until first needed.
    DerivativesBeyondRun *derivativesBeyondRun;
    int32_t valuesSet;
    int32_t jacobianStale;
    int32_t forceEvaluation;
    int32_t inputChanged;
    int32_t capacityA, capacityB, capacityC, capacityD;
    double *jacobianA, *jacobianB, *jacobianC, *jacobianD;
    uint64_t fdKnownCapacity;
    uint64_t fdUnknownCapacity;
    double *fdKnown, *fdKnownPlus, *fdKnownMinus;
    double *fdUnknown, *fdUnknownPlus, *fdUnknownMinus;
    FmuInstance *jacobianState;
    void **libraryHandles;
    int32_t QiErr;
    ModelData *modelData;
    uint64_t inlineStepCount;
    double nextOutputTime;
    int32_t jacobianByStateCopy;
    int32_t *booleanResetValues;
    ImageBlob *imageBlob;
    int32_t eventWithoutChange;
    // The saved states this instance handed to the host and that are not
    // freed yet, newest first. A pointer from the host is checked against
    // this list before anything reads it, and fmi2FreeInstance releases what
    // is left.
    SavedState *heldStates;
    // The run whose table objects (external objects) the model block holds:
    // a number given by each initialisation, 0 when the block holds none. A
    // saved state keeps the number of the run it was taken from; restoring
    // it into an instance whose objects belong to another run, or that has
    // none, builds them again.
    uint64_t objectsRun;
    // The model's warnings and errors while message batches are open: how
    // deep they nest, and what they collected. The collection is made with
    // the host's allocateMemory when an open batch first takes a text (when
    // it cannot be made, texts are emitted at once) and released with the
    // instance. A saved state carries neither.
    int32_t batchDepth;
    MessageBatch *messageBatch;
    // The parameters the run's table objects were built from: DP and SP as
    // they were when the initialisation (or a restore that built the objects
    // again) evaluated the model. A host may change a tunable table parameter
    // later, which the built objects do not see; a restore that has to build
    // them again builds them from these, so that a state runs on the same
    // wherever it is restored. A saved state and its image carry them.
    double *builtDP;                 // nDP + 1
    char **builtSP;                  // nSP + 1 pointers to 501-character buffers
};

// ---- process-wide -------------------------------------------------------------
// Instance whose dsblock_ call is in progress on the calling thread (set only
// around that call; per thread, so that two threads evaluating two instances
// route their texts each to its own instance). Constant-initialised, so that
// no thread-local initialisation hook is looked up outside the library.
extern constinit thread_local FmuInstance *instanceInEvaluation;
// The only instance of a model without a ModelData block (never set here).
extern FmuInstance *singleInstance;

// ---- model call and message bridge ----------------------------------------------
// Evaluates the model with the given demand; returns QiErr (-995..-990 mapped
// to 0). callerName, when given, prefixes the failure message; eventDone, when
// given, receives 1 when the event phase is 0 after the call.
// QIERR_OUT_OF_MEMORY is said with or without a callerName, as
// "<callerName or dsblock_>: out of memory"; its callers end the instance.
int32_t callModel(FmuInstance *instance, int32_t demand, const char *callerName, int32_t *eventDone);
// The instance is at an event instant (event mode, an event update of
// Co-Simulation, a communication point): its delay lines keep the values they
// recorded up to now, so that a signal that jumps here is delayed as a jump.
void keepEventInstant(FmuInstance *instance);
// The runtime's message sink: routes a text to the logger of the instance in
// evaluation (registered with setMessageSink when the library loads).
void messageToFmiLogger(const char *text, int immediate, int level);
// Warnings and errors of the model within a batch are collected and each
// distinct message (all its lines) emitted once, saying how often it came:
// when the instance's outermost batch ends, or before any other message of
// the instance. Batches nest.
void beginMessageBatch(FmuInstance *instance);
void endMessageBatch(FmuInstance *instance);
// Gives the instance's collection back to the host (fmi2FreeInstance).
void releaseMessageBatch(FmuInstance *instance);
struct MessageBatchScope {
    FmuInstance *instance;
    explicit MessageBatchScope(FmuInstance *c) : instance(c) { beginMessageBatch(c); }
    ~MessageBatchScope() { endMessageBatch(instance); }
    MessageBatchScope(const MessageBatchScope &) = delete;
    MessageBatchScope &operator=(const MessageBatchScope &) = delete;
};
// Formats and emits one message of the instance (with any pending text first).
void instanceLog(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                 const char *format, ...) __attribute__((format(printf, 5, 6)));
// Formats text onto the end of the instance's pending text.
void appendPendingText(FmuInstance *instance, const char *name, fmi2Status status, const char *category,
                       const char *format, ...) __attribute__((format(printf, 5, 6)));
void printBlockProfiling(FmuInstance *instance);

// fmi2SetTime body (the Co-Simulation start and inline steps use it too).
void fmiSetTime(FmuInstance *instance, double time);
