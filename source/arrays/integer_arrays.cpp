// The Integer array family (Boolean arrays included): constructors, views,
// element access, subscripting, shape operations, arithmetic in wrapping
// 32-bit two's-complement, reductions, products, integer() and the
// when-clause edge test over a Boolean vector.
#include <cmath>
#include <cstdarg>
#include <cstdint>

#include "support/integer_conversion.h"
#include "arrays/array_family.h"

namespace {

struct IntegerFamily {
    using Array = IntegerArray;
    using Element = int32_t;
    static constexpr const char *name = "Integer";
    static Element *alloc(int n) { return allocIntegers(n); }
    static Element arg(va_list ap) { return va_arg(ap, int); }
    static void logElement(int i, Element value) { logMatrixElement("", i, 1, static_cast<double>(value)); }
};

using F = IntegerFamily;
namespace af = array_family;

const IntegerArray kNoArray{0, nullptr, nullptr};

// Wrapping 32-bit arithmetic, done in unsigned so that an overflow is
// defined and gives the two's-complement result.
int32_t wrap(uint32_t x) { return static_cast<int32_t>(x); }
int32_t add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t neg(int32_t a) { return wrap(0u - static_cast<uint32_t>(a)); }

}  // namespace

// ---- sizes and constructors ------------------------------------------------------

int IntegerSize(IntegerArray a, int i) { return af::size<F>(a, i); }
IntegerArray IntegerSizes(IntegerArray a) { return af::sizes<F>(a); }

IntegerArray IntegerAllocArgs(int n, va_list ap) { return af::allocArgs<F>(n, ap); }

IntegerArray IntegerAlloc(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const IntegerArray r = IntegerAllocArgs(ndims, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerAllocMatrix(int rows, int cols) { return af::allocMatrix<F>(rows, cols); }
IntegerArray IntegerAllocLike(IntegerArray a) { return af::allocLike<F>(a); }

IntegerArray IntegerFill(int value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const IntegerArray r = af::fillArgs<F>(value, n, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerFillArray(IntegerArray a, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const IntegerArray r = af::fillArray<F>(a, n, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerArrayOf(int n, ...) {
    va_list ap, again;
    va_start(ap, n);
    va_copy(again, ap);
    const IntegerArray r = af::arrayOf<F>(n, ap, again);
    va_end(again);
    va_end(ap);
    return r;
}

IntegerArray IntegerPromoteScalar(int x, int n) { return af::promoteScalar<F>(x, n); }
IntegerArray IntegerCopy(IntegerArray a) { return af::copy<F>(a); }

// ---- views and element access ----------------------------------------------------

IntegerArray IntegerFromRealData(const double *data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const IntegerArray r = IntegerAllocArgs(ndims, ap);
    va_end(ap);
    const int c = IntegerNrElements(r);
    for (int i = 0; i < c && r.data; ++i) r.data[i] = truncateToInt32(data[i]);
    return r;
}

IntegerArray IntegerVector(IntegerArray a) { return af::vector<F>(a); }
IntegerArray IntegerMatrix(IntegerArray a) { return af::matrix<F>(a); }
int IntegerScalar(IntegerArray a) { return af::scalar<F>(a); }

int IntegerElement(IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const int v = af::element<F>(a, ap);
    va_end(ap);
    return v;
}

IntegerArray IntegerSetElement(int value, IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const IntegerArray r = af::setElement<F>(value, a, ap);
    va_end(ap);
    return r;
}

void IntegerAssign(IntegerArray dst, IntegerArray src) { af::assign<F>(dst, src); }
IntegerArray IntegerSetAll(IntegerArray a, int value) { return af::setAll<F>(a, value); }
void IntegerPrint(IntegerArray a) { af::print<F>(a); }
IntegerArray IntegerReverseDims(IntegerArray a) { return af::reverseDims<F>(a); }

// ---- subscripting ------------------------------------------------------------------

IntegerArray IntegerSubscript(IntegerArray a, ...) {
    va_list counting, sizing, decoding;
    va_start(counting, a);
    va_copy(sizing, counting);
    va_copy(decoding, counting);
    const IntegerArray r = af::subscript<F>(a, counting, sizing, decoding);
    va_end(decoding);
    va_end(sizing);
    va_end(counting);
    return r;
}

void IntegerSubscriptAssign(IntegerArray a, IntegerArray out, ...) {
    va_list checking, decoding;
    va_start(checking, out);
    va_copy(decoding, checking);
    af::subscriptAssign<F>(a, out, checking, decoding);
    va_end(decoding);
    va_end(checking);
}

// ---- shape operations --------------------------------------------------------------

IntegerArray IntegerCat(int k, int n, ...) {
    va_list ap, again;
    va_start(ap, n);
    va_copy(again, ap);
    const IntegerArray r = af::cat<F>(k, n, ap, again);
    va_end(again);
    va_end(ap);
    return r;
}

IntegerArray IntegerPromote(IntegerArray a, int n) { return af::promote<F>(a, n); }
IntegerArray IntegerTranspose(IntegerArray a) { return af::transpose<F>(a); }
IntegerArray IntegerSymmetric(IntegerArray a) { return af::symmetric<F>(a); }

IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument", kNoArray);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Outerproduct require a vector as second argument", kNoArray);
    IntegerArray r = IntegerAllocMatrix(a.dims[0], b.dims[0]);
    for (int i = 0; i < a.dims[0] && r.data; ++i)
        for (int j = 0; j < b.dims[0]; ++j) r.data[i * b.dims[0] + j] = mul(a.data[i], b.data[j]);
    return r;
}

IntegerArray IntegerDiagonal(IntegerArray v) {
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "diagonal requires vector input", kNoArray);
    const int n = v.dims[0];
    IntegerArray r = IntegerAllocMatrix(n, n);
    for (int i = 0; i < n && r.data; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? v.data[i] : 0;
    return r;
}

IntegerArray IntegerIdentity(int n) {
    IntegerArray r = IntegerAllocMatrix(n, n);
    for (int i = 0; i < n && r.data; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = i == j ? 1 : 0;
    return r;
}

IntegerArray IntegerRange(int start, int stop, int stride) {
    ARRAY_CHECK(stride != 0, "stride!=0", "range requires non-zero stride", kNoArray);
    // stop - start in int arithmetic (wrapping), the quotient in double.
    const double quotient = std::floor(static_cast<double>(sub(stop, start)) / stride) + 1;
    const int count = quotient < 0 ? 0 : truncateToInt32(quotient);
    IntegerArray r = IntegerAllocVector(count);
    for (int i = 0; i < count && r.data; ++i) IntegerSetElement(add(start, mul(i, stride)), r, i + 1);
    return r;
}

// ---- element-wise arithmetic ---------------------------------------------------------

IntegerArray IntegerAddInto(IntegerArray res, IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", "Add of arrays require arguments of matching size", res);
    ARRAY_CHECK(IntegerMatchingSizes(res, a), "IntegerMatchingSizes(res,a)", "Add of arrays require result of matching size", res);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = add(a.data[i], b.data[i]);
    return res;
}

IntegerArray IntegerAdd(IntegerArray a, IntegerArray b) { return IntegerAddInto(IntegerAllocLike(a), a, b); }

IntegerArray IntegerSubInto(IntegerArray res, IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", "Subtract of arrays require arguments of matching size", res);
    ARRAY_CHECK(IntegerMatchingSizes(res, a), "IntegerMatchingSizes(res,a)", "Subtract of arrays require result of matching size", res);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = sub(a.data[i], b.data[i]);
    return res;
}

IntegerArray IntegerSub(IntegerArray a, IntegerArray b) { return IntegerSubInto(IntegerAllocLike(a), a, b); }

IntegerArray IntegerScaleInto(IntegerArray res, IntegerArray a, int s) {
    ARRAY_CHECK(IntegerMatchingSizes(res, a), "IntegerMatchingSizes(res,a)", "Array times scalar require result of matching size", res);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = mul(s, a.data[i]);
    return res;
}

IntegerArray IntegerScale(IntegerArray a, int s) { return IntegerScaleInto(IntegerAllocLike(a), a, s); }

IntegerArray IntegerNegateInto(IntegerArray res, IntegerArray a) {
    ARRAY_CHECK(IntegerMatchingSizes(res, a), "IntegerMatchingSizes(res,a)", "Negating a matrix require result of matching size", res);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c; ++i) res.data[i] = neg(a.data[i]);
    return res;
}

IntegerArray IntegerNegate(IntegerArray a) { return IntegerNegateInto(IntegerAllocLike(a), a); }

// ---- reductions --------------------------------------------------------------------------

int IntegerSum(IntegerArray a) {
    const int c = IntegerNrElements(a);
    int32_t s = 0;
    for (int i = 0; i < c; ++i) s = add(s, a.data[i]);
    return s;
}

int IntegerSumAbs(IntegerArray a) {
    const int c = IntegerNrElements(a);
    int32_t s = 0;
    for (int i = 0; i < c; ++i) s = a.data[i] > 0 ? add(s, a.data[i]) : sub(s, a.data[i]);
    return s;
}

int IntegerProduct(IntegerArray a) {
    const int c = IntegerNrElements(a);
    int32_t p = 1;
    for (int i = 0; i < c; ++i) p = mul(p, a.data[i]);
    return p;
}

int IntegerMax(IntegerArray a) {
    const int c = IntegerNrElements(a);
    int32_t m = INT32_MIN;
    for (int i = 0; i < c; ++i)
        if (a.data[i] > m) m = a.data[i];
    return m;
}

int IntegerMin(IntegerArray a) {
    const int c = IntegerNrElements(a);
    int32_t m = INT32_MAX;
    for (int i = 0; i < c; ++i)
        if (a.data[i] < m) m = a.data[i];
    return m;
}

int IntegerScalarProduct(IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand", 0);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand", 0);
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Scalar product requires vectors of matching size", 0);
    int32_t s = 0;
    for (int i = 0; i < a.dims[0]; ++i) s = add(s, mul(a.data[i], b.data[i]));
    return s;
}

// ---- products ----------------------------------------------------------------------------

IntegerArray IntegerMatMulInto(IntegerArray res, IntegerArray a, IntegerArray b) {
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
            int32_t s = 0;
            for (int k = 0; k < inner; ++k) s = add(s, mul(a.data[i * inner + k], b.data[k * n + j]));
            res.data[i * n + j] = s;
        }
    return res;
}

IntegerArray IntegerMatMul(IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix multiply requires that first operand is a matrix", kNoArray);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Matrix multiply requires that second operand is a matrix", kNoArray);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                "Matrix multiply requires that inner dimensions of operands match", kNoArray);
    return IntegerMatMulInto(IntegerAllocMatrix(a.dims[0], b.dims[1]), a, b);
}

IntegerArray IntegerMatVecInto(IntegerArray res, IntegerArray m, IntegerArray v) {
    const IntegerArray a = m, b = v;
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", res);
    ARRAY_CHECK(b.ndims == 1, "b.ndims==1", "Matrix times vector requires a vector as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]", "Matrix times vector: requires size(M*v,1)=size(M,1)", res);
    ARRAY_CHECK(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]", "Matrix times vector: requires size(M,2)==size(v,1)", res);
    const int rows = a.dims[0], cols = a.dims[1];
    for (int i = 0; i < rows; ++i) {
        int32_t s = 0;
        for (int k = 0; k < cols; ++k) s = add(s, mul(a.data[i * cols + k], b.data[k]));
        res.data[i] = s;
    }
    return res;
}

IntegerArray IntegerMatVec(IntegerArray m, IntegerArray v) {
    ARRAY_CHECK(m.ndims == 2, "a.ndims==2", "Matrix times vector requires a matrix as first operand", kNoArray);
    return IntegerMatVecInto(IntegerAllocVector(m.dims[0]), m, v);
}

IntegerArray IntegerVecMatInto(IntegerArray res, IntegerArray v, IntegerArray m) {
    const IntegerArray a = v, b = m;
    ARRAY_CHECK(a.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", res);
    ARRAY_CHECK(b.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", res);
    ARRAY_CHECK(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result", res);
    ARRAY_CHECK(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]", "Vector times matrix: requires size(v*M,1)=size(M,2)", res);
    ARRAY_CHECK(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]", "Vector times matrix: requires size(v,1)=size(M,1)", res);
    const int rows = b.dims[0], cols = b.dims[1];
    for (int j = 0; j < cols; ++j) {
        int32_t s = 0;
        for (int k = 0; k < rows; ++k) s = add(s, mul(a.data[k], b.data[k * cols + j]));
        res.data[j] = s;
    }
    return res;
}

IntegerArray IntegerVecMat(IntegerArray v, IntegerArray m) {
    ARRAY_CHECK(v.ndims == 1, "a.ndims==1", "Vector times matrix requires a vector as first operand", kNoArray);
    ARRAY_CHECK(m.ndims == 2, "b.ndims==2", "Vector times matrix requires a matrix as second operand", kNoArray);
    return IntegerVecMatInto(IntegerAllocVector(m.dims[1]), v, m);
}

IntegerArray IntegerMatrixPower(IntegerArray a, int n) {
    ARRAY_CHECK(n >= 0, "n>=0", "Matrices can only be raised to positive integer", kNoArray);
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "Matrix raised to a positive integer requires a matrix as first operand", kNoArray);
    ARRAY_CHECK(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                "Matrix raised to a positive integer requires a square matrix as first operand", kNoArray);
    if (n == 1) return a;
    if (n == 0) return IntegerIdentity(a.dims[0]);
    if (n % 2) return IntegerMatMul(IntegerMatrixPower(a, n - 1), a);
    const IntegerArray h = IntegerMatrixPower(a, n / 2);
    return IntegerMatMul(h, h);
}

IntegerArray IntegerCross(IntegerArray x, IntegerArray y) {
    ARRAY_CHECK((x.ndims == 1) && (y.ndims == 1), "(x.ndims==1)&&(y.ndims==1)", "cross requires vector input", kNoArray);
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "cross requires 3-vector input for first argument", kNoArray);
    ARRAY_CHECK(y.dims[0] == 3, "y.dims[0]==3", "cross requires 3-vector input for second argument", kNoArray);
    IntegerArray r = IntegerAllocVector(3);
    if (!r.data) return r;
    const int32_t *a = x.data, *b = y.data;
    r.data[0] = sub(mul(a[1], b[2]), mul(a[2], b[1]));
    r.data[1] = sub(mul(a[2], b[0]), mul(a[0], b[2]));
    r.data[2] = sub(mul(a[0], b[1]), mul(a[1], b[0]));
    return r;
}

IntegerArray IntegerSkew(IntegerArray x) {
    ARRAY_CHECK(x.ndims == 1, "x.ndims==1", "skew requires vector input", kNoArray);
    ARRAY_CHECK(x.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input", kNoArray);
    IntegerArray r = IntegerAllocMatrix(3, 3);
    if (!r.data) return r;
    const int32_t *v = x.data;
    const int32_t m[9] = {0, neg(v[2]), v[1], v[2], 0, neg(v[0]), neg(v[1]), v[0], 0};
    for (int i = 0; i < 9; ++i) r.data[i] = m[i];
    return r;
}

// ---- conversions and Boolean operations ----------------------------------------------------

int integerOf(double x) { return floorToInt32(x); }

int IntegerWhen(IntegerArray cond, IntegerArray eval, IntegerArray state, int flag, int *fired) {
    ARRAY_CHECK(IntegerMatchingSizes(cond, eval), "IntegerMatchingSizes(cond,eval)", "Internal error in array when.", 0);
    const int c = IntegerNrElements(cond);
    int firedNow = 0;
    for (int i = 0; i < c; ++i) {
        if (cond.data[i] == 0) {
            state.data[i] = 1;
        } else if (flag != 0 && eval.data[i] != 0) {
            state.data[i] = 0;
            if (fired) *fired = 1;
            firedNow = 1;
        }
    }
    return firedNow;
}

IntegerArray BooleanNot(IntegerArray a) {
    IntegerArray r = IntegerAllocLike(a);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c && r.data; ++i) r.data[i] = a.data[i] == 0 ? 1 : 0;
    return r;
}

IntegerArray BooleanAnd(IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", "and of arrays require arguments of matching size", kNoArray);
    IntegerArray r = IntegerAllocLike(a);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c && r.data; ++i) r.data[i] = a.data[i] != 0 && b.data[i] != 0 ? 1 : 0;
    return r;
}

IntegerArray BooleanOr(IntegerArray a, IntegerArray b) {
    ARRAY_CHECK(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", "or of arrays require arguments of matching size", kNoArray);
    IntegerArray r = IntegerAllocLike(a);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c && r.data; ++i) r.data[i] = a.data[i] != 0 || b.data[i] != 0 ? 1 : 0;
    return r;
}
