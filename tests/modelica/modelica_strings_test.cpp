// Substrings, comparison and the scanners of the Modelica string functions.
#include <clocale>
#include <cstring>

#include "comma_locale.h"
#include "modelica_fixture.h"
#include "support/modelica_external.h"

namespace {

class ModelicaStrings : public ModelicaTest {};

// Indices are 1-based, and next is the index just past the scanned item. For "  12.5" from 1, the
// spaces are skipped, the digits fill positions 3 to 6, and next is 7. unsignedNumber 1 rejects a
// leading sign.
struct ScanCase {
    const char *text;
    int start;
    int unsignedNumber;
    int next;
    double value;
};

// Real and Integer scanning of the same texts; value 0 with next = start
// means no number was found.
const ScanCase kRealCases[] = {
    {"  12.5", 1, 0, 7, 12.5},
    {"12.5abc", 1, 0, 5, 12.5},
    {"-3e2 rest", 1, 0, 5, -300.0},
    {"+.5", 1, 0, 4, 0.5},
    {"7.", 1, 0, 3, 7.0},
    {"1.5E-1", 1, 0, 7, 0.15},
    {"x = 2.25", 4, 0, 9, 2.25},
    {"-1", 1, 1, 1, 0.0},          // sign not allowed for an unsigned number
    {"1e", 1, 0, 1, 0.0},          // exponent marker without digits
    {"1e+", 1, 0, 1, 0.0},
    {"abc", 1, 0, 1, 0.0},
    {".", 1, 0, 1, 0.0},
    {"   ", 2, 0, 2, 0.0},
    {"", 1, 0, 1, 0.0},
};

struct IntegerCase {
    const char *text;
    int start;
    int unsignedNumber;
    int next;
    int value;
};

// A failure gives next = start and value 0. The scan of "-17,3" stops at the comma, giving next 4.
// A '.' or exponent rejects the whole number instead of reading its integer part. The minimum is
// written as -2147483647 - 1 because the literal 2147483648 does not fit an int before it is
// negated.
const IntegerCase kIntegerCases[] = {
    {"  42", 1, 0, 5, 42},
    {"-17,3", 1, 0, 4, -17},
    {"+8", 1, 0, 3, 8},
    {"  12.5", 1, 0, 1, 0},        // a '.' after the digits makes it a Real
    {"3e5", 1, 0, 1, 0},
    {"4E1", 1, 0, 1, 0},
    {"-5", 1, 1, 1, 0},
    {"2147483647", 1, 0, 11, 2147483647},
    {"-2147483648", 1, 0, 12, -2147483647 - 1},
    {"2147483648", 1, 0, 1, 0},     // outside the Integer range
    {"x", 1, 0, 1, 0},
};

}  // namespace

TEST_F(ModelicaStrings, ScanRealTable) {
    for (const ScanCase &c : kRealCases) {
        // next and value start at -1, so a scanner that leaves an output unset fails the check.
        int next = -1;
        double value = -1;
        ModelicaStrings_scanReal(c.text, c.start, c.unsignedNumber, &next, &value);
        EXPECT_EQ(next, c.next) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(ModelicaStrings, ScanIntegerTable) {
    for (const IntegerCase &c : kIntegerCases) {
        int next = -1, value = -1;
        ModelicaStrings_scanInteger(c.text, c.start, c.unsignedNumber, &next, &value);
        EXPECT_EQ(next, c.next) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(ModelicaStrings, ScanNumberLongerThan99CharactersFails) {
    std::string digits(100, '1');
    int next = -1, value = -1;
    // A 100-digit number is refused by both scanners.
    ModelicaStrings_scanInteger(digits.c_str(), 1, 0, &next, &value);
    EXPECT_EQ(next, 1);
    double real = -1;
    ModelicaStrings_scanReal(digits.c_str(), 1, 0, &next, &real);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(real, 0.0);
    std::string shorter(98, '1');
    // A sign plus 98 digits makes 99 characters, which is still accepted, so next is 100.
    ModelicaStrings_scanReal(("-" + shorter).c_str(), 1, 0, &next, &real);
    EXPECT_EQ(next, 100);
}

TEST_F(ModelicaStrings, ScanIdentifierAndString) {
    struct Case {
        const char *text;
        int start;
        int next;
        const char *result;
    };
    // An identifier must start with a letter, so "_a" and "9a" fail with next = start. For "a b"
    // from 2, the space is skipped and next is 4.
    const Case identifiers[] = {
        {"  abc_1 + x", 1, 8, "abc_1"}, {"x", 1, 2, "x"}, {"_a", 1, 1, ""}, {"9a", 1, 1, ""}, {"a b", 2, 4, "b"},
    };
    for (const Case &c : identifiers) {
        int next = -1;
        const char *id = nullptr;
        ModelicaStrings_scanIdentifier(c.text, c.start, &next, &id);
        EXPECT_EQ(next, c.next) << c.text;
        EXPECT_STREQ(id, c.result) << c.text;
    }
    const Case strings[] = {
        {" \"say \\\"hi\\\"\" tail", 1, 14, "say \\\"hi\\\""},  // escaped quotes kept as they are
        {"\"a\"", 1, 4, "a"},
        {"\"\"", 1, 1, ""},                                   // empty
        {"\"open", 1, 1, ""},                                 // unterminated
        {"x\"a\"", 1, 1, ""},
    };
    for (const Case &c : strings) {
        int next = -1;
        const char *text = nullptr;
        ModelicaStrings_scanString(c.text, c.start, &next, &text);
        EXPECT_EQ(next, c.next) << c.text;
        EXPECT_STREQ(text, c.result) << c.text;
    }
}

// A start index outside the text (or just behind it) is an error, never a
// read outside the text.
TEST_F(ModelicaStrings, StartIndexOutsideTheTextRaises) {
    // For "ab" (length 2), the valid starts are 1 to 3, where 3 is the terminating null. Starting
    // there scans nothing and returns next 3 without an error.
    int next = 0, integer = 0;
    double real = 0;
    const char *text = nullptr;
    EXPECT_EQ(errorOf([&] { ModelicaStrings_scanReal("ab", 0, 0, &next, &real); }),
              "Wrong call of Utilities.Strings.scanReal:\n  startIndex = 0 (has to be >= 1 and <= 3).\n"
              "  string     = \"ab\"\n");
    EXPECT_EQ(errorOf([&] { ModelicaStrings_scanInteger("ab", 4, 0, &next, &integer); }),
              "Wrong call of Utilities.Strings.scanInteger:\n  startIndex = 4 (has to be >= 1 and <= 3).\n"
              "  string     = \"ab\"\n");
    EXPECT_NE(errorOf([&] { ModelicaStrings_scanString("ab", 100, &next, &text); }), "");
    EXPECT_NE(errorOf([&] { ModelicaStrings_scanIdentifier("ab", -5, &next, &text); }), "");
    EXPECT_NE(errorOf([&] { ModelicaStrings_skipWhiteSpace("ab", 1000); }), "");
    EXPECT_EQ(errorOf([&] { ModelicaStrings_scanReal("ab", 3, 0, &next, &real); }), "");
    EXPECT_EQ(next, 3);
}

TEST_F(ModelicaStrings, SkipWhiteSpaceAndLength) {
    // Spaces and tabs are skipped. From 2 in "a   ", the result 5 is length + 1.
    EXPECT_EQ(ModelicaStrings_skipWhiteSpace("  \t x", 1), 5);
    EXPECT_EQ(ModelicaStrings_skipWhiteSpace("ab", 2), 2);
    EXPECT_EQ(ModelicaStrings_skipWhiteSpace("a   ", 2), 5);  // the terminating null
    EXPECT_EQ(ModelicaStrings_skipWhiteSpace("", 1), 1);
    EXPECT_EQ(ModelicaStrings_length("hello"), 5);
    EXPECT_EQ(ModelicaStrings_length(""), 0);
}

TEST_F(ModelicaStrings, CompareTable) {
    struct Case {
        const char *a;
        const char *b;
        int caseSensitive;
        int result;
    };
    const Case cases[] = {
        {"word", "WORD", 0, COMPARE_EQUAL}, {"word", "WORD", 1, COMPARE_GREATER}, {"abc", "abd", 1, COMPARE_LESS},
        {"abc", "ab", 0, COMPARE_GREATER},  {"", "a", 0, COMPARE_LESS},           {"same", "same", 1, COMPARE_EQUAL},
        {nullptr, "x", 1, COMPARE_EQUAL},   {"x", nullptr, 0, COMPARE_EQUAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ModelicaStrings_compare(c.a, c.b, c.caseSensitive), c.result)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null") << " " << c.caseSensitive;
}

TEST_F(ModelicaStrings, Substring) {
    // Indices are 1-based and inclusive, so 2 to 4 of "hello" is "ell".
    EXPECT_STREQ(ModelicaStrings_substring("hello", 2, 4), "ell");
    EXPECT_STREQ(ModelicaStrings_substring("hello", 5, -999), "o");
    EXPECT_STREQ(ModelicaStrings_substring("hello", 1, 5), "hello");
    EXPECT_EQ(errorOf([] { ModelicaStrings_substring("hello", 0, 2); }),
              "Wrong call of Utilities.Strings.substring:\n  startIndex = 0 (has to be > 0).\n"
              "  string     = \"hello\"\n");
    EXPECT_EQ(errorOf([] { ModelicaStrings_substring("hello", 3, 2); }),
              "Wrong call of  Utilities.Strings.substring:\n  startIndex = 3\n  endIndex   = 2 (>= startIndex "
              "required)\n  string     = \"hello\"\n");
    EXPECT_EQ(errorOf([] { ModelicaStrings_substring("hello", 3, 6); }),
              "Wrong call of Utilities.Strings.substring:\n  endIndex = 6 (<= 5 required (=length(string)).\n"
              "  string   = \"hello\"\n");
    // A text that looks like a format is printed as it is.
    EXPECT_EQ(errorOf([] { ModelicaStrings_substring("%s%n", 0, 1); }),
              "Wrong call of Utilities.Strings.substring:\n  startIndex = 0 (has to be > 0).\n"
              "  string     = \"%s%n\"\n");
}

// This fixture does not derive from ModelicaTest, so the test binds its own BoundModelData and
// calls resetAfterStatement itself at the end.
class ModelicaStringsComma : public CommaLocale {};

// The scanners read a decimal point whatever locale the process has set.
TEST_F(ModelicaStringsComma, ScanRealReadsDecimalPoint) {
    BoundModelData bound;
    int next = 0;
    double value = 0;
    ModelicaStrings_scanReal("  12.5", 1, 0, &next, &value);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(value, 12.5);
    ModelicaStrings_scanReal("-2.5e-1;", 1, 0, &next, &value);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(value, -0.25);
    // After both scans the process locale still uses a comma, so reading the point did not change
    // the locale.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    resetAfterStatement();
}
