// A direct linear solver for SUNDIALS integrators whose Newton matrix has a
// known sparsity pattern that splits into blocks: the unknowns are ordered
// once, from the pattern, so that the matrix is block lower-triangular (the
// strongly connected components of the pattern's dependency graph, each
// block after the blocks it depends on); each set-up then factorises only
// the diagonal blocks (LU with partial pivoting inside each block, as
// LAPACK's dgetf2 does it; a single unknown is a division) and each solve
// runs block by block, subtracting the couplings to the blocks solved
// before. Inside a block a solve runs over the entries of its factors that
// the pattern and that set-up's row interchanges allow (over every entry
// when the matrix has a non-zero inside a block where the pattern has none):
// the others are zero, and each unknown takes the same products in the same
// order as over the whole block. The heat-pump unit's 30 states form one
// block of 13, one of 2 and 15 single states: a fraction of the dense LU's
// arithmetic, and about 45 of the 156 entries off the 13-block's diagonal in
// its factors.
//
// It works on the same dense SUNDIALS matrix as the dense solver, which
// CVODE fills as before, and leaves it unchanged. A matrix with a non-zero
// entry outside the pattern (a Jacobian by single columns after the grouped
// one failed, say) is factorised by the dense LAPACK solver instead, for
// that set-up only: the choice depends on the matrix alone, so that a run
// gives the same numbers whatever came before it.
//
// Reports like the dense solver: a singular block makes the set-up return
// SUNLS_LUFACT_FAIL (recoverable for CVODE) with the unknown (from 1) of
// the first zero pivot as the last flag; a matrix or vector of another shape
// is SUNLS_ILL_INPUT.
#pragma once

#include <cstdint>
#include <vector>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

// Entries (0-based row, column) of a square matrix that may be non-zero. The
// diagonal is always taken as part of it.
struct MatrixPattern {
    std::vector<int32_t> rows;
    std::vector<int32_t> columns;
};

// The block-triangular order of a pattern of n unknowns: order[k] is the
// unknown at position k, blockStarts the first position of each block and n
// at the end. Empty when an entry lies outside the n x n matrix.
struct BlockOrder {
    std::vector<int32_t> order;
    std::vector<int32_t> blockStarts;
};
BlockOrder blockTriangularOrder(int64_t n, const MatrixPattern &pattern);

// The solver for the square dense matrix A of y's length (a serial vector)
// with the given pattern, or nullptr when A is not such a matrix, the pattern
// does not fit it, or memory runs out. Free it with SUNLinSolFree.
SUNLinearSolver blockTriangularSolver(N_Vector y, SUNMatrix A, const MatrixPattern &pattern,
                                      SUNContext context);

// 1 when the last set-up of a block solver factorised by blocks, 0 when the
// matrix went to the dense solver (or nothing was set up yet, or S is no
// block solver).
int blockTriangularFactors(SUNLinearSolver S);

// The solver for CVODE with the matrix A of y's length and a pattern (null
// when the model gives none): the block solver where the pattern splits the
// matrix into more than one block and the matrix has at least
// denseLapackFrom unknowns, else the dense one (denseLinearSolver), for
// which the order gives nothing. nullptr when the chosen solver cannot be
// made (never the other in its place: the numbers of a run would depend on
// the memory left).
SUNLinearSolver shapedLinearSolver(N_Vector y, SUNMatrix A, const MatrixPattern *pattern, SUNContext context);
