// Compiled serial vector kernels (see serial_vector_ops.h). Each case of a
// linear sum keeps the expression and operand order of the serial vector's
// own case, and the norm sums its squares in index order.
#include "linsol/serial_vector_ops.h"

#include <cmath>

#include "linsol/wide_kernels.h"

namespace {

// z[i] = f(i) for i < n, in rounds of eight elements, then one of four, two
// and one: a round loads all its operands before it stores, so z may be an
// operand itself. The compiler vectorises each round as it stands; a plain
// loop gets checks for overlapping vectors, a scalar remainder and a
// trip-count set-up, which at CVODE's 30 elements cost as much as the
// arithmetic.
template <int width, class F>
[[gnu::always_inline]] inline void oneRound(double *z, sunindextype i, const F &f) {
    double t[width];
    for (int k = 0; k < width; ++k) t[k] = f(i + k);
    for (int k = 0; k < width; ++k) z[i + k] = t[k];
}

template <class F>
[[gnu::always_inline]] inline void fill(sunindextype n, double *z, const F &f) {
    sunindextype i = 0;
    for (; i + 8 <= n; i += 8) oneRound<8>(z, i, f);
    if (n - i >= 4) {
        oneRound<4>(z, i, f);
        i += 4;
    }
    if (n - i >= 2) {
        oneRound<2>(z, i, f);
        i += 2;
    }
    if (n - i >= 1) oneRound<1>(z, i, f);
}

// z = a x + b y, with the serial vector's special cases: an update in place
// when z is y (b = 1) or x (a = 1), then sums, differences and the forms
// with one coefficient of 1 or -1 or equal coefficients.
VEX_WIDE_KERNEL void linearSum(sunrealtype a, N_Vector x, sunrealtype b, N_Vector y, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *yd = NV_DATA_S(y);
    double *zd = NV_DATA_S(z);

    // y <- a x + y, or x <- b y + x: z is the vector updated.
    if ((b == 1.0 && z == y) || (a == 1.0 && z == x)) {
        const bool intoY = b == 1.0 && z == y;
        const double c = intoY ? a : b;
        const double *from = intoY ? xd : yd;
        if (c == 1.0) {
            fill(n, zd, [&](sunindextype i) { return zd[i] + from[i]; });
        } else if (c == -1.0) {
            fill(n, zd, [&](sunindextype i) { return zd[i] - from[i]; });
        } else {
            fill(n, zd, [&](sunindextype i) { return zd[i] + c * from[i]; });
        }
        return;
    }
    if (a == 1.0 && b == 1.0) {
        fill(n, zd, [&](sunindextype i) { return xd[i] + yd[i]; });
        return;
    }
    // x - y or y - x.
    bool test = a == 1.0 && b == -1.0;
    if (test || (a == -1.0 && b == 1.0)) {
        const double *first = test ? xd : yd, *second = test ? yd : xd;
        fill(n, zd, [&](sunindextype i) { return first[i] - second[i]; });
        return;
    }
    // c v1 + v2 with the other coefficient 1.
    test = a == 1.0;
    if (test || b == 1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        fill(n, zd, [&](sunindextype i) { return (c * v1[i]) + v2[i]; });
        return;
    }
    // c v1 - v2 with the other coefficient -1.
    test = a == -1.0;
    if (test || b == -1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        fill(n, zd, [&](sunindextype i) { return (c * v1[i]) - v2[i]; });
        return;
    }
    if (a == b) {
        fill(n, zd, [&](sunindextype i) { return a * (xd[i] + yd[i]); });
        return;
    }
    if (a == -b) {
        fill(n, zd, [&](sunindextype i) { return a * (xd[i] - yd[i]); });
        return;
    }
    fill(n, zd, [&](sunindextype i) { return (a * xd[i]) + (b * yd[i]); });
}

// z = c.
void constant(sunrealtype c, N_Vector z) {
    fill(NV_LENGTH_S(z), NV_DATA_S(z), [&](sunindextype) { return c; });
}

// z = c x: in place, a copy, a negation or a product.
VEX_WIDE_KERNEL void scale(sunrealtype c, N_Vector x, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x);
    double *zd = NV_DATA_S(z);
    if (z == x) {
        fill(n, zd, [&](sunindextype i) { return zd[i] * c; });
    } else if (c == 1.0) {
        fill(n, zd, [&](sunindextype i) { return xd[i]; });
    } else if (c == -1.0) {
        fill(n, zd, [&](sunindextype i) { return -xd[i]; });
    } else {
        fill(n, zd, [&](sunindextype i) { return c * xd[i]; });
    }
}

// z = |x| and z = 1 / x (CVODE's error weights from the tolerances).
VEX_WIDE_KERNEL void absolute(N_Vector x, N_Vector z) {
    const double *xd = NV_DATA_S(x);
    fill(NV_LENGTH_S(x), NV_DATA_S(z), [&](sunindextype i) { return std::fabs(xd[i]); });
}

VEX_WIDE_KERNEL void inverse(N_Vector x, N_Vector z) {
    const double *xd = NV_DATA_S(x);
    fill(NV_LENGTH_S(x), NV_DATA_S(z), [&](sunindextype i) { return 1.0 / xd[i]; });
}

// Z_k = a_k x + Y_k for k in turn (CVODE's correction of its history at
// every step). Without it SUNDIALS runs linearSum(a_k, x, 1, Y_k, Z_k) for
// each k, whose every case computes the same bits (a coefficient of 1 or -1
// as a sum or a difference).
VEX_WIDE_KERNEL int scaleAddMulti(int count, sunrealtype *a, N_Vector x, N_Vector *Y, N_Vector *Z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x);
    for (int k = 0; k < count; ++k) {
        const double c = a[k], *yd = NV_DATA_S(Y[k]);
        fill(n, NV_DATA_S(Z[k]), [&](sunindextype i) { return yd[i] + c * xd[i]; });
    }
    return 0;
}

// Sum over i of (x_i w_i)^2, in index order: the squares a round at a time
// (vectorised), their sum one by one.
template <int width>
[[gnu::always_inline]] inline void addSquares(const double *xd, const double *wd, sunindextype i, double &sum) {
    double squares[width];
    for (int k = 0; k < width; ++k) {
        const double product = xd[i + k] * wd[i + k];
        squares[k] = product * product;
    }
    for (int k = 0; k < width; ++k) sum += squares[k];
}

[[gnu::always_inline]] inline double squareSum(N_Vector x, N_Vector w) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *wd = NV_DATA_S(w);
    double sum = 0.0;
    sunindextype i = 0;
    for (; i + 8 <= n; i += 8) addSquares<8>(xd, wd, i, sum);
    if (n - i >= 4) {
        addSquares<4>(xd, wd, i, sum);
        i += 4;
    }
    for (; i < n; ++i) addSquares<1>(xd, wd, i, sum);
    return sum;
}

VEX_WIDE_KERNEL sunrealtype weightedSquareSum(N_Vector x, N_Vector w) { return squareSum(x, w); }

VEX_WIDE_KERNEL sunrealtype weightedRmsNorm(N_Vector x, N_Vector w) {
    const double mean = squareSum(x, w) / NV_LENGTH_S(x);
    return mean <= 0.0 ? 0.0 : std::sqrt(mean);
}

} // namespace

int useSerialVectorOps(N_Vector v) {
    if (!v || !v->ops || !v->ops->nvgetvectorid || N_VGetVectorID(v) != SUNDIALS_NVEC_SERIAL) return 1;
    v->ops->nvlinearsum = linearSum;
    v->ops->nvconst = constant;
    v->ops->nvscale = scale;
    v->ops->nvwrmsnorm = weightedRmsNorm;
    v->ops->nvwsqrsumlocal = weightedSquareSum;
    v->ops->nvabs = absolute;
    v->ops->nvinv = inverse;
    v->ops->nvscaleaddmulti = scaleAddMulti;
    return 0;
}
