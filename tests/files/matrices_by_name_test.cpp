// Matrices by name: scalars, vectors, matrices and texts written and read
// by name, appending that keeps every earlier matrix, and the model errors
// of the readers (with the file closed before they raise).
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>

#include "bridge_capture.h"
#include "file_helpers.h"
#include "files/amat_reader.h"
#include "files/matrices_by_name.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Open descriptors of the process, to show that a raise leaves no file open.
int openDescriptors() {
    // Counts the entries of /proc/self/fd, including "." and "..", so only differences between two
    // counts are meaningful.
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Runs body under an error trap; the raised text ("" when none).
std::string raised(const std::function<void()> &body) {
    // Clearing first keeps output from earlier tests out. A nonzero return from the trap means the
    // body raised.
    capturedLines().clear();
    if (runWithErrorTrap(body) == 0) return "";
    std::string text;
    for (const CapturedLine &l : capturedLines()) text += l.text;
    return text;
}

// Values are stored in the order given. The file bytes checked below show that this is row by row.
RealArray matrixOf(int rows, int cols, std::initializer_list<double> v) {
    RealArray a = RealAllocMatrix(rows, cols);
    int k = 0;
    for (double x : v) a.data[k++] = x;
    return a;
}

std::vector<std::string> namesOf(const std::string &file) {
    std::vector<std::string> names;
    StringArray n = readMatrixNames(file.c_str());
    // The names array holds pairs of name and kind, one pair per matrix.
    for (int k = 0; k < n.dims[0]; ++k) names.push_back(std::string(n.data[2 * k]) + ":" + n.data[2 * k + 1]);
    return names;
}

class ByName : public ::testing::Test {
protected:
    // Releases the arrays allocated during the test.
    void TearDown() override { releaseAllWorkMemory(); }
    ScratchDir scratch;
    std::string file = scratch.path("m.mat");
};

TEST_F(ByName, RealMatrixRoundTripInMatlabOrder) {
    ASSERT_EQ(raised([&] {
                  RealArray a = matrixOf(2, 3, {1, 2, 3, 4, 5, 6.5});
                  // The write returns 1 on success.
                  ASSERT_EQ(RealWriteMatrix(file.c_str(), "A", a, 0), 1);
                  RealArray b = RealReadMatrix(file.c_str(), "A", 2, 3);
                  for (int k = 0; k < 6; ++k) EXPECT_EQ(b.data[k], a.data[k]);
                  IntegerArray size = readMatrixSize(file.c_str(), "A");
                  EXPECT_EQ(size.data[0], 2);
                  EXPECT_EQ(size.data[1], 3);
              }),
              "");
    // The file holds the matrix column by column, as MATLAB sees it.
    EXPECT_EQ(readFile(file), v4Header(0, 2, 3, "A") + doubleBytes({1, 4, 2, 5, 3, 6.5}));
}

// Twenty-six matrices are written one by one. Rewriting P replaces its old value (2 is read back)
// and moves it to the end, after M0 to M24.
TEST_F(ByName, AppendKeepsEveryEarlierMatrixAndReplacesTheNamedOne) {
    ASSERT_EQ(raised([&] {
                  ASSERT_EQ(RealWriteMatrix(file.c_str(), "P", matrixOf(1, 1, {1}), 1), 1);   // creates the file
                  for (int k = 0; k < 25; ++k) {
                      std::string name = "M" + std::to_string(k);
                      ASSERT_EQ(RealWriteMatrix(file.c_str(), name.c_str(), matrixOf(1, 2, {(double)k, 0}), 1), 1);
                  }
                  ASSERT_EQ(RealWriteMatrix(file.c_str(), "P", matrixOf(1, 1, {2}), 1), 1);
                  std::vector<std::string> names = namesOf(file);
                  ASSERT_EQ(names.size(), 26u);
                  EXPECT_EQ(names.front(), "M0:Real");
                  EXPECT_EQ(names[24], "M24:Real");
                  EXPECT_EQ(names.back(), "P:Real");
                  EXPECT_EQ(RealReadScalar(file.c_str(), "P"), 2);
                  EXPECT_EQ(RealReadMatrix(file.c_str(), "M13", 1, 2).data[0], 13);
              }),
              "");
}

TEST_F(ByName, AppendStopsOnAnUnreadableFileAndLeavesItAlone) {
    // The second header promises 25 values but only one follows, so the append must fail with 0.
    // The file must keep these exact bytes.
    std::string broken = v4Header(0, 1, 1, "ok") + doubleBytes({1}) + v4Header(0, 5, 5, "cut") + doubleBytes({1});
    writeFile(file, broken);
    ASSERT_EQ(raised([&] { EXPECT_EQ(RealWriteMatrix(file.c_str(), "N", matrixOf(1, 1, {3}), 1), 0); }), "");
    EXPECT_EQ(readFile(file), broken);
    // No temporary file is left beside it.
    int entries = 0;
    if (DIR *d = opendir(scratch.dir().c_str())) {
        while (dirent *e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ByName, WriteMatricesScalarsVectorsArraysAndTexts) {
    ASSERT_EQ(raised([&] {
                  IntegerArray iv = IntegerAllocVector(5);
                  for (int k = 0; k < 5; ++k) iv.data[k] = k * k - 3;
                  RealArray r3 = RealAlloc(3, 2, 3, 4);
                  for (int k = 0; k < 24; ++k) r3.data[k] = 0.5 * k;
                  RealArray m = matrixOf(2, 2, {1, 2, 3, 4});
                  const char *texts[] = {"a", "bcd"};
                  int32_t tsize = 2;
                  // The fields are rank, dimensions and data: a vector of two texts.
                  StringArray sv{1, &tsize, texts};
                  // The first argument is the count, 7. Each matrix then takes name, type (1
                  // integer, 3 real, 4 text, as read back below), rank (0 for a scalar), and the
                  // value or array address.
                  writeMatrices(file.c_str(), 7, "n", 1, 0, 42, "x", 3, 0, 2.5, "s", 4, 0, "hello world",
                                "iv", 1, 1, &iv, "r3", 3, 3, &r3, "m", 3, 2, &m, "sv", 4, 1, &sv);

                  EXPECT_EQ(IntegerReadScalar(file.c_str(), "n"), 42);
                  EXPECT_EQ(RealReadScalar(file.c_str(), "x"), 2.5);
                  EXPECT_STREQ(StringReadScalar(file.c_str(), "s"), "hello world");
                  IntegerArray jv = IntegerReadArray(file.c_str(), "iv", 1);
                  ASSERT_EQ(jv.ndims, 1);
                  ASSERT_EQ(jv.dims[0], 5);
                  for (int k = 0; k < 5; ++k) EXPECT_EQ(jv.data[k], k * k - 3);
                  RealArray s3 = RealReadArray(file.c_str(), "r3", 3);
                  ASSERT_EQ(s3.ndims, 3);
                  EXPECT_EQ(s3.dims[0], 2);
                  EXPECT_EQ(s3.dims[1], 3);
                  EXPECT_EQ(s3.dims[2], 4);
                  for (int k = 0; k < 24; ++k) EXPECT_EQ(s3.data[k], 0.5 * k);
                  RealArray m2 = RealReadArray(file.c_str(), "m", 2);
                  for (int k = 0; k < 4; ++k) EXPECT_EQ(m2.data[k], k + 1);
                  StringArray tv = StringReadArray(file.c_str(), "sv", 1);
                  ASSERT_EQ(tv.dims[0], 2);
                  EXPECT_STREQ(tv.data[0], "a");
                  EXPECT_STREQ(tv.data[1], "bcd");
                  // Text matrices are listed with kind "Unknown". The rank-3 array also adds
                  // "r3.size" just before itself.
                  EXPECT_EQ(namesOf(file), (std::vector<std::string>{"n:Integer", "x:Real", "s:Unknown", "iv:Integer",
                                                                     "r3.size:Integer", "r3:Real", "m:Real",
                                                                     "sv:Unknown"}));
              }),
              "");
    // The size matrix comes first: 3 x 1 holding 2, 3, 4; then r3 as 24 x 1.
    std::string bytes = readFile(file);
    EXPECT_NE(bytes.find(v4Header(20, 3, 1, "r3.size") + int32Bytes({2, 3, 4}) + v4Header(0, 24, 1, "r3")),
              std::string::npos);
}

struct ReadFailure {
    const char *title;
    std::function<void(const std::string &)> call;
    std::string message;
    std::string condition;
};

// Lets gtest print a case by its title instead of its raw bytes.
void PrintTo(const ReadFailure &f, std::ostream *os) { *os << f.title; }

class ByNameFailures : public ::testing::TestWithParam<ReadFailure> {};

// The file holds a 2 x 3 real A, a text T and an integer I. Each call must raise the given message
// and failed condition, and leave the descriptor count unchanged, so the file is closed before the
// raise.
TEST_P(ByNameFailures, RaiseWithTheFileClosed) {
    ScratchDir scratch;
    std::string file = scratch.path("f.mat");
    writeFile(file, "#1\ndouble A(2,3)\n1 2 3\n4 5 6\nchar T(1,3)\nabc\nint I(1,1)\n7\n");
    int before = openDescriptors();
    std::string text = raised([&] { GetParam().call(file); });
    // The work memory is released before comparing descriptor counts.
    releaseAllWorkMemory();
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    EXPECT_NE(text.find("Failed condition: " + GetParam().condition), std::string::npos) << text;
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByNameFailures,
    ::testing::Values(
        ReadFailure{"MissingName", [](const std::string &f) { RealReadMatrix(f.c_str(), "Z", 1, 1); },
                    "End-of-File reached", "ret<=1"},
        ReadFailure{"WrongSize", [](const std::string &f) { RealReadMatrix(f.c_str(), "A", 3, 2); },
                    "Matrix dimension incorrect", "rows==amatrix.nrow && cols==amatrix.ncol"},
        ReadFailure{"TextAsReal", [](const std::string &f) { RealReadMatrix(f.c_str(), "T", 1, 3); },
                    "No string matrices allowed", "amatrix.type==doubleMatrix"},
        ReadFailure{"NoFile", [](const std::string &f) { RealReadMatrix((f + ".no").c_str(), "A", 2, 3); },
                    "Not possible to open file", "ret==0"},
        ReadFailure{"IntegerFromReal", [](const std::string &f) { IntegerReadArray(f.c_str(), "A", 2); },
                    "Integer matrix required", "amatrix.type==integerMatrix"},
        ReadFailure{"IntegerMissing", [](const std::string &f) { IntegerReadArray(f.c_str(), "Q", 1); },
                    "Read of matrix failed", "found"},
        ReadFailure{"StringOfRankTwo", [](const std::string &f) { StringReadArray(f.c_str(), "T", 2); },
                    "Current version can only read scalars and vectors", "(ndims<=1)&&(ndims>=1)"},
        ReadFailure{"StringFromNumbers", [](const std::string &f) { StringReadArray(f.c_str(), "A", 1); },
                    "Only string matrices allowed", "amatrix.type == charMatrix"},
        ReadFailure{"ScalarOfAMatrix", [](const std::string &f) { RealReadScalar(f.c_str(), "A"); },
                    "scalar requires exactly one element", "RealNrElements(a)==1"},
        ReadFailure{"WriteIntoMissingFolder",
                    [](const std::string &f) { writeMatrices((f + "/no/x.mat").c_str(), 1, "n", 1, 0, 1); },
                    "failed to open output file", "false"},
        ReadFailure{"WriteUnknownType",
                    [](const std::string &f) { writeMatrices((f + ".out").c_str(), 1, "n", 2, 0, 1.0); },
                    "Write of matrix must succeed", "ret==0"},
        ReadFailure{"WriteNotAMatrix",
                    [](const std::string &f) { RealWriteMatrix(f.c_str(), "v", RealAllocVector(2), 1); },
                    "Only writing of matrices", "mat.ndims==2"}),
    [](const ::testing::TestParamInfo<ReadFailure> &info) { return std::string(info.param.title); });

TEST(ByNameNames, KindsOfMatrices) {
    ScratchDir scratch;
    std::string file = scratch.path("k.txt");
    // Integer, double and char matrices are listed as Integer, Real and Unknown.
    writeFile(file, "#1\nint i(1,1)\n1\ndouble d(1,1)\n2\nchar t(1,1)\nx\n");
    EXPECT_EQ(namesOf(file), (std::vector<std::string>{"i:Integer", "d:Real", "t:Unknown"}));
    releaseAllWorkMemory();
}

TEST(ByNameViews, SubArrayIsARowOfTheMatrix) {
    RealArray a = RealAllocMatrix(4, 3);
    for (int k = 0; k < 12; ++k) a.data[k] = k;
    // Storage is row by row, so row 2 of a 4 x 3 matrix starts at 2*3 = 6. The sub-array shares
    // that memory rather than copying it.
    RealArray row = RealSubArray(1, 2, a);
    ASSERT_EQ(row.ndims, 1);
    EXPECT_EQ(row.dims[0], 3);
    EXPECT_EQ(row.data, a.data + 6);
    releaseAllWorkMemory();
}

}  // namespace
