// The per-thread runtime context: function-name stack for error messages,
// work-memory marks, the error trap and the instance being evaluated.
//
// Error trap: a model error leaves the evaluation by throwing ModelErrorJump
// from the reporter. It is caught exactly where a trap is set (the
// evaluation driver, each non-linear system's residual evaluation), which is
// always inside our own code, so the exception never crosses a host or C
// library frame. A trap is armed by an ErrorTrap guard (or runWithErrorTrap)
// placed inside the try block; the innermost trap wins and leaving it
// restores the outer one. The reporter only throws when a trap is armed on
// the calling thread; with no trap armed an error is reported, the terminate
// word is set and the reporter returns (see messages.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/work_memory.h"

struct ModelData;

// Text buffers of a thread for the layers above: the last error text of the
// matrix files and of the structure maps. See threadTextBuffer.
enum class ThreadText { MatrixFileError, MapError, Count };

struct FunctionStackEntry {
    const char *name;           // function name or statement text; not copied
    FunctionStackEntry *next;   // entry below; null at the bottom
};

struct ThreadContext {
    FunctionStackEntry *functionStack;
    int32_t functionFlag;
    FunctionStackEntry statementEntry;
    MemoryMark baseMark;        // buffer starts
    MemoryMark currentMark;     // where allocation stands and the last mark
    char *stringmark;
    char *startsimplestring;
    char *Endsimplestring;
    double *EndRealbuffer;      // null: no work memory yet
    int32_t *EndIntegerbuffer;
    int32_t *EndSizebuffer;
    const char **EndStringbuffer;
    int32_t armedTraps;         // number of error traps armed on this thread
    bool outOfMemoryRaised;     // see raiseOutOfMemory; taken by the evaluation driver
    bool onceWarningsSaid;      // see OnceWarningsSaid (messages.h)
    ModelData *currentModelData;
    // Links of the list of all live contexts, so that unloading the library
    // frees the contexts of threads that outlive it.
    ThreadContext *registryNext;
    ThreadContext *registryPrev;
    char *texts[static_cast<int>(ThreadText::Count)];   // see threadTextBuffer; null until used
};

// The exception that carries a model error to the innermost trap.
struct ModelErrorJump {
    int value;   // always 1
};

// The calling thread's context once it has been handed out: every model
// statement, function frame and work-memory mark asks for the context, so the
// look-up is inline and, after the first call on a thread, one thread-local
// read. Cleared when the context is destroyed on its own thread.
extern constinit thread_local ThreadContext *cachedThreadContext;
// The first look-up on a thread: the context from the thread-local slot,
// created zero-filled when the thread has none yet.
ThreadContext *threadContextFromSlot();

// The calling thread's context, created zero-filled on first use.
inline ThreadContext *threadContext() {
    if (ThreadContext *cached = cachedThreadContext) return cached;
    return threadContextFromSlot();
}
// Touches the calling thread's thread-local storage of this library from
// runtime code, which reaches it through __tls_get_addr. Model code reaches
// the same storage through TLS descriptors (cmake/ModelUnit.cmake), and the
// loader's first use of a descriptor on a thread (when it allocates the
// thread's block) may not preserve vector registers in older C libraries:
// the runtime calls this before it hands control to model code, so that
// model code never makes that first use. Out of line on purpose.
void claimThreadStorage();

// The calling thread's text buffer of the given kind, `size` bytes (each kind
// always asks for the same size), zero-filled when created on first use and
// freed with the thread's context; null when memory is exhausted. The
// buffers live with the context rather than in thread-local storage: a
// library whose thread-local block is small gets a place in the loader's
// static TLS, where every thread-local access of model code costs a couple
// of instructions instead of a look-up.
char *threadTextBuffer(ThreadText kind, size_t size);

// False when the thread-local slot could not be created at load; the FMI
// layer then refuses to instantiate.
bool threadContextAvailable();

// One call of a host into the library on the calling thread, from its entry
// to its return: every exported function that may reach the context opens
// one. A thread whose own context could not be had (memory ran out when it
// first needed one) is served by a stand-in: one of its own when that can
// be allocated, else the one emergency context such threads share. A
// stand-in serves the call in progress only. When the outermost call
// returns it is given up, so that the thread's next call asks for its own
// context again; the shared one serves one call at a time, and a thread that
// needs it while another thread's call holds it waits until that call
// returns.
//
// The bracket is on the path of every call (two per derivative a host
// integrates), so it is inline and touches one thread-local word: the
// number of calls in progress, with a flag that a stand-in serves them. Only
// a thread that has a stand-in goes further when its outermost call returns.
extern constinit thread_local uint32_t hostCallState;
constexpr uint32_t kStandInServes = 1u << 31;   // the rest of the word: calls in progress
// Gives up the stand-in when the outermost call that it served returns.
void giveUpStandIn();

class ContextCall {
public:
    // The word's address is kept, and hidden from the optimiser, which
    // would otherwise look it up again at the end: in a library each
    // thread-local look-up of the runtime is a call.
    ContextCall() : state_(&hostCallState) {
        asm("" : "+r"(state_));
        ++*state_;
    }
    ~ContextCall() {
        if (--*state_ == kStandInServes) giveUpStandIn();
    }
    ContextCall(const ContextCall &) = delete;
    ContextCall &operator=(const ContextCall &) = delete;

private:
    uint32_t *state_;
};

// The allocator of the contexts themselves (std::calloc, the contexts are
// freed with std::free). Tests replace it to see what a thread does when
// memory runs out as it first needs a context; answers the one before.
// Replace it only while no other thread may ask for a context.
using ContextAllocator = void *(*)(size_t count, size_t size);
ContextAllocator setContextAllocator(ContextAllocator allocate);

// The words of a ModelData block that this layer reads. The block's layout
// belongs to the model-data layer above, which registers these accessors when
// the library loads; without them (a library of the lower layers alone) the
// defaults below apply.
struct ModelDataWords {
    ModelData *(*defaultBlock)();            // the model's static default block
    double *(*time)(ModelData *md);
    int32_t *(*terminateWord)(ModelData *md);
    double *(*duser)(ModelData *md);         // null when the block has none
    int32_t *(*iuser)(ModelData *md);
    int32_t (*relationCount)(ModelData *md);
};
void registerModelDataWords(const ModelDataWords *words);
// The registered accessors, or null.
const ModelDataWords *modelDataWords();

void setCurrentModelData(ModelData *md);
// Whether an allocation failed on the context's thread since the last take,
// and clears the mark (see raiseOutOfMemory). On a context the caller holds:
// the driver takes it around every evaluation.
inline bool takeOutOfMemory(ThreadContext *c) {
    const bool raised = c->outOfMemoryRaised;
    c->outOfMemoryRaised = false;
    return raised;
}
// Unbinds md from the calling thread when it is the thread's current block;
// the FMI layer calls it before it frees an instance's block.
void unbindModelData(ModelData *md);
// The thread's current ModelData, or the model's static default block when
// none is bound (null when no model is linked in). Inline: model code asks
// for it in every table look-up, and there the thread-local read is a TLS
// descriptor's rather than a call of __tls_get_addr.
ModelData *defaultModelData();
inline ModelData *currentOrDefaultModelData() {
    if (ModelData *md = threadContext()->currentModelData) return md;
    return defaultModelData();
}
// Time word of the current (or default) ModelData; 0 without either.
double currentTime();
// Terminate word of the current (or default) ModelData; a private word
// without either.
int32_t *terminateFlag();
// takeMark and releaseToMark on a context the caller already holds (a model
// function keeps the one it found on entry in its frame): functions in the
// model's non-linear loops take and release a mark in every call, and the
// thread-local look-up or a call would cost as much as the mark itself.
inline MemoryMark takeMark(ThreadContext *c) {
    if (!c->EndRealbuffer) initWorkMemory();
    MemoryMark mark{c->currentMark.place, c->currentMark.lastPlace};
    c->currentMark.lastPlace = c->currentMark.place;
    return mark;
}
inline void releaseToMark(ThreadContext *c, MemoryMark m) {
    if (!c->EndRealbuffer) initWorkMemory();
    c->currentMark = m;
}

// allocSizes and allocIntegers on a context the caller holds: the array
// views of model code take their size words in every evaluation, and the
// runtime reaches its thread-local storage through a call per look-up. Only
// the room test is inline; a thread without work memory yet, and a request
// that does not fit (or a negative one), go to the out-of-line allocator,
// which creates the memory or raises the buffer's error.
// n elements at place when they fit strictly below end; null otherwise
// (and when the thread has no work memory yet, place null).
template <class T>
inline T *takeFromWorkBuffer(T *&place, T *end, int n) {
    T *const at = place;
    if (!at || n < 0 || static_cast<int64_t>(n) >= static_cast<int64_t>(end - at)) return nullptr;
    place = at + n;
    return at;
}
inline int32_t *allocSizes(ThreadContext *c, int n) {
    if (int32_t *p = takeFromWorkBuffer(c->currentMark.place.Sizebuffer, c->EndSizebuffer, n)) return p;
    return allocSizes(n);
}
inline int32_t *allocIntegers(ThreadContext *c, int n) {
    if (int32_t *p = takeFromWorkBuffer(c->currentMark.place.Integerbuffer, c->EndIntegerbuffer, n)) return p;
    return allocIntegers(n);
}

// Releases all work memory of the context: every buffer back to its start.
inline void releaseAllWorkMemory(ThreadContext *c) {
    if (!c->EndRealbuffer) return;  // nothing allocated yet
    c->currentMark = c->baseMark;
    c->stringmark = c->startsimplestring;
}

// Releases all work memory of the thread, empties the function stack and
// clears functionFlag. Inline: the pump-flow residuals end each statement
// with it, dozens of times per evaluation.
inline void resetAfterStatement() {
    ThreadContext *context = threadContext();
    releaseAllWorkMemory(context);
    context->functionStack = nullptr;
    context->functionFlag = 0;
}

// Arms an error trap on the calling thread for the guard's lifetime. Put the
// guard inside the try block whose handler catches ModelErrorJump.
// Inline: every residual evaluation of a non-linear solve arms one.
class ErrorTrap {
public:
    ErrorTrap() : ErrorTrap(threadContext()) {}
    // On the calling thread's context, which the caller holds already.
    explicit ErrorTrap(ThreadContext *context) : context_(context) { ++context_->armedTraps; }
    ~ErrorTrap() { --context_->armedTraps; }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

private:
    ThreadContext *context_;
};

bool errorTrapArmed();
// Empties the function stack and throws ModelErrorJump{1} to the innermost
// trap. Must only be called with a trap armed (the reporter checks); without
// one it writes a line to stderr and aborts rather than unwind into a host.
[[noreturn]] void jumpToErrorTrap();

// Runs body under an error trap: 0 when it completes, the jump value (1)
// when a model error left it.
template <class Body>
int runWithErrorTrap(Body &&body) {
    try {
        ErrorTrap trap;
        body();
        return 0;
    } catch (const ModelErrorJump &jump) {
        return jump.value;
    }
}
