// Error trap, function stack and the central reporter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logger_capture.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Keeps only each captured line's text, in order, so expectations can compare plain string lists;
// level and sink kind are checked separately.
std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const CapturedLine &line : capturedLines()) out.push_back(line.text);
    return out;
}

// Raises an error from inside two compiled-function levels within a
// statement, following the push/pop protocol of compiled functions.
void innerFunction(const char *message) {
    ThreadContext *c = threadContext();
    FunctionStackEntry entry{"Inner.function", c->functionStack};
    c->functionStack = &entry;
    raiseError(message);
    // With a trap armed, raiseError does not return here, so this pop is skipped; the test checks
    // that the stack is empty once the trap has caught the error.
    c->functionStack = entry.next;
}

void outerFunction(const char *message) {
    ThreadContext *c = threadContext();
    FunctionStackEntry entry{"Outer.function", c->functionStack};
    c->functionStack = &entry;
    innerFunction(message);
    c->functionStack = entry.next;
}

void runStatement(const char *message) {
    ThreadContext *c = threadContext();
    // The statement entry is the bottom of the stack, so the trace lists it last.
    c->statementEntry.name = "y = Outer.function(x)";
    c->statementEntry.next = nullptr;
    c->functionStack = &c->statementEntry;
    outerFunction(message);
    // Reached only when no error jumps out of outerFunction.
    resetAfterStatement();
}

}  // namespace

TEST(ErrorTrap, ErrorTwoLevelsDeepLogsStackAndReachesTrap) {
    BoundModelData bound;
    bound.md().time = 12.5;
    // runWithErrorTrap returns 1 when an error jumped to it and 0 when the lambda ran to its end.
    int caught = runWithErrorTrap([] { runStatement("x out of range"); });
    EXPECT_EQ(caught, 1);
    // The heading carries the model time, then the message follows; the stack is listed innermost
    // function first and the statement last.
    std::vector<std::string> expected = {
        "Error: The following error was detected at time: 12.5",
        "x out of range",
        "The stack of functions is:",
        "Inner.function",
        "Outer.function",
        "y = Outer.function(x)",
    };
    EXPECT_EQ(texts(), expected);
    // One message: the heading starts it, every further line continues it.
    for (const CapturedLine &line : capturedLines()) {
        EXPECT_EQ(line.level, MESSAGE_ERROR);
        EXPECT_EQ(line.immediate, &line == &capturedLines().front() ? SINK_MESSAGE : SINK_MESSAGE_LINE) << line.text;
    }
    EXPECT_EQ(threadContext()->functionStack, nullptr);
    // An error sets terminateWord to 1 whether or not it is logged.
    EXPECT_EQ(bound.md().terminateWord, 1);
    EXPECT_FALSE(errorTrapArmed());
}

TEST(ErrorTrap, QuietBitLogsNothingButStillJumps) {
    BoundModelData bound;
    // The quiet flag suppresses every logged line but neither the jump nor the terminate request.
    bound.iuser[IUSER_LOG_FLAGS] = LOG_FLAG_QUIET;
    int caught = runWithErrorTrap([] { runStatement("hidden"); });
    EXPECT_EQ(caught, 1);
    EXPECT_TRUE(capturedLines().empty());
    EXPECT_EQ(bound.md().terminateWord, 1);
    EXPECT_EQ(threadContext()->functionStack, nullptr);
}

TEST(ErrorTrap, QuietWarningPrintsNothingAndReturns) {
    BoundModelData bound;
    bound.iuser[IUSER_LOG_FLAGS] = LOG_FLAG_QUIET;
    reportMessage("quiet warning", MESSAGE_WARNING);
    EXPECT_TRUE(capturedLines().empty());
    // A warning leaves terminateWord at 0, unlike an error.
    EXPECT_EQ(bound.md().terminateWord, 0);
}

TEST(ErrorTrap, NestedTrapCatchesInnerErrorAndRestoresOuter) {
    BoundModelData bound;
    int innerCaught = -1, afterInner = -1;
    int outerCaught = runWithErrorTrap([&] {
        // The non-linear system's own trap around a residual evaluation.
        innerCaught = runWithErrorTrap([] { raiseError("residual failed"); });
        // The inner trap has disarmed itself, so one armed trap (the outer one) must remain.
        resetAfterStatement();
        afterInner = threadContext()->armedTraps;
        raiseError("later error");
        // Runs only if raiseError returned instead of jumping to the outer trap.
        ADD_FAILURE() << "error did not leave the outer evaluation";
    });
    EXPECT_EQ(innerCaught, 1);
    EXPECT_EQ(afterInner, 1);
    EXPECT_EQ(outerCaught, 1);
    EXPECT_EQ(threadContext()->armedTraps, 0);
    EXPECT_EQ(texts().back(), "later error");
}

TEST(ErrorTrap, WarningLogsStackWithoutPoppingAndReturns) {
    BoundModelData bound;
    bound.md().time = 2.0;
    ThreadContext *c = threadContext();
    c->statementEntry.name = "statement";
    c->statementEntry.next = nullptr;
    FunctionStackEntry entry{"Some.function", &c->statementEntry};
    c->functionStack = &entry;
    // A warning returns normally, so the trap reports 0 and the function stack is left as it was.
    int caught = runWithErrorTrap([] { reportMessage("careful", MESSAGE_WARNING); });
    EXPECT_EQ(caught, 0);
    std::vector<std::string> expected = {"Warning: The following was detected at time: 2", "careful",
                                         "The stack of functions is:", "Some.function", "statement"};
    EXPECT_EQ(texts(), expected);
    for (const CapturedLine &line : capturedLines()) EXPECT_EQ(line.level, MESSAGE_WARNING);
    EXPECT_EQ(c->functionStack, &entry);
    EXPECT_EQ(bound.md().terminateWord, 0);
    // The warning popped nothing, so the stack is cleared here before the next test.
    resetAfterStatement();
}

// A statement is named by its whole text; the trace lists a text of more than
// 400 characters as its first 397 and "...". A function's name is listed as
// it is, however long.
TEST(ErrorTrap, TraceCutsLongStatementTexts) {
    BoundModelData bound;
    // Lengths sit around the cutoff: 400 is listed whole, and 401 becomes 397 characters plus
    // "...", which is 400 in all.
    const size_t lengths[] = {0, 1, 397, 399, 400, 401, 402, 4000};
    for (size_t length : lengths) {
        std::string statement;
        // Cycling letters make a cut at the wrong position show up as a different string.
        for (size_t i = 0; i < length; ++i) statement += static_cast<char>('a' + i % 26);
        const std::string function = "F." + std::string(length, 'f');
        ThreadContext *c = threadContext();
        c->statementEntry.name = statement.c_str();
        c->statementEntry.next = nullptr;
        FunctionStackEntry entry{function.c_str(), &c->statementEntry};
        c->functionStack = &entry;
        // BoundModelData clears captures only when constructed, and this loop reuses one instance.
        capturedLines().clear();
        EXPECT_EQ(runWithErrorTrap([] { raiseError("failed"); }), 1);
        const std::string listed = length > 400 ? statement.substr(0, 397) + "..." : statement;
        const std::vector<std::string> expected = {"Error: The following error was detected at time: 0", "failed",
                                                   "The stack of functions is:", function, listed};
        EXPECT_EQ(texts(), expected) << length;
        // The trace cuts its own copy; the statement entry still points at the full text.
        EXPECT_EQ(c->statementEntry.name, statement.c_str()) << length;
        resetAfterStatement();
    }
}

TEST(ErrorTrap, EmptyStackPrintsNoStackLine) {
    BoundModelData bound;
    EXPECT_EQ(runWithErrorTrap([] { raiseError("plain"); }), 1);
    // With no stack, only the heading and the message are logged.
    EXPECT_EQ(texts().size(), 2u);
}

TEST(ErrorTrap, ErrorWithoutTrapIsReportedAndReturns) {
    BoundModelData bound;
    ASSERT_FALSE(errorTrapArmed());
    // Without a trap, raiseError reports the error, sets terminateWord and returns to its caller.
    raiseError("no trap");  // must neither throw nor abort
    EXPECT_EQ(bound.md().terminateWord, 1);
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[1], "no trap");
}

TEST(Assertions, ConditionTextAndMessageAreFormattedAndCut) {
    BoundModelData bound;
    // A true condition logs nothing and does not jump.
    EXPECT_EQ(runWithErrorTrap([] { assertCondition(1, "x>0", "never"); }), 0);
    EXPECT_TRUE(capturedLines().empty());
    std::string longMessage(450, 'm');
    EXPECT_EQ(runWithErrorTrap([&] { assertCondition(0, "x>0", longMessage.c_str()); }), 1);
    ASSERT_EQ(texts().size(), 2u);
    // The message is cut to 400 characters, and each part is indented by two spaces and ends with
    // a newline.
    EXPECT_EQ(texts()[1], "  " + std::string(400, 'm') + "\n  Failed condition: x>0\n");
}

TEST(Assertions, WarningAssertionIsReportedOncePerFlag) {
    BoundModelData bound;
    int32_t warned = 0;
    // Level 1 is a warning: it logs once and sets the flag, and a second call with the flag set
    // logs nothing. Level 2 is an error and jumps to the trap.
    assertWithLevel(0, "T>273", "cold", 1, &warned);
    EXPECT_EQ(warned, 1);
    EXPECT_EQ(texts().size(), 2u);
    assertWithLevel(0, "T>273", "cold", 1, &warned);
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_EQ(runWithErrorTrap([] { assertWithLevel(0, "T>273", "cold", 2, nullptr); }), 1);
    EXPECT_EQ(texts().back(), "  cold\n  Failed condition: T>273\n");
}

TEST(Settings, InstanceBeingEvaluatedWinsOverProcessWidePointers) {
    double otherDuser[DUSER_SIZE] = {};
    int32_t otherIuser[IUSER_SIZE] = {};
    setGlobalWorkArrays(otherDuser, otherIuser);
    {
        BoundModelData bound;
        // While an instance is bound to the thread, its arrays win over the process-wide ones.
        EXPECT_EQ(getGlobalIUSER(), bound.iuser);
        EXPECT_EQ(getGlobalDUSER(), bound.duser);
    }
    EXPECT_EQ(getGlobalIUSER(), otherIuser);
    // Freeing another instance leaves the pointers; freeing this one clears them.
    double unrelated[DUSER_SIZE];
    // Clearing happens only for the registered pair, so unrelated pointers leave them in place.
    clearGlobalWorkArrays(unrelated, nullptr);
    EXPECT_EQ(getGlobalDUSER(), otherDuser);
    clearGlobalWorkArrays(otherDuser, otherIuser);
    EXPECT_EQ(getGlobalDUSER(), nullptr);
    EXPECT_EQ(getGlobalIUSER(), nullptr);
    // With no arrays registered, the log flags read as 0.
    EXPECT_EQ(currentLogFlags(), 0);
}

TEST(ThreadContext, NewThreadStartsWithEmptyContext) {
    ThreadContext snapshot{};
    ThreadContext *mine = threadContext();
    ThreadContext *theirs = nullptr;
    std::thread worker([&] {
        theirs = threadContext();
        // The worker copies its fresh context before allocReals changes it, so the snapshot shows
        // the initial state.
        snapshot = *theirs;
        allocReals(10);  // freed with the context when the thread ends
    });
    worker.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(snapshot.functionStack, nullptr);
    EXPECT_EQ(snapshot.EndRealbuffer, nullptr);
    EXPECT_EQ(snapshot.currentModelData, nullptr);
    EXPECT_EQ(snapshot.armedTraps, 0);
    // The worker's exit leaves the main thread's context usable.
    EXPECT_TRUE(threadContextAvailable());
}

TEST(ThreadContext, TrapsOfTwoThreadsAreIndependent) {
    BoundModelData bound;
    int workerResult = -1;
    int outer = runWithErrorTrap([&] {
        std::thread worker([&] { workerResult = runWithErrorTrap([] { raiseError("worker"); }); });
        worker.join();
        // The worker's trap did not touch this thread's count, so the outer trap is still the only
        // armed one.
        EXPECT_EQ(threadContext()->armedTraps, 1);
    });
    EXPECT_EQ(workerResult, 1);
    EXPECT_EQ(outer, 0);
}

// Each thread has its own text buffer of each kind: created zero-filled on
// first use, the same buffer on every later call, kept apart from the other
// kinds and from other threads' buffers, and freed with the thread's context
// (the sanitizer build reports a buffer left behind).
TEST(ThreadContext, TextBuffersBelongToTheirThreadAndKind) {
    struct Case {
        ThreadText kind;
        size_t size;
    };
    const Case cases[] = {{ThreadText::MatrixFileError, 4096}, {ThreadText::MapError, 512}};
    std::vector<char *> mine;
    for (const Case &c : cases) {
        char *buffer = threadTextBuffer(c.kind, c.size);
        ASSERT_NE(buffer, nullptr);
        for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(buffer[i], 0) << i;
        // Filling with 'x' lets the worker's zero check and the later check on mine show that the
        // buffers are not shared.
        std::memset(buffer, 'x', c.size);
        EXPECT_EQ(threadTextBuffer(c.kind, c.size), buffer);
        for (char *other : mine) EXPECT_NE(other, buffer);
        mine.push_back(buffer);
    }
    // ThreadText::Count is past the last kind and yields no buffer.
    EXPECT_EQ(threadTextBuffer(ThreadText::Count, 8), nullptr);

    std::vector<char *> theirs;
    std::thread worker([&] {
        for (const Case &c : cases) {
            char *buffer = threadTextBuffer(c.kind, c.size);
            // The worker keeps a buffer only if its first and last bytes are still zero; otherwise
            // it records nullptr.
            theirs.push_back(buffer && buffer[0] == 0 && buffer[c.size - 1] == 0 ? buffer : nullptr);
        }
    });
    worker.join();
    ASSERT_EQ(theirs.size(), mine.size());
    for (size_t k = 0; k < theirs.size(); ++k) {
        EXPECT_NE(theirs[k], nullptr) << k;
        EXPECT_NE(theirs[k], mine[k]) << k;
        EXPECT_EQ(mine[k][0], 'x') << k;
    }
}
