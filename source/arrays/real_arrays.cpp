// Real array operations: the Modelica array built-ins, element-wise
// arithmetic, reductions, vector and matrix products, matrix powers and the
// inverse, and the conversions between Real and Integer arrays.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "arrays/array_arithmetic.h"
#include "arrays/linear_solver.h"
#include "support/integer_conversion.h"
#include "support/messages.h"
#include "support/work_memory.h"

namespace {

namespace af = array_family;
using F = af::RealFamily;

// ARRAY_CHECK returns this descriptor on failure: no dimensions, and null sizes and data.
const RealArray kNoArray{0, nullptr, nullptr};

}  // namespace

// ---- shape operations --------------------------------------------------------

RealArray RealCat(int k, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray r = af::cat<F>(k, n, ap);
    va_end(ap);
    return r;
}

RealArray RealPromote(RealArray a, int n) { return af::promote<F>(a, n); }
RealArray RealTranspose(RealArray a) { return af::transpose<F>(a); }
RealArray RealSymmetric(RealArray a) { return af::symmetric<F>(a); }
RealArray RealOuterProduct(RealArray a, RealArray b) { return af::outerProduct<F>(a, b); }
RealArray RealDiagonal(RealArray v) { return af::diagonal<F>(v); }
RealArray RealIdentity(int n) { return af::identity<F>(n); }

RealArray RealRange(double start, double stop, double stride) {
    ARRAY_CHECK(stride != 0, "stride!=0", "range requires non-zero stride", kNoArray);
    // For a negative stride, both the span and the stride are negated, so descending ranges are
    // counted like ascending ones. For example, 3 down to 1 by -1 gives diff 2, mag 1 and count 3.
    double diff = stop - start, mag = stride;
    if (stride < 0) {
        diff = -diff;
        mag = -stride;
    }
    // tol adds slack only when the stride or the span is fractional, so that a last element that
    // lands just short through rounding is still counted. Integer ranges get none.
    double tol = 0.0;
    if (std::floor(mag) != mag) tol += std::fabs(diff);
    if (std::floor(diff) != diff) tol += std::fabs(start) + std::fabs(stop);
    // Example: start 1, stop 2, stride 0.25. Here tol is 1 and floor(4)+1 gives five elements: 1,
    // 1.25, 1.5, 1.75, 2.
    int count = truncateToInt32(std::floor((tol * 1.11022302462516e-16 + diff) / mag) + 1);
    // A stop on the wrong side of start gives a negative count. For example, 0 to -5 by 1 gives
    // floor(-5)+1 = -4, which is clamped to an empty vector.
    if (count < 0) count = 0;
    RealArray r = RealAllocVector(count);
    // Each element is computed from its index rather than by repeated addition. RealSetElement
    // indices are 1-based.
    for (int i = 0; i < count; ++i) RealSetElement(i * stride + start, r, i + 1);
    return r;
}

RealArray RealLinspace(double x1, double x2, int n) {
    ARRAY_CHECK(n >= 2, "n>=2", "Linspace number of point>=2", kNoArray);
    RealArray r = RealAllocVector(n);
    const double d = (x2 - x1) / (n - 1);
    // Only the first n-1 points are computed. The last is set to x2 exactly; for example, 0 to 1
    // with n 5 gives d 0.25, then 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < n - 1; ++i) r.data[i] = i * d + x1;
    r.data[n - 1] = x2;
    return r;
}

// ---- element-wise arithmetic -------------------------------------------------

RealArray RealAddInto(RealArray res, RealArray a, RealArray b) { return af::addInto<F>(res, a, b); }
RealArray RealAdd(RealArray a, RealArray b) { return RealAddInto(RealAllocLike(a), a, b); }
RealArray RealSubInto(RealArray res, RealArray a, RealArray b) { return af::subInto<F>(res, a, b); }
RealArray RealSub(RealArray a, RealArray b) { return RealSubInto(RealAllocLike(a), a, b); }
RealArray RealScaleInto(RealArray res, RealArray a, double s) { return af::scaleInto<F>(res, a, s); }
RealArray RealScale(RealArray a, double s) { return RealScaleInto(RealAllocLike(a), a, s); }

RealArray RealScaleDiv(RealArray a, double t) {
    ARRAY_CHECK(t != 0, "t!=0", "Division by zero in function RealScaleDiv", kNoArray);
    // The division becomes a multiplication by the reciprocal, after the zero check above.
    return RealScaleInto(RealAllocLike(a), a, 1.0 / t);
}

RealArray RealNegateInto(RealArray res, RealArray a) { return af::negateInto<F>(res, a); }
RealArray RealNegate(RealArray a) { return RealNegateInto(RealAllocLike(a), a); }

// ---- reductions ----------------------------------------------------------------

double RealSum(RealArray a) { return af::sum<F>(a); }
double RealSumAbs(RealArray a) { return af::sumAbs<F>(a); }
double RealProduct(RealArray a) { return af::product<F>(a); }
double RealMax(RealArray a) { return af::max<F>(a); }
double RealMin(RealArray a) { return af::min<F>(a); }

double RealDiff(RealArray a, RealArray b) {
    const int max_elem = RealNrElements(a);
    ARRAY_CHECK(max_elem == RealNrElements(b), "max_elem==RealNrElements(b)", "Diff", 0.0);
    double s = 0.0;
    // Each term is |a-b| divided by |a|+1, so the measure is relative for large elements and close
    // to absolute near zero. For example, a=[0,10] and b=[1,9] give 1 + 1/11 ≈ 1.09.
    for (int i = 0; i < max_elem; ++i) s += std::fabs((a.data[i] - b.data[i]) / (std::fabs(a.data[i]) + 1.0));
    return s;
}

double RealScalarProduct(RealArray a, RealArray b) { return af::scalarProduct<F>(a, b); }

// ---- products ------------------------------------------------------------------

RealArray RealMatMulInto(RealArray res, RealArray a, RealArray b) { return af::matMulInto<F>(res, a, b); }
RealArray RealMatMul(RealArray a, RealArray b) { return af::matMul<F>(a, b); }
RealArray RealMatVecInto(RealArray res, RealArray m, RealArray v) { return af::matVecInto<F>(res, m, v); }
RealArray RealMatVec(RealArray m, RealArray v) { return af::matVec<F>(m, v); }
RealArray RealVecMatInto(RealArray res, RealArray v, RealArray m) { return af::vecMatInto<F>(res, v, m); }
RealArray RealVecMat(RealArray v, RealArray m) { return af::vecMat<F>(v, m); }
RealArray RealMatrixPower(RealArray a, int n) { return af::matrixPower<F>(a, n); }
RealArray RealCross(RealArray x, RealArray y) { return af::cross<F>(x, y); }
RealArray RealSkew(RealArray x) { return af::skew<F>(x); }

RealArray RealInverse(RealArray A) {
    ARRAY_CHECK(A.ndims == 2, "A.ndims==2", "Can only invert matrices", kNoArray);
    ARRAY_CHECK(A.dims[0] == A.dims[1], "A.dims[0]==A.dims[1]", "Can only invert square matrices", kNoArray);
    const int n = A.dims[0];
    // The result is allocated before the mark, so releasing to the mark frees only the solver's
    // work arrays and keeps r.
    RealArray r = RealAllocLike(A);
    const MemoryMark mark = takeMark();
    // These sizes match linearSolverWorkLength and linearSolverIntWorkLength for n.
    double *work = allocReals(n * (n + 6) + 4);
    int32_t *intWork = allocIntegers(2 * n + 1);
    // Mode 3 is LINSOLVE_MIN_NORM | LINSOLVE_EQUILIBRATE: the system is equilibrated and the LU
    // step is skipped.
    const int system = 0, mode = 3, cols = A.dims[1];
    const double time = 0.0;
    const int zero = 0;
    int status = 0;
    int IError = 0;
    for (int i = 0; i < n; ++i) {
        // Block i of n consecutive doubles in r starts as unit vector i. The solver overwrites it
        // with the solution, reading A as column-major with leading dimension n.
        double *row = r.data + i * n;
        for (int j = 0; j < n; ++j) row[j] = i == j ? 1.0 : 0.0;
        solveLinearSystem(&system, &mode, A.data, &n, &cols, row, &time, &zero, &zero, work,
                          reinterpret_cast<int *>(intWork), &status, &IError);
        // A singular matrix of any size (1x1 included) has no inverse.
        if (IError != 0) {
            // The work memory is released before reporting, and the partly filled r is returned.
            releaseToMark(mark);
            assertCondition(0, "IError==0", "Inverse failed");
            return r;
        }
    }
    releaseToMark(mark);
    return r;
}

// ---- conversions -----------------------------------------------------------------

RealArray RealFromInteger(IntegerArray a) {
    const int c = IntegerNrElements(a);
    // The result shares the dims pointer of a; only the data is newly allocated.
    RealArray r{a.ndims, a.dims, allocReals(c)};
    for (int i = 0; i < c; ++i) r.data[i] = a.data[i];
    return r;
}

IntegerArray IntegerFromReal(RealArray a) {
    const int c = RealNrElements(a);
    IntegerArray r{a.ndims, a.dims, allocIntegers(c)};
    // Each element is converted through integerOf. As above, the sizes are shared with a.
    for (int i = 0; i < c; ++i) r.data[i] = integerOf(a.data[i]);
    return r;
}

void RealCopyOut(double *dst, RealArray a) {
    const int c = RealNrElements(a);
    // dst must hold all elements; for an empty array nothing is copied.
    if (c > 0) std::memcpy(dst, a.data, sizeof(double) * c);
}
