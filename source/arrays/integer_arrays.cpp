// The Integer array family (Boolean arrays included): constructors, views,
// element access, subscripting, shape operations, arithmetic in wrapping
// 32-bit two's-complement, reductions, products, integer() and the
// when-clause edge test over a Boolean vector.
#include <cmath>
#include <cstdarg>
#include <cstdint>

#include "support/integer_conversion.h"
#include "arrays/array_arithmetic.h"

namespace {

namespace af = array_family;
using F = af::IntegerFamily;

// Rank-zero record with no sizes and no elements; ARRAY_CHECK is given it as the value that
// functions of this file returning an IntegerArray hand back when a check fails.
const IntegerArray kNoArray{0, nullptr, nullptr};

}  // namespace

// ---- sizes and constructors ------------------------------------------------------

int IntegerSize(IntegerArray a, int i) { return af::size<F>(a, i); }
IntegerArray IntegerSizes(IntegerArray a) { return af::sizes<F>(a); }

// Reads n sizes from ap and allocates an array of that shape; IntegerAlloc and IntegerFromRealData
// both build their arrays through it, so a change of size checks or allocation here reaches both.
IntegerArray IntegerAllocArgs(int n, va_list ap) { return af::allocArgs<F>(n, ap); }

// Only opens the argument list and hands it on; va_end runs before the return, so the list is
// closed on every path that comes back here.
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

// The n arguments after n are IntegerArray records passed by value, read from the list by
// af::arrayOf.
IntegerArray IntegerArrayOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const IntegerArray r = af::arrayOf<F>(n, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerPromoteScalar(int x, int n) { return af::promoteScalar<F>(x, n); }
IntegerArray IntegerCopy(IntegerArray a) { return af::copy<F>(a); }

// ---- views and element access ----------------------------------------------------

IntegerArray IntegerFromRealData(const double *data, int ndims, ...) {
    // Argument-list form that the header's inline template falls back to when the rank differs
    // from the number of sizes given. data must hold at least as many doubles as the product of
    // the sizes; each is converted by truncateToInt32, so 2.7 gives 2 and -2.7 gives -2.
    va_list ap;
    va_start(ap, ndims);
    const IntegerArray r = IntegerAllocArgs(ndims, ap);
    va_end(ap);
    const int c = IntegerNrElements(r);
    // The r.data guard skips every write when no element storage came back; a zero size makes c
    // zero, so nothing is read from data.
    for (int i = 0; i < c && r.data; ++i) r.data[i] = truncateToInt32(data[i]);
    return r;
}

IntegerArray IntegerVector(IntegerArray a) { return af::vector<F>(a); }
IntegerArray IntegerMatrix(IntegerArray a) { return af::matrix<F>(a); }
int IntegerScalar(IntegerArray a) { return af::scalar<F>(a); }

// One int subscript per dimension follows a; af::element reads them from the list and checks each
// against its size.
int IntegerElement(IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const int v = af::element<F>(a, ap);
    va_end(ap);
    return v;
}

// Returns the same record a: the write goes to the shared elements, so every copy of the record
// sees it.
IntegerArray IntegerSetElement(int value, IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    af::setElement<F>(value, a, ap);
    va_end(ap);
    return a;
}

void IntegerAssign(IntegerArray dst, IntegerArray src) { af::assign<F>(dst, src); }
IntegerArray IntegerSetAll(IntegerArray a, int value) { return af::setAll<F>(a, value); }
void IntegerPrint(IntegerArray a) { af::print<F>(a); }
IntegerArray IntegerReverseDims(IntegerArray a) { return af::reverseDims<F>(a); }

// ---- subscripting ------------------------------------------------------------------

IntegerArray IntegerSubscript(IntegerArray a, ...) {
    // af::subscript reads the descriptors after a up to SUBSCRIPT_END, so the list must end with
    // that code.
    va_list ap;
    va_start(ap, a);
    const IntegerArray r = af::subscript<F>(a, ap);
    va_end(ap);
    return r;
}

// Writes a into the part of out that the descriptors after out select (out[...] := a); out's
// elements change in place.
void IntegerSubscriptAssign(IntegerArray a, IntegerArray out, ...) {
    va_list ap;
    va_start(ap, out);
    af::subscriptAssign<F>(a, out, ap);
    va_end(ap);
}

// ---- shape operations --------------------------------------------------------------

IntegerArray IntegerCat(int k, int n, ...) {
    // Joins the n array records that follow n along dimension k.
    va_list ap;
    va_start(ap, n);
    const IntegerArray r = af::cat<F>(k, n, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerPromote(IntegerArray a, int n) { return af::promote<F>(a, n); }
IntegerArray IntegerTranspose(IntegerArray a) { return af::transpose<F>(a); }
IntegerArray IntegerSymmetric(IntegerArray a) { return af::symmetric<F>(a); }

IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b) { return af::outerProduct<F>(a, b); }
IntegerArray IntegerDiagonal(IntegerArray v) { return af::diagonal<F>(v); }
IntegerArray IntegerIdentity(int n) { return af::identity<F>(n); }

// Gives start, start+stride, ... up to stop, and an empty vector when stop lies on the other side
// of start.
IntegerArray IntegerRange(int start, int stop, int stride) {
    ARRAY_CHECK(stride != 0, "stride!=0", "range requires non-zero stride", kNoArray);
    // stop - start in int arithmetic (wrapping), the quotient in double.
    const double quotient = std::floor(static_cast<double>(F::sub(stop, start)) / stride) + 1;
    // count = floor((stop - start) / stride) + 1, clamped at zero. For example, start 1, stop 10
    // and stride 4 give floor(2.25)+1 = 3 elements: 1, 5, 9. Start 5, stop 1 and stride 1 give
    // -4+1 = -3, so count is 0.
    const int count = quotient < 0 ? 0 : truncateToInt32(quotient);
    IntegerArray r = IntegerAllocVector(count);
    // F::add and F::mul wrap in 32 bits; each element goes through IntegerSetElement, so every
    // write is subscript-checked.
    for (int i = 0; i < count && r.data; ++i) IntegerSetElement(F::add(start, F::mul(i, stride)), r, i + 1);
    return r;
}

// ---- element-wise arithmetic ---------------------------------------------------------

IntegerArray IntegerAddInto(IntegerArray res, IntegerArray a, IntegerArray b) { return af::addInto<F>(res, a, b); }
// The result takes its shape from a; any check of b against a is left to af::addInto, as in the
// Sub, Scale and Negate forms below.
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b) { return IntegerAddInto(IntegerAllocLike(a), a, b); }
IntegerArray IntegerSubInto(IntegerArray res, IntegerArray a, IntegerArray b) { return af::subInto<F>(res, a, b); }
IntegerArray IntegerSub(IntegerArray a, IntegerArray b) { return IntegerSubInto(IntegerAllocLike(a), a, b); }
IntegerArray IntegerScaleInto(IntegerArray res, IntegerArray a, int s) { return af::scaleInto<F>(res, a, s); }
IntegerArray IntegerScale(IntegerArray a, int s) { return IntegerScaleInto(IntegerAllocLike(a), a, s); }
IntegerArray IntegerNegateInto(IntegerArray res, IntegerArray a) { return af::negateInto<F>(res, a); }
IntegerArray IntegerNegate(IntegerArray a) { return IntegerNegateInto(IntegerAllocLike(a), a); }

// ---- reductions --------------------------------------------------------------------------

int IntegerSum(IntegerArray a) { return af::sum<F>(a); }
int IntegerSumAbs(IntegerArray a) { return af::sumAbs<F>(a); }
int IntegerProduct(IntegerArray a) { return af::product<F>(a); }
int IntegerMax(IntegerArray a) { return af::max<F>(a); }
int IntegerMin(IntegerArray a) { return af::min<F>(a); }
int IntegerScalarProduct(IntegerArray a, IntegerArray b) { return af::scalarProduct<F>(a, b); }

// ---- products ----------------------------------------------------------------------------

IntegerArray IntegerMatMulInto(IntegerArray res, IntegerArray a, IntegerArray b) { return af::matMulInto<F>(res, a, b); }
IntegerArray IntegerMatMul(IntegerArray a, IntegerArray b) { return af::matMul<F>(a, b); }
IntegerArray IntegerMatVecInto(IntegerArray res, IntegerArray m, IntegerArray v) { return af::matVecInto<F>(res, m, v); }
IntegerArray IntegerMatVec(IntegerArray m, IntegerArray v) { return af::matVec<F>(m, v); }
IntegerArray IntegerVecMatInto(IntegerArray res, IntegerArray v, IntegerArray m) { return af::vecMatInto<F>(res, v, m); }
IntegerArray IntegerVecMat(IntegerArray v, IntegerArray m) { return af::vecMat<F>(v, m); }
IntegerArray IntegerMatrixPower(IntegerArray a, int n) { return af::matrixPower<F>(a, n); }
IntegerArray IntegerCross(IntegerArray x, IntegerArray y) { return af::cross<F>(x, y); }
IntegerArray IntegerSkew(IntegerArray x) { return af::skew<F>(x); }

// ---- conversions and Boolean operations ----------------------------------------------------

int integerOf(double x) { return floorToInt32(x); }

int IntegerWhen(IntegerArray cond, IntegerArray eval, IntegerArray state, int flag, int *fired) {
    ARRAY_CHECK(IntegerMatchingSizes(cond, eval), "IntegerMatchingSizes(cond,eval)", "Internal error in array when.", 0);
    // The state is written element by element: a shorter one would be
    // written past its end.
    ARRAY_CHECK(IntegerMatchingSizes(cond, state), "IntegerMatchingSizes(cond,state)", "Internal error in array when.",
                0);
    // One pass in storage order; after the two checks, eval and state share cond's sizes.
    const int c = IntegerNrElements(cond);
    int firedNow = 0;
    for (int i = 0; i < c; ++i) {
        // A false element re-arms: its state entry becomes 1 whatever flag and eval are.
        if (cond.data[i] == 0) {
            state.data[i] = 1;
        } else if (flag != 0 && eval.data[i] != 0) {
            // A true element fires only when flag is nonzero and its eval entry is nonzero, and
            // its state entry becomes 0. A true element without both leaves its state unchanged.
            state.data[i] = 0;
            // *fired is only set here and never cleared, so it stays 1 across calls until the
            // caller resets it; the return value covers this call alone. For example, cond {0,1},
            // eval {1,1} and flag 1 set state[0] to 1, fire element 2 and return 1.
            if (fired) *fired = 1;
            firedNow = 1;
        }
    }
    return firedNow;
}

// Any nonzero element counts as true; the result is shaped like a and holds only 0 and 1.
IntegerArray BooleanNot(IntegerArray a) {
    IntegerArray r = IntegerAllocLike(a);
    const int c = IntegerNrElements(a);
    for (int i = 0; i < c && r.data; ++i) r.data[i] = a.data[i] == 0 ? 1 : 0;
    return r;
}

IntegerArray BooleanAnd(IntegerArray a, IntegerArray b) {
    // Sizes are checked before b.data is read, so a b shorter than a is never read past its end.
    ARRAY_CHECK(IntegerMatchingSizes(a, b), "IntegerMatchingSizes(a,b)", "and of arrays require arguments of matching size", kNoArray);
    IntegerArray r = IntegerAllocLike(a);
    const int c = IntegerNrElements(a);
    // Nonzero values such as 2 and -1 both count as true, and the result is normalised to 1.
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
