// Internal interface between the VexNL entry and its iteration (Powell's
// hybrid method as a reverse-communication state machine) and the dense
// linear-algebra helpers of that iteration. The set-up record of a solve
// (NonlinearCall, nonlinear_solver.h) keeps the iteration's arguments, so it
// is seen there too; only the solver's own files call into it.
#pragma once

#include <cstdint>

struct NonlinearCoreArgs {
    int32_t *status;
    int mode;                 // 1 Jacobian from the caller, 2 numeric
    int n;
    double *x;
    double *f;
    double *fjac;
    int ldfjac;
    double tolA;
    double tolB;
    int maxfev;
    const double *nominals;   // may be null
    double *work;             // whole double work array (header + partition)
    int32_t *intWork;         // whole integer work array (ipvt from index 20)
    double factor;
    int32_t *info;
    int firstJacobianFromCaller;
    const char *const *names;
    int logFlags;
    int gaussNewtonFirst;
    // Nonzero: the caller's residuals are the same whenever it evaluates the
    // same x (see NonlinearSystem::residualsRepeatable), so a trial point
    // that rounds to the current point would give the current residuals.
    int repeatableResiduals;
};

// Runs the iteration until it needs an evaluation (positive status) or ends
// (status 0, info final). Returns jeval.
int nonlinearSolverCore(const NonlinearCoreArgs &args);
// The same with the general iteration whatever n is: what the scalar one
// (taken by nonlinearSolverCore when n is 1) must match to the bit.
int nonlinearSolverCoreGeneral(const NonlinearCoreArgs &args);

// The number of unknowns of a scalar system as a type. The iteration and its
// helpers are compiled once more for it, so that each loop over the unknowns
// is one straight pass and each size test is known: the pump-flow systems of
// the heat-pump model are scalar and solved several times per evaluation.
// Same source, same operations in the same order (this build neither
// contracts nor reassociates floating-point arithmetic), so a scalar solve
// gives the bits, evaluations and log lines of the general one.
struct OneUnknown {
    constexpr explicit OneUnknown(int) {}
    constexpr operator int() const { return 1; }
};

// MINPACK-style helpers; matrices column-major with leading dimension lda.
// ipvt is 1-based. Count is int, or OneUnknown when n (and m) is 1.
template <class Count>
void qrFactorPivot(Count m, Count n, double *a, int lda, int pivot, int32_t *ipvt, int lipvt,
                   double *rdiag, double *acnorm, double *wa, const char *const *names,
                   const double *x, int logFlags);
template <class Count>
void formQ(Count m, Count n, double *q, int ldq, double *wa);
template <class Count>
void doglegStep(Count n, const double *r, int lr, const double *diag, const double *qtb,
                double delta, double *x, double *wa1, double *wa2, double *wa3,
                const int32_t *ipvt, int gaussNewton);
template <class Count>
void rankOneUpdate(Count m, Count n, double *s, int ls, const double *u, double *v, double *w,
                   int *sing, const int32_t *ipvt);
template <class Count>
void applyGivensRotations(Count m, Count n, double *a, int lda, const double *v, const double *w);
