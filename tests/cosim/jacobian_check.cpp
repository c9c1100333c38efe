/*
 * Computes an instance's finite-difference Jacobian twice, by a table's column groups and column
 * by column, from a copy of the integrator's states and one right-hand side evaluation, and
 * reports the largest difference, scaled by each column's largest entry.
 */
#include "jacobian_check.h"

#include <cmath>

#include <sunmatrix/sunmatrix_dense.h>

#include "cosim/cvode_integrator.h"

JacobianComparison compareJacobians(FmuInstance *c, double t, const int32_t *groups) {
    JacobianComparison result;
    IntegratorRecord *r = c->integrator;
    int64_t n = r->stateCount;
    N_Vector y = N_VNew_Serial(n, r->context), fy = N_VNew_Serial(n, r->context);
    SUNMatrix grouped = SUNDenseMatrix(n, n, r->context), column = SUNDenseMatrix(n, n, r->context);
    N_VScale(1.0, r->y, y);
    SUNMatZero(grouped);
    SUNMatZero(column);
    double minInc = 0;
    // The && chain stops at the first nonzero return, leaving result.ok false; each later call
    // uses fy and minInc from the earlier ones.
    bool ok = integratorRhs(t, y, fy, c) == 0 && jacobianIncrements(c, fy, &minInc) == 0 &&
              groupedJacobian(c, t, y, fy, grouped, minInc, groups) == 0 &&
              columnJacobian(c, t, y, fy, column, minInc) == 0;
    if (ok) {
        result.ok = true;
        const double *g = SUNDenseMatrix_Data(grouped), *k = SUNDenseMatrix_Data(column);
        result.grouped.assign(g, g + n * n);
        result.column.assign(k, k + n * n);
        for (int64_t j = 0; j < n; ++j) {
            double scale = 0;
            // An all-zero column scales by 1, so its differences count as absolute; with entries 2
            // and -4, a difference of 0.4 counts as 0.1.
            for (int64_t i = 0; i < n; ++i) scale = std::fmax(scale, std::fabs(k[j * n + i]));
            for (int64_t i = 0; i < n; ++i) {
                double d = std::fabs(g[j * n + i] - k[j * n + i]) / (scale > 0 ? scale : 1.0);
                result.largestDifference = std::fmax(result.largestDifference, d);
            }
        }
    }
    // Reached whether or not the computations succeeded.
    N_VDestroy(y);
    N_VDestroy(fy);
    SUNMatDestroy(grouped);
    SUNMatDestroy(column);
    return result;
}
