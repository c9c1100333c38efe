// The argument-list forms of the array constructors, in the thread's work
// memory and in the process-wide Non memory.
#include <cstdarg>

#include "arrays/arrays.h"
#include "support/work_memory.h"
#include "arrays/work_memory_non.h"

int32_t *sizesFromArgs(int n, va_list ap) {
    int32_t *d = allocSizes(n);
    for (int i = 0; i < n; ++i) {
        const int v = va_arg(ap, int);
        if (d) d[i] = v;
    }
    return d;
}

int32_t *sizesFromArgsNon(int n, va_list ap) {
    int32_t *d = allocSizesNon(n);
    for (int i = 0; i < n; ++i) {
        const int v = va_arg(ap, int);
        if (d) d[i] = v;
    }
    return d;
}

RealArray RealAllocArgs(int n, va_list ap) {
    int32_t *d = sizesFromArgs(n, ap);
    RealArray r{n, d, nullptr};
    if (d || n == 0) r.data = allocReals(SizesProduct(n, d));
    return r;
}

RealArray RealAllocArgsNon(int n, va_list ap) {
    int32_t *d = sizesFromArgsNon(n, ap);
    RealArray r{n, d, nullptr};
    if (d || n == 0) r.data = allocRealsNon(SizesProduct(n, d));
    return r;
}

IntegerArray IntegerAllocArgsNon(int n, va_list ap) {
    int32_t *d = sizesFromArgsNon(n, ap);
    IntegerArray r{n, d, nullptr};
    if (d || n == 0) r.data = allocIntegersNon(SizesProduct(n, d));
    return r;
}

StringArray StringAllocArgsNon(int n, va_list ap) {
    int32_t *d = sizesFromArgsNon(n, ap);
    StringArray r{n, d, nullptr};
    if (d || n == 0) r.data = allocStringsNon(SizesProduct(n, d));
    return r;
}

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
