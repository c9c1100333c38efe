// The reader of reference results and the comparison with them, on small
// tables whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "reference_data.h"

namespace {

std::string writeFile(const std::string &name, const std::string &text) {
    std::string path = std::string(WORK_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ReferenceCsv, ReadsQuotedNamesAndWindowsLineEnds) {
    std::string path = writeFile("quoted.csv", "\"time\",\"a.b\",c\r\n0,1.5,-2\r\n\r\n0.5,2e-3,3\r\n");
    CsvTable table;
    std::string error;
    ASSERT_TRUE(readCsv(path, table, error)) << error;
    EXPECT_EQ(table.names, (std::vector<std::string>{"time", "a.b", "c"}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1], (std::vector<double>{0.5, 2e-3, 3}));
    EXPECT_EQ(table.column("c"), 2);
    EXPECT_EQ(table.column("d"), -1);
}

TEST(ReferenceCsv, RefusesWhatIsNotATableOfNumbers) {
    struct Case {
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        {"", "is empty"},
        {"time,x\n0,abc\n", "not a number"},
        {"time,x\n0,1x\n", "not a number"},
        {"time,x\n0,,\n", "not a number"},
        {"time,x\n0,1,2\n", "row of 3 cells"},
        {"time,x\n0\n", "row of 1 cells"},
    };
    for (const Case &c : cases) {
        CsvTable table;
        std::string error;
        EXPECT_FALSE(readCsv(writeFile("bad.csv", c.text), table, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
    CsvTable table;
    std::string error;
    EXPECT_FALSE(readCsv(std::string(WORK_DIR) + "/no such file.csv", table, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// A reference with an event at 1: the row before and the row after it.
CsvTable reference() {
    return {{"time", "x", "y"}, {{0, 1, 100}, {0.5, 2, 200}, {1, 3, 300}, {1, 5, 300}, {1.5, 6, 400}}};
}

TEST(ReferenceComparison, SkipsEventInstantsAndTakesTheWorstPointPerColumn) {
    // The result differs from the reference only at the event (it takes the
    // other side there) and by 0.01 in x at 1.5.
    CsvTable result{{"time", "y", "x"}, {{0, 100, 1}, {0.5, 200, 2}, {1, 300, 5}, {1.5, 400, 6.01}}};
    Comparison c = compareWithReference(result, reference(), {{"x", 0.02, 0}, {"y", 0, 1e-9}}, {1.0}, 1e-3,
                                        MissingRows::Fail);
    EXPECT_EQ(c.compared, 3);
    ASSERT_EQ(c.columns.size(), 2u);
    EXPECT_EQ(c.columns[0].name, "x");
    EXPECT_EQ(c.columns[0].compared, 3);
    EXPECT_DOUBLE_EQ(c.columns[0].time, 1.5);
    EXPECT_NEAR(c.columns[0].error, 0.01, 1e-12);
    EXPECT_LE(c.columns[0].error, c.columns[0].allowed);
    EXPECT_EQ(c.columns[1].error, 0.0);

    // Without the event instant the row before the event is compared with the
    // result after it, and found 2 apart.
    Comparison without = compareWithReference(result, reference(), {{"x", 0.02, 0}}, {}, 1e-3, MissingRows::Fail);
    EXPECT_EQ(without.compared, 5);
    EXPECT_DOUBLE_EQ(without.columns[0].time, 1.0);
    EXPECT_DOUBLE_EQ(without.columns[0].error, 2.0);
    EXPECT_GT(without.columns[0].error, without.columns[0].allowed);
}

TEST(ReferenceComparison, ARelativeBoundScalesWithTheReferenceValue) {
    CsvTable result{{"time", "x", "y"}, {{0, 1.5, 100.5}}};
    CsvTable ref{{"time", "x", "y"}, {{0, 1, 100}}};
    Comparison c = compareWithReference(result, ref, {{"x", 0.1, 0.01}, {"y", 0.1, 0.01}}, {}, 1e-3, MissingRows::Fail);
    EXPECT_DOUBLE_EQ(c.columns[0].allowed, 0.1);  // the absolute floor holds near zero
    EXPECT_GT(c.columns[0].error, c.columns[0].allowed);
    EXPECT_DOUBLE_EQ(c.columns[1].allowed, 1.0);
    EXPECT_LE(c.columns[1].error, c.columns[1].allowed);
}

TEST(ReferenceComparison, MissingTimesAndColumnsFailOrAreSkipped) {
    // Only every second reference time is in the result.
    CsvTable result{{"time", "x", "y"}, {{0, 1, 100}, {1, 5, 300}}};
    Comparison strict = compareWithReference(result, reference(), {{"x", 1e-9, 0}}, {}, 1e-3, MissingRows::Fail);
    EXPECT_EQ(strict.compared, 5);
    EXPECT_TRUE(std::isinf(strict.columns[0].error));
    Comparison common = compareWithReference(result, reference(), {{"x", 1e-9, 0}}, {1.0}, 1e-3, MissingRows::Skip);
    EXPECT_EQ(common.compared, 1);
    EXPECT_EQ(common.columns[0].error, 0.0);
    // A column the result lacks is never within its bound.
    Comparison absent = compareWithReference(result, reference(), {{"z", 1, 0}}, {}, 1e-3, MissingRows::Skip);
    EXPECT_TRUE(std::isinf(absent.columns[0].error));
}

TEST(ReferenceComparison, GridAndValueLookups) {
    CsvTable grid = rowsOnGrid(reference(), 1.0);
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(grid.names, reference().names);
    // At a repeated time the later row counts.
    EXPECT_EQ(valueAt(reference(), "x", 1.0), 5.0);
    EXPECT_TRUE(std::isnan(valueAt(reference(), "x", 0.25)));
    EXPECT_TRUE(std::isnan(valueAt(reference(), "z", 0.5)));
}

}  // namespace
