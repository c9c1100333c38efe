// The operations that the Real, Integer and String array families share,
// written once over the element type. The family files give each operation
// its public name; the families themselves are in array_families.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "arrays/array_check.h"
#include "arrays/array_families.h"
#include "arrays/arrays.h"
#include "support/messages.h"
#include "support/work_memory.h"

namespace array_family {

// A condition text that names the family's own size test, e.g.
// "IntegerMatchingSizes(a,b)" for "MatchingSizes(a,b)".
template <class F>
void failNamed(const char *conditionTail, const char *message) {
    // The family's name goes in front of the tail, so "Integer" and "MatchingSizes(a,b)" give
    // "IntegerMatchingSizes(a,b)". assertCondition is passed 0 as the tested value, so every call
    // reports the condition as failed.
    const std::string condition = std::string(F::name) + conditionTail;
    assertCondition(0, condition.c_str(), message);
}

template <class F>
typename F::Array noArray() {
    // The record with no sizes and no storage. The constructors below build this same value when
    // allocSizes gives null.
    return typename F::Array{0, nullptr, nullptr};
}

template <class F>
int nrElements(typename F::Array a) {
    // Zero (or fewer) dimensions count as one element, a scalar. Otherwise the sizes are
    // multiplied, so sizes 2, 3, 4 give 24; SizesProduct wraps that product in 32 bits.
    return a.ndims <= 0 ? 1 : SizesProduct(a.ndims, a.dims);
}

template <class F>
int matching(typename F::Array a, typename F::Array b) {
    // Order counts, so sizes 2, 3 do not match 3, 2. Two records of zero dimensions always match,
    // whatever their data.
    if (a.ndims != b.ndims) return 0;
    for (int i = 0; i < a.ndims; ++i)
        if (a.dims[i] != b.dims[i]) return 0;
    return 1;
}

inline int32_t *copySizes(int n, const int32_t *src) {
    // The new record gets its own size vector, so later changes to it (cat adds to one size) leave
    // the source's sizes alone. A null from allocSizes is passed on, and n of 0 copies nothing.
    int32_t *d = allocSizes(n);
    if (d && n > 0) std::memcpy(d, src, sizeof(int32_t) * n);
    return d;
}

template <class F>
typename F::Array make(int ndims, int32_t *dims) {
    typename F::Array r{ndims, dims, nullptr};
    // A null size vector with ndims above 0 means the size allocation failed, so no elements are
    // allocated and data stays null for callers to test. With ndims 0, SizesProduct gives 1, so a
    // scalar gets one element.
    if (dims || ndims == 0) r.data = F::alloc(SizesProduct(ndims, dims));
    return r;
}

template <class F>
void copyElements(typename F::Element *to, const typename F::Element *from, int n) {
    // memmove keeps the copy right when the two ranges overlap. For String only the pointers are
    // copied, not the texts behind them.
    if (n > 0 && to != from) std::memmove(to, from, sizeof(typename F::Element) * n);
}

// Offset of the subscripts in an argument list, each checked against its size;
// `outOfBounds` when one is not (and no error trap takes the failure).
inline int linearIndexArgs(int ndims, const int32_t *sizes, va_list ap, int outOfBounds = -1) {
    int offset = 0;
    for (int k = 0; k < ndims; ++k) {
        // One int subscript is read per dimension, first dimension first. The caller must pass
        // exactly ndims of them, each counted from 1.
        const int j = va_arg(ap, int);
        const int dim = sizes[k];
        ARRAY_CHECK((j >= 1) && (j <= dim), "(j>=1)&&(j<=dim)", "Index out of bounds", outOfBounds);
        // The offset is row-major, with the last dimension varying fastest. Sizes 3, 4 and
        // subscripts 2, 3 give 0*3+1 = 1, then 1*4+2 = 6.
        offset = offset * dim + j - 1;
    }
    return offset;
}

// ---- sizes ------------------------------------------------------------------

template <class F>
int size(typename F::Array a, int i) {
    // i is counted from 1; a failed check returns 0 as the size.
    ARRAY_CHECK((i >= 1) && (i <= a.ndims), "(i>=1)&&(i<=a.ndims)", "Size must be between 1 and ndims of array", 0);
    return a.dims[i - 1];
}

template <class F>
IntegerArray sizes(typename F::Array a) {
    IntegerArray r = IntegerAllocVector(a.ndims);
    // The loop stops at once when the vector's storage could not be had. Zero dimensions give an
    // empty vector.
    for (int i = 0; i < a.ndims && r.data; ++i) r.data[i] = a.dims[i];
    return r;
}

// ---- constructors -----------------------------------------------------------

template <class F>
typename F::Array allocArgs(int n, va_list ap) {
    return make<F>(n, ::sizesFromArgs(n, ap));
}

template <class F>
typename F::Array allocMatrix(int rows, int cols) {
    int32_t *d = allocSizes(2);
    // Without size storage the result is the empty record, whose data is null.
    if (!d) return typename F::Array{0, nullptr, nullptr};
    d[0] = rows;
    d[1] = cols;
    return make<F>(2, d);
}

template <class F>
typename F::Array allocVector(int n) {
    int32_t *d = allocSizes(1);
    if (!d) return typename F::Array{0, nullptr, nullptr};
    d[0] = n;
    return make<F>(1, d);
}

template <class F>
typename F::Array allocLike(typename F::Array a) {
    // The result has the same sizes in fresh storage, but no elements are copied; copy does that.
    return make<F>(a.ndims, copySizes(a.ndims, a.dims));
}

template <class F>
typename F::Array setAll(typename F::Array a, typename F::Element value) {
    const int c = nrElements<F>(a);
    // The a.data test leaves a record without storage alone. a itself is returned, with its
    // storage now filled.
    for (int i = 0; i < c && a.data; ++i) a.data[i] = value;
    return a;
}

template <class F>
typename F::Array fillArgs(typename F::Element value, int n, va_list ap) {
    return setAll<F>(allocArgs<F>(n, ap), value);
}

template <class F>
typename F::Array fillArray(typename F::Array a, int n, va_list ap) {
    // The result's sizes are the n leading sizes from the argument list, followed by a's sizes.
    int32_t *d = allocSizes(n + a.ndims);
    if (!d) return typename F::Array{0, nullptr, nullptr};
    for (int i = 0; i < n; ++i) d[i] = va_arg(ap, int);
    for (int i = 0; i < a.ndims; ++i) d[n + i] = a.dims[i];
    typename F::Array r = make<F>(n + a.ndims, d);
    if (!r.data) return r;
    const int c = nrElements<F>(a);
    const int f = SizesProduct(n, d);
    // Each of the f leading positions gets a whole copy of a. A vector of size 2 holding x, y with
    // one leading size 3 gives sizes 3, 2 and data x y x y x y.
    for (int k = 0; k < f; ++k) copyElements<F>(r.data + k * c, a.data, c);
    return r;
}

// {a1, ..., an}; `ap` holds the n arrays, `again` the same list once more.
template <class F>
typename F::Array arrayOfLists(int n, va_list ap, va_list again) {
    using Array = typename F::Array;
    // The first array is read only for its shape. ap is not read again, so the loop takes every
    // array, the first included, from the copy `again`.
    const Array first = va_arg(ap, Array);
    int32_t *d = allocSizes(first.ndims + 1);
    if (!d) return Array{0, nullptr, nullptr};
    // Result sizes are n followed by the members' sizes. Three vectors of size 2 give sizes 3, 2,
    // with member i copied to offset 2i.
    d[0] = n;
    for (int i = 0; i < first.ndims; ++i) d[i + 1] = first.dims[i];
    Array r = make<F>(first.ndims + 1, d);
    const int c = nrElements<F>(first);
    for (int i = 0; i < n; ++i) {
        const Array next = va_arg(again, Array);
        if (!matching<F>(first, next)) {
            // A member with other sizes stops the copying. The report names the family's test,
            // e.g. "RealMatchingSizes(first,next)", and r comes back with only the earlier members
            // copied.
            failNamed<F>("MatchingSizes(first,next)", "Arrays in array must be of equal sizes");
            return r;
        }
        if (r.data) copyElements<F>(r.data + i * c, next.data, c);
    }
    return r;
}

// {a1, ..., an} from an argument list of the n arrays.
template <class F>
typename F::Array arrayOf(int n, va_list ap) {
    va_list again;
    // The va_copy gives a second cursor at the same place, and it needs its own va_end.
    va_copy(again, ap);
    const typename F::Array r = arrayOfLists<F>(n, ap, again);
    va_end(again);
    return r;
}

template <class F>
typename F::Array vectorOf(int n, va_list ap) {
    typename F::Array r = allocVector<F>(n);
    for (int i = 0; i < n; ++i) {
        // Values must be passed in the family's type after argument promotion: double for Real,
        // int for Integer, a char pointer for String. Each value is read before the storage test.
        const typename F::Element v = F::arg(ap);
        if (r.data) r.data[i] = v;
    }
    return r;
}

template <class F>
typename F::Array promoteScalar(typename F::Element x, int n) {
    int32_t *d = allocSizes(n);
    if (!d) return typename F::Array{0, nullptr, nullptr};
    // All n sizes are 1, so the single element holds x. n of 3 gives sizes 1, 1, 1; n of 0 gives a
    // scalar record.
    for (int i = 0; i < n; ++i) d[i] = 1;
    typename F::Array r = make<F>(n, d);
    if (r.data) r.data[0] = x;
    return r;
}

template <class F>
typename F::Array copy(typename F::Array a) {
    typename F::Array r = allocLike<F>(a);
    // The copy has fresh sizes and fresh elements, so writes to it do not reach a.
    if (r.data) copyElements<F>(r.data, a.data, nrElements<F>(a));
    return r;
}

// ---- views and element access -----------------------------------------------

template <class F>
typename F::Array view(typename F::Element *data, int ndims, va_list ap) {
    // No storage is allocated: the record points at the caller's data, which must hold as many
    // elements as the sizes give.
    return typename F::Array{ndims, ::sizesFromArgs(ndims, ap), data};
}

template <class F>
typename F::Array vector(typename F::Array a) {
    bool found_non_one = false;
    for (int i = 0; i < a.ndims; ++i) {
        if (a.dims[i] != 1) {
            // A second size other than 1 fails the check, and with no error trap to take it, a
            // comes back unchanged. Sizes 1, 5, 1 pass and give a vector of 5.
            ARRAY_CHECK(!found_non_one, "!found_non_one", "vector requires exactly one vector non-unit dimension", a);
            found_non_one = true;
        }
    }
    int32_t *d = allocSizes(1);
    if (!d) return a;
    d[0] = nrElements<F>(a);
    // The vector shares a's storage; only the size vector is new.
    return typename F::Array{1, d, a.data};
}

template <class F>
typename F::Array matrix(typename F::Array a) {
    int32_t *d = allocSizes(2);
    if (!d) return a;
    // Missing sizes count as 1, so a vector of 4 becomes a 4 by 1 matrix over the same storage.
    d[0] = a.ndims >= 1 ? a.dims[0] : 1;
    d[1] = a.ndims >= 2 ? a.dims[1] : 1;
    typename F::Array res{2, d, a.data};
    // Equal counts mean every size past the second is 1. Sizes 2, 3, 1 pass, while 2, 3, 2 give 6
    // against 12 and report e.g. "RealNrElements(a)==RealNrElements(res)". res is returned either
    // way.
    if (nrElements<F>(a) != nrElements<F>(res)) {
        const std::string condition = std::string(F::name) + "NrElements(a)==" + F::name + "NrElements(res)";
        assertCondition(0, condition.c_str(), "matrix requires size(x,i)=1 for i>2");
    }
    return res;
}

template <class F>
typename F::Element scalar(typename F::Array a) {
    if (nrElements<F>(a) != 1) {
        failNamed<F>("NrElements(a)==1", "scalar requires exactly one element");
        // With more or fewer than one element, the failure is reported and the value-initialised
        // element is returned: 0.0, 0 or a null pointer.
        return typename F::Element();
    }
    return a.data[0];
}

template <class F>
typename F::Element element(typename F::Array a, va_list ap) {
    const int k = linearIndexArgs(a.ndims, a.dims, ap);
    // A negative offset is the -1 that linearIndexArgs gives for a failed bound check; the
    // value-initialised element is returned then.
    return k < 0 ? typename F::Element() : a.data[k];
}

// Writes nothing when a subscript is out of bounds. The caller returns its own
// record argument: going through a returned copy costs model code, which sets
// elements one by one, a good part of each call.
template <class F>
void setElement(typename F::Element value, typename F::Array a, va_list ap) {
    const int k = linearIndexArgs(a.ndims, a.dims, ap);
    if (k >= 0) a.data[k] = value;
}

template <class F>
void assign(typename F::Array dst, typename F::Array src) {
    // The dimension counts and every size must be equal. Elements go into dst's own storage, and
    // nothing is allocated.
    if (!matching<F>(dst, src)) {
        failNamed<F>("MatchingSizes(a,b)", "Array dimensions did not match");
        return;
    }
    copyElements<F>(dst.data, src.data, nrElements<F>(src));
}

template <class F>
void print(typename F::Array a) {
    // The log shows the dimension count, then each size, then every element in row-major order
    // through the family's logElement.
    logInteger("Dims: ", a.ndims);
    for (int i = 0; i < a.ndims; ++i) logInteger(" ", a.dims[i]);
    const int c = nrElements<F>(a);
    for (int i = 0; i < c; ++i) F::logElement(i, a.data[i]);
}

template <class F>
void reverseDimsCopy(typename F::Array r, int o, typename F::Array a, int x, int step, int d) {
    const int n = r.ndims;
    if (d < n - 1) {
        for (int i = 0; i < r.dims[d]; ++i)
            reverseDimsCopy<F>(r, o * r.dims[d] + i, a, x + i * step, step * r.dims[d], d + 1);
        return;
    }
    const int m = r.dims[n - 1];
    // At the last level elements are copied one by one. For a of sizes 2, 3, r has sizes 3, 2 and
    // r.data[i*2+j] = a.data[i + j*3], so r(i,j) = a(j,i).
    for (int j = 0; j < m; ++j) r.data[o * m + j] = a.data[x + j * step];
}

template <class F>
typename F::Array reverseDims(typename F::Array a) {
    // With zero or one dimension there is nothing to reverse, so a itself is returned, not a copy.
    if (a.ndims <= 1) return a;
    typename F::Array r = allocLike<F>(a);
    if (!r.data) return r;
    // allocLike copied a's size order. The sizes are reversed before copying because
    // reverseDimsCopy walks r.dims.
    for (int k = 0; k < a.ndims; ++k) r.dims[k] = a.dims[a.ndims - 1 - k];
    reverseDimsCopy<F>(r, 0, a, 0, 1, 0);
    return r;
}

// ---- subscripting -------------------------------------------------------------

inline SubscriptEntry *decodeSubscripts(va_list ap, SubscriptEntry *table, int capacity) {
    for (int i = 0;; ++i) {
        const int kind = va_arg(ap, int);
        // Entry i is written only while i+4 < capacity, so at most capacity-4 entries fit, the
        // closing one included; beyond that nullptr comes back.
        ARRAY_CHECK(i + 4 < capacity, "i+4<num_VA_handler", "Out of memory for va_list", nullptr);
        SubscriptEntry &e = table[i];
        // The kind is stored before the switch, so the code that ends the list stays in the table
        // as its last entry. gather and scatter reach that entry after the last subscript.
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
        // The IntegerArray record behind the pointer is copied into the entry; its elements are
        // not.
        case SUBSCRIPT_VECTOR: e.vector = *va_arg(ap, IntegerArray *); break;
        case SUBSCRIPT_INDEX: e.range.start = va_arg(ap, int); break;
        case SUBSCRIPT_ALL: break;
        default: return table;  // end marker (or an unknown code) ends the list
        }
    }
}

// Quotient rounded down. In 64 bits, so that the length of any range of int
// subscripts (INT_MIN / -1 included) is formed without overflow.
inline int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero, so a remainder with operands of opposite signs steps the
    // quotient down by one. -1/2 gives 0, then -1, while 7/2 stays 3.
    int64_t q = a / b;
    if (q * b != a && ((a < 0) != (b < 0))) --q;
    return q;
}

template <class F>
void gather(typename F::Array t, int to, int td, typename F::Array s, int so, int sd, int block,
            const SubscriptEntry *e) {
    // to is the row-major offset reached in t over its first td dimensions, and so is the same for
    // s over sd; each entry consumes one dimension of s. At the closing entry, a block of
    // contiguous elements (the unsubscripted trailing dimensions) is copied.
    if (!e) return;
    switch (e->kind) {
    case SUBSCRIPT_ALL: {
        const int n = s.dims[sd];
        // For (:) both records have the same size in this dimension, so s.dims[sd] serves as t's
        // size too.
        for (int i = 0; i < n; ++i) gather<F>(t, to * n + i, td + 1, s, so * n + i, sd + 1, block, e + 1);
        break;
    }
    case SUBSCRIPT_RANGE:
    case SUBSCRIPT_STRIDE: {
        // t's size here is the range's element count, set by subscriptLists. Source subscript i is
        // start-1 + i*stride, counted from 0.
        const int m = t.dims[td];
        for (int i = 0; i < m; ++i)
            gather<F>(t, to * m + i, td + 1, s, so * s.dims[sd] + e->range.start - 1 + i * e->range.stride, sd + 1,
                      block, e + 1);
        break;
    }
    case SUBSCRIPT_VECTOR:
        for (int i = 0; i < e->vector.dims[0]; ++i)
            gather<F>(t, to * t.dims[td] + i, td + 1, s, so * s.dims[sd] + e->vector.data[i] - 1, sd + 1, block,
                      e + 1);
        break;
    // An index removes its dimension from the result, so only s moves on and td stays. a of sizes
    // 3, 4, 2 with the single index 2 gives block 8 and copies a.data[8..15].
    case SUBSCRIPT_INDEX: gather<F>(t, to, td, s, so * s.dims[sd] + e->range.start - 1, sd + 1, block, e + 1); break;
    // For a of sizes 4, 5 with range 2:3 then (:), t has sizes 2, 5, and t(i,k) comes from
    // a(i+1,k), counted from 1, one element per block.
    case SUBSCRIPT_END: copyElements<F>(t.data + to * block, s.data + so * block, block); break;
    default: break;
    }
}

template <class F>
void scatter(typename F::Array t, int to, int td, typename F::Array s, int so, int sd, int block,
             const SubscriptEntry *e) {
    // This mirrors gather: t is the target, written only at the subscripted places, and s is the
    // value, read in full.
    if (!e) return;
    switch (e->kind) {
    case SUBSCRIPT_ALL: {
        const int n = s.dims[sd];
        for (int i = 0; i < n; ++i) scatter<F>(t, to * n + i, td + 1, s, so * n + i, sd + 1, block, e + 1);
        break;
    }
    case SUBSCRIPT_RANGE:
    case SUBSCRIPT_STRIDE: {
        // The value's size here was checked equal to the range's count. Target subscript i is
        // start-1 + i*stride.
        const int m = s.dims[sd];
        for (int i = 0; i < m; ++i)
            scatter<F>(t, to * t.dims[td] + e->range.start - 1 + i * e->range.stride, td + 1, s, so * m + i, sd + 1,
                       block, e + 1);
        break;
    }
    case SUBSCRIPT_VECTOR:
        // Target places come from the vector's entries. A repeated entry is written more than
        // once, and the later value stays.
        for (int i = 0; i < e->vector.dims[0]; ++i)
            scatter<F>(t, to * t.dims[td] + e->vector.data[i] - 1, td + 1, s, so * s.dims[sd] + i, sd + 1, block,
                       e + 1);
        break;
    // The value has no dimension for an index, so only t moves on while so and sd stay.
    case SUBSCRIPT_INDEX: scatter<F>(t, to * t.dims[td] + e->range.start - 1, td + 1, s, so, sd, block, e + 1); break;
    case SUBSCRIPT_END: copyElements<F>(t.data + to * block, s.data + so * block, block); break;
    default: break;
    }
}

// Kinds from SUBSCRIPT_ALL up to, but not including, SUBSCRIPT_END are subscripts; any other code
// ends a counting, sizing or checking pass.
inline bool subscriptKindValid(int kind) { return kind >= SUBSCRIPT_ALL && kind < SUBSCRIPT_END; }

// a[...]: `counting`, `sizing` and `decoding` are three copies of the
// descriptor list.
template <class F>
typename F::Array subscriptLists(typename F::Array a, va_list counting, va_list sizing, va_list decoding) {
    // There are three passes, each on its own va_list: count the subscripts and result dimensions,
    // size and check the result, then decode into a table for gather.
    typename F::Array r{0, nullptr, nullptr};
    int nargs = 0;
    int ndims = a.ndims;
    for (;;) {
        const int kind = va_arg(counting, int);
        if (!subscriptKindValid(kind)) break;
        ++nargs;
        switch (kind) {
        // Operands are skipped by their types, which must follow the layout decodeSubscripts reads
        // for each kind.
        case SUBSCRIPT_RANGE: (void)va_arg(counting, int); (void)va_arg(counting, int); break;
        case SUBSCRIPT_STRIDE:
            (void)va_arg(counting, int);
            (void)va_arg(counting, int);
            (void)va_arg(counting, int);
            break;
        case SUBSCRIPT_VECTOR: (void)va_arg(counting, IntegerArray *); break;
        case SUBSCRIPT_INDEX:
            (void)va_arg(counting, int);
            ARRAY_CHECK(ndims > 0, "ndims>0", "Internal error in subscriptring of array", r);
            // Each index removes one dimension from the result.
            --ndims;
            break;
        default: break;
        }
    }
    // A failed check returns r, still the empty record.
    ARRAY_CHECK(nargs <= a.ndims, "nargs<=a.ndims", "Too many subscripts for array", r);
    r.ndims = ndims;
    r.dims = allocSizes(ndims);
    if (!r.dims) return r;
    int a_dim = 0, out_dim = 0;
    for (;;) {
        const int kind = va_arg(sizing, int);
        if (!subscriptKindValid(kind)) break;
        switch (kind) {
        case SUBSCRIPT_ALL: r.dims[out_dim++] = a.dims[a_dim]; break;
        case SUBSCRIPT_RANGE:
        case SUBSCRIPT_STRIDE: {
            const int start = va_arg(sizing, int);
            const int stride = kind == SUBSCRIPT_STRIDE ? va_arg(sizing, int) : 1;
            const int stop = va_arg(sizing, int);
            // The count is floor((stop-start)/stride)+1, in 64 bits. 2:5 gives 4; start 1, stride
            // 2, stop 6 gives 3 (1, 3, 5); start 5, stride -2, stop 1 gives 3; 3:2 or a stride of
            // 0 gives an empty range.
            int64_t count = stride != 0 ? floorDiv(static_cast<int64_t>(stop) - start, stride) + 1 : 0;
            if (count <= 0) {
                count = 0;
            } else {
                // Bounds are checked only for a non-empty range, so an empty one may name any
                // start and stop. stop need not be reached exactly, as start 1, stride 2, stop 6
                // shows.
                ARRAY_CHECK((start >= 1) && (start <= a.dims[a_dim]), "(start>=1)&&(start<=a.dims[a_dim])",
                            "Range subscripting: start out of range", r);
                ARRAY_CHECK((stop >= 1) && (stop <= a.dims[a_dim]), "(stop >=1)&&(stop <=a.dims[a_dim])",
                            "Range subscripting: end out of range", r);
            }
            r.dims[out_dim++] = static_cast<int32_t>(count);  // checked: at most the size
            break;
        }
        case SUBSCRIPT_VECTOR: {
            const IntegerArray v = *va_arg(sizing, IntegerArray *);
            ARRAY_CHECK(v.ndims == 1, "v.ndims==1",
                        "Array subscripting: only vectors (and scalars) allowed as indicies", r);
            r.dims[out_dim++] = v.dims[0];
            // Each element of a vector subscript must lie within the dimension; repeats pass and
            // copy the same element more than once.
            for (int i = 0; i < v.dims[0]; ++i)
                ARRAY_CHECK((v.data[i] >= 1) && (v.data[i] <= a.dims[a_dim]),
                            "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                            "Array subscripting: vector index out of range", r);
            break;
        }
        case SUBSCRIPT_INDEX: {
            // An index is checked but adds no size.
            const int i = va_arg(sizing, int);
            ARRAY_CHECK((i >= 1) && (i <= a.dims[a_dim]), "(i>=1)&&(i<=a.dims[a_dim])",
                        "Array subscripting: scalar index out of range", r);
            break;
        }
        default: break;
        }
        // a_dim counts every subscript, an index too, since each uses up one dimension of a.
        ++a_dim;
    }
    int block = 1;
    // Dimensions past the last subscript are kept whole and stay contiguous, so gather copies them
    // as blocks; a of sizes 3, 4, 2 with one subscript gives block 8.
    for (int k = nargs; k < a.ndims; ++k) {
        r.dims[out_dim++] = a.dims[k];
        block *= a.dims[k];
    }
    // With every dimension indexed, r has zero dimensions and one element.
    r.data = F::alloc(nrElements<F>(r));
    if (!r.data) return r;
    SubscriptEntry table[num_VA_handler];
    // If decoding runs out of table room, r is returned with its storage unfilled.
    if (!decodeSubscripts(decoding, table, num_VA_handler)) return r;
    gather<F>(r, 0, 0, a, 0, 0, block, table);
    return r;
}

// a[...] from the argument list of descriptors, ending with SUBSCRIPT_END.
template <class F>
typename F::Array subscript(typename F::Array a, va_list ap) {
    // ap serves the counting pass and the two copies serve the sizing and decoding passes, each
    // starting from the first descriptor.
    va_list sizing, decoding;
    va_copy(sizing, ap);
    va_copy(decoding, ap);
    const typename F::Array r = subscriptLists<F>(a, ap, sizing, decoding);
    va_end(decoding);
    va_end(sizing);
    return r;
}

// out[...] := value; `checking` and `decoding` are two copies of the
// descriptor list.
template <class F>
void subscriptAssignLists(typename F::Array value, typename F::Array out, va_list checking, va_list decoding) {
    // The value is copied first: it may overlap the target.
    const typename F::Array a = copy<F>(value);
    // A copy without storage matters only when the value has elements.
    if (!a.data && nrElements<F>(value) > 0) return;
    // a_dim walks the value's dimensions and out_dim the target's; each subscript is checked
    // against both before anything is written.
    int a_dim = 0, out_dim = 0;
    for (;;) {
        const int kind = va_arg(checking, int);
        if (!subscriptKindValid(kind)) break;
        switch (kind) {
        case SUBSCRIPT_ALL:
            ARRAY_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting (:)");
            ARRAY_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting (:)");
            ARRAY_CHECK(out.dims[out_dim] == a.dims[a_dim], "out.dims[out_dim]==a.dims[a_dim]",
                        "Assignment array subscripting: A[:]=B must have identical sizes");
            ++a_dim;
            ++out_dim;
            break;
        case SUBSCRIPT_RANGE:
        case SUBSCRIPT_STRIDE: {
            const int start = va_arg(checking, int);
            const int stride = kind == SUBSCRIPT_STRIDE ? va_arg(checking, int) : 1;
            const int stop = va_arg(checking, int);
            ARRAY_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in subscripting: range");
            ARRAY_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in subscripting: range ");
            // This uses truncating division. Start 1, stride 2, stop 6 gives 7/2 = 3; start 5,
            // stride -2, stop 1 gives -6/-2 = 3; 3:2 gives 0.
            int64_t num = stride != 0 ? (static_cast<int64_t>(stop) + stride - start) / stride : 0;
            if (num > 0) {
                ARRAY_CHECK((start >= 1) && (start <= out.dims[out_dim]), "(start>=1)&&(start<=out.dims[out_dim])",
                            "Assignment array subscripting: start of range out of bounds");
                ARRAY_CHECK((stop >= 1) && (stop <= out.dims[out_dim]), "(stop>=1)&&(stop<=out.dims[out_dim])",
                            "Assignment array subscripting: end of range out of bounds");
            } else {
                num = 0;
            }
            // The value's size must equal the count, so an empty range needs a value size of 0.
            ARRAY_CHECK(a.dims[a_dim] == num, "a.dims[a_dim]==num",
                        "Assignment array subscripting: A[a:b]=B must have identical sizes");
            ++a_dim;
            ++out_dim;
            break;
        }
        case SUBSCRIPT_VECTOR: {
            const IntegerArray v = *va_arg(checking, IntegerArray *);
            ARRAY_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in vector subscripting");
            ARRAY_CHECK(a_dim < a.ndims, "a_dim<a.ndims", "Internal error in vector subscripting");
            // The index must be one-dimensional and as long as the value's matching dimension.
            ARRAY_CHECK(v.ndims == 1, "v.ndims==1", "Assignment array subscripting: array index must be a vector");
            ARRAY_CHECK(a.dims[a_dim] == v.dims[0], "a.dims[a_dim]==v.dims[0]",
                        "Assignment array subscripting: A[vect]=B must have identical sizes");
            for (int i = 0; i < v.dims[0]; ++i)
                ARRAY_CHECK((v.data[i] >= 1) && (v.data[i] <= out.dims[out_dim]),
                            "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
                            "Assignment array subscripting: vector index out of bounds");
            ++a_dim;
            ++out_dim;
            break;
        }
        case SUBSCRIPT_INDEX: {
            const int i = va_arg(checking, int);
            ARRAY_CHECK(out_dim < out.ndims, "out_dim<out.ndims", "Internal error in scalar subscripting");
            // An index uses up a target dimension only, because the value has none for it.
            ARRAY_CHECK((i >= 1) && (i <= out.dims[out_dim]), "(i>=1)&&(i<=out.dims[out_dim])",
                        "Assignment array subscripting: scalar index out of bounds");
            ++out_dim;
            break;
        }
        default: break;
        }
    }
    // The remaining dimensions of value and target must agree in count and size, and they form the
    // contiguous block. A target of sizes 3, 4, 2 indexed by 2 takes a value of sizes 4, 2, with
    // block 8.
    ARRAY_CHECK(a.ndims - a_dim == out.ndims - out_dim, "a.ndims-a_dim==out.ndims-out_dim",
                "Assignment array subscripting: unequal number of dimensions");
    int block = 1;
    for (int i = a_dim; i < a.ndims; ++i) {
        ARRAY_CHECK(a.dims[i] == out.dims[(i - a_dim) + out_dim], "a.dims[i]==out.dims[(i-a_dim)+out_dim]",
                    "Internal error in subscripting");
        block *= a.dims[i];
    }
    SubscriptEntry table[num_VA_handler];
    if (!decodeSubscripts(decoding, table, num_VA_handler)) return;
    // scatter writes from the value's copy, so overlap between value and out cannot feed written
    // elements back in.
    scatter<F>(out, 0, 0, a, 0, 0, block, table);
}

// out[...] := value from the argument list of descriptors.
template <class F>
void subscriptAssign(typename F::Array value, typename F::Array out, va_list ap) {
    va_list decoding;
    // ap serves the checking pass and the copy serves the decoding pass.
    va_copy(decoding, ap);
    subscriptAssignLists<F>(value, out, ap, decoding);
    va_end(decoding);
}

// ---- shape operations ------------------------------------------------------------

// cat(k, a1, ..., an); `ap` and `again` are two copies of the array list.
template <class F>
typename F::Array catLists(int k, int n, va_list ap, va_list again) {
    using Array = typename F::Array;
    const Array none{0, nullptr, nullptr};
    // k is a dimension counted from 1; the first array sets the sizes that all others must match,
    // except size k.
    const Array first = va_arg(ap, Array);
    // The sizes are a fresh copy, so adding the other arrays' size k changes only the result's
    // sizes.
    int32_t *d = copySizes(first.ndims, first.dims);
    if (!d) return none;
    for (int i = 1; i < n; ++i) {
        const Array a = va_arg(ap, Array);
        ARRAY_CHECK(a.ndims == first.ndims, "a.ndims==first.ndims", "Number of dimensions must match for cat", none);
        for (int j = 0; j < a.ndims; ++j)
            ARRAY_CHECK(j == k - 1 || first.dims[j] == a.dims[j], "first.dims[j]==a.dims[j]",
                        "Sizes must match for cat", none);
        // After this loop ap has passed all n arrays, so again reads them from the first once more
        // for the copying.
        d[k - 1] += a.dims[k - 1];
    }
    Array r = make<F>(first.ndims, d);
    if (!r.data) return r;
    int outer = 1, inner = 1;
    // outer counts the blocks before dimension k, and inner the contiguous elements after it; each
    // array gives ak slices of inner elements per outer block.
    for (int j = 0; j < k - 1; ++j) outer *= d[j];
    for (int j = k; j < r.ndims; ++j) inner *= d[j];
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        const Array a = va_arg(again, Array);
        const int ak = a.dims[k - 1];
        for (int o = 0; o < outer; ++o)
            for (int m = 0; m < ak; ++m)
                copyElements<F>(r.data + inner * (offset + m + o * d[k - 1]), a.data + inner * (m + o * ak), inner);
        offset += ak;
    }
    return r;
}

// cat(k, a1, ..., an) from the argument list of the n arrays.
template <class F>
typename F::Array cat(int k, int n, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const typename F::Array r = catLists<F>(k, n, ap, again);
    va_end(again);
    return r;
}

template <class F>
typename F::Array promote(typename F::Array a, int n) {
    // An n below the current count fails, giving a unchanged. Otherwise sizes of 1 are appended
    // and the storage is shared, so sizes 3 with n of 3 give 3, 1, 1.
    ARRAY_CHECK(n >= a.ndims, "n>=a.ndims", "Promote cannot decrease number of dimensions", a);
    int32_t *d = allocSizes(n);
    if (!d) return a;
    for (int i = 0; i < n; ++i) d[i] = i < a.ndims ? a.dims[i] : 1;
    return typename F::Array{n, d, a.data};
}

template <class F>
typename F::Array transpose(typename F::Array a) {
    const typename F::Array none{0, nullptr, nullptr};
    // Only the first two dimensions swap. Any further ones move as a contiguous block of rest
    // elements per (i, j) pair, and rest is 1 for a matrix.
    ARRAY_CHECK(a.ndims >= 2, "a.ndims>=2", "transpose requires ndims>=2", none);
    typename F::Array r = allocLike<F>(a);
    if (!r.data) return r;
    r.dims[0] = a.dims[1];
    r.dims[1] = a.dims[0];
    const int rows = a.dims[0], cols = a.dims[1];
    const int rest = SizesProduct(a.ndims - 2, a.dims + 2);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int q = 0; q < rest; ++q) r.data[(j * rows + i) * rest + q] = a.data[(i * cols + j) * rest + q];
    return r;
}

template <class F>
typename F::Array symmetric(typename F::Array a) {
    const typename F::Array none{0, nullptr, nullptr};
    ARRAY_CHECK(a.ndims == 2, "a.ndims==2", "symmetric requires ndims==2", none);
    ARRAY_CHECK(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]", "symmetric requires square matrix", none);
    typename F::Array r = allocLike<F>(a);
    if (!r.data) return r;
    const int n = a.dims[0];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.data[i * n + j] = j > i ? a.data[i * n + j] : a.data[j * n + i];
    return r;
}

// ---- arrays of records ---------------------------------------------------------

// The bytes of the component at byteOffset of record `record` in a word array
// whose last size counts the words of one record.
inline const char *recordComponent(RealArray a, int record, int64_t byteOffset) {
    // a holds records of whole double words, the last size giving words per record, so record 2 of
    // 3-word records starts at word 6; byteOffset is then added in bytes.
    const int words = a.ndims >= 1 ? a.dims[a.ndims - 1] : 1;
    return reinterpret_cast<const char *>(a.data + static_cast<int64_t>(record) * words) + byteOffset;
}

template <class F>
typename F::Array fieldSlice(RealArray a, int64_t byteOffset) {
    // The result drops the last size, so a of sizes 4, 3 (4 records of 3 words) gives a vector of
    // 4 components.
    const int outer = a.ndims >= 1 ? a.ndims - 1 : 0;
    typename F::Array r = make<F>(outer, copySizes(outer, a.dims));
    if (!r.data) return r;
    const int c = nrElements<F>(r);
    // memcpy reads the component bytes whatever their alignment or type, as an Integer or String
    // component lies inside double storage.
    for (int i = 0; i < c; ++i) std::memcpy(&r.data[i], recordComponent(a, i, byteOffset), sizeof r.data[i]);
    return r;
}

template <class F>
typename F::Array recordSlice(RealArray a, int64_t byteOffset) {
    using Array = typename F::Array;
    const Array none{0, nullptr, nullptr};
    const int lenA = RealNrElements(a);
    ARRAY_CHECK(lenA > 0, "RealNrElements(a)>0", "Can only make record slices of non-empty arrays", none);
    Array elem;
    // Each record holds a whole array record of family F at byteOffset; the first one sets the
    // sizes that all others must share.
    std::memcpy(&elem, recordComponent(a, 0, byteOffset), sizeof elem);
    const int outer = a.ndims >= 1 ? a.ndims - 1 : 0;
    // The result's sizes are a's outer sizes followed by the inner array's. 5 records (sizes 5, 4)
    // holding 2 by 3 arrays give sizes 5, 2, 3.
    int32_t *d = allocSizes(outer + elem.ndims);
    if (!d) return none;
    for (int i = 0; i < outer; ++i) d[i] = a.dims[i];
    for (int i = 0; i < elem.ndims; ++i) d[outer + i] = elem.dims[i];
    Array r = make<F>(outer + elem.ndims, d);
    if (!r.data) return r;
    const int lenElem = nrElements<F>(elem);
    // lenA counts words, so dividing by the words per record gives the record count; a last size
    // of 0 divides by 1.
    const int records = lenA / (a.ndims >= 1 && a.dims[a.ndims - 1] != 0 ? a.dims[a.ndims - 1] : 1);
    const int lenTemp = nrElements<F>(r);
    ARRAY_CHECK(lenTemp == records * lenElem, "lenTemp==lenA*lenElem", "Consistency", r);
    for (int l = 0; l < records; ++l) {
        Array elemi;
        std::memcpy(&elemi, recordComponent(a, l, byteOffset), sizeof elemi);
        if (!matching<F>(elemi, elem)) {
            failNamed<F>("MatchingSizes(elemi,elem)", "Can only slice homogenous record arrays");
            return r;
        }
        // Record l's elements go to block l of lenElem elements, e.g. offset 6l for 2 by 3 inner
        // arrays.
        copyElements<F>(r.data + l * lenElem, elemi.data, lenElem);
    }
    return r;
}

}  // namespace array_family
