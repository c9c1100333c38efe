// Reading a table matrix from a file (text tables and MAT files of versions 4
// and 5) and the built-in list of test tables. Each reader returns a new
// row-major matrix owned by the caller; a defect raises an error after the
// reader has released everything it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
double *loadTableFile(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount,
                      int32_t verbose);
double *loadTextTable(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount);
double *loadMatTable(const char *fileName, const char *tableName, size_t *rowCount, size_t *columnCount);
int32_t looksNumeric(const char *token);
void transposeInPlace(double *values, size_t rows, size_t columns);
int32_t usertab(const char *tableName, int32_t dimension, int32_t *dims, int32_t *columnWise, double **data);
}

// Reads one line into *buffer (grown as needed, line feed dropped): 0 when a
// line was read, -1 at end of file, -2 when the buffer cannot grow.
int nextTextLine(char **buffer, size_t *capacity, FILE *file);
