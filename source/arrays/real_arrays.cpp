// Real array operations: the Modelica array built-ins, element-wise
// arithmetic, reductions, vector and matrix products, matrix powers and the
// inverse, and the conversions between Real and Integer arrays.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "arrays/array_check.h"
#include "arrays/arrays.h"
#include "arrays/linear_solver.h"
#include "support/integer_conversion.h"
#include "support/messages.h"
#include "support/work_memory.h"

namespace {
const RealArray kNoArray{0, nullptr, nullptr};
}

// ---- shape operations --------------------------------------------------------

RealArray RealCat(int k, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray first = va_arg(ap, RealArray);
    int32_t *d = allocSizes(first.ndims);
    for (int j = 0; j < first.ndims; ++j) d[j] = first.dims[j];
    for (int i = 1; i < n; ++i) {
        const RealArray a = va_arg(ap, RealArray);
        if (!(a.ndims == first.ndims)) {
            va_end(ap);
            assertCondition(0, "a.ndims==first.ndims", "Number of dimensions must match for cat");
            return kNoArray;
        }
        for (int j = 0; j < a.ndims; ++j)
            if (j != k - 1 && !(first.dims[j] == a.dims[j])) {
                va_end(ap);
                assertCondition(0, "first.dims[j]==a.dims[j]", "Sizes must match for cat");
                return kNoArray;
            }
        d[k - 1] += a.dims[k - 1];
    }
    va_end(ap);
    RealArray r{first.ndims, d, allocReals(SizesProduct(first.ndims, d))};
    int outer = 1, inner = 1;
    for (int j = 0; j < k - 1; ++j) outer *= d[j];
    for (int j = k; j < r.ndims; ++j) inner *= d[j];
    int offset = 0;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) {
        const RealArray a = va_arg(ap, RealArray);
        const int ak = a.dims[k - 1];
        for (int o = 0; o < outer; ++o)
            for (int m = 0; m < ak; ++m)
                std::memcpy(r.data + inner * (offset + m + o * d[k - 1]), a.data + inner * (m + o * ak),
                            sizeof(double) * inner);
        offset += ak;
    }
    va_end(ap);
    return r;
}

RealArray RealPromote(RealArray a, int n) {
    ARRAY_CHECK(n >= a.ndims, "n>=a.ndims", "Promote cannot decrease number of dimensions", a);
    int32_t *d = allocSizes(n);
    for (int i = 0; i < n; ++i) d[i] = i < a.ndims ? a.dims[i] : 1;
    return RealArray{n, d, a.data};
}

RealArray RealTranspose(RealArray a) {
    ARRAY_CHECK(a.ndims >= 2, "a.ndims>=2", "transpose requires ndims>=2", kNoArray);
    RealArray r = RealAllocLike(a);
    r.dims[0] = a.dims[1];
    r.dims[1] = a.dims[0];
    const int rows = a.dims[0], cols = a.dims[1];
    const int rest = SizesProduct(a.ndims - 2, a.dims + 2);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int q = 0; q < rest; ++q) r.data[(j * rows + i) * rest + q] = a.data[(i * cols + j) * rest + q];
    return r;
}

RealArray RealSymmetric(RealArray a) {
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "symmetric requires ndims==2", kNoArray);
    ARRAY_CHECK(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]", "symmetric requires square matrix", kNoArray);
    RealArray r = RealAllocLike(a);
    const int n = a.dims[0];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = j > i ? a.data[i * n + j] : a.data[j * n + i];
    return r;
}

RealArray RealOuterProduct(RealArray a, RealArray b) {
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument", kNoArray);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Outerproduct require a vector as second argument", kNoArray);
    RealArray r = RealAllocMatrix(a.dims[0], b.dims[0]);
    for (int i = 0; i < a.dims[0]; ++i)
        for (int j = 0; j < b.dims[0]; ++j) r.data[i * b.dims[0] + j] = a.data[i] * b.data[j];
    return r;
}

RealArray RealDiagonal(RealArray v) {
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "diagonal requires vector input", kNoArray);
    const int n = v.dims[0];
    RealArray r = RealAllocMatrix(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? v.data[i] : 0.0;
    return r;
}

RealArray RealIdentity(int n) {
    RealArray r = RealAllocMatrix(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? 1.0 : 0.0;
    return r;
}

RealArray RealRange(double start, double stop, double stride) {
    ARRAY_CHECK(stride != 0, "stride!=0", "range requires non-zero stride", kNoArray);
    double diff = stop - start, mag = stride;
    if (stride < 0) {
        diff = -diff;
        mag = -stride;
    }
    double tol = 0.0;
    if (std::floor(mag) != mag) tol += std::fabs(diff);
    if (std::floor(diff) != diff) tol += std::fabs(start) + std::fabs(stop);
    int count = truncateToInt32(std::floor((tol * 1.11022302462516e-16 + diff) / mag) + 1);
    if (count < 0) count = 0;
    RealArray r = RealAllocVector(count);
    for (int i = 0; i < count; ++i) RealSetElement(i * stride + start, r, i + 1);
    return r;
}

RealArray RealLinspace(double x1, double x2, int n) {
    ARRAY_CHECK(n >= 2, "n>=2", "Linspace number of point>=2", kNoArray);
    RealArray r = RealAllocVector(n);
    const double d = (x2 - x1) / (n - 1);
    for (int i = 0; i < n - 1; ++i) r.data[i] = i * d + x1;
    r.data[n - 1] = x2;
    return r;
}

// ---- element-wise arithmetic -------------------------------------------------

RealArray RealAddInto(RealArray res, RealArray a, RealArray b) {
    ARRAY_CHECK(RealMatchingSizes(a, b), "RealMatchingSizes(a,b)", "Add of arrays require arguments of matching size", res);
    ARRAY_CHECK(RealMatchingSizes(res, a), "RealMatchingSizes(res,a)", "Add of arrays require result of matching size", res);
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = a.data[i] + b.data[i];
    return res;
}

RealArray RealAdd(RealArray a, RealArray b) { return RealAddInto(RealAllocLike(a), a, b); }

RealArray RealSubInto(RealArray res, RealArray a, RealArray b) {
    ARRAY_CHECK(RealMatchingSizes(a, b), "RealMatchingSizes(a,b)", "Subtract of arrays require arguments of matching size", res);
    ARRAY_CHECK(RealMatchingSizes(res, a), "RealMatchingSizes(res,a)", "Subtract of arrays require result of matching size", res);
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = a.data[i] - b.data[i];
    return res;
}

RealArray RealSub(RealArray a, RealArray b) { return RealSubInto(RealAllocLike(a), a, b); }

RealArray RealScaleInto(RealArray res, RealArray a, double s) {
    ARRAY_CHECK(RealMatchingSizes(res, a), "RealMatchingSizes(res,a)", "Array times scalar require result of matching size", res);
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = s * a.data[i];
    return res;
}

RealArray RealScale(RealArray a, double s) { return RealScaleInto(RealAllocLike(a), a, s); }

RealArray RealScaleDiv(RealArray a, double t) {
    ARRAY_CHECK(t != 0, "t!=0", "Division by zero in function RealScaleDiv", kNoArray);
    return RealScaleInto(RealAllocLike(a), a, 1.0 / t);
}

RealArray RealNegateInto(RealArray res, RealArray a) {
    ARRAY_CHECK(RealMatchingSizes(res, a), "RealMatchingSizes(res,a)", "Negating a matrix require result of matching size", res);
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = -a.data[i];
    return res;
}

RealArray RealNegate(RealArray a) { return RealNegateInto(RealAllocLike(a), a); }

// ---- reductions ----------------------------------------------------------------

double RealSum(RealArray a) {
    const int c = RealNrElements(a);
    double s = 0.0;
    for (int i = 0; i < c; ++i) s += a.data[i];
    return s;
}

double RealSumAbs(RealArray a) {
    const int c = RealNrElements(a);
    double s = 0.0;
    for (int i = 0; i < c; ++i) {
        if (a.data[i] > 0)
            s += a.data[i];
        else
            s -= a.data[i];
    }
    return s;
}

double RealProduct(RealArray a) {
    const int c = RealNrElements(a);
    double p = 1.0;
    for (int i = 0; i < c; ++i) p *= a.data[i];
    return p;
}

double RealMax(RealArray a) {
    const int c = RealNrElements(a);
    double m = -1.7976931348623157e308;
    for (int i = 0; i < c; ++i)
        if (a.data[i] > m) m = a.data[i];
    return m;
}

double RealMin(RealArray a) {
    const int c = RealNrElements(a);
    double m = 1.7976931348623157e308;
    for (int i = 0; i < c; ++i)
        if (a.data[i] < m) m = a.data[i];
    return m;
}

double RealDiff(RealArray a, RealArray b) {
    const int max_elem = RealNrElements(a);
    ARRAY_CHECK(max_elem == RealNrElements(b), "max_elem==RealNrElements(b)", "Diff", 0.0);
    double s = 0.0;
    for (int i = 0; i < max_elem; ++i) s += std::fabs((a.data[i] - b.data[i]) / (std::fabs(a.data[i]) + 1.0));
    return s;
}

double RealScalarProduct(RealArray a, RealArray b) {
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand", 0.0);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand", 0.0);
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Scalar product requires vectors of matching size", 0.0);
    double s = 0.0;
    for (int i = 0; i < a.dims[0]; ++i) s += a.data[i] * b.data[i];
    return s;
}

// ---- products ------------------------------------------------------------------

RealArray RealMatMulInto(RealArray res, RealArray a, RealArray b) {
    ARRAY_CHECK(res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result", res);
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix", res);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix", res);
    ARRAY_CHECK(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                "Matrix multiply requires that first dimension of result and first argument match", res);
    ARRAY_CHECK(res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
                "Matrix multiply requires that second dimension of result and second argument match", res);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match", res);
    const int m = a.dims[0], inner = a.dims[1], n = b.dims[1];
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) s += a.data[i * inner + k] * b.data[k * n + j];
            res.data[i * n + j] = s;
        }
    return res;
}

RealArray RealMatMul(RealArray a, RealArray b) {
    // The operands' ranks are checked before their sizes are read.
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix", kNoArray);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix", kNoArray);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match", kNoArray);
    return RealMatMulInto(RealAllocMatrix(a.dims[0], b.dims[1]), a, b);
}

RealArray RealMatVecInto(RealArray res, RealArray m, RealArray v) {
    RealArray a = m, b = v;
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", res);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Matrix times vector requires a vector as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]", "Matrix times vector: requires size(M*v,1)=size(M,1)", res);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]", "Matrix times vector: requires size(M,2)==size(v,1)", res);
    const int rows = a.dims[0], cols = a.dims[1];
    for (int i = 0; i < rows; ++i) {
        double s = 0.0;
        for (int k = 0; k < cols; ++k) s += a.data[i * cols + k] * b.data[k];
        res.data[i] = s;
    }
    return res;
}

RealArray RealMatVec(RealArray m, RealArray v) {
    ARRAY_CHECK(m.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", kNoArray);
    return RealMatVecInto(RealAllocVector(m.dims[0]), m, v);
}

RealArray RealVecMatInto(RealArray res, RealArray v, RealArray m) {
    RealArray a = v, b = m;
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", res);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]", "Vector times matrix: requires size(v*M,1)=size(M,2)", res);
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Vector times matrix: requires size(v,1)=size(M,1)", res);
    const int rows = b.dims[0], cols = b.dims[1];
    for (int j = 0; j < cols; ++j) {
        double s = 0.0;
        for (int k = 0; k < rows; ++k) s += a.data[k] * b.data[k * cols + j];
        res.data[j] = s;
    }
    return res;
}

RealArray RealVecMat(RealArray v, RealArray m) {
    // The operands' ranks are checked before their sizes are read.
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", kNoArray);
    ARRAY_CHECK(m.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", kNoArray);
    return RealVecMatInto(RealAllocVector(m.dims[1]), v, m);
}

RealArray RealMatrixPower(RealArray a, int n) {
    ARRAY_CHECK(n >= 0, "n>=0", "Matrices can only be raised to positive integer", kNoArray);
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix raised to a positive integer requires a matrix as first operand", kNoArray);
    ARRAY_CHECK(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "Matrix raised to a positive integer requires a square matrix as first operand", kNoArray);
    if (n == 1) return a;
    if (n == 0) return RealIdentity(a.dims[0]);
    if (n % 2) return RealMatMul(RealMatrixPower(a, n - 1), a);
    const RealArray h = RealMatrixPower(a, n / 2);
    return RealMatMul(h, h);
}

RealArray RealCross(RealArray x, RealArray y) {
    ARRAY_CHECK((x.ndims == 1) && (y.ndims == 1), "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input", kNoArray);
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "cross requires 3-vector input for first argument", kNoArray);
    ARRAY_CHECK(y.dims[0] == 3, "y.dims[0]==3", "cross requires 3-vector input for second argument", kNoArray);
    RealArray r = RealAllocVector(3);
    const double *a = x.data, *b = y.data;
    r.data[0] = a[1] * b[2] - a[2] * b[1];
    r.data[1] = a[2] * b[0] - a[0] * b[2];
    r.data[2] = a[0] * b[1] - a[1] * b[0];
    return r;
}

RealArray RealSkew(RealArray x) {
    ARRAY_CHECK(x.ndims == 1, "x.ndims==1", "skew requires vector input", kNoArray);
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input", kNoArray);
    RealArray r = RealAllocMatrix(3, 3);
    const double *v = x.data;
    const double m[9] = {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
    std::memcpy(r.data, m, sizeof m);
    return r;
}

RealArray RealInverse(RealArray A) {
    ARRAY_CHECK(A.ndims == 2, "A.ndims==2", "Can only invert matrices", kNoArray);
    ARRAY_CHECK(A.dims[0] == A.dims[1], "A.dims[0]==A.dims[1]", "Can only invert square matrices", kNoArray);
    const int n = A.dims[0];
    RealArray r = RealAllocLike(A);
    const MemoryMark mark = takeMark();
    double *work = allocReals(n * (n + 6) + 4);
    int32_t *intWork = allocIntegers(2 * n + 1);
    const int system = 0, mode = 3, cols = A.dims[1];
    const double time = 0.0;
    const int zero = 0;
    int status = 0;
    int IError = 0;
    for (int i = 0; i < n; ++i) {
        double *row = r.data + i * n;
        for (int j = 0; j < n; ++j) row[j] = i == j ? 1.0 : 0.0;
        solveLinearSystem(&system, &mode, A.data, &n, &cols, row, &time, &zero, &zero, work,
                          reinterpret_cast<int *>(intWork), &status, &IError);
        // A singular matrix of any size (1x1 included) has no inverse.
        if (IError != 0) {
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
    RealArray r{a.ndims, a.dims, allocReals(c)};
    for (int i = 0; i < c; ++i) r.data[i] = a.data[i];
    return r;
}

IntegerArray IntegerFromReal(RealArray a) {
    const int c = RealNrElements(a);
    IntegerArray r{a.ndims, a.dims, allocIntegers(c)};
    for (int i = 0; i < c; ++i) r.data[i] = integerOf(a.data[i]);
    return r;
}

void RealCopyOut(double *dst, RealArray a) {
    const int c = RealNrElements(a);
    if (c > 0) std::memcpy(dst, a.data, sizeof(double) * c);
}
