/*
 * Records per thread that a LAPACK or BLAS routine rejected an argument: the note logs the routine
 * and argument number as an error and sets the mark, and the take reads and clears it.
 */
#include "support/lapack_errors.h"

#include <cstdio>

#include "support/messages.h"

namespace {
constinit thread_local bool argumentError = false;
}

void noteLapackArgumentError(const char *routine, int routineLength, int argument) {
    argumentError = true;
    char line[160];
    // The routine name is printed with its length clamped to 0..32 and as empty when null, so a
    // wrong length cannot read past the name.
    std::snprintf(line, sizeof line, "LAPACK routine %.*s was called with an invalid argument %d",
                  routineLength < 0 ? 0 : (routineLength > 32 ? 32 : routineLength), routine ? routine : "",
                  argument);
    logMessageLevel(MESSAGE_ERROR, line);
}

bool takeLapackArgumentError() {
    const bool error = argumentError;
    argumentError = false;
    return error;
}
