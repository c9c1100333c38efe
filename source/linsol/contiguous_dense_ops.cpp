// Contiguous dense matrix operations (see contiguous_dense_ops.h).
#include "linsol/contiguous_dense_ops.h"

#include <cstring>

#include <sunmatrix/sunmatrix_dense.h>

#include "linsol/wide_kernels.h"

namespace {

bool sameShape(SUNMatrix A, SUNMatrix B) {
    return SUNMatGetID(B) == SUNMATRIX_DENSE && SUNDenseMatrix_Rows(A) == SUNDenseMatrix_Rows(B) &&
           SUNDenseMatrix_Columns(A) == SUNDenseMatrix_Columns(B);
}

// B = A.
int copy(SUNMatrix A, SUNMatrix B) {
    if (!sameShape(A, B)) return SUNMAT_ILL_INPUT;
    std::memcpy(SUNDenseMatrix_Data(B), SUNDenseMatrix_Data(A),
                sizeof(double) * (size_t)SUNDenseMatrix_LData(A));
    return SUNMAT_SUCCESS;
}

// A = c A + I.
VEX_WIDE_KERNEL int scaleAddIdentity(sunrealtype c, SUNMatrix A) {
    double *data = SUNDenseMatrix_Data(A);
    sunindextype rows = SUNDenseMatrix_Rows(A);
    sunindextype length = SUNDenseMatrix_LData(A);
    // Eight entries a round: the vector loop then spends on its bookkeeping
    // a quarter of what it does at two.
    sunindextype k = 0;
    for (; k + 8 <= length; k += 8)
        for (int i = 0; i < 8; ++i) data[k + i] *= c;
    for (; k < length; ++k) data[k] *= c;
    sunindextype diagonal = rows < SUNDenseMatrix_Columns(A) ? rows : SUNDenseMatrix_Columns(A);
    for (sunindextype j = 0; j < diagonal; ++j) data[j * rows + j] += 1.0;
    return SUNMAT_SUCCESS;
}

// A = 0 (CVODE clears the matrix before each Jacobian).
int zero(SUNMatrix A) {
    std::memset(SUNDenseMatrix_Data(A), 0, sizeof(double) * (size_t)SUNDenseMatrix_LData(A));
    return SUNMAT_SUCCESS;
}

SUNMatrix clone(SUNMatrix A) {
    SUNMatrix B = SUNDenseMatrix(SUNDenseMatrix_Rows(A), SUNDenseMatrix_Columns(A), A->sunctx);
    if (B) useContiguousDenseOps(B);
    return B;
}

} // namespace

int useContiguousDenseOps(SUNMatrix A) {
    if (!A || SUNMatGetID(A) != SUNMATRIX_DENSE) return 1;
    A->ops->copy = copy;
    A->ops->scaleaddi = scaleAddIdentity;
    A->ops->zero = zero;
    A->ops->clone = clone;
    return 0;
}
