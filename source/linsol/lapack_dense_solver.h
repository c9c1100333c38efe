// A dense direct linear solver for SUNDIALS integrators on LAPACK: LU with
// partial pivoting by dgetf2, solves as dgetrs does them (row interchanges by
// dlaswp, then the two triangular solves, here by dtrsv). This Debian build
// of SUNDIALS has no LAPACK solver of its own, and its dense solver takes
// about twice as long for the heat-pump unit's 30 states.
//
// dgetf2 rather than dgetrf: for fewer columns than LAPACK's block size (64)
// dgetrf factorises recursively through matrix products, which do not skip
// zero multipliers; dgetf2's rank-one updates do, and the Jacobians of these
// units are mostly zeros (a day of the heat-pump unit: the factorisations
// cost three times as much through dgetrf). dgetf2 and the solve do the
// arithmetic of SUNDIALS' dense LU and solve in the same order (the same
// pivots, the reciprocal pivot as multiplier), so with Debian's reference
// BLAS the trajectories come out the same to the bit; for large systems it
// is the same column-by-column work.
//
// It works on the column-major data of a SUNDIALS dense matrix
// (SUNDenseMatrix_Data, leading dimension = rows) and reports like SUNDIALS'
// dense solver: a singular matrix makes the set-up return SUNLS_LUFACT_FAIL
// (recoverable for CVODE, which then tries a smaller step) with the column of
// the first zero pivot (from 1) as the last flag; a matrix or vector of
// another shape is SUNLS_ILL_INPUT, an argument LAPACK refuses
// SUNLS_PACKAGE_FAIL_UNREC.
#pragma once

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

// The solver for a square dense matrix A of the length of y (a serial vector),
// or nullptr when A is not such a matrix, has more rows than LAPACK's int
// indices allow, or memory runs out. Free it with SUNLinSolFree.
SUNLinearSolver lapackDenseSolver(N_Vector y, SUNMatrix A, SUNContext context);

// The dense solver for CVODE with the matrix A of y's length: the LAPACK one
// from denseLapackFrom unknowns on, SUNDIALS' own below, where LAPACK's
// argument checks on every call cost more than the arithmetic (3 unknowns: a
// solve 0.09 us against 0.045 us; from about 8 on LAPACK is as fast, at 30
// twice as fast). nullptr for what lapackDenseSolver refuses.
constexpr long denseLapackFrom = 8;
SUNLinearSolver denseLinearSolver(N_Vector y, SUNMatrix A, SUNContext context);
