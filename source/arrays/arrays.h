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

#include <cstdint>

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
IntegerArray IntegerView(int32_t *data, int ndims, ...);
RealArray RealVector(RealArray a);
RealArray RealMatrix(RealArray a);
double RealScalar(RealArray a);
double RealElement(RealArray a, ...);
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
int integerOf(double x);
RealArray RealFromInteger(IntegerArray a);
IntegerArray IntegerFromReal(RealArray a);
void RealCopyOut(double *dst, RealArray a);

// ---- String() of an enumeration value ----------------------------------------
// names: a vector of names (ndims 1); value counts from 1.
const char *EnumToString(int value, int leftJustified, int minimumLength, StringArray names);
