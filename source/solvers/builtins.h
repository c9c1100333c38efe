// Built-in operators and checked arithmetic of generated model code. Errors
// are model errors: they print through the reporter and leave the
// evaluation through the error trap.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

struct ModelData;
struct ExternalObjectSlot;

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

// x^n for an integer n, by repeated squaring: the model's integer powers
// (t^3 of every Hermite interpolation) are too frequent for pow. Inline, so
// that a literal n unrolls to plain multiplications. A negative n is
// 1/x^|n|, which gives pow's answers at zero (an infinity with pow's sign)
// and at infinities; n = 0 gives 1 for every x, NaN included. Where x^|n|
// leaves the normal range the reciprocal would overflow or lose digits that
// pow keeps, so pow answers those. No errors: like pow it never fails.
inline double powInt(double x, int32_t n) {
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double result = 1.0, square = x;
    for (;;) {
        if (m & 1u) result *= square;
        m >>= 1;
        if (m == 0) break;
        square *= square;
    }
    if (n >= 0) return result;
    if (!(std::fabs(result) >= DBL_MIN && std::fabs(result) <= DBL_MAX) && std::isfinite(x) && x != 0.0)
        return std::pow(x, static_cast<double>(n));
    return 1.0 / result;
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

ExternalObjectSlot *getExternalObjectTable();
int currentEventEvaluation();
const char *resourcesDirectoryQuery();
