// The String array family: text pointers are moved, never copied; and the
// helpers for arrays of records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge_capture.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"
#include "support/strings.h"
#include "support/work_memory.h"
#include "arrays/work_memory_non.h"

namespace {

// Runs body under the error trap and, when runWithErrorTrap returns nonzero, joins every captured
// line with a newline after each. The captured lines are cleared first, so the text holds only
// what this body logged. A zero return gives "".
std::string errorText(const std::function<void()> &body) {
    capturedLines().clear();
    if (runWithErrorTrap(body) == 0) return "";
    std::string text;
    for (const CapturedLine &l : capturedLines()) text += l.text + "\n";
    return text;
}

// Matches the message and its condition only as two consecutive lines, each indented by two
// spaces. For example, "Index out of bounds" with "(j>=1)&&(j<=dim)" must appear as "  Index out
// of bounds\n  Failed condition: (j>=1)&&(j<=dim)\n".
bool failedWith(const std::string &text, const std::string &message, const std::string &condition) {
    return text.find("  " + message + "\n  Failed condition: " + condition + "\n") != std::string::npos;
}

class StringArrays : public ::testing::Test {
protected:
    // Each test ends by resetting the statement's memory, so texts and arrays from one test are
    // not carried into the next.
    void TearDown() override { resetAfterStatement(); }
};

}  // namespace

TEST_F(StringArrays, FillAndAssignSharePointers) {
    // A writable char array, so the change below is seen through every element that holds this
    // pointer.
    char text[] = "abc";
    runWithErrorTrap([&] {
        // The fill stores the same pointer in all three elements, which is what the loop below
        // checks.
        StringArray a = StringFill(text, 1, 3);
        ASSERT_EQ(StringNrElements(a), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a.data[i], text);
        StringArray b = StringAllocVector(3);
        StringAssign(b, a);
        // The change is made after the assignment, yet b reads "Xbc", so StringAssign copied the
        // pointers and not the characters.
        text[0] = 'X';
        EXPECT_STREQ(StringElement(b, 2), "Xbc");
        EXPECT_EQ(StringCopy(a).data[1], text);
        // Index 3 lands in data[2] because StringSetElement counts from 1. The result is compared
        // as text, since equal literals need not share one address.
        EXPECT_EQ(StringSetElement("q", a, 3).data[2], std::string("q"));
    });
}

TEST_F(StringArrays, ElementOutOfBoundsAndMismatches) {
    // Index 4 on a three-element vector breaks the 1..dim bound.
    const std::string element = errorText([] { StringElement(StringVectorOf(3, "a", "b", "c"), 4); });
    EXPECT_TRUE(failedWith(element, "Index out of bounds", "(j>=1)&&(j<=dim)")) << element;
    const std::string assign = errorText([] { StringAssign(StringAllocVector(2), StringAllocVector(3)); });
    EXPECT_TRUE(failedWith(assign, "Array dimensions did not match", "StringMatchingSizes(a,b)")) << assign;
    const std::string arrayOf =
        errorText([] { StringArrayOf(2, StringVectorOf(1, "a"), StringVectorOf(2, "b", "c")); });
    EXPECT_TRUE(failedWith(arrayOf, "Arrays in array must be of equal sizes", "StringMatchingSizes(first,next)"))
        << arrayOf;
}

TEST_F(StringArrays, ShapeOperationsMovePointers) {
    const char *a = "a", *b = "b", *c = "c", *d = "d";
    runWithErrorTrap([&] {
        const char *cells[4] = {a, b, c, d};
        // A 2x2 view over cells, row by row [[a,b],[c,d]], so writes through m land in cells.
        StringArray m = StringView(cells, 2, 2, 2);
        // The upper triangle is mirrored: element (2,1) takes b from (1,2), giving {a,b,b,d}.
        StringArray s = StringSymmetric(m);
        EXPECT_EQ(std::vector<const char *>(s.data, s.data + 4), (std::vector<const char *>{a, b, b, d}));
        StringArray t = StringTranspose(m);
        EXPECT_EQ(std::vector<const char *>(t.data, t.data + 4), (std::vector<const char *>{a, c, b, d}));
        // Row 2 of m is a one-dimensional {c,d} holding the same pointers.
        StringArray row = StringSubscript(m, SUBSCRIPT_INDEX, 2, SUBSCRIPT_END);
        ASSERT_EQ(row.ndims, 1);
        EXPECT_EQ(row.data[0], c);
        EXPECT_EQ(row.data[1], d);
        StringArray joined = StringCat(1, 2, StringVectorOf(1, a), StringVectorOf(2, b, c));
        EXPECT_EQ(std::vector<const char *>(joined.data, joined.data + 3), (std::vector<const char *>{a, b, c}));
        // Writes {"x","y"} down column 1 of every row, which lands in cells[0] and cells[2]
        // through the view.
        StringSubscriptAssign(StringVectorOf(2, "x", "y"), m, SUBSCRIPT_ALL, SUBSCRIPT_INDEX, 1, SUBSCRIPT_END);
        EXPECT_STREQ(cells[0], "x");
        EXPECT_STREQ(cells[2], "y");
        // Reversing the dimensions of a 2x2 moves element (2,1), cells[2], into data[1].
        EXPECT_EQ(StringReverseDims(m).data[1], cells[2]);
        EXPECT_EQ(StringSize(m, 2), 2);
        // The text is promoted to two dimensions and read back as a scalar unchanged.
        EXPECT_STREQ(StringScalar(StringPromoteScalar("only", 2)), "only");
    });
}

TEST_F(StringArrays, PrintLogsEachTextOnItsOwnLine) {
    capturedLines().clear();
    runWithErrorTrap([] { StringPrint(StringVectorOf(2, "first %s", "second")); });
    std::vector<std::string> texts;
    for (const CapturedLine &l : capturedLines()) texts.push_back(l.text);
    // The header line and the size line come first, then one line per text. "first %s" comes back
    // literally, so the texts are not used as format strings.
    EXPECT_EQ(texts, (std::vector<std::string>{"Dims:  1", "  2", "first %s", "second"}));
}

namespace {

// A record of three words: a Real, an Integer (in the low half of its word)
// and a String.
struct Record {
    double x;
    int64_t i;
    const char *name;
};
// The views below read the two records as a 2x3 array of doubles, so each record must be exactly
// three 8-byte words.
static_assert(sizeof(Record) == 24, "three words");

// A record whose one component is a Real vector.
struct VectorRecord {
    RealArray v;
};
// vs is also viewed as 2x3 words, so a RealArray must fill exactly three words.
static_assert(sizeof(VectorRecord) == 24, "an array record is three words");

}  // namespace

TEST_F(StringArrays, RecordArrayHelpers) {
    Record records[2] = {{1.5, 7, "first"}, {2.5, -3, "second"}};
    runWithErrorTrap([&] {
        RealArray words = RealView(reinterpret_cast<double *>(records), 2, 2, 3);
        // Byte offset 0 selects word 0 of each row, giving 1.5 and 2.5.
        RealArray xs = RealFieldSlice(words, offsetof(Record, x));
        ASSERT_EQ(xs.ndims, 1);
        EXPECT_EQ(xs.data[0], 1.5);
        EXPECT_EQ(xs.data[1], 2.5);
        // Offset 8 selects word 1 and reads it as Integer: 7 and -3.
        IntegerArray is = IntegerFieldSlice(words, offsetof(Record, i));
        EXPECT_EQ(is.data[0], 7);
        EXPECT_EQ(is.data[1], -3);
        StringArray names = StringFieldSlice(words, offsetof(Record, name));
        EXPECT_STREQ(names.data[1], "second");
        // Dimension 2 of the word view is the record width, 3 words.
        EXPECT_EQ(RecordArraySize(words, 2), 3);
        // Yields the second record (x = 2.5) as a one-dimensional view of its three words.
        RealArray second = RecordArrayElement(1, 1, words);
        ASSERT_EQ(second.ndims, 1);
        EXPECT_EQ(second.dims[0], 3);
        EXPECT_EQ(second.data[0], 2.5);
    });
    double a[2] = {1, 2}, b[2] = {3, 4}, c[3] = {5, 6, 7};
    runWithErrorTrap([&] {
        VectorRecord vs[2] = {{RealView(a, 1, 2)}, {RealView(b, 1, 2)}};
        RealArray words = RealView(reinterpret_cast<double *>(vs), 2, 2, 3);
        // Takes the RealArray at word offset 0 of each record and stacks the two 2-vectors into a
        // 2x2 {1,2,3,4}.
        RealArray stacked = RealRecordSlice(words, 0);
        ASSERT_EQ(stacked.ndims, 2);
        EXPECT_EQ(stacked.dims[0], 2);
        EXPECT_EQ(stacked.dims[1], 2);
        EXPECT_EQ(std::vector<double>(stacked.data, stacked.data + 4), (std::vector<double>{1, 2, 3, 4}));
    });
    const std::string uneven = errorText([&] {
        VectorRecord vs[2] = {{RealView(a, 1, 2)}, {RealView(c, 1, 3)}};
        // The components have sizes 2 and 3, so they cannot be stacked.
        RealRecordSlice(RealView(reinterpret_cast<double *>(vs), 2, 2, 3), 0);
    });
    EXPECT_TRUE(failedWith(uneven, "Can only slice homogenous record arrays", "RealMatchingSizes(elemi,elem)"))
        << uneven;
    // Zero records (dims 0x3) leave nothing to slice.
    const std::string empty = errorText([] { IntegerRecordSlice(RealAlloc(2, 0, 3), 0); });
    EXPECT_TRUE(failedWith(empty, "Can only make record slices of non-empty arrays", "RealNrElements(a)>0"))
        << empty;
}

// The Non constructors use memory that no statement releases.
TEST(NonMemory, ArraysAndTextsOutliveTheStatement) {
    // Declared outside the trap so they can be read after the statement's memory is reset.
    RealArray r{};
    IntegerArray i{};
    StringArray s{};
    const char *kept = nullptr;
    const char *constant = "constant";
    runWithErrorTrap([&] {
        r = RealAllocNon(2, 2, 3);
        i = IntegerAllocNon(1, 4);
        s = StringAllocNon(1, 2);
        r.data[5] = 1.5;
        i.data[3] = 9;
        char *text = allocString(5);
        std::strcpy(text, "hello");
        s.data[0] = text;
        s.data[1] = constant;
        // Moves the texts held in the character buffer into memory that no reset releases, so
        // s.data[0] changes address.
        StringArrayToNon(s);
        kept = s.data[0];
        EXPECT_NE(kept, text);
    });
    resetAfterStatement();
    // The reset made the character buffer free again, so this write lands where "hello" was; kept
    // still reads "hello" because it points at the moved copy.
    runWithErrorTrap([] { std::strcpy(allocString(5), "xxxxx"); });  // reuses the character buffer
    EXPECT_EQ(r.ndims, 2);
    EXPECT_EQ(r.dims[1], 3);
    EXPECT_EQ(r.data[5], 1.5);
    EXPECT_EQ(i.data[3], 9);
    EXPECT_STREQ(kept, "hello");
    EXPECT_EQ(s.data[1], constant);  // a text outside the character buffer stays where it is
    resetAfterStatement();
    // A request for the whole buffer runs past its end.
    const std::string overflow = errorText([] { allocRealsNon(NON_REAL_BUFFER_SIZE); });
    EXPECT_TRUE(failedWith(overflow,
                           "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
                           "uninitialized variables.\nYou can change the memory size by setting the variable "
                           "Advanced.RealBufferSize.",
                           "currentMarkNon.place.Realbuffer<EndRealbufferNon"))
        << overflow;
}
