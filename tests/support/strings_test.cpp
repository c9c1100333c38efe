// String() conversions and texts in the character buffer.
#include <gtest/gtest.h>

#include <string>

#include "logger_capture.h"
#include "arrays/arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Each test starts and ends with freeThreadWorkMemory, so string marks and buffers left by one
// test do not shift the pointer comparisons of another.
class Strings : public ::testing::Test {
protected:
    void SetUp() override { freeThreadWorkMemory(); }
    void TearDown() override { freeThreadWorkMemory(); }

    // Runs body under a trap; returns the error text ("" when none).
    template <class Body>
    std::string errorOf(Body body) {
        // Clearing first makes index 1 refer to the lines this body produced, not to lines from
        // earlier calls.
        capturedLines().clear();
        if (runWithErrorTrap(body) == 0) return "";
        // The error text is taken from the second captured line. A trap that fired with fewer than
        // two lines yields "<no message>", so the comparison fails visibly instead of indexing
        // past the end.
        return capturedLines().size() >= 2 ? capturedLines()[1].text : "<no message>";
    }
    BoundModelData bound;
};

// Builds the exact text of a raised condition that has an empty message line, e.g.
// failed("minwidth<40") gives "  \n  Failed condition: minwidth<40\n". Compare the allocation text
// below, where the first line carries "Room to allocate string".
std::string failed(const char *condition) { return std::string("  \n  Failed condition: ") + condition + "\n"; }

}  // namespace

TEST_F(Strings, RealToStringDefaultUsesSixSignificantDigits) {
    // Six significant digits: 123456789 rounds to 1.23457 and switches to exponent form; 0.0
    // prints as a bare "0".
    struct Case { double x; const char *text; } cases[] = {
        {0.1, "0.1"}, {1e-20, "1e-20"}, {123456789.0, "1.23457e+08"}, {-2.5, "-2.5"}, {0.0, "0"},
    };
    // Minimum width 0 means no padding, so the justification flag has no effect here.
    for (const Case &c : cases) EXPECT_STREQ(RealToStringDefault(c.x, 1, 0), c.text);
}

TEST_F(Strings, JustificationPadsToMinimumLength) {
    // The second argument chooses the side: 1 pads on the right, 0 on the left. "1.5" in width 10
    // gets seven spaces.
    EXPECT_STREQ(RealToString(1.5, 1, 10, 6), "1.5       ");
    EXPECT_STREQ(RealToString(1.5, 0, 10, 6), "       1.5");
    // Width 8 and three significant digits: "3.14" is four characters, so four leading spaces.
    EXPECT_STREQ(RealToStringWidth(3.14159265, 8, 3), "    3.14");
    EXPECT_STREQ(IntegerToString(42, 1, 5), "42   ");
    EXPECT_STREQ(IntegerToString(42, 0, 5), "   42");
    // Width 5 with at least 3 digits: 7 is zero-filled to "007" and then padded to five.
    EXPECT_STREQ(IntegerToStringDigits(7, 5, 3), "  007");
    EXPECT_STREQ(BooleanToString(1, 0, 6), "  true");
    EXPECT_STREQ(BooleanToString(0, 1, 7), "false  ");
}

TEST_F(Strings, WidthsAtTheLimitPassAndBeyondRaise) {
    // 39 is the largest accepted width; 40 raises. The precision and digit-count variants report
    // the shared condition "precision<40 && minwidth<40", while IntegerToString and
    // BooleanToString report only "minwidth<40".
    EXPECT_EQ(errorOf([] { RealToString(1.0, 0, 39, 39); }), "");
    EXPECT_EQ(errorOf([] { IntegerToString(1, 0, 39); }), "");
    EXPECT_EQ(errorOf([] { BooleanToString(1, 0, 39); }), "");
    const std::string real = failed("precision<40 && minwidth<40");
    EXPECT_EQ(errorOf([] { RealToString(1.0, 0, 40, 6); }), real);
    EXPECT_EQ(errorOf([] { RealToStringDefault(1.0, 0, 40); }), real);
    EXPECT_EQ(errorOf([] { RealToStringWidth(1.0, 3, 40); }), real);
    EXPECT_EQ(errorOf([] { IntegerToStringDigits(1, 3, 40); }), real);
    EXPECT_EQ(errorOf([] { IntegerToString(1, 0, 40); }), failed("minwidth<40"));
    EXPECT_EQ(errorOf([] { BooleanToString(1, 1, 40); }), failed("minwidth<40"));
}

TEST_F(Strings, NegativeWidthsAndPrecisionsAreBounded) {
    // Negative widths, even INT32_MIN, and a negative precision give the plain unpadded text, not
    // an error.
    EXPECT_STREQ(RealToString(2.5, 0, -1000000, 6), "2.5");
    EXPECT_STREQ(RealToString(2.5, 1, INT32_MIN, -7), "2.5");
    EXPECT_STREQ(IntegerToString(12, 0, -100000), "12");
    EXPECT_STREQ(BooleanToString(1, 0, -50), "true");
}

TEST_F(Strings, RealToStringFormatAcceptsOnlyRealFormats) {
    // The format is a printf real conversion without the '%'. "-+8.2e" yields "+5.00e-01", nine
    // characters, so width 8 adds no padding.
    EXPECT_STREQ(RealToStringFormat(3.14159, "10.3f"), "     3.142");
    EXPECT_STREQ(RealToStringFormat(0.5, "-+8.2e"), "+5.00e-01");
    EXPECT_STREQ(RealToStringFormat(1.0, "g"), "1");
    EXPECT_STREQ(RealToStringFormat(1.0, "a"), "0x1p+0");
    // Rejected: non-real conversions, trailing text, a leading '%', the empty string, a width or
    // precision with no conversion letter, length modifiers and '*'.
    for (const char *bad : {"d", "s", "n", "10.3fx", "%s", "", "5", ".3", "ld", "*f", "10.3Lf"}) {
        SCOPED_TRACE(bad);
        std::string text = errorOf([bad] { RealToStringFormat(1.0, bad); });
        EXPECT_NE(text.find("Invalid format"), std::string::npos) << text;
    }
    EXPECT_NE(errorOf([] { RealToStringFormat(1.0, nullptr); }), "");
    // A width of 99 is accepted; width 100, an eleven-digit width or precision 200 raise the same
    // condition "buf[99]=='\\0'", not another error.
    EXPECT_EQ(errorOf([] { RealToStringFormat(1.0, "99f"); }), "");
    EXPECT_EQ(errorOf([] { RealToStringFormat(1.0, "100f"); }), failed("buf[99]=='\\0'"));
    EXPECT_EQ(errorOf([] { RealToStringFormat(1.0, "99999999999f"); }), failed("buf[99]=='\\0'"));
    EXPECT_EQ(errorOf([] { RealToStringFormat(1.0, ".200f"); }), failed("buf[99]=='\\0'"));
}

TEST_F(Strings, EnumToStringChecksTheNamesVector) {
    const char *names[] = {"off", "on", "auto"};
    int32_t dims[] = {3};
    StringArray vector{1, dims, names};
    // The index is 1-based: 2 selects "on", which is left-justified to width 4 because the flag is
    // 1.
    EXPECT_STREQ(EnumToString(2, 1, 4, vector), "on  ");
    EXPECT_STREQ(EnumToString(3, 0, 0, vector), "auto");
    // The names must be one-dimensional and x must lie in 1..dims[0]; 0 and 4 fail, and so does a
    // two-dimensional array even with a valid x.
    const std::string condition = failed("names.ndims==1 && x>=1 && x<=names.dims[0]");
    EXPECT_EQ(errorOf([&] { EnumToString(0, 0, 0, vector); }), condition);
    EXPECT_EQ(errorOf([&] { EnumToString(4, 0, 0, vector); }), condition);
    StringArray matrix{2, dims, names};
    EXPECT_EQ(errorOf([&] { EnumToString(1, 0, 0, matrix); }), condition);
    EXPECT_EQ(errorOf([&] { EnumToString(1, 0, 40, vector); }), failed("minwidth<40"));
}

TEST_F(Strings, ConcatAndCharacterBufferLimits) {
    char *before = getStringMark();
    const char *empty = concatString("", "");
    EXPECT_STREQ(empty, "");
    // Even the empty result takes one character, its terminator, so the mark moves by exactly 1.
    EXPECT_EQ(getStringMark(), before + 1);
    EXPECT_STREQ(concatString("ab", "cd"), "abcd");
    // A null operand is treated as the empty string.
    EXPECT_STREQ(concatString(nullptr, "x"), "x");
    EXPECT_STREQ(nullToEmpty(nullptr), "");

    freeThreadWorkMemory();
    // From freshly freed memory, a length of 9998 fits, but 9999 fails the room check, which
    // counts len+1 for the terminator.
    EXPECT_EQ(errorOf([] { ASSERT_NE(allocString(9998), nullptr); }), "");
    freeThreadWorkMemory();
    const std::string room = "  Room to allocate string\n  Failed condition: stringmark+len+1<Endsimplestring\n";
    char *start = getStringMark();
    EXPECT_EQ(errorOf([] { allocString(9999); }), room);
    // A failed allocation leaves the string mark where it was.
    EXPECT_EQ(getStringMark(), start);
    // Negative and INT32_MAX lengths also fail the room check and raise the same text, without
    // moving the mark.
    EXPECT_EQ(errorOf([] { allocString(-2); }), room);
    EXPECT_EQ(errorOf([] { allocString(INT32_MAX); }), room);
    EXPECT_EQ(getStringMark(), start);
}
