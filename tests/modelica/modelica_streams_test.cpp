// Line reading through the open-file cache, counting, whole-file reading and
// printing of the Modelica stream functions.
#include <dirent.h>

#include <string>
#include <vector>

#include "modelica_fixture.h"
#include "support/modelica_external.h"
#include "support/modelica_file_cache.h"

namespace {

// Each file the fixture writes is recorded so that TearDown can close any stream still cached for
// it. This runs before the base TearDown deletes the directory, and keeps cachedFileCount at zero
// for the next test.
class ModelicaStreams : public ModelicaTest {
protected:
    void TearDown() override {
        for (const std::string &file : opened) ModelicaStreams_closeFile(file.c_str());
        ModelicaTest::TearDown();
    }
    std::string file(const std::string &name, const std::string &content) {
        opened.push_back(writeFile(name, content));
        return opened.back();
    }
    std::vector<std::string> opened;
};

// Number of open file descriptors of the process.
int openDescriptors() {
    // The count includes "." and ".." and the descriptor opendir holds, so only the difference
    // between two counts taken the same way means anything. Without /proc the result is 0.
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// Text and end flag are paired so that one EXPECT_EQ compares both parts, and the operator<< below
// prints the pair when a check fails.
struct Read {
    std::string text;
    int endOfFile;
    bool operator==(const Read &o) const { return text == o.text && endOfFile == o.endOfFile; }
};

std::ostream &operator<<(std::ostream &os, const Read &r) { return os << "(\"" << r.text << "\", " << r.endOfFile << ")"; }

Read readLine(const std::string &file, int line) {
    int end = -1;
    const char *text = ModelicaInternal_readLine(file.c_str(), line, &end);
    // The returned C string is copied into std::string right away.
    return {text, end};
}

}  // namespace

TEST_F(ModelicaStreams, ReadLineSequentiallyRewindingAndPastTheEnd) {
    const std::string f = file("lines.txt", "first\nsecond\r\nthird\n");
    // Each step: line asked for, expected result.
    const struct {
        int line;
        Read expected;
    } steps[] = {
        {1, {"first", 0}}, {2, {"second", 0}}, {3, {"third", 0}},  // one pass, '\r' stripped
        {1, {"first", 0}},                                        // back to line 1: rewinds
        {3, {"third", 0}},                                        // forward: skips
        {2, {"second", 0}},                                       // backward: rewinds
        {4, {"", 1}},                                             // past the end
        {1, {"first", 0}},
        {7, {"", 1}},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(readLine(f, step.line), step.expected) << "line " << step.line;
        EXPECT_EQ(cachedFileCount(), step.expected.endOfFile ? 0u : 1u) << "line " << step.line;
    }
}

// Reading line n+1 after line n continues the cached stream: the file is
// read once, so a change behind the stream's position shows, one before it
// does not.
TEST_F(ModelicaStreams, NextLineContinuesTheCachedStream) {
    const std::string f = file("grow.txt", "a\nb\n");
    EXPECT_EQ(readLine(f, 1), (Read{"a", 0}));
    std::ofstream(f, std::ios::binary) << "X\nb\nc\n";
    EXPECT_EQ(readLine(f, 2), (Read{"b", 0}));
    EXPECT_EQ(readLine(f, 3), (Read{"c", 0}));
    EXPECT_EQ(readLine(f, 1), (Read{"X", 0}));
}

TEST_F(ModelicaStreams, LongLinesWithAndWithoutCarriageReturn) {
    const std::string long1(250, 'x'), long2(201, 'y'), exact(200, 'z');
    const std::string f = file("long.txt", long1 + "\r\n" + long2 + "\n" + exact + "\r\nend\r\n" + "\r\n" + "last");
    const Read expected[] = {{long1, 0}, {long2, 0}, {exact, 0}, {"end", 0}, {"", 0}, {"last", 0}, {"", 1}};
    for (int line = 1; line <= 7; ++line) EXPECT_EQ(readLine(f, line), expected[line - 1]) << line;
    const char *lines[6] = {};
    ModelicaInternal_readFile(f.c_str(), lines, 6);
    for (int line = 1; line <= 6; ++line) EXPECT_EQ(lines[line - 1], expected[line - 1].text) << line;
    EXPECT_EQ(ModelicaInternal_countLines(f.c_str()), 6);
}

TEST_F(ModelicaStreams, EmptyLastLineEndsTheFile) {
    // A final empty line is reported as the end of the file, whereas an empty line followed by "b"
    // is an ordinary line.
    const std::string f = file("blank.txt", "a\n\n");
    EXPECT_EQ(readLine(f, 1), (Read{"a", 0}));
    EXPECT_EQ(readLine(f, 2), (Read{"", 1}));
    const std::string g = file("middle.txt", "a\n\nb");
    EXPECT_EQ(readLine(g, 2), (Read{"", 0}));
    EXPECT_EQ(readLine(g, 3), (Read{"b", 0}));
}

TEST_F(ModelicaStreams, CountLinesTable) {
    const struct {
        const char *content;
        int lines;
    } cases[] = {{"", 0}, {"a\nb\n", 2}, {"a\nb", 2}, {"\n", 1}, {"\n\n\n", 3}, {"one", 1}, {"a\r\nb\r\n", 2}};
    int index = 0;
    for (const auto &c : cases) {
        // Each case gets its own file name so that file() records every file for closing in
        // TearDown.
        const std::string f = file("count" + std::to_string(index++), c.content);
        // An empty file has 0 lines, a last line without a newline still counts, and "\r\n" counts
        // once per line.
        EXPECT_EQ(ModelicaInternal_countLines(f.c_str()), c.lines) << '"' << c.content << '"';
    }
}

TEST_F(ModelicaStreams, MissingFileRaises) {
    const std::string f = path("missing.txt");
    // Both messages end in a newline, and a failed open leaves nothing in the cache.
    EXPECT_EQ(errorOf([&] { readLine(f, 1); }),
              "Not possible to open file \"" + f + "\" for reading:\nNo such file or directory\n");
    EXPECT_EQ(errorOf([&] { ModelicaInternal_countLines(f.c_str()); }),
              "Not possible to open file \"" + f + "\" for reading:\nNo such file or directory\n");
    EXPECT_EQ(cachedFileCount(), 0u);
}

TEST_F(ModelicaStreams, PrintAppendsAndDropsTheCachedStream) {
    const std::string f = file("out.txt", "old\n");
    EXPECT_EQ(readLine(f, 1), (Read{"old", 0}));
    EXPECT_EQ(cachedFileCount(), 1u);
    // The text is written as given, format characters included, with a newline appended. Writing
    // drops the cached stream, so the read that follows reopens the file and sees the new line.
    ModelicaInternal_print("new %s line", f.c_str());
    EXPECT_EQ(cachedFileCount(), 0u);
    EXPECT_EQ(readFile(f), "old\nnew %s line\n");
    EXPECT_EQ(readLine(f, 2), (Read{"new %s line", 0}));

    capturedLines().clear();
    // An empty file name sends the text to the log as one non-immediate line instead.
    ModelicaInternal_print("to the log %d", "");
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0].text, "to the log %d\n");
    EXPECT_EQ(capturedLines()[0].immediate, 0);

    EXPECT_EQ(errorOf([&] { ModelicaInternal_print("x", path("no/such/dir").c_str()); }),
              "Not possible to open file \"" + path("no/such/dir") + "\" for writing:\nNo such file or directory\n");
}

TEST_F(ModelicaStreams, CloseFileClosesTheCachedStream) {
    const int before = openDescriptors();
    const std::string f = file("close.txt", "a\nb\n");
    EXPECT_EQ(readLine(f, 1), (Read{"a", 0}));
    EXPECT_EQ(openDescriptors(), before + 1);
    ModelicaStreams_closeFile(f.c_str());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(cachedFileCount(), 0u);
    ModelicaStreams_closeFile(f.c_str());  // nothing cached: nothing happens
}

// A stream handed back without a name, or over another reader's stream, is
// closed instead of being lost.
TEST_F(ModelicaStreams, StreamsThatCannotBeCachedAreClosed) {
    const std::string f = file("hand.txt", "a\nb\n");
    const int before = openDescriptors();
    // With a null name, the stream is closed at once, so the descriptor count does not change.
    cacheOpenFile(std::fopen(f.c_str(), "r"), nullptr, 1);
    EXPECT_EQ(openDescriptors(), before);
    cacheOpenFile(std::fopen(f.c_str(), "r"), f.c_str(), 1);
    // The second stream for a name that is already cached gets closed, so only one descriptor
    // remains.
    cacheOpenFile(std::fopen(f.c_str(), "r"), f.c_str(), 1);
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(readLine(f, 1), (Read{"a", 0}));
    closeCachedFile(f.c_str());
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ModelicaStreams, ReadFileMoreLinesThanTheFileHas) {
    const std::string f = file("short.txt", "one\ntwo\n");
    const char *lines[4] = {};
    // Slots past the end of the file are filled with empty strings, and no stream is left cached
    // afterwards.
    ModelicaInternal_readFile(f.c_str(), lines, 4);
    EXPECT_STREQ(lines[0], "one");
    EXPECT_STREQ(lines[1], "two");
    EXPECT_STREQ(lines[2], "");
    EXPECT_STREQ(lines[3], "");
    EXPECT_EQ(cachedFileCount(), 0u);
}
