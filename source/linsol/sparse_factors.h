// The nonzero entries of a dense LU factorisation, column by column, for
// triangular solves that skip the zeros.
//
// The heat-pump unit's factors of 30 columns hold about 90 nonzeros off the
// diagonal out of 870, yet BLAS' dtrsv walks every entry of a column whose
// unknown is nonzero. A solve through the pattern makes dtrsv's updates with
// the nonzero entries, in dtrsv's order. Of the updates with a zero entry,
// which it leaves out, a product of zero changes only a row holding -0 (to
// +0): the solve makes those few itself. A multiplier that is not finite
// would turn rows into NaN there: such a solve is left to dtrsv. So the
// result is dtrsv's to the bit, signs of zeros and NaN included.
#pragma once

#include <cstddef>
#include <cstdint>

struct SparseFactors {
    int n;
    int words;                // 64-bit words of one column's map
    const double *source;     // the factors the pattern was read from; nullptr: none
    // Columns of the strict lower factor, then of the strict upper factor:
    // column j's rows are rows[starts[j] .. starts[j+1]-1] (lower) and
    // rows[starts[n+j] .. starts[n+j+1]-1] (upper).
    int *starts;              // 2n+1
    int *rows;
    size_t capacity;          // entries rows holds
    // Which entries are nonzero, a bit each, column by column: the map of
    // the lists, and work space for the next one. Successive factorisations
    // mostly share their pattern, and comparing maps costs less than
    // building the lists.
    uint64_t *map, *nextMap;  // n * words
    bool mapped;              // map and the lists hold a pattern
    int *lowerColumns;        // n: the columns of the lower factor with entries
    int lowerColumnCount;
    // Work space of a solve.
    int *negativeZeros;       // n: the rows holding -0
    double *kept;             // n: the right-hand side, for a solve that ends up dense
};

// An empty pattern for n unknowns; false when memory runs out.
bool sparseFactorsCreate(SparseFactors *factors, int n);
void sparseFactorsFree(SparseFactors *factors);

// Reads the pattern of the n x n column-major factors in lu (as dgetf2 leaves
// them: unit lower and upper in one array). When more than half the entries
// off the diagonal are nonzero, or memory for them runs out, no pattern is
// kept (source nullptr) and solves stay dense. The solves read the values
// from lu, which must stay as it is.
void sparseFactorsRead(SparseFactors *factors, const double *lu);

// Solves L U x = b in place on x (b already permuted), with the pattern read
// from lu. False, with x as it came, when the solve must be dense: no pattern
// of lu, or a value on the way that is not finite (dtrsv spreads NaN over
// the zero entries of its column; only its own path does that alike).
bool sparseFactorsSolve(const SparseFactors *factors, const double *lu, double *x);
