// Dense direct linear solver on LAPACK for SUNDIALS (see lapack_dense_solver.h).
#include "linsol/lapack_dense_solver.h"

#include <climits>
#include <cstddef>
#include <cstdlib>

#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

extern "C" {
void dgetf2_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dlaswp_(const int *n, double *a, const int *lda, const int *k1, const int *k2, const int *ipiv,
             const int *incx);
void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n, const double *a, const int *lda,
            double *x, const int *incx, size_t, size_t, size_t);
}

namespace {

struct LapackDenseContent {
    int n;
    int *pivots;           // n row interchanges of the last factorisation (from 1)
    sunindextype lastFlag; // LAPACK's info of the last call, or a SUNLS_ code
};

LapackDenseContent *contentOf(SUNLinearSolver S) { return static_cast<LapackDenseContent *>(S->content); }

// A square dense matrix of the solver's size: anything else would let LAPACK
// read past the data.
bool fits(SUNMatrix A, int n) {
    return SUNMatGetID(A) == SUNMATRIX_DENSE && SUNDenseMatrix_Rows(A) == n &&
           SUNDenseMatrix_Columns(A) == n && SUNDenseMatrix_Data(A) != nullptr;
}

SUNLinearSolver_Type getType(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }

SUNLinearSolver_ID getId(SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; }

int initialize(SUNLinearSolver S) {
    contentOf(S)->lastFlag = SUNLS_SUCCESS;
    return SUNLS_SUCCESS;
}

int setup(SUNLinearSolver S, SUNMatrix A) {
    if (!S || !A) return SUNLS_MEM_NULL;
    LapackDenseContent *content = contentOf(S);
    if (!fits(A, content->n)) {
        content->lastFlag = SUNLS_ILL_INPUT;
        return SUNLS_ILL_INPUT;
    }
    int info = 0;
    dgetf2_(&content->n, &content->n, SUNDenseMatrix_Data(A), &content->n, content->pivots, &info);
    content->lastFlag = info;
    if (info > 0) return SUNLS_LUFACT_FAIL;
    if (info < 0) return SUNLS_PACKAGE_FAIL_UNREC;
    return SUNLS_SUCCESS;
}

int solve(SUNLinearSolver S, SUNMatrix A, N_Vector x, N_Vector b, sunrealtype) {
    if (!S || !A || !x || !b) return SUNLS_MEM_NULL;
    LapackDenseContent *content = contentOf(S);
    double *xData = N_VGetArrayPointer(x);
    if (!fits(A, content->n) || !xData || N_VGetLength(x) != content->n || N_VGetLength(b) != content->n) {
        content->lastFlag = SUNLS_ILL_INPUT;
        return SUNLS_ILL_INPUT;
    }
    // The steps of LAPACK's dgetrs for one right-hand side, with the
    // triangular solves of BLAS level 2: the same operations in the same
    // order, without the matrix-shaped loops of dgetrs' triangular solves,
    // which cost a third more for one column. The solution overwrites the
    // right-hand side.
    N_VScale(1.0, b, x);
    const int n = content->n, one = 1;
    const double *lu = SUNDenseMatrix_Data(A);
    dlaswp_(&one, xData, &n, &one, &n, content->pivots, &one);
    dtrsv_("L", "N", "U", &n, lu, &n, xData, &one, 1, 1, 1);
    dtrsv_("U", "N", "N", &n, lu, &n, xData, &one, 1, 1, 1);
    content->lastFlag = SUNLS_SUCCESS;
    return SUNLS_SUCCESS;
}

sunindextype lastFlag(SUNLinearSolver S) { return contentOf(S)->lastFlag; }

int space(SUNLinearSolver S, long *realWords, long *integerWords) {
    *realWords = 0;
    *integerWords = 2 + contentOf(S)->n;
    return SUNLS_SUCCESS;
}

int freeSolver(SUNLinearSolver S) {
    if (!S) return SUNLS_SUCCESS;
    if (S->content) {
        std::free(contentOf(S)->pivots);
        std::free(S->content);
        S->content = nullptr;
    }
    SUNLinSolFreeEmpty(S);
    return SUNLS_SUCCESS;
}

} // namespace

SUNLinearSolver lapackDenseSolver(N_Vector y, SUNMatrix A, SUNContext context) {
    if (!y || !A || SUNMatGetID(A) != SUNMATRIX_DENSE) return nullptr;
    sunindextype rows = SUNDenseMatrix_Rows(A);
    if (rows < 1 || rows > INT_MAX || SUNDenseMatrix_Columns(A) != rows || N_VGetLength(y) != rows)
        return nullptr;
    if (N_VGetVectorID(y) != SUNDIALS_NVEC_SERIAL) return nullptr;
    SUNLinearSolver S = SUNLinSolNewEmpty(context);
    if (!S) return nullptr;
    S->ops->gettype = getType;
    S->ops->getid = getId;
    S->ops->initialize = initialize;
    S->ops->setup = setup;
    S->ops->solve = solve;
    S->ops->lastflag = lastFlag;
    S->ops->space = space;
    S->ops->free = freeSolver;
    auto *content = static_cast<LapackDenseContent *>(std::malloc(sizeof(LapackDenseContent)));
    int *pivots = static_cast<int *>(std::malloc(sizeof(int) * (size_t)rows));
    if (!content || !pivots) {
        std::free(content);
        std::free(pivots);
        SUNLinSolFreeEmpty(S);
        return nullptr;
    }
    content->n = (int)rows;
    content->pivots = pivots;
    content->lastFlag = SUNLS_SUCCESS;
    S->content = content;
    return S;
}

SUNLinearSolver denseLinearSolver(N_Vector y, SUNMatrix A, SUNContext context) {
    if (!y || !A) return nullptr;
    if (N_VGetLength(y) < denseLapackFrom) return SUNLinSol_Dense(y, A, context);
    return lapackDenseSolver(y, A, context);
}
