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
// a working (never freed) context instead of a null pointer.
thread_local ThreadContext fallbackContext;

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

void destroyContext(void *value) {
    ThreadContext *context = static_cast<ThreadContext *>(value);
    if (!context) return;
    if (cachedThreadContext == context) cachedThreadContext = nullptr;
    unregisterContext(context);
    freeWorkMemory(context);
    std::free(context);
}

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
        // Threads still alive cannot reach their contexts any more: the code
        // that used them is gone with the library.
        while (registryHead) destroyContext(registryHead);
    }
    freeWorkMemory(&fallbackContext);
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
    if (!contextKeyCreated) return &fallbackContext;
    ThreadContext *context = static_cast<ThreadContext *>(pthread_getspecific(contextKey));
    if (context) return cachedThreadContext = context;
    context = static_cast<ThreadContext *>(std::calloc(1, sizeof(ThreadContext)));
    if (!context || pthread_setspecific(contextKey, context) != 0) {
        std::free(context);
        return &fallbackContext;
    }
    registerContext(context);
    return cachedThreadContext = context;
}

void claimThreadStorage() { (void)threadContext(); }

void setCurrentModelData(ModelData *md) { threadContext()->currentModelData = md; }

void unbindModelData(ModelData *md) {
    ThreadContext *context = threadContext();
    if (md && context->currentModelData == md) context->currentModelData = nullptr;
}

void registerModelDataWords(const ModelDataWords *words) { registeredWords = words; }

const ModelDataWords *modelDataWords() { return registeredWords; }

ModelData *currentOrDefaultModelData() {
    ModelData *md = threadContext()->currentModelData;
    if (md) return md;
    return registeredWords ? registeredWords->defaultBlock() : nullptr;
}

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
