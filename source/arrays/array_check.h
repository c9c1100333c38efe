// The argument check of the array operations. A failed check raises through
// assertCondition, which does not come back while an error trap is armed; the
// return (with the given value, if any) keeps the code safe otherwise.
#pragma once

#include "support/messages.h"

#define ARRAY_CHECK(cond, text, message, ...)         \
    do {                                              \
        if (!(cond)) {                                \
            assertCondition(0, text, message);        \
            return __VA_ARGS__;                       \
        }                                             \
    } while (0)
