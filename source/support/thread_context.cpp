// Per-thread context in a pthread key, the error trap and the accessors of
// the instance block the thread evaluates.
#include "support/thread_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "support/c_locale.h"

namespace {

pthread_key_t contextKey;
pthread_once_t contextKeyOnce = PTHREAD_ONCE_INIT;
bool contextKeyCreated = false;

// Used only when the key or the record cannot be had: the thread still gets
// a working context instead of a null pointer, one of its own or, when not
// even that can be allocated, the one emergency context that such threads
// share, each for the call in progress (see ContextCall). A pointer rather
// than a thread-local record keeps the library's thread-local block small
// (see threadTextBuffer).
thread_local ThreadContext *fallbackContext = nullptr;
ThreadContext emergencyContext;
// Held by the thread whose call the emergency context serves, from the
// moment it takes it until its outermost call returns.
pthread_mutex_t emergencyLock = PTHREAD_MUTEX_INITIALIZER;

ContextAllocator contextAllocator = std::calloc;

// Terminate word used when neither a current nor a default block exists.
int32_t fallbackTerminateWord;

// Written once while the library loads, before any thread can evaluate.
const ModelDataWords *registeredWords = nullptr;

// Every context handed out through the key, so that unloading the library
// can free the contexts of threads that are still alive then (their key
// destructor no longer runs once the key is deleted). Plain data with static
// initialisation: it must stay usable while the library is being unloaded.
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
ThreadContext *registryHead = nullptr;

void registerContext(ThreadContext *context) {
    pthread_mutex_lock(&registryLock);
    context->registryPrev = nullptr;
    context->registryNext = registryHead;
    if (registryHead) registryHead->registryPrev = context;
    registryHead = context;
    pthread_mutex_unlock(&registryLock);
}

void unregisterContext(ThreadContext *context) {
    pthread_mutex_lock(&registryLock);
    if (context->registryPrev) context->registryPrev->registryNext = context->registryNext;
    else if (registryHead == context) registryHead = context->registryNext;
    if (context->registryNext) context->registryNext->registryPrev = context->registryPrev;
    context->registryNext = context->registryPrev = nullptr;
    pthread_mutex_unlock(&registryLock);
}

void freeTexts(ThreadContext *context) {
    for (char *&text : context->texts) {
        std::free(text);
        text = nullptr;
    }
}

void destroyContext(void *value) {
    ThreadContext *context = static_cast<ThreadContext *>(value);
    if (!context) return;
    if (cachedThreadContext == context) cachedThreadContext = nullptr;
    if (fallbackContext == context) fallbackContext = nullptr;
    unregisterContext(context);
    freeWorkMemory(context);
    freeTexts(context);
    std::free(context);
}

ThreadContext *newContext() { return static_cast<ThreadContext *>(contextAllocator(1, sizeof(ThreadContext))); }

ThreadContext *fallback() {
    if (fallbackContext) return fallbackContext;
    hostCallState |= kStandInServes;
    ThreadContext *context = newContext();
    if (context) {
        registerContext(context);
        return fallbackContext = context;
    }
    // Another thread's call may hold it: this one waits for that call's end
    // rather than work in the same buffers at the same time.
    pthread_mutex_lock(&emergencyLock);
    return &emergencyContext;
}

}  // namespace

// The calls of the host in progress on this thread, nested ones included,
// and whether a stand-in serves them.
constinit thread_local uint32_t hostCallState = 0;

// The stand-in that served the call that ends now is given up: the thread's
// own goes, the shared one is emptied of what the call left in it (its
// buffers stay allocated for the next thread) and handed on.
void giveUpStandIn() {
    hostCallState &= ~kStandInServes;
    ThreadContext *context = cachedThreadContext;
    if (context == nullptr) return;
    if (context == fallbackContext) {
        destroyContext(context);
    } else if (context == &emergencyContext) {
        cachedThreadContext = nullptr;
        releaseAllWorkMemory(context);
        context->functionStack = nullptr;
        context->functionFlag = 0;
        context->armedTraps = 0;
        context->outOfMemoryRaised = false;
        context->currentModelData = nullptr;
        for (char *text : context->texts)
            if (text) text[0] = '\0';
        pthread_mutex_unlock(&emergencyLock);
    }
}

namespace {

void createContextKey() {
    contextKeyCreated = pthread_key_create(&contextKey, destroyContext) == 0;
}

// Library load: allocate the slot right away, as the platform loader does.
__attribute__((constructor)) void onLibraryLoad() {
    pthread_once(&contextKeyOnce, createContextKey);
}

// Library unload: free the unloading thread's context, the slot (so that no
// key destructor of this library runs after it is gone) and the "C" locale.
__attribute__((destructor)) void onLibraryUnload() {
    if (contextKeyCreated) {
        destroyContext(pthread_getspecific(contextKey));
        pthread_setspecific(contextKey, nullptr);
        pthread_key_delete(contextKey);
        contextKeyCreated = false;
    }
    // Threads still alive cannot reach their contexts any more (nor the
    // fallback ones): the code that used them is gone with the library.
    while (registryHead) destroyContext(registryHead);
    freeWorkMemory(&emergencyContext);
    freeTexts(&emergencyContext);
    freeCLocale();
}

}  // namespace

bool threadContextAvailable() {
    pthread_once(&contextKeyOnce, createContextKey);
    return contextKeyCreated;
}

// The key look-up (pthread_once plus pthread_getspecific) would cost more
// than many statements themselves: it runs once per thread.
constinit thread_local ThreadContext *cachedThreadContext = nullptr;

ThreadContext *threadContextFromSlot() {
    pthread_once(&contextKeyOnce, createContextKey);
    // A thread that had to take a fallback keeps it until its call returns:
    // asking the slot again would give it a fresh context in the middle of an
    // evaluation, without the model block or the work memory bound to the one
    // before.
    if (!contextKeyCreated) return cachedThreadContext = fallback();
    ThreadContext *context = static_cast<ThreadContext *>(pthread_getspecific(contextKey));
    if (context) return cachedThreadContext = context;
    context = newContext();
    if (!context || pthread_setspecific(contextKey, context) != 0) {
        std::free(context);
        return cachedThreadContext = fallback();
    }
    registerContext(context);
    return cachedThreadContext = context;
}

void claimThreadStorage() { (void)threadContext(); }

ContextAllocator setContextAllocator(ContextAllocator allocate) {
    const ContextAllocator before = contextAllocator;
    contextAllocator = allocate != nullptr ? allocate : std::calloc;
    return before;
}

char *threadTextBuffer(ThreadText kind, size_t size) {
    const int k = static_cast<int>(kind);
    if (k < 0 || k >= static_cast<int>(ThreadText::Count)) return nullptr;
    ThreadContext *context = threadContext();
    if (!context->texts[k]) context->texts[k] = static_cast<char *>(std::calloc(size, 1));
    return context->texts[k];
}

void setCurrentModelData(ModelData *md) { threadContext()->currentModelData = md; }

void unbindModelData(ModelData *md) {
    ThreadContext *context = threadContext();
    if (md && context->currentModelData == md) context->currentModelData = nullptr;
}

void registerModelDataWords(const ModelDataWords *words) { registeredWords = words; }

const ModelDataWords *modelDataWords() { return registeredWords; }

ModelData *defaultModelData() { return registeredWords ? registeredWords->defaultBlock() : nullptr; }

double currentTime() {
    ModelData *md = currentOrDefaultModelData();
    return md && registeredWords ? *registeredWords->time(md) : 0.0;
}

int32_t *terminateFlag() {
    ModelData *md = currentOrDefaultModelData();
    return md && registeredWords ? registeredWords->terminateWord(md) : &fallbackTerminateWord;
}

bool errorTrapArmed() { return threadContext()->armedTraps > 0; }

void jumpToErrorTrap() {
    ThreadContext *context = threadContext();
    context->functionStack = nullptr;
    if (context->armedTraps <= 0) {
        // Unwinding now would run into the host's frames.
        std::fputs("Model error raised outside any error trap; aborting.\n", stderr);
        std::abort();
    }
    throw ModelErrorJump{1};
}
