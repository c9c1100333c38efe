// Dense linear-system solver A*x = b on LAPACK: optional equilibration, LU with
// a condition estimate, and for singular or ill-conditioned matrices (or on
// request) the minimum-norm solution by a complete orthogonal factorisation
// with rank determination.
//
// A is column-major with leading dimension lda and is not modified.
// work: n*(n+6)+4 doubles; intWork: 2n+1 int32.
// flags: LINSOLVE_EQUILIBRATE equilibrates; LINSOLVE_MIN_NORM skips the LU.
#pragma once

#include <cstdint>

enum : int {
    LINSOLVE_MIN_NORM = 1,
    LINSOLVE_EQUILIBRATE = 2,
};

constexpr int linearSolverWorkLength(int n) { return n * (n + 6) + 4; }
constexpr int linearSolverIntWorkLength(int n) { return 2 * n + 1; }

// Solves with b overwritten by x (b and x are the same vector). Always returns
// 0; *failed is set to 1 when the system is refused.
int solveLinearSystem(const int *system, const int *flags, const double *a, const int *lda,
                      const int *n, double *bx, const double *time, const int *expectedResult,
                      const int *logFlags, double *work, int *intWork, int *status, int *failed);

int solveLinearSystemChecked(const int *system, const int *flags, const double *a, const int *lda,
                             const int *n, double *bx, const double *secondRhs, const double *time,
                             const int *expectedResult, const int *logFlags, double *work,
                             int *intWork, int *status, const char *const *names, int *failed,
                             const int *options, const double *residualTolerance,
                             const char *equationText);
