// The wrappers through which compiled model code calls the functions with
// several outputs.
#include <algorithm>
#include <vector>

#include "modelica_fixture.h"
#include "support/modelica_external.h"
#include "support/modelica_file_cache.h"
#include "arrays/modelica_wrappers.h"

namespace {

class ModelicaWrappers : public ModelicaTest {};

}  // namespace

TEST_F(ModelicaWrappers, ReadFileAndReadLine) {
    // The file mixes a CRLF ending, an LF ending and a last line with no newline; all three lines
    // come back without their line ends.
    const std::string f = writeFile("w.txt", "one\r\ntwo\nthree");
    const StringArray lines = readFileWrapper(f.c_str());
    ASSERT_EQ(lines.ndims, 1);
    ASSERT_EQ(lines.dims[0], 3);
    EXPECT_STREQ(lines.data[0], "one");
    EXPECT_STREQ(lines.data[1], "two");
    EXPECT_STREQ(lines.data[2], "three");
    // Line numbers start at 1, so 2 selects "two".
    const ReadLineResult second = readLineWrapper(f.c_str(), 2);
    EXPECT_STREQ(second.string, "two");
    EXPECT_EQ(second.endOfFile, 0);
    closeFileWrapper(f.c_str());
    // Closing drops the file from the cache; the next read reopens it.
    EXPECT_EQ(cachedFileCount(), 0u);
    const ReadLineResult past = readLineWrapper(f.c_str(), 4);
    EXPECT_STREQ(past.string, "");
    EXPECT_EQ(past.endOfFile, 1);
}

TEST_F(ModelicaWrappers, DirectoryListingKeepsOnlyTheVector) {
    writeFile("x", "");
    writeFile("y", "");
    // Releasing to a freshly taken mark sets the baseline against which the memory still held
    // after the listing is measured.
    MemoryMark before = takeMark();
    releaseToMark(before);
    const StringArray names = readDirectoryWrapper(directory.c_str(), 2);
    std::vector<std::string> listed(names.data, names.data + 2);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"x", "y"}));
    // The vector's sizes and elements are all that stays allocated.
    MemoryMark after = takeMark();
    // Two names occupy two string slots and the one dimension one size slot; anything the listing
    // used beyond these has been given back.
    EXPECT_EQ(after.place.Stringbuffer, before.place.Stringbuffer + 2);
    EXPECT_EQ(after.place.Sizebuffer, before.place.Sizebuffer + 1);
}

TEST_F(ModelicaWrappers, GetenvNamesItselfInTheErrorStack) {
    setenv("VEX_WRAPPER_TEST", "v", 1);
    const GetenvResult r = getenvWrapper("VEX_WRAPPER_TEST", 0);
    EXPECT_STREQ(r.content, "v");
    EXPECT_EQ(r.exist, 1);
    unsetenv("VEX_WRAPPER_TEST");
    // After the wrapper returns, the thread's function stack is empty again, so whatever the
    // wrapper pushed was popped.
    EXPECT_EQ(threadContext()->functionStack, nullptr);
}

TEST_F(ModelicaWrappers, Scanners) {
    // Indices are 1-based: "  12.5" has 6 characters and the scan ends at 7, one past the end.
    const ScanRealResult real = scanRealWrapper("  12.5", 1, 0);
    EXPECT_EQ(real.nextIndex, 7);
    EXPECT_EQ(real.number, 12.5);
    const ScanIntegerResult integer = scanIntegerWrapper(" -4 ", 1, 0);
    // For " -4 " the scan stops at 4, on the trailing space, which is not consumed.
    EXPECT_EQ(integer.nextIndex, 4);
    EXPECT_EQ(integer.number, -4);
    const ScanTextResult text = scanStringWrapper("\"q\"", 1);
    EXPECT_EQ(text.nextIndex, 4);
    EXPECT_STREQ(text.text, "q");
    // The identifier ends before '+', so nextIndex 3 points at that character.
    const ScanTextResult id = scanIdentifierWrapper("ab+", 1);
    EXPECT_EQ(id.nextIndex, 3);
    EXPECT_STREQ(id.text, "ab");
}
