/*
 * Provides the Robertson rate function and a driver that integrates a stiff system with CVODE's
 * BDF method through a linear solver the caller builds, and returns the state at t = 40.
 */
#include "stiff_integration.h"

#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_dense.h>

void robertsonRates(const double *y, double *dy) {
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[2] = 3e7 * y[1] * y[1];
    // This rate is computed last from the other two, so the three rates sum to zero and the total
    // of y is conserved. It must follow the lines that set dy[0] and dy[2].
    dy[1] = -dy[0] - dy[2];
}

std::vector<double> integrateStiffToForty(SUNContext context, CVRhsFn rhs, int n,
                                          const std::function<SUNLinearSolver(N_Vector, SUNMatrix)> &makeSolver) {
    N_Vector y = N_VNew_Serial(n, context);
    N_VConst(0.0, y);
    NV_Ith_S(y, 0) = 1.0;
    N_Vector atol = N_VNew_Serial(n, context);
    N_VConst(1e-8, atol);
    NV_Ith_S(atol, 1) = 1e-14;
    NV_Ith_S(atol, 2) = 1e-6;
    SUNMatrix A = SUNDenseMatrix(n, n, context);
    SUNLinearSolver S = makeSolver(y, A);
    void *memory = CVodeCreate(CV_BDF, context);
    std::vector<double> result;
    double t = 0;
    // Each CVODE call runs only if every earlier one succeeded. A null solver or any failing call
    // leaves result empty, and the frees below run in either case.
    if (S && CVodeInit(memory, rhs, 0.0, y) == CV_SUCCESS && CVodeSVtolerances(memory, 1e-6, atol) == CV_SUCCESS &&
        CVodeSetLinearSolver(memory, S, A) == CV_SUCCESS && CVodeSetMaxNumSteps(memory, 5000) == CV_SUCCESS &&
        CVode(memory, 40.0, y, &t, CV_NORMAL) == CV_SUCCESS)
        result.assign(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + n);
    CVodeFree(&memory);
    if (S) SUNLinSolFree(S);
    SUNMatDestroy(A);
    N_VDestroy(atol);
    N_VDestroy(y);
    return result;
}
