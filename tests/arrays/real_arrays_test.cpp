// Array records and Real array operations, as tables of cases: each case
// runs under an error trap and either yields an array (checked by sizes and
// elements) or fails with the system's exact message and condition text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Allocates a vector of v.size() elements and copies v into it in order, so an empty v gives a
// vector of length 0.
RealArray vec(std::vector<double> v) {
    RealArray r = RealAllocVector(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) r.data[i] = v[i];
    return r;
}

// Copies v into the matrix storage in row-major order, so mat(2, 3, {1, 2, 3, 4, 5, 6}) has first
// row 1, 2, 3. A shorter v, such as {} in the size-only cases, leaves the remaining elements as
// allocated.
RealArray mat(int rows, int cols, std::vector<double> v) {
    RealArray r = RealAllocMatrix(rows, cols);
    for (size_t i = 0; i < v.size(); ++i) r.data[i] = v[i];
    return r;
}

// 3x4 matrix with elements 1..12.
RealArray m34() {
    // In row-major order, row 2 is 5, 6, 7, 8 and column 2 is 2, 6, 10, which are the values the
    // subscripting rows expect.
    std::vector<double> v;
    for (int i = 1; i <= 12; ++i) v.push_back(i);
    return mat(3, 4, v);
}

// One row of the table. An empty message means the body must succeed, and then dims and data are
// checked. Otherwise only the reported message and condition are checked, and dims and data are
// left empty.
struct ArrayCase {
    const char *name;
    std::function<RealArray()> body;
    // Empty dims means a scalar result with ndims 0, as in the RealPromoteScalar(..., 0) rows that
    // still expect one element in data.
    std::vector<int> dims;          // expected sizes (when no error)
    std::vector<double> data;       // expected elements
    std::string message;            // expected error message ("" none)
    std::string condition;          // expected condition text
};

// Result of one trapped run. The value stays value-initialised when the trap fires before body()
// returns.
struct Outcome {
    bool failed = false;
    RealArray value{};
    std::string text;
};

// Clears the capture first so text holds only this case's output. The trap's return value is
// nonzero exactly when the body failed, and the body's result is stored by reference into
// out.value.
Outcome runCase(const std::function<RealArray()> &body) {
    Outcome out;
    capturedLines().clear();
    out.failed = runWithErrorTrap([&] { out.value = body(); }) != 0;
    // Every captured line gets its own newline so the text can be searched for the two-line block
    // built by failure().
    for (const CapturedLine &l : capturedLines()) out.text += l.text + "\n";
    return out;
}

// Builds the block searched for in the output. For example, ("Too many subscripts for array",
// "nargs<=a.ndims") gives "  Too many subscripts for array\n  Failed condition: nargs<=a.ndims\n".
// It is matched as a substring, so other lines may surround it.
std::string failure(const std::string &message, const std::string &condition) {
    return "  " + message + "\n  Failed condition: " + condition + "\n";
}

// Integer counterpart of vec, used for index vectors and the conversion tests.
IntegerArray iv(std::vector<int> v) {
    IntegerArray r = IntegerAllocVector(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) r.data[i] = v[i];
    return r;
}

// Rebuilds the whole table on every call. Instantiation calls it once for the count and once per
// name, and each test calls it again to copy its own row.
std::vector<ArrayCase> cases() {
    // Static storage outlives every lambda, so RealView can wrap it. Because it is shared between
    // runs, the overlapping-view row rewrites its values each time.
    static double target[3];
    return {
        // subscripting
        {"RowOfMatrix", [] { return RealSubscript(m34(), SUBSCRIPT_INDEX, 2, SUBSCRIPT_END); }, {4}, {5, 6, 7, 8}, "", ""},
        {"ColumnOfMatrix", [] { return RealSubscript(m34(), SUBSCRIPT_ALL, SUBSCRIPT_INDEX, 2, SUBSCRIPT_END); }, {3}, {2, 6, 10}, "", ""},
        {"RangeAndIndexVector", [] {
             // A static record lets the lambda stay without captures, and it is reassigned on
             // every run.
             static IntegerArray v;
             v = iv({4, 1});
             // Rows 2..3 with columns 4 then 1: row 2 gives 8, 5 and row 3 gives 12, 9, so the 2x2
             // result in row-major order is {8, 5, 12, 9}.
             return RealSubscript(m34(), SUBSCRIPT_RANGE, 2, 3, SUBSCRIPT_VECTOR, &v, SUBSCRIPT_END);
         }, {2, 2}, {8, 5, 12, 9}, "", ""},
        {"StrideRange", [] { return RealSubscript(vec({1, 2, 3, 4, 5}), SUBSCRIPT_STRIDE, 1, 2, 5, SUBSCRIPT_END); }, {3}, {1, 3, 5}, "", ""},
        {"NegativeStride", [] { return RealSubscript(vec({1, 2, 3, 4, 5}), SUBSCRIPT_STRIDE, 5, -2, 1, SUBSCRIPT_END); }, {3}, {5, 3, 1}, "", ""},
        {"EmptyRangeUnchecked", [] { return RealSubscript(m34(), SUBSCRIPT_RANGE, 3, 1, SUBSCRIPT_END); }, {0, 4}, {}, "", ""},
        {"StopOutOfRange", [] { return RealSubscript(m34(), SUBSCRIPT_STRIDE, 1, 2, 4, SUBSCRIPT_END); }, {}, {},
         "Range subscripting: end out of range", "(stop >=1)&&(stop <=a.dims[a_dim])"},
        // Ranges whose length does not fit an int are still checked.
        {"RangeLongerThanInt", [] { return RealSubscript(vec({1, 2, 3}), SUBSCRIPT_STRIDE, 1, -1, INT32_MIN + 1, SUBSCRIPT_END); },
         {}, {}, "Range subscripting: end out of range", "(stop >=1)&&(stop <=a.dims[a_dim])"},
        {"RangeSpanBeyondInt", [] { return RealSubscript(vec({1, 2, 3}), SUBSCRIPT_RANGE, -5, INT32_MAX, SUBSCRIPT_END); },
         {}, {}, "Range subscripting: start out of range", "(start>=1)&&(start<=a.dims[a_dim])"},
        {"AssignRangeSpanBeyondInt", [] {
             RealArray out = vec({1, 2, 3});
             // The range -5..INT32_MAX spans more elements than an int holds. The start bound is
             // checked and fails before any length is formed from it.
             RealSubscriptAssign(vec({7}), out, SUBSCRIPT_RANGE, -5, INT32_MAX, SUBSCRIPT_END);
             // out is returned only for the lambda's signature, because this row expects the
             // failure.
             return out;
         }, {}, {}, "Assignment array subscripting: start of range out of bounds", "(start>=1)&&(start<=out.dims[out_dim])"},
        {"ScalarIndexOutOfRange", [] { return RealSubscript(m34(), SUBSCRIPT_INDEX, 4, SUBSCRIPT_END); }, {}, {},
         "Array subscripting: scalar index out of range", "(i>=1)&&(i<=a.dims[a_dim])"},
        {"TooManySubscripts", [] { return RealSubscript(vec({1, 2}), SUBSCRIPT_ALL, SUBSCRIPT_ALL, SUBSCRIPT_END); }, {}, {},
         "Too many subscripts for array", "nargs<=a.ndims"},
        {"AssignFromOverlappingView", [] {
             // The view is made before target is filled. Each run rewrites target to 1, 2, 3
             // because the storage is static.
             RealArray out = RealView(target, 1, 3);
             target[0] = 1; target[1] = 2; target[2] = 3;
             // The source holds target[0..1] and the destination is out[2..3] over the same
             // memory. The expected {1, 1, 2} holds only if the source values are read before they
             // are overwritten; element-by-element copying in place would give {1, 1, 1}.
             RealSubscriptAssign(RealView(target, 1, 2), out, SUBSCRIPT_RANGE, 2, 3, SUBSCRIPT_END);
             return out;
         }, {3}, {1, 1, 2}, "", ""},
        {"AssignRowOfMatrix", [] {
             // A 3x2 matrix of zeros: value first, then the number of dimensions, then each size.
             RealArray out = RealFill(0.0, 2, 3, 2);
             // Index 1 picks the first row, which has 2 elements and matches vec({7, 8}), giving
             // {7, 8, 0, 0, 0, 0}.
             RealSubscriptAssign(vec({7, 8}), out, SUBSCRIPT_INDEX, 1, SUBSCRIPT_END);
             return out;
         }, {3, 2}, {7, 8, 0, 0, 0, 0}, "", ""},
        {"AssignColumnWrongSize", [] {
             RealArray out = RealFill(0.0, 2, 3, 2);
             // Column 1 has 3 elements but the source has 2, so the size check fails rather than
             // the dimension-count check.
             RealSubscriptAssign(vec({7, 8}), out, SUBSCRIPT_ALL, SUBSCRIPT_INDEX, 1, SUBSCRIPT_END);
             return out;
         }, {}, {}, "Assignment array subscripting: A[:]=B must have identical sizes", "out.dims[out_dim]==a.dims[a_dim]"},
        {"AssignUnequalDimensions", [] {
             RealArray out = RealFill(0.0, 2, 3, 2);
             // Selecting row 1 leaves one dimension on the destination side, while the 2x2 source
             // has two, so the dimension-count check fires.
             RealSubscriptAssign(mat(2, 2, {1, 2, 3, 4}), out, SUBSCRIPT_INDEX, 1, SUBSCRIPT_END);
             return out;
         }, {}, {}, "Assignment array subscripting: unequal number of dimensions", "a.ndims-a_dim==out.ndims-out_dim"},
        // views and element access
        {"VectorViewOf1x3x1", [] {
             // Builds a 1x3x1 array of 2.0. RealVector over it is expected to share storage, since
             // the test returns a, not v, and sees the write.
             RealArray a = RealFill(2.0, 3, 1, 3, 1);
             RealArray v = RealVector(a);
             v.data[1] = 9;  // writes through to a
             return a;
         }, {1, 3, 1}, {2, 9, 2}, "", ""},
        {"VectorOfMatrixFails", [] { return RealVector(mat(2, 3, {1, 2, 3, 4, 5, 6})); }, {}, {},
         "vector requires exactly one vector non-unit dimension", "!found_non_one"},
        {"MatrixOfVector", [] { return RealMatrix(vec({1, 2, 3, 4})); }, {4, 1}, {1, 2, 3, 4}, "", ""},
        {"MatrixOf2x2x2Fails", [] { return RealMatrix(RealFill(0.0, 3, 2, 2, 2)); }, {}, {},
         "matrix requires size(x,i)=1 for i>2", "RealNrElements(a)==RealNrElements(res)"},
        {"ElementOfVectorOutOfBounds", [] { return RealPromoteScalar(RealElement(vec({1, 2}), 0), 0); }, {}, {},
         "Index out of bounds", "(j >= 1) && (j <= a.dims[0])"},
        {"ElementOfVector", [] { return RealPromoteScalar(RealElement(vec({1, 2, 3}), 3), 0); }, {}, {3}, "", ""},
        {"ElementOfVectorPastEnd", [] { return RealPromoteScalar(RealElement(vec({1, 2}), 3), 0); }, {}, {},
         "Index out of bounds", "(j >= 1) && (j <= a.dims[0])"},
        {"OneSubscriptOfMatrix", [] { return RealPromoteScalar(RealElement(m34(), 2), 0); }, {}, {},
         "Index out of bounds", "a.ndims == 1"},
        {"ElementOfMatrix", [] { return RealPromoteScalar(RealElement(m34(), 3, 2), 0); }, {}, {10}, "", ""},
        {"ElementOfMatrixOutOfBounds", [] { return RealPromoteScalar(RealElement(m34(), 4, 1), 0); }, {}, {},
         "Index out of bounds", "(j>=1)&&(j<=dim)"},
        {"ReverseDims", [] { return RealReverseDims(mat(2, 3, {1, 2, 3, 4, 5, 6})); }, {3, 2}, {1, 4, 2, 5, 3, 6}, "", ""},
        {"ArrayOfTwoVectors", [] { return RealArrayOf(2, vec({1, 2}), vec({3, 4})); }, {2, 2}, {1, 2, 3, 4}, "", ""},
        {"ArrayOfUnequal", [] { return RealArrayOf(2, vec({1, 2}), vec({3, 4, 5})); }, {}, {},
         "Arrays in array must be of equal sizes", "RealMatchingSizes(first,next)"},
        {"FillArray", [] { return RealFillArray(vec({1, 2}), 1, 3); }, {3, 2}, {1, 2, 1, 2, 1, 2}, "", ""},
        {"AssignMismatch", [] { RealAssign(vec({1, 2}), vec({1, 2, 3})); return vec({}); }, {}, {},
         "Array dimensions did not match", "RealMatchingSizes(a,b)"},
        // shape operations
        {"CatVectors", [] { return RealCat(1, 2, vec({1, 2}), vec({3})); }, {3}, {1, 2, 3}, "", ""},
        {"CatColumns", [] { return RealCat(2, 2, mat(2, 2, {1, 2, 3, 4}), mat(2, 1, {5, 6})); }, {2, 3}, {1, 2, 5, 3, 4, 6}, "", ""},
        {"CatMismatch", [] { return RealCat(1, 2, mat(2, 2, {1, 2, 3, 4}), RealFill(0.0, 2, 2, 3)); }, {}, {},
         "Sizes must match for cat", "first.dims[j]==a.dims[j]"},
        {"PromoteVector", [] { return RealPromote(vec({1, 2}), 3); }, {2, 1, 1}, {1, 2}, "", ""},
        {"PromoteDecrease", [] { return RealPromote(vec({1, 2}), 0); }, {}, {},
         "Promote cannot decrease number of dimensions", "n>=a.ndims"},
        {"Transpose3d", [] {
             // A 2x3x2 array holding 0..11 in row-major order, so a[i][j][k] = 6i + 2j + k.
             RealArray a = RealAlloc(3, 2, 3, 2);
             for (int i = 0; i < 12; ++i) a.data[i] = i;
             // Swapping the first two dimensions gives 3x2x2 with r[j][i][k] = a[i][j][k]. For
             // example, r[0][1] = a[1][0] = 6, 7 and r[1][0] = a[0][1] = 2, 3, which yields the
             // expected {0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11}.
             return RealTranspose(a);
         }, {3, 2, 2}, {0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11}, "", ""},
        {"Symmetric", [] { return RealSymmetric(mat(2, 2, {1, 2, 3, 4})); }, {2, 2}, {1, 2, 2, 4}, "", ""},
        {"RangeUp", [] { return RealRange(1, 3, 1); }, {3}, {1, 2, 3}, "", ""},
        {"RangeEmpty", [] { return RealRange(3, 1, 1); }, {0}, {}, "", ""},
        {"RangeDown", [] { return RealRange(3, 1, -1); }, {3}, {3, 2, 1}, "", ""},
        {"RangeWithRounding", [] { return RealRange(0, 0.3, 0.1); }, {4}, {0, 0.1, 0.2, 0.30000000000000004}, "", ""},
        {"RangeZeroStride", [] { return RealRange(0, 1, 0); }, {}, {}, "range requires non-zero stride", "stride!=0"},
        {"Linspace", [] { return RealLinspace(0, 1, 3); }, {3}, {0, 0.5, 1}, "", ""},
        {"LinspaceOnePoint", [] { return RealLinspace(0, 1, 1); }, {}, {}, "Linspace number of point>=2", "n>=2"},
        // arithmetic
        {"ScaleDiv", [] { return RealScaleDiv(vec({49}), 49); }, {1}, {0.9999999999999999}, "", ""},
        {"ScaleDivByZero", [] { return RealScaleDiv(vec({1}), 0); }, {}, {},
         "Division by zero in function RealScaleDiv", "t!=0"},
        {"SubInto", [] { RealArray r = RealAllocVector(2); return RealSubInto(r, vec({5, 7}), vec({1, 2})); }, {2}, {4, 5}, "", ""},
        {"AddMismatch", [] { return RealAdd(vec({1, 2}), vec({1, 2, 3})); }, {}, {},
         "Add of arrays require arguments of matching size", "RealMatchingSizes(a,b)"},
        {"MatMul", [] { return RealMatMul(mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(3, 2, {1, 0, 0, 1, 1, 1})); }, {2, 2}, {4, 5, 10, 11}, "", ""},
        {"MatMulInnerMismatch", [] { return RealMatMul(mat(2, 3, {}), mat(2, 3, {})); }, {}, {},
         "Matrix multiply requires that inner dimensions of operands match", "a.dims[1]==b.dims[0]"},
        {"MatMulVectorOperand", [] { return RealMatMul(vec({1, 2}), mat(2, 2, {1, 2, 3, 4})); }, {}, {},
         "Matrix multiply requires that first operand is a matrix", "a.ndims==2"},
        {"MatMulScalarOperand", [] { return RealMatMul(mat(2, 2, {1, 2, 3, 4}), RealPromoteScalar(1, 0)); }, {}, {},
         "Matrix multiply requires that second operand is a matrix", "b.ndims==2"},
        {"VecMatScalarOperand", [] { return RealVecMat(vec({1, 2}), RealPromoteScalar(1, 0)); }, {}, {},
         "Vector times matrix requires a matrix as second operand", "b.ndims==2"},
        {"VecMat", [] { return RealVecMat(vec({1, 2}), mat(2, 2, {1, 2, 3, 4})); }, {2}, {7, 10}, "", ""},
        {"MatVec", [] { return RealMatVec(mat(2, 2, {1, 2, 3, 4}), vec({1, 1})); }, {2}, {3, 7}, "", ""},
        {"MatrixPowerZero", [] { return RealMatrixPower(mat(2, 2, {1, 2, 3, 4}), 0); }, {2, 2}, {1, 0, 0, 1}, "", ""},
        {"MatrixPowerFive", [] { return RealMatrixPower(mat(2, 2, {1, 1, 0, 1}), 5); }, {2, 2}, {1, 5, 0, 1}, "", ""},
        {"MatrixPowerNegative", [] { return RealMatrixPower(mat(2, 2, {1, 1, 0, 1}), -1); }, {}, {},
         "Matrices can only be raised to positive integer", "n>=0"},
        {"Cross", [] { return RealCross(vec({1, 0, 0}), vec({0, 1, 0})); }, {3}, {0, 0, 1}, "", ""},
        {"Skew", [] { return RealSkew(vec({1, 2, 3})); }, {3, 3}, {0, -3, 2, 3, 0, -1, -2, 1, 0}, "", ""},
        {"Inverse", [] { return RealInverse(mat(2, 2, {1, 2, 3, 4})); }, {2, 2}, {-2, 1, 1.5, -0.5}, "", ""},
        {"InverseSingular", [] { return RealInverse(mat(2, 2, {1, 2, 2, 4})); }, {}, {}, "Inverse failed", "IError==0"},
        {"InverseOfZero1x1", [] { return RealInverse(mat(1, 1, {0})); }, {}, {}, "Inverse failed", "IError==0"},
        {"InverseNonSquare", [] { return RealInverse(mat(2, 3, {})); }, {}, {},
         "Can only invert square matrices", "A.dims[0]==A.dims[1]"},
    };
}

class ArrayCases : public ::testing::TestWithParam<int> {
protected:
    // Runs resetAfterStatement after each table row, whether the row passed or failed.
    void TearDown() override { resetAfterStatement(); }
};

TEST_P(ArrayCases, ResultOrExactError) {
    // Copies the row because cases() returns a temporary vector.
    const ArrayCase c = cases()[GetParam()];
    const Outcome out = runCase(c.body);
    // For error rows only the presence of the exact message and condition block matters; value is
    // not examined.
    if (!c.message.empty()) {
        ASSERT_TRUE(out.failed) << c.name;
        // The full captured text is printed on mismatch so the actual message can be compared.
        EXPECT_NE(out.text.find(failure(c.message, c.condition)), std::string::npos) << out.text;
        return;
    }
    ASSERT_FALSE(out.failed) << out.text;
    // Dimension count is checked before sizes so that dims is not read past its length. Scalar
    // rows expect 0.
    ASSERT_EQ(out.value.ndims, static_cast<int>(c.dims.size()));
    for (size_t i = 0; i < c.dims.size(); ++i) EXPECT_EQ(out.value.dims[i], c.dims[i]) << i;
    // The element count must match before the element loop, which indexes out.value.data up to
    // c.data.size().
    ASSERT_EQ(RealNrElements(out.value), static_cast<int>(c.data.size()));
    for (size_t i = 0; i < c.data.size(); ++i) {
        // Only the "Inverse" row allows a tolerance of 1e-14. Every other row compares exactly,
        // including rounding tails such as 0.30000000000000004 from RealRange and
        // 0.9999999999999999 from RealScaleDiv.
        if (std::string(c.name) == "Inverse")
            EXPECT_NEAR(out.value.data[i], c.data[i], 1e-14) << i;
        else
            EXPECT_EQ(out.value.data[i], c.data[i]) << i;  // exact, rounding included
    }
}

// One test per table index, named after the row's name. GoogleTest requires these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ArrayCases, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const ::testing::TestParamInfo<int> &info) { return cases()[info.param].name; });

// Expected results of RealSum, RealProduct, RealMax and RealMin for one input vector.
struct ReductionCase {
    const char *name;
    std::vector<double> v;
    double sum, product, max, min;
};

// An empty vector yields the sum and product identities 0 and 1, with the most negative and most
// positive finite double as max and min. In the NaN rows, sum and product become NaN while max and
// min skip the NaN wherever it sits.
TEST(ArrayReductions, EmptyAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ReductionCase> table = {
        {"Empty", {}, 0, 1, -1.7976931348623157e308, 1.7976931348623157e308},
        {"NaNFirst", {nan, 1}, nan, nan, 1, 1},
        {"NaNLast", {2, nan, -3}, nan, nan, 2, -3},
        {"Plain", {1, 2, 3}, 6, 6, 3, 1},
    };
    for (const auto &c : table) {
        runWithErrorTrap([&] {
            const RealArray a = vec(c.v);
            // NaN never compares equal to itself, so two NaNs are counted as the same result here.
            auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
            EXPECT_TRUE(same(RealSum(a), c.sum)) << c.name;
            EXPECT_TRUE(same(RealProduct(a), c.product)) << c.name;
            // Plain equality is enough because no expected max or min in the table is NaN.
            EXPECT_EQ(RealMax(a), c.max) << c.name;
            EXPECT_EQ(RealMin(a), c.min) << c.name;
        });
        // Reset after each row so every row starts from the same state.
        resetAfterStatement();
    }
    runWithErrorTrap([&] {
        // A scalar with 0 dimensions has one element, so its sum is that element.
        EXPECT_EQ(RealSum(RealPromoteScalar(4.5, 0)), 4.5);
        // EXPECT_DOUBLE_EQ accepts a difference of up to 4 units in the last place.
        EXPECT_DOUBLE_EQ(RealDiff(vec({1, 2}), vec({1, 4})), 2.0 / 3.0);
    });
    resetAfterStatement();
}

TEST(ArrayConversions, SharedSizesAndRounding) {
    runWithErrorTrap([&] {
        IntegerArray i = iv({2, -3});
        // Expected to keep the same dims as the integer array, with each element converted to the
        // equal double.
        RealArray r = RealFromInteger(i);
        EXPECT_EQ(r.dims, i.dims);
        EXPECT_EQ(r.data[0], 2.0);
        EXPECT_EQ(r.data[1], -3.0);
        // Rounding is downward: -0.5 becomes -1 and 1.5 becomes 1.
        IntegerArray back = IntegerFromReal(vec({-0.5, 1.5}));
        EXPECT_EQ(back.data[0], -1);
        EXPECT_EQ(back.data[1], 1);
        RealArray a = mat(2, 2, {1, 2, 3, 4});
        // data is a pointer, so this checks that a power of 1 yields the same storage as a.
        EXPECT_EQ(RealMatrixPower(a, 1).data, a.data);  // a itself
    });
    resetAfterStatement();
}

// integer() rounds down and then saturates at the ends of the int32 range;
// NaN gives 0.
TEST(ArrayConversions, IntegerOfValuesNoIntegerHolds) {
    // Each value is rounded down and then clamped. For example, 2147483647.5 rounds to 2147483647
    // and fits, while -2147483648.5 rounds to -2147483649 and is clamped to INT32_MIN.
    const struct {
        double x;
        int expected;
    } cases[] = {{-0.5, -1},
                 {2147483647.5, 2147483647},
                 {2147483648.0, INT32_MAX},
                 {-2147483648.0, INT32_MIN},
                 {-2147483648.5, INT32_MIN},
                 {1e10, INT32_MAX},
                 {-1e10, INT32_MIN},
                 {INFINITY, INT32_MAX},
                 {-INFINITY, INT32_MIN},
                 {NAN, 0}};
    // Checks the scalar conversion directly, outside any trap.
    for (const auto &k : cases) EXPECT_EQ(integerOf(k.x), k.expected) << k.x;
    runWithErrorTrap([&] {
        // The same rules must hold element by element through IntegerFromReal, with -2.5 rounding
        // down to -3.
        IntegerArray i = IntegerFromReal(vec({NAN, 1e10, -1e10, -2.5}));
        EXPECT_EQ(i.data[0], 0);
        EXPECT_EQ(i.data[1], INT32_MAX);
        EXPECT_EQ(i.data[2], INT32_MIN);
        EXPECT_EQ(i.data[3], -3);
    });
    resetAfterStatement();
}

// Without an error trap a failed subscript check reports and returns: the
// assignment must then leave every element as it was, and an element address
// must stay inside the array.
TEST(ArrayElements, OutOfBoundsWithoutTrapWritesNothing) {
    // With no trap armed, a failed check reports and execution continues, which is what lets this
    // test inspect the arrays afterwards.
    ASSERT_FALSE(errorTrapArmed());
    capturedLines().clear();
    const RealArray v = vec({1, 2});
    const RealArray m = mat(2, 2, {1, 2, 3, 4});
    const IntegerArray i = iv({1, 2});
    // Index 3 is past a 2-element vector. The next calls are out of range in the column, in the
    // row (0), and in an integer vector.
    RealSetElement(9.0, v, 3);
    RealSetElement(9.0, m, 1, 3);
    RealSetElement(9.0, m, 0, 1);
    IntegerSetElement(9, i, 3);
    int reported = 0;
    // One report is expected per bad call, so four calls give a count of 4.
    for (const CapturedLine &l : capturedLines()) reported += l.text.find("Index out of bounds") != std::string::npos;
    EXPECT_EQ(reported, 4);
    EXPECT_EQ(std::vector<double>(v.data, v.data + 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(std::vector<double>(m.data, m.data + 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<int>(i.data, i.data + 2), (std::vector<int>{1, 2}));
    // Row 3 of a 2x2 matrix is out of range, and the address returned is the start of the storage
    // rather than a location past it.
    EXPECT_EQ(RealElementAddress(m, 3, 1), m.data);
    resetAfterStatement();
}

// Without an error trap a failed allocation reports and gives null storage:
// an operation whose result cannot be had must give an array without
// elements instead of writing through the null pointer.
TEST(ArrayConstruction, ExhaustedWorkMemoryWithoutTrapGivesNoElements) {
    ASSERT_FALSE(errorTrapArmed());
    // The mark is taken before the inputs are built, so releasing it later also frees them.
    const MemoryMark mark = takeMark();
    const RealArray v = vec({1, 2, 3});
    const RealArray v2 = vec({1, 2});
    const RealArray m = mat(2, 2, {1, 2, 3, 4});
    const IntegerArray i = iv({1, 2, 3});
    const IntegerArray im = IntegerFill(1, 2, 2, 2);
    // Work memory is drained in chunks of 1000 and then one element at a time, so not even a
    // single real, and after the next loops a single integer, can be allocated.
    while (allocReals(1000)) {}
    while (allocReals(1)) {}
    while (allocIntegers(1000)) {}
    while (allocIntegers(1)) {}
    // Each entry returns the data pointer of its result, which must be null once no storage can be
    // allocated.
    const std::vector<std::pair<const char *, std::function<const void *()>>> table = {
        {"RealCopy", [&] { return RealCopy(v).data; }},
        {"RealPromoteScalar", [&] { return RealPromoteScalar(1.0, 2).data; }},
        {"RealFill", [&] { return RealFill(1.0, 1, 3).data; }},
        {"RealIdentity", [&] { return RealIdentity(2).data; }},
        {"RealTranspose", [&] { return RealTranspose(m).data; }},
        {"RealAdd", [&] { return RealAdd(v, v).data; }},
        {"RealScale", [&] { return RealScale(v, 2.0).data; }},
        {"RealNegate", [&] { return RealNegate(v).data; }},
        {"RealMatMul", [&] { return RealMatMul(m, m).data; }},
        {"RealVecMat", [&] { return RealVecMat(v2, m).data; }},
        {"RealMatVec", [&] { return RealMatVec(m, v2).data; }},
        {"RealCross", [&] { return RealCross(v, v).data; }},
        {"IntegerSub", [&] { return IntegerSub(i, i).data; }},
        {"IntegerMatMul", [&] { return IntegerMatMul(im, im).data; }},
        {"IntegerSkew", [&] { return IntegerSkew(i).data; }},
    };
    for (const auto &c : table) {
        capturedLines().clear();
        EXPECT_EQ(c.second(), nullptr) << c.first;
        EXPECT_FALSE(capturedLines().empty()) << c.first;  // the failure was reported
    }
    // Returns all memory taken since the mark, including the drained pool, so later tests can
    // allocate again.
    releaseToMark(mark);
    resetAfterStatement();
}

TEST(ArrayConstruction, RecordsAreValues) {
    runWithErrorTrap([&] {
        RealArray a = vec({1, 2, 3});
        // The copy is expected to share elements with a, so a write through copy shows up in a.
        RealArray copy = a;  // copies the record only
        copy.data[0] = 9;
        EXPECT_EQ(a.data[0], 9);
        EXPECT_EQ(RealNrElements(RealPromoteScalar(3.0, 0)), 1);
        EXPECT_EQ(RealScalar(RealPromoteScalar(3.0, 0)), 3.0);
        // Both are 2x3-versus-3x2 shapes with 6 elements, yet differing sizes give 0. Matching
        // only the element count is not enough.
        EXPECT_EQ(RealMatchingSizes(mat(2, 3, {}), mat(3, 2, {})), 0);
        EXPECT_EQ(RealMatchingSizes(mat(2, 3, {}), mat(2, 3, {})), 1);
        // Assigning between two empty 1-dim arrays of size 0 must pass the size check and raise no
        // error.
        RealAssign(RealFill(0.0, 1, 0), RealFill(0.0, 1, 0));
    });
    resetAfterStatement();
}

}  // namespace
