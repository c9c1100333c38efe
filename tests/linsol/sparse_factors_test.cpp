// Triangular solves through the nonzeros of LU factors against BLAS' dtrsv on
// the same factors, compared to the bit: signs of zeros, NaN and all.
#include "linsol/sparse_factors.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n, const double *a,
                       const int *lda, double *x, const int *incx, size_t, size_t, size_t);

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The two triangular solves of dgetrs after the row interchanges.
std::vector<double> denseSolve(const std::vector<double> &lu, std::vector<double> x) {
    const int n = (int)x.size(), one = 1;
    dtrsv_("L", "N", "U", &n, lu.data(), &n, x.data(), &one, 1, 1, 1);
    dtrsv_("U", "N", "N", &n, lu.data(), &n, x.data(), &one, 1, 1, 1);
    return x;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

class Factors {
public:
    explicit Factors(int n) { created = sparseFactorsCreate(&factors, n); }
    ~Factors() { sparseFactorsFree(&factors); }
    SparseFactors factors{};
    bool created = false;
};

// Factors from their rows: unit lower and upper in one column-major array.
std::vector<double> columnMajor(int n, const std::vector<double> &byRows) {
    std::vector<double> lu((size_t)(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) lu[(size_t)(j * n + i)] = byRows[(size_t)(i * n + j)];
    return lu;
}

struct SolveCase {
    const char *name;
    int n;
    std::vector<double> byRows;
    std::vector<double> rhs;
    bool sparse;  // the pattern path answers; otherwise it declines and leaves x
};

const double z = 0.0, nz = -0.0;

const SolveCase solveCases[] = {
    {"lower and upper entries",
     4,
     {2, 0, 0, 1, 0.5, 3, 0, 0, 0, -0.25, 4, 0, 0, 0, 2, 5},
     {1, -2, 3, 0.5},
     true},
    // Rows 1 and 3 hold -0 through the lower solve's nonzeros; dtrsv turns
    // row 3 to +0 through a zero entry times row 2's negative value, while
    // row 1 keeps -0 (its products with zero entries are all +0).
    {"rows holding -0",
     4,
     {1, z, z, z, z, 1, nz, z, 0.5, z, 1, z, z, z, z, 1},
     {1, nz, -1, nz},
     true},
    {"zero entries of both signs", 3, {2, nz, z, z, -2, nz, nz, z, 3}, {nz, 1, z}, true},
    {"-0 below a negative multiplier", 3, {2, z, z, z, 2, z, nz, z, 2}, {-1, nz, nz}, true},
    {"-0 above a negative quotient", 2, {2, z, z, 2}, {nz, -1}, true},
    // 1e-300 / 1e300 underflows to zero: dtrsv still takes the column.
    {"quotient that underflows", 3, {1, 0, 0, 0, 1, 0, z, nz, 1e300}, {nz, nz, -1e-300}, true},
    {"zero right-hand side", 3, {1, 0, 2, 0, 1, 0, 0, 3, 1}, {0, nz, 0}, true},
    {"not finite on the way", 3, {1, 0, 0, 1e300, 1, 0, 0, 1e300, 1}, {1e300, 0, 0}, false},
    {"NaN in the right-hand side", 3, {1, 0, 0, 0, 1, 0, 2, 0, 1}, {nan, 1, 1}, false},
    {"infinite right-hand side", 3, {1, 0, 0, 0, 1, 0, 2, 0, 1}, {1, inf, 1}, false},
    {"infinite entry", 3, {1, 0, 0, inf, 1, 0, 0, 0, 1}, {1, 1, 1}, false},
    {"mostly nonzero factors", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3}, false},
};

TEST(SparseFactors, SolvesAsDtrsvToTheBitOrDeclinesLeavingX) {
    for (const SolveCase &c : solveCases) {
        SCOPED_TRACE(c.name);
        Factors f(c.n);
        ASSERT_TRUE(f.created);
        const std::vector<double> lu = columnMajor(c.n, c.byRows);
        sparseFactorsRead(&f.factors, lu.data());
        std::vector<double> x = c.rhs;
        const bool answered = sparseFactorsSolve(&f.factors, lu.data(), x.data());
        EXPECT_EQ(answered, c.sparse);
        EXPECT_TRUE(sameBits(x, answered ? denseSolve(lu, c.rhs) : c.rhs));
    }
}

// The cases above that turn on signs of zeros hold what they say.
TEST(SparseFactors, ZeroSignCasesReachTheirPaths) {
    const SolveCase &rows = solveCases[1];
    const std::vector<double> x = denseSolve(columnMajor(rows.n, rows.byRows), rows.rhs);
    EXPECT_TRUE(x[1] == 0 && std::signbit(x[1]));
    EXPECT_TRUE(x[3] == 0 && !std::signbit(x[3]));
    const SolveCase &above = solveCases[4];
    const std::vector<double> a = denseSolve(columnMajor(above.n, above.byRows), above.rhs);
    EXPECT_TRUE(a[0] == 0 && !std::signbit(a[0]));
    const SolveCase &underflow = solveCases[5];
    const std::vector<double> u = denseSolve(columnMajor(underflow.n, underflow.byRows), underflow.rhs);
    EXPECT_EQ(u[2], 0.0);
}

// Random sparse factors with zeros of both signs, right-hand sides with
// zeros of both signs: every answer is dtrsv's to the bit.
TEST(SparseFactors, RandomSparseFactorsSolveAsDtrsv) {
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::uniform_int_distribution<int> pick(0, 99);
    int answered = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 1 + (int)(random() % 40);
        std::vector<double> lu((size_t)(n * n));
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const int p = pick(random);
                double &a = lu[(size_t)(j * n + i)];
                if (i == j)
                    a = (p < 50 ? 1.0 : -1.0) * (0.5 + std::fabs(value(random)));
                else
                    a = p < 12 ? value(random) : (p < 56 ? 0.0 : -0.0);
            }
        }
        Factors f(n);
        ASSERT_TRUE(f.created);
        sparseFactorsRead(&f.factors, lu.data());
        for (int solve = 0; solve < 4; ++solve) {
            std::vector<double> rhs((size_t)n);
            for (double &b : rhs) {
                const int p = pick(random);
                b = p < 40 ? value(random) : (p < 70 ? 0.0 : -0.0);
            }
            std::vector<double> x = rhs;
            if (sparseFactorsSolve(&f.factors, lu.data(), x.data())) {
                ++answered;
                EXPECT_TRUE(sameBits(x, denseSolve(lu, rhs)));
            } else {
                EXPECT_TRUE(sameBits(x, rhs));
            }
        }
    }
    // Nearly all of these factors are sparse enough for the pattern.
    EXPECT_GT(answered, 1000);
}

TEST(SparseFactors, ANewPatternIsReadAndAnUnchangedOneKept) {
    const int n = 3;
    std::vector<double> lu = columnMajor(n, {1, 0, 0, 0, 2, 0, 0, 0, 4});
    Factors f(n);
    ASSERT_TRUE(f.created);
    sparseFactorsRead(&f.factors, lu.data());
    std::vector<double> x = {1, 1, 1};
    ASSERT_TRUE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
    EXPECT_TRUE(sameBits(x, denseSolve(lu, {1, 1, 1})));

    // New values on the same pattern: read from the factors themselves.
    lu[8] = 8;
    sparseFactorsRead(&f.factors, lu.data());
    x = {1, 1, 1};
    ASSERT_TRUE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
    EXPECT_EQ(x[2], 0.125);

    // A new entry in each factor.
    lu[(size_t)(0 * n + 2)] = 3;   // lower, row 2 of column 0
    lu[(size_t)(2 * n + 1)] = -1;  // upper, row 1 of column 2
    sparseFactorsRead(&f.factors, lu.data());
    x = {1, 1, 1};
    ASSERT_TRUE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
    EXPECT_TRUE(sameBits(x, denseSolve(lu, {1, 1, 1})));
    EXPECT_EQ(x[2], -0.25);
}

TEST(SparseFactors, DeclinesFactorsItHasNotRead) {
    const int n = 2;
    const std::vector<double> lu = columnMajor(n, {1, 0, 0, 1});
    const std::vector<double> other = lu;
    Factors f(n);
    ASSERT_TRUE(f.created);
    std::vector<double> x = {1, 2};
    EXPECT_FALSE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
    sparseFactorsRead(&f.factors, lu.data());
    EXPECT_FALSE(sparseFactorsSolve(&f.factors, other.data(), x.data()));
    EXPECT_TRUE(sameBits(x, {1, 2}));
    sparseFactorsRead(&f.factors, nullptr);
    EXPECT_FALSE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
}

// Columns longer than one word of the map.
TEST(SparseFactors, LargeSystemsSpanSeveralMapWords) {
    const int n = 130;
    std::vector<double> lu((size_t)(n * n), 0.0);
    for (int j = 0; j < n; ++j) {
        lu[(size_t)(j * n + j)] = 2.0 + j % 3;
        lu[(size_t)(j * n + (j * 7 + 65) % n)] += 0.5;   // lower or upper, across words
        if (j + 64 < n) lu[(size_t)(j * n + j + 64)] = -0.25;
    }
    Factors f(n);
    ASSERT_TRUE(f.created);
    sparseFactorsRead(&f.factors, lu.data());
    std::vector<double> rhs((size_t)n);
    for (int i = 0; i < n; ++i) rhs[(size_t)i] = (i % 5) - 2.0;
    std::vector<double> x = rhs;
    ASSERT_TRUE(sparseFactorsSolve(&f.factors, lu.data(), x.data()));
    EXPECT_TRUE(sameBits(x, denseSolve(lu, rhs)));
}

} // namespace
