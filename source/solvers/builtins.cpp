// Built-in operators of generated model code: homotopy, checked division and
// power, domain errors, div and rem, scalar-equation messages, terminate, the
// processor-time and memory built-ins, enumeration checks, animation codes
// and accessors of the current ModelData.
#include "solvers/builtins.h"

#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modeldata/model_data.h"
#include "support/messages.h"
#include "support/simulator_services.h"
#include "support/thread_context.h"

// Blends the two expressions by the instance's homotopyLambda: lambda 0.25, actual 4 and
// simplified 0 give 1. It marks the instance as having used homotopy. Without any instance, bound
// or default, it returns actual unblended.
double homotopy(double actual, double simplified, ModelData *md) {
    if (!md) md = currentOrDefaultModelData();
    if (!md) return actual;
    md->homotopyUsed = 1;
    const double lambda = md->homotopyLambda;
    return lambda * actual + (1.0 - lambda) * simplified;
}

namespace {
// Null texts print as empty strings, so snprintf never receives a null for a %s.
const char *textOr(const char *text) { return text ? text : ""; }
}  // namespace

double reportDivisionByZero(const char *numeratorText, double numerator, const char *denominatorText,
                            double denominator) {
    // Each quoted text is cut at 400 characters, so both texts, the fixed words and two %g values
    // fit in the buffer.
    char message[1008];
    std::snprintf(message, sizeof message, "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
                  textOr(numeratorText), textOr(denominatorText), numerator, denominator);
    raiseError(message);
    // Reached only when raiseError returns; for example 1 / 0 yields +inf.
    return numerator / denominator;
}

// A reciprocal is reported as the division of "1.0" by the denominator.
double reportReciprocalByZero(const char *denominatorText, double denominator) {
    return reportDivisionByZero("1.0", 1.0, denominatorText, denominator);
}

double reportDomainError(const char *argumentText, double value, const char *functionName) {
    char message[1008];
    std::snprintf(message, sizeof message, "\nModel error - %s (%.400s) = %s (%g)\n", textOr(functionName),
                  textOr(argumentText), textOr(functionName), value);
    raiseError(message);
    // Reached only when raiseError returns; the failed function's result is NaN.
    return std::nan("");
}

double reportPowerError(const char *baseText, double base, const char *exponentText, double exponent) {
    char message[1008];
    std::snprintf(message, sizeof message, "\nModel error - power: (%.400s) ^ (%.400s) = (%g) ^ (%g)\n",
                  textOr(baseText), textOr(exponentText), base, exponent);
    raiseError(message);
    return std::pow(base, exponent);
}

// Traced cases: 0 ^ 2 goes to pow; 0 ^ 0 and 0 ^ -1 are reported; (-2) ^ 3 gives -8 through pow;
// (-2) ^ 0.5 is reported. A NaN base always goes to pow.
double checkedPower(double base, const char *baseText, double exponent, const char *exponentText) {
    if (base != 0.0 || std::isnan(base) || exponent > 0.0) {
        if (base >= 0.0 || std::isnan(base)) return std::pow(base, exponent);
        if (std::floor(exponent) == exponent) return std::pow(base, exponent);
    }
    return reportPowerError(baseText, base, exponentText, exponent);
}

// The quotient is truncated toward zero: div(-7, 2) takes -3.5 to -3, and rem(-7, 2) is -7 - (-6)
// = -1, with the sign of a.
double div(double a, double b) {
    const double q = a / b;
    return q >= 0.0 ? std::floor(q) : std::ceil(q);
}

double rem(double a, double b) { return a - div(a, b) * b; }

// Returns 1 so that the call can stand inside an expression of generated code.
int logDiscreteChange(const char *variableText, double value, double time) {
    char line[600];
    std::snprintf(line, sizeof line, "  Variable %.400s = %g at time %g", textOr(variableText), value, time);
    logMessage(line);
    return 1;
}

// Returns 0 for the same use inside an expression.
int logValueReturnZero(const char *text, double value) {
    logValue(textOr(text), value);
    return 0;
}

// Bit 0 of flags chooses the "always singular" wording, and bit 1 raises an error instead of only
// logging. Flags 3 therefore raises the "always singular" text.
void reportSingularScalarSystem(const char *variableText, const char *numeratorText, const char *denominatorText,
                                double numerator, double denominator, int flags) {
    const char *kind = (flags & 1) ? "Scalar system is always singular, it may be possible to evaluate parameters "
                                     "to avoid this,"
                                   : "Singular inconsistent scalar system";
    char message[1200];
    std::snprintf(message, sizeof message, "Error: %s for %.400s = (%.200s)/(%.200s) = %g/%g", kind,
                  textOr(variableText), textOr(numeratorText), textOr(denominatorText), numerator, denominator);
    if (flags & 2)
        raiseError(message);
    else
        logMessage(message);
}

void warnSingularScalarSystem(const char *variableText, double value) {
    char line[600];
    std::snprintf(line, sizeof line, "Singular scalar system. Using minimum norm solution for %.400s = %g\n",
                  textOr(variableText), value);
    logMessage(line);
}

// Only the first call logs: once the flag holds QIERR_TERMINATED, later calls return at once.
void terminate(const char *message) {
    int32_t *word = terminateFlag();
    if (*word == QIERR_TERMINATED) return;
    logMessage("Simulation successfully terminated");
    logMessage(textOr(message));
    *word = QIERR_TERMINATED;
}

// Sets a different code without logging and without checking the flag first.
void terminateWithoutMessage() { *terminateFlag() = QIERR_TERMINATE_SECOND; }

// With elapsed 0 it stores the raw clock reading into *start and returns it. Otherwise it returns
// the scaled difference from *start, or from 0 when start is null.
double cpuTimeSince(double *start, int elapsed) {
    const double clock = cpuClock();
    if (!elapsed) {
        if (start) *start = clock;
        return clock;
    }
    return 0.001 * (clock - (start ? *start : 0.0));
}

double cpuTime() {
    // Process-wide start of the processor-time built-in, fixed by the first
    // call of the process.
    static std::once_flag once;
    static double start = 0.0;
    bool first = false;
    // Only the thread that runs the lambda sees first set, so only the process's first call
    // returns the raw start reading.
    std::call_once(once, [&first] {
        start = cpuClock();
        first = true;
    });
    if (first) return start;
    return 0.001 * (cpuClock() - start);
}

double getMemory(double *memory, int shape1, int shape2) {
    // A 1x1 shape counts as a scalar and is rejected; any other shape uses element 0.
    if (shape1 == 1 && shape2 == 1) {
        raiseError("Memory argument to getMemory must be a vector.");
        return 0.0;
    }
    return memory ? memory[0] : 0.0;
}

int putMemory(int store, double *memory, int shape1, int shape2, double value) {
    if (shape1 == 1 && shape2 == 1) {
        raiseError("Memory argument to putMemory must be a vector.");
        return 0;
    }
    // The value is written only when store is nonzero.
    if (store && memory) memory[0] = value;
    return 0;
}

int checkEnumValue(int value, int maximum, const char *context) {
    // Values outside 1..maximum fail the assertion; the value is returned unchanged when it
    // returns.
    if (value <= 0 || value > maximum)
        assertCondition(0, "toConvert >= 1 && toConvert <= maxEnumValue", textOr(context));
    return value;
}

int shapeCode(const char *name) {
    static const struct {
        const char *name;
        int code;
    } shapes[] = {{"box", 101},      {"sphere", 102},    {"cylinder", 103},  {"cone", 104},
                  {"pipe", 105},     {"beam", 106},      {"wirebox", 107},   {"gearwheel", 108},
                  {"vector", 109},   {"pipecylinder", 110}, {"spring", 111}, {"tire", 112},
                  {"tyre", 112}};
    // Null gives 200, and unknown names give 200 plus their number: "5" gives 205, and a
    // non-numeric name gives 200.
    if (!name) return 200;
    for (const auto &shape : shapes)
        if (std::strcmp(name, shape.name) == 0) return shape.code;
    return 200 + std::atoi(name);
}

namespace {
int colorPart(double fraction, double scale, int maximum) {
    // Truncates into 0..maximum, and NaN gives 0: fraction 0.5 at scale 100 gives 49.5, which
    // truncates to 49.
    const double v = scale * fraction - 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= maximum) return maximum;
    return (int)v;
}
}  // namespace

int packColorCode(double red, double green, double blue, double specular) {
    // For example, 1, 0.5, 0, 1 gives 99, 49, 0 and 9, packed as 9949009.
    return colorPart(red, 100.0, 99) * 100000 + colorPart(green, 100.0, 99) * 1000 + colorPart(blue, 100.0, 99) * 10 +
           colorPart(specular, 10.0, 9);
}

int currentEventEvaluation() {
    // Returns 0 when no instance is bound and none is the default.
    ModelData *md = currentOrDefaultModelData();
    return md ? md->eventEvaluation : 0;
}
