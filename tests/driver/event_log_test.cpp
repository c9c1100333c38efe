// The event log "eventlog.txt".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "driver_fixture.h"
#include "support/event_log.h"
#include "support/messages.h"
#include "support/thread_context.h"

namespace {

// Three header rows and a blank line, semicolon-separated; every file these tests read begins with
// this text.
const std::string HEADER =
    "Event iteration details;;;;Event summary;;;Triggering expression;;Bifurcation warning\n"
    "Iteration;Event type;Expression;Result;Time;Type(s) logged in vxlog;Iteration failed;Expression;Crossing;"
    "Expression;Crossing;Residual\n"
    "\n";

// Each test runs in a fresh temporary directory, so the relative eventlog.txt is its own; the
// instance is bound as current and in evaluation with the event bit set.
class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
        closeEventLog();
        char pattern[] = "/tmp/driver-eventlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(directory_.c_str()), 0);
        setCurrentModelData(instance_.md());
        markInEvaluation(instance_.get());
        instance_.iuser()[IUSER_LOG_FLAGS] = LOG_FLAG_EVENTS;
    }
    // The log is closed before leaving the directory so its lock is released; the directory is
    // then deleted.
    void TearDown() override {
        closeEventLog();
        markInEvaluation(nullptr);
        setCurrentModelData(nullptr);
        ASSERT_EQ(chdir(previous_), 0);
        std::system(("rm -rf " + directory_).c_str());
    }
    // Existence check alone, because several tests expect no file to be created at all.
    static bool fileExists() { return access("eventlog.txt", F_OK) == 0; }
    static std::string contents() {
        std::ifstream in("eventlog.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TestInstance instance_;
    std::string directory_;
    // Holds the directory to return to; SetUp fails if the path does not fit.
    char previous_[4096];
};

// Without the event bit neither a relation text nor any kind of write creates the file or
// allocates the log state.
TEST_F(EventLog, NothingWithoutTheEventBit) {
    instance_.iuser()[IUSER_LOG_FLAGS] = LOG_FLAG_QUIET;
    eventLogSetRelation(1, "x > y", "x - y");
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    eventLogWrite(-2, 0.0, 1, nullptr, 0, 0.0);
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(runtimeGlobals()->eventLogState, nullptr);
}

// The other instance's arrays are registered globally with the bit set, yet the write follows the
// instance in evaluation, whose bit is clear.
TEST_F(EventLog, ReadsTheBitOfTheInstanceBeingEvaluated) {
    // The most recently instantiated instance has the bit; the one being
    // evaluated does not.
    TestInstance other;
    other.iuser()[IUSER_LOG_FLAGS] = LOG_FLAG_EVENTS;
    setGlobalWorkArrays(other->DUSER, other->IUSER);
    setCurrentModelData(instance_.md());   // instantiating unbinds the thread
    instance_.iuser()[IUSER_LOG_FLAGS] = 0;
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    EXPECT_FALSE(fileExists());
    clearGlobalWorkArrays(other->DUSER, other->IUSER);
}

// The first write prepends the header; iteration 0, kind 4, and subKind 1 printed as true.
TEST_F(EventLog, FirstRelationEventWritesHeaderAndLine) {
    eventLogWrite(-1, 0.5, 4, "x > y", 1, 0.0);
    // Flushed at once: readable while the file is open.
    EXPECT_EQ(contents(), HEADER + "0;4;x > y;true\n");
}

// Line breaks in the text are collapsed, subKind 2 prints the value at full precision, kind 1
// without text builds the comparison from the value, and kind 8 leaves the iteration column empty.
TEST_F(EventLog, DetailLines) {
    struct Case {
        int kind;
        const char *text;
        int subKind;
        double value;
        const char *line;
    };
    const Case cases[] = {
        {4, "a >\n b", 0, 0.0, "0;4;a > b;false\n"},
        {4, "floor(x)", 2, 1.0 / 3.0, "0;4;floor(x);0.3333333333333333\n"},
        {4, "r", 3, 0.0, "0;4;r; == 0\n"},
        {4, "r", 4, 0.0, "0;4;r; > 0\n"},
        {4, "r", 5, 0.0, "0;4;r; < 0\n"},
        {1, "time >= 2", 1, 0.0, "0;1;time >= 2;\n"},
        {1, nullptr, 0, 2.5, "0;1;time >= 2.5;\n"},
        {1, nullptr, -1, 2.5, "0;1;time < 2.5;\n"},
        {1, nullptr, 7, 0.0, "0;1;Time event;\n"},
        {2, nullptr, 0, 0.0, "0;2;Input time event;\n"},
        {8, "x", 0, 0.0, ";8;State select;x\n"},
    };
    std::string expected = HEADER;
    for (const Case &c : cases) {
        eventLogWrite(-1, 0.0, c.kind, c.text, c.subKind, c.value);
        expected += c.line;
    }
    EXPECT_EQ(contents(), expected);
}

// A non-negative first argument sets the iteration number for the next detail line, after which it
// is 0 again; negative ones write summary rows ending in a blank line, and kind 9 expands into a
// step and a time event row.
TEST_F(EventLog, SummaryRowsAndIterationNumber) {
    eventLogWrite(3, 0.0, 0, nullptr, 0, 0.0);   // iteration number
    eventLogWrite(-1, 1.5, 4, "x > y", 1, 0.0);
    eventLogWrite(-5, 1.5, 0, nullptr, 0, 0.0);   // iteration failed
    eventLogWrite(-2, 1.5, 9, nullptr, 0, 0.0);   // time event and step event
    eventLogWrite(-1, 2.0, 4, "x > y", 0, 0.0);
    eventLogWrite(-3, 2.0, 0, nullptr, 1, 0.0);
    eventLogWrite(-4, 3.0, 8, nullptr, 0, 0.0);
    EXPECT_EQ(contents(), HEADER + "3;4;x > y;true\n"
                                   ";;;;1.5;9;1\n"
                                   ";;;;;;;Step event;\n"
                                   ";;;;;;;Time event;\n"
                                   "\n"
                                   "0;4;x > y;false\n"
                                   ";;;;2;Initialization;0\n"
                                   "\n"
                                   ";;;;3;Termination;0\n"
                                   ";;;;;;;Step event;;Not supported;;\n"
                                   "\n");
}

// After -6 the next due summary at time 0 is dropped and the one at time 1 is written marked
// "(off)".
TEST_F(EventLog, SuppressedSummaryWithoutDetailLines) {
    eventLogWrite(-6, 0.0, 0, nullptr, 0, 0.0);
    eventLogWrite(-3, 0.0, 0, nullptr, 0, 0.0);   // suppressed
    eventLogWrite(-3, 1.0, 0, nullptr, 0, 0.0);   // due again
    EXPECT_EQ(contents(), HEADER + ";;;;1;Initialization (off);0\n\n");
}

// Relation n is stored in slot n-1 with line breaks collapsed; a second text for the same relation
// and an index beyond SM_NRELATIONS are ignored, so one text is stored.
TEST_F(EventLog, RelationTextsAreStoredOnceWithoutLineBreaks) {
    eventLogSetRelation(2, "b >\n c", "b - c");
    eventLogSetRelation(2, "other", "other");
    eventLogSetRelation(SM_NRELATIONS + 1, "beyond", "beyond");
    EventLogState *state = runtimeGlobals()->eventLogState;
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->indicatorCount, SM_NRELATIONS);
    EXPECT_STREQ(state->expressionTexts[1], "b > c");
    EXPECT_STREQ(state->crossingTexts[1], "b - c");
    EXPECT_EQ(state->expressionTexts[0], nullptr);
    EXPECT_EQ(state->storedTexts, 1);
}

// An exclusive flock held elsewhere makes the open fail; the host is told, the file keeps the
// other contents, and no later write retries.
TEST_F(EventLog, SecondOpenerIsRefusedWithAMessage) {
    // Another unit of the process holds the log.
    int fd = open("eventlog.txt", O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "theirs\n", 7), 7);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    EXPECT_EQ(contents(), "theirs\n");
    EXPECT_TRUE(hostLogged(
        "Could not write to file \"eventlog.txt\": it is in use by another model unit or process.\n"));
    // Not retried once the other unit lets go.
    close(fd);
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    EXPECT_EQ(contents(), "theirs\n");
}

// A directory named eventlog.txt makes the open fail; removing it does not lead to a second
// attempt.
TEST_F(EventLog, FailedOpenIsNotRetried) {
    ASSERT_EQ(mkdir("eventlog.txt", 0777), 0);
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    ASSERT_EQ(rmdir("eventlog.txt"), 0);
    eventLogWrite(-1, 0.0, 4, "x > y", 1, 0.0);
    EXPECT_FALSE(fileExists());
}

// After closeEventLog the lock can be taken by another opener, and the next write starts the file
// again with the header.
TEST_F(EventLog, CloseReleasesTheFileForTheNextOpener) {
    eventLogWrite(-1, 0.0, 4, "first", 1, 0.0);
    closeEventLog();
    int fd = open("eventlog.txt", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    eventLogWrite(-1, 0.0, 4, "second", 1, 0.0);
    EXPECT_EQ(contents(), HEADER + "0;4;second;true\n");
}

}  // namespace
