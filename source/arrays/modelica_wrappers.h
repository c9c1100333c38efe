// How compiled model code calls the Modelica external functions that have
// several outputs: each wrapper returns the outputs together, in order.
#pragma once

#include "arrays/arrays.h"

struct ReadLineResult {
    const char *string;
    int endOfFile;
};

struct GetenvResult {
    const char *content;
    int exist;
};

struct ScanIntegerResult {
    int nextIndex;
    int number;
};

struct ScanRealResult {
    int nextIndex;
    double number;
};

struct ScanTextResult {
    int nextIndex;
    const char *text;
};

ReadLineResult readLineWrapper(const char *fileName, int lineNumber);
// All lines of the file as a new vector.
StringArray readFileWrapper(const char *fileName);
GetenvResult getenvWrapper(const char *name, int convertToSlash);
// The names of the directory's nFiles entries as a new vector.
StringArray readDirectoryWrapper(const char *directory, int nFiles);
ScanIntegerResult scanIntegerWrapper(const char *string, int startIndex, int unsignedNumber);
ScanRealResult scanRealWrapper(const char *string, int startIndex, int unsignedNumber);
ScanTextResult scanStringWrapper(const char *string, int startIndex);
ScanTextResult scanIdentifierWrapper(const char *string, int startIndex);
void closeFileWrapper(const char *fileName);
