// Built-in operators and checked arithmetic of generated model code. Errors
// are model errors: they print through the reporter and leave the
// evaluation through the error trap.
#pragma once

#include <cmath>
#include <cstdint>

#include "modeldata/model_data.h"
#include "support/thread_context.h"

double homotopy(double actual, double simplified, ModelData *md);

// The reporting functions raise a model error. With an error trap armed on
// the thread (every evaluation) they do not return; without one the reporter
// returns and they give the IEEE result of the failed operation, so that they
// can stand in an expression: d != 0 ? n / d : reportDivisionByZero(...).
double reportDivisionByZero(const char *numeratorText, double numerator, const char *denominatorText,
                            double denominator);
double reportReciprocalByZero(const char *denominatorText, double denominator);
double reportDomainError(const char *argumentText, double value, const char *functionName);
double reportPowerError(const char *baseText, double base, const char *exponentText, double exponent);
double checkedPower(double base, const char *baseText, double exponent, const char *exponentText);

// a * b as hi + lo exactly (Dekker's product, no fused multiply-add needed),
// while the factors and the product stay well inside the normal range.
inline void exactProduct(double a, double b, double &hi, double &lo) {
    constexpr double split = 134217729.0;  // 2^27 + 1
    const double ca = split * a, ah = ca - (ca - a), al = a - ah;
    const double cb = split * b, bh = cb - (cb - b), bl = b - bh;
    hi = a * b;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

// x^n for an integer n. The model's integer powers (t^3 of every Hermite
// interpolation, r_N^3 of the pump power) are too frequent for pow, yet
// their results decide switchings: so a small power is multiplied out by
// repeated squaring in double-double arithmetic and rounded once at the end,
// which gives pow's correctly rounded result rather than one that differs
// in the last bits after each rounded multiplication. Negative exponents,
// large ones and x near the ends of the range (zero, infinities, NaN,
// results that could leave the normal range) go to pow, whose answers stay
// those of the platform. No errors: like pow it never fails.
inline double powInt(double x, int32_t n) {
    const double magnitude = x < 0 ? -x : x;
    if (n < 0 || n > 64 || !(magnitude >= 0x1p-12 && magnitude <= 0x1p12))
        return std::pow(x, static_cast<double>(n));
    // An odd exponent starts from x itself: 1 * x in double-double arithmetic
    // is x with a zero low part, to the bit, so that product is not formed.
    uint32_t m = static_cast<uint32_t>(n);
    double resultHi = (m & 1u) ? x : 1.0, resultLo = 0.0, squareHi = x, squareLo = 0.0;
    for (m >>= 1; m != 0; m >>= 1) {
        double hi, lo;
        exactProduct(squareHi, squareHi, hi, lo);
        lo += 2.0 * squareHi * squareLo;
        squareHi = hi + lo;
        squareLo = lo - (squareHi - hi);
        if (m & 1u) {
            exactProduct(resultHi, squareHi, hi, lo);
            lo += resultHi * squareLo + resultLo * squareHi;
            resultHi = hi + lo;
            resultLo = lo - (resultHi - hi);
        }
    }
    return resultHi;
}

// Integer division truncated toward zero and its remainder (on doubles).
double div(double a, double b);
double rem(double a, double b);

int logDiscreteChange(const char *variableText, double value, double time);
int logValueReturnZero(const char *text, double value);

void reportSingularScalarSystem(const char *variableText, const char *numeratorText, const char *denominatorText,
                                double numerator, double denominator, int flags);
void warnSingularScalarSystem(const char *variableText, double value);

void terminate(const char *message);
void terminateWithoutMessage();

double cpuTimeSince(double *start, int elapsed);
double cpuTime();

double getMemory(double *memory, int shape1, int shape2);
int putMemory(int store, double *memory, int shape1, int shape2, double value);

int checkEnumValue(int value, int maximum, const char *context);

int shapeCode(const char *name);
int packColorCode(double red, double green, double blue, double specular);

// The table objects of the thread's current (or the default) block; null
// without either. Inline: model code looks its tables up in every
// evaluation, and there the thread-local read is a TLS descriptor's.
inline ExternalObjectSlot *getExternalObjectTable() {
    ModelData *md = currentOrDefaultModelData();
    return md ? mdExternalObjects(md) : nullptr;
}
int currentEventEvaluation();
const char *resourcesDirectoryQuery();
