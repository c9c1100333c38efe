// Values of the 1-D and 2-D table objects, the interval search and nearly-equal
// test all tables share, and the spline builders run once at construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/table_objects.h"

extern "C" {
int32_t tableNearlyEqual(double a, double b);
// Interval r with v_r <= x < v_(r+1) inside the range, 0 below, n-2 from the end on.
size_t searchRowInterval(const double *values, size_t n, size_t stride, size_t hint, double x);
size_t searchColumnInterval(const double *values, size_t n, size_t hint, double x);

// New arrays of (rowCount-1)*outputCount segments, null when memory runs out.
SplineSegment *akimaCoefficients(const double *table, size_t rowCount, size_t columnCount,
                                 const int32_t *columns, size_t outputCount);
SplineSegment *fritschButlandCoefficients(const double *table, size_t rowCount, size_t columnCount,
                                          const int32_t *columns, size_t outputCount);
SplineSegment *steffenCoefficients(const double *table, size_t rowCount, size_t columnCount,
                                   const int32_t *columns, size_t outputCount);
BicubicPatch *akimaPatches(const double *table, size_t rowCount, size_t columnCount);

double table1DValue(ExternalCombiTable1D *object, int32_t icol, double u);
double table2DValue(ExternalCombiTable2D *object, double u1, double u2);
// First and last abscissa of a time or 1-D table (either record starts alike).
double tableFirstAbscissa(const void *object);
double tableLastAbscissa(const void *object);
void table2DUmin(const ExternalCombiTable2D *object, double *result);
void table2DUmax(const ExternalCombiTable2D *object, double *result);
}

// Brings x into [lo, hi] of a periodic table in one step: a value above hi
// lands in (lo, hi], one below lo in [lo, hi), one inside stays.
double wrapIntoPeriod(double x, double lo, double hi);
