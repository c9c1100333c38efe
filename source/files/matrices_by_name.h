// Built-ins that read and write matrices of a matrix file by name, on the
// runtime's array records. Files are opened without a class; files written
// here are binary (MATLAB version 4), untransposed. Results live in the
// calling thread's work memory; every failure raises a model error (the
// file is closed first).
#pragma once

#include "files/amat_writer.h"
#include "arrays/arrays.h"

RealArray RealReadMatrix(const char *fileName, const char *matrixName, int rows, int cols);
IntegerArray readMatrixSize(const char *fileName, const char *matrixName);
// n x 2: name and "Integer", "Real" or "Unknown" per matrix, in file order.
StringArray readMatrixNames(const char *fileName);
RealArray RealReadArray(const char *fileName, const char *matrixName, int ndims);
IntegerArray IntegerReadArray(const char *fileName, const char *matrixName, int ndims);
StringArray StringReadArray(const char *fileName, const char *matrixName, int ndims);
double RealReadScalar(const char *fileName, const char *matrixName);
int IntegerReadScalar(const char *fileName, const char *matrixName);
const char *StringReadScalar(const char *fileName, const char *matrixName);

// 1 success, 0 failure. With append the file's other matrices are kept; the
// file is replaced only once the new one is complete.
int RealWriteMatrix(const char *fileName, const char *matrixName, RealArray matrix, int append);
// count groups of (const char *name, int type 1/3/4, int ndims, value):
// ndims 0 passes an int, a double or a text; otherwise a pointer to the
// IntegerArray, RealArray or StringArray record.
void writeMatrices(const char *fileName, int count, ...);
int writeSizeMatrix(AmatPutFile *file, int ndims, const int32_t *sizes, const char *name);

// Views of the block b (counted from 0) after dropping the first k sizes.
RealArray RealSubArray(int k, int b, RealArray a);
IntegerArray IntegerSubArray(int k, int b, IntegerArray a);
StringArray StringSubArray(int k, int b, StringArray a);
