// Reading tables from text and MAT files (the MAT fixtures are written with matio).
#include <gtest/gtest.h>
#include <matio.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "files/table_files.h"
#include "table_test_helpers.h"

namespace {

struct Loaded {
    std::vector<double> values;
    size_t rows = 0, columns = 0;
    std::string error = "<none>";
};

// Runs loadTableFile inside raisedBy, so whatever it raises becomes error. It copies rows*columns
// values out of the returned buffer and then releases that buffer with std::free. A null return
// leaves values empty.
Loaded load(const std::string &file, const char *table) {
    Loaded out;
    out.error = raisedBy([&] {
        double *m = loadTableFile(file.c_str(), table, &out.rows, &out.columns, 0);
        // The copy has to happen before std::free. rows and columns keep whatever loadTableFile
        // wrote to them, even when it returns null.
        if (m != nullptr) out.values.assign(m, m + out.rows * out.columns);
        std::free(m);
    });
    return out;
}

struct TextCase {
    const char *label;
    const char *content;
    const char *table;
    std::vector<double> values;   // expected when there is no error
    size_t rows, columns;
    const char *error;            // "%s" stands for the file name
};

// Commas and semicolons separate numbers like blanks, and values run on across lines until
// rows*columns are read. For t(2,3), "1 2" and "3,4;5 6" give 1..6. After 4 values, a surplus 5 on
// the next line passes, but a 5 on the same line as the 4th value raises. 100000*100000 cells only
// hit end-of-file, while 4000000000 squared is too large. 18446744073709551615 is 2^64-1, so times
// 3 the product overflows.
const TextCase kText[] = {
    {"Rows across lines", "#1\ndouble t(2,3)\n1 2\n3,4;5 6\n", "t", {1, 2, 3, 4, 5, 6}, 2, 3, "<none>"},
    {"Byte order mark and other matrices", "\xEF\xBB\xBF#1 text\nfloat a 1 1\n9\n# c\ndouble t 2 2\n1\t2\r\n3 4 # c\n",
     "t", {1, 2, 3, 4}, 2, 2, "<none>"},
    {"Trailing comment", "#1\ndouble t(1,2)\n  1 2 #x\n", "t", {1, 2}, 1, 2, "<none>"},
    {"Decimal comma gives two values", "#1\ndouble t(1,2)\n1,5\n", "t", {1, 5}, 1, 2, "<none>"},
    {"Exponents", "#1\ndouble t(1,3)\n-1.5e2 .5 2E-3\n", "t", {-150, 0.5, 0.002}, 1, 3, "<none>"},
    {"Surplus on next line accepted", "#1\ndouble t(2,2)\n1 2 3 4\n5\n", "t", {1, 2, 3, 4}, 2, 2, "<none>"},
    {"Surplus on the same line", "#1\ndouble t(2,2)\n1 2\n3 4 5\n", "t", {}, 0, 0,
     "The table dimensions of matrix \"t(2,2)\" from file \"%s\" do not match the actual table size (line 4).\n"},
    {"Letter after number", "#1\ndouble t(1,2)\n1 2x\n", "t", {}, 0, 0,
     "Error in line 3 when reading numeric data of matrix \"t(1,2)\" from file \"%s\"\n"},
    {"File ends early", "#1\ndouble t(2,2)\n1 2 3\n", "t", {}, 0, 0,
     "End-of-file reached when reading numeric data of matrix \"t(2,2)\" from file \"%s\"\n"},
    {"Not on file", "#1\ndouble a(1,1)\n1\n", "t", {}, 0, 0, "Table matrix \"t\" not found on file \"%s\".\n"},
    {"Empty first line", "\ndouble t(1,1)\n1\n", "t", {}, 0, 0,
     "Error reading format and version information in first line of file \"%s\": \"#1\" expected.\n"},
    {"One character", "x\n", "t", {}, 0, 0,
     "Error reading format and version information in first line of file \"%s\": \"#1\" expected, but \"x\" found.\n"},
    {"Swapped marks", "1#\n", "t", {}, 0, 0,
     "Error reading format and version information in first line of file \"%s\": \"#1\" expected, but \"1#\" "
     "found.\n"},
    {"Empty file", "", "t", {}, 0, 0, "Error reading first line from file \"%s\": End-Of-File reached.\n"},
    // Sizes from the file are checked before anything is allocated.
    {"Size beyond the file", "#1\ndouble t(100000,100000)\n1\n", "t", {}, 0, 0,
     "End-of-file reached when reading numeric data of matrix \"t(100000,100000)\" from file \"%s\"\n"},
    {"Size beyond memory", "#1\ndouble t(4000000000,4000000000)\n1\n", "t", {}, 0, 0,
     "The table dimensions of matrix \"t(4000000000,4000000000)\" from file \"%s\" are too large.\n"},
    {"Overflowing size", "#1\ndouble t(99999999999999999999,2)\n1\n", "t", {}, 0, 0, "<null>"},
    {"Product overflow", "#1\ndouble t(18446744073709551615,3)\n1\n", "t", {}, 0, 0,
     "The table dimensions of matrix \"t(18446744073709551615,3)\" from file \"%s\" are too large.\n"},
    {"Negative size", "#1\ndouble t(-2,2)\n1 2\n", "t", {}, 0, 0, "<null>"},
};

// gtest prints a parameter with this, so failures show the label rather than a dump of the whole
// struct.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.label; }

std::string withFile(const char *format, const std::string &file) {
    std::string s(format);
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, file);
    return s;
}

class TextTables : public ::testing::TestWithParam<TextCase> {};

}  // namespace

// Each case writes its content into a fresh scratch folder, so file names inside messages are
// unique per case.
TEST_P(TextTables, Read) {
    BoundModelData bound;
    ScratchFolder folder;
    const TextCase &c = GetParam();
    std::string file = folder.write("table.txt", c.content);
    Loaded got = load(file, c.table);
    // In this branch only the row count is checked; columns are not compared.
    if (std::string(c.error) == "<null>") {
        // Named, but no usable dimensions: no matrix and no message here.
        EXPECT_EQ(got.error, "<none>");
        EXPECT_TRUE(got.values.empty());
        EXPECT_EQ(got.rows, 0u);
        return;
    }
    // The failing cases expect empty values and zero rows and columns. The loader must therefore
    // leave both counts at the zero that load starts them with.
    EXPECT_EQ(got.error, withFile(c.error, file));
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.rows, c.rows);
    EXPECT_EQ(got.columns, c.columns);
}

// gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_'. For example, "Rows across lines" becomes "Rows_across_lines".
INSTANTIATE_TEST_SUITE_P(Tables, TextTables, ::testing::ValuesIn(kText), [](const auto &info) {
    std::string name;
    for (char ch : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

TEST(TextTables, SurplusLineIsLoggedAndMissingFileRaised) {
    BoundModelData bound;
    ScratchFolder folder;
    std::string file = folder.write("t.txt", "#1\ndouble t(1,2)\n1 2\n\n# note\n3 4\n");
    Loaded got = load(file, "t");
    EXPECT_EQ(got.values, (std::vector<double>{1, 2}));
    EXPECT_TRUE(logged("The table dimensions of matrix \"t(1,2)\" from file \"" + file +
                       "\" do not match the actual table size (line 6).\n"));
    std::string missing = folder.path("none.txt");
    EXPECT_EQ(load(missing, "t").error, "Not possible to open file \"" + missing + "\": No such file or directory\n");
    // Only ".mat" and ".MAT" select the MAT reader.
    std::string mixed = folder.write("t.Mat", "#1\ndouble t(1,1)\n7\n");
    EXPECT_EQ(load(mixed, "t").values, std::vector<double>{7});
}

// Accepted strings need digits in the mantissa and at most one exponent that has digits of its
// own. Every shape from 1x1 to 5x6 is checked, so single rows and single columns are covered too.
TEST(TableFiles, LooksNumericAndTranspose) {
    for (const char *yes : {"12", "-1.5", ".5", "2e-3", "+7E+2"}) EXPECT_EQ(looksNumeric(yes), 1) << yes;
    for (const char *no : {"e5", "1e", "1.2.3", "", "-", "1e2e3", "abc"}) EXPECT_EQ(looksNumeric(no), 0) << no;
    for (size_t rows = 1; rows <= 5; ++rows)
        for (size_t cols = 1; cols <= 6; ++cols) {
            std::vector<double> m(rows * cols);
            for (size_t c = 0; c < cols; ++c)
                for (size_t r = 0; r < rows; ++r) m[c * rows + r] = static_cast<double>(r * 10 + c);   // column-major
            transposeInPlace(m.data(), rows, cols);
            for (size_t r = 0; r < rows; ++r)
                for (size_t c = 0; c < cols; ++c) ASSERT_EQ(m[r * cols + c], r * 10 + c) << rows << "x" << cols;
        }
}

namespace {

// Writes one MAT file with matio; variables are built column-major.
class MatWriter {
public:
    // Mat_CreateVer gives null when it cannot create the file. ok() reports that, and the
    // destructor closes only a file that was opened.
    MatWriter(const std::string &file, mat_ft version) : mat_(Mat_CreateVer(file.c_str(), nullptr, version)) {}
    ~MatWriter() {
        if (mat_) Mat_Close(mat_);
    }
    bool ok() const { return mat_ != nullptr; }
    // Takes ownership of v: it frees the variable right after writing, whether or not the write
    // succeeded. A null v stops the helper at the assertion.
    void add(matvar_t *v, matio_compression compression = MAT_COMPRESSION_NONE) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Mat_VarWrite(mat_, v, compression), 0);
        Mat_VarFree(v);
    }

private:
    mat_t *mat_;
};

// 2 x 3 matrix (1 2 3; 4 5 6) stored column-major.
matvar_t *matrix23(const char *name) {
    // Static, so the buffer stays valid after the call whether or not matio keeps a pointer to it.
    static double data[] = {1, 4, 2, 5, 3, 6};
    size_t dims[2] = {2, 3};
    return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data, 0);
}

// The loader returns rows one after another, so the column-major {1,4,2,5,3,6} must come back as
// 1..6.
const std::vector<double> kRows23 = {1, 2, 3, 4, 5, 6};

}  // namespace

// Each writer sits in its own block, so the file is closed before it is read.
TEST(MatTables, Version4And5) {
    BoundModelData bound;
    ScratchFolder folder;
    std::string v4 = folder.path("v4.mat");
    {
        MatWriter w(v4, MAT_FT_MAT4);
        ASSERT_TRUE(w.ok());
        w.add(matrix23("m"));
    }
    Loaded got = load(v4, "m");
    EXPECT_EQ(got.error, "<none>");
    EXPECT_EQ(got.values, kRows23);
    EXPECT_EQ(got.rows, 2u);
    EXPECT_EQ(got.columns, 3u);

    // The upper-case ".MAT" extension also selects the MAT reader.
    std::string v5 = folder.path("v5.MAT");
    {
        MatWriter w(v5, MAT_FT_MAT5);
        ASSERT_TRUE(w.ok());
        w.add(matrix23("m"), MAT_COMPRESSION_ZLIB);
        // Column-major {-1,3,2,4} is the 2x2 matrix (-1 2; 3 4). It must load as doubles
        // {-1,2,3,4}.
        static int16_t shorts[] = {-1, 3, 2, 4};
        size_t d22[2] = {2, 2};
        w.add(Mat_VarCreate("i", MAT_C_INT16, MAT_T_INT16, 2, d22, shorts, 0), MAT_COMPRESSION_ZLIB);
        static char text[] = "abcd";
        size_t d14[2] = {1, 4};
        w.add(Mat_VarCreate("c", MAT_C_CHAR, MAT_T_UINT8, 2, d14, text, 0));
        // s.inner.t: nested 1x1 structs; a: a 1x2 struct array.
        size_t one[2] = {1, 1}, two[2] = {1, 2};
        const char *innerFields[] = {"t"};
        matvar_t *inner = Mat_VarCreateStruct("inner", 2, one, innerFields, 1);
        Mat_VarSetStructFieldByName(inner, "t", 0, matrix23("t"));
        const char *outerFields[] = {"inner"};
        matvar_t *s = Mat_VarCreateStruct("s", 2, one, outerFields, 1);
        Mat_VarSetStructFieldByName(s, "inner", 0, inner);
        w.add(s, MAT_COMPRESSION_NONE);
        const char *zippedFields[] = {"t"};
        matvar_t *z = Mat_VarCreateStruct("z", 2, one, zippedFields, 1);
        Mat_VarSetStructFieldByName(z, "t", 0, matrix23("t"));
        w.add(z, MAT_COMPRESSION_ZLIB);
        const char *arrayFields[] = {"t"};
        // The 1x2 struct array lets "a.t" be refused as not 1x1.
        matvar_t *a = Mat_VarCreateStruct("a", 2, two, arrayFields, 1);
        Mat_VarSetStructFieldByName(a, "t", 0, matrix23("t"));
        Mat_VarSetStructFieldByName(a, "t", 1, matrix23("t"));
        w.add(a);
    }
    EXPECT_EQ(load(v5, "m").values, kRows23);
    Loaded shorts = load(v5, "i");
    EXPECT_EQ(shorts.error, "<none>");
    EXPECT_EQ(shorts.values, (std::vector<double>{-1, 2, 3, 4}));
    EXPECT_EQ(load(v5, "s.inner.t").values, kRows23);
    EXPECT_EQ(load(v5, "z.t").values, kRows23);   // a field of a compressed struct
    EXPECT_EQ(load(v5, "c").error, "Matrix \"c\" is not a numeric array.\n");
    EXPECT_EQ(load(v5, "a.t").error, "Variable \"a\" of \"a.t\" is not a 1x1 struct array.\n");
    EXPECT_EQ(load(v5, "m.t").error, "Variable \"m\" of \"m.t\" is not a struct array.\n");
    EXPECT_EQ(load(v5, "s.inner.x").error, "Variable \"s.inner.x\" not found on file \"" + v5 + "\".\n");
    // A missing middle field does not produce a not-found message. It fails as a read of a 0x0
    // matrix named with the full path.
    EXPECT_EQ(load(v5, "s.none.t").error,
              "Error when reading numeric data of matrix \"s.none.t(0,0)\" from file \"" + v5 + "\"\n");
    EXPECT_EQ(load(v5, "q").error, "Variable \"q\" not found on file \"" + v5 + "\".\n");
    // Only the first part of a dotted path is named when that variable is missing.
    EXPECT_EQ(load(v5, "q.r").error, "Variable \"q\" not found on file \"" + v5 + "\".\n");
    std::string missing = folder.path("none.mat");
    EXPECT_EQ(load(missing, "m").error, "Not possible to open file \"" + missing + "\": No such file or directory\n");
    // 300 bytes of 'x' make no valid MAT header; any error message passes.
    std::string garbage = folder.write("garbage.mat", std::string(300, 'x'));
    EXPECT_NE(load(garbage, "m").error, "<none>");
}

// Version 7.3 files are refused, when this matio can write one.
TEST(MatTables, Version73Refused) {
    // The expected message has no trailing newline, unlike the other MAT messages.
    BoundModelData bound;
    ScratchFolder folder;
    std::string v73 = folder.path("v73.mat");
    {
        MatWriter w(v73, MAT_FT_MAT73);
        if (!w.ok()) GTEST_SKIP() << "matio writes no version 7.3 files here";
        w.add(matrix23("m"));
    }
    EXPECT_EQ(load(v73, "m").error, "No HDF5 support which is required to read the v7.3 MAT file \"" + v73 + "\"");
}
