// Named two-dimensional matrices of matrix files (text "#1" files and
// MATLAB version 4 binary files): the matrix record, its type codes and the
// message text that every failing matrix-file operation leaves behind.
#pragma once

#include <cstdint>

// Type codes of Amatrix::type.
enum : int32_t {
    voidMatrix = 0,       // none; in a read request: the type the file has
    integerMatrix = 1,    // int32 block, column-major
    realMatrix = 2,       // float block, column-major
    doubleMatrix = 3,     // double block, column-major
    charMatrix = 4,       // nrow pointers to zero-terminated row texts
    realRowMatrix = 5,    // nrowMax row pointers, rows of ncol floats
    doubleRowMatrix = 6,  // nrowMax row pointers, rows of ncol doubles
};

struct Amatrix {
    char *name;           // null: not given (in a request: any name)
    int32_t nrow;
    int32_t ncol;         // charMatrix: length of the longest row
    int32_t type;
    void *data;           // laid out by type; null: none
    // row matrices only
    int32_t nrowMax;      // row-pointer slots in data
    int32_t nrowRead;     // rows read so far
};

// Size of the message buffer: the longest message inserts a few texts cut at
// 400 characters each.
enum { AMAT_MESSAGE_SIZE = 4096 };

// Text of the last failure of a matrix-file operation on the calling thread
// ("No message." before the first). Each thread has its own, so concurrent
// readers never mix their texts. The text lies in the thread's text buffer
// (threadTextBuffer).
const char *amatErrorMessage();

// Formats the text amatErrorMessage() then gives (bounded, "C" locale).
void amatSetMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

void amatInitMatrix(Amatrix *m);
// Stores the values; the pointers are taken over, not copied.
void amatSetMatrix(char *name, int32_t nrow, int32_t ncol, int32_t type, void *data, Amatrix *m);
// Frees the name, the rows and the data; leaves the record zeroed.
void amatFreeMatrix(Amatrix *m);
// Frees n texts and then the pointer array.
void amatFreeStrings(char **texts, int32_t n);
// "integer", "real", "double", "char" or "unknown" for a stored type code.
const char *amatTypeWord(int32_t type);
