// LAPACK's and BLAS's error handler for the units' own static copies. The
// reference one writes through the Fortran run-time and then stops the
// process; a unit must never end its host, and that part of the Fortran
// run-time cannot go into a shared library. This one writes the same text and
// returns, so the routine returns its negative INFO to the caller, which
// treats it as a failed solve.
#include <cstddef>
#include <cstdio>

extern "C" __attribute__((visibility("hidden"))) void xerbla_(const char *routine, const int *argument,
                                                             std::size_t routineLength) {
    int length = 0;
    while (static_cast<std::size_t>(length) < routineLength && routine[length] != ' ') ++length;
    std::fprintf(stderr, " ** On entry to %.*s parameter number %2d had an illegal value\n", length, routine,
                 *argument);
}
