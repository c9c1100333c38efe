// The model-unit glue: the static ModelData template of the linked model, the
// byte offsets of its model-sized areas, the copy per instance, the reset after
// a run, the accessors with their fall-back to the template, the string
// variables and the settings helpers.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "arrays/arrays.h"
#include "support/messages.h"
#include "support/thread_context.h"

// Process-wide counters with one entry per nonlinear system, up to MAX_NONLINEAR_SYSTEMS. They
// have static storage, so they start at zero, and they lie outside any block, so every instance
// shares them.
int32_t nonlinearCallCount[MAX_NONLINEAR_SYSTEMS];
int32_t nonlinearJacobianCount[MAX_NONLINEAR_SYSTEMS];
int32_t nonlinearSolveCount[MAX_NONLINEAR_SYSTEMS];

namespace {

// Every area starts on a 16-byte boundary. buildTemplate passes the same value to
// std::aligned_alloc, and the total that layoutAreas returns is a multiple of it, as aligned_alloc
// requires.
const size_t AREA_ALIGN = 16;

// Rounds up to a multiple of AREA_ALIGN: 0 stays 0, 17 becomes 32 and 32 stays 32.
size_t alignUp(size_t n) { return (n + AREA_ALIGN - 1) / AREA_ALIGN * AREA_ALIGN; }

// A negative dimension counts as zero, so the size_t products below cannot wrap around. For
// example, -1 gives 0 bytes.
size_t count(int32_t n) { return n > 0 ? (size_t)n : 0; }

// Lays out the areas behind the fixed header in their declared order and
// records each byte offset; returns the total size.
size_t layoutAreas(ModelData *md, const ModelDataLayout &d) {
    // The areas start after the header, rounded up. take returns the current offset and moves past
    // the area, so an area of zero bytes gets the same offset as the one after it.
    size_t at = alignUp(sizeof(ModelData));
    auto take = [&at](size_t bytes) {
        size_t off = at;
        at = alignUp(at + bytes);
        return off;
    };
    // Both counts keep one more slot than the relations need. With 3 relations, nRel1 is 4 and
    // nCross is 7, so there are 20 relation doubles and 28 doubles of crossing history.
    const size_t nRel1 = count(d.nRelations) + 1;
    const size_t nCross = 2 * count(d.nRelations) + 1;
    md->offDelayBuffers = take(count(d.nDelays) * sizeof(DelayBuffer));
    md->offDelayStates = take(count(d.nDelays) * sizeof(int32_t));
    md->offModelReals = take(count(d.nModelReals) * sizeof(double));
    md->offModelIntegers = take(count(d.nModelIntegers) * sizeof(int32_t));
    md->offBlockProfiling = take(count(d.nBlockProfiling) * sizeof(BlockProfilingEntry));
    md->offDiscretePre = take(2 * count(d.nDiscrete) * sizeof(double));
    md->offRestoreSet = take(2 * count(d.nRestore) * sizeof(double));
    md->offNonlinear = take(count(d.nNonlinearDoubles) * sizeof(double));
    md->offConditionMemory = take(2 * count(d.nConditions) * sizeof(int32_t));
    md->offModelFlags = take(count(d.nModelFlags) * sizeof(int32_t));
    md->offActive = take(nRel1 * sizeof(int32_t));
    md->offTimeEventCurrent = take(count(d.nTimeEventSlots) * sizeof(double));
    md->offTimeEventNext = take(count(d.nTimeEventSlots) * sizeof(double));
    md->offTimeEventActive = take(count(d.nTimeEventSlots) * sizeof(int32_t));
    md->offTimeEventPreActive = take(count(d.nTimeEventSlots) * sizeof(int32_t));
    md->offMemory = take(nRel1 * sizeof(int32_t));
    md->offRelationDoubles = take(5 * nRel1 * sizeof(double));
    md->offPreviousCrossing = take(nCross * sizeof(double));
    md->offCrossingHistory = take(4 * nCross * sizeof(double));
    md->offExternalObjects = take(count(d.nExternalObjects) * sizeof(ExternalObjectSlot));
    md->offStringBuffers = take(count(d.nStringVariables) * (size_t)STRING_VARIABLE_SIZE);
    md->offHomotopySaved = take(2 * (count(d.nHomotopyVariables) + 1) * sizeof(double));
    md->offRestoreSaved = take(count(d.nRestore) * sizeof(double));
    // The total size of a block, header and every area included; a multiple of 16.
    return at;
}

}  // namespace

void setModelTimes(ModelData *md, double value) {
    md->modelTimesA[0] = md->modelTimesA[1] = value;
    md->modelTimeB = value;
    md->modelTimesC[0] = md->modelTimesC[1] = value;
    md->savedTimes[0] = md->savedTimes[1] = value;
}

namespace {

// A null layout from the descriptor leaves every dimension at zero, so the block is only the
// header. The offsets are worked out in a header on the stack and copied into zeroed memory, so
// every field and area that is not set below starts at zero. Throws std::bad_alloc when memory
// runs out.
ModelData *buildTemplate() {
    const ModelDataLayout *layout = modelDescriptor.layout;
    ModelDataLayout d{};
    if (layout) d = *layout;
    ModelData header{};
    size_t total = layoutAreas(&header, d);
    void *memory = std::aligned_alloc(AREA_ALIGN, total);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, total);
    ModelData *md = static_cast<ModelData *>(memory);
    std::memcpy(md, &header, sizeof(ModelData));
    md->dims = d;
    md->totalSize = total;
    md->homotopyLambda = 1.0;
    md->homotopyStep = 0.1;
    md->modelTimesA[0] = md->modelTimesA[1] = -1e33;
    md->crossingControl[0] = 1e30;
    md->templateDoubles[0] = 1.0;
    md->templateDoubles[1] = 1.0;
    md->templateDoubles[2] = -1e30;
    return md;
}

// A null block means the process-wide template. Writes through it reach every block that
// initModelData copies afterwards.
ModelData *orTemplate(ModelData *md) { return md ? md : modelDataTemplate(); }

}  // namespace

// The template is built on first use (thread-safe initialisation of a local
// static) and is released when the library is unloaded.
ModelData *modelDataTemplate() {
    // std::free is the release paired with std::aligned_alloc, which is where the block comes
    // from.
    struct FreeBlock {
        void operator()(ModelData *md) const { std::free(md); }
    };
    // If buildTemplate throws, the static is not initialised, and the next call tries again.
    static const std::unique_ptr<ModelData, FreeBlock> block(buildTemplate());
    return block.get();
}

namespace {

// What the lower layers read of a block; registered while the library loads.
const ModelDataWords kWords = {
    /* defaultBlock */ [] { return modelDataTemplate(); },
    /* time */ [](ModelData *md) { return &md->time; },
    /* terminateWord */ [](ModelData *md) { return &md->terminateWord; },
    /* duser */ [](ModelData *md) { return md->duser; },
    /* iuser */ [](ModelData *md) { return md->iuser; },
    /* relationCount */ [](ModelData *md) { return md->dims.nRelations; },
};
// The comma expression registers kWords while the namespace-scope constants are initialised; the
// bool itself is never read.
const bool wordsRegistered = (registerModelDataWords(&kWords), true);

}  // namespace

// The number of bytes a caller must provide for each block it passes to initModelData.
size_t modelDataSize() { return modelDataTemplate()->totalSize; }

void getModelDataTemplate(ModelData **address, size_t *size) {
    ModelData *t = modelDataTemplate();
    if (address) *address = t;
    if (size) *size = t->totalSize;
}

// The thread's current block and function flag are cleared first. The copy takes the whole
// template, areas included, as it stands at that moment. destination must hold totalSize bytes.
void initModelData(ModelData *destination) {
    if (!destination) return;
    ThreadContext *context = threadContext();
    if (context) {
        context->currentModelData = nullptr;
        context->functionFlag = 0;
    }
    ModelData *t = modelDataTemplate();
    std::memcpy(destination, t, t->totalSize);
}


int32_t getEventPhase(ModelData *md) { return orTemplate(md)->eventPhase; }
void setEventPhase(ModelData *md, int32_t value) { orTemplate(md)->eventPhase = value; }
void setInlineIntegration(ModelData *md, int32_t value) { orTemplate(md)->inlineIntegration = value; }
int32_t getEventEvaluated(ModelData *md) { return orTemplate(md)->eventEvaluated; }

double getStartTime() {
    ThreadContext *context = threadContext();
    // The start time comes from the block the thread is working on, and from the template when the
    // thread has none.
    ModelData *md = context && context->currentModelData ? context->currentModelData : modelDataTemplate();
    return md->startTime;
}

void setJacobianMode(ModelData *md, int32_t value) { orTemplate(md)->jacobianMode = value; }

void setJacobianArrays(ModelData *md, double *A, double *B, double *C, double *D, int32_t n1, int32_t n2,
                       int32_t n3, int64_t l1, int64_t l2, int64_t l3, int32_t i, int32_t *outFlag) {
    md = orTemplate(md);
    md->jacA = A;
    md->jacB = B;
    md->jacC = C;
    md->jacD = D;
    md->jacN[0] = n1;
    md->jacN[1] = n2;
    md->jacN[2] = n3;
    md->jacL[0] = l1;
    md->jacL[1] = l2;
    md->jacL[2] = l3;
    md->jacI = i;
    // Only whether outFlag was given is kept; the int it points to is zeroed, and the pointer
    // itself is not stored.
    md->jacFlag = outFlag ? 1 : 0;
    if (outFlag) *outFlag = 0;
}

BlockProfilingEntry *getBlockProfiling(ModelData *md, int32_t *count) {
    md = orTemplate(md);
    if (count) {
        // The count is capped at the size of the area, so a caller does not walk past it. For
        // example, 12 recorded entries in an area of 10 give 10.
        int32_t n = md->blockProfilingCount;
        *count = n > md->dims.nBlockProfiling ? md->dims.nBlockProfiling : n;
    }
    return mdBlockProfiling(md);
}

// Both return the same slot of the homotopy area; the two pointer arguments are ignored.
double *beforeModelCall(ModelData *md, void *, void *) { return mdHomotopySaved(orTemplate(md), 1); }
double *afterModelCall(ModelData *md, void *, void *) { return mdHomotopySaved(orTemplate(md), 1); }

void getDelayStateBlock(ModelData *md, DelayBuffer **buffers, int32_t *count) {
    md = orTemplate(md);
    if (count) *count = md->dims.nDelays;
    if (buffers) *buffers = mdDelayBuffers(md);
}

// Puts the settings back to their defaults. Each array is skipped on its own when it is null.
void resetSettings(double *DUSER, int32_t *IUSER) {
    if (IUSER) IUSER[IUSER_INLINE_REQUEST] = 0;
    if (DUSER) {
        DUSER[DUSER_INLINE_STEP] = 0.0;
        DUSER[DUSER_STEP_FACTOR] = 1.0;
        DUSER[DUSER_TIME_SCALE] = 0.0;
        DUSER[DUSER_OUTPUT_INTERVAL] = 0.0;
    }
}

// Clears only the active flags of the time events. Their current and next times stay as they are.
void clearSampleFlags(ModelData *md) {
    md = orTemplate(md);
    std::memset(mdTimeEventActive(md), 0, count(md->dims.nTimeEventSlots) * sizeof(int32_t));
}

// Falls back to the global array when there is no block or the block has no array of its own.
double *getDUSER(ModelData *md) {
    if (md && md->duser) return md->duser;
    return getGlobalDUSER();
}

int32_t *getIUSER(ModelData *md) {
    if (md && md->iuser) return md->iuser;
    return getGlobalIUSER();
}

// ---- string variables ----------------------------------------------------------
// The buffers lie inside the block, so a slot is reached through its offset;
// no pointer into the block is stored (a byte copy of a block stays valid).

int initStringVariables(ModelData *md) {
    // Only sets the ready flag. The buffers already came zeroed from the template copy, so every
    // slot reads as an empty string until it is set.
    md = orTemplate(md);
    md->stringVariablesReady = 1;
    return 0;
}

// Copies at most STRING_VARIABLE_SIZE - 1 characters and always terminates the slot. With a size
// of 8, "abcdefghij" would be stored as "abcdefg", and the truncation would be logged.
void setStringVariable(ModelData *md, const char *text, int k) {
    md = orTemplate(md);
    initStringVariables(md);
    if (k < 0 || k >= md->dims.nStringVariables) {
        logMessage("Internal error in String handling.");
        return;
    }
    if (!text) text = "";
    char *slot = mdStringBuffer(md, k);
    const size_t room = STRING_VARIABLE_SIZE - 1;
    size_t n = 0;
    while (n < room && text[n] != '\0') {
        slot[n] = text[n];
        ++n;
    }
    slot[n] = '\0';
    // text[n] is nonzero only when the copy stopped for lack of room.
    if (text[n] != '\0') {
        logMessage("Truncated string variable to");
        logMessage(slot);
    }
}

// The slot count is the product of the dimensions; no dimensions, or a null dims array, gives 0.
// With dims {2, 3} the strings fill the slots first to first+5. The range is checked in long
// before anything is written, so a bad range changes no slot. Returns the number of slots set, or
// 0 on error.
int setStringArrayVariables(ModelData *md, StringArray array, int first) {
    md = orTemplate(md);
    int n = 1;
    for (int32_t i = 0; i < array.ndims; ++i) n *= array.dims ? array.dims[i] : 0;
    if (array.ndims <= 0) n = 0;
    if (first < 0 || (long)first + n > md->dims.nStringVariables) {
        logMessage("Internal error in String array handling.");
        return 0;
    }
    for (int j = 0; j < n; ++j) setStringVariable(md, array.data ? array.data[j] : "", first + j);
    return n;
}

const char *getStringVariable(ModelData *md, int k) {
    md = orTemplate(md);
    // An index out of range gives an empty string, without a log message.
    if (k < 0 || k >= md->dims.nStringVariables) return "";
    return mdStringBuffer(md, k);
}

// ---- declarations and hooks ----------------------------------------------------

void declare_(double *X, double *DP, double *U, char **SP, int32_t *QiErr) {
    // The plain entry: flag 0 and no information.
    declareValues(X, DP, U, SP, QiErr, 0, nullptr);
}

void declareValues(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, void *information) {
    // Claims the thread's storage before the model's declare function runs; that function gets
    // zeros for the six arguments in between.
    claimThreadStorage();
    modelDescriptor.declare(X, DP, U, SP, QiErr, flag, 0, 0, 0, 0, 0, 0, information);
}

// Hooks that do nothing; the initial call always reports 0.
void nonlinearSystemBeginHook(int32_t, int32_t, int32_t, int32_t) {}
void nonlinearSystemEndHook(double, int32_t) {}
int initialCallHook() { return 0; }
