// Writer of matrix files: creates a text ("#1") or MATLAB version 4 binary
// file with an optional class matrix "Aclass", writes whole matrices and
// grows a last matrix row by row so that the file stays readable after every
// row. Prints and raises nothing: results are small codes, the failure text
// is left in amatErrorMessage().
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/amat_matrix.h"

enum : int32_t { binNormal = 0, binTrans = 1 };

struct AmatPutFile {
    char *fileName;        // heap copy; null when writing to standard output
    FILE *stream;          // null: closed
    int32_t format;        // 0 text, 1 binary
    int32_t bstruct;       // binTrans or binNormal
    int32_t isFile;        // 1 for a named file, 0 for standard output
    // the matrix being written row by row
    int32_t rowHeader[5];  // binary header: type word, mrows, ncols, imagf, namlen
    char *rowName;
    long headerPos;        // where its header (binary) or dimensions (text) stand
    int32_t rowType;       // realMatrix or doubleMatrix
    int32_t rowColumns;
    int32_t rowsWritten;
};

// 0 success; 1 failure (handle closed); 4 null handle. A null or empty file
// name writes to standard output.
int amatPutOpen(const char *fileName, int format, int bstruct, const char *className, const char *version,
                const char *description, AmatPutFile *file);
int amatPutMatrix(AmatPutFile *file, Amatrix matrix);
int amatPutMatrixAnnotated(AmatPutFile *file, Amatrix matrix, const char *comment, char **rowAnnotations,
                           int indent);
int amatPutMatrixPadded(AmatPutFile *file, Amatrix matrix, char pad);
// 0 success; 1 write failure or unusable type; 4 null handle or name.
int amatPutMatrixEx(AmatPutFile *file, Amatrix matrix, const char *comment, char **rowAnnotations, int indent,
                    char pad);
// A file with one matrix and no class matrix. 0 success, 1 failure.
int amatPutSingleMatrix(const char *fileName, int format, Amatrix matrix);

// Row-wise writing of a last matrix (file opened with binTrans).
int amatPutRinit(AmatPutFile *file, const char *name, int ncol, int type);
int amatPutRrow(AmatPutFile *file, const float *row);
int amatPutRfinish(AmatPutFile *file);

// Closes a named file; standard output is only flushed, never closed.
void amatPutClose(AmatPutFile *file);

// Writes text, with escape: newline as "\n" and backslash as "\\".
int amatPutText(FILE *stream, const char *text, int newline, int escape);
