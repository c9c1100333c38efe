// Triangular solves through the nonzeros of LU factors (see sparse_factors.h).
#include "linsol/sparse_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool sparseFactorsCreate(SparseFactors *factors, int n) {
    *factors = SparseFactors{};
    factors->n = n;
    factors->words = (n + 63) / 64;
    const size_t mapWords = (size_t)n * (size_t)factors->words;
    factors->starts = static_cast<int *>(std::malloc(sizeof(int) * (2 * (size_t)n + 1)));
    factors->map = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * mapWords));
    factors->nextMap = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * mapWords));
    factors->lowerColumns = static_cast<int *>(std::malloc(sizeof(int) * (size_t)n));
    factors->negativeZeros = static_cast<int *>(std::malloc(sizeof(int) * (size_t)n));
    factors->kept = static_cast<double *>(std::malloc(sizeof(double) * (size_t)n));
    if (!factors->starts || !factors->map || !factors->nextMap || !factors->lowerColumns ||
        !factors->negativeZeros || !factors->kept) {
        sparseFactorsFree(factors);
        return false;
    }
    return true;
}

void sparseFactorsFree(SparseFactors *factors) {
    std::free(factors->starts);
    std::free(factors->rows);
    std::free(factors->map);
    std::free(factors->nextMap);
    std::free(factors->lowerColumns);
    std::free(factors->negativeZeros);
    std::free(factors->kept);
    *factors = SparseFactors{};
}

namespace {

// One bit per entry of the column, set for a nonzero (NaN included). Two
// entries a comparison where SSE2 is there: this map is made for every
// factorisation.
void mapColumn(const double *column, size_t n, uint64_t *words) {
    for (size_t base = 0, w = 0; base < n; base += 64, ++w) {
        const size_t end = std::min(n, base + 64);
        uint64_t bits = 0;
        size_t i = base;
#if defined(__SSE2__)
        const __m128d zero = _mm_setzero_pd();
        for (; i + 2 <= end; i += 2) {
            const int pair = _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(column + i), zero));
            bits |= (uint64_t)pair << (i - base);
        }
#endif
        for (; i < end; ++i) bits |= (uint64_t)(column[i] != 0) << (i - base);
        words[w] = bits;
    }
}

// Appends the rows of the column's map in first .. last-1.
size_t appendRows(const uint64_t *column, size_t first, size_t last, int *rows, size_t k) {
    for (size_t base = first & ~(size_t)63; base < last; base += 64) {
        uint64_t bits = column[base / 64];
        if (first > base) bits &= ~(uint64_t)0 << (first - base);
        if (last < base + 64) bits &= ((uint64_t)1 << (last - base)) - 1;
        while (bits) {
            rows[k++] = (int)(base + (size_t)__builtin_ctzll(bits));
            bits &= bits - 1;
        }
    }
    return k;
}

} // namespace

void sparseFactorsRead(SparseFactors *factors, const double *lu) {
    factors->source = nullptr;
    if (!factors->starts || !lu) return;
    const size_t n = (size_t)factors->n, words = (size_t)factors->words;
    uint64_t *map = factors->nextMap;
    for (size_t j = 0; j < n; ++j) mapColumn(lu + j * n, n, map + j * words);
    if (factors->mapped && std::memcmp(map, factors->map, sizeof(uint64_t) * n * words) == 0) {
        factors->source = lu;
        return;
    }
    std::swap(factors->map, factors->nextMap);
    factors->mapped = false;

    size_t count = 0;
    for (size_t w = 0; w < n * words; ++w) count += (size_t)__builtin_popcountll(map[w]);
    for (size_t j = 0; j < n; ++j) count -= (map[j * words + j / 64] >> (j % 64)) & 1;
    // Past half full the indirect loops cost more than dtrsv's dense ones.
    if (count > n * (n - 1) / 2) return;
    if (count > factors->capacity) {
        int *rows = static_cast<int *>(std::realloc(factors->rows, sizeof(int) * count));
        if (!rows) return;
        factors->rows = rows;
        factors->capacity = count;
    }

    size_t k = 0;
    factors->lowerColumnCount = 0;
    for (size_t j = 0; j < n; ++j) {
        factors->starts[j] = (int)k;
        k = appendRows(map + j * words, j + 1, n, factors->rows, k);
        if (k > (size_t)factors->starts[j]) factors->lowerColumns[factors->lowerColumnCount++] = (int)j;
    }
    for (size_t j = 0; j < n; ++j) {
        factors->starts[n + j] = (int)k;
        k = appendRows(map + j * words, 0, j, factors->rows, k);
    }
    factors->starts[2 * n] = (int)k;
    factors->mapped = true;
    factors->source = lu;
}

namespace {

bool negativeZero(double v) { return v == 0 && std::signbit(v); }

// dtrsv's update of rows first .. last-1 by a column: x[i] -= t * a[i].
void denseColumn(double *x, double t, const double *a, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) x[i] = x[i] - t * a[i];
}

// x[i] -= t * column[i] for the listed rows: dtrsv's updates with nonzeros.
void sparseColumn(double *x, double t, const double *column, const int *rows, int begin, int end) {
    for (int k = begin; k < end; ++k) x[rows[k]] = x[rows[k]] - t * column[rows[k]];
}

// A row that holds -0 after a triangular solve through the pattern saw only
// products of +0 there (any other update would have left another value).
// dtrsv also subtracted the products of the zero entries of the columns it
// took: the first of them that is -0 turns the row to +0, where it stays.
// The columns dtrsv took with a nonzero multiplier are those whose final
// value is nonzero (those of a quotient that underflowed were made whole).
// Only for finite results.
void settleNegativeZeros(double *x, const double *lu, size_t n, const int *rows, int count, bool lower) {
    for (int m = 0; m < count; ++m) {
        const size_t i = (size_t)rows[m];
        if (!negativeZero(x[i])) continue;
        const size_t first = lower ? 0 : i + 1, last = lower ? i : n;
        for (size_t j = first; j < last; ++j) {
            const double t = x[j];
            if (t == 0) continue;
            if (negativeZero(t * lu[j * n + i])) {
                x[i] = 0.0;
                break;
            }
        }
    }
}

} // namespace

bool sparseFactorsSolve(const SparseFactors *factors, const double *lu, double *x) {
    if (!factors->source || factors->source != lu) return false;
    const size_t n = (size_t)factors->n;
    const int *starts = factors->starts;
    const int *rows = factors->rows;
    std::memcpy(factors->kept, x, sizeof(double) * n);
    // Rows can hold -0 only from the start: x - p is -0 only for x = -0.
    int *zeros = factors->negativeZeros;
    int zeroCount = 0;
    for (size_t i = 0; i < n; ++i) {
        if (negativeZero(x[i])) zeros[zeroCount++] = (int)i;
    }

    // Unit lower factor, columns forward, as dtrsv ("L", "N", "U") does it,
    // over the columns with entries.
    for (int c = 0; c < factors->lowerColumnCount; ++c) {
        const size_t j = (size_t)factors->lowerColumns[c];
        const double t = x[j];
        if (t != 0) sparseColumn(x, t, lu + j * n, rows, starts[j], starts[j + 1]);
    }
    if (zeroCount > 0) settleNegativeZeros(x, lu, n, zeros, zeroCount, true);

    // Upper factor, columns backward, as dtrsv ("U", "N", "N") does it. Row j
    // is final once divided; a quotient that underflows to zero updates every
    // row above it.
    for (size_t j = n; j-- > 0;) {
        if (x[j] == 0) continue;
        const double *column = lu + j * n;
        x[j] = x[j] / column[j];
        const double t = x[j];
        if (t != 0)
            sparseColumn(x, t, column, rows, starts[n + j], starts[n + j + 1]);
        else
            denseColumn(x, t, column, 0, j);
    }
    if (zeroCount > 0) settleNegativeZeros(x, lu, n, zeros, zeroCount, false);

    // A value that is not finite stays so to the end: none there, none on
    // the way.
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            std::memcpy(x, factors->kept, sizeof(double) * n);
            return false;
        }
    }
    return true;
}
