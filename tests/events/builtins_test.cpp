/*
 * Tests the built-in functions that model code calls: homotopy blending, messages for division,
 * domain and power errors, integer powers checked against pow and against a quadruple-precision
 * product, truncating div and rem, singular scalar systems, terminate, memory helpers, enumeration
 * range checks, shape and colour codes, current-block accessors and CPU time. Most cases create a
 * TestModelData, which the accessors taking a null block read through. raisedError returns the
 * text a call raises, and logged and capturedLines inspect log output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "event_fixture.h"
#include "solvers/builtins.h"
#include "support/thread_context.h"

namespace {

// At lambda 1 homotopy returns the actual value and sets homotopyUsed; below 1 it blends
// lambda*actual + (1-lambda)*simplified, so at 0.25 the result is 1 + 6 = 7. At lambda 0 only the
// simplified value 8 remains.
TEST(Homotopy, ActualAtLambdaOneAndBlendBelow) {
    TestModelData m;
    EXPECT_EQ(homotopy(3.0, -5.0, m.md()), 3.0);
    EXPECT_EQ(m->homotopyUsed, 1);
    m->homotopyLambda = 0.25;
    EXPECT_EQ(homotopy(4.0, 8.0, m.md()), 0.25 * 4.0 + 0.75 * 8.0);
    m->homotopyLambda = 0.0;
    EXPECT_EQ(homotopy(4.0, 8.0, nullptr), 8.0);  // the thread's current block
}

// Messages put both expression texts in parentheses, then the values with trailing zeros dropped
// (2.5, 0). The reciprocal form uses "1.0" as the numerator text and 1 as its value, and raising
// sets terminateWord to 1.
TEST(CheckedDivision, DivisionByZeroMessages) {
    TestModelData m;
    EXPECT_EQ(raisedError([] { reportDivisionByZero("a+b", 2.5, "c-d", 0.0); }),
              "\nModel error - division by zero: (a+b) / (c-d) = (2.5) / (0)\n");
    EXPECT_EQ(raisedError([] { reportReciprocalByZero("valve.kv0", 0.0); }),
              "\nModel error - division by zero: (1.0) / (valve.kv0) = (1) / (0)\n");
    EXPECT_EQ(m->terminateWord, 1);
}

// An expression text of 500 characters appears cut to its first 400.
TEST(CheckedDivision, LongTextsAreCut) {
    TestModelData m;
    const std::string longText(500, 'x');
    const std::string error = raisedError([&] { reportDivisionByZero(longText.c_str(), 1.0, "d", 0.0); });
    EXPECT_EQ(error, "\nModel error - division by zero: (" + std::string(400, 'x') + ") / (d) = (1) / (0)\n");
}

TEST(DomainError, Message) {
    TestModelData m;
    EXPECT_EQ(raisedError([] { reportDomainError("1/valve.kv0", -2.0, "Modelica.Math.log"); }),
              "\nModel error - Modelica.Math.log (1/valve.kv0) = Modelica.Math.log (-2)\n");
}

// 0^0, 0 to a negative power and a negative base with a non-integer exponent raise an error; every
// other case gives its value, including NaN^0 = 1 as pow does.
TEST(CheckedPower, ValuesAndErrors) {
    TestModelData m;
    struct Case {
        double a, b;
        bool error;
        double value;
    } cases[] = {
        {0.0, 0.0, true, 0},       {0.0, -1.0, true, 0},         {-8.0, 1.0 / 3.0, true, 0},
        {-2.0, 3.0, false, -8.0},  {0.0, 2.0, false, 0.0},       {2.0, 0.5, false, std::sqrt(2.0)},
        {-2.0, -2.0, false, 0.25}, {NAN, 0.0, false, 1.0},       {4.0, 0.0, false, 1.0},
    };
    for (const auto &c : cases) {
        double r = 0.0;
        const std::string error = raisedError([&] { r = checkedPower(c.a, "x", c.b, "y"); });
        if (c.error) {
            char expected[200];
            std::snprintf(expected, sizeof expected, "\nModel error - power: (x) ^ (y) = (%g) ^ (%g)\n", c.a, c.b);
            EXPECT_EQ(error, expected);
        } else {
            EXPECT_EQ(error, "") << c.a << "^" << c.b;
            EXPECT_EQ(r, c.value) << c.a << "^" << c.b;
        }
    }
    EXPECT_EQ(powInt(-2.0, 3), -8.0);
}

// Same value, zero sign and NaN-ness included.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Where pow answers (negative and large exponents, zeros, infinities, NaN,
// values near the ends of the range) or the result is exact, the integer
// power gives pow's result.
TEST(IntegerPower, SpecialValuesAsPow) {
    // Through sameDouble, signed zeros must agree, for example (-0)^-1 = -inf but (-0)^-2 = +inf.
    const double inf = INFINITY;
    struct Case {
        double x;
        int32_t n;
    } cases[] = {
        {0.0, -1},    {-0.0, -1},        {-0.0, -2},        {0.0, 0},     {NAN, 0},         {NAN, 2},
        {NAN, -1},    {inf, -1},         {-inf, -1},        {-inf, 3},    {-inf, 2},        {inf, 0},
        {1e200, -2},  {1e-160, -2},      {2.0, -1074},      {2.0, -1075}, {2.0, 1024},      {-2.0, 1023},
        {0.5, INT32_MIN}, {-1.0, INT32_MIN}, {-1.0, INT32_MAX}, {-2.0, 3}, {3.0, 2},         {0.5, -3},
        {1.7, -2},    {1e-5, 3},         {1e5, 3},          {-0.0, 3},    {1e-200, 2},      {1e-160, 2},
    };
    for (const Case &c : cases)
        EXPECT_PRED2(sameDouble, powInt(c.x, c.n), std::pow(c.x, static_cast<double>(c.n))) << c.x << "^" << c.n;
}

// Small powers are rounded once, from the exact product: the result is the
// correctly rounded x^n (the product in quadruple precision, rounded to
// double, stands for it), where multiplying in doubles rounds at every
// factor and misses it for about a quarter of the cubes.
TEST(IntegerPower, SmallPowersRoundedOnce) {
    const int32_t exponents[] = {2, 3, 4, 5, 7, 10, 33, 64};
    for (int32_t n : exponents) {
        int mismatches = 0;
        for (int k = 0; k < 4000; ++k) {
            // 4000 bases of alternating sign, with magnitudes from about 0.001 to 5.7 as k grows.
            const double x = (k % 2 ? -1 : 1) * (0.001 + 1.7 * std::sin(0.37 * k) * std::sin(0.37 * k) + 1e-3 * k);
            // __float128 is a compiler extension; the n-fold product is formed in it and rounded
            // to double once.
            __float128 exact = 1;
            for (int32_t i = 0; i < n; ++i) exact *= x;
            if (powInt(x, n) != static_cast<double>(exact)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << "x^" << n;
    }
}

// The integer power as it was before odd exponents started from x: every
// exponent multiplied out from 1 in double-double arithmetic.
double powIntFromOne(double x, int32_t n) {
    // Exponents outside 0..64, magnitudes outside [2^-12, 2^12] and NaN (every comparison false)
    // go to pow.
    const double magnitude = x < 0 ? -x : x;
    if (n < 0 || n > 64 || !(magnitude >= 0x1p-12 && magnitude <= 0x1p12))
        return std::pow(x, static_cast<double>(n));
    // Binary exponentiation on pairs of a high part and a correction: for n = 5 (binary 101) the
    // result takes x, the square runs through x^2 and x^4, and the result takes x^4.
    double resultHi = 1.0, resultLo = 0.0, squareHi = x, squareLo = 0.0;
    for (uint32_t m = static_cast<uint32_t>(n);;) {
        if (m & 1u) {
            double hi, lo;
            // The cross terms add the low parts' share; hi + lo is then renormalised so resultLo
            // keeps what resultHi rounded off.
            exactProduct(resultHi, squareHi, hi, lo);
            lo += resultHi * squareLo + resultLo * squareHi;
            resultHi = hi + lo;
            resultLo = lo - (resultHi - hi);
        }
        m >>= 1;
        if (m == 0) break;
        double hi, lo;
        exactProduct(squareHi, squareHi, hi, lo);
        // Squaring adds the cross term 2*hi*lo and drops lo*lo.
        lo += 2.0 * squareHi * squareLo;
        squareHi = hi + lo;
        squareLo = lo - (squareHi - hi);
    }
    return resultHi;
}

// Copying the bytes with memcpy avoids aliasing problems and lets NaN payloads, signs and zeros
// compare exactly.
uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Starting an odd power from x instead of 1 * x changes no bit: the edges of
// the multiplied-out range and beyond, signs, zeros, infinities, NaN,
// subnormals, every exponent from below zero to past the limit, and bases
// whose low bits make the first product's low part matter if it were not
// zero.
TEST(IntegerPower, OddExponentsStartingFromXSameBitsAsFromOne) {
    const double inf = INFINITY;
    const double bases[] = {0.0, -0.0, inf, -inf, NAN, -NAN, 5e-324, -5e-324, 2.2250738585072009e-308,
                            0x1p-12, -0x1p-12, std::nextafter(0x1p-12, 0.0), std::nextafter(0x1p-12, 1.0),
                            0x1p12, -0x1p12, std::nextafter(0x1p12, inf), std::nextafter(0x1p12, 0.0),
                            1.0, -1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0),
                            0.1, -0.1, 1.0 / 3.0, -2.0 / 3.0, 1.7976931348623157e308, -1e300, 3.141592653589793,
                            -4095.999999999999, 1234.5678901234567, 0.9999999999999999, 1.0000000000000002};
    const int32_t exponents[] = {INT32_MIN, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 15, 31, 33, 63, 64, 65, 127,
                                 1023, 1024, 1025, INT32_MAX};
    for (double x : bases)
        for (int32_t n : exponents)
            EXPECT_EQ(bitsOf(powInt(x, n)), bitsOf(powIntFromOne(x, n))) << x << "^" << n;
    for (int k = 0; k < 20000; ++k) {
        // Exponents k%25-12 span -12..12, so magnitudes run from 2^-12 to 2^13, past the
        // multiplied-out range at the top. ASSERT stops at the first mismatch instead of reporting
        // thousands.
        const double x = (k % 2 ? -1 : 1) * std::ldexp(1.0 + std::sin(0.731 * k) * std::sin(0.731 * k), k % 25 - 12);
        for (int32_t n = 0; n <= 65; ++n) ASSERT_EQ(bitsOf(powInt(x, n)), bitsOf(powIntFromOne(x, n))) << x << "^" << n;
    }
}

// Quotients truncate toward zero and the remainder takes the sign of a, so a = q*b + r; for
// example -7 and 2 give -3 and -1.
TEST(DivRem, TruncateTowardZero) {
    struct Case {
        double a, b, q, r;
    } cases[] = {{-7, 2, -3, -1}, {7, 2, 3, 1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {6, 3, 2, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(div(c.a, c.b), c.q) << c.a << " " << c.b;
        EXPECT_EQ(rem(c.a, c.b), c.r) << c.a << " " << c.b;
    }
}

// With 2 as the last argument the message is raised as an error; with 1 it is only logged, in a
// longer form. The warning logs the minimum-norm message.
TEST(ScalarSystem, SingularMessages) {
    TestModelData m;
    EXPECT_EQ(raisedError([] { reportSingularScalarSystem("der(y)", "u-d", "T", 1.5, 0.0, 2); }),
              "Error: Singular inconsistent scalar system for der(y) = (u-d)/(T) = 1.5/0");
    capturedLines().clear();
    reportSingularScalarSystem("x", "b", "a", 1.0, 0.0, 1);
    EXPECT_TRUE(logged("Error: Scalar system is always singular, it may be possible to evaluate parameters to avoid "
                       "this, for x = (b)/(a) = 1/0"));
    warnSingularScalarSystem("x", 0.0);
    EXPECT_TRUE(logged("Singular scalar system. Using minimum norm solution for x = 0\n"));
}

// terminate sets terminateWord to -999 and logs the success line and the reason; while the word
// stays set, a further call logs nothing. terminateWithoutMessage sets -998.
TEST(Terminate, SecondCallLogsNothing) {
    TestModelData m;
    terminate("tank empty");
    EXPECT_EQ(m->terminateWord, -999);
    EXPECT_TRUE(logged("Simulation successfully terminated"));
    EXPECT_TRUE(logged("tank empty"));
    capturedLines().clear();
    terminate("again");
    EXPECT_TRUE(capturedLines().empty());
    m->terminateWord = 0;
    terminateWithoutMessage();
    EXPECT_EQ(m->terminateWord, -998);
}

// With size arguments 1, 1 both helpers reject the memory as not a vector; with 2, 1 getMemory
// returns element 0, and putMemory stores 5 there only when its first argument is nonzero.
TEST(Memory, VectorCheckAndStore) {
    TestModelData m;
    double memory[2] = {4.0, 0.0};
    EXPECT_EQ(raisedError([&] { getMemory(memory, 1, 1); }), "Memory argument to getMemory must be a vector.");
    EXPECT_EQ(raisedError([&] { putMemory(1, memory, 1, 1, 3.0); }), "Memory argument to putMemory must be a vector.");
    EXPECT_EQ(getMemory(memory, 2, 1), 4.0);
    putMemory(0, memory, 2, 1, 5.0);
    EXPECT_EQ(memory[0], 4.0);
    putMemory(1, memory, 2, 1, 5.0);
    EXPECT_EQ(memory[0], 5.0);
}

// Values outside 1..maxEnumValue raise a message quoting the failed condition; a value in range is
// returned unchanged.
TEST(EnumValue, OutsideTheRangeFailsTheAssertion) {
    TestModelData m;
    for (int v : {0, 4}) {
        EXPECT_EQ(raisedError([&] { checkEnumValue(v, 3, "Integer to enumeration"); }),
                  "  Integer to enumeration\n  Failed condition: toConvert >= 1 && toConvert <= maxEnumValue\n");
    }
    EXPECT_EQ(checkEnumValue(3, 3, "c"), 3);
}

// Known names map to fixed codes ("tire" and "tyre" both 112), a numeric text n gives 200 + n
// ("7abc" gives 207), and an unknown or differently cased name, an empty text or a null pointer
// gives 200.
TEST(ShapeCode, NamesAndNumbers) {
    struct Case {
        const char *name;
        int code;
    } cases[] = {{"box", 101}, {"pipecylinder", 110}, {"tire", 112}, {"tyre", 112}, {"12", 212},
                 {"Box", 200}, {"", 200},             {"7abc", 207}};
    for (const auto &c : cases) EXPECT_EQ(shapeCode(c.name), c.code) << c.name;
    EXPECT_EQ(shapeCode(nullptr), 200);
}

TEST(PackColorCode, ClampedParts) {
    EXPECT_EQ(packColorCode(1, 0.5, 0, 1), 9949009);
    // A negative part and a NaN part do not fail: the result is still a packed code, 9900009.
    EXPECT_EQ(packColorCode(2, -1, NAN, 5), 99 * 100000 + 9);
}

TEST(CurrentModelData, AccessorsReadTheBoundBlock) {
    TestModelData m;
    m->eventEvaluation = 1;
    EXPECT_EQ(currentEventEvaluation(), 1);
    EXPECT_EQ(getExternalObjectTable(), mdExternalObjects(m.md()));
}

// The values are non-negative; the first call sets the start point that later calls measure from.
TEST(CpuTime, FirstCallFixesTheStart) {
    const double first = cpuTime();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(cpuTime(), 0.0);
    double start = 0.0;
    EXPECT_EQ(cpuTimeSince(&start, 0), start);
}

}  // namespace
