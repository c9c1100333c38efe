// Values of 2-D tables: bilinear, bivariate Akima, constant; extrapolation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "files/table_interpolation.h"
#include "files/table_objects.h"
#include "table_test_helpers.h"

namespace {

using Table2D = std::unique_ptr<ExternalCombiTable2D, void (*)(ExternalCombiTable2D *)>;

// Matrix layout: row 0 holds the u2 abscissas from column 1, column 0 holds the u1 abscissas from
// row 1, and element [0] is not used. rows and cols include these header lines.
Table2D make2D(const std::vector<double> &m, size_t rows, size_t cols, int32_t smoothness, int32_t extrapolation) {
    return Table2D(table2DInit("NoName", "NoName", m.data(), rows, cols, smoothness, extrapolation, 0), table2DFree);
}

// No data is passed; the table is taken from the name "TestTable_3". The ranges read below show
// its u1 runs over 0..2 and its u2 over 0..4.
Table2D testTable3(int32_t smoothness, int32_t extrapolation) {
    return Table2D(table2DInit("NoName", "TestTable_3", nullptr, 0, 0, smoothness, extrapolation, 0), table2DFree);
}

// A plane z = 2 u1 - 3 u2 + 1 on an uneven 4 x 5 grid.
std::vector<double> plane() {
    const double u1[] = {0, 1, 2.5, 4};
    const double u2[] = {-1, 0, 0.5, 2, 3};
    // The 4 x 5 grid plus one header row and one header column gives a 5 x 6 matrix; (i+1)*6 is
    // the start of row i+1.
    std::vector<double> m(5 * 6);
    for (int j = 0; j < 5; ++j) m[j + 1] = u2[j];
    for (int i = 0; i < 4; ++i) {
        m[(i + 1) * 6] = u1[i];
        for (int j = 0; j < 5; ++j) m[(i + 1) * 6 + j + 1] = 2 * u1[i] - 3 * u2[j] + 1;
    }
    return m;
}

double planeAt(double u1, double u2) { return 2 * u1 - 3 * u2 + 1; }

}  // namespace

TEST(Table2D, BilinearAndConstantOnTestTable3) {
    BoundModelData bound;
    Table2D linear = testTable3(TABLE_LINEAR, TABLE_HOLD);
    ASSERT_NE(linear, nullptr);
    EXPECT_DOUBLE_EQ(table2DValue(linear.get(), 0.5, 1), 4.5);
    // (3, 5) is beyond both maxima, so the corner value is held.
    EXPECT_DOUBLE_EQ(table2DValue(linear.get(), 3, 5), 25);     // corner held
    EXPECT_DOUBLE_EQ(table2DValue(linear.get(), 1.5, 9), 22.5);  // edge column held, linear in u1
    Table2D constant = testTable3(TABLE_CONSTANT, TABLE_HOLD);
    EXPECT_EQ(table2DValue(constant.get(), 0.5, 1), 0);
    EXPECT_EQ(table2DValue(constant.get(), 1, 2), 10);
    EXPECT_EQ(table2DValue(constant.get(), 1.9, 3.9), 10);
    double lo[2], hi[2];
    // Each call writes two values, u1's limit then u2's.
    table2DUmin(linear.get(), lo);
    table2DUmax(linear.get(), hi);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[0], 2);
    EXPECT_EQ(hi[1], 4);
}

// Akima surface: grid nodes exact, a plane reproduced inside and by
// extrapolation through the last two points; bilinear does the same.
TEST(Table2D, PlaneReproducedAndNodesExact) {
    BoundModelData bound;
    std::vector<double> m = plane();
    for (int32_t smooth : {TABLE_LINEAR, TABLE_AKIMA}) {
        Table2D t = make2D(m, 5, 6, smooth, TABLE_LAST_TWO_POINTS);
        ASSERT_NE(t, nullptr);
        if (smooth == TABLE_AKIMA) {
            // Akima surfaces are built from precomputed patches.
            ASSERT_NE(t->patches, nullptr);
        }
        for (double u1 : {-2.0, 0.0, 0.3, 1.0, 2.2, 4.0, 6.5})
            for (double u2 : {-3.0, -1.0, 0.25, 1.7, 3.0, 4.5})
                EXPECT_NEAR(table2DValue(t.get(), u1, u2), planeAt(u1, u2), 1e-10) << smooth << ": " << u1 << ", " << u2;
    }
    // A curved surface: the Akima surface still passes through every node.
    std::vector<double> curved = m;
    for (int i = 1; i < 5; ++i)
        for (int j = 1; j < 6; ++j) curved[i * 6 + j] = std::sin(curved[i * 6]) * curved[j] * curved[j];
    Table2D t = make2D(curved, 5, 6, TABLE_AKIMA, TABLE_HOLD);
    for (int i = 1; i < 5; ++i)
        for (int j = 1; j < 6; ++j)
            EXPECT_NEAR(table2DValue(t.get(), curved[i * 6], curved[j]), curved[i * 6 + j], 1e-12) << i << "," << j;
}

TEST(Table2D, SmallTablesFallBackOrRunAlongOneInput) {
    BoundModelData bound;
    // 3 x 3 elements with smoothness 2: interpolated linearly.
    Table2D small = make2D({0, 0, 1, 0, 0, 1, 1, 1, 3}, 3, 3, TABLE_AKIMA, TABLE_HOLD);
    EXPECT_EQ(small->smoothness, TABLE_LINEAR);
    EXPECT_DOUBLE_EQ(table2DValue(small.get(), 0.5, 0.5), 1.25);
    // One u1 abscissa: a 1-D Akima curve in u2 (u1 ignored) through y = u2^2.
    Table2D row = make2D({0, 1, 2, 3, 4, 7, 1, 4, 9, 16}, 2, 5, TABLE_AKIMA, TABLE_HOLD);
    ASSERT_NE(row->patches, nullptr);
    EXPECT_NEAR(table2DValue(row.get(), -50, 2.5), 6.25, 1e-12);
    // One u2 abscissa, linear in u1.
    Table2D column = make2D({0, 5, 1, 10, 2, 20, 3, 40}, 4, 2, TABLE_LINEAR, TABLE_LAST_TWO_POINTS);
    EXPECT_DOUBLE_EQ(table2DValue(column.get(), 2.5, 99), 30);
    EXPECT_DOUBLE_EQ(table2DValue(column.get(), 4, 99), 60);
    Table2D single = make2D({0, 5, 1, 7}, 2, 2, TABLE_LINEAR, TABLE_HOLD);
    // A single value is returned for any input.
    EXPECT_EQ(table2DValue(single.get(), 100, -100), 7);
}

struct ErrorCase {
    const char *label;
    int32_t smoothness;
    int32_t extrapolation;
    double u1, u2;
    const char *expected;
};

// The monotone kinds raise even when u2 = 7 is beyond the edge and held. The unknown extrapolation
// raises only because u2 = 7 lies outside 0..4. When both inputs are outside, the two messages are
// joined, u1's first.
const ErrorCase kErrors[] = {
    {"MonotoneInside", TABLE_FRITSCH_BUTLAND, TABLE_HOLD, 0.5, 1,
     "Bivariate monotone C1 interpolation is not implemented\n"},
    {"SteffenEdge", TABLE_STEFFEN, TABLE_HOLD, 0.5, 7, "Bivariate monotone C1 interpolation is not implemented\n"},
    {"UnknownSmoothness", 8, TABLE_HOLD, 0.5, 1, "Unknown smoothness kind\n"},
    {"UnknownExtrapolation", TABLE_LINEAR, 8, 0.5, 7, "Unknown extrapolation kind\n"},
    {"U1Above", TABLE_LINEAR, TABLE_NO_EXTRAPOLATION, 3, 1,
     "Extrapolation error: The value u1 (=3.000000) must be less or equal\nthan the maximum abscissa value u_max[1] "
     "(=2.000000) defined in the table.\n"},
    {"U2Below", TABLE_LINEAR, TABLE_NO_EXTRAPOLATION, 1, -1,
     "Extrapolation error: The value u2 (=-1.000000) must be greater or equal\nthan the minimum abscissa value "
     "u_min[2] (=0.000000) defined in the table.\n"},
    {"BothBelowAbove", TABLE_LINEAR, TABLE_NO_EXTRAPOLATION, -1, 5,
     "Extrapolation error: The value u1 (=-1.000000) must be greater or equal\nthan the minimum abscissa value "
     "u_min[1] (=0.000000) defined in the table.\nExtrapolation error: The value u2 (=5.000000) must be less or "
     "equal\nthan the maximum abscissa value u_max[2] (=4.000000) defined in the table.\n"},
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

class Table2DErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Table2DErrors, RaisesTheText) {
    BoundModelData bound;
    const ErrorCase &c = GetParam();
    Table2D t = testTable3(c.smoothness, c.extrapolation);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(raisedBy([&] { table2DValue(t.get(), c.u1, c.u2); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, Table2DErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Table2D, CornerHeldWhateverTheSmoothnessAndPeriodicWraps) {
    BoundModelData bound;
    Table2D monotone = testTable3(TABLE_FRITSCH_BUTLAND, TABLE_HOLD);
    // With both inputs outside the range, the corner is held, even for a smoothness that raises
    // inside.
    EXPECT_EQ(table2DValue(monotone.get(), -5, -5), 0);
    EXPECT_EQ(table2DValue(monotone.get(), 5, 5), 25);
    Table2D periodic = testTable3(TABLE_LINEAR, TABLE_PERIODIC);
    // The periods are 2 in u1 and 4 in u2, so (2.5, 9) wraps to (0.5, 1).
    EXPECT_DOUBLE_EQ(table2DValue(periodic.get(), 2.5, 9), table2DValue(periodic.get(), 0.5, 1));
    double far = table2DValue(periodic.get(), 1e20, -1e20);
    EXPECT_GE(far, 0);
    EXPECT_LE(far, 25);
    // NaN cannot be wrapped, so something must be raised.
    EXPECT_NE(raisedBy([&] { table2DValue(periodic.get(), NAN, 1); }), "<none>");
    EXPECT_EQ(table2DValue(nullptr, 1, 1), 0);
}
