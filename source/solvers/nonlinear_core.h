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
};

// Runs the iteration until it needs an evaluation (positive status) or ends
// (status 0, info final). Returns jeval.
int nonlinearSolverCore(const NonlinearCoreArgs &args);

// MINPACK-style helpers; matrices column-major with leading dimension lda.
// ipvt is 1-based.
void qrFactorPivot(int m, int n, double *a, int lda, int pivot, int32_t *ipvt, int lipvt,
                   double *rdiag, double *acnorm, double *wa, const char *const *names,
                   const double *x, int logFlags);
void formQ(int m, int n, double *q, int ldq, double *wa);
void doglegStep(int n, const double *r, int lr, const double *diag, const double *qtb,
                double delta, double *x, double *wa1, double *wa2, double *wa3,
                const int32_t *ipvt, int gaussNewton);
void rankOneUpdate(int m, int n, double *s, int ls, const double *u, double *v, double *w,
                   int *sing, const int32_t *ipvt);
void applyGivensRotations(int m, int n, double *a, int lda, const double *v, const double *w);
