// Array records of the runtime and the operations on them (the "matrixop"
// library): Real, Integer (also Boolean) and String arrays.
//
// An array record is three words: number of dimensions, pointer to the sizes,
// pointer to the elements. Records are passed and returned by value; copying a
// record copies neither sizes nor elements. Storage is row-major, subscripts
// are 1-based and checked. Sizes and elements of every array that an
// operation creates live in the calling thread's work memory (allocSizes,
// allocReals, ...); views point into storage the caller owns.
//
// Every failed check raises its message through assertCondition and does not
// return to the caller.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "support/integer_conversion.h"
#include "support/thread_context.h"

struct RealArray {
    int32_t ndims;
    int32_t *dims;
    double *data;
};

struct IntegerArray {
    int32_t ndims;
    int32_t *dims;
    int32_t *data;
};

struct StringArray {
    int32_t ndims;
    int32_t *dims;
    const char **data;  // shared text pointers, never copied by an array operation
};

// Descriptor codes of a subscripting call. Each descriptor is the code (an int)
// followed by its operands; the list ends with SUBSCRIPT_END.
//   SUBSCRIPT_ALL    ":"                 no operands
//   SUBSCRIPT_RANGE  start:stop          int start, int stop
//   SUBSCRIPT_STRIDE start:stride:stop   int start, int stride, int stop
//   SUBSCRIPT_VECTOR index vector        IntegerArray* (one dimension)
//   SUBSCRIPT_INDEX  scalar index        int index
enum SubscriptKind : int {
    SUBSCRIPT_ALL = 0,
    SUBSCRIPT_RANGE = 1,
    SUBSCRIPT_STRIDE = 2,
    SUBSCRIPT_VECTOR = 3,
    SUBSCRIPT_INDEX = 4,
    SUBSCRIPT_END = 5,
};

enum { num_VA_handler = 100 };

// One decoded subscript descriptor.
struct SubscriptEntry {
    int32_t kind;
    union {
        struct {
            int32_t start;   // kinds 1 and 2: first index; kind 4: the index
            int32_t stride;  // kind 2: stride; kind 1: 1
            int32_t stop;    // kinds 1 and 2: last index
        } range;
        IntegerArray vector; // kind 3
    };
};

// ---- sizes and tests ---------------------------------------------------------
int SizesProduct(int n, const int32_t *sizes);
int RealNrElements(RealArray a);
int IntegerNrElements(IntegerArray a);
int StringNrElements(StringArray a);
int RealMatchingSizes(RealArray a, RealArray b);
int IntegerMatchingSizes(IntegerArray a, IntegerArray b);
int StringMatchingSizes(StringArray a, StringArray b);
int arrayLinearIndex(int ndims, const int32_t *sizes, ...);
int RealSize(RealArray a, int i);
IntegerArray RealSizes(RealArray a);

// ---- constructors ------------------------------------------------------------
RealArray RealAlloc(int ndims, ...);
RealArray RealAllocMatrix(int rows, int cols);
RealArray RealAllocVector(int n);
RealArray RealAllocLike(RealArray a);
RealArray RealFill(double value, int n, ...);
RealArray RealFillArray(RealArray a, int n, ...);
RealArray RealArrayOf(int n, ...);          // n RealArray records
RealArray RealVectorOf(int n, ...);         // n double values
RealArray RealPromoteScalar(double x, int n);
RealArray RealCopy(RealArray a);
IntegerArray IntegerAllocVector(int n);
IntegerArray IntegerVectorOf(int n, ...);   // n int values

// ---- views and element access ------------------------------------------------
RealArray RealView(double *data, int ndims, ...);
// A vector view whose size word the caller owns and keeps alive (a constant
// or a local of its frame): RealView takes its sizes from the thread's work
// memory, which code that builds its views in every call cannot afford.
inline RealArray RealVectorView(double *data, int32_t *size) { return RealArray{1, size, data}; }
IntegerArray IntegerView(int32_t *data, int ndims, ...);
RealArray RealVector(RealArray a);
RealArray RealMatrix(RealArray a);
double RealScalar(RealArray a);
double RealElement(RealArray a, ...);
// The most frequent access of model code, a vector element, inline: only a
// subscript out of bounds (or one subscript for an array of another rank)
// goes out of line to raise the error.
double RealElementOutOfBounds(RealArray a, int j);
inline double RealElement(RealArray a, int j) {
    if (a.ndims == 1 && j >= 1 && j <= a.dims[0]) return a.data[j - 1];
    return RealElementOutOfBounds(a, j);
}
double *RealElementAddress(RealArray a, ...);
RealArray RealSetElement(double value, RealArray a, ...);
void RealAssign(RealArray dst, RealArray src);
RealArray RealSetAll(RealArray a, double value);
void RealPrint(RealArray a);
RealArray RealReverseDims(RealArray a);

// ---- subscripting --------------------------------------------------------------
RealArray RealSubscript(RealArray a, ...);               // descriptors, ending with SUBSCRIPT_END
void RealSubscriptAssign(RealArray a, RealArray out, ...);  // out[...] := a

// ---- shape operations ----------------------------------------------------------
RealArray RealCat(int k, int n, ...);       // n RealArray records
RealArray RealPromote(RealArray a, int n);
RealArray RealTranspose(RealArray a);
RealArray RealSymmetric(RealArray a);
RealArray RealOuterProduct(RealArray a, RealArray b);
RealArray RealDiagonal(RealArray v);
RealArray RealIdentity(int n);
RealArray RealRange(double start, double stop, double stride);
RealArray RealLinspace(double x1, double x2, int n);

// ---- element-wise arithmetic ---------------------------------------------------
RealArray RealAddInto(RealArray res, RealArray a, RealArray b);
RealArray RealAdd(RealArray a, RealArray b);
RealArray RealSubInto(RealArray res, RealArray a, RealArray b);
RealArray RealSub(RealArray a, RealArray b);
RealArray RealScaleInto(RealArray res, RealArray a, double s);
RealArray RealScale(RealArray a, double s);
RealArray RealScaleDiv(RealArray a, double t);
RealArray RealNegateInto(RealArray res, RealArray a);
RealArray RealNegate(RealArray a);

// ---- reductions ------------------------------------------------------------------
double RealSum(RealArray a);
double RealSumAbs(RealArray a);
double RealProduct(RealArray a);
double RealMax(RealArray a);
double RealMin(RealArray a);
double RealDiff(RealArray a, RealArray b);
double RealScalarProduct(RealArray a, RealArray b);

// ---- products, powers, inverse -------------------------------------------------
RealArray RealMatMulInto(RealArray res, RealArray a, RealArray b);
RealArray RealMatMul(RealArray a, RealArray b);
RealArray RealMatVecInto(RealArray res, RealArray m, RealArray v);
RealArray RealMatVec(RealArray m, RealArray v);
RealArray RealVecMatInto(RealArray res, RealArray v, RealArray m);
RealArray RealVecMat(RealArray v, RealArray m);
RealArray RealMatrixPower(RealArray a, int n);
RealArray RealCross(RealArray x, RealArray y);
RealArray RealSkew(RealArray x);
RealArray RealInverse(RealArray a);

// ---- conversions -----------------------------------------------------------------
RealArray RealFromInteger(IntegerArray a);
IntegerArray IntegerFromReal(RealArray a);
void RealCopyOut(double *dst, RealArray a);

// ==== Integer family (Boolean arrays included) ====================================
// Members of the operations above with int elements; arithmetic wraps in 32-bit
// two's complement. Element access checks every subscript the same way.
int IntegerSize(IntegerArray a, int i);
IntegerArray IntegerSizes(IntegerArray a);
IntegerArray IntegerAlloc(int ndims, ...);
IntegerArray IntegerAllocArgs(int n, va_list ap);
IntegerArray IntegerAllocMatrix(int rows, int cols);
IntegerArray IntegerAllocLike(IntegerArray a);
IntegerArray IntegerFill(int value, int n, ...);
IntegerArray IntegerFillArray(IntegerArray a, int n, ...);
IntegerArray IntegerArrayOf(int n, ...);    // n IntegerArray records
IntegerArray IntegerPromoteScalar(int x, int n);
IntegerArray IntegerCopy(IntegerArray a);
// Doubles converted by truncation toward zero (NaN gives 0, values beyond the
// int range its nearest end).
IntegerArray IntegerFromRealData(const double *data, int ndims, ...);
IntegerArray IntegerVector(IntegerArray a);
IntegerArray IntegerMatrix(IntegerArray a);
int IntegerScalar(IntegerArray a);
int IntegerElement(IntegerArray a, ...);
IntegerArray IntegerSetElement(int value, IntegerArray a, ...);
void IntegerAssign(IntegerArray dst, IntegerArray src);
IntegerArray IntegerSetAll(IntegerArray a, int value);
void IntegerPrint(IntegerArray a);
IntegerArray IntegerReverseDims(IntegerArray a);
IntegerArray IntegerSubscript(IntegerArray a, ...);
void IntegerSubscriptAssign(IntegerArray a, IntegerArray out, ...);
IntegerArray IntegerCat(int k, int n, ...);
IntegerArray IntegerPromote(IntegerArray a, int n);
IntegerArray IntegerTranspose(IntegerArray a);
IntegerArray IntegerSymmetric(IntegerArray a);
IntegerArray IntegerOuterProduct(IntegerArray a, IntegerArray b);
IntegerArray IntegerDiagonal(IntegerArray v);
IntegerArray IntegerIdentity(int n);
IntegerArray IntegerRange(int start, int stop, int stride);
IntegerArray IntegerAddInto(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerAdd(IntegerArray a, IntegerArray b);
IntegerArray IntegerSubInto(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerSub(IntegerArray a, IntegerArray b);
IntegerArray IntegerScaleInto(IntegerArray res, IntegerArray a, int s);
IntegerArray IntegerScale(IntegerArray a, int s);
IntegerArray IntegerNegateInto(IntegerArray res, IntegerArray a);
IntegerArray IntegerNegate(IntegerArray a);
int IntegerSum(IntegerArray a);      // empty: 0
int IntegerSumAbs(IntegerArray a);   // empty: 0
int IntegerProduct(IntegerArray a);  // empty: 1
int IntegerMax(IntegerArray a);      // empty: -2147483648
int IntegerMin(IntegerArray a);      // empty: 2147483647
int IntegerScalarProduct(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatMulInto(IntegerArray res, IntegerArray a, IntegerArray b);
IntegerArray IntegerMatMul(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatVecInto(IntegerArray res, IntegerArray m, IntegerArray v);
IntegerArray IntegerMatVec(IntegerArray m, IntegerArray v);
IntegerArray IntegerVecMatInto(IntegerArray res, IntegerArray v, IntegerArray m);
IntegerArray IntegerVecMat(IntegerArray v, IntegerArray m);
IntegerArray IntegerMatrixPower(IntegerArray a, int n);
IntegerArray IntegerCross(IntegerArray x, IntegerArray y);
IntegerArray IntegerSkew(IntegerArray x);
// Modelica integer(x): x rounded down (NaN gives 0, values beyond the int
// range its nearest end).
int integerOf(double x);
// Edge test of a when-clause over a Boolean vector: an element fires when it
// is true, flag is set, eval allows it; it may fire again only after being
// false. Gives 1 when any element fired in this call and then sets *fired.
int IntegerWhen(IntegerArray cond, IntegerArray eval, IntegerArray state, int flag, int *fired);
IntegerArray BooleanNot(IntegerArray a);
IntegerArray BooleanAnd(IntegerArray a, IntegerArray b);
IntegerArray BooleanOr(IntegerArray a, IntegerArray b);

// ==== String family ================================================================
// Elements are text pointers; the texts are shared, never copied.
int StringSize(StringArray a, int i);
IntegerArray StringSizes(StringArray a);
StringArray StringAlloc(int ndims, ...);
StringArray StringAllocArgs(int n, va_list ap);
StringArray StringAllocMatrix(int rows, int cols);
StringArray StringAllocVector(int n);
StringArray StringAllocLike(StringArray a);
StringArray StringFill(const char *value, int n, ...);
StringArray StringFillArray(StringArray a, int n, ...);
StringArray StringArrayOf(int n, ...);      // n StringArray records
StringArray StringVectorOf(int n, ...);     // n const char * values
StringArray StringPromoteScalar(const char *x, int n);
StringArray StringCopy(StringArray a);
StringArray StringView(const char **data, int ndims, ...);
StringArray StringVector(StringArray a);
StringArray StringMatrix(StringArray a);
const char *StringScalar(StringArray a);
const char *StringElement(StringArray a, ...);
StringArray StringSetElement(const char *value, StringArray a, ...);
void StringAssign(StringArray dst, StringArray src);
StringArray StringSetAll(StringArray a, const char *value);
void StringPrint(StringArray a);
StringArray StringReverseDims(StringArray a);
StringArray StringSubscript(StringArray a, ...);
void StringSubscriptAssign(StringArray a, StringArray out, ...);
StringArray StringCat(int k, int n, ...);
StringArray StringPromote(StringArray a, int n);
StringArray StringTranspose(StringArray a);
StringArray StringSymmetric(StringArray a);

// ==== arrays of records ==============================================================
// a is a word array whose last size counts the 8-byte words of one record;
// byteOffset locates the component within a record.
RealArray RealFieldSlice(RealArray a, int64_t byteOffset);
IntegerArray IntegerFieldSlice(RealArray a, int64_t byteOffset);
StringArray StringFieldSlice(RealArray a, int64_t byteOffset);
RealArray RealRecordSlice(RealArray a, int64_t byteOffset);
IntegerArray IntegerRecordSlice(RealArray a, int64_t byteOffset);
StringArray StringRecordSlice(RealArray a, int64_t byteOffset);
int RecordArraySize(RealArray a, int i);
// A view of block b (0-based) of a after its first k dimensions.
RealArray RecordArrayElement(int k, int b, RealArray a);

// ==== argument-list forms and the Non constructors ===================================
// n ints from an argument list as a new sizes vector (work memory / Non memory).
int32_t *sizesFromArgs(int n, va_list ap);
int32_t *sizesFromArgsNon(int n, va_list ap);
RealArray RealAllocArgs(int n, va_list ap);
// Arrays in the process-wide memory that is never released.
RealArray RealAllocNon(int ndims, ...);
IntegerArray IntegerAllocNon(int ndims, ...);
StringArray StringAllocNon(int ndims, ...);
RealArray RealAllocArgsNon(int n, va_list ap);
IntegerArray IntegerAllocArgsNon(int n, va_list ap);
StringArray StringAllocArgsNon(int n, va_list ap);

// ---- String() of an enumeration value ----------------------------------------
// names: a vector of names (ndims 1); value counts from 1.
const char *EnumToString(int value, int leftJustified, int minimumLength, StringArray names);

// ==== Views with their sizes as arguments, inline ===================================
// RealView, IntegerView and IntegerFromRealData called with as many sizes as
// the rank says (every call of model code): the size words (and the integers)
// are taken from the calling thread's context inline, so that model code
// reaches the context through its own thread-local access rather than through
// two runtime calls that each look it up again. Same allocations, checks and
// errors as the argument-list forms above; a call whose rank differs from its
// number of sizes goes to those forms.
namespace array_views {
// The size words of a view of the given rank, written from the sizes.
template <class... Sizes>
inline int32_t *sizeWords(ThreadContext *c, int ndims, Sizes... sizes) {
    int32_t *d = allocSizes(c, ndims);
    [[maybe_unused]] int i = 0;
    if (d) ((d[i++] = static_cast<int32_t>(sizes)), ...);
    return d;
}
}  // namespace array_views

template <class... Sizes>
inline RealArray RealView(double *data, int ndims, Sizes... sizes) {
    if (ndims != static_cast<int>(sizeof...(Sizes)))
        return static_cast<RealArray (*)(double *, int, ...)>(RealView)(data, ndims, static_cast<int>(sizes)...);
    return RealArray{ndims, array_views::sizeWords(threadContext(), ndims, sizes...), data};
}

template <class... Sizes>
inline IntegerArray IntegerView(int32_t *data, int ndims, Sizes... sizes) {
    if (ndims != static_cast<int>(sizeof...(Sizes)))
        return static_cast<IntegerArray (*)(int32_t *, int, ...)>(IntegerView)(data, ndims, static_cast<int>(sizes)...);
    return IntegerArray{ndims, array_views::sizeWords(threadContext(), ndims, sizes...), data};
}

template <class... Sizes>
inline IntegerArray IntegerFromRealData(const double *data, int ndims, Sizes... sizes) {
    if (ndims != static_cast<int>(sizeof...(Sizes)))
        return static_cast<IntegerArray (*)(const double *, int, ...)>(IntegerFromRealData)(
            data, ndims, static_cast<int>(sizes)...);
    ThreadContext *c = threadContext();
    int32_t *d = array_views::sizeWords(c, ndims, sizes...);
    IntegerArray r{ndims, d, nullptr};
    // The element count wraps in 32 bits as SizesProduct does.
    uint32_t count = 1;
    ((count *= static_cast<uint32_t>(static_cast<int32_t>(sizes))), ...);
    const int n = static_cast<int32_t>(count);
    if (d || ndims == 0) r.data = allocIntegers(c, n);
    for (int k = 0; k < n && r.data; ++k) r.data[k] = truncateToInt32(data[k]);
    return r;
}
