// Trajectory files: the record, and files written whole or with a data
// matrix grown row by row, read back with the class and version checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "file_helpers.h"
#include "files/amat_reader.h"
#include "files/trajectory_file.h"

namespace {

// Two signals: "Time" (abscissa) and "x" in data_2, column 2.
void fill(Atrajectory &t) {
    // Each row of a char matrix is one heap string, so the two names come from strdup in a
    // calloc'd pointer array, and none of them is freed here.
    char **names = static_cast<char **>(std::calloc(2, sizeof(char *)));
    names[0] = strdup("Time");
    // The backslash is kept so the text-format check can see it written doubled in the dataInfo
    // comment.
    names[1] = strdup("x\\y");
    char **descriptions = static_cast<char **>(std::calloc(2, sizeof(char *)));
    descriptions[0] = strdup("Time in seconds");
    descriptions[1] = strdup("");
    // Eight values for 2 rows by 4 columns, stored column by column: the text check expects row 1
    // as "0 1 0 -1" and row 2 as "2 2 0 -1", so column 1 is {0, 2} and column 2 is {1, 2}.
    int32_t *info = static_cast<int32_t *>(std::malloc(8 * sizeof(int32_t)));
    const int32_t values[8] = {0, 2, 1, 2, 0, 0, -1, -1};
    std::memcpy(info, values, sizeof values);
    amatSetMatrix(t.name.name, 2, 0, charMatrix, names, &t.name);
    amatSetMatrix(t.description.name, 2, 0, charMatrix, descriptions, &t.description);
    amatSetMatrix(t.info.name, 2, 4, integerMatrix, info, &t.info);
    float *d1 = static_cast<float *>(std::malloc(2 * sizeof(float)));
    d1[0] = 0;
    d1[1] = 1;
    // data_1 has 2 rows and 1 column, holding the values 0 and 1.
    amatSetMatrix(t.data[0].name, 2, 1, realMatrix, d1, &t.data[0]);
    // data_2 gets its column count but no rows, so it starts empty and is the matrix that gains
    // one row per atrajPutRow.
    t.data[1].ncol = 2;
}

// Opens the file as class "Atrajectory" version "1.1" and lists every matrix name in file order;
// *data2Rows is written only when data_2 is found, so callers preset it to -1.
std::vector<std::string> namesIn(const std::string &file, int *data2Rows) {
    AmatGetFile g;
    EXPECT_EQ(amatGetOpen(file.c_str(), "Atrajectory", "1.1", &g), 0) << amatErrorMessage();
    std::vector<std::string> names;
    Amatrix m;
    // Initialising once and freeing after each read lets the same Amatrix be reused for every
    // matrix in the file.
    amatInitMatrix(&m);
    // Reading ends at the first nonzero answer, whether that is the end of the file or an error.
    while (amatGetMatrixDefault(&g, &m) == 0) {
        names.push_back(m.name);
        if (names.back() == "data_2") *data2Rows = m.nrow;
        amatFreeMatrix(&m);
    }
    amatGetClose(&g);
    return names;
}

TEST(Trajectory, InitGivesEmptyDataMatrices) {
    Atrajectory t;
    ASSERT_EQ(atrajInit(&t, 2, 0), 0);
    ASSERT_EQ(t.nData, 2);
    EXPECT_STREQ(t.data[0].name, "data_1");
    EXPECT_STREQ(t.data[1].name, "data_2");
    EXPECT_EQ(t.data[1].type, realMatrix);
    EXPECT_EQ(t.data[1].nrow, 0);
    // Resizing requires nData to be zero, so on this initialised trajectory it fails and sets the
    // message checked next.
    EXPECT_EQ(atrajResize(&t, 1, 0), 1);
    EXPECT_EQ(std::string(amatErrorMessage()), "traj->nData (=2) of function atrajResize must be zero.\n");
    atrajFree(&t);
    // Freeing resets nData to 0.
    EXPECT_EQ(t.nData, 0);
    EXPECT_EQ(atrajInit(&t, -1, 0), 1);
    EXPECT_EQ(std::string(amatErrorMessage()), "Input argument nData=-1 of function atrajInit must be >= 0.\n");
}

// The parameter is the format: 0 gives text, 1 gives binary, as the suite's names say.
class TrajectoryFile : public ::testing::TestWithParam<int> {};

TEST_P(TrajectoryFile, RowWiseDataGrowsAndReadsBack) {
    int format = GetParam();
    ScratchDir scratch;
    std::string file = scratch.path("traj.mat");
    Atrajectory t;
    ASSERT_EQ(atrajInit(&t, 2, 0), 0);
    fill(t);
    AmatPutFile f;
    ASSERT_EQ(atrajPutOpen(file.c_str(), &t, 1, format, &f), 0) << amatErrorMessage();
    // Preset to -1, so the 0 expected below proves that data_2 was found and was empty.
    int rows = -1;
    EXPECT_EQ(namesIn(file, &rows),
              (std::vector<std::string>{"name", "description", "dataInfo", "data_1", "data_2"}));
    EXPECT_EQ(rows, 0);
    // Each row is (Time, x). The file is reopened while the writer still holds it, and after k+1
    // puts data_2 already reads back with k+1 rows.
    for (int k = 0; k < 3; ++k) {
        float row[2] = {0.5f * k, 10.0f * k};
        ASSERT_EQ(atrajPutRow(&f, row), 0);
        namesIn(file, &rows);
        EXPECT_EQ(rows, k + 1);
    }
    // Closing clears the stream and the data of data_1 but keeps its name.
    ASSERT_EQ(atrajPutClose(&f, &t, 1), 0);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(t.data[0].data, nullptr);
    EXPECT_STREQ(t.data[0].name, "data_1");
    atrajFree(&t);
    // Only the text format writes the annotated dataInfo, one comment per signal, with the
    // backslash of "x\y" doubled.
    if (format == 0) {
        std::string text = readFile(file);
        EXPECT_NE(text.find("\n# Matrix with 4 columns defining the data of the signals:\n#\n"), std::string::npos);
        EXPECT_NE(text.find("int dataInfo(2,4)\n  0  1  0 -1   # Time\n  2  2  0 -1   # x\\\\y\n"), std::string::npos)
            << text;
    }
}

TEST_P(TrajectoryFile, WholeFileWithoutRowWiseMatrix) {
    int format = GetParam();
    ScratchDir scratch;
    std::string file = scratch.path("whole.mat");
    Atrajectory t;
    ASSERT_EQ(atrajInit(&t, 2, 0), 0);
    fill(t);
    // Here data_2 is given one full row (0, 5) before the open instead of being grown row by row.
    float *d2 = static_cast<float *>(std::malloc(2 * sizeof(float)));
    d2[0] = 0;
    d2[1] = 5;
    amatSetMatrix(t.data[1].name, 1, 2, realMatrix, d2, &t.data[1]);
    AmatPutFile f;
    // With -1 in place of 1, no matrix is grown: the file is complete after the open and f.stream
    // is already null.
    ASSERT_EQ(atrajPutOpen(file.c_str(), &t, -1, format, &f), 0);
    EXPECT_EQ(f.stream, nullptr);
    int rows = -1;
    EXPECT_EQ(namesIn(file, &rows).size(), 5u);
    EXPECT_EQ(rows, 1);
    AmatGetFile g;
    ASSERT_EQ(amatGetOpen(file.c_str(), "Atrajectory", "1.1", &g), 0);
    EXPECT_EQ(g.binTrans, 0);
    // The class matrix has 3 rows in text and 4 in binary, where the fourth row is "binNormal".
    EXPECT_EQ(g.classMatrix.nrow, format == 1 ? 4 : 3);
    if (format == 1) {
        EXPECT_STREQ(static_cast<char **>(g.classMatrix.data)[3], "binNormal");
    }
    amatGetClose(&g);
    atrajFree(&t);
}

INSTANTIATE_TEST_SUITE_P(Formats, TrajectoryFile, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) { return info.param ? "Binary" : "Text"; });

}  // namespace
