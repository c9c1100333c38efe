// Work memory: allocation limits, marks and kept strings.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "logger_capture.h"
#include "arrays/arrays.h"
#include "support/strings.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Work memory is freed before and after each test, so a test's first allocation or mark finds
// EndRealbuffer null and creates the buffers again.
class WorkMemory : public ::testing::Test {
protected:
    void SetUp() override { freeThreadWorkMemory(); }
    void TearDown() override { freeThreadWorkMemory(); }
    BoundModelData bound;
};

// The complete text raised when the real buffer is full: the message, two advice lines, then the
// failed condition.
const char *const realsText =
    "  Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can change the memory size by setting the variable Advanced.RealBufferSize.\n"
    "  Failed condition: currentMark.place.Realbuffer<EndRealbuffer\n";

// One row per allocator: size is its buffer constant, alloc requests n elements, place reads that
// buffer's current position as a char pointer so every element type compares the same way, and
// messageStart is the first line the raised text must begin with.
struct AllocatorCase {
    const char *name;
    int size;
    void *(*alloc)(int);
    const char *(*place)();
    const char *messageStart;
};

// Shorthand for the calling thread's context, looked up on each call.
ThreadContext *ctx() { return threadContext(); }

// The rows ending in "on a held context" use the overloads that take the context explicitly
// instead of looking it up.
const AllocatorCase allocatorCases[] = {
    {"reals", WORK_REAL_BUFFER_SIZE, [](int n) -> void * { return allocReals(n); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Realbuffer); },
     "  Out of memory for reals\n"},
    {"integers", WORK_INTEGER_BUFFER_SIZE, [](int n) -> void * { return allocIntegers(n); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Integerbuffer); },
     "  Out of memory for integers\n"},
    {"sizes", WORK_SIZE_BUFFER_SIZE, [](int n) -> void * { return allocSizes(n); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Sizebuffer); },
     "  Out of memory for array dimensions\n"},
    // The inline forms on a held context (array views of model code) make the
    // same room test and fall back to the same error.
    {"sizes on a held context", WORK_SIZE_BUFFER_SIZE, [](int n) -> void * { return allocSizes(ctx(), n); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Sizebuffer); },
     "  Out of memory for array dimensions\n"},
    {"integers on a held context", WORK_INTEGER_BUFFER_SIZE, [](int n) -> void * { return allocIntegers(ctx(), n); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Integerbuffer); },
     "  Out of memory for integers\n"},
    {"strings", WORK_STRING_BUFFER_SIZE, [](int n) -> void * { return static_cast<void *>(allocStrings(n)); },
     [] { return reinterpret_cast<const char *>(ctx()->currentMark.place.Stringbuffer); },
     "  Out of memory for strings\n"},
};

}  // namespace

TEST_F(WorkMemory, RealBufferHoldsSizeMinusOneAndThenRaisesExactText) {
    double *first = nullptr;
    // A buffer of WORK_REAL_BUFFER_SIZE elements hands out at most SIZE-1 of them. Taking all of
    // them in one call succeeds, and the block starts at the base mark.
    EXPECT_EQ(runWithErrorTrap([&] { first = allocReals(WORK_REAL_BUFFER_SIZE - 1); }), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, ctx()->baseMark.place.Realbuffer);
    first[WORK_REAL_BUFFER_SIZE - 2] = 1.0;  // the last usable element
    capturedLines().clear();
    // With SIZE-1 reals taken, a single further real no longer fits. The trap returns 1 and
    // exactly two lines are captured, the second being the full text.
    EXPECT_EQ(runWithErrorTrap([] { allocReals(1); }), 1);
    ASSERT_EQ(capturedLines().size(), 2u);
    EXPECT_EQ(capturedLines()[1].text, realsText);
}

TEST_F(WorkMemory, EveryAllocatorRejectsBadCountsAndKeepsItsPlace) {
    for (const AllocatorCase &c : allocatorCases) {
        SCOPED_TRACE(c.name);
        freeThreadWorkMemory();
        // After 3 elements are taken, the room left is (SIZE-1)-3 = SIZE-4. Requests of SIZE-3 and
        // SIZE are therefore too big, and negatives, INT_MAX and INT_MIN must fail too, without
        // wrapping.
        ASSERT_EQ(runWithErrorTrap([&] { c.alloc(3); }), 0);
        const char *before = c.place();
        for (int n : {c.size - 3, c.size, -1, -c.size, INT_MAX, INT_MIN}) {
            SCOPED_TRACE(n);
            capturedLines().clear();
            EXPECT_EQ(runWithErrorTrap([&] { c.alloc(n); }), 1);
            // A failed request must not move the buffer's place.
            EXPECT_EQ(c.place(), before);
            ASSERT_EQ(capturedLines().size(), 2u);
            // rfind with position 0 tests for a prefix: only the first line of each message is
            // fixed here.
            EXPECT_EQ(capturedLines()[1].text.rfind(c.messageStart, 0), 0u) << capturedLines()[1].text;
        }
        // Exactly the remaining SIZE-4 still fits, which proves that none of the failures took any
        // room.
        EXPECT_EQ(runWithErrorTrap([&] { c.alloc(c.size - 4); }), 0);
    }
}

// The array views of model code take their size words inline: they fill
// the size buffer to its last word and then raise the same error as any
// other allocation, leaving the place where it was; a view whose rank is
// not its number of sizes takes the argument-list form.
TEST_F(WorkMemory, ViewsTakeSizesUpToTheEndAndThenRaise) {
    double reals[6] = {1, 2, 3, 4, 5, 6};
    int32_t ints[2] = {7, 8};
    // Leaves three size words free for the three views below.
    ASSERT_EQ(runWithErrorTrap([] { allocSizes(WORK_SIZE_BUFFER_SIZE - 4); }), 0);
    RealArray matrix{}, scalarView{};
    IntegerArray vector{};
    ASSERT_EQ(runWithErrorTrap([&] {
                  // The rank 2 view takes two size words, the rank 0 view none and the rank 1 view
                  // one, using all three free words.
                  matrix = RealView(reals, 2, 2, 3);
                  scalarView = RealView(reals, 0);
                  vector = IntegerView(ints, 1, 2);
              }),
              0);
    EXPECT_EQ(matrix.ndims, 2);
    EXPECT_EQ(matrix.dims[0], 2);
    EXPECT_EQ(matrix.dims[1], 3);
    EXPECT_EQ(matrix.data, reals);
    EXPECT_EQ(scalarView.ndims, 0);
    // A rank 0 view still counts one element.
    EXPECT_EQ(RealNrElements(scalarView), 1);
    EXPECT_EQ(vector.dims[0], 2);
    EXPECT_EQ(vector.data, ints);
    // The size buffer spans SIZE words and at most SIZE-1 are handed out, so a distance of 1 from
    // the end means the buffer is full.
    EXPECT_EQ(ctx()->EndSizebuffer - ctx()->currentMark.place.Sizebuffer, 1);
    const int32_t *before = ctx()->currentMark.place.Sizebuffer;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        capturedLines().clear();
        EXPECT_EQ(runWithErrorTrap([&] {
                      if (k == 0) RealView(reals, 1, 6);
                      if (k == 1) IntegerView(ints, 1, 2);
                      // Each of these needs at least one size word, so all three raise the
                      // dimensions error and leave the place unchanged.
                      if (k == 2) IntegerFromRealData(reals, 1, 6);
                  }),
                  1);
        EXPECT_EQ(ctx()->currentMark.place.Sizebuffer, before);
        ASSERT_EQ(capturedLines().size(), 2u);
        EXPECT_EQ(capturedLines()[1].text.rfind("  Out of memory for array dimensions\n", 0), 0u);
    }
    releaseAllWorkMemory();
    IntegerArray truncated{};
    // After releaseAllWorkMemory, there is room again. The argument-list form with rank 2 and
    // sizes 3, 2 turns the reals 1..6 into the integers 1..6.
    ASSERT_EQ(runWithErrorTrap([&] { truncated = IntegerFromRealData(reals, 2, 3, 2); }), 0);
    EXPECT_EQ(truncated.dims[0], 3);
    EXPECT_EQ(truncated.dims[1], 2);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(truncated.data[k], k + 1);
}

TEST_F(WorkMemory, FailedAllocationWithoutTrapReturnsNull) {
    // Without a trap, a failed allocation returns null instead of jumping, and terminateWord reads
    // 1 afterwards.
    EXPECT_EQ(allocReals(-5), nullptr);
    EXPECT_EQ(allocIntegers(WORK_INTEGER_BUFFER_SIZE), nullptr);
    EXPECT_EQ(bound.md().terminateWord, 1);
}

TEST_F(WorkMemory, FirstMarkCreatesBuffersAtTheirStarts) {
    ASSERT_EQ(ctx()->EndRealbuffer, nullptr);
    // Taking the first mark on an empty context creates the buffers. The mark sits at their bases,
    // and the real buffer spans SIZE elements.
    MemoryMark m = takeMark();
    ASSERT_NE(ctx()->EndRealbuffer, nullptr);
    EXPECT_EQ(m.place.Realbuffer, ctx()->baseMark.place.Realbuffer);
    EXPECT_EQ(m.place.Stringbuffer, ctx()->baseMark.place.Stringbuffer);
    EXPECT_EQ(ctx()->EndRealbuffer - m.place.Realbuffer, WORK_REAL_BUFFER_SIZE);
}

TEST_F(WorkMemory, MarksRoundTrip) {
    allocReals(10);
    BufferPlace start = ctx()->currentMark.place;
    BufferPlace lastBefore = ctx()->currentMark.lastPlace;
    // takeMark saves both the current place and the previous last place.
    MemoryMark m = takeMark();
    allocReals(100);
    allocIntegers(7);
    allocStrings(2);
    MemoryMark second = takeMark();
    double *afterSecond = allocReals(5);
    // releaseToLastMark returns only to the most recent mark (second), freeing just the 5 reals
    // taken after it.
    releaseToLastMark();
    EXPECT_EQ(ctx()->currentMark.place.Realbuffer, afterSecond);  // only what followed the second mark
    EXPECT_EQ(ctx()->currentMark.place.Realbuffer, second.place.Realbuffer);
    // Releasing to m restores every buffer's place and also the lastPlace that was current before
    // m was taken.
    releaseToMark(m);
    EXPECT_EQ(ctx()->currentMark.place.Realbuffer, start.Realbuffer);
    EXPECT_EQ(ctx()->currentMark.place.Integerbuffer, start.Integerbuffer);
    EXPECT_EQ(ctx()->currentMark.place.Stringbuffer, start.Stringbuffer);
    EXPECT_EQ(ctx()->currentMark.lastPlace.Realbuffer, lastBefore.Realbuffer);
    BufferPlace out{};
    takeMarkPlace(&out);
    EXPECT_EQ(out.Realbuffer, start.Realbuffer);
    // A null destination must be accepted and the call must return normally.
    takeMarkPlace(nullptr);
}

// A model function takes its marks on the context it looked up on entry:
// the first mark still creates the buffers, and releasing puts back the
// places and the last mark it found.
TEST_F(WorkMemory, MarksOnAHeldContext) {
    ThreadContext *context = ctx();
    ASSERT_EQ(context->EndRealbuffer, nullptr);
    MemoryMark m = takeMark(context);
    ASSERT_NE(context->EndRealbuffer, nullptr);
    EXPECT_EQ(m.place.Realbuffer, context->baseMark.place.Realbuffer);
    allocIntegers(3);
    MemoryMark inner = takeMark(context);
    allocReals(40);
    // Taking a mark makes its own place the context's lastPlace.
    EXPECT_EQ(context->currentMark.lastPlace.Integerbuffer, inner.place.Integerbuffer);
    releaseToMark(context, inner);
    EXPECT_EQ(context->currentMark.place.Realbuffer, inner.place.Realbuffer);
    // Releasing to inner puts back the lastPlace inner found, which is m's place.
    EXPECT_EQ(context->currentMark.lastPlace.Realbuffer, m.place.Realbuffer);
    releaseToMark(context, m);
    EXPECT_EQ(context->currentMark.place.Integerbuffer, context->baseMark.place.Integerbuffer);
    EXPECT_EQ(context->currentMark.lastPlace.Realbuffer, m.lastPlace.Realbuffer);
}

TEST_F(WorkMemory, KeepStringMovesTextDownToSavedMark) {
    char *saved = getStringMark();
    concatString("temporary", " text");
    const char *result = concatString("kept", " result");
    ASSERT_GT(result, saved);
    // The text is copied down to saved, dropping the temporary text between them. The mark ends
    // just past the kept terminator: "kept result" is 11 characters, so saved+12.
    const char *kept = keepString(result, saved);
    EXPECT_EQ(kept, saved);
    EXPECT_STREQ(kept, "kept result");
    EXPECT_EQ(getStringMark(), saved + std::strlen("kept result") + 1);

    char *saved2 = getStringMark();
    concatString("a", "b");
    const char *literal = "literal";
    // A string that does not lie above the saved mark, such as a literal, is returned unchanged.
    // The mark still goes back to saved2, which discards "ab".
    EXPECT_EQ(keepString(literal, saved2), literal);
    EXPECT_EQ(getStringMark(), saved2);
}

TEST_F(WorkMemory, ResetAfterStatementFreesEverything) {
    allocReals(1000);
    concatString("x", "y");
    ThreadContext *c = ctx();
    c->functionFlag = 3;
    c->statementEntry.name = "s";
    c->functionStack = &c->statementEntry;
    // One reset rewinds the real buffer and the string mark to their starts, and clears the
    // function stack and the function flag.
    resetAfterStatement();
    EXPECT_EQ(c->currentMark.place.Realbuffer, c->baseMark.place.Realbuffer);
    EXPECT_EQ(c->stringmark, c->startsimplestring);
    EXPECT_EQ(c->functionStack, nullptr);
    EXPECT_EQ(c->functionFlag, 0);
}

TEST_F(WorkMemory, FreeWithoutMemoryDoesNothingAndNextUseCreatesFreshBuffers) {
    // Freeing with a null context and freeing an already freed thread are both accepted and do
    // nothing.
    freeWorkMemory(nullptr);
    freeThreadWorkMemory();
    EXPECT_EQ(ctx()->EndRealbuffer, nullptr);
    releaseWorkMemory();
    // After releaseWorkMemory, the next allocation starts at the real buffer's base.
    double *p = allocReals(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, ctx()->baseMark.place.Realbuffer);
}
