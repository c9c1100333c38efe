// Message layer of the solvers (padded texts with a length, a message type
// and values), the runtime's own log sink and the DSblock error texts.
// Type 0 reaches the host through logMessage; types 1 and 2 go to
// writeLogText, whose sinks are in RuntimeGlobals.
#pragma once

int writeMessage(unsigned type, const char *text);
int writeMessageText(unsigned type, const char *text, int len);
int logMessageText(const char *text, int len);
int writeMessageInteger(unsigned type, const char *text, const int *value, int len);
int logMessageInteger(const char *text, int value, int len);
int writeMessageReal(unsigned type, const char *text, const double *value, int len);
int logMessageReal(const char *text, double value, int len);
int writeMessageRealVector(unsigned type, const char *text, const double *values, const int *n, int len);
int writeMessageRealVectorIndented(unsigned type, const char *text, const double *values, const int *n,
                                   int len, int indent);
int logMessageRealVector(const char *text, const double *values, int n, int len);
// Copies at most min(len, room - 2) characters, stopping at a null, removes
// trailing blanks (keeping at least one character) and terminates; returns
// the length.
int copyTrimmedText(const char *text, int len, char *buffer, int room);
int writeLogText(unsigned type, const char *text);
int writeTypedMessage(unsigned type, const char *text);
int writeProgramText(const char *text);
int writeProgramTextLength(const char *text, int len);
const char *getProgramName();
void closeLogFiles(int mode);
// Expands the template of code (1001..1053, else the default text) with
// ints ("%d"), reals ("%e") and strings ("%s"; null-terminated when
// stringLength is 0, else fields of stringLength characters) and sends it
// with writeTypedMessage(type, ...).
void dserru_(int type, int code, const double *reals, const int *ints, const char *strings, int stringLength);
// The template of code (for tests and callers that format themselves).
const char *dsblockErrorTemplate(int code);
