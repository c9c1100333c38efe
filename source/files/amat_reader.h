// Reader of matrix files: opens a text ("#1") or MATLAB version 4 binary
// file, checks its class matrix "Aclass" and reads its matrices in file
// order. Prints and raises nothing: results are small codes, the failure
// text is left in amatErrorMessage().
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/amat_matrix.h"

struct AmatGetFile {
    char *fileName;       // heap copy of the name given to amatGetOpen
    FILE *stream;         // null: no open file
    int32_t format;       // 0 text, 1 binary
    int32_t binTrans;     // 1: binary numeric matrices are stored transposed
    Amatrix classMatrix;  // the class matrix (rows heap texts, name constant)
    Amatrix header;       // header of the matrix being read
    int64_t fileSize;     // bytes in the file, -1 when unknown; bounds sizes read from it
    int32_t precision;    // binary: precision digit of the matrix being read
};

// 0 opened; 1 first matrix no text matrix; 2 not "Aclass"/"class" or other
// class; 3 other version; 4 null argument or the file ends in its head;
// 5 cannot open or read, no "#1", no storage, class matrix below 3 rows.
// Any non-zero result leaves the file closed. className "NoClass" reads no
// class matrix.
int amatGetOpen(const char *fileName, const char *className, const char *version, AmatGetFile *file);

// Reads the next matrix into m, which carries the request (name, nrow/ncol
// 0 any, n exactly n, -n at most n; type 0 as stored; data null: allocate).
// 0 read; 2 does not match the request; 3 the file ends before the next
// matrix (or inside the numbers of a text matrix); 4 any other failure.
// On failure m is unchanged and nothing allocated by the call remains.
int amatGetMatrix(AmatGetFile *file, Amatrix *m, int preferredType, int trimBlanks);
int amatGetMatrixDefault(AmatGetFile *file, Amatrix *m);

void amatGetClose(AmatGetFile *file);
