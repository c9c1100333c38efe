// Block lower-triangular direct linear solver for SUNDIALS (see
// block_triangular_solver.h).
#include "linsol/block_triangular_solver.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cstring>
#include <cmath>
#include <new>

#include <sunmatrix/sunmatrix_dense.h>

#include "linsol/lapack_dense_solver.h"
#include "linsol/wide_kernels.h"

namespace {

// Tarjan's strongly connected components over the graph with an edge from
// unknown i to unknown j for each off-diagonal pattern entry (i, j): row i
// needs x[j]. A component is complete only after every component it reaches,
// so they come out in the order of a forward block substitution. Without
// recursion: a long chain of single unknowns must not exhaust the stack.
BlockOrder componentsOf(int32_t n, const std::vector<int32_t> &edgeStarts, const std::vector<int32_t> &edges) {
    BlockOrder result;
    result.order.reserve((size_t)n);
    result.blockStarts.reserve((size_t)n + 1);
    constexpr int32_t unvisited = -1;
    std::vector<int32_t> index((size_t)n, unvisited), low((size_t)n, 0), nextEdge((size_t)n, 0);
    std::vector<char> onStack((size_t)n, 0);
    std::vector<int32_t> stack, path;
    int32_t counter = 0;
    for (int32_t root = 0; root < n; ++root) {
        if (index[(size_t)root] != unvisited) continue;
        path.push_back(root);
        index[(size_t)root] = low[(size_t)root] = counter++;
        nextEdge[(size_t)root] = edgeStarts[(size_t)root];
        stack.push_back(root);
        onStack[(size_t)root] = 1;
        while (!path.empty()) {
            int32_t v = path.back();
            if (nextEdge[(size_t)v] < edgeStarts[(size_t)v + 1]) {
                int32_t w = edges[(size_t)nextEdge[(size_t)v]++];
                if (index[(size_t)w] == unvisited) {
                    index[(size_t)w] = low[(size_t)w] = counter++;
                    nextEdge[(size_t)w] = edgeStarts[(size_t)w];
                    stack.push_back(w);
                    onStack[(size_t)w] = 1;
                    path.push_back(w);
                } else if (onStack[(size_t)w]) {
                    low[(size_t)v] = std::min(low[(size_t)v], index[(size_t)w]);
                }
                continue;
            }
            path.pop_back();
            if (!path.empty()) low[(size_t)path.back()] = std::min(low[(size_t)path.back()], low[(size_t)v]);
            if (low[(size_t)v] != index[(size_t)v]) continue;
            // v roots a component: the unknowns above it on the stack. In
            // ascending order inside the block, as the dense order has them.
            size_t first = result.order.size();
            result.blockStarts.push_back((int32_t)first);
            int32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                onStack[(size_t)w] = 0;
                result.order.push_back(w);
            } while (w != v);
            std::sort(result.order.begin() + (std::ptrdiff_t)first, result.order.end());
        }
    }
    result.blockStarts.push_back(n);
    return result;
}

struct BlockContent {
    int32_t n = 0;
    std::vector<int32_t> order;        // position -> unknown
    std::vector<int32_t> blockStarts;  // first position of each block, n at the end
    std::vector<int32_t> luStarts;     // start of each block's factors in lu, its size at the end
    std::vector<int32_t> gather;       // per factor entry: its index in the matrix data
    std::vector<double> lu;            // the blocks, column-major, factorised in place
    std::vector<uint64_t> outsideMasks; // per matrix entry: all but the sign bit where no block or coupling takes it
    // The same where neither the pattern nor a block's diagonal has the
    // entry (a block's other entries included): a matrix without such an
    // entry has the factors' structure the pattern and the pivots give.
    std::vector<uint64_t> unexpectedMasks;
    std::vector<int32_t> pivots;       // per position: the row (inside its block) swapped with it
    // The entries of the factors that can be non-zero, which a solve runs
    // over, per position (the column inside its block): those of the unit
    // lower triangle from lowerStarts to upperStarts, of the upper one to
    // upperEnds. Each block has its s x s slots from its luStarts on. They
    // follow from the pattern's entries of the block's rows (rowMasks, a
    // block of at most 64 unknowns; a larger one takes every entry) and the
    // row interchanges, so they are built anew only when the pivots differ
    // from those they were built for (structurePivots).
    std::vector<uint64_t> rowMasks;
    std::vector<int32_t> structurePivots;
    std::vector<int32_t> lowerStarts, upperStarts, upperEnds;
    // Per entry: its index in lu, its row's unknown, and its value in the
    // last factors (a solve reads them in turn, not scattered over lu).
    std::vector<int32_t> entrySources, entryUnknowns;
    std::vector<double> entryValues;
    bool everyEntry = false;           // the lists hold every entry (a matrix with an unexpected entry)
    // Entries that couple a block to blocks before it, grouped by the block
    // of their row (each group ends at its block's step): unknowns of row
    // and column, index in the matrix data, value of the last set-up.
    std::vector<int32_t> couplingRows, couplingColumns, couplingSources;
    std::vector<double> couplingValues;
    // Per block, what a solve does after the couplings before it, which end
    // at couplingEnd: a single unknown's division by its pivot of the last
    // factors, or (unknown -1) the solve of a larger block.
    struct Step {
        double diagonal;
        int32_t couplingEnd, unknown;
    };
    std::vector<Step> steps;
    SUNMatrix fitted = nullptr;        // the last matrix set up (its shape and data cannot change)
    // What a solve runs over in each block of more than one unknown, for
    // the pivots of the entry lists: the row interchanges that move
    // something (as pairs of unknowns), the columns of the unit lower
    // triangle that have entries, and every column of the upper one, last
    // first, with its pivot of the last factors. A block's share of each
    // starts at its first position; swapEnds and lowerColumnEnds end it.
    // A solve reads no pivot, start or unknown of a column it has nothing
    // to do for.
    struct LowerColumn {
        int32_t unknown, begin, end;
    };
    struct UpperColumn {
        double diagonal;
        int32_t unknown, begin, end;
    };
    std::vector<std::pair<int32_t, int32_t>> swaps;
    std::vector<LowerColumn> lowerColumns;
    std::vector<UpperColumn> upperColumns;
    std::vector<int32_t> swapEnds, lowerColumnEnds;
    SUNLinearSolver dense = nullptr;   // for a matrix outside the pattern
    bool denseFactors = false;         // the last set-up went to the dense solver
    bool blockFactors = false;         // the last set-up factorised by blocks
    sunindextype lastFlag = SUNLS_SUCCESS;
};

BlockContent *contentOf(SUNLinearSolver S) { return static_cast<BlockContent *>(S->content); }

bool fits(SUNMatrix A, int32_t n) {
    return SUNMatGetID(A) == SUNMATRIX_DENSE && SUNDenseMatrix_Rows(A) == n && SUNDenseMatrix_Columns(A) == n &&
           SUNDenseMatrix_Data(A) != nullptr;
}

// LU with partial pivoting of the s x s column-major block a, as LAPACK's
// dgetf2 does it (first largest magnitude as pivot, reciprocal pivot as
// multiplier, zero multipliers skipped in the update). The position of the
// first zero pivot, or -1.
int32_t factorBlock(double *__restrict a, int32_t s, int32_t *__restrict pivots) {
    for (int32_t k = 0; k < s; ++k) {
        double *columnK = a + (ptrdiff_t)k * s;
        int32_t p = k;
        double largest = std::fabs(columnK[k]);
        for (int32_t i = k + 1; i < s; ++i) {
            double magnitude = std::fabs(columnK[i]);
            if (magnitude > largest) {
                largest = magnitude;
                p = i;
            }
        }
        pivots[k] = p;
        if (columnK[p] == 0.0) return k;
        if (p != k)
            for (int32_t j = 0; j < s; ++j) std::swap(a[(ptrdiff_t)j * s + k], a[(ptrdiff_t)j * s + p]);
        double pivot = columnK[k];
        if (std::fabs(pivot) >= DBL_MIN) {
            double reciprocal = 1.0 / pivot;
            for (int32_t i = k + 1; i < s; ++i) columnK[i] *= reciprocal;
        } else {
            for (int32_t i = k + 1; i < s; ++i) columnK[i] /= pivot;
        }
        for (int32_t j = k + 1; j < s; ++j) {
            double *columnJ = a + (ptrdiff_t)j * s;
            double multiplier = columnJ[k];
            if (multiplier == 0.0) continue;
            for (int32_t i = k + 1; i < s; ++i) columnJ[i] -= columnK[i] * multiplier;
        }
    }
    return -1;
}

constexpr int32_t kMaskBits = 64;

void addEntry(BlockContent &b, int32_t e, int32_t start, int32_t row, int32_t source) {
    b.entryUnknowns[(size_t)e] = b.order[(size_t)(start + row)];
    b.entrySources[(size_t)e] = source;
}

// The entry lists of block k for the pivots of the last factorisation. The
// structure of the factors follows the elimination: at step m the rows m
// and pivots[m] trade places, and every row below m with an entry in column
// m takes the entries of row m right of m. An entry outside it stays zero
// (a difference of zero products), so leaving it out of a solve subtracts
// nothing. With every set, and for a block larger than the row masks, all
// entries are listed.
void fillEntryLists(BlockContent &b, size_t k, bool every) {
    const int32_t start = b.blockStarts[k], size = b.blockStarts[k + 1] - start, first = b.luStarts[k];
    const int32_t *pivots = b.pivots.data() + start;
    std::copy(pivots, pivots + size, b.structurePivots.begin() + start);
    int32_t e = first;
    if (size > kMaskBits) {
        for (int32_t j = 0; j < size; ++j) {
            b.lowerStarts[(size_t)(start + j)] = e;
            for (int32_t i = j + 1; i < size; ++i) addEntry(b, e++, start, i, first + j * size + i);
            b.upperStarts[(size_t)(start + j)] = e;
            for (int32_t i = 0; i < j; ++i) addEntry(b, e++, start, i, first + j * size + i);
            b.upperEnds[(size_t)(start + j)] = e;
        }
        return;
    }
    uint64_t masks[kMaskBits];
    const uint64_t all = size == kMaskBits ? ~(uint64_t)0 : ((uint64_t)1 << size) - 1;
    for (int32_t i = 0; i < size; ++i) masks[i] = every ? all : b.rowMasks[(size_t)(start + i)];
    if (!every)
        for (int32_t m = 0; m < size; ++m) {
            std::swap(masks[m], masks[pivots[m]]);
            const uint64_t right = m + 1 < kMaskBits ? ~(uint64_t)0 << (m + 1) : 0;
            for (int32_t i = m + 1; i < size; ++i)
                if ((masks[i] >> m) & 1) masks[i] |= masks[m] & right;
        }
    // By column: the rows below the diagonal with an entry, and those above.
    uint64_t lower[kMaskBits], upper[kMaskBits];
    for (int32_t j = 0; j < size; ++j) lower[j] = upper[j] = 0;
    for (int32_t i = 0; i < size; ++i)
        for (uint64_t m = masks[i] & ~((uint64_t)1 << i); m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            (i > j ? lower[j] : upper[j]) |= (uint64_t)1 << i;
        }
    auto take = [&](uint64_t rows, int32_t j) {
        for (; rows != 0; rows &= rows - 1) {
            const int32_t i = std::countr_zero(rows);
            addEntry(b, e++, start, i, first + j * size + i);
        }
    };
    for (int32_t j = 0; j < size; ++j) {
        b.lowerStarts[(size_t)(start + j)] = e;
        take(lower[j], j);
        b.upperStarts[(size_t)(start + j)] = e;
        take(upper[j], j);
        b.upperEnds[(size_t)(start + j)] = e;
    }
}

// The entry lists of block k (fillEntryLists) and what a solve runs over.
void buildEntryLists(BlockContent &b, size_t k, bool every) {
    fillEntryLists(b, k, every);
    const int32_t start = b.blockStarts[k], size = b.blockStarts[k + 1] - start;
    const int32_t *unknowns = b.order.data() + start;
    size_t swaps = (size_t)start, columns = (size_t)start;
    for (int32_t j = 0; j < size; ++j) {
        const size_t at = (size_t)(start + j);
        if (b.pivots[at] != j) b.swaps[swaps++] = {unknowns[j], unknowns[b.pivots[at]]};
        if (b.lowerStarts[at] < b.upperStarts[at])
            b.lowerColumns[columns++] = {unknowns[j], b.lowerStarts[at], b.upperStarts[at]};
        b.upperColumns[(size_t)(start + size - 1 - j)] = {0.0, unknowns[j], b.upperStarts[at], b.upperEnds[at]};
    }
    b.swapEnds[k] = (int32_t)swaps;
    b.lowerColumnEnds[k] = (int32_t)columns;
}

// Keeps the entry lists of every block of more than one unknown those of
// the last factorisation, and takes the values of its factors into them and
// the pivots.
void updateEntryLists(BlockContent &b, bool every) {
    const bool everyChanged = every != b.everyEntry;
    b.everyEntry = every;
    const size_t blocks = b.blockStarts.size() - 1;
    for (size_t k = 0; k < blocks; ++k) {
        const int32_t start = b.blockStarts[k], size = b.blockStarts[k + 1] - start;
        const double *a = b.lu.data() + b.luStarts[k];
        if (size == 1) {
            b.steps[k].diagonal = a[0];
            continue;
        }
        if (everyChanged || !std::equal(b.pivots.begin() + start, b.pivots.begin() + start + size,
                                        b.structurePivots.begin() + start))
            buildEntryLists(b, k, every);
        for (int32_t j = 0; j < size; ++j)
            b.upperColumns[(size_t)(start + size - 1 - j)].diagonal = a[(ptrdiff_t)j * size + j];
        for (int32_t e = b.lowerStarts[(size_t)start]; e < b.upperEnds[(size_t)(start + size - 1)]; ++e)
            b.entryValues[(size_t)e] = b.lu[(size_t)b.entrySources[(size_t)e]];
    }
}

// Solves block k with the factors of factorBlock in place: the row
// interchanges, then the unit lower and the upper triangle, column by column
// (as BLAS' dtrsv), over the entries that can be non-zero: each element of x
// takes the same products in the same order as over the whole block, less
// products with a zero factor entry (which could change only the sign of a
// zero). x is indexed by unknown.
void solveBlock(const BlockContent &b, size_t k, double *__restrict x) {
    const int32_t *__restrict targets = b.entryUnknowns.data();
    const double *__restrict values = b.entryValues.data();
    const int32_t start = b.blockStarts[k], end = b.blockStarts[k + 1];
    for (int32_t e = start; e < b.swapEnds[k]; ++e) std::swap(x[b.swaps[(size_t)e].first], x[b.swaps[(size_t)e].second]);
    const BlockContent::LowerColumn *lower = b.lowerColumns.data();
    for (int32_t c = start; c < b.lowerColumnEnds[k]; ++c) {
        const double xj = x[lower[c].unknown];
        if (xj == 0.0) continue;
        for (int32_t e = lower[c].begin; e < lower[c].end; ++e) x[targets[e]] -= xj * values[e];
    }
    const BlockContent::UpperColumn *upper = b.upperColumns.data();
    for (int32_t c = start; c < end; ++c) {
        double &xj = x[upper[c].unknown];
        if (xj == 0.0) continue;
        xj /= upper[c].diagonal;
        const double value = xj;
        for (int32_t e = upper[c].begin; e < upper[c].end; ++e) x[targets[e]] -= value * values[e];
    }
}

// Whether any of the length entries has a bit its mask keeps, in one pass
// that the compiler vectorises: eight entries a round, on which the vector
// loop spends a quarter of the bookkeeping it does at two.
VEX_WIDE_KERNEL bool anyMaskedBits(const double *data, const uint64_t *masks, size_t length) {
    uint64_t bits[8] = {};
    size_t e = 0;
    for (; e + 8 <= length; e += 8)
        for (size_t i = 0; i < 8; ++i) {
            uint64_t entry;
            std::memcpy(&entry, data + e + i, sizeof entry);
            bits[i] |= entry & masks[e + i];
        }
    for (; e < length; ++e) {
        uint64_t entry;
        std::memcpy(&entry, data + e, sizeof entry);
        bits[0] |= entry & masks[e];
    }
    return (bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5] | bits[6] | bits[7]) != 0;
}

SUNLinearSolver_Type getType(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }

SUNLinearSolver_ID getId(SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; }

int initialize(SUNLinearSolver S) {
    BlockContent *content = contentOf(S);
    content->lastFlag = SUNLS_SUCCESS;
    content->denseFactors = false;
    content->blockFactors = false;
    return SUNLinSolInitialize(content->dense);
}

int setup(SUNLinearSolver S, SUNMatrix A) {
    if (!S || !A) return SUNLS_MEM_NULL;
    BlockContent *b = contentOf(S);
    if (!fits(A, b->n)) {
        b->lastFlag = SUNLS_ILL_INPUT;
        return SUNLS_ILL_INPUT;
    }
    b->fitted = A;
    const double *data = SUNDenseMatrix_Data(A);
    // A non-zero entry where neither a block nor a coupling takes it, found
    // by its bits (the sign's masked off: -0 is no entry).
    const size_t length = (size_t)b->n * (size_t)b->n;
    auto anyBits = [&](const uint64_t *masks) { return anyMaskedBits(data, masks, length); };
    // An entry inside a block that the pattern does not have leaves the
    // factorisation by blocks as it is, but the solves then run over every
    // entry of the factors.
    const bool unexpected = anyBits(b->unexpectedMasks.data());
    b->blockFactors = false;
    if (unexpected && anyBits(b->outsideMasks.data())) {
        b->denseFactors = true;
        int flag = SUNLinSolSetup(b->dense, A);
        b->lastFlag = SUNLinSolLastFlag(b->dense);
        return flag;
    }
    b->denseFactors = false;
    const size_t factorCount = b->gather.size();
    for (size_t e = 0; e < factorCount; ++e) b->lu[e] = data[b->gather[e]];
    const size_t couplingCount = b->couplingSources.size();
    for (size_t e = 0; e < couplingCount; ++e) b->couplingValues[e] = data[b->couplingSources[e]];
    const size_t blocks = b->blockStarts.size() - 1;
    for (size_t k = 0; k < blocks; ++k) {
        int32_t start = b->blockStarts[k], size = b->blockStarts[k + 1] - start;
        double *a = b->lu.data() + b->luStarts[k];
        int32_t zeroPivot;
        if (size == 1) {
            zeroPivot = a[0] == 0.0 ? 0 : -1;
        } else {
            zeroPivot = factorBlock(a, size, b->pivots.data() + start);
        }
        if (zeroPivot >= 0) {
            b->lastFlag = b->order[(size_t)(start + zeroPivot)] + 1;
            return SUNLS_LUFACT_FAIL;
        }
    }
    updateEntryLists(*b, unexpected);
    b->blockFactors = true;
    b->lastFlag = SUNLS_SUCCESS;
    return SUNLS_SUCCESS;
}

int solve(SUNLinearSolver S, SUNMatrix A, N_Vector x, N_Vector rhs, sunrealtype tolerance) {
    if (!S || !A || !x || !rhs) return SUNLS_MEM_NULL;
    BlockContent *b = contentOf(S);
    double *xData = N_VGetArrayPointer(x);
    const double *rhsData = N_VGetArrayPointer(rhs);
    if ((A != b->fitted && !fits(A, b->n)) || !xData || !rhsData || N_VGetLength(x) != b->n ||
        N_VGetLength(rhs) != b->n) {
        b->lastFlag = SUNLS_ILL_INPUT;
        return SUNLS_ILL_INPUT;
    }
    if (b->denseFactors) {
        int flag = SUNLinSolSolve(b->dense, A, x, rhs, tolerance);
        b->lastFlag = SUNLinSolLastFlag(b->dense);
        return flag;
    }
    // In x itself, by unknown: no copies into block order and back.
    if (xData != rhsData) std::memcpy(xData, rhsData, (size_t)b->n * sizeof(double));
    const int32_t *couplingRows = b->couplingRows.data(), *couplingColumns = b->couplingColumns.data();
    const double *couplingValues = b->couplingValues.data();
    const BlockContent::Step *steps = b->steps.data();
    const size_t blocks = b->steps.size();
    int32_t e = 0;
    for (size_t k = 0; k < blocks; ++k) {
        const BlockContent::Step step = steps[k];
        if (step.unknown >= 0) {
            // Every coupling of a single unknown is in its row: the sum
            // runs in a register.
            double value = xData[step.unknown];
            for (; e < step.couplingEnd; ++e) value -= couplingValues[e] * xData[couplingColumns[e]];
            xData[step.unknown] = value / step.diagonal;
            continue;
        }
        for (; e < step.couplingEnd; ++e) xData[couplingRows[e]] -= couplingValues[e] * xData[couplingColumns[e]];
        solveBlock(*b, k, xData);
    }
    b->lastFlag = SUNLS_SUCCESS;
    return SUNLS_SUCCESS;
}

sunindextype lastFlag(SUNLinearSolver S) { return contentOf(S)->lastFlag; }

int space(SUNLinearSolver S, long *realWords, long *integerWords) {
    const BlockContent *b = contentOf(S);
    *realWords = (long)(b->lu.size() + b->couplingValues.size() + b->steps.size() + b->entryValues.size() +
                        b->upperColumns.size());
    *integerWords = (long)(b->outsideMasks.size() + b->unexpectedMasks.size() + b->rowMasks.size() +
                           b->structurePivots.size() + b->lowerStarts.size() + b->upperStarts.size() +
                           b->upperEnds.size() + b->entrySources.size() +
                           b->entryUnknowns.size() + b->order.size() + b->blockStarts.size() + b->luStarts.size() + b->gather.size() +
                           b->pivots.size() + 3 * b->couplingSources.size() +
                           2 * b->swaps.size() + 3 * b->lowerColumns.size() + 3 * b->upperColumns.size() +
                           b->swapEnds.size() + b->lowerColumnEnds.size());
    long denseReal = 0, denseInteger = 0;
    if (SUNLinSolSpace(b->dense, &denseReal, &denseInteger) == SUNLS_SUCCESS) {
        *realWords += denseReal;
        *integerWords += denseInteger;
    }
    return SUNLS_SUCCESS;
}

int freeSolver(SUNLinearSolver S) {
    if (!S) return SUNLS_SUCCESS;
    if (S->content) {
        BlockContent *b = contentOf(S);
        if (b->dense) SUNLinSolFree(b->dense);
        delete b;
        S->content = nullptr;
    }
    SUNLinSolFreeEmpty(S);
    return SUNLS_SUCCESS;
}

// The layout of the factors and couplings for the order; false when the
// matrix is too large for the 32-bit indices.
bool layOut(BlockContent &b, const MatrixPattern &pattern) {
    const int32_t n = b.n;
    if ((int64_t)n * n > INT32_MAX) return false;
    const size_t blocks = b.blockStarts.size() - 1;
    std::vector<int32_t> position((size_t)n), blockOf((size_t)n);
    for (size_t k = 0; k < blocks; ++k)
        for (int32_t p = b.blockStarts[k]; p < b.blockStarts[k + 1]; ++p) {
            position[(size_t)b.order[(size_t)p]] = p;
            blockOf[(size_t)p] = (int32_t)k;
        }
    b.luStarts.assign(1, 0);
    for (size_t k = 0; k < blocks; ++k) {
        int32_t start = b.blockStarts[k], size = b.blockStarts[k + 1] - start;
        for (int32_t j = 0; j < size; ++j)
            for (int32_t i = 0; i < size; ++i)
                b.gather.push_back(b.order[(size_t)(start + j)] * n + b.order[(size_t)(start + i)]);
        b.luStarts.push_back((int32_t)b.gather.size());
    }
    b.lu.assign(b.gather.size(), 0.0);
    b.pivots.assign((size_t)n, 0);
    // No pivots yet: the first factorisation builds the lists.
    b.structurePivots.assign((size_t)n, -1);
    b.lowerStarts.assign((size_t)n, 0);
    b.upperStarts.assign((size_t)n, 0);
    b.upperEnds.assign((size_t)n, 0);
    b.entrySources.assign(b.gather.size(), 0);
    b.entryUnknowns.assign(b.gather.size(), 0);
    b.entryValues.assign(b.gather.size(), 0.0);
    b.swaps.assign((size_t)n, {0, 0});
    b.lowerColumns.assign((size_t)n, {0, 0, 0});
    b.upperColumns.assign((size_t)n, {0.0, 0, 0, 0});
    b.swapEnds.assign(blocks, 0);
    b.lowerColumnEnds.assign(blocks, 0);
    // Couplings by (row position, column position), each entry once.
    std::vector<std::pair<int32_t, int32_t>> couplings;
    for (size_t e = 0; e < pattern.rows.size(); ++e) {
        int32_t row = position[(size_t)pattern.rows[e]], column = position[(size_t)pattern.columns[e]];
        if (blockOf[(size_t)row] != blockOf[(size_t)column]) couplings.emplace_back(row, column);
    }
    std::sort(couplings.begin(), couplings.end());
    couplings.erase(std::unique(couplings.begin(), couplings.end()), couplings.end());
    std::vector<int32_t> couplingStarts(blocks + 1, 0);
    for (const auto &[row, column] : couplings) {
        b.couplingRows.push_back(b.order[(size_t)row]);
        b.couplingColumns.push_back(b.order[(size_t)column]);
        b.couplingSources.push_back(b.order[(size_t)column] * n + b.order[(size_t)row]);
        couplingStarts[(size_t)blockOf[(size_t)row] + 1] += 1;
    }
    for (size_t k = 0; k < blocks; ++k) couplingStarts[k + 1] += couplingStarts[k];
    b.steps.resize(blocks);
    for (size_t k = 0; k < blocks; ++k) {
        const int32_t start = b.blockStarts[k];
        b.steps[k] = {0.0, couplingStarts[k + 1], b.blockStarts[k + 1] - start == 1 ? b.order[(size_t)start] : -1};
    }
    b.couplingValues.assign(couplings.size(), 0.0);
    b.outsideMasks.assign((size_t)n * (size_t)n, ~(uint64_t)0 >> 1);
    for (int32_t index : b.gather) b.outsideMasks[(size_t)index] = 0;
    for (int32_t index : b.couplingSources) b.outsideMasks[(size_t)index] = 0;
    // Expected: the pattern's entries, the diagonal, the couplings and
    // every entry of a block too large for the row masks.
    b.unexpectedMasks.assign((size_t)n * (size_t)n, ~(uint64_t)0 >> 1);
    b.rowMasks.assign((size_t)n, 0);
    for (int32_t p = 0; p < n; ++p) {
        const int32_t unknown = b.order[(size_t)p];
        b.unexpectedMasks[(size_t)unknown * (size_t)n + (size_t)unknown] = 0;
        const int32_t inBlock = p - b.blockStarts[(size_t)blockOf[(size_t)p]];
        if (inBlock < kMaskBits) b.rowMasks[(size_t)p] = (uint64_t)1 << inBlock;
    }
    for (size_t e = 0; e < pattern.rows.size(); ++e) {
        const int32_t row = position[(size_t)pattern.rows[e]], column = position[(size_t)pattern.columns[e]];
        const int32_t k = blockOf[(size_t)row];
        if (k != blockOf[(size_t)column]) continue;
        b.unexpectedMasks[(size_t)pattern.columns[e] * (size_t)n + (size_t)pattern.rows[e]] = 0;
        const int32_t start = b.blockStarts[(size_t)k];
        if (column - start < kMaskBits) b.rowMasks[(size_t)row] |= (uint64_t)1 << (column - start);
    }
    for (size_t k = 0; k < blocks; ++k) {
        const int32_t start = b.blockStarts[k], size = b.blockStarts[k + 1] - start;
        if (size > kMaskBits)
            for (int32_t j = 0; j < size; ++j)
                for (int32_t i = 0; i < size; ++i)
                    b.unexpectedMasks[(size_t)b.order[(size_t)(start + j)] * (size_t)n + (size_t)b.order[(size_t)(start + i)]] = 0;
    }
    for (int32_t index : b.couplingSources) b.unexpectedMasks[(size_t)index] = 0;
    return true;
}

} // namespace

namespace {

// The order, or empty for a pattern that does not fit n unknowns; throws
// std::bad_alloc.
BlockOrder orderOf(int64_t n, const MatrixPattern &pattern) {
    if (n < 1 || n > INT32_MAX - 1 || pattern.rows.size() != pattern.columns.size()) return {};
    {
        std::vector<int32_t> edgeStarts((size_t)n + 1, 0);
        for (size_t e = 0; e < pattern.rows.size(); ++e) {
            int32_t i = pattern.rows[e], j = pattern.columns[e];
            if (i < 0 || i >= n || j < 0 || j >= n) return {};
            if (i != j) edgeStarts[(size_t)i + 1] += 1;
        }
        for (int64_t i = 0; i < n; ++i) edgeStarts[(size_t)i + 1] += edgeStarts[(size_t)i];
        std::vector<int32_t> edges((size_t)edgeStarts[(size_t)n]);
        std::vector<int32_t> fill(edgeStarts.begin(), edgeStarts.end() - 1);
        for (size_t e = 0; e < pattern.rows.size(); ++e) {
            int32_t i = pattern.rows[e], j = pattern.columns[e];
            if (i != j) edges[(size_t)fill[(size_t)i]++] = j;
        }
        return componentsOf((int32_t)n, edgeStarts, edges);
    }
}

} // namespace

BlockOrder blockTriangularOrder(int64_t n, const MatrixPattern &pattern) {
    try {
        return orderOf(n, pattern);
    } catch (const std::bad_alloc &) {
        return {};
    }
}

SUNLinearSolver blockTriangularSolver(N_Vector y, SUNMatrix A, const MatrixPattern &pattern, SUNContext context) {
    if (!y || !A || SUNMatGetID(A) != SUNMATRIX_DENSE) return nullptr;
    sunindextype n = SUNDenseMatrix_Rows(A);
    if (n < 1 || n > INT_MAX || SUNDenseMatrix_Columns(A) != n || N_VGetLength(y) != n) return nullptr;
    if (N_VGetVectorID(y) != SUNDIALS_NVEC_SERIAL) return nullptr;
    BlockContent *content = nullptr;
    try {
        content = new BlockContent;
        BlockOrder order = orderOf(n, pattern);
        content->n = (int32_t)n;
        content->order = std::move(order.order);
        content->blockStarts = std::move(order.blockStarts);
        if (content->order.empty() || !layOut(*content, pattern)) {
            delete content;
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        delete content;
        return nullptr;
    }
    content->dense = lapackDenseSolver(y, A, context);
    SUNLinearSolver S = content->dense ? SUNLinSolNewEmpty(context) : nullptr;
    if (!S) {
        if (content->dense) SUNLinSolFree(content->dense);
        delete content;
        return nullptr;
    }
    S->ops->gettype = getType;
    S->ops->getid = getId;
    S->ops->initialize = initialize;
    S->ops->setup = setup;
    S->ops->solve = solve;
    S->ops->lastflag = lastFlag;
    S->ops->space = space;
    S->ops->free = freeSolver;
    S->content = content;
    return S;
}

int blockTriangularFactors(SUNLinearSolver S) {
    if (!S || !S->ops || S->ops->setup != setup || !S->content) return 0;
    return contentOf(S)->blockFactors ? 1 : 0;
}

SUNLinearSolver shapedLinearSolver(N_Vector y, SUNMatrix A, const MatrixPattern *pattern, SUNContext context) {
    if (!y || !A) return nullptr;
    const sunindextype n = N_VGetLength(y);
    if (pattern && n >= denseLapackFrom) {
        bool blocks = false;
        try {
            blocks = orderOf(n, *pattern).blockStarts.size() > 2;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        // No dense solver in its place when the block solver cannot be made
        // (memory ran out): the run's numbers must not depend on that.
        if (blocks) return blockTriangularSolver(y, A, *pattern, context);
    }
    return denseLinearSolver(y, A, context);
}
