// The String array family. Elements are text pointers: every operation
// moves pointers only, the texts are shared and belong to whoever made them.
#include <cstdarg>

#include "arrays/array_family.h"

namespace {

namespace af = array_family;
using F = af::StringFamily;

}  // namespace

int StringSize(StringArray a, int i) { return af::size<F>(a, i); }
IntegerArray StringSizes(StringArray a) { return af::sizes<F>(a); }

// The caller owns ap. StringAlloc opens the list, forwards it here and closes it.
StringArray StringAllocArgs(int n, va_list ap) { return af::allocArgs<F>(n, ap); }

StringArray StringAlloc(int ndims, ...) {
    va_list ap;
    // Each variadic wrapper opens its list after the last named parameter, keeps the result in a
    // local and closes the list before returning.
    va_start(ap, ndims);
    const StringArray r = StringAllocArgs(ndims, ap);
    va_end(ap);
    return r;
}

StringArray StringAllocMatrix(int rows, int cols) { return af::allocMatrix<F>(rows, cols); }
StringArray StringAllocVector(int n) { return af::allocVector<F>(n); }
StringArray StringAllocLike(StringArray a) { return af::allocLike<F>(a); }

StringArray StringFill(const char *value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const StringArray r = af::fillArgs<F>(value, n, ap);
    va_end(ap);
    return r;
}

StringArray StringFillArray(StringArray a, int n, ...) {
    va_list ap;
    va_start(ap, n);
    const StringArray r = af::fillArray<F>(a, n, ap);
    va_end(ap);
    return r;
}

StringArray StringArrayOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const StringArray r = af::arrayOf<F>(n, ap);
    va_end(ap);
    return r;
}

StringArray StringVectorOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const StringArray r = af::vectorOf<F>(n, ap);
    va_end(ap);
    return r;
}

// As elsewhere in this family, only the pointer x is stored; the text is not duplicated.
StringArray StringPromoteScalar(const char *x, int n) { return af::promoteScalar<F>(x, n); }
StringArray StringCopy(StringArray a) { return af::copy<F>(a); }

StringArray StringView(const char **data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const StringArray r = af::view<F>(data, ndims, ap);
    va_end(ap);
    return r;
}

StringArray StringVector(StringArray a) { return af::vector<F>(a); }
StringArray StringMatrix(StringArray a) { return af::matrix<F>(a); }
// A null result from the family is mapped to "", so callers never receive a null text.
const char *StringScalar(StringArray a) {
    const char *text = af::scalar<F>(a);
    return text ? text : "";
}

const char *StringElement(StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    // The indices follow a in the argument list; a null element comes back as "".
    const char *text = af::element<F>(a, ap);
    va_end(ap);
    return text ? text : "";
}

// The value pointer is written into a's storage at the indices after a, and the same descriptor is
// returned.
StringArray StringSetElement(const char *value, StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    af::setElement<F>(value, a, ap);
    va_end(ap);
    return a;
}

void StringAssign(StringArray dst, StringArray src) { af::assign<F>(dst, src); }
// StringSetAll returns its argument, which lets callers preset a new vector in one expression.
StringArray StringSetAll(StringArray a, const char *value) { return af::setAll<F>(a, value); }
void StringPrint(StringArray a) { af::print<F>(a); }
StringArray StringReverseDims(StringArray a) { return af::reverseDims<F>(a); }

StringArray StringSubscript(StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const StringArray r = af::subscript<F>(a, ap);
    va_end(ap);
    return r;
}

void StringSubscriptAssign(StringArray a, StringArray out, ...) {
    va_list ap;
    // The list starts after out, so the subscripts follow the destination array.
    va_start(ap, out);
    af::subscriptAssign<F>(a, out, ap);
    va_end(ap);
}

StringArray StringCat(int k, int n, ...) {
    va_list ap;
    va_start(ap, n);
    // k picks the dimension to join along, and n counts the arrays that follow.
    const StringArray r = af::cat<F>(k, n, ap);
    va_end(ap);
    return r;
}

StringArray StringPromote(StringArray a, int n) { return af::promote<F>(a, n); }
StringArray StringTranspose(StringArray a) { return af::transpose<F>(a); }
StringArray StringSymmetric(StringArray a) { return af::symmetric<F>(a); }
