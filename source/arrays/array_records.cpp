// Array records shared operations of the Real family: sizes, constructors,
// views, element access, subscripting and subscripted assignment, reversal
// of dimensions; with the few Integer members they need. Each is the shared
// family operation under its Real name; element access keeps its own
// one-dimensional fast path.
#include <cstdarg>

#include "arrays/array_family.h"

namespace {

namespace af = array_family;
using F = af::RealFamily;

}  // namespace

int SizesProduct(int n, const int32_t *sizes) {
    int32_t p = 1;
    for (int i = 0; i < n; ++i) p = static_cast<int32_t>(static_cast<uint32_t>(p) * static_cast<uint32_t>(sizes[i]));
    return p;
}

int RealNrElements(RealArray a) { return af::nrElements<F>(a); }
int IntegerNrElements(IntegerArray a) { return af::nrElements<af::IntegerFamily>(a); }
int StringNrElements(StringArray a) { return af::nrElements<af::StringFamily>(a); }

int RealMatchingSizes(RealArray a, RealArray b) { return af::matching<F>(a, b); }
int IntegerMatchingSizes(IntegerArray a, IntegerArray b) { return af::matching<af::IntegerFamily>(a, b); }
int StringMatchingSizes(StringArray a, StringArray b) { return af::matching<af::StringFamily>(a, b); }

// A subscript out of bounds (with no error trap to take it) gives offset 0,
// so that the caller's element address stays inside the array.
int arrayLinearIndex(int ndims, const int32_t *sizes, ...) {
    va_list ap;
    va_start(ap, sizes);
    const int r = af::linearIndexArgs(ndims, sizes, ap, 0);
    va_end(ap);
    return r;
}

int RealSize(RealArray a, int i) { return af::size<F>(a, i); }
IntegerArray RealSizes(RealArray a) { return af::sizes<F>(a); }

// ---- constructors ----------------------------------------------------------

RealArray RealAlloc(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const RealArray r = RealAllocArgs(ndims, ap);
    va_end(ap);
    return r;
}

RealArray RealAllocMatrix(int rows, int cols) { return af::allocMatrix<F>(rows, cols); }
RealArray RealAllocVector(int n) { return af::allocVector<F>(n); }
RealArray RealAllocLike(RealArray a) { return af::allocLike<F>(a); }

IntegerArray IntegerAllocVector(int n) { return af::allocVector<af::IntegerFamily>(n); }

IntegerArray IntegerVectorOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const IntegerArray r = af::vectorOf<af::IntegerFamily>(n, ap);
    va_end(ap);
    return r;
}

RealArray RealFill(double value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray r = af::fillArgs<F>(value, n, ap);
    va_end(ap);
    return r;
}

RealArray RealFillArray(RealArray a, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray r = af::fillArray<F>(a, n, ap);
    va_end(ap);
    return r;
}

RealArray RealArrayOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray r = af::arrayOf<F>(n, ap);
    va_end(ap);
    return r;
}

RealArray RealVectorOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const RealArray r = af::vectorOf<F>(n, ap);
    va_end(ap);
    return r;
}

RealArray RealPromoteScalar(double x, int n) { return af::promoteScalar<F>(x, n); }
RealArray RealCopy(RealArray a) { return af::copy<F>(a); }

// ---- views and element access ---------------------------------------------

RealArray RealView(double *data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const RealArray r = af::view<F>(data, ndims, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerView(int32_t *data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const IntegerArray r = af::view<af::IntegerFamily>(data, ndims, ap);
    va_end(ap);
    return r;
}

RealArray RealVector(RealArray a) { return af::vector<F>(a); }
RealArray RealMatrix(RealArray a) { return af::matrix<F>(a); }
double RealScalar(RealArray a) { return af::scalar<F>(a); }

// A subscript out of bounds raises the error; with no error trap to take it
// the result is 0.
double RealElementOutOfBounds(RealArray a, int j) {
    ARRAY_CHECK(a.ndims == 1, "a.ndims == 1", "Index out of bounds", 0.0);
    ARRAY_CHECK((j >= 1) && (j <= a.dims[0]), "(j >= 1) && (j <= a.dims[0])", "Index out of bounds", 0.0);
    return a.data[j - 1];
}

// Calls with one subscript take the inline overload; this one serves the
// others.
double RealElement(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    if (a.ndims == 1) {
        const int j = va_arg(ap, int);
        va_end(ap);
        ARRAY_CHECK((j >= 1) && (j <= a.dims[0]), "(j >= 1) && (j <= a.dims[0])", "Index out of bounds", 0.0);
        return a.data[j - 1];
    }
    const int k = af::linearIndexArgs(a.ndims, a.dims, ap, 0);
    va_end(ap);
    return a.data[k];
}

double *RealElementAddress(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const int k = af::linearIndexArgs(a.ndims, a.dims, ap, 0);
    va_end(ap);
    return a.data + k;
}

RealArray RealSetElement(double value, RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    af::setElement<F>(value, a, ap);
    va_end(ap);
    return a;
}

void RealAssign(RealArray dst, RealArray src) { af::assign<F>(dst, src); }
RealArray RealSetAll(RealArray a, double value) { return af::setAll<F>(a, value); }
void RealPrint(RealArray a) { af::print<F>(a); }
RealArray RealReverseDims(RealArray a) { return af::reverseDims<F>(a); }

// ---- subscripting ------------------------------------------------------------

RealArray RealSubscript(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const RealArray r = af::subscript<F>(a, ap);
    va_end(ap);
    return r;
}

void RealSubscriptAssign(RealArray value, RealArray out, ...) {
    va_list ap;
    va_start(ap, out);
    af::subscriptAssign<F>(value, out, ap);
    va_end(ap);
}
