// Values of 1-D tables: interpolation, splines and extrapolation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "files/table_interpolation.h"
#include "files/table_objects.h"
#include "table_test_helpers.h"

namespace {

// (x, x^2) for x = 1..5.
const double kSquares[] = {1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
// Column numbers are 1-based, so the single output column is column 2, which holds the x^2 values.
const int32_t kSecondColumn[] = {2};

using Table1D = std::unique_ptr<ExternalCombiTable1D, void (*)(ExternalCombiTable1D *)>;

// Each table is freed by table1DFree when the pointer goes out of scope. The arguments are 5 rows,
// 2 columns, one output column, then the smoothness and extrapolation codes.
Table1D squares(int32_t smoothness, int32_t extrapolation) {
    return Table1D(table1DInit("NoName", "NoName", kSquares, 5, 2, kSecondColumn, 1, smoothness, extrapolation, 0),
                   table1DFree);
}

struct ValueCase {
    const char *label;
    int32_t smoothness;
    int32_t extrapolation;
    double u;
    double expected;
};

// Worked values: linear at 2.5 lies between 4 and 9, giving 6.5. Constant gives the left node's
// value. Last-two-points uses slope 9 on the right (25+9 = 34) and slope 3 on the left (1-3 = -2).
// The period is 5-1 = 4, so 4002.5 wraps to 2.5. Akima's end slopes are 10 and 2, giving 35 and
// -1.
const ValueCase kValues[] = {
    {"LinearInside", TABLE_LINEAR, TABLE_HOLD, 2.5, 6.5},
    {"LinearAtLastAbscissa", TABLE_LINEAR, TABLE_HOLD, 5, 25},
    {"ConstantSegments", TABLE_CONSTANT, TABLE_HOLD, 2.5, 4},
    {"ConstantAtNode", TABLE_CONSTANT, TABLE_HOLD, 3, 9},
    {"LastTwoPointsRight", TABLE_LINEAR, TABLE_LAST_TWO_POINTS, 6, 34},
    {"LastTwoPointsLeft", TABLE_LINEAR, TABLE_LAST_TWO_POINTS, 0, -2},
    {"HoldRight", TABLE_LINEAR, TABLE_HOLD, 6, 25},
    {"HoldLeft", TABLE_LINEAR, TABLE_HOLD, -3, 1},
    {"PeriodicAbove", TABLE_LINEAR, TABLE_PERIODIC, 7, 9},       // 7 - 4 = 3
    {"PeriodicBelow", TABLE_LINEAR, TABLE_PERIODIC, -0.5, 12.5},  // -0.5 + 4 = 3.5
    {"PeriodicManyPeriods", TABLE_LINEAR, TABLE_PERIODIC, 4002.5, 6.5},
    {"AkimaOnSquares", TABLE_AKIMA, TABLE_HOLD, 2.5, 6.25},
    {"FritschButland", TABLE_FRITSCH_BUTLAND, TABLE_HOLD, 2.5, 599.0 / 96.0},
    // Steffen: slopes at 2 and 3 are 4 and 6 (the harmonic limits do not bite).
    {"Steffen", TABLE_STEFFEN, TABLE_HOLD, 2.5, 6.25},
    // Akima reproduces the parabola, so its end slope continues it.
    {"AkimaLastTwoPointsRight", TABLE_AKIMA, TABLE_LAST_TWO_POINTS, 6, 35},
    {"AkimaLastTwoPointsLeft", TABLE_AKIMA, TABLE_LAST_TWO_POINTS, 0, -1},
    {"NoExtrapolationInside", TABLE_LINEAR, TABLE_NO_EXTRAPOLATION, 1, 1},
};

// Lets gtest print a failing parameter by its label.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.label; }

class Table1DValues : public ::testing::TestWithParam<ValueCase> {};

}  // namespace

TEST_P(Table1DValues, OnSquares) {
    BoundModelData bound;
    const ValueCase &c = GetParam();
    Table1D t = squares(c.smoothness, c.extrapolation);
    ASSERT_NE(t, nullptr);
    // Evaluating at 1.0 in between moves the table's search start, so the repeat checks that the
    // result does not depend on it.
    EXPECT_NEAR(table1DValue(t.get(), 1, c.u), c.expected, 1e-12);
    // Asked again from another hint: the same value.
    table1DValue(t.get(), 1, 1.0);
    EXPECT_NEAR(table1DValue(t.get(), 1, c.u), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Tables, Table1DValues, ::testing::ValuesIn(kValues),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Table1D, NoExtrapolationRaisesTheLimitText) {
    BoundModelData bound;
    Table1D t = squares(TABLE_LINEAR, TABLE_NO_EXTRAPOLATION);
    // Both limits and the value are printed with six decimals.
    EXPECT_EQ(raisedBy([&] { table1DValue(t.get(), 1, 6); }),
              "Extrapolation error: The value u (=6.000000) must be less or equal\nthan the maximum abscissa value "
              "u_max (=5.000000) defined in the table.\n");
    EXPECT_EQ(raisedBy([&] { table1DValue(t.get(), 1, 0.5); }),
              "Extrapolation error: The value u (=0.500000) must be greater or equal\nthan the minimum abscissa value "
              "u_min (=1.000000) defined in the table.\n");
}

TEST(Table1D, UnknownCodesRaiseWhenNeeded) {
    BoundModelData bound;
    Table1D badSmooth = squares(9, TABLE_HOLD);
    Table1D badExtra = squares(TABLE_LINEAR, 9);
    EXPECT_EQ(raisedBy([&] { table1DValue(badSmooth.get(), 1, 2.5); }), "Unknown smoothness kind\n");
    // Unknown codes raise only on the path that needs them. Hold above the range returns the last
    // value 25 without consulting the smoothness, and 2.5 lies inside the range, so it never
    // consults the extrapolation.
    EXPECT_EQ(table1DValue(badSmooth.get(), 1, 7), 25);   // hold needs no smoothness
    EXPECT_EQ(raisedBy([&] { table1DValue(badExtra.get(), 1, 7); }), "Unknown extrapolation kind\n");
    EXPECT_EQ(table1DValue(badExtra.get(), 1, 2.5), 6.5);
}

// Monotone data stay monotone and an extremum gets slope 0.
TEST(Table1D, MonotoneSplinesKeepShape) {
    BoundModelData bound;
    // The y values 0, 0, 10, 10.5, 0 are non-decreasing up to x = 3, where a maximum lies. The
    // loop checks that the curve never falls on [0, 3].
    const double steps[] = {0, 0, 1, 0, 2, 10, 3, 10.5, 4, 0};
    for (int32_t smooth : {TABLE_FRITSCH_BUTLAND, TABLE_STEFFEN}) {
        Table1D t(table1DInit("NoName", "NoName", steps, 5, 2, kSecondColumn, 1, smooth, TABLE_HOLD, 0), table1DFree);
        ASSERT_NE(t, nullptr);
        double previous = table1DValue(t.get(), 1, 0);
        for (double u = 0.01; u <= 3.0; u += 0.01) {
            double v = table1DValue(t.get(), 1, u);
            EXPECT_GE(v, previous - 1e-12) << smooth << " at " << u;
            previous = v;
        }
        // Segment 3 starts at the maximum, so its c2 coefficient must be exactly 0 (zero
        // tolerance).
        EXPECT_NEAR(t->segments[3].c2, 0.0, 0) << smooth;   // extremum at x = 3
    }
}

TEST(Table1D, AkimaReproducesALine) {
    BoundModelData bound;
    // Points on y = 2x+1 at uneven spacing. Akima with last-two-points must return the line inside
    // and outside the range, e.g. 19 at u = 9.
    const double line[] = {0, 1, 1, 3, 2.5, 6, 4, 9, 7, 15};
    Table1D t(table1DInit("NoName", "NoName", line, 5, 2, kSecondColumn, 1, TABLE_AKIMA, TABLE_LAST_TWO_POINTS, 0),
              table1DFree);
    for (double u : {-1.0, 0.3, 2.0, 3.7, 6.9, 9.0}) EXPECT_NEAR(table1DValue(t.get(), 1, u), 2 * u + 1, 1e-12) << u;
}

// Far-away and non-finite arguments return or raise at once.
TEST(Table1D, ExtremeArguments) {
    BoundModelData bound;
    Table1D periodic = squares(TABLE_LINEAR, TABLE_PERIODIC);
    Table1D held = squares(TABLE_AKIMA, TABLE_HOLD);
    // Periodic wrapping brings any finite u, even DBL_MAX, into [1, 5], so the value stays within
    // [1, 25].
    for (double u : {1e20, -1e20, 1e300, DBL_MAX, -DBL_MAX}) {
        double v = table1DValue(periodic.get(), 1, u);
        EXPECT_GE(v, 1) << u;
        EXPECT_LE(v, 25) << u;
    }
    // Periodic extrapolation cannot wrap a non-finite u, so it raises. Hold instead returns the
    // end values for infinities and lets NaN through.
    for (double u : {INFINITY, -INFINITY, NAN})
        EXPECT_EQ(raisedBy([&] { table1DValue(periodic.get(), 1, u); }).rfind("The value u (=", 0), 0u) << u;
    EXPECT_EQ(table1DValue(held.get(), 1, INFINITY), 25);
    EXPECT_EQ(table1DValue(held.get(), 1, -INFINITY), 1);
    EXPECT_TRUE(std::isnan(table1DValue(held.get(), 1, NAN)));
}

TEST(Table1D, NullObjectAndLimits) {
    BoundModelData bound;
    // A null table yields 0 rather than raising.
    EXPECT_EQ(table1DValue(nullptr, 1, 2), 0);
    EXPECT_EQ(tableFirstAbscissa(nullptr), 0);
    Table1D t = squares(TABLE_LINEAR, TABLE_HOLD);
    EXPECT_EQ(tableFirstAbscissa(t.get()), 1);
    EXPECT_EQ(tableLastAbscissa(t.get()), 5);
    // Column 2 asks for a second output that the table does not have, so something must be raised.
    EXPECT_NE(raisedBy([&] { table1DValue(t.get(), 2, 2); }), "<none>");   // one output only
}

TEST(Table1D, IntervalSearch) {
    // v has a duplicate abscissa 1 at indices 1 and 2. The result is the start index of the
    // interval. x = 1 selects the later duplicate (2), x below the range gives 0, and x at or
    // above 5 gives the last interval, 3, whatever the hint.
    const double v[] = {0, 1, 1, 2, 5};
    struct { double x; size_t hint; size_t expected; } cases[] = {
        {-1, 3, 0}, {0, 0, 0}, {0.5, 3, 0}, {1, 0, 2}, {1.5, 0, 2}, {4.9, 0, 3}, {5, 1, 3}, {9, 0, 3}};
    for (const auto &c : cases) EXPECT_EQ(searchColumnInterval(v, 5, c.hint, c.x), c.expected) << c.x;
    // A difference of 1e-12 counts as equal and 1e-9 does not; 0 and 1e-21 also count as equal.
    EXPECT_EQ(tableNearlyEqual(1.0, 1.0 + 1e-12), 1);
    EXPECT_EQ(tableNearlyEqual(1.0, 1.0 + 1e-9), 0);
    EXPECT_EQ(tableNearlyEqual(0.0, 1e-21), 1);
}
