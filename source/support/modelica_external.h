// The external functions behind the Modelica standard library's file,
// directory, stream, string, environment and time utilities. Every text they
// return lives in the calling thread's character buffer; every error goes
// through ModelicaError/ModelicaFormatError and ends the evaluation (with no
// error trap armed the function reports and returns an empty result).
// Indices are 1-based like in Modelica.
#pragma once

#include <cstddef>

// Result of ModelicaInternal_stat.
enum : int { FILE_TYPE_NONE = 1, FILE_TYPE_REGULAR = 2, FILE_TYPE_DIRECTORY = 3, FILE_TYPE_SPECIAL = 4 };
// Result of ModelicaStrings_compare.
enum : int { COMPARE_LESS = 1, COMPARE_EQUAL = 2, COMPARE_GREATER = 3 };

extern "C" {
// ---- file system ------------------------------------------------------------
void ModelicaInternal_mkdir(const char *directoryName);
void ModelicaInternal_rmdir(const char *directoryName);
int ModelicaInternal_stat(const char *name);
void ModelicaInternal_rename(const char *oldName, const char *newName);
void ModelicaInternal_removeFile(const char *file);
void ModelicaInternal_copyFile(const char *oldFile, const char *newFile);
void ModelicaInternal_readDirectory(const char *directory, int nFiles, const char **files);
int ModelicaInternal_getNumberOfFiles(const char *directory);
const char *ModelicaInternal_fullPathName(const char *name);
// Creates a new empty file with a unique name and returns that name.
const char *ModelicaInternal_temporaryFileName(void);
void ModelicaInternal_chdir(const char *directoryName);
const char *ModelicaInternal_getcwd(int dummy);

// ---- streams -----------------------------------------------------------------
void ModelicaInternal_print(const char *string, const char *fileName);
int ModelicaInternal_countLines(const char *fileName);
void ModelicaInternal_readFile(const char *fileName, const char **string, size_t nLines);
const char *ModelicaInternal_readLine(const char *fileName, int lineNumber, int *endOfFile);
void ModelicaStreams_closeFile(const char *fileName);

// ---- strings -------------------------------------------------------------------
const char *ModelicaStrings_substring(const char *string, int startIndex, int endIndex);
int ModelicaStrings_length(const char *string);
int ModelicaStrings_compare(const char *string1, const char *string2, int caseSensitive);
int ModelicaStrings_skipWhiteSpace(const char *string, int i);
void ModelicaStrings_scanIdentifier(const char *string, int startIndex, int *nextIndex, const char **identifier);
void ModelicaStrings_scanInteger(const char *string, int startIndex, int unsignedNumber, int *nextIndex,
                                 int *integerNumber);
void ModelicaStrings_scanReal(const char *string, int startIndex, int unsignedNumber, int *nextIndex,
                              double *number);
void ModelicaStrings_scanString(const char *string, int startIndex, int *nextIndex, const char **result);

// ---- environment, time, process ------------------------------------------------
void ModelicaInternal_getenv(const char *name, int convertToSlash, const char **content, int *exist);
void ModelicaInternal_setenv(const char *name, const char *value, int convertFromSlash);
void ModelicaInternal_getTime(int *ms, int *sec, int *min, int *hour, int *mday, int *mon, int *year);
int ModelicaInternal_getpid(void);
}

// ---- smooth transition between two values over -deltax < x < deltax ----------
double spliceStep(double x, double deltax);
double spliceStepDerivative(double x, double deltax, double dx, double ddeltax);
double spliceFunctionDerivative(double pos, double neg, double x, double deltax, double dpos, double dneg,
                                double dx, double ddeltax);
