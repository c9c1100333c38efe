// The utility functions that Modelica external code (table objects, the file
// and string functions, compiled model functions) calls to report and to
// allocate strings. Messages and warnings become pending log text of the
// instance in evaluation; errors go through the central reporter and end the
// evaluation at the innermost error trap (with no trap armed they report and
// return, like every raise of this runtime); strings come from the thread's
// character buffer and are never freed by the caller.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
void ModelicaMessage(const char *string);
void ModelicaFormatMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ModelicaVFormatMessage(const char *format, va_list args);
void ModelicaWarning(const char *string);
void ModelicaFormatWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ModelicaVFormatWarning(const char *format, va_list args);
void ModelicaError(const char *string);
void ModelicaFormatError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ModelicaVFormatError(const char *format, va_list args);
char *ModelicaAllocateString(size_t len);
char *ModelicaAllocateStringWithErrorReturn(size_t len);
}
