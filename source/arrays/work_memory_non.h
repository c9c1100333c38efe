// Process-wide "Non" memory: four element buffers and a character buffer that
// are never released, for arrays that must outlive every statement. Created
// on first use; allocation is serialised by a lock. Overflow raises the
// same texts as the per-thread work memory, with the Non condition texts.
#pragma once

#include <cstdint>

#include "arrays/arrays.h"

enum {
    NON_REAL_BUFFER_SIZE = 70000,
    NON_INTEGER_BUFFER_SIZE = 500000,
    NON_SIZE_BUFFER_SIZE = 500000,
    NON_STRING_BUFFER_SIZE = 10000,
    NON_CHARACTER_BUFFER_SIZE = 100000,
};

double *allocRealsNon(int n);
int32_t *allocIntegersNon(int n);
int32_t *allocSizesNon(int n);
const char **allocStringsNon(int n);
// A text in the thread's character buffer is copied into the static one;
// any other text is returned as it is.
const char *copyStringNon(const char *text);
// copyStringNon applied to every element.
StringArray StringArrayToNon(StringArray a);
