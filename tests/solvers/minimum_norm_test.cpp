// The minimum-norm path of the linear-system solver on rank-deficient
// systems of several sizes and ranks: the result is compared with the
// pseudo-inverse solution computed here from a singular value decomposition,
// and guard values around the caller's vector and work arrays must survive
// (the solver's writes happen inside LAPACK, where no sanitizer sees them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "solver_fixture.h"
#include "arrays/linear_solver.h"

extern "C" void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a, const int *lda,
                        double *s, double *u, const int *ldu, double *vt, const int *ldvt, double *work,
                        const int *lwork, int *info, size_t, size_t);

namespace {

const double kGuard = -7.25e33;
const int kGuards = 6;

// Singular value decomposition of the n x n column-major matrix a.
struct Svd {
    std::vector<double> s, u, vt;
};

Svd decompose(std::vector<double> a, int n) {
    Svd d;
    d.s.assign(n, 0.0);
    d.u.assign(static_cast<size_t>(n) * n, 0.0);
    d.vt.assign(static_cast<size_t>(n) * n, 0.0);
    int lwork = 10 * n + 10, info = 0;
    std::vector<double> work(lwork);
    dgesvd_("A", "A", &n, &n, a.data(), &n, d.s.data(), d.u.data(), &n, d.vt.data(), &n, work.data(), &lwork,
            &info, 1, 1);
    EXPECT_EQ(info, 0);
    return d;
}

int numericalRank(const Svd &d) {
    int r = 0;
    for (double s : d.s)
        if (s > 1e-10 * d.s[0]) ++r;
    return r;
}

// x = V * diag(1/s) * U^T * b over the first r singular values.
std::vector<double> pseudoInverseSolution(const Svd &d, int n, int r, const std::vector<double> &b) {
    std::vector<double> x(n, 0.0);
    for (int k = 0; k < r; ++k) {
        double c = 0.0;
        for (int i = 0; i < n; ++i) c += d.u[i + k * n] * b[i];
        c /= d.s[k];
        for (int j = 0; j < n; ++j) x[j] += d.vt[k + j * n] * c;
    }
    return x;
}

// Norm of the part of b outside the column space (first r left singular vectors).
double outsideRange(const Svd &d, int n, int r, const std::vector<double> &b) {
    std::vector<double> rest = b;
    for (int k = 0; k < r; ++k) {
        double c = 0.0;
        for (int i = 0; i < n; ++i) c += d.u[i + k * n] * b[i];
        for (int i = 0; i < n; ++i) rest[i] -= c * d.u[i + k * n];
    }
    double sum = 0.0;
    for (double v : rest) sum += v * v;
    return std::sqrt(sum);
}

// Small integers from a fixed linear congruential sequence.
struct Numbers {
    unsigned state;
    int next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % 7) - 3;
    }
};

struct System {
    int n;
    std::vector<double> a;  // column-major
    std::vector<double> b;
};

// A = L * R with L n x rank and R rank x n; b = A * y, plus a vector that is
// outside the column space when the system is to be inconsistent.
System makeSystem(int n, int rank, bool consistent, unsigned seed) {
    Numbers numbers{seed};
    std::vector<double> l(static_cast<size_t>(n) * rank), r(static_cast<size_t>(rank) * n);
    for (double &v : l) v = numbers.next();
    for (double &v : r) v = numbers.next();
    System s{n, std::vector<double>(static_cast<size_t>(n) * n, 0.0), std::vector<double>(n, 0.0)};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < rank; ++k) s.a[i + j * n] += l[i + k * n] * r[k + j * rank];
    for (int j = 0; j < n; ++j) {
        const double y = numbers.next() + 0.5;
        for (int i = 0; i < n; ++i) s.b[i] += s.a[i + j * n] * y;
    }
    if (!consistent)
        for (int i = 0; i < n; ++i) s.b[i] += numbers.next() + 0.25 * i;
    return s;
}

struct Outcome {
    std::vector<double> x;
    int failed = 0;
    int marked = 0;
    bool guardsIntact = true;
};

// Runs the solver with guard values after the vector and the work arrays.
Outcome solve(const System &s, int flags) {
    const int n = s.n;
    std::vector<double> bx(s.b);
    bx.resize(n + kGuards, kGuard);
    std::vector<double> work(linearSolverWorkLength(n) + kGuards, kGuard);
    std::vector<int> intWork(linearSolverIntWorkLength(n) + kGuards, -77);
    std::fill(work.begin(), work.begin() + linearSolverWorkLength(n), 0.0);
    std::fill(intWork.begin(), intWork.begin() + linearSolverIntWorkLength(n), 0);
    const std::vector<double> a = s.a;
    int system = 4, status = 0, zero = 0;
    double time = 0.5;
    Outcome o;
    solveLinearSystem(&system, &flags, a.data(), &n, &n, bx.data(), &time, &zero, &zero, work.data(),
                      intWork.data(), &status, &o.failed);
    EXPECT_EQ(a, s.a) << "the matrix is not modified";
    for (int g = 0; g < kGuards; ++g) {
        o.guardsIntact = o.guardsIntact && bx[n + g] == kGuard;
        o.guardsIntact = o.guardsIntact && work[linearSolverWorkLength(n) + g] == kGuard;
        o.guardsIntact = o.guardsIntact && intWork[linearSolverIntWorkLength(n) + g] == -77;
    }
    o.x.assign(bx.begin(), bx.begin() + n);
    for (int i = 0; i < n; ++i) o.marked += intWork[n + i];
    return o;
}

struct RankCase {
    int n, rank;
    bool consistent;
    int flags;
    unsigned seed;
};

void PrintTo(const RankCase &c, std::ostream *os) {
    *os << c.n << "x" << c.n << " rank " << c.rank << (c.consistent ? " consistent" : " inconsistent") << " flags "
        << c.flags;
}

std::string caseName(const ::testing::TestParamInfo<RankCase> &info) {
    const RankCase &c = info.param;
    return "N" + std::to_string(c.n) + "Rank" + std::to_string(c.rank) +
           (c.consistent ? "Consistent" : "Inconsistent") + "Flags" + std::to_string(c.flags);
}

class MinimumNorm : public ::testing::TestWithParam<RankCase> {};

TEST_P(MinimumNorm, GivesThePseudoInverseSolutionWithinTheVector) {
    const RankCase c = GetParam();
    const System s = makeSystem(c.n, c.rank, c.consistent, c.seed);
    const Svd d = decompose(s.a, c.n);
    ASSERT_EQ(numericalRank(d), c.rank) << "the generated matrix has the intended rank";
    if (!c.consistent) {
        ASSERT_GT(outsideRange(d, c.n, c.rank, s.b), 1e-3);
    }
    const Outcome o = solve(s, c.flags);
    EXPECT_TRUE(o.guardsIntact) << "nothing is written past the vector or the work arrays";
    if (!c.consistent) {
        EXPECT_EQ(o.failed, 1);
        return;
    }
    EXPECT_EQ(o.failed, 0);
    EXPECT_EQ(o.marked, c.n - c.rank);
    const std::vector<double> expected = pseudoInverseSolution(d, c.n, c.rank, s.b);
    double scale = 1.0;
    for (double v : expected) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(o.x[i], expected[i], 1e-9 * scale) << "component " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, MinimumNorm,
                         ::testing::Values(RankCase{3, 1, true, 1, 11u}, RankCase{3, 2, true, 1, 12u},
                                           RankCase{3, 2, true, 0, 12u}, RankCase{4, 2, true, 1, 13u},
                                           RankCase{4, 3, true, 0, 14u}, RankCase{5, 3, true, 1, 15u},
                                           RankCase{5, 3, true, 0, 15u}, RankCase{5, 4, true, 1, 16u},
                                           RankCase{6, 2, true, 1, 17u}, RankCase{6, 5, true, 0, 18u},
                                           RankCase{8, 3, true, 1, 19u}, RankCase{3, 2, false, 1, 12u},
                                           RankCase{5, 3, false, 0, 15u}, RankCase{6, 4, false, 1, 20u}),
                         caseName);

// With equilibration the solution is minimal in the scaled variables, so
// only the equations themselves are checked.
TEST(MinimumNormEquilibrated, SolvesTheEquationsWithinTheVector) {
    for (int rank = 1; rank < 6; ++rank) {
        const System s = makeSystem(6, rank, true, 40u + rank);
        const Outcome o = solve(s, 3);
        EXPECT_TRUE(o.guardsIntact) << "rank " << rank;
        EXPECT_EQ(o.failed, 0) << "rank " << rank;
        for (int i = 0; i < 6; ++i) {
            double ax = 0.0;
            for (int j = 0; j < 6; ++j) ax += s.a[i + j * 6] * o.x[j];
            EXPECT_NEAR(ax, s.b[i], 1e-8 * (1.0 + std::fabs(s.b[i]))) << "rank " << rank << " row " << i;
        }
    }
}

// [[1,2,3],[4,5,6],[7,8,9]] x = [6,15,24]: x = [1,1,1] is orthogonal to the
// null space [1,-2,1], so it is the minimum-norm solution.
TEST(MinimumNormByHand, ThreeByThreeOfRankTwo) {
    const System s{3, {1, 4, 7, 2, 5, 8, 3, 6, 9}, {6, 15, 24}};
    const Outcome o = solve(s, 1);
    EXPECT_TRUE(o.guardsIntact);
    EXPECT_EQ(o.failed, 0);
    EXPECT_EQ(o.marked, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(o.x[i], 1.0, 1e-12) << i;
}

}  // namespace
