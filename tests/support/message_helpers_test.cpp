// Message layer of the solvers and the DSblock error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logger_capture.h"
#include "support/message_helpers.h"
#include "support/messages.h"

namespace {

std::vector<std::pair<int, std::string>> &sinkTexts() {
    // A function-local static exists before first use; it is shared by all tests and cleared in
    // SetUp.
    static std::vector<std::pair<int, std::string>> texts;
    return texts;
}

int captureSink(int type, const char *text) {
    sinkTexts().emplace_back(type, text);
    return 0;
}

// Routes writeLogText to a capture for the test's lifetime.
class RuntimeSink : public ::testing::Test {
protected:
    void SetUp() override {
        sinkTexts().clear();
        // Every writeLogText output goes to captureSink until TearDown resets the callback, so
        // other tests do not write into this capture.
        runtimeGlobals()->messageCallback = captureSink;
    }
    void TearDown() override { runtimeGlobals()->messageCallback = nullptr; }
    BoundModelData bound;

    // One message can reach the sink in several calls, so the texts are joined before comparing.
    std::string sinkJoined() {
        std::string all;
        for (auto &t : sinkTexts()) all += t.second;
        return all;
    }
};

}  // namespace

TEST(DsblockErrorTexts, TemplatesOfAllCodes) {
    struct Case { int code; const char *text; } cases[] = {
        {1001, "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(1) (= %d) has to be\n"
               "in the range 0 <= INFO(1) <= 3.\n"},
        {1008, " Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(3) (= %d) has to be 0 "
               "or 1.\n"},
        {1011, "DSblock %s is not defined.\n"},
        {1016, "Warning in DSblock utility subroutine BLO3DD:\nArgument DVAL (=%e) must be greater than 0.0D0\nfor TYPE "
               "= %d. Call of BLO3DD is ignored.\n"},
        {1048, "Error in DSblock utility subroutine BLO3Sx:\nDefinition of signal \"%s\" is rejected since for this "
               "signal\ncategory already %d elements defined, which is the maximum.\nYou have to modify your blockB "
               "subroutine correspondingly.\n"},
        {1053, "Error in DSblock auxiliary subroutine BLOLUB:\nNo more logical unit numbers available\n(maximum number "
               "of unit numbers: %d).\n"},
        {999, "No error text available (wrong error number %d).\n"},
        {1054, "No error text available (wrong error number %d).\n"},
    };
    for (const Case &c : cases) EXPECT_STREQ(dsblockErrorTemplate(c.code), c.text) << c.code;
    for (int code : {1012, 1013, 1014, 1020, 1028, 1029, 1030, 1044, 1049, 1050}) {
        // Codes without a text get the wrong-number text already expanded with the code modulo
        // 100, e.g. 1020 gives "20".
        std::string expected = "No error text available (wrong error number " + std::to_string(code % 100) + ").\n";
        EXPECT_EQ(dsblockErrorTemplate(code), expected);
    }
    for (int code = 1001; code <= 1053; ++code) {
        const char *text = dsblockErrorTemplate(code);
        // This compares pointers, not contents: every code in the range yields a string other than
        // the one code 0 yields.
        EXPECT_NE(text, dsblockErrorTemplate(0)) << code;
        // Every template ends with a newline.
        EXPECT_EQ(text[std::strlen(text) - 1], '\n') << code;
    }
}

TEST_F(RuntimeSink, DserruExpandsArgumentsAndWrongCodes) {
    int ints[] = {4, 2};
    // With code 1003, the integers {4, 2} fill the signal index and its value: SIG(4) = 2.
    dserru_(0, 1003, nullptr, ints, "MyBlock", 0);
    EXPECT_EQ(sinkJoined(), "Error in DSblock MyBlock, when calling subroutine blockB\nwith iopt=2: Argument SIG(4) = 2.\n"
                            "Must be greater than or equal to zero.\n");
    for (int code : {1054, 999}) {
        sinkTexts().clear();
        dserru_(0, code, nullptr, nullptr, nullptr, 0);
        // Codes outside the range expand %d with the full code, e.g. 1054 and 999, unlike the
        // modulo-100 numbers above.
        EXPECT_EQ(sinkJoined(), "No error text available (wrong error number " + std::to_string(code) + ").\n");
    }
    sinkTexts().clear();
    double reals[] = {-1.5};
    int type[] = {3};
    dserru_(0, 1016, reals, type, nullptr, 0);
    EXPECT_NE(sinkJoined().find("(=-1.500000e+00)"), std::string::npos) << sinkJoined();
    EXPECT_NE(sinkJoined().find("TYPE = 3."), std::string::npos);
    // Fixed-length string fields lose their trailing blanks.
    sinkTexts().clear();
    int count[] = {9};
    // With a field length of 8, the first field is "ab" followed by six blanks; its blanks are
    // trimmed before it is inserted.
    dserru_(0, 1048, nullptr, count, "ab      cd      ", 8);
    EXPECT_NE(sinkJoined().find("signal \"ab\" is rejected"), std::string::npos) << sinkJoined();
    EXPECT_NE(sinkJoined().find("already 9 elements"), std::string::npos);
    // A long string argument is bounded, not overflowing.
    sinkTexts().clear();
    std::string huge(5000, 'x');
    dserru_(0, 1011, nullptr, nullptr, huge.c_str(), 0);
    // A 5000-character argument gives 1999 characters of output in total.
    EXPECT_EQ(sinkJoined().size(), 1999u);
}

TEST_F(RuntimeSink, TypedMessagesCarryHeaderAndTrailingBreak) {
    runtimeGlobals()->programName = "unit";
    // Type 1 sends three pieces: a header naming programName, the text, and a lone newline.
    dserru_(1, 1011, nullptr, nullptr, "B", 0);
    ASSERT_EQ(sinkTexts().size(), 3u);
    EXPECT_EQ(sinkTexts()[0], std::make_pair(1, std::string("\n... Warning message from unit\n")));
    EXPECT_EQ(sinkTexts()[1].second, "DSblock B is not defined.\n");
    EXPECT_EQ(sinkTexts()[2].second, "\n");
    // Restores the default program name so later tests see the usual header.
    runtimeGlobals()->programName = "?????";
    EXPECT_TRUE(capturedLines().empty()) << "typed messages do not reach the host logger";
}

TEST(MessageHelpers, WarningTypeDoesNotReachTheHost) {
    BoundModelData bound;
    // Types 1 and 2 do not reach the host logger.
    writeMessageText(1, "singular", 8);
    writeMessageText(2, "bad", 3);
    EXPECT_TRUE(capturedLines().empty());
}

TEST(MessageHelpers, PaddedTextsAreTrimmedAndValuesAppended) {
    BoundModelData bound;
    std::string padded = "Number of iterations";
    // The label is padded to 52 characters; trailing blanks are trimmed and the value follows
    // after one space.
    padded.resize(52, ' ');
    logMessageInteger(padded.c_str(), 7, 52);
    logMessageReal("Residual   ", 0.5, 11);
    // An all-blank text keeps one blank, and an embedded NUL ends the text even within the given
    // length.
    logMessageText("   ", 3);  // all blanks: one character is kept
    logMessageText("abc\0def", 7);
    ASSERT_EQ(capturedLines().size(), 4u);
    EXPECT_EQ(capturedLines()[0].text, "Number of iterations 7");
    EXPECT_EQ(capturedLines()[1].text, "Residual 0.5");
    EXPECT_EQ(capturedLines()[2].text, " ");
    EXPECT_EQ(capturedLines()[3].text, "abc");
    std::string longText(300, 'y');
    logMessageInteger(longText.c_str(), 1, 300);
    // A 300-character label is cut to 183 characters before " 1" is appended.
    EXPECT_EQ(capturedLines()[4].text, std::string(183, 'y') + " 1");
    char buffer[10];
    // With a 10-byte buffer, 8 characters are copied and that count is returned.
    EXPECT_EQ(copyTrimmedText("abcdefghijkl", 12, buffer, 10), 8);
    EXPECT_STREQ(buffer, "abcdefgh");
}

TEST(MessageHelpers, VectorsBreakAfterFiveValues) {
    BoundModelData bound;
    double values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The name is trimmed to its given length of 3, five values fit on each line, and continuation
    // lines are indented by two spaces.
    logMessageRealVector("x  ", values, 12, 3);
    ASSERT_EQ(capturedLines().size(), 3u);
    EXPECT_EQ(capturedLines()[0].text, "x{ 1, 2, 3, 4, 5,");
    EXPECT_EQ(capturedLines()[1].text, "  6, 7, 8, 9, 10,");
    EXPECT_EQ(capturedLines()[2].text, "  11, 12 }");
    capturedLines().clear();
    int n = 7;
    // Seven values give two lines: the first indented by two spaces and the continuation by four.
    writeMessageRealVectorIndented(0, "v", values, &n, 1, 2);
    ASSERT_EQ(capturedLines().size(), 2u);
    EXPECT_EQ(capturedLines()[0].text, "  v{ 1, 2, 3, 4, 5,");
    EXPECT_EQ(capturedLines()[1].text, "    6, 7 }");
}

TEST(MessageHelpers, LogLinesOfValuesAndMatrices) {
    BoundModelData bound;
    logValue("Time =", 0.125);
    logInteger("count", 3);
    logMatrixElement("A", 1, 2, 0.5);
    appendLogText("pending");
    ASSERT_EQ(capturedLines().size(), 4u);
    EXPECT_EQ(capturedLines()[0].text, "Time = 0.125");
    EXPECT_EQ(capturedLines()[1].text, "count 3");
    EXPECT_EQ(capturedLines()[2].text, "  A[1, 2] = 0.5");
    // appendLogText leaves the text pending, so its line has immediate 0.
    EXPECT_EQ(capturedLines()[3].immediate, 0);
    capturedLines().clear();
    double m[] = {1, 2, 3, 4};  // column-major 2x2
    // The column-major storage is printed row by row, so {1, 2, 3, 4} gives {1, 3} and {2, 4}.
    logRealMatrix("M", m, 2, 2, 2);
    std::vector<std::string> expected = {"M = {", "", "{1, 3}, ", "{2, 4}", "", "};"};
    std::vector<std::string> got;
    for (auto &l : capturedLines()) got.push_back(l.text);
    EXPECT_EQ(got, expected);
    capturedLines().clear();
    logRealVector("v", m, 3);
    EXPECT_EQ(capturedLines()[0].text, "v = {1, 2, 3}");
}

TEST(MessageHelpers, OutsideTextIsNeverAFormat) {
    BoundModelData bound;
    // Texts are passed as data, so % sequences appear literally and nothing is formatted.
    logMessage("100% %s %n done #1");
    logValue("%s%s%s", 1.0);
    ASSERT_EQ(capturedLines().size(), 2u);
    EXPECT_EQ(capturedLines()[0].text, "100% %s %n done #1");
    EXPECT_EQ(capturedLines()[1].text, "%s%s%s 1");
}
