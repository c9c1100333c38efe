// The contract between the runtime and a generated model: the DSblock argument
// list, demand codes, result codes, the settings arrays and the per-instance
// ModelData block with its accessors.
//
// ModelData layout: a fixed header of runtime words followed by the
// model-sized arrays. The sizes differ per model, so the header records the
// byte offset of each array (relative to the block's start). A byte copy of a
// block is therefore a valid block of its own; nothing inside a block points
// into the block itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "support/settings_arrays.h"

struct ModelData;
struct DelayBuffer;
struct StringArray;

// ---- DSblock argument list ---------------------------------------------------
#define DSBLOCK_PARAMS                                                              \
    int32_t *demand, int32_t *level, double *time, double *X, double *XD, double *U, \
        double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W, double *Z, \
        double *DUSER, int32_t *IUSER, char **SP, ModelData *md, int32_t *QiErr
#define DSBLOCK_ARGS demand, level, time, X, XD, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, SP, md, QiErr

// ---- demand codes ------------------------------------------------------------
enum : int32_t {
    DEMAND_INITIALIZE = 0,
    DEMAND_OUTPUTS = 1,
    DEMAND_DERIVATIVES = 2,
    DEMAND_AUXILIARIES = 3,
    DEMAND_CROSSINGS = 4,
    DEMAND_EVENT = 5,
    DEMAND_TERMINAL = 7,
    DEMAND_TIME_GETTER = 15,
};

// ---- QiErr codes -------------------------------------------------------------
enum : int32_t {
    QIERR_OK = 0,
    QIERR_ERROR = 1,
    // An allocation failed during the evaluation. Unlike QIERR_ERROR no retry
    // at another point (nor a homotopy) can cure it: it ends the instance.
    QIERR_OUT_OF_MEMORY = 5,
    QIERR_LAST_SUCCESS = -990,           // -995 to -990: the call succeeded
    QIERR_EVENT_WITHOUT_CHANGE = -993,
    QIERR_MEMORY_RELATION_ONLY = -994,
    QIERR_NO_DISCRETE_CHANGE = -995,
    QIERR_HOMOTOPY_NEXT_STEP = -996,
    QIERR_HOMOTOPY_START = -997,
    QIERR_TERMINATE_SECOND = -998,
    QIERR_TERMINATED = -999,
};

// ---- event phases -----------------------------------------------------------
// What the FMI call in progress asks of the driver (ModelData::eventPhase),
// written by the FMI layer around each driver call. The driver sets it to 0
// when a call completes and to EVENT_PHASE_NEXT_PASS when the caller must make
// another pass.
enum : int32_t {
    EVENT_PHASE_SUPPRESS = -1,             // every evaluation level suppressed
    EVENT_PHASE_ORDINARY = 0,              // the driver runs the whole event iteration
    EVENT_PHASE_FIRST_PASS = 2,            // first initialisation pass, or first pass after entering event mode
    EVENT_PHASE_NEXT_PASS = 3,             // a further pass of fmi2NewDiscreteStates
    EVENT_PHASE_EXIT_INITIALIZATION = 4,   // exit of initialisation: the whole iteration
    EVENT_PHASE_SET_VALUES = 5,            // ordinary call in initialisation or event mode
};

// Event-iteration passes the driver allows at one instant (set at the first call).
enum : int32_t { EVENT_ITERATION_LIMIT = 25 };

// ---- parts of ModelData ------------------------------------------------------
// One line of (time, value) points per delay site, oldest first (filled by
// the delay functions of the solvers, which keep the points in blocks of
// their own). An image carries the record with the points: its words are
// laid out as they always were.
struct DelayLine;
struct DelayBuffer {
    DelayLine *line;    // the points' storage (null: none)
    // How far a full line's merging got, which its line object keeps while
    // it runs: an image carries them here, in the two words that were an
    // unused pointer (0 in images written before, as for a line that never
    // merged), so that a restored line merges on as the saved one would.
    int32_t compactedEnd;   // the points before it, from the oldest, are merged
    int32_t compacting;     // 1 while a merge of the full line is under way, 2 a thinning
    double lastDelay;   // delay time of the last interpolation
    double maxDelay;    // largest delay the site declares (0 until a read gives it)
    int32_t Buffersize; // points the line holds
    int32_t tail;       // the oldest point: 0
    int32_t cursor;     // where the last look-up ended, counted from the oldest
    int32_t head;       // the newest point: Buffersize - 1
};

typedef void (*ExternalObjectDestructor)(void *object, ModelData *md);
// What a slot's object is, said by the constructor that fills the slot: code
// that reads an object as one kind (the model's table getters, the
// runtime's relocation of time tables after a parameter change) reads it only
// from a slot of that kind. A value of the model's state that names a slot
// can be anything an image holds; the kind cannot.
enum ExternalObjectKind : int32_t {
    EXTERNAL_OBJECT_OTHER = 0,
    EXTERNAL_OBJECT_TIME_TABLE = 1,
    EXTERNAL_OBJECT_TABLE_1D = 2,
    EXTERNAL_OBJECT_TABLE_2D = 3,
};
struct ExternalObjectSlot {
    void *object;
    ExternalObjectDestructor destructor;
    ExternalObjectKind kind;
};

struct BlockProfilingEntry {
    int32_t calls;
    double maxTime;
    double minTime;
    double totalTime;
    const char *name;
};

// Sizes of the model-sized areas, fixed per model by the generator.
struct ModelDataLayout {
    int32_t nDelays;
    int32_t nModelReals;
    int32_t nModelIntegers;
    int32_t nDiscrete;
    int32_t nRestore;
    int32_t nNonlinearDoubles;   // all non-linear workspaces together
    int32_t nConditions;
    int32_t nModelFlags;
    int32_t nRelations;
    int32_t nTimeEventSlots;
    int32_t nExternalObjects;
    int32_t nStringVariables;
    int32_t nNonlinearSystems;
    int32_t nHomotopyVariables;
    int32_t nBlockProfiling;     // profiling entries reserved (count stays 0)
};

enum { STRING_VARIABLE_SIZE = 500, RESOURCES_DIRECTORY_SIZE = 1024 };

struct ModelData {
    double *duser;
    int32_t *iuser;
    int32_t eventPhase;
    int32_t eventEvaluated;
    int32_t inlineIntegration;
    int32_t busy;

    double time;
    double startTime;
    double crossingControl[3];   // start of last event, step h, effective step
    double templateDoubles[3];   // 1.0, 1.0, -1e30; not read
    int32_t eventEvaluation;
    int32_t secondPhase;
    int32_t eventIterationPass;
    int32_t eventIterationLimit;
    double eventEpsilon;
    int32_t firstCallPending;
    int32_t initCallCount;
    int32_t homotopyRestore;
    int32_t terminateWord;
    int32_t nonlinearFailureWord;
    int32_t restartWord;
    double homotopyLambda;
    double previousLambda;
    double homotopyStep;
    int32_t homotopyUsed;
    int32_t homotopyActive;
    double lastRegisteredTime;   // memory of registerTimeEvent
    double modelTimesA[2];       // -1e33 at initialisation and reset
    int32_t blockProfilingCount;
    int32_t lastHomotopyStart;
    int32_t initializing;
    int32_t eventIterationRequest;
    int32_t discreteChangeFlag;
    int32_t unusedFlag;          // never set; cleared by the driver
    int32_t memoryRelationChange;
    int32_t keepParametersChanged;
    int32_t parametersChanged;
    int32_t lastParameterChangeCount;
    int32_t eventCount;
    int32_t jacobianMode;
    // Jacobian arrays of a model-side Jacobian (not read by these models)
    double *jacA, *jacB, *jacC, *jacD;
    int32_t jacN[3];
    int64_t jacL[3];
    int32_t jacI;
    int32_t jacFlag;
    int32_t stringVariablesReady;
    double modelTimeB;           // -1e33 at initialisation and reset
    int32_t blockActive;
    double nonlinearTolerance;
    double modelTimesC[2];       // -1e33; the second is restored with the restore set
    double savedTimes[2];
    int32_t restoreValid;
    int32_t restoreFlags[2];
    int32_t reportedOnce;
    char resourcesDirectory[RESOURCES_DIRECTORY_SIZE];

    // ---- sizes and byte offsets of the model-sized areas -------------------
    ModelDataLayout dims;
    size_t totalSize;
    size_t offDelayBuffers, offDelayStates, offModelReals, offModelIntegers;
    size_t offBlockProfiling, offDiscretePre, offRestoreSet, offNonlinear;
    size_t offConditionMemory, offModelFlags, offActive, offTimeEventCurrent;
    size_t offTimeEventNext, offTimeEventActive, offTimeEventPreActive, offMemory;
    size_t offRelationDoubles, offPreviousCrossing, offCrossingHistory;
    size_t offExternalObjects, offStringBuffers, offHomotopySaved, offRestoreSaved;
};

// ---- area accessors ----------------------------------------------------------
template <class T>
inline T *modelDataArea(ModelData *md, size_t off) { return reinterpret_cast<T *>(reinterpret_cast<char *>(md) + off); }

inline DelayBuffer *mdDelayBuffers(ModelData *md) { return modelDataArea<DelayBuffer>(md, md->offDelayBuffers); }
inline int32_t *mdDelayStates(ModelData *md) { return modelDataArea<int32_t>(md, md->offDelayStates); }
inline double *mdModelReals(ModelData *md) { return modelDataArea<double>(md, md->offModelReals); }
inline int32_t *mdModelIntegers(ModelData *md) { return modelDataArea<int32_t>(md, md->offModelIntegers); }
inline BlockProfilingEntry *mdBlockProfiling(ModelData *md) { return modelDataArea<BlockProfilingEntry>(md, md->offBlockProfiling); }
// discretePre set s (0 or 1), nDiscrete values each
inline double *mdDiscretePre(ModelData *md, int s) { return modelDataArea<double>(md, md->offDiscretePre) + s * md->dims.nDiscrete; }
// restoreSet s: 0 the model's own copy, 1 the values the driver restores
inline double *mdRestoreSet(ModelData *md, int s) { return modelDataArea<double>(md, md->offRestoreSet) + s * md->dims.nRestore; }
inline double *mdRestoreSaved(ModelData *md) { return modelDataArea<double>(md, md->offRestoreSaved); }
inline double *mdNonlinear(ModelData *md) { return modelDataArea<double>(md, md->offNonlinear); }
// conditionMemory set s: 0 the memories, 1 their saved copies
inline int32_t *mdConditionMemory(ModelData *md, int s) { return modelDataArea<int32_t>(md, md->offConditionMemory) + s * md->dims.nConditions; }
inline int32_t *mdModelFlags(ModelData *md) { return modelDataArea<int32_t>(md, md->offModelFlags); }
// Relation slot fields, indexed by relation number k (1-based; index 0 free).
inline int32_t *mdRelActive(ModelData *md) { return modelDataArea<int32_t>(md, md->offActive); }
inline int32_t *mdRelMemory(ModelData *md) { return modelDataArea<int32_t>(md, md->offMemory); }
enum { REL_DIFFERENCE = 0, REL_RESET_ONLY = 1, REL_NOMINAL_EPSILON = 2, REL_EPSILON = 3, REL_SCALE = 4 };
inline double *mdRelDoubles(ModelData *md, int field) { return modelDataArea<double>(md, md->offRelationDoubles) + field * (md->dims.nRelations + 1); }
inline double *mdRelDifference(ModelData *md) { return mdRelDoubles(md, REL_DIFFERENCE); }
inline double *mdRelNominalEpsilon(ModelData *md) { return mdRelDoubles(md, REL_NOMINAL_EPSILON); }
inline double *mdRelEpsilon(ModelData *md) { return mdRelDoubles(md, REL_EPSILON); }
inline double *mdRelScale(ModelData *md) { return mdRelDoubles(md, REL_SCALE); }
// Crossing pairs saved by the driver: 2*nRelations+1 doubles.
inline double *mdPreviousCrossing(ModelData *md) { return modelDataArea<double>(md, md->offPreviousCrossing); }
// History of crossingStepControl: four arrays of 2*nRelations+1 doubles
// (last step, two and three steps back, masked crossing vector).
inline double *mdCrossingHistory(ModelData *md, int h) { return modelDataArea<double>(md, md->offCrossingHistory) + h * (2 * md->dims.nRelations + 1); }
// Time-event slots (parallel arrays, numbered from 0).
inline double *mdTimeEventCurrent(ModelData *md) { return modelDataArea<double>(md, md->offTimeEventCurrent); }
inline double *mdTimeEventNext(ModelData *md) { return modelDataArea<double>(md, md->offTimeEventNext); }
inline int32_t *mdTimeEventActive(ModelData *md) { return modelDataArea<int32_t>(md, md->offTimeEventActive); }
inline int32_t *mdTimeEventPreActive(ModelData *md) { return modelDataArea<int32_t>(md, md->offTimeEventPreActive); }
inline ExternalObjectSlot *mdExternalObjects(ModelData *md) { return modelDataArea<ExternalObjectSlot>(md, md->offExternalObjects); }
inline char *mdStringBuffer(ModelData *md, int k) { return modelDataArea<char>(md, md->offStringBuffers) + (size_t)k * STRING_VARIABLE_SIZE; }
// homotopySaved set s (1 or 2), nHomotopyVariables+1 doubles each (slot 0 free)
inline double *mdHomotopySaved(ModelData *md, int s) { return modelDataArea<double>(md, md->offHomotopySaved) + (s - 1) * (md->dims.nHomotopyVariables + 1); }

// ---- what generated code calls of the glue ---------------------------------------
int initStringVariables(ModelData *md);
void setStringVariable(ModelData *md, const char *text, int k);
int setStringArrayVariables(ModelData *md, StringArray array, int first);
const char *getStringVariable(ModelData *md, int k);
void nonlinearSystemBeginHook(int32_t a, int32_t b, int32_t c, int32_t d);
void nonlinearSystemEndHook(double a, int32_t b);

// ---- further runtime words and helpers of the glue and the driver ----------------
// Settings arrays of a block: its own duser/iuser when the block and the word
// are set, else the process-wide arrays (getGlobalDUSER/getGlobalIUSER).
double *getDUSER(ModelData *md);
int32_t *getIUSER(ModelData *md);
// Stores the arrays of a model-side Jacobian in the block (template when null);
// the stored flag is 1 when outFlag is given, and then 0 is written through it.
void setJacobianArrays(ModelData *md, double *A, double *B, double *C, double *D, int32_t n1, int32_t n2,
                       int32_t n3, int64_t l1, int64_t l2, int64_t l3, int32_t i, int32_t *outFlag);

// Process-wide per-system counters of the non-linear solver (index system-1):
// residual evaluations and Jacobians counted by VexNL, solves counted by the
// model. Cleared by dsblock_ at every initialisation call. Instances on other
// threads count into the same slots, so every access is atomic: use
// nonlinearCounterAdd and nonlinearCounterClear.
enum { MAX_NONLINEAR_SYSTEMS = 64 };
extern int32_t nonlinearCallCount[MAX_NONLINEAR_SYSTEMS];
extern int32_t nonlinearJacobianCount[MAX_NONLINEAR_SYSTEMS];
extern int32_t nonlinearSolveCount[MAX_NONLINEAR_SYSTEMS];
inline void nonlinearCounterAdd(int32_t &counter, int32_t delta) {
    std::atomic_ref<int32_t>(counter).fetch_add(delta, std::memory_order_relaxed);
}
inline void nonlinearCounterClear(int32_t &counter) {
    std::atomic_ref<int32_t>(counter).store(0, std::memory_order_relaxed);
}
