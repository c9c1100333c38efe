// Compiled serial vector kernels (see serial_vector_ops.h). Each case of a
// linear sum keeps the expression and operand order of the serial vector's
// own case, and the norm sums its squares in index order.
#include "linsol/serial_vector_ops.h"

#include <cmath>

namespace {

// z = a x + b y, with the serial vector's special cases: an update in place
// when z is y (b = 1) or x (a = 1), then sums, differences and the forms
// with one coefficient of 1 or -1 or equal coefficients.
void linearSum(sunrealtype a, N_Vector x, sunrealtype b, N_Vector y, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *yd = NV_DATA_S(y);
    double *zd = NV_DATA_S(z);

    // y <- a x + y, or x <- b y + x: z is the vector updated.
    if ((b == 1.0 && z == y) || (a == 1.0 && z == x)) {
        const bool intoY = b == 1.0 && z == y;
        const double c = intoY ? a : b;
        const double *from = intoY ? xd : yd;
        if (c == 1.0) {
            for (sunindextype i = 0; i < n; ++i) zd[i] += from[i];
        } else if (c == -1.0) {
            for (sunindextype i = 0; i < n; ++i) zd[i] -= from[i];
        } else {
            for (sunindextype i = 0; i < n; ++i) zd[i] += c * from[i];
        }
        return;
    }
    if (a == 1.0 && b == 1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
        return;
    }
    // x - y or y - x.
    bool test = a == 1.0 && b == -1.0;
    if (test || (a == -1.0 && b == 1.0)) {
        const double *first = test ? xd : yd, *second = test ? yd : xd;
        for (sunindextype i = 0; i < n; ++i) zd[i] = first[i] - second[i];
        return;
    }
    // c v1 + v2 with the other coefficient 1.
    test = a == 1.0;
    if (test || b == 1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        for (sunindextype i = 0; i < n; ++i) zd[i] = (c * v1[i]) + v2[i];
        return;
    }
    // c v1 - v2 with the other coefficient -1.
    test = a == -1.0;
    if (test || b == -1.0) {
        const double c = test ? b : a;
        const double *v1 = test ? yd : xd, *v2 = test ? xd : yd;
        for (sunindextype i = 0; i < n; ++i) zd[i] = (c * v1[i]) - v2[i];
        return;
    }
    if (a == b) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = a * (xd[i] + yd[i]);
        return;
    }
    if (a == -b) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = a * (xd[i] - yd[i]);
        return;
    }
    for (sunindextype i = 0; i < n; ++i) zd[i] = (a * xd[i]) + (b * yd[i]);
}

// z = c.
void constant(sunrealtype c, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(z);
    double *zd = NV_DATA_S(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = c;
}

// z = c x: in place, a copy, a negation or a product.
void scale(sunrealtype c, N_Vector x, N_Vector z) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x);
    double *zd = NV_DATA_S(z);
    if (z == x) {
        for (sunindextype i = 0; i < n; ++i) zd[i] *= c;
    } else if (c == 1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i];
    } else if (c == -1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = -xd[i];
    } else {
        for (sunindextype i = 0; i < n; ++i) zd[i] = c * xd[i];
    }
}

// Sum over i of (x_i w_i)^2, in index order.
sunrealtype weightedSquareSum(N_Vector x, N_Vector w) {
    const sunindextype n = NV_LENGTH_S(x);
    const double *xd = NV_DATA_S(x), *wd = NV_DATA_S(w);
    double sum = 0.0;
    for (sunindextype i = 0; i < n; ++i) {
        const double product = xd[i] * wd[i];
        sum += product * product;
    }
    return sum;
}

sunrealtype weightedRmsNorm(N_Vector x, N_Vector w) {
    const double mean = weightedSquareSum(x, w) / NV_LENGTH_S(x);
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
    return 0;
}
