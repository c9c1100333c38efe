// Reporting and string allocation for Modelica external code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logger_capture.h"
#include "support/messages.h"
#include "support/modelica_utilities.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Collects only the text of each captured line, so a test can compare the whole sequence of logged
// lines at once, as the format-error test does with its two lines.
std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const CapturedLine &line : capturedLines()) out.push_back(line.text);
    return out;
}

// Builds a va_list from its own arguments so that the va_list variant of the message call can be
// tested the same way as the variadic ones.
void vmessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatMessage(format, args);
    va_end(args);
}

void vwarning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ModelicaVFormatWarning(format, args);
    va_end(args);
}

struct PendingCase {
    const char *label;
    void (*call)();
    const char *expected;
};

// Message and Warning take their text as data: "%s" and "%n" stay literal. Warnings gain the
// prefix "Warning: " and a trailing newline, while messages are stored unchanged.
const PendingCase kPendingCases[] = {
    {"Message", [] { ModelicaMessage("plain %s text"); }, "plain %s text"},
    {"FormatMessage", [] { ModelicaFormatMessage("x = %d, y = %.2f", 3, 1.5); }, "x = 3, y = 1.50"},
    {"VFormatMessage", [] { vmessage("%s-%s", "a", "b"); }, "a-b"},
    {"Warning", [] { ModelicaWarning("100% sure %n"); }, "Warning: 100% sure %n\n"},
    {"FormatWarning", [] { ModelicaFormatWarning("n = %i", 7); }, "Warning: n = 7\n"},
    {"VFormatWarning", [] { vwarning("%c", 'q'); }, "Warning: q\n"},
};

// Names each parameter by its label in test output, since the struct holds a function pointer that
// would otherwise print as bytes.
void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.label; }

class PendingText : public ::testing::TestWithParam<PendingCase> {};

}  // namespace

// Messages and warnings become pending text of the instance; the caller
// goes on. Texts given as data are never read as a format.
TEST_P(PendingText, StoredAsPendingLogText) {
    BoundModelData bound;
    GetParam().call();
    // Exactly one line per call: nothing is split, repeated or added.
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0].text, GetParam().expected);
    EXPECT_EQ(capturedLines()[0].immediate, 0);
    EXPECT_EQ(capturedLines()[0].level, MESSAGE_LOG);
    // A message or warning leaves the termination flag at 0; only errors set it, as the
    // format-error test shows.
    EXPECT_EQ(bound.md().terminateWord, 0);
}

INSTANTIATE_TEST_SUITE_P(Modelica, PendingText, ::testing::ValuesIn(kPendingCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ModelicaUtilities, LongFormattedTextIsCutTo3999Characters) {
    BoundModelData bound;
    std::string longText(5000, 'x');
    // A 5000-character argument goes through "%s"; the stored text keeps the first 3999
    // characters.
    ModelicaFormatMessage("%s", longText.c_str());
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0].text, std::string(3999, 'x'));
}

TEST(ModelicaUtilities, FormatErrorEndsTheEvaluationWithHeaderAndText) {
    BoundModelData bound;
    bound.md().time = 2.5;
    bool after = false;
    // The trap returns 1 when the error unwinds out of the lambda; after staying false shows that
    // the statement following the error call never ran.
    int caught = runWithErrorTrap([&] {
        ModelicaFormatError("bad value %d in \"%s\"", 42, "u");
        after = true;
    });
    EXPECT_EQ(caught, 1);
    EXPECT_FALSE(after);
    // The header carries the model time set above, 2.5, and the formatted text follows as its own
    // line.
    std::vector<std::string> expected = {"Error: The following error was detected at time: 2.5",
                                         "bad value 42 in \"u\""};
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(bound.md().terminateWord, 1);
}

TEST(ModelicaUtilities, ErrorTextIsNotAFormat) {
    BoundModelData bound;
    int caught = runWithErrorTrap([] { ModelicaError("%s%s%n"); });
    EXPECT_EQ(caught, 1);
    EXPECT_TRUE(logged("%s%s%n"));
}

// Each allocation also reserves room for the terminator: a length of 0 moves the string mark by
// one character, and the text starts out empty.
TEST(ModelicaUtilities, AllocateStringGivesEmptyTextInTheCharacterBuffer) {
    BoundModelData bound;
    char *before = getStringMark();
    char *text = ModelicaAllocateString(0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(getStringMark(), before + 1);
    char *longer = ModelicaAllocateString(10);
    ASSERT_NE(longer, nullptr);
    EXPECT_STREQ(longer, "");
    resetAfterStatement();
}

// A length that no longer fits: the error-return variant gives null and
// changes nothing; the plain one raises the buffer's error.
TEST(ModelicaUtilities, NoRoomForString) {
    BoundModelData bound;
    char *before = getStringMark();
    // Three lengths that cannot fit: the whole buffer size (no room is left for the terminator),
    // the largest size_t, where len+1 wraps to zero, and 2^40.
    const size_t tooLong[] = {WORK_CHARACTER_BUFFER_SIZE, static_cast<size_t>(-1),
                              static_cast<size_t>(1) << 40};
    for (size_t len : tooLong) {
        EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(len), nullptr) << len;
        EXPECT_EQ(getStringMark(), before);
        EXPECT_TRUE(capturedLines().empty());
        // Cleared between the two variants so that the emptiness check and logged() see only the
        // current call's lines.
        capturedLines().clear();
        int caught = runWithErrorTrap([&] { ModelicaAllocateString(len); });
        EXPECT_EQ(caught, 1) << len;
        EXPECT_TRUE(logged("  Room to allocate string\n  Failed condition: stringmark+len+1<Endsimplestring\n")) << len;
        EXPECT_EQ(getStringMark(), before);
        capturedLines().clear();
    }
    char *fits = ModelicaAllocateStringWithErrorReturn(20);
    ASSERT_NE(fits, nullptr);
    // After all the refused lengths, the first allocation that fits starts exactly at the old
    // mark, proving that no failure consumed buffer space.
    EXPECT_EQ(fits, before);
    resetAfterStatement();
}
