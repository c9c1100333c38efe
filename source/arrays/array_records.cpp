// Array records shared operations of the Real family: sizes, constructors,
// views, element access, subscripting and subscripted assignment, reversal
// of dimensions; with the few Integer members they need.
#include <cstdarg>
#include <cstring>

#include "arrays/array_check.h"
#include "support/c_locale.h"
#include "arrays/arrays.h"
#include "support/integer_conversion.h"
#include "support/messages.h"
#include "support/work_memory.h"

namespace {

RealArray makeReal(int ndims, int32_t *dims) {
    RealArray r{ndims, dims, nullptr};
    r.data = allocReals(SizesProduct(ndims, dims));
    return r;
}

int32_t *copySizes(int n, const int32_t *src) {
    int32_t *d = allocSizes(n);
    if (d && n > 0) std::memcpy(d, src, sizeof(int32_t) * n);
    return d;
}

int32_t *sizesFromList(int n, va_list ap) {
    int32_t *d = allocSizes(n);
    for (int i = 0; i < n; ++i) {
        const int v = va_arg(ap, int);
        if (d) d[i] = v;
    }
    return d;
}

}  // namespace

int SizesProduct(int n, const int32_t *sizes) {
    int32_t p = 1;
    for (int i = 0; i < n; ++i) p = static_cast<int32_t>(static_cast<uint32_t>(p) * static_cast<uint32_t>(sizes[i]));
    return p;
}

int RealNrElements(RealArray a) { return a.ndims <= 0 ? 1 : SizesProduct(a.ndims, a.dims); }
int IntegerNrElements(IntegerArray a) { return a.ndims <= 0 ? 1 : SizesProduct(a.ndims, a.dims); }
int StringNrElements(StringArray a) { return a.ndims <= 0 ? 1 : SizesProduct(a.ndims, a.dims); }

namespace {
int sameSizes(int na, const int32_t *da, int nb, const int32_t *db) {
    if (na != nb) return 0;
    for (int i = 0; i < na; ++i)
        if (da[i] != db[i]) return 0;
    return 1;
}
}  // namespace

int RealMatchingSizes(RealArray a, RealArray b) { return sameSizes(a.ndims, a.dims, b.ndims, b.dims); }
int IntegerMatchingSizes(IntegerArray a, IntegerArray b) { return sameSizes(a.ndims, a.dims, b.ndims, b.dims); }
int StringMatchingSizes(StringArray a, StringArray b) { return sameSizes(a.ndims, a.dims, b.ndims, b.dims); }

namespace {
int linearIndexList(int ndims, const int32_t *sizes, va_list ap) {
    int offset = 0;
    for (int k = 0; k < ndims; ++k) {
        const int j = va_arg(ap, int);
        const int dim = sizes[k];
        ARRAY_CHECK((j >= 1) && (j <= dim), "(j>=1)&&(j<=dim)", "Index out of bounds", 0);
        offset = offset * dim + j - 1;
    }
    return offset;
}
}  // namespace

int arrayLinearIndex(int ndims, const int32_t *sizes, ...) {
    va_list ap;
    va_start(ap, sizes);
    const int r = linearIndexList(ndims, sizes, ap);
    va_end(ap);
    return r;
}

int RealSize(RealArray a, int i) {
    ARRAY_CHECK((i >= 1) && (i <= a.ndims), "(i>=1)&&(i<=a.ndims)", "Size must be between 1 and ndims of array", 0);
    return a.dims[i - 1];
}

IntegerArray RealSizes(RealArray a) {
    IntegerArray r = IntegerAllocVector(a.ndims);
    for (int i = 0; i < a.ndims && r.data; ++i) r.data[i] = a.dims[i];
    return r;
}

// ---- constructors ----------------------------------------------------------

RealArray RealAlloc(int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    int32_t *d = sizesFromList(ndims, ap);
    va_end(ap);
    return makeReal(ndims, d);
}

RealArray RealAllocMatrix(int rows, int cols) {
    int32_t *d = allocSizes(2);
    d[0] = rows;
    d[1] = cols;
    return makeReal(2, d);
}

RealArray RealAllocVector(int n) {
    int32_t *d = allocSizes(1);
    d[0] = n;
    return makeReal(1, d);
}

RealArray RealAllocLike(RealArray a) { return makeReal(a.ndims, copySizes(a.ndims, a.dims)); }

IntegerArray IntegerAllocVector(int n) {
    int32_t *d = allocSizes(1);
    d[0] = n;
    IntegerArray r{1, d, nullptr};
    r.data = allocIntegers(n);
    return r;
}

IntegerArray IntegerVectorOf(int n, ...) {
    IntegerArray r = IntegerAllocVector(n);
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) r.data[i] = va_arg(ap, int);
    va_end(ap);
    return r;
}

RealArray RealFill(double value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    int32_t *d = sizesFromList(n, ap);
    va_end(ap);
    RealArray r = makeReal(n, d);
    const int count = RealNrElements(r);
    for (int i = 0; i < count; ++i) r.data[i] = value;
    return r;
}

RealArray RealFillArray(RealArray a, int n, ...) {
    va_list ap;
    va_start(ap, n);
    int32_t *d = allocSizes(n + a.ndims);
    for (int i = 0; i < n; ++i) d[i] = va_arg(ap, int);
    va_end(ap);
    for (int i = 0; i < a.ndims; ++i) d[n + i] = a.dims[i];
    RealArray r = makeReal(n + a.ndims, d);
    const int c = RealNrElements(a);
    const int f = SizesProduct(n, d);
    for (int k = 0; k < f; ++k)
        for (int o = 0; o < c; ++o) r.data[k * c + o] = a.data[o];
    return r;
}

RealArray RealArrayOf(int n, ...) {
    va_list ap;
    va_start(ap, n);
    RealArray first = va_arg(ap, RealArray);
    va_end(ap);
    int32_t *d = allocSizes(first.ndims + 1);
    d[0] = n;
    for (int i = 0; i < first.ndims; ++i) d[i + 1] = first.dims[i];
    RealArray r = makeReal(first.ndims + 1, d);
    const int c = RealNrElements(first);
    va_start(ap, n);
    for (int i = 0; i < n; ++i) {
        RealArray next = va_arg(ap, RealArray);
        if (!RealMatchingSizes(first, next)) {
            va_end(ap);
            assertCondition(0, "RealMatchingSizes(first,next)", "Arrays in array must be of equal sizes");
            return r;
        }
        if (c > 0) std::memcpy(r.data + i * c, next.data, sizeof(double) * c);
    }
    va_end(ap);
    return r;
}

RealArray RealVectorOf(int n, ...) {
    RealArray r = RealAllocVector(n);
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) r.data[i] = va_arg(ap, double);
    va_end(ap);
    return r;
}

RealArray RealPromoteScalar(double x, int n) {
    int32_t *d = allocSizes(n);
    for (int i = 0; i < n; ++i) d[i] = 1;
    RealArray r = makeReal(n, d);
    r.data[0] = x;
    return r;
}

RealArray RealCopy(RealArray a) {
    RealArray r = RealAllocLike(a);
    const int c = RealNrElements(a);
    if (c > 0) std::memcpy(r.data, a.data, sizeof(double) * c);
    return r;
}

// ---- views and element access ---------------------------------------------

RealArray RealView(double *data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    int32_t *d = sizesFromList(ndims, ap);
    va_end(ap);
    return RealArray{ndims, d, data};
}

IntegerArray IntegerView(int32_t *data, int ndims, ...) {
    va_list ap;
    va_start(ap, ndims);
    int32_t *d = sizesFromList(ndims, ap);
    va_end(ap);
    return IntegerArray{ndims, d, data};
}

RealArray RealVector(RealArray a) {
    bool found_non_one = false;
    for (int i = 0; i < a.ndims; ++i) {
        if (a.dims[i] != 1) {
            ARRAY_CHECK(!found_non_one, "!found_non_one", "vector requires exactly one vector non-unit dimension", a);
            found_non_one = true;
        }
    }
    int32_t *d = allocSizes(1);
    d[0] = RealNrElements(a);
    return RealArray{1, d, a.data};
}

RealArray RealMatrix(RealArray a) {
    int32_t *d = allocSizes(2);
    d[0] = a.ndims >= 1 ? a.dims[0] : 1;
    d[1] = a.ndims >= 2 ? a.dims[1] : 1;
    RealArray res{2, d, a.data};
    ARRAY_CHECK(RealNrElements(a) == RealNrElements(res), "RealNrElements(a)==RealNrElements(res)",
                "matrix requires size(x,i)=1 for i>2", res);
    return res;
}

double RealScalar(RealArray a) {
    ARRAY_CHECK(RealNrElements(a) == 1, "RealNrElements(a)==1", "scalar requires exactly one element", 0.0);
    return a.data[0];
}

double RealElement(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    if (a.ndims == 1) {
        const int j = va_arg(ap, int);
        va_end(ap);
        ARRAY_CHECK((j >= 1) && (j <= a.dims[0]), "(j >= 1) && (j <= a.dims[0])", "Index out of bounds", 0.0);
        return a.data[j - 1];
    }
    const int k = linearIndexList(a.ndims, a.dims, ap);
    va_end(ap);
    return a.data[k];
}

double *RealElementAddress(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const int k = linearIndexList(a.ndims, a.dims, ap);
    va_end(ap);
    return a.data + k;
}

RealArray RealSetElement(double value, RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    const int k = linearIndexList(a.ndims, a.dims, ap);
    va_end(ap);
    a.data[k] = value;
    return a;
}

void RealAssign(RealArray dst, RealArray src) {
    ARRAY_CHECK(RealMatchingSizes(dst, src), "RealMatchingSizes(a,b)", "Array dimensions did not match");
    const int c = RealNrElements(src);
    if (c > 0 && dst.data != src.data) std::memmove(dst.data, src.data, sizeof(double) * c);
}

RealArray RealSetAll(RealArray a, double value) {
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) a.data[i] = value;
    return a;
}

void RealPrint(RealArray a) {
    logInteger("Dims: ", a.ndims);
    for (int i = 0; i < a.ndims; ++i) logInteger(" ", a.dims[i]);
    const int c = RealNrElements(a);
    for (int i = 0; i < c; ++i) logMatrixElement("", i, 1, a.data[i]);
}

namespace {
void reverseDimsCopy(RealArray r, int o, RealArray a, int x, int step, int d) {
    const int n = r.ndims;
    if (d < n - 1) {
        for (int i = 0; i < r.dims[d]; ++i) reverseDimsCopy(r, o * r.dims[d] + i, a, x + i * step, step * r.dims[d], d + 1);
        return;
    }
    const int m = r.dims[n - 1];
    for (int j = 0; j < m; ++j) r.data[o * m + j] = a.data[x + j * step];
}
}  // namespace

RealArray RealReverseDims(RealArray a) {
    if (a.ndims <= 1) return a;
    RealArray r = RealAllocLike(a);
    for (int k = 0; k < a.ndims; ++k) r.dims[k] = a.dims[a.ndims - 1 - k];
    reverseDimsCopy(r, 0, a, 0, 1, 0);
    return r;
}

// ---- subscripting ------------------------------------------------------------

namespace {

SubscriptEntry *decodeSubscripts(va_list ap, SubscriptEntry *table, int capacity) {
    for (int i = 0;; ++i) {
        const int kind = va_arg(ap, int);
        ARRAY_CHECK(i + 4 < capacity, "i+4<num_VA_handler", "Out of memory for va_list", table);
        SubscriptEntry &e = table[i];
        e.kind = kind;
        switch (kind) {
        case SUBSCRIPT_RANGE:
            e.range.start = va_arg(ap, int);
            e.range.stride = 1;
            e.range.stop = va_arg(ap, int);
            break;
        case SUBSCRIPT_STRIDE:
            e.range.start = va_arg(ap, int);
            e.range.stride = va_arg(ap, int);
            e.range.stop = va_arg(ap, int);
            break;
        case SUBSCRIPT_VECTOR: e.vector = *va_arg(ap, IntegerArray *); break;
        case SUBSCRIPT_INDEX: e.range.start = va_arg(ap, int); break;
        case SUBSCRIPT_ALL: break;
        default: return table;  // end marker (or an unknown code) ends the list
        }
    }
}

int floorDiv(int a, int b) {
    const double q = static_cast<double>(a) / b;
    int r = truncateToInt32(q);   // INT_MIN / -1 saturates
    if (r > q) --r;
    return r;
}

void gather(RealArray t, int to, int td, RealArray s, int so, int sd, int block, const SubscriptEntry *e) {
    if (!e) return;
    switch (e->kind) {
    case SUBSCRIPT_ALL: {
        const int n = s.dims[sd];
        for (int i = 0; i < n; ++i) gather(t, to * n + i, td + 1, s, so * n + i, sd + 1, block, e + 1);
        break;
    }
    case SUBSCRIPT_RANGE:
    case SUBSCRIPT_STRIDE: {
        const int m = t.dims[td];
        for (int i = 0; i < m; ++i)
            gather(t, to * m + i, td + 1, s, so * s.dims[sd] + e->range.start - 1 + i * e->range.stride, sd + 1,
                   block, e + 1);
        break;
    }
    case SUBSCRIPT_VECTOR:
        for (int i = 0; i < e->vector.dims[0]; ++i)
            gather(t, to * t.dims[td] + i, td + 1, s, so * s.dims[sd] + e->vector.data[i] - 1, sd + 1, block, e + 1);
        break;
    case SUBSCRIPT_INDEX: gather(t, to, td, s, so * s.dims[sd] + e->range.start - 1, sd + 1, block, e + 1); break;
    case SUBSCRIPT_END:
        if (block > 0) std::memcpy(t.data + to * block, s.data + so * block, sizeof(double) * block);
        break;
    default: break;
    }
}

void scatter(RealArray t, int to, int td, RealArray s, int so, int sd, int block, const SubscriptEntry *e) {
    if (!e) return;
    switch (e->kind) {
    case SUBSCRIPT_ALL: {
        const int n = s.dims[sd];
        for (int i = 0; i < n; ++i) scatter(t, to * n + i, td + 1, s, so * n + i, sd + 1, block, e + 1);
        break;
    }
    case SUBSCRIPT_RANGE:
    case SUBSCRIPT_STRIDE: {
        const int m = s.dims[sd];
        for (int i = 0; i < m; ++i)
            scatter(t, to * t.dims[td] + e->range.start - 1 + i * e->range.stride, td + 1, s, so * m + i, sd + 1,
                    block, e + 1);
        break;
    }
    case SUBSCRIPT_VECTOR:
        for (int i = 0; i < e->vector.dims[0]; ++i)
            scatter(t, to * t.dims[td] + e->vector.data[i] - 1, td + 1, s, so * s.dims[sd] + i, sd + 1, block, e + 1);
        break;
    case SUBSCRIPT_INDEX: scatter(t, to * t.dims[td] + e->range.start - 1, td + 1, s, so, sd, block, e + 1); break;
    case SUBSCRIPT_END:
        if (block > 0) std::memcpy(t.data + to * block, s.data + so * block, sizeof(double) * block);
        break;
    default: break;
    }
}

}  // namespace

RealArray RealSubscript(RealArray a, ...) {
    RealArray r{0, nullptr, nullptr};
    va_list ap;
    // First pass: count descriptors and scalar indices.
    va_start(ap, a);
    int nargs = 0;
    int ndims = a.ndims;
    for (;;) {
        const int kind = va_arg(ap, int);
        if (kind == SUBSCRIPT_END || kind < 0 || kind > SUBSCRIPT_END) break;
        ++nargs;
        switch (kind) {
        case SUBSCRIPT_RANGE: (void)va_arg(ap, int); (void)va_arg(ap, int); break;
        case SUBSCRIPT_STRIDE: (void)va_arg(ap, int); (void)va_arg(ap, int); (void)va_arg(ap, int); break;
        case SUBSCRIPT_VECTOR: (void)va_arg(ap, IntegerArray *); break;
        case SUBSCRIPT_INDEX:
            (void)va_arg(ap, int);
            if (!(ndims > 0)) {
                va_end(ap);
                assertCondition(0, "ndims>0", "Internal error in subscriptring of array");
                return r;
            }
            --ndims;
            break;
        default: break;
        }
    }
    va_end(ap);
    ARRAY_CHECK(nargs <= a.ndims, "nargs<=a.ndims", "Too many subscripts for array", r);
    r.ndims = ndims;
    r.dims = allocSizes(ndims);
    // Second pass: result sizes and checks.
    va_start(ap, a);
    int a_dim = 0, out_dim = 0;
    for (;;) {
        const int kind = va_arg(ap, int);
        if (kind == SUBSCRIPT_END || kind < 0 || kind > SUBSCRIPT_END) break;
        switch (kind) {
        case SUBSCRIPT_ALL: r.dims[out_dim++] = a.dims[a_dim]; break;
        case SUBSCRIPT_RANGE:
        case SUBSCRIPT_STRIDE: {
            const int start = va_arg(ap, int);
            const int stride = kind == SUBSCRIPT_STRIDE ? va_arg(ap, int) : 1;
            const int stop = va_arg(ap, int);
            int count = stride != 0 ? floorDiv(stop - start, stride) + 1 : 0;
            if (count <= 0) {
                count = 0;
            } else {
                if (!((start >= 1) && (start <= a.dims[a_dim]))) {
                    va_end(ap);
                    assertCondition(0, "(start>=1)&&(start<=a.dims[a_dim])", "Range subscripting: start out of range");
                    return r;
                }
                if (!((stop >= 1) && (stop <= a.dims[a_dim]))) {
                    va_end(ap);
                    assertCondition(0, "(stop >=1)&&(stop <=a.dims[a_dim])", "Range subscripting: end out of range");
                    return r;
                }
            }
            r.dims[out_dim++] = count;
            break;
        }
        case SUBSCRIPT_VECTOR: {
            const IntegerArray v = *va_arg(ap, IntegerArray *);
            if (!(v.ndims == 1)) {
                va_end(ap);
                assertCondition(0, "v.ndims==1", "Array subscripting: only vectors (and scalars) allowed as indicies");
                return r;
            }
            r.dims[out_dim++] = v.dims[0];
            for (int i = 0; i < v.dims[0]; ++i)
                if (!((v.data[i] >= 1) && (v.data[i] <= a.dims[a_dim]))) {
                    va_end(ap);
                    assertCondition(0, "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                                    "Array subscripting: vector index out of range");
                    return r;
                }
            break;
        }
        case SUBSCRIPT_INDEX: {
            const int i = va_arg(ap, int);
            if (!((i >= 1) && (i <= a.dims[a_dim]))) {
                va_end(ap);
                assertCondition(0, "(i>=1)&&(i<=a.dims[a_dim])", "Array subscripting: scalar index out of range");
                return r;
            }
            break;
        }
        default: break;
        }
        ++a_dim;
    }
    va_end(ap);
    int block = 1;
    for (int k = nargs; k < a.ndims; ++k) {
        r.dims[out_dim++] = a.dims[k];
        block *= a.dims[k];
    }
    r.data = allocReals(RealNrElements(r));
    SubscriptEntry table[num_VA_handler];
    va_start(ap, a);
    decodeSubscripts(ap, table, num_VA_handler);
    va_end(ap);
    gather(r, 0, 0, a, 0, 0, block, table);
    return r;
}

void RealSubscriptAssign(RealArray value, RealArray out, ...) {
    const RealArray a = RealCopy(value);
    va_list ap;
    va_start(ap, out);
    int a_dim = 0, out_dim = 0;
#define SUB_CHECK(cond, text, message)        \
    if (!(cond)) {                            \
        va_end(ap);                           \
        assertCondition(0, text, message);    \
        return;                               \
    }
    for (;;) {
        const int kind = va_arg(ap, int);
        if (kind == SUBSCRIPT_END || kind < 0 || kind > SUBSCRIPT_END) break;
        switch (kind) {
        case SUBSCRIPT_ALL:
            SUB_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting (:)");
            SUB_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting (:)");
            SUB_CHECK(out.dims[out_dim] == a.dims[a_dim], "out.dims[out_dim]==a.dims[a_dim]",
                      "Assignment array subscripting: A[:]=B must have identical sizes");
            ++a_dim;
            ++out_dim;
            break;
        case SUBSCRIPT_RANGE:
        case SUBSCRIPT_STRIDE: {
            const int start = va_arg(ap, int);
            const int stride = kind == SUBSCRIPT_STRIDE ? va_arg(ap, int) : 1;
            const int stop = va_arg(ap, int);
            SUB_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting: range");
            SUB_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting: range ");
            int num = stride != 0 ? (stop + stride - start) / stride : 0;
            if (num > 0) {
                SUB_CHECK((start >= 1) && (start <= out.dims[out_dim]), "(start>=1)&&(start<=out.dims[out_dim])",
                          "Assignment array subscripting: start of range out of bounds");
                SUB_CHECK((stop >= 1) && (stop <= out.dims[out_dim]), "(stop>=1)&&(stop<=out.dims[out_dim])",
                          "Assignment array subscripting: end of range out of bounds");
            } else {
                num = 0;
            }
            SUB_CHECK(a.dims[a_dim] == num, "a.dims[a_dim]==num",
                      "Assignment array subscripting: A[a:b]=B must have identical sizes");
            ++a_dim;
            ++out_dim;
            break;
        }
        case SUBSCRIPT_VECTOR: {
            const IntegerArray v = *va_arg(ap, IntegerArray *);
            SUB_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in vector subscripting");
            SUB_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in vector subscripting");
            SUB_CHECK(v.ndims == 1, "v.ndims==1", "Assignment array subscripting: array index must be a vector");
            SUB_CHECK(a.dims[a_dim] == v.dims[0], "a.dims[a_dim]==v.dims[0]",
                      "Assignment array subscripting: A[vect]=B must have identical sizes");
            for (int i = 0; i < v.dims[0]; ++i)
                SUB_CHECK((v.data[i] >= 1) && (v.data[i] <= out.dims[out_dim]),
                          "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
                          "Assignment array subscripting: vector index out of bounds");
            ++a_dim;
            ++out_dim;
            break;
        }
        case SUBSCRIPT_INDEX: {
            const int i = va_arg(ap, int);
            SUB_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in scalar subscripting");
            SUB_CHECK((i >= 1) && (i <= out.dims[out_dim]), "(i>=1)&&(i<=out.dims[out_dim])",
                      "Assignment array subscripting: scalar index out of bounds");
            ++out_dim;
            break;
        }
        default: break;
        }
    }
    va_end(ap);
#undef SUB_CHECK
    ARRAY_CHECK(a.ndims - a_dim == out.ndims - out_dim, "a.ndims-a_dim==out.ndims-out_dim",
                "Assignment array subscripting: unequal number of dimensions");
    int block = 1;
    for (int i = a_dim; i < a.ndims; ++i) {
        ARRAY_CHECK(a.dims[i] == out.dims[(i - a_dim) + out_dim], "a.dims[i]==out.dims[(i-a_dim)+out_dim]",
                    "Internal error in subscripting");
        block *= a.dims[i];
    }
    SubscriptEntry table[num_VA_handler];
    va_start(ap, out);
    decodeSubscripts(ap, table, num_VA_handler);
    va_end(ap);
    scatter(out, 0, 0, a, 0, 0, block, table);
}
