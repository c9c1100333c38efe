// The argument-list forms of the array constructors, in the thread's work
// memory and in the process-wide Non memory.
#include <cstdarg>

#include "arrays/array_family.h"
#include "arrays/work_memory_non.h"
#include "support/work_memory.h"

namespace {

// n ints from an argument list into sizes taken from `allocateSizes`.
int32_t *sizesFrom(int n, va_list ap, int32_t *(*allocateSizes)(int)) {
    int32_t *d = allocateSizes(n);
    for (int i = 0; i < n; ++i) {
        const int v = va_arg(ap, int);
        if (d) d[i] = v;
    }
    return d;
}

// An array in the Non memory with the n sizes of an argument list.
template <class Array, class Element>
Array allocArgsNon(int n, va_list ap, Element *(*allocateElements)(int)) {
    int32_t *d = sizesFrom(n, ap, allocSizesNon);
    Array r{n, d, nullptr};
    if (d || n == 0) r.data = allocateElements(SizesProduct(n, d));
    return r;
}

}  // namespace

int32_t *sizesFromArgs(int n, va_list ap) { return sizesFrom(n, ap, allocSizes); }
int32_t *sizesFromArgsNon(int n, va_list ap) { return sizesFrom(n, ap, allocSizesNon); }

RealArray RealAllocArgs(int n, va_list ap) { return array_family::allocArgs<array_family::RealFamily>(n, ap); }

RealArray RealAllocArgsNon(int n, va_list ap) { return allocArgsNon<RealArray>(n, ap, allocRealsNon); }
IntegerArray IntegerAllocArgsNon(int n, va_list ap) { return allocArgsNon<IntegerArray>(n, ap, allocIntegersNon); }
StringArray StringAllocArgsNon(int n, va_list ap) { return allocArgsNon<StringArray>(n, ap, allocStringsNon); }

RealArray RealAllocNon(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const RealArray r = RealAllocArgsNon(ndims, ap);
    va_end(ap);
    return r;
}

IntegerArray IntegerAllocNon(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const IntegerArray r = IntegerAllocArgsNon(ndims, ap);
    va_end(ap);
    return r;
}

StringArray StringAllocNon(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    const StringArray r = StringAllocArgsNon(ndims, ap);
    va_end(ap);
    return r;
}
