// The matrix-file reader: its edge cases as one table (file bytes, the
// class asked for, the open result, then each read with its result and the
// matrix or message it gives), and crafted headers with bad sizes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "files/amat_reader.h"

namespace {

// One amatGetMatrix call of a case: what is asked for and what must come back.
struct Read {
    int32_t requestType;           // type asked for (0: as stored)
    int result;
    std::string name;              // expected name (result 0)
    int nrow, ncol, type;          // expected (result 0)
    std::vector<double> values;    // numeric, column-major
    std::vector<std::string> rows; // text
    std::string message;           // part of amatErrorMessage() ("" unchecked)
    // Passed as the last argument of amatGetMatrix; 0 keeps the trailing blanks of text rows.
    int trimBlanks = 1;
};

// One file: its bytes, the class and version passed to amatGetOpen, the open result and message,
// and the reads made in order after a successful open.
struct ReaderCase {
    const char *title;
    std::string bytes;
    const char *className;
    const char *version;
    int openResult;
    std::string openMessage;       // part of amatErrorMessage() after the open
    std::vector<Read> reads;
    // Expected f.binTrans after the open; only the binTrans layout case sets 1.
    int binTrans = 0;
};

// A text-format class matrix of three rows whose second row is the version "1.0".
const std::string textClass = "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\ndescription\n\n";

// Builds a binary class matrix named Aclass with header type 51 and four text rows, the fourth
// being the layout word. Characters are stored column by column, so each pass over pos appends the
// pos-th character of every row.
std::string binaryClass(const char *layout) {
    std::string rows[4] = {"Atrajectory", "1.1", " ", layout};
    size_t n = 0;
    for (auto &r : rows) n = std::max(n, r.size());
    std::string body;
    for (size_t pos = 0; pos < n; ++pos)
        for (auto &r : rows) body += pos < r.size() ? r[pos] : pos == r.size() ? '\0' : ' ';
    return v4Header(51, 4, (int32_t)n, "Aclass") + body;
}

const std::vector<ReaderCase> &cases() {
    // A function-local static, built once and shared by the parameter range and the name
    // generator. Text numbers are read row by row but stored column-major, so rows "1 2" and "3 4"
    // give {1, 3, 2, 4}. The binTrans case reads six integers stored as 3 by 2 into a 2 by 3
    // matrix whose column-major values are {1, 4, 2, 5, 3, 6}.
    static const std::vector<ReaderCase> table = {
        {"ByteOrderMarkBeforeText", "\xEF\xBB\xBF#1\ndouble a(1,2)\n1 2\n", "NoClass", nullptr, 0, "",
         {{0, 0, "a", 1, 2, doubleMatrix, {1, 2}, {}, ""}}},
        {"ByteEFWithoutMarkIsBinary", "\xEF\x01\x02\x03" + std::string(16, '\0'), "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "-v4"}}},
        {"HashTwoIsRefused", "#2\n", "NoClass", nullptr, 5,
         "\"#1\" expected, but \"#2\" found.", {}},
        {"EmptyFile", "", "NoClass", nullptr, 5, "End-Of-File reached.", {}},
        {"NoClassOnFileWithoutClass", "#1\nint n(1,1)\n3\n", "NoClass", nullptr, 0, "",
         {{0, 0, "n", 1, 1, integerMatrix, {3}, {}, ""}, {0, 3, "", 0, 0, 0, {}, {}, "End-of-File reached"}}},
        {"ClassAskedFirstMatrixNumeric", "#1\nint n(1,1)\n3\n", "Atrajectory", nullptr, 1,
         "should be of type \"char\"", {}},
        {"ClassAskedFirstMatrixOtherText", "#1\nchar t(3,1)\na\nb\nc\n", "Atrajectory", nullptr, 2,
         "has not the name \"class\" or \"Aclass\"", {}},
        {"OtherClassName", textClass, "Other", nullptr, 2, "(= \"Atrajectory\") does not correspond", {}},
        {"OtherVersion", textClass, "Atrajectory", "1.1", 3,
         "the version number  (= \"1.0\") does not correspond", {}},
        {"AnyVersion", textClass + "float f(1,1)\n2.5\n", "Atrajectory", nullptr, 0, "",
         {{0, 0, "f", 1, 1, realMatrix, {2.5}, {}, ""}}},
        {"ClassWithTwoRows", "#1\nchar Aclass(2,5)\nAtraj\n1.1\n", "Atraj", nullptr, 5, "has less than 3 rows", {}},
        {"BinTransReadsTransposed",
         binaryClass("binTrans") + v4Header(20, 3, 2, "m") + int32Bytes({1, 2, 3, 4, 5, 6}), "Atrajectory", "1.1",
         0, "", {{0, 0, "m", 2, 3, integerMatrix, {1, 4, 2, 5, 3, 6}, {}, ""}}, 1},
        {"BinNormalReadsAsStored",
         binaryClass("binNormal") + v4Header(20, 2, 3, "m") + int32Bytes({1, 4, 2, 5, 3, 6}), "Atrajectory", "1.1",
         0, "", {{0, 0, "m", 2, 3, integerMatrix, {1, 4, 2, 5, 3, 6}, {}, ""}}},
        {"TypeWordAboveThousand", v4Header(1000, 1, 1, "x") + doubleBytes({1}), "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "must be saved with '-v4' in MATLAB"}}},
        {"DigitOIsIgnored", v4Header(120, 1, 2, "x") + int32Bytes({7, -8}), "NoClass", nullptr, 0, "",
         {{0, 0, "x", 1, 2, integerMatrix, {7, -8}, {}, ""}}},
        {"BadPrecision", v4Header(30, 1, 1, "x") + doubleBytes({1}), "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "Wrong precision flag (= 3)"}}},
        {"BadTypeFlag", v4Header(2, 1, 1, "x") + doubleBytes({1}), "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "Wrong type flag (= 2)"}}},
        {"BlankBeforeParenthesis", "#1\ndouble a (1,1)\n1\n", "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "Error scanning the following declaration"}}},
        {"UnknownTypeWord", "#1\nreal a(1,1)\n1\n", "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, "Error scanning the following declaration"}}},
        {"TextAfterDeclaration", "#1\ndouble a(1,1) # a remark\n1\n", "NoClass", nullptr, 0, "",
         {{0, 0, "a", 1, 1, doubleMatrix, {1}, {}, ""}}},
        {"IntegerTruncatesTowardZero", "#1\nint i(1,2)\n2.7 -2.7\n", "NoClass", nullptr, 0, "",
         {{0, 0, "i", 1, 2, integerMatrix, {2, -2}, {}, ""}}},
        {"NumbersInRowOrderWithComments", "#1\ndouble a(2,2)\n1 2 # first row\n# a comment line\n3\n4\n", "NoClass",
         nullptr, 0, "", {{0, 0, "a", 2, 2, doubleMatrix, {1, 3, 2, 4}, {}, ""}}},
        {"DoubleRequestFromFloat", v4Header(10, 1, 1, "f") + floatBytes({1.5f}), "NoClass", nullptr, 0, "",
         {{doubleMatrix, 0, "f", 1, 1, realMatrix, {1.5}, {}, ""}}},
        {"TextRequestFromNumbers", "#1\ndouble a(1,1)\n1\n", "NoClass", nullptr, 0, "",
         {{charMatrix, 2, "", 0, 0, 0, {}, {}, "should be of type \"char\" and not of type \"double\""}}},
        {"ZeroElements", "#1\ndouble z(0,3)\n", "NoClass", nullptr, 0, "",
         {{0, 0, "z", 0, 3, doubleMatrix, {}, {}, "because number of matrix elements is zero."}}},
        {"NoRowsManyColumns", v4Header(0, 0, 2000000000, "x") + v4Header(51, 0, 2000000000, "t"), "NoClass",
         nullptr, 0, "",
         {{0, 0, "x", 0, 2000000000, doubleMatrix, {}, {}, "number of matrix elements is zero"},
          {0, 0, "t", 0, 0, charMatrix, {}, {}, ""}}},
        {"BinaryTextTrimmed",
         v4Header(51, 2, 4, "t") + std::string("a b     "), "NoClass", nullptr, 0, "",
         {{0, 0, "t", 2, 2, charMatrix, {}, {"ab", ""}, ""}}},
        {"BinaryTextKeepsBlanks",
         v4Header(51, 2, 4, "t") + std::string("a b     "), "NoClass", nullptr, 0, "",
         {{0, 0, "t", 2, 4, charMatrix, {}, {"ab  ", "    "}, "", 0}}},
        {"BinaryTextAsDoubles", v4Header(1, 1, 2, "t") + doubleBytes({'h', 'i'}), "NoClass", nullptr, 0, "",
         {{0, 0, "t", 1, 2, charMatrix, {}, {"hi"}, ""}}},
        {"TextEscapes", "#1\nchar s(2,4)\na\\nb\nc\\\\d\n", "NoClass", nullptr, 0, "",
         {{0, 0, "s", 2, 3, charMatrix, {}, {"a\nb", "c\\d"}, ""}}},
        {"RowsRequestedExactly", "#1\ndouble a(2,1)\n1 2\n", "NoClass", nullptr, 0, "",
         {{0, 2, "", 0, 0, 0, {}, {}, "because row dimension = 3 required."}}},
        {"FileEndsInsideNumbers", "#1\ndouble a(2,2)\n1 2 3", "NoClass", nullptr, 0, "",
         {{0, 4, "", 0, 0, 0, {}, {}, ""}}},
        {"PastTheLastMatrix", v4Header(0, 1, 1, "d") + doubleBytes({0.25}), "NoClass", nullptr, 0, "",
         {{0, 0, "d", 1, 1, doubleMatrix, {0.25}, {}, ""}, {0, 3, "", 0, 0, 0, {}, {}, "End-Of-File reached."}}},
    };
    return table;
}

// The parameter indexes cases(), so each row runs as its own test named by its title.
class ReaderTable : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderTable, OpensAndReadsAsTheFormatSays) {
    // A fresh scratch directory per case keeps the files of different cases apart.
    const ReaderCase &c = cases()[GetParam()];
    ScratchDir scratch;
    std::string file = scratch.path("m.mat");
    writeFile(file, c.bytes);
    AmatGetFile f;
    // A null version accepts any version, as the AnyVersion case shows.
    int opened = amatGetOpen(file.c_str(), c.className, c.version, &f);
    ASSERT_EQ(opened, c.openResult) << amatErrorMessage();
    if (!c.openMessage.empty()) {
        EXPECT_NE(std::string(amatErrorMessage()).find(c.openMessage), std::string::npos) << amatErrorMessage();
    }
    // A failed open must leave f.stream null, and there is nothing to read.
    if (opened != 0) {
        EXPECT_EQ(f.stream, nullptr);
        return;
    }
    EXPECT_EQ(f.binTrans, c.binTrans);
    for (const Read &r : c.reads) {
        Amatrix m;
        amatInitMatrix(&m);
        // Type 0 asks for the matrix as stored. Another type asks for a conversion, which a char
        // request on numbers refuses with result 2.
        m.type = r.requestType;
        // Presetting nrow to 3 demands exactly three rows, which the two-row file cannot give.
        if (r.result == 2 && r.message.find("row dimension") != std::string::npos) m.nrow = 3;
        int got = amatGetMatrix(&f, &m, 0, r.trimBlanks);
        EXPECT_EQ(got, r.result) << amatErrorMessage();
        if (!r.message.empty()) {
            EXPECT_NE(std::string(amatErrorMessage()).find(r.message), std::string::npos) << amatErrorMessage();
        }
        // A failed read ends the case.
        if (got != 0) {
            // A failed read leaves the request as it was.
            EXPECT_EQ(m.name, nullptr);
            EXPECT_EQ(m.data, nullptr);
            break;
        }
        EXPECT_STREQ(m.name, r.name.c_str());
        EXPECT_EQ(m.nrow, r.nrow);
        EXPECT_EQ(m.ncol, r.ncol);
        EXPECT_EQ(m.type, r.type);
        // Text matrices are compared by rows; numeric ones by all elements in column-major order
        // through element().
        if (m.type == charMatrix) {
            EXPECT_EQ(textRows(m), r.rows);
        } else {
            std::vector<double> values;
            // The nrow > 0 guard ends the loop at once for the 0 by 2000000000 matrix instead of
            // stepping through two billion empty columns.
            for (int j = 0; m.nrow > 0 && j < m.ncol; ++j)
                for (int i = 0; i < m.nrow; ++i) values.push_back(element(m, i, j));
            EXPECT_EQ(values, r.values);
        }
        // Each successful read owns its name and data until amatFreeMatrix releases them.
        amatFreeMatrix(&m);
    }
    amatGetClose(&f);
    EXPECT_EQ(f.stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTable, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return cases()[info.param].title; });

// Headers whose sizes no file can hold: each read must fail with the error
// result, allocate nothing it keeps, and not overflow (the sanitizer build
// runs these too).
struct BadHeader {
    const char *title;
    std::string bytes;
    // An empty message matches any text, since find("") returns 0, so TextHugeColumns checks only
    // the result.
    std::string message;
};

class BadHeaders : public ::testing::TestWithParam<BadHeader> {};

TEST_P(BadHeaders, GiveTheErrorResult) {
    ScratchDir scratch;
    std::string file = scratch.path("bad.mat");
    writeFile(file, GetParam().bytes);
    AmatGetFile f;
    // The crafted headers have no class matrix, so opening with NoClass succeeds and the fault
    // shows only at the read.
    ASSERT_EQ(amatGetOpen(file.c_str(), "NoClass", nullptr, &f), 0) << amatErrorMessage();
    Amatrix m;
    amatInitMatrix(&m);
    // Result 4 with name and data still null: nothing allocated for the bad header is kept.
    EXPECT_EQ(amatGetMatrix(&f, &m, 0, 1), 4);
    EXPECT_NE(std::string(amatErrorMessage()).find(GetParam().message), std::string::npos) << amatErrorMessage();
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.name, nullptr);
    amatGetClose(&f);
}

// 65536 * 65536 is 2^32 elements, beyond a signed 32-bit count. 2147483647 squared times 8 bytes
// exceeds 2^64. MoreThanTheFileHolds declares a million doubles but supplies only two.
INSTANTIATE_TEST_SUITE_P(
    Crafted, BadHeaders,
    ::testing::Values(
        BadHeader{"NegativeRows", v4Header(0, -1, 2, "x"), "Wrong row dimension (= -1)"},
        BadHeader{"NegativeColumns", v4Header(0, 2, -5, "x"), "Wrong column dimension (= -5)"},
        BadHeader{"ProductOverflows32Bit", v4Header(0, 65536, 65536, "x") + doubleBytes({1}),
                  "cannot hold a matrix of this size"},
        BadHeader{"ByteCountOverflows64Bit", v4Header(0, 2147483647, 2147483647, "x"),
                  "cannot hold a matrix of this size"},
        BadHeader{"HugeRowsOfZeroColumns", v4Header(51, 2147483647, 0, "x"), "cannot hold a matrix of this size"},
        BadHeader{"MoreThanTheFileHolds", v4Header(0, 1000, 1000, "x") + doubleBytes({1, 2}),
                  "cannot hold a matrix of this size"},
        BadHeader{"NegativeNameLength", int32Bytes({0, 1, 1, 0, -7}) + doubleBytes({1}), "Wrong name length (= -7)"},
        BadHeader{"HugeNameLength", int32Bytes({0, 1, 1, 0, 2147483647}) + "abc", "Wrong name length"},
        BadHeader{"TextHugeColumns", "#1\nchar s(1,2147483647)\nabc\n", ""},
        BadHeader{"TextHugeNumbers", "#1\ndouble a(2147483647,2147483647)\n1\n", "cannot hold a matrix of this size"},
        BadHeader{"TextNegativeRows", "#1\nint a(-3,1)\n1\n", "Wrong row dimension (= -3)"}),
    [](const ::testing::TestParamInfo<BadHeader> &info) { return std::string(info.param.title); });

// amatErrorMessage keeps one text per thread. A new thread starts at "No message.", and that
// thread's own failed open leaves the main thread's text unchanged.
TEST(ReaderMessages, EachThreadHasItsOwnText) {
    AmatGetFile f;
    ASSERT_EQ(amatGetOpen("/nonexistent/folder/file.mat", "NoClass", nullptr, &f), 5);
    std::string mine = amatErrorMessage();
    std::string other;
    std::thread t([&] {
        other = amatErrorMessage();
        // Opens a null path only to produce a failure on the other thread; the result is not
        // checked.
        amatGetOpen(nullptr, "NoClass", nullptr, &f);
    });
    t.join();
    EXPECT_EQ(other, "No message.");
    EXPECT_EQ(std::string(amatErrorMessage()), mine);
    EXPECT_NE(mine.find("Not possible to open file \"/nonexistent/folder/file.mat\""), std::string::npos);
}

}  // namespace
