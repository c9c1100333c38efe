// Memory taken from the host's allocator goes back through the host's own
// free, and the pointer is cleared so that nothing frees it twice.
#pragma once

#include "fmi2/fmi2_types.h"

template <class T>
void release(const fmi2CallbackFunctions *functions, T *&pointer) {
    if (pointer != nullptr) functions->freeMemory(const_cast<void *>(static_cast<const void *>(pointer)));
    pointer = nullptr;
}
