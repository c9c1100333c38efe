// Construction, validation and destruction of table objects; the shared store.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "files/table_interpolation.h"
#include "files/table_objects.h"
#include "files/table_store.h"
#include "table_test_helpers.h"

namespace {

// The output column list for one output, column 2. Column indexes start at 1, as the "column index
// 0 is out of range" case shows.
const int32_t kSecond[] = {2};

struct ConstructionCase {
    const char *label;
    std::vector<double> table;
    size_t rows, cols;
    std::vector<int32_t> columns;
    int32_t smoothness, extrapolation;
    const char *expected;   // "<none>" when the object is built
};

// Tables are row-major: {0,0,1,0,1,1,2,1} is the rows (0,0),(1,0),(1,1),(2,1), so T(2,1)=T(3,1)=1.
// Smoothness 1 and 3 accept the repeated time, while 2 and 5 demand strictly increasing times. For
// extrapolation 3, rows (1,0),(1,5) span a period of 1-1=0, which is refused.
const ConstructionCase kTimeCases[] = {
    {"NoRows", {}, 0, 2, {2}, 1, 1,
     "Table matrix \"T(0,2)\" does not have appropriate dimensions for time interpolation.\n"},
    {"OneColumn", {0, 1}, 2, 1, {}, 1, 1,
     "Table matrix \"T(2,1)\" does not have appropriate dimensions for time interpolation.\n"},
    {"ColumnZero", {0, 1, 1, 2}, 2, 2, {0}, 1, 1,
     "The column index 0 is out of range for table matrix \"T(2,2)\".\n"},
    {"ColumnBeyond", {0, 1, 1, 2}, 2, 2, {2, 3}, 1, 1,
     "The column index 3 is out of range for table matrix \"T(2,2)\".\n"},
    {"AbscissaColumnAccepted", {0, 1, 1, 2}, 2, 2, {1}, 1, 1, "<none>"},
    {"NoPeriod", {1, 0, 1, 5}, 2, 2, {2}, 1, 3,
     "Table matrix \"T\" does not have a positive period/cycle time for time interpolation with periodic "
     "extrapolation.\n"},
    {"RepeatedTimesLinear", {0, 0, 1, 0, 1, 1, 2, 1}, 4, 2, {2}, 1, 1, "<none>"},
    {"RepeatedTimesConstant", {0, 0, 1, 0, 1, 1, 2, 1}, 4, 2, {2}, 3, 1, "<none>"},
    {"RepeatedTimesAkima", {0, 0, 1, 0, 1, 1, 2, 1}, 4, 2, {2}, 2, 1,
     "The values of the first column of table \"T(4,2)\" are not strictly increasing because T(2,1) (=1.000000) >= "
     "T(3,1) (=1.000000).\n"},
    {"RepeatedTimesSteffen", {0, 0, 1, 0, 1, 1, 2, 1}, 4, 2, {2}, 5, 1,
     "The values of the first column of table \"T(4,2)\" are not strictly increasing because T(2,1) (=1.000000) >= "
     "T(3,1) (=1.000000).\n"},
    {"DecreasingTimes", {0, 0, 2, 0, 1, 1}, 3, 2, {2}, 1, 1,
     "The values of the first column of table \"T(3,2)\" are not monotonically increasing because T(2,1) "
     "(=2.000000) > T(3,1) (=1.000000).\n"},
    // Validation sees the smoothness as given, before two rows fall back to linear.
    {"TwoRowsDecreasingAkima", {1, 0, 0, 1}, 2, 2, {2}, 2, 1,
     "The values of the first column of table \"T(2,2)\" are not strictly increasing because T(1,1) (=1.000000) >= "
     "T(2,1) (=0.000000).\n"},
};

void PrintTo(const ConstructionCase &c, std::ostream *os) { *os << c.label; }

class TimeTableConstruction : public ::testing::TestWithParam<ConstructionCase> {};

}  // namespace

// When init succeeds, the object must also pass checkTimeTable, which returns 1. When it fails,
// the same fields are checked again directly so that the message can be compared.
TEST_P(TimeTableConstruction, ValidatesAsExpected) {
    BoundModelData bound;
    const ConstructionCase &c = GetParam();
    ExternalCombiTimeTable *made = nullptr;
    std::string text = raisedBy([&] {
        made = timeTableInit("NoName", "NoName", c.table.data(), c.rows, c.cols, 0, c.columns.data(), c.columns.size(),
                             c.smoothness, c.extrapolation, 0, 1, 0);
    });
    // Messages name the table "T" through the validator's own call.
    if (made != nullptr) {
        EXPECT_EQ(checkTimeTable(made, "T", 0), 1);
        timeTableFree(made);
        EXPECT_STREQ(c.expected, "<none>");
    } else {
        // Value-initialised, so every field not set below is zero or null. The const_casts only
        // match the struct's non-const pointer fields.
        ExternalCombiTimeTable probe{};
        probe.table = const_cast<double *>(c.table.data());
        probe.rowCount = c.rows;
        probe.columnCount = c.cols;
        probe.columns = const_cast<int32_t *>(c.columns.data());
        probe.outputCount = c.columns.size();
        probe.smoothness = c.smoothness;
        probe.extrapolation = c.extrapolation;
        EXPECT_EQ(raisedBy([&] { checkTimeTable(&probe, "T", 0); }), c.expected);
        // A failed init must have raised some message. Its exact text is checked only through the
        // probe.
        EXPECT_NE(text, "<none>");
    }
}

// Labels are used as test names unchanged, so each one may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tables, TimeTableConstruction, ::testing::ValuesIn(kTimeCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Smoothness 2 with only two rows ends up linear, and no segments are built.
TEST(TableObjects, TwoRowsFallBackToLinear) {
    BoundModelData bound;
    const double two[] = {0, 0, 1, 10};
    ExternalCombiTimeTable *t = timeTableInit("NoName", "NoName", two, 2, 2, 0, kSecond, 1, 2, 1, 0, 1, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->smoothness, TABLE_LINEAR);
    EXPECT_EQ(t->segments, nullptr);
    timeTableFree(t);
}

TEST(TableObjects, NamesAndSources) {
    BoundModelData bound;
    const double data[] = {0, 0, 1, 1};
    // "NoName", empty and blank file names count as none: the model matrix is used.
    for (const char *none : {"NoName", "", "   "}) {
        ExternalCombiTable1D *t = table1DInit(none, "NoName", data, 2, 2, kSecond, 1, 1, 1, 0);
        ASSERT_NE(t, nullptr) << none;
        EXPECT_EQ(t->source, TABLE_FROM_MODEL);
        EXPECT_NE(t->table, data);   // copied
        table1DFree(t);
    }
    // A file name without a table name.
    for (const char *given : {"NoNameX", "\t"}) {
        std::string text = raisedBy([&] { table1DInit(given, "NoName", data, 2, 2, kSecond, 1, 1, 1, 0); });
        EXPECT_EQ(text, std::string("The file name for a table (= \"") + given +
                            "\") is defined, but not the corresponding table name.\n");
    }
    // usertab: data used in place.
    ExternalCombiTable1D *listed = table1DInit("NoName", "TestTable_1", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->source, TABLE_FROM_USERTAB);
    EXPECT_EQ(listed->rowCount, 6u);
    // TestTable_1 from usertab has 6 rows; column 2 interpolates to 6.5 at 2.5 and to 25 at 5.
    EXPECT_DOUBLE_EQ(table1DValue(listed, 1, 2.5), 6.5);
    table1DFree(listed);
    ExternalCombiTable1D *again = table1DInit("NoName", "TestTable_1", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
    EXPECT_DOUBLE_EQ(table1DValue(again, 1, 5), 25);   // the list was not freed
    table1DFree(again);
    // Asking a time table for TestTable_1 raises a message saying it needs 0D interpolation.
    EXPECT_EQ(raisedBy([&] { timeTableInit("", "TestTable_1", nullptr, 0, 0, 0, kSecond, 1, 1, 1, 0, 1, 0); }),
              "0D-interpolation required for 1D-table \"TestTable_1\"\n");
    EXPECT_EQ(raisedBy([&] { table1DInit("", "Nowhere", nullptr, 0, 0, kSecond, 1, 1, 1, 0); }),
              "The table matrix \"Nowhere\" was not found in the user\nsupplied function \"usertab\" on file "
              "\"usertab\".\n");
}

// Row-major 3x3: the first column below the corner holds 1 then 0.5, and the first row after the
// corner holds 2 then 2. Empty names are reported as "NoName".
TEST(TableObjects, TwoDimensionalValidation) {
    BoundModelData bound;
    const double rowsDown[] = {0, 1, 2, 1, 0, 0, 0.5, 0, 0};
    EXPECT_EQ(raisedBy([&] { table2DInit("NoName", "NoName", rowsDown, 3, 3, 1, 1, 0); }),
              "The values of the first column of table \"NoName(3,3)\" are not strictly increasing because NoName(2,1) "
              "(=1.000000) >= NoName(3,1) (=0.500000).\n");
    const double columnsDown[] = {0, 2, 2, 1, 0, 0, 2, 0, 0};
    EXPECT_EQ(raisedBy([&] { table2DInit("", "", columnsDown, 3, 3, 1, 1, 0); }),
              "The values of the first row of table \"NoName(3,3)\" are not strictly increasing because NoName(1,2) "
              "(=2.000000) >= NoName(1,3) (=2.000000).\n");
    const double one[] = {0, 1};
    // A single row leaves no grid for 2D interpolation.
    EXPECT_EQ(raisedBy([&] { table2DInit("", "", one, 1, 2, 1, 1, 0); }),
              "Table matrix \"NoName(1,2)\" does not have appropriate dimensions for 2D-interpolation.\n");
}

// Two objects on one file share one entry; the file is read once.
TEST(TableStore, SharedEntryReadOnce) {
    BoundModelData bound;
    ScratchFolder folder;
    std::string file = folder.write("shared.txt", "#1\ndouble tab(3,2)\n0 0\n1 10\n2 20\n");
    std::string other = folder.write("other.txt", "#1\ndouble tab(2,2)\n0 5\n1 5\n");
    size_t before = sharedTableCount();
    ExternalCombiTable1D *a = table1DInit(file.c_str(), "tab", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
    ASSERT_NE(a, nullptr);
    // Once the file is gone, b can only come from the entry that a created.
    std::remove(file.c_str());   // a second read would fail now
    ExternalCombiTable1D *b = table1DInit(file.c_str(), "tab", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->table, b->table);
    EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), 2u);
    // Same table name, another file: another entry.
    ExternalCombiTable1D *c = table1DInit(other.c_str(), "tab", nullptr, 0, 0, kSecond, 1, 1, 1, 0);
    ASSERT_NE(c, nullptr);
    // There is one entry for each file, not one for each table name: two entries in all.
    EXPECT_EQ(sharedTableCount(), before + 2);
    EXPECT_DOUBLE_EQ(table1DValue(c, 1, 0.5), 5);
    table1DFree(a);
    // Freeing a leaves b usable: at 1.5 it interpolates between 10 and 20 to give 15.
    EXPECT_DOUBLE_EQ(table1DValue(b, 1, 1.5), 15);
    table1DFree(b);
    table1DFree(c);
    EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), 0u);
    // Once the last holder is freed, the store's count is back where it was before the test.
    EXPECT_EQ(sharedTableCount(), before);
}

// A file table that cannot be had is an error naming table and file, not a
// null object whose values read 0.
TEST(TableStore, UnusableFileTableRaisesWithNames) {
    BoundModelData bound;
    ScratchFolder folder;
    // "x" is not a valid dimension, so the read fails.
    std::string file = folder.write("dims.txt", "#1\ndouble tab(x,2)\n0 0\n");
    EXPECT_EQ(raisedBy([&] { table1DInit(file.c_str(), "tab", nullptr, 0, 0, kSecond, 1, 1, 1, 0); }),
              "Table matrix \"tab\" could not be read from file \"" + file + "\".\n");
    // A failed read leaves no reference behind.
    EXPECT_EQ(sharedTableReferences(file.c_str(), "tab"), 0u);
}
