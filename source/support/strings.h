// Texts in the thread's character buffer and Modelica's String()
// conversions. Formatting uses the process's current locale.
#pragma once

#include <cstdint>


// Reserves len + 1 characters; raises "Room to allocate string" when they do
// not fit (a negative len included).
char *allocString(int len);
const char *concatString(const char *a, const char *b);

// Widths and precisions must be below 40; a negative width counts as 0, a
// negative precision as none given.
const char *RealToString(double x, int leftJustified, int minimumLength, int significantDigits);
const char *RealToStringDefault(double x, int leftJustified, int minimumLength);
const char *RealToStringWidth(double x, int minimumLength, int significantDigits);
// "%" + format applied to x; format may hold only flags (-+ #0), a width, a
// precision and one conversion of e E f F g G a A, else an error is raised.
const char *RealToStringFormat(double x, const char *format);
const char *IntegerToString(int i, int leftJustified, int minimumLength);
const char *IntegerToStringDigits(int i, int minimumLength, int digits);
const char *BooleanToString(int b, int leftJustified, int minimumLength);
// False, after raising "minwidth<40", when minimumLength is 40 or more.
bool stringWidthValid(int minimumLength);
// text padded with blanks to minimumLength (a null text counts as empty).
const char *paddedString(const char *text, int leftJustified, int minimumLength);
const char *nullToEmpty(const char *text);
