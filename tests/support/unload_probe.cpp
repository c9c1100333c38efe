// A small loadable library built from the support library, used to check
// what happens to thread contexts when a library is unloaded.

#include "support/thread_context.h"
#include "support/work_memory.h"

extern "C" __attribute__((visibility("default"))) int probeUseContext() {
    ThreadContext *context = threadContext();
    double *reals = allocReals(100);
    char *text = threadTextBuffer(ThreadText::MatrixFileError, 100);
    return context != nullptr && reals != nullptr && text != nullptr && threadContextAvailable() ? 1 : 0;
}
