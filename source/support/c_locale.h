// Number input and output and character classification in the "C" locale,
// whatever locale the process has set. One process-wide locale object,
// created on first use and released at unload.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <locale.h>

// Address of the locale handle (created on first use; null handle when the
// creation failed, the wrappers then use the current locale).
locale_t *cLocale();
void freeCLocale();

int sprintf_C(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
int snprintf_C(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int fprintf_C(FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
int vfprintf_C(FILE *file, const char *format, va_list args);
int vsnprintf_C(char *buffer, size_t size, const char *format, va_list args);
int fscanf_C(FILE *file, double *value);       // " %lg"
int fscanfFloat_C(FILE *file, float *value);   // " %g"
int sscanf_C(const char *text, const char *format, ...) __attribute__((format(scanf, 2, 3)));

int isspace_C(int c);
int isalnum_C(int c);
int isalpha_C(int c);
int isdigit_C(int c);
int islower_C(int c);
int isupper_C(int c);
int toupper_C(int c);
int tolower_C(int c);
double atof_C(const char *text);
int atoi_C(const char *text);
long atol_C(const char *text);
int stricmp_C(const char *a, const char *b);
