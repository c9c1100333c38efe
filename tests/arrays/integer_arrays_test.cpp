// The Integer (and Boolean) array family, as a table of cases: each case
// runs under an error trap and either yields an array (checked by sizes and
// elements) or fails with the system's exact message and condition text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Builds a 1-D array in the thread's work memory and copies v into it. That memory is released
// only by resetAfterStatement. An empty v gives a vector of size 0.
IntegerArray iv(std::vector<int> v) {
    IntegerArray r = IntegerAllocVector(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) r.data[i] = v[i];
    return r;
}

// Elements are copied in storage order, row by row as the cases show: the transpose of im(2, 3,
// {1..6}) is {1, 4, 2, 5, 3, 6}. v must supply rows*cols values, because work memory is not
// cleared.
IntegerArray im(int rows, int cols, std::vector<int> v) {
    IntegerArray r = IntegerAllocMatrix(rows, cols);
    for (size_t i = 0; i < v.size(); ++i) r.data[i] = v[i];
    return r;
}

// 3x4 matrix with elements 1..12.
IntegerArray m34() {
    // Row-major, so element (r, c) holds (r-1)*4+c: element (3, 2) is 10 and row 2 is {5, 6, 7,
    // 8}.
    std::vector<int> v;
    for (int i = 1; i <= 12; ++i) v.push_back(i);
    return im(3, 4, v);
}

// Wraps the value as an array with no dimensions and one element; cases built on it expect dims {}
// and, on success, a single element.
IntegerArray scalar(int x) { return IntegerPromoteScalar(x, 0); }

// With an empty message, the case must succeed with the given sizes and elements. Otherwise it
// must fail and log the message and condition in the block that failure builds.
struct IntegerCase {
    const char *name;
    std::function<IntegerArray()> body;
    std::vector<int> dims;     // expected sizes (when no error)
    std::vector<int> data;     // expected elements
    std::string message;       // expected error message ("" none)
    std::string condition;     // expected condition text
};

// Each call builds the table anew. The suite calls it for the case count, for every case name and
// once per run case, so the table's order and length must stay fixed.
std::vector<IntegerCase> cases() {
    // Static so that lambdas without captures can reach them; each case that uses them fills them
    // first.
    static int32_t target[3];
    static double reals[4];
    return {
        // construction and views
        {"Fill", [] { return IntegerFill(7, 2, 2, 3); }, {2, 3}, {7, 7, 7, 7, 7, 7}, "", ""},
        {"FillArray", [] { return IntegerFillArray(iv({1, 2}), 1, 3); }, {3, 2}, {1, 2, 1, 2, 1, 2}, "", ""},
        {"ArrayOf", [] { return IntegerArrayOf(2, iv({1, 2}), iv({3, 4})); }, {2, 2}, {1, 2, 3, 4}, "", ""},
        {"ArrayOfUnequal", [] { return IntegerArrayOf(2, iv({1, 2}), iv({3, 4, 5})); }, {}, {},
         "Arrays in array must be of equal sizes", "IntegerMatchingSizes(first,next)"},
        {"AllocSizes", [] { return IntegerSizes(IntegerAlloc(3, 2, 0, 5)); }, {3}, {2, 0, 5}, "", ""},
        {"SizeOutside", [] { return scalar(IntegerSize(iv({1}), 2)); }, {}, {},
         "Size must be between 1 and ndims of array", "(i>=1)&&(i<=a.ndims)"},
        {"FromRealDataTruncates", [] {
             // Truncates towards zero, so -0.5 gives 0 and -2.999 gives -2, unlike integerOf
             // below, which rounds down.
             reals[0] = -0.5; reals[1] = 2.999; reals[2] = -2.999; reals[3] = 3.0;
             return IntegerFromRealData(reals, 2, 2, 2);
         }, {2, 2}, {0, 2, -2, 3}, "", ""},
        {"FromRealDataOutsideRange", [] {
             // Values outside the int range saturate and NaN gives 0: 1e300 and 2147483647.9
             // become INT_MAX, minus infinity becomes INT_MIN.
             reals[0] = std::numeric_limits<double>::quiet_NaN(); reals[1] = 1e300;
             reals[2] = -std::numeric_limits<double>::infinity(); reals[3] = 2147483647.9;
             return IntegerFromRealData(reals, 1, 4);
         }, {4}, {0, INT_MAX, INT_MIN, INT_MAX}, "", ""},
        {"VectorView", [] {
             // The arguments are the fill value, the number of dimensions and the sizes, which
             // here give a 1x3x1 array of 2s.
             IntegerArray a = IntegerFill(2, 3, 1, 3, 1);
             IntegerVector(a).data[1] = 9;  // writes through to a
             return a;
         }, {1, 3, 1}, {2, 9, 2}, "", ""},
        {"VectorOfMatrixFails", [] { return IntegerVector(im(2, 3, {1, 2, 3, 4, 5, 6})); }, {}, {},
         "vector requires exactly one vector non-unit dimension", "!found_non_one"},
        {"MatrixOfVector", [] { return IntegerMatrix(iv({1, 2, 3})); }, {3, 1}, {1, 2, 3}, "", ""},
        {"MatrixOf2x2x2Fails", [] { return IntegerMatrix(IntegerFill(0, 3, 2, 2, 2)); }, {}, {},
         "matrix requires size(x,i)=1 for i>2", "IntegerNrElements(a)==IntegerNrElements(res)"},
        {"ScalarOfVectorFails", [] { return scalar(IntegerScalar(iv({1, 2}))); }, {}, {},
         "scalar requires exactly one element", "IntegerNrElements(a)==1"},
        // element access: every subscript goes through the general check
        {"ElementOfVectorOutOfBounds", [] { return scalar(IntegerElement(iv({1, 2}), 0)); }, {}, {},
         "Index out of bounds", "(j>=1)&&(j<=dim)"},
        {"ElementOfMatrix", [] { return scalar(IntegerElement(m34(), 3, 2)); }, {}, {10}, "", ""},
        {"SetElement", [] { return IntegerSetElement(5, IntegerFill(0, 2, 2, 2), 2, 1); }, {2, 2}, {0, 0, 5, 0}, "", ""},
        {"AssignMismatch", [] { IntegerAssign(iv({1, 2}), iv({1, 2, 3})); return iv({}); }, {}, {},
         "Array dimensions did not match", "IntegerMatchingSizes(a,b)"},
        {"ReverseDims", [] { return IntegerReverseDims(im(2, 3, {1, 2, 3, 4, 5, 6})); }, {3, 2}, {1, 4, 2, 5, 3, 6}, "", ""},
        // subscripting
        {"RowOfMatrix", [] { return IntegerSubscript(m34(), SUBSCRIPT_INDEX, 2, SUBSCRIPT_END); }, {4}, {5, 6, 7, 8}, "", ""},
        {"RangeAndIndexVector", [] {
             // Takes rows 2 to 3 and columns 4 then 1 of m34: row 2 gives 8, 5 and row 3 gives 12,
             // 9.
             static IntegerArray v;
             v = iv({4, 1});
             return IntegerSubscript(m34(), SUBSCRIPT_RANGE, 2, 3, SUBSCRIPT_VECTOR, &v, SUBSCRIPT_END);
         }, {2, 2}, {8, 5, 12, 9}, "", ""},
        {"EmptyRange", [] { return IntegerSubscript(m34(), SUBSCRIPT_STRIDE, 2, 2, 1, SUBSCRIPT_END); }, {0, 4}, {}, "", ""},
        {"StopOutOfRange", [] { return IntegerSubscript(m34(), SUBSCRIPT_STRIDE, 1, 2, 4, SUBSCRIPT_END); }, {}, {},
         "Range subscripting: end out of range", "(stop >=1)&&(stop <=a.dims[a_dim])"},
        {"AssignFromOverlappingView", [] {
             // out views all three words of target, and the source views the first two, {1, 2},
             // which go to out's elements 2 and 3. The source's second word is out's second, so
             // {1, 1, 2} results only when the source is read before out is written; an in-place
             // copy element by element would give {1, 1, 1}.
             IntegerArray out = IntegerView(target, 1, 3);
             target[0] = 1; target[1] = 2; target[2] = 3;
             IntegerSubscriptAssign(IntegerView(target, 1, 2), out, SUBSCRIPT_RANGE, 2, 3, SUBSCRIPT_END);
             return out;
         }, {3}, {1, 1, 2}, "", ""},
        {"AssignUnequalDimensions", [] {
             // Index 1 on the 3x2 out leaves one dimension to fill, while the source has two.
             IntegerArray out = IntegerFill(0, 2, 3, 2);
             IntegerSubscriptAssign(im(2, 2, {1, 2, 3, 4}), out, SUBSCRIPT_INDEX, 1, SUBSCRIPT_END);
             return out;
         }, {}, {}, "Assignment array subscripting: unequal number of dimensions", "a.ndims-a_dim==out.ndims-out_dim"},
        // shape operations
        {"CatColumns", [] { return IntegerCat(2, 2, im(2, 2, {1, 2, 3, 4}), im(2, 1, {5, 6})); }, {2, 3}, {1, 2, 5, 3, 4, 6}, "", ""},
        {"Promote", [] { return IntegerPromote(iv({1, 2}), 3); }, {2, 1, 1}, {1, 2}, "", ""},
        {"Transpose", [] { return IntegerTranspose(im(2, 3, {1, 2, 3, 4, 5, 6})); }, {3, 2}, {1, 4, 2, 5, 3, 6}, "", ""},
        {"Symmetric", [] { return IntegerSymmetric(im(2, 2, {1, 2, 3, 4})); }, {2, 2}, {1, 2, 2, 4}, "", ""},
        {"OuterProduct", [] { return IntegerOuterProduct(iv({1, 2}), iv({3, 4, 5})); }, {2, 3}, {3, 4, 5, 6, 8, 10}, "", ""},
        {"Diagonal", [] { return IntegerDiagonal(iv({2, 3})); }, {2, 2}, {2, 0, 0, 3}, "", ""},
        {"Identity", [] { return IntegerIdentity(2); }, {2, 2}, {1, 0, 0, 1}, "", ""},
        {"RangeUp", [] { return IntegerRange(1, 6, 2); }, {3}, {1, 3, 5}, "", ""},
        {"RangeEmpty", [] { return IntegerRange(2, 1, 2); }, {0}, {}, "", ""},
        {"RangeDown", [] { return IntegerRange(5, 1, -2); }, {3}, {5, 3, 1}, "", ""},
        {"RangeZeroStride", [] { return IntegerRange(1, 2, 0); }, {}, {}, "range requires non-zero stride", "stride!=0"},
        // arithmetic and products, wrapping on overflow
        {"Add", [] { return IntegerAdd(iv({1, INT_MAX}), iv({2, 1})); }, {2}, {3, INT_MIN}, "", ""},
        {"AddMismatch", [] { return IntegerAdd(iv({1}), iv({1, 2})); }, {}, {},
         "Add of arrays require arguments of matching size", "IntegerMatchingSizes(a,b)"},
        {"Sub", [] { return IntegerSub(iv({1, INT_MIN}), iv({3, 1})); }, {2}, {-2, INT_MAX}, "", ""},
        {"Scale", [] { return IntegerScale(iv({3, 65536}), 65536 * 2); }, {2}, {393216, 0}, "", ""},
        {"Negate", [] { return IntegerNegate(iv({4, INT_MIN})); }, {2}, {-4, INT_MIN}, "", ""},
        {"MatMul", [] { return IntegerMatMul(im(2, 2, {1, 2, 3, 4}), im(2, 1, {5, 6})); }, {2, 1}, {17, 39}, "", ""},
        {"MatMulInner", [] { return IntegerMatMul(im(2, 2, {1, 2, 3, 4}), im(3, 1, {5, 6, 7})); }, {}, {},
         "Matrix multiply requires that inner dimensions of operands match", "a.dims[1]==b.dims[0]"},
        {"MatVec", [] { return IntegerMatVec(im(2, 2, {1, 2, 3, 4}), iv({1, 1})); }, {2}, {3, 7}, "", ""},
        {"VecMat", [] { return IntegerVecMat(iv({1, 1}), im(2, 2, {1, 2, 3, 4})); }, {2}, {4, 6}, "", ""},
        {"MatrixPower3", [] { return IntegerMatrixPower(im(2, 2, {1, 1, 0, 1}), 3); }, {2, 2}, {1, 3, 0, 1}, "", ""},
        {"MatrixPower0", [] { return IntegerMatrixPower(im(2, 2, {5, 1, 0, 1}), 0); }, {2, 2}, {1, 0, 0, 1}, "", ""},
        {"Cross", [] { return IntegerCross(iv({1, 0, 0}), iv({0, 1, 0})); }, {3}, {0, 0, 1}, "", ""},
        {"Skew", [] { return IntegerSkew(iv({1, 2, 3})); }, {3, 3}, {0, -3, 2, 3, 0, -1, -2, 1, 0}, "", ""},
        // Boolean operators
        {"Not", [] { return BooleanNot(iv({0, 1, 5})); }, {3}, {1, 0, 0}, "", ""},
        {"And", [] { return BooleanAnd(iv({1, 0, 2}), iv({1, 1, 1})); }, {3}, {1, 0, 1}, "", ""},
        {"AndMismatch", [] { return BooleanAnd(iv({1, 0, 2}), iv({1, 1})); }, {}, {},
         "and of arrays require arguments of matching size", "IntegerMatchingSizes(a,b)"},
        {"Or", [] { return BooleanOr(iv({0, 0, 3}), iv({0, 2, 0})); }, {3}, {0, 1, 1}, "", ""},
        {"OrMismatch", [] { return BooleanOr(iv({1}), iv({1, 1})); }, {}, {},
         "or of arrays require arguments of matching size", "IntegerMatchingSizes(a,b)"},
    };
}

// The two lines the reporter logs for a failed check. Tests search for them as a substring, so
// other lines around them in the log do not matter.
std::string failure(const std::string &message, const std::string &condition) {
    return "  " + message + "\n  Failed condition: " + condition + "\n";
}

class IntegerArrayCases : public ::testing::TestWithParam<int> {
protected:
    // Releases the case's work memory and empties the function stack, also after an error left the
    // body early, so each case starts from empty buffers.
    void TearDown() override { resetAfterStatement(); }
};

}  // namespace

TEST_P(IntegerArrayCases, ResultOrExactError) {
    const IntegerCase c = cases()[GetParam()];
    capturedLines().clear();
    IntegerArray value{};
    // runWithErrorTrap returns 1 when a model error left the body; value then stays zero-filled.
    const bool failed = runWithErrorTrap([&] { value = c.body(); }) != 0;
    std::string text;
    for (const CapturedLine &l : capturedLines()) text += l.text + "\n";
    if (!c.message.empty()) {
        ASSERT_TRUE(failed) << c.name;
        EXPECT_NE(text.find(failure(c.message, c.condition)), std::string::npos) << text;
        return;
    }
    ASSERT_FALSE(failed) << text;
    ASSERT_EQ(value.ndims, static_cast<int>(c.dims.size()));
    for (size_t i = 0; i < c.dims.size(); ++i) EXPECT_EQ(value.dims[i], c.dims[i]) << i;
    // The counts are compared first, so that the element loop never reads past the array's data.
    ASSERT_EQ(IntegerNrElements(value), static_cast<int>(c.data.size()));
    for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(value.data[i], c.data[i]) << i;
}

// Makes one test per table row and names each after its case, so case names must be unique and
// valid test names.
INSTANTIATE_TEST_SUITE_P(Table, IntegerArrayCases, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const ::testing::TestParamInfo<int> &info) { return cases()[info.param].name; });

// Reductions wrap on overflow: INT_MAX + 1 sums to INT_MIN. The absolute value of INT_MIN stays
// INT_MIN, so {INT_MIN, -1} has sumAbs INT_MIN + 1. 65536 * 65536 is 2^32, which wraps to 0. An
// empty vector yields sum 0, product 1, max INT_MIN and min INT_MAX.
TEST(IntegerReductions, WrapAndEmptyValues) {
    runWithErrorTrap([] {
        const struct {
            std::vector<int> v;
            int sum, sumAbs, product, max, min;
        } rows[] = {
            {{INT_MAX, 1}, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1},
            {{INT_MIN, -1}, INT_MAX, INT_MIN + 1, INT_MIN, -1, INT_MIN},
            {{65536, 65536}, 131072, 131072, 0, 65536, 65536},
            {{}, 0, 0, 1, INT_MIN, INT_MAX},
            {{-3, 4}, 1, 7, -12, 4, -3},
        };
        for (const auto &r : rows) {
            const IntegerArray a = iv(r.v);
            EXPECT_EQ(IntegerSum(a), r.sum);
            EXPECT_EQ(IntegerSumAbs(a), r.sumAbs);
            EXPECT_EQ(IntegerProduct(a), r.product);
            EXPECT_EQ(IntegerMax(a), r.max);
            EXPECT_EQ(IntegerMin(a), r.min);
        }
        // 1*4 + 2*5 + 3*6 = 32.
        EXPECT_EQ(IntegerScalarProduct(iv({1, 2, 3}), iv({4, 5, 6})), 32);
    });
    resetAfterStatement();
}

// Rounds towards minus infinity, so -0.5 and -1e-300 give -1. Results beyond the int range
// saturate: -2147483648.5 rounds to -2147483649 and gives INT_MIN. NaN gives 0.
TEST(IntegerConversions, IntegerOfRoundsDown) {
    const struct {
        double x;
        int i;
    } rows[] = {
        {-0.5, -1}, {2.999, 2}, {-2.0, -2}, {0.0, 0}, {-1e-300, -1},
        {2147483647.5, INT_MAX}, {-2147483648.5, INT_MIN}, {1e20, INT_MAX}, {-1e20, INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &r : rows) EXPECT_EQ(integerOf(r.x), r.i) << r.x;
}

TEST(IntegerWhenEdges, FiresOncePerRisingElement) {
    runWithErrorTrap([] {
        IntegerArray state = iv({0, 1});
        int fired = 0;
        // Element 2 is true with state 1 and fires: the result is 1, fired becomes 1 and its state
        // drops to 0. Element 1 is false, and its state goes from 0 to 1.
        EXPECT_EQ(IntegerWhen(iv({0, 1}), iv({1, 1}), state, 1, &fired), 1);
        EXPECT_EQ(state.data[0], 1);
        EXPECT_EQ(state.data[1], 0);
        EXPECT_EQ(fired, 1);
        fired = 5;
        // Element 2 is true again, but it fired last time and its state is 0; nothing fires and
        // the states stay {1, 0}.
        EXPECT_EQ(IntegerWhen(iv({0, 1}), iv({1, 0}), state, 1, &fired), 0);
        EXPECT_EQ(fired, 5);  // only ever set
        EXPECT_EQ(state.data[0], 1);
        EXPECT_EQ(state.data[1], 0);
        // flag 0: nothing fires, false elements are re-armed.
        IntegerArray other = iv({0, 0});
        // Element 1 is true with state 0 and stays 0; element 2 is false and goes to 1.
        EXPECT_EQ(IntegerWhen(iv({1, 0}), iv({1, 1}), other, 0, &fired), 0);
        EXPECT_EQ(other.data[0], 0);
        EXPECT_EQ(other.data[1], 1);
    });
    resetAfterStatement();
    capturedLines().clear();
    int fired = 0;
    // cond has two elements and eval only one, so the size check fails and the trap returns 1.
    EXPECT_EQ(runWithErrorTrap([&] { IntegerWhen(iv({1, 1}), iv({1}), iv({0, 0}), 1, &fired); }), 1);
    EXPECT_TRUE(logged("  Internal error in array when.\n  Failed condition: IntegerMatchingSizes(cond,eval)\n"));
    resetAfterStatement();
}

TEST(IntegerWhenEdges, AShorterStateIsRefusedBeforeAnyWrite) {
    capturedLines().clear();
    int fired = 0;
    int32_t state[3] = {7, 7, 7};   // the caller's view covers only the first element
    // The state view has one element against two in cond and eval. The check comes before any
    // write, so all three words keep 7 and fired stays 0.
    EXPECT_EQ(runWithErrorTrap([&] {
                  IntegerWhen(iv({0, 1}), iv({1, 1}), IntegerView(state, 1, 1), 1, &fired);
              }),
              1);
    EXPECT_TRUE(logged("  Internal error in array when.\n  Failed condition: IntegerMatchingSizes(cond,state)\n"));
    EXPECT_EQ(state[0], 7);
    EXPECT_EQ(state[1], 7);
    EXPECT_EQ(fired, 0);
    resetAfterStatement();
}

TEST(IntegerPrinting, ElementsAsRealLines) {
    capturedLines().clear();
    runWithErrorTrap([] { IntegerPrint(iv({2, -7})); });
    std::vector<std::string> texts;
    for (const CapturedLine &l : capturedLines()) texts.push_back(l.text);
    // Expected lines: the number of dimensions, the size, then one line per element with its
    // value.
    EXPECT_EQ(texts, (std::vector<std::string>{"Dims:  1", "  2", "  [0, 1] = 2", "  [1, 1] = -7"}));
    resetAfterStatement();
}
