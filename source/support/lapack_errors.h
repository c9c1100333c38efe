// Calls of LAPACK or BLAS routines with an invalid argument, as their error
// handler reports them in the units (source/unit_link/xerbla.cpp). The
// routine returns as if nothing happened (a BLAS routine has no status), so
// the caller asks here afterwards and fails. Per thread.
#pragma once

// Logs "LAPACK routine <routine> was called with an invalid argument <n>" as
// an error through the runtime's message path and marks the thread.
void noteLapackArgumentError(const char *routine, int routineLength, int argument);
// Whether a routine on this thread reported an invalid argument since the
// last call; clears the mark.
bool takeLapackArgumentError();
