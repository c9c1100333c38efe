// Helpers shared by the equation parts: statement bookkeeping for error
// traces, the two-operand extremes of generated max/min chains, checked
// arithmetic with operand texts, assertion messages and range copies.
#pragma once

#include <cstdint>

#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"
#include "support/strings.h"

namespace korbisan2 {

// Names the statement in error traces while it calls compiled or table
// functions; endStatement clears the trace again. The text is a constant
// and stands whole: the reporter cuts a long one when it prints the trace.
inline void beginStatement(const char *text) {
    ThreadContext *context = threadContext();
    context->statementEntry.name = text;
    context->statementEntry.next = nullptr;
    context->functionStack = &context->statementEntry;
    context->functionFlag = 0;
}
inline void endStatement() {
    ThreadContext *context = threadContext();
    context->functionStack = nullptr;
    context->functionFlag = 0;
}

// max(a, b) is a only when a > b; min(a, b) is a only when b > a: with a NaN
// operand both fall to the second operand.
inline double max2(double a, double b) { return a > b ? a : b; }
inline double min2(double a, double b) { return b > a ? a : b; }

// String(x) of the model's messages: six significant digits, left justified.
inline const char *realText(double x) { return RealToStringDefault(x, 1, 0); }

// W[to .. to+n-1] := source[from .. from+n-1], element by element upwards.
inline void copyRange(double *W, int to, const double *source, int from, int n) {
    for (int i = 0; i < n; ++i) W[to + i] = source[from + i];
}

// W[a..b] := source[c..d], written with both ends as the equations give
// them; the build refuses ranges of different lengths.
#define K2_COPY(W, a, b, source, c, d)                                        \
    do {                                                                       \
        static_assert((b) - (a) == (d) - (c) && (b) >= (a), "copy ranges differ"); \
        ::korbisan2::copyRange(W, a, source, c, (b) - (a) + 1);                \
    } while (0)

// A sensor time constant below 1e-10 means no heat-transfer delay: its
// inverse is 0 rather than a huge number.
inline double inverseTimeConstant(double tau, const char *text) { return tau < 1e-10 ? 0 : reciprocal(tau, text); }

// The eight corner points of the two operational envelopes scaled to
// -70 .. 70, each a checked division with its operand texts.
void scaleEnvelopeCorners(const double *DP, double *W);

// anyTrue of Boolean values the model holds as 0/1 doubles in W: the answer
// of Modelica.Math.BooleanVectors.anyTrue, without an Integer array of them
// in work memory (the call cannot fail).
inline bool anyFlagTrue(const double *flags, int n) {
    for (int i = 0; i < n; ++i)
        if (flags[i] != 0) return true;
    return false;
}

// Truncation of a W value to int as the model's int(x) does.
inline int32_t toInt(double x) { return truncateToIndefiniteInt32(x); }

}  // namespace korbisan2
