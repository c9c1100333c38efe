// Compiled serial vector kernels (see serial_vector_ops.h). Each case of a
// linear sum keeps the expression and operand order of the serial vector's
// own case (its updates in place aside, see linearSum), and the norm sums its
// squares in index order.
#include "linsol/serial_vector_ops.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "linsol/wide_kernels.h"

namespace {

// The elements of a round: four lanes, two or one. GCC's vector types do
// each operation lane by lane, with the same rounding as the element-wise
// loop; the AVX2 build takes four lanes an instruction, the other build two.
template <int width>
struct Lanes {
    typedef double type __attribute__((vector_size(8 * width)));
};
template <>
struct Lanes<1> {
    typedef double type;
};

template <int width>
[[gnu::always_inline]] inline typename Lanes<width>::type lanesAt(const double *v) {
    typename Lanes<width>::type lanes;
    std::memcpy(&lanes, v, sizeof lanes);
    return lanes;
}

// f's value on the round of width elements at i: f gets the function that
// gives any operand's elements there.
template <int width, class F>
[[gnu::always_inline]] inline typename Lanes<width>::type round(sunindextype i, const F &f) {
    return f([i](const double *v) { return lanesAt<width>(v + i); });
}

template <class L>
[[gnu::always_inline]] inline void store(double *z, const L &lanes) {
    std::memcpy(z, &lanes, sizeof lanes);
}

// |v| lane by lane: the sign bit cleared, as fabs does.
template <class L>
[[gnu::always_inline]] inline L magnitude(L v) {
    if constexpr (sizeof(L) == sizeof(double)) {
        return std::fabs(v);
    } else {
        typedef int64_t Bits __attribute__((vector_size(sizeof(L))));
        return (L)((Bits)v & (int64_t)0x7fffffffffffffff);
    }
}

// z[i] = f(i) for i < n, f reading each operand at i only, in rounds of four
// elements; the last round ends at n and overlaps the one before it when four
// does not divide n. Its operands are read before anything is stored, so z
// may be an operand itself: the overlapped elements are written twice with
// the same value. A plain loop gets checks for overlapping vectors, a scalar
// remainder and a trip-count set-up, which at CVODE's 30 elements cost as
// much as the arithmetic.
template <class F>
[[gnu::always_inline]] inline void fill(sunindextype n, double *z, const F &f) {
    if (n < 4) {
        if (n >= 2) store(z, round<2>(0, f));
        if (n & 1) store(z + n - 1, round<1>(n - 1, f));
        return;
    }
    const auto last = round<4>(n - 4, f);
    // Eight at a time while more than eight are left, four more if more than
    // four are, and the last round takes the rest (GCC counts this loop with
    // fewer instructions than one that runs while eight are left).
    sunindextype i = 0;
    for (; i < n - 8; i += 8) {
        store(z + i, round<4>(i, f));
        store(z + i + 4, round<4>(i + 4, f));
    }
    if (n - i > 4) store(z + i, round<4>(i, f));
    store(z + n - 4, last);
}

// z = a x + b y, with the serial vector's special cases: sums, differences
// and the forms with one coefficient of 1 or -1 or equal coefficients. A sum
// or difference in place of a product by 1 or -1 is the same bits: such a
// product is exact (x itself, or x with its sign flipped, -0.0 and
// infinities included, a NaN stays a NaN), and x - y is x + (-y) in IEEE
// arithmetic. The serial vector's updates in place (z = y with b = 1, z = x
// with a = 1) add the same two terms in the other order, which gives the
// same sum, so they take the cases below (CVODE's most frequent call, its
// prediction from the history array, is one: x <- x + y).
VEX_WIDE_KERNEL void linearSum(sunrealtype a, N_Vector x, sunrealtype b, N_Vector y, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *yd = NV_DATA_S(y);
    double *zd = NV_DATA_S(z);

    if (a == 1.0 && b == 1.0) {
        fill(n, zd, [&](auto at) { return at(xd) + at(yd); });
        return;
    }
    // x - y or y - x.
    bool test = a == 1.0 && b == -1.0;
    if (test || (a == -1.0 && b == 1.0)) {
        const double *first = test ? xd : yd, *second = test ? yd : xd;
        fill(n, zd, [&](auto at) { return at(first) - at(second); });
        return;
    }
    // c v1 + v2 with the other coefficient 1.
    test = a == 1.0;
    if (test || b == 1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        fill(n, zd, [&](auto at) { return (c * at(v1)) + at(v2); });
        return;
    }
    // c v1 - v2 with the other coefficient -1.
    test = a == -1.0;
    if (test || b == -1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        fill(n, zd, [&](auto at) { return (c * at(v1)) - at(v2); });
        return;
    }
    if (a == b) {
        fill(n, zd, [&](auto at) { return a * (at(xd) + at(yd)); });
        return;
    }
    if (a == -b) {
        fill(n, zd, [&](auto at) { return a * (at(xd) - at(yd)); });
        return;
    }
    fill(n, zd, [&](auto at) { return (a * at(xd)) + (b * at(yd)); });
}

// z = c. The four lanes of c are made once: built in the round, GCC makes
// them again in every round.
VEX_WIDE_KERNEL void constant(sunrealtype c, N_Vector z) {
    double *zd = NV_DATA_S(z);
    const Lanes<4>::type four = {c, c, c, c};
    fill(NV_LENGTH_S(z), zd, [&](auto at) {
        using L = decltype(at(zd));
        if constexpr (sizeof(L) == sizeof four) {
            return four;
        } else if constexpr (sizeof(L) == 2 * sizeof c) {
            return L{c, c};
        } else {
            return c;
        }
    });
}

// z = c x: in place, a copy, a negation or a product.
VEX_WIDE_KERNEL void scale(sunrealtype c, N_Vector x, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x);
    double *zd = NV_DATA_S(z);
    if (z == x) {
        fill(n, zd, [&](auto at) { return at(zd) * c; });
    } else if (c == 1.0) {
        fill(n, zd, [&](auto at) { return at(xd); });
    } else if (c == -1.0) {
        fill(n, zd, [&](auto at) { return -at(xd); });
    } else {
        fill(n, zd, [&](auto at) { return c * at(xd); });
    }
}

// z = |x| and z = 1 / x (CVODE's error weights from the tolerances).
VEX_WIDE_KERNEL void absolute(N_Vector x, N_Vector z) {
    const double *xd = NV_DATA_S(x);
    fill(NV_LENGTH_S(x), NV_DATA_S(z), [&](auto at) { return magnitude(at(xd)); });
}

VEX_WIDE_KERNEL void inverse(N_Vector x, N_Vector z) {
    const double *xd = NV_DATA_S(x);
    fill(NV_LENGTH_S(x), NV_DATA_S(z), [&](auto at) { return 1.0 / at(xd); });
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
        fill(n, NV_DATA_S(Z[k]), [&](auto at) { return at(yd) + c * at(xd); });
    }
    return 0;
}

// Sum over i of (x_i w_i)^2, in index order: the squares a round at a time,
// their sum one by one.
template <int width>
[[gnu::always_inline]] inline void addSquares(const double *xd, const double *wd, sunindextype i, double &sum) {
    const typename Lanes<width>::type products = lanesAt<width>(xd + i) * lanesAt<width>(wd + i),
                                      squares = products * products;
    if constexpr (width == 1) {
        sum += squares;
    } else {
        for (int k = 0; k < width; ++k) sum += squares[k];
    }
}

[[gnu::always_inline]] inline double squareSum(N_Vector x, N_Vector w) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *wd = NV_DATA_S(w);
    double sum = 0.0;
    sunindextype i = 0;
    for (; i + 8 <= n; i += 8) {
        addSquares<4>(xd, wd, i, sum);
        addSquares<4>(xd, wd, i + 4, sum);
    }
    if (n - i >= 4) {
        addSquares<4>(xd, wd, i, sum);
        i += 4;
    }
    if (n - i >= 2) {
        addSquares<2>(xd, wd, i, sum);
        i += 2;
    }
    if (i < n) addSquares<1>(xd, wd, i, sum);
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
