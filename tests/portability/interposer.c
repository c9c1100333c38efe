/* Stands in for a host's own CVODE, LAPACK, BLAS and matio: loaded globally
 * before a unit, it offers the entry points a unit's copies define, and ends
 * the process if one is ever called. A unit whose references to its linked-in
 * libraries could be bound to a host's copy would die here. */
#include <stdio.h>
#include <stdlib.h>

#define INTERPOSE(name)                                              \
    __attribute__((visibility("default"))) void name(void) {         \
        fprintf(stderr, "the unit called the host's %s\n", #name);   \
        abort();                                                     \
    }

INTERPOSE(CVodeCreate)
INTERPOSE(CVodeInit)
INTERPOSE(CVode)
INTERPOSE(CVodeReInit)
INTERPOSE(CVodeSetLinearSolver)
INTERPOSE(N_VNew_Serial)
INTERPOSE(N_VLinearSum_Serial)
INTERPOSE(N_VWrmsNorm_Serial)
INTERPOSE(SUNDenseMatrix)
INTERPOSE(SUNLinSol_Dense)
INTERPOSE(dgetrf_)
INTERPOSE(dgetf2_)
INTERPOSE(dgetrs_)
INTERPOSE(dlaswp_)
INTERPOSE(dtrsv_)
INTERPOSE(dgemv_)
INTERPOSE(dscal_)
INTERPOSE(daxpy_)
INTERPOSE(idamax_)
INTERPOSE(dlamch_)
INTERPOSE(xerbla_)
INTERPOSE(Mat_Open)
INTERPOSE(Mat_VarReadInfo)
