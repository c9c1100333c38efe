// LAPACK's and BLAS's error handler for the units' own static copies. The
// reference one writes to standard error through the Fortran run-time and
// then stops the process; a unit must never end its host nor write to its
// streams. This one reports the call through the unit's logger and marks the
// thread, and the routine returns (LAPACK's with a negative INFO), so that
// the caller sees the mark and fails (support/lapack_errors.h).
#include <cstddef>

#include "support/lapack_errors.h"

extern "C" void xerbla_(const char *routine, const int *argument, std::size_t routineLength) {
    int length = 0;
    while (routine && static_cast<std::size_t>(length) < routineLength && routine[length] != ' ') ++length;
    noteLapackArgumentError(routine, length, argument ? *argument : 0);
}
