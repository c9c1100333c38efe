// The record behind the host's fmi2Component, and the routines of the FMI layer that other parts of the runtime call: the model
// call, the instance logger and the common error exit.
#pragma once

#include <cstdint>

#include "driver/instance_phase.h"
#include "driver/run_record.h"
#include "fmi2/fmi2_exports.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "modeldata/resources_directory.h"

struct ResultWriter;       // internal result generation (never switched on)
struct SavedState;         // a saved FMU state (fmi/saved_state.h)
struct MessageBatch;       // the model's collected warnings and errors (logger_bridge.cpp)
struct ImageStorage;       // what the image calls fill and read (fmi/image_storage.h)

enum { PENDING_TEXT_SIZE = 260, STRING_PARAMETER_SIZE = 501, INSTANCE_NAME_MAX = 1024 };

// {data, size} through which the ModelData block passes into and out of an
// FMU-state image.
struct ImageBlob {
    void *data;
    int32_t size;
};

// The instance: the run it is making (RunRecord, which a saved state carries
// whole) and what belongs to the instance rather than to a run. A saved
// state carries none of the following:
// - the experiment's settings (start and stop time): fmi2SetupExperiment
//   gives them to the instance, and a restored state runs on within them;
// - the type, the name, the host's callbacks and the library handles: they
//   are the instance's identity, fixed from fmi2Instantiate on;
// - the Jacobian and finite-difference scratch, previousStates and the
//   model's error code QiErr: computed anew within each call that uses them;
// - the pending text, the message batch, the count of the model's error
//   lines and the image blob: what calls are saying or passing, not what
//   the model is;
// - the start texts and Boolean reset values: the unit's start values, which
//   a reset puts back;
// - the held states and the storage of the image calls: owned by the
//   instance.
// A change of parameters that waits for an event in continuous-time mode
// waits in IUSER, which the state carries.
struct FmuInstance : RunRecord {
    double startTime;
    int32_t stopTimeDefined;
    double stopTime;
    int32_t fmuType;                 // fmi2ModelExchange or fmi2CoSimulation
    char *instanceName;
    char **stringStartValues;        // nSP + 1 pointers: the model's start texts, declared anew by each start
    double *previousStates;
    // nDP + 1: the parameters a setter changes during a run, as they were
    // before the call, should the table objects not build from the new ones.
    double *formerParameters;
    const fmi2CallbackFunctions *functions;
    char pendingText[PENDING_TEXT_SIZE];
    char *pendingEnd;
    ResultWriter *resultWriter;
    // The settings arrays the model is evaluated with: DUSER and IUSER of the
    // run, or a directional derivative's own.
    double *modelDUSER;
    int32_t *modelIUSER;
    int32_t capacityA, capacityB, capacityC, capacityD;
    double *jacobianA, *jacobianB, *jacobianC, *jacobianD;
    uint64_t fdKnownCapacity;
    uint64_t fdUnknownCapacity;
    double *fdKnown, *fdKnownPlus, *fdKnownMinus;
    double *fdUnknown, *fdUnknownPlus, *fdUnknownMinus;
    FmuInstance *jacobianState;
    void **libraryHandles;
    int32_t QiErr;
    // The lines of errors the model has said to the host through the
    // instance: a call that fails can tell whether the model said why.
    uint32_t modelErrorLines;
    int32_t *booleanResetValues;
    ImageBlob *imageBlob;
    int32_t eventWithoutChange;
    // Model Exchange in continuous time: fmi2GetEventIndicators evaluated the
    // indicators alone at the point set, and nothing since. Only Z holds
    // there; the level stays 0, so every other getter evaluates fully. Every
    // evaluation and every change of the point (pointChanged) clears it.
    int32_t indicatorsOnly;
    // The saved states this instance handed to the host and that are not
    // freed yet, newest first. A pointer from the host is checked against
    // this list before anything reads it, and fmi2FreeInstance releases what
    // is left.
    SavedState *heldStates;
    // The storage of the last state the host freed, kept for the next state
    // the instance makes: a state holds the model's delay lines (megabytes
    // for the heat-pump unit), and a host that deserialises, restores and
    // frees an image at every rollback would otherwise have them allocated,
    // faulted in and given back each time. Released with the instance.
    SavedState *spareState;
    // The record the last restore of another run's state built table objects
    // (or computed an ended run's values) on, its objects destroyed, kept for
    // the next such restore for the same reason; released with the instance.
    FmuInstance *spareRecord;
    // What the image calls (fmi2SerializeFMUstate and its relatives) copy a
    // state into and unpack an image into, kept for the next such call for
    // the same reason; made at the first, released with the instance.
    ImageStorage *imageStorage;
    // The model's warnings and errors while message batches are open: how
    // deep they nest, and what they collected. The collection is made with
    // the host's allocateMemory when an open batch first takes a text (when
    // it cannot be made, texts are emitted at once) and released with the
    // instance.
    int32_t batchDepth;
    MessageBatch *messageBatch;
    // Where the host's present step started (its last completed step, event
    // instant or communication point, a restored time; -HUGE_VAL in a new
    // run): the run evaluates at that time or later only. Written by
    // runGoesOnFrom and runRestartsAt alone.
    double stepStartTime;
    // The delay lines drop nothing at a step's start before this time (what
    // they answered when they last dropped what they could; -HUGE_VAL where
    // they did not, or hold what another run recorded): a step that ends
    // before it leaves them as they are. Written by the same two alone.
    double delayForgetFrom;
    // The delay lines that have told the host they thinned at their most
    // points (bit k: line k; lines from 63 on share bit 63): each says it
    // once per instance.
    uint64_t delayLinesFullSaid;
    // The host's last step (a communication step, or a completed integrator
    // step; 0 before the first): the note of a full delay line names a step
    // from it.
    double hostStep;
};

// The time, states, inputs or parameters changed, or the values were put
// back from a saved state: nothing computed holds for the point any more.
inline void pointChanged(FmuInstance *instance) {
    instance->level = 0;
    instance->indicatorsOnly = 0;
}

// ---- parameters a Model Exchange host changes between events ----------------
// A parameter the model has not evaluated in continuous-time mode, whether
// the host set it there or set it in event mode after the iteration
// converged and then entered continuous time: the change waits for an
// event, which the next fmi2CompletedIntegratorStep asks for whatever the
// change moves. The evaluations until then put the new values into the
// equations alone (IUSER_CONTINUOUS_TIME_CHANGE), and the event iteration
// takes the change and names the next event. A state carries the word.
// A host's call changed parameters: in continuous-time mode, the change
// waits for an event.
void parametersChangedByHost(FmuInstance *instance);
// The instance entered continuous-time mode (fmi2EnterContinuousTimeMode,
// or the new time of a model without states): a change the model has not
// evaluated waits for an event.
void continuousTimeEntered(FmuInstance *instance);
// An event iteration (fmi2NewDiscreteStates), which takes every change, or
// the run reset: nothing waits any more.
void clearContinuousTimeChange(FmuInstance *instance);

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
// reads, when given, says which of the results the caller takes from this
// evaluation; only those are checked to be finite (see
// computedValuesRefused). Without it every result of the level reached is.
// refusal is the status the caller answers for QiErr 1, at which a result
// that is not finite is said: fmi2Discard where the host (or the integrator)
// may try another point, fmi2Error where the call fails.
struct ComputedReads;
int32_t callModel(FmuInstance *instance, int32_t demand, const char *callerName, int32_t *eventDone,
                  const ComputedReads *reads = nullptr, fmi2Status refusal = fmi2Error);
// The next time after the instance's time at which a delay line's output
// jumps, delayed, by a jump its input made at an event instant (see
// delayNextJump); HUGE_VAL when none is ahead. A time the unit knows, told to
// a Model Exchange host as a time event.
double nextDelayedJump(FmuInstance *instance);
// The same for an integrator that steps no further than `horizon`: the
// first such time after `after` among the jumps reads up to `horizon` meet,
// of jumps beyond `relative` of their values (delayNextJumpBy); HUGE_VAL when
// there is none.
double nextDelayedJumpBy(FmuInstance *instance, double after, double horizon, double relative);

// ---- where the run goes on from (run_reach.cpp) -------------------------------
// A Model Exchange host evaluates at the start of its present step or later
// only (it may go back inside the step to locate an event), and no
// evaluation goes back before an event instant or a communication point:
// the delay lines drop what no read from there on reaches. Each call that
// moves the run calls one of these after its last check that can fail, so
// that a refused call leaves every point the host may still go back to.
enum class RunPoint {
    StepEnd,   // a Model Exchange integrator step completed
    Instant,   // an event instant
    // A Co-Simulation communication point: no evaluation goes back before
    // it, and its instant is kept only where something changes there
    // (keepRunBeforeChange, an event update), with the values the run had.
    CommunicationPoint,
};
// The run goes on from the instance's time, at which a step ended or which
// is an instant: the delay lines keep the values they recorded up to an
// instant, so that a signal that jumps there is delayed as a jump.
void runGoesOnFrom(FmuInstance *instance, RunPoint point);
// The run restarts at `time`: a restored state's time, or -HUGE_VAL for a new
// run, which may evaluate anywhere until it goes on from somewhere. The
// lines drop nothing until then.
void runRestartsAt(FmuInstance *instance, double time);
// The lines keep the instant as runGoesOnFrom does, and drop nothing: before
// an evaluation at the instant that may still fail, which replaces the
// lines' points there.
void keepEventInstant(FmuInstance *instance);
// True when the instance's model has started delay lines and none has
// recorded anything at or after the instance's time: the model has not been
// evaluated there.
bool delayLinesBehind(FmuInstance *instance);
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
