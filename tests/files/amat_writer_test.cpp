// The matrix-file writer: exact bytes of small text and binary files, the
// files read back by the reader and (binary) by matio, row-wise writing that
// leaves a readable file after every row, and standard output left open.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <matio.h>
#include <unistd.h>

#include "file_helpers.h"
#include "files/amat_reader.h"
#include "files/amat_writer.h"

namespace {

// Writes m as the only matrix of the file in the given format (0 for text, 1 for binary in these
// tests) and returns the file's bytes. A failed write is reported with the library's message, but
// the bytes are still returned so that the comparison shows what ended up on disk.
std::string writeOne(const std::string &file, int format, Amatrix m) {
    EXPECT_EQ(amatPutSingleMatrix(file.c_str(), format, m), 0) << amatErrorMessage();
    return readFile(file);
}

// The const_cast only fits the setter's non-const name parameter. The data pointer is handed over
// unchanged, so the arrays below are the matrix contents.
Amatrix matrix(const char *name, int rows, int cols, int type, void *data) {
    Amatrix m;
    amatSetMatrix(const_cast<char *>(name), rows, cols, type, data, &m);
    return m;
}

// A text file gets a three-row class matrix: class name, version, and a single blank for the
// missing description. It has no layout row even though binTrans is passed. The width 11 is the
// length of "Atrajectory".
TEST(WriterText, ClassMatrixWithoutDescription) {
    ScratchDir scratch;
    std::string file = scratch.path("c.txt");
    AmatPutFile f;
    ASSERT_EQ(amatPutOpen(file.c_str(), 0, binTrans, "Atrajectory", "1.1", nullptr, &f), 0);
    amatPutClose(&f);
    EXPECT_EQ(readFile(file), "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\n");
}

// A binary class matrix has a fourth row naming the layout, and a char type word of 51. After
// reopening, the reader's binTrans flag and the row count of 4 must match what was written.
TEST(WriterBinary, ClassMatrixHasTheLayoutRow) {
    ScratchDir scratch;
    std::string file = scratch.path("c.mat");
    for (int layout : {binTrans, binNormal}) {
        AmatPutFile f;
        ASSERT_EQ(amatPutOpen(file.c_str(), 1, layout, "Atrajectory", "1.1", nullptr, &f), 0);
        amatPutClose(&f);
        std::string rows[4] = {"Atrajectory", "1.1", " ", layout == binTrans ? "binTrans" : "binNormal"};
        std::string body;
        // The body is column-major: each position takes one character from each of the four rows.
        // A row ends with one zero byte right after its last character and is padded with blanks
        // after that. For example, "1.1" gives '\0' at position 3 and ' ' from 4 to 10.
        for (size_t pos = 0; pos < 11; ++pos)
            for (auto &r : rows) body += pos < r.size() ? r[pos] : pos == r.size() ? '\0' : ' ';
        EXPECT_EQ(readFile(file), v4Header(51, 4, 11, "Aclass") + body);
        AmatGetFile g;
        ASSERT_EQ(amatGetOpen(file.c_str(), "Atrajectory", "1.1", &g), 0) << amatErrorMessage();
        EXPECT_EQ(g.binTrans, layout == binTrans ? 1 : 0);
        EXPECT_EQ(g.classMatrix.nrow, 4);
        amatGetClose(&g);
    }
}

// One text-format case. make builds the matrix only when the test runs, and expected is the whole
// file byte for byte.
struct TextBytes {
    const char *title;
    std::function<Amatrix()> make;
    std::string expected;
};

double d22[] = {1, 3, 2, 4.5};                         // rows (1, 2) and (3, 4.5)
double dWide[] = {12345678};
float fValues[] = {100000.0f, 100001.0f, 0.5f, std::numeric_limits<float>::infinity()};
int32_t iValues[] = {5, -30};
int32_t iLong[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
double dInf[] = {-std::numeric_limits<double>::infinity()};
// A newline and a backslash, which the text writer escapes as \n and \\.
char rowA[] = "a\nb\\c";
// The second row is null and is written as an empty line.
char *textRowsData[] = {rowA, nullptr};

// The table is a function-local static because INSTANTIATE_TEST_SUITE_P calls textCases().size()
// during static initialisation. A namespace-scope vector might not be built by then. In the first
// case, the column holding 1 and 3 is plain. The column holding 2 and 4.5 needs the exponent form,
// so 2 is padded to that column's width. The integer width includes the sign: -30 takes 3
// characters, so 5 becomes "   5". Integer rows break after seven values, and the continuation
// line is indented.
const std::vector<TextBytes> &textCases() {
    static const std::vector<TextBytes> table = {
        {"DoubleColumnsWithAndWithoutWidth", [] { return matrix("A", 2, 2, doubleMatrix, d22); },
         "#1\ndouble A(2,2)\n  1       2                \n  3  4.5000000000000000E+00\n\n"},
        {"EightDigitsHaveNoWidth", [] { return matrix("B", 1, 1, doubleMatrix, dWide); },
         "#1\ndouble B(1,1)\n  1.2345678000000000E+07\n\n"},
        {"FloatFormats", [] { return matrix("F", 1, 4, realMatrix, fValues); },
         "#1\nfloat F(1,4)\n  100000         1.0000100E+05  5.0000000E-01  3.4028235E+38\n\n"},
        {"IntegerWidthCountsTheSign", [] { return matrix("I", 1, 2, integerMatrix, iValues); },
         "#1\nint I(1,2)\n   5 -30\n\n"},
        {"IntegerRowsContinueAfterSeven", [] { return matrix("L", 1, 9, integerMatrix, iLong); },
         "#1\nint L(1,9)\n 1 2 3 4 5 6 7\n     8 9\n\n"},
        {"InfinityIsClamped", [] { return matrix("N", 1, 1, doubleMatrix, dInf); },
         "#1\ndouble N(1,1)\n -1.7976931348623157E+308\n\n"},
        {"TextEscapesAndNullRow", [] { return matrix("S", 2, 0, charMatrix, textRowsData); },
         "#1\nchar S(2,5)\na\\nb\\\\c\n\n\n"},
    };
    return table;
}

// Each instance is an index into textCases().
class WriterTextBytes : public ::testing::TestWithParam<size_t> {};

TEST_P(WriterTextBytes, ExactFileAndReadBack) {
    const TextBytes &c = textCases()[GetParam()];
    ScratchDir scratch;
    std::string file = scratch.path("t.txt");
    Amatrix m = c.make();
    // The expected bytes also show that infinities are written as the largest finite value of the
    // type. Text rows are escaped, and the declared width 5 is the unescaped length of "a\nb\\c".
    EXPECT_EQ(writeOne(file, 0, m), c.expected);
    AmatGetFile g;
    // These files have no class matrix. The reader is opened with "NoClass" and no version, as for
    // every such file in these tests.
    ASSERT_EQ(amatGetOpen(file.c_str(), "NoClass", nullptr, &g), 0);
    Amatrix r;
    amatInitMatrix(&r);
    ASSERT_EQ(amatGetMatrixDefault(&g, &r), 0) << amatErrorMessage();
    EXPECT_STREQ(r.name, m.name);
    EXPECT_EQ(r.nrow, m.nrow);
    if (m.type == charMatrix) {
        // Reading back undoes the escapes, and the null row comes back as "".
        EXPECT_EQ(textRows(r), (std::vector<std::string>{"a\nb\\c", ""}));
    } else {
        EXPECT_EQ(r.type, m.type);
        for (int j = 0; j < m.ncol; ++j) {
            double v = element(m, 0, j);
            // An infinity is expected back as the largest finite float or double, the value the
            // writer put in its place.
            if (std::isinf(v)) v = std::copysign(m.type == realMatrix ? 3.4028234663852886e38 : 1.7976931348623157e308, v);
            if (m.type == realMatrix) {
                // Float values are compared with FLOAT_EQ because the text holds only eight
                // significant digits.
                EXPECT_FLOAT_EQ((float)element(r, 0, j), (float)v);
            } else {
                // Only the first row can hold a clamped value; every other row must read back
                // exactly.
                for (int i = 0; i < m.nrow; ++i) EXPECT_EQ(element(r, i, j), i == 0 ? v : element(m, i, j));
            }
        }
    }
    amatFreeMatrix(&r);
    amatGetClose(&g);
}

// Each instance is named after its table title.
INSTANTIATE_TEST_SUITE_P(Cases, WriterTextBytes, ::testing::Range<size_t>(0, textCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return textCases()[info.param].title; });

TEST(WriterBinary, IntegerMatrixNormalAndTransposed) {
    ScratchDir scratch;
    int32_t values[] = {1, 4, 2, 5, 3, 6};   // rows (1, 2, 3) and (4, 5, 6)
    Amatrix m = matrix("m", 2, 3, integerMatrix, values);
    std::string file = scratch.path("n.mat");
    // In normal layout the column-major array is written as it is, under a 2 x 3 header with
    // integer type word 20.
    EXPECT_EQ(writeOne(file, 1, m), v4Header(20, 2, 3, "m") + int32Bytes({1, 4, 2, 5, 3, 6}));

    std::string trans = scratch.path("t.mat");
    AmatPutFile f;
    // An empty class name writes no class matrix: the expected file below starts straight with the
    // header of m.
    ASSERT_EQ(amatPutOpen(trans.c_str(), 1, binTrans, "", nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutMatrix(&f, m), 0);
    amatPutClose(&f);
    // binTrans stores the transpose: a 3 x 2 header followed by the values row by row, 1 to 6.
    EXPECT_EQ(readFile(trans), v4Header(20, 3, 2, "m") + int32Bytes({1, 2, 3, 4, 5, 6}));
}

TEST(WriterBinary, TextRowsPaddedPositionByPosition) {
    ScratchDir scratch;
    char a[] = "a", bcd[] = "bcd";
    char *rows[] = {a, bcd};
    std::string file = scratch.path("s.mat");
    // The width is 3, the longest row. Column-major order gives "ab", then '\0' (end of "a") with
    // 'c', then a blank with 'd'.
    EXPECT_EQ(writeOne(file, 1, matrix("s", 2, 0, charMatrix, rows)),
              v4Header(51, 2, 3, "s") + std::string("ab\0c d", 6));
}

// Every type written in binary is read back as the same matrix by the
// reader and by matio.
TEST(WriterBinary, MatioReadsTheSameMatrices) {
    ScratchDir scratch;
    std::string file = scratch.path("all.mat");
    double d[] = {1.5, -2, 3.25, 4, 5, 6e10};   // 2 x 3, column-major
    float fl[] = {0.5f, 2.5f};
    int32_t in[] = {7, -8, 9};
    char r0[] = "hello", r1[] = "hi";
    char *text[] = {r0, r1};
    AmatPutFile f;
    ASSERT_EQ(amatPutOpen(file.c_str(), 1, binNormal, "", nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutMatrix(&f, matrix("d", 2, 3, doubleMatrix, d)), 0);
    ASSERT_EQ(amatPutMatrix(&f, matrix("f", 2, 1, realMatrix, fl)), 0);
    ASSERT_EQ(amatPutMatrix(&f, matrix("i", 1, 3, integerMatrix, in)), 0);
    ASSERT_EQ(amatPutMatrix(&f, matrix("t", 2, 0, charMatrix, text)), 0);
    amatPutClose(&f);

    mat_t *mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    // The written file must be recognised as MATLAB version 4.
    EXPECT_EQ(Mat_GetVersion(mat), MAT_FT_MAT4);
    struct Expect {
        const char *name;
        size_t rows, cols;
        std::vector<double> values;   // column-major
    };
    for (const Expect &e : {Expect{"d", 2, 3, {1.5, -2, 3.25, 4, 5, 6e10}}, Expect{"f", 2, 1, {0.5, 2.5}},
                            Expect{"i", 1, 3, {7, -8, 9}}}) {
        matvar_t *v = Mat_VarRead(mat, e.name);
        ASSERT_NE(v, nullptr) << e.name;
        ASSERT_EQ(v->rank, 2);
        EXPECT_EQ(v->dims[0], e.rows);
        EXPECT_EQ(v->dims[1], e.cols);
        for (size_t k = 0; k < e.values.size(); ++k) {
            // The element type is chosen from matio's data type, so doubles, singles and int32
            // values are all compared as doubles.
            double got = v->data_type == MAT_T_DOUBLE   ? static_cast<double *>(v->data)[k]
                         : v->data_type == MAT_T_SINGLE ? static_cast<float *>(v->data)[k]
                                                        : static_cast<int32_t *>(v->data)[k];
            EXPECT_EQ(got, e.values[k]) << e.name << k;
        }
        Mat_VarFree(v);
    }
    matvar_t *t = Mat_VarRead(mat, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->class_type, MAT_C_CHAR);
    // Two rows padded to "hello"'s length of 5.
    ASSERT_EQ(t->dims[0], 2u);
    ASSERT_EQ(t->dims[1], 5u);
    std::string chars;
    // The loop accepts byte, 16-bit and double storage of the characters, whichever matio hands
    // back.
    for (size_t k = 0; k < 10; ++k) {
        if (t->data_type == MAT_T_UINT8 || t->data_type == MAT_T_UTF8) chars += static_cast<char *>(t->data)[k];
        else if (t->data_type == MAT_T_UINT16) chars += (char)static_cast<uint16_t *>(t->data)[k];
        else chars += (char)static_cast<double *>(t->data)[k];
    }
    // Column-major order: h h, e i, l '\0', l ' ', o ' '.
    EXPECT_EQ(chars, std::string("hheil\0l o ", 10));
    Mat_VarFree(t);
    Mat_Close(mat);

    AmatGetFile g;
    ASSERT_EQ(amatGetOpen(file.c_str(), "NoClass", nullptr, &g), 0);
    Amatrix r;
    amatInitMatrix(&r);
    ASSERT_EQ(amatGetMatrixDefault(&g, &r), 0);
    // Column-major index 1 + 2*2 = 5 holds 6e10, and index 1 holds -2.
    EXPECT_EQ(element(r, 1, 2), 6e10);
    EXPECT_EQ(element(r, 1, 0), -2);
    amatFreeMatrix(&r);
    // The float and integer matrices are read and freed only to reach the text matrix, the fourth
    // in the file.
    amatGetMatrixDefault(&g, &r);
    amatFreeMatrix(&r);
    amatGetMatrixDefault(&g, &r);
    amatFreeMatrix(&r);
    ASSERT_EQ(amatGetMatrixDefault(&g, &r), 0);
    EXPECT_EQ(textRows(r), (std::vector<std::string>{"hello", "hi"}));
    amatFreeMatrix(&r);
    amatGetClose(&g);
}

// Row-wise writing: after every row the file on disk is complete and holds
// the rows written so far.
class RowWise : public ::testing::TestWithParam<int> {};

// amatPutRinit declares a float matrix "data" with two columns. Each amatPutRrow appends one row.
// After every row, the file is reopened and must show exactly the rows so far. This needs the
// binTrans layout, where a row is contiguous on disk.
TEST_P(RowWise, FileIsReadableAfterEveryRow) {
    int format = GetParam();
    ScratchDir scratch;
    std::string file = scratch.path("rows.mat");
    AmatPutFile f;
    ASSERT_EQ(amatPutOpen(file.c_str(), format, binTrans, "Atrajectory", "1.1", nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "data", 2, realMatrix), 0) << amatErrorMessage();
    const float rows[3][2] = {{0.0f, 1.5f}, {0.5f, -2.25f}, {1.0f, 1e-3f}};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(amatPutRrow(&f, rows[k]), 0);
        AmatGetFile g;
        ASSERT_EQ(amatGetOpen(file.c_str(), "Atrajectory", "1.1", &g), 0) << amatErrorMessage();
        Amatrix r;
        amatInitMatrix(&r);
        ASSERT_EQ(amatGetMatrixDefault(&g, &r), 0) << amatErrorMessage();
        EXPECT_EQ(r.nrow, k + 1);
        EXPECT_EQ(r.ncol, 2);
        for (int i = 0; i <= k; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_FLOAT_EQ((float)element(r, i, j), rows[i][j]);
        amatFreeMatrix(&r);
        amatGetClose(&g);
    }
    // amatPutRfinish ends the row-wise matrix before the file is closed.
    ASSERT_EQ(amatPutRfinish(&f), 0);
    amatPutClose(&f);
    if (format == 0) {
        std::string text = readFile(file);
        // After finishing, the text header states the final count of 3 rows.
        EXPECT_NE(text.find("\nfloat data(3,2) "), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RowWise, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param ? "Binary" : "Text"; });

// Row-wise writing is refused with return 1 for a binNormal file in both formats and for an
// integer type. Each refusal is checked through its message.
TEST(RowWiseRefusals, NormalLayoutAndStandardOutput) {
    ScratchDir scratch;
    std::string file = scratch.path("n.mat");
    for (int format : {0, 1}) {
        AmatPutFile f;
        ASSERT_EQ(amatPutOpen(file.c_str(), format, binNormal, "", nullptr, nullptr, &f), 0);
        EXPECT_EQ(amatPutRinit(&f, "d", 2, realMatrix), 1);
        EXPECT_NE(std::string(amatErrorMessage()).find("the file has to be opened with \"bstruct = binTrans\""),
                  std::string::npos);
        EXPECT_EQ(amatPutRinit(&f, "d", 2, integerMatrix), 1);
        EXPECT_NE(std::string(amatErrorMessage()).find("Wrong argument \"type\" (= 1)"), std::string::npos);
        amatPutClose(&f);
    }
    AmatPutFile out;
    // An empty file name writes to standard output, where row-wise writing is refused with the
    // message below.
    ASSERT_EQ(amatPutOpen("", 1, binTrans, "", nullptr, nullptr, &out), 0);
    EXPECT_EQ(amatPutRinit(&out, "d", 2, realMatrix), 1);
    EXPECT_EQ(std::string(amatErrorMessage()),
              "Not possible to use functions amatPutRxxx, in order to write\nmatrix \"d\" row-wise, because output "
              "stream is no file, but stdout.\n");
    amatPutClose(&out);
}

TEST(WriterClose, StandardOutputStaysOpen) {
    AmatPutFile out;
    // A null file name also opens standard output.
    ASSERT_EQ(amatPutOpen(nullptr, 0, binNormal, "", nullptr, nullptr, &out), 0);
    amatPutClose(&out);
    // Closing clears the stream pointer but must not close stdout: its descriptor stays valid and
    // writable.
    EXPECT_EQ(out.stream, nullptr);
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_GE(std::fputs("", stdout), 0);
    EXPECT_EQ(std::fflush(stdout), 0);
}

TEST(WriterOpen, UnwritableFileFailsWithTheMessage) {
    AmatPutFile f;
    // A path in a missing folder returns 1 with a null stream and a message naming the path.
    EXPECT_EQ(amatPutOpen("/nonexistent/folder/x.mat", 1, binNormal, "", nullptr, nullptr, &f), 1);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_NE(std::string(amatErrorMessage()).find("Error opening file \"/nonexistent/folder/x.mat\""),
              std::string::npos);
    // A null output structure is refused with code 4.
    EXPECT_EQ(amatPutOpen("x", 1, binNormal, "", nullptr, nullptr, nullptr), 4);
}

}  // namespace
