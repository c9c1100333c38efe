/*
 * Builds small zip archives with makeZip, unpacks them with extractZip into TemporaryDirectory
 * folders, and checks what lands on disk and what is refused. A refusal is a runtime_error whose
 * text quotes the entry; for a size limit it also names the command-line option that raises that
 * limit. After a refusal the target folder must be empty. libraryInside and fileUri are checked on
 * folders built by hand.
 */
#include "fmu_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "run_limits.h"
#include "zip_maker.h"

namespace fs = std::filesystem;

namespace {

using hosttest::makeZip;

TEST(FmuArchive, ExtractsFilesAndFoldersAndRemovesTheFolderAfterwards) {
  // Kept outside the block so that, once both TemporaryDirectory objects are destroyed, the test
  // can check that the unpack folder is gone.
  std::string unpackedPath;
  {
    vexsim::TemporaryDirectory work;
    const std::string archive = work.path() + "/a.fmu";
    // The entry named with a trailing slash and no content is a folder entry; it must unpack as a
    // folder, as checked below.
    makeZip(archive, {{"modelDescription.xml", "<x/>"}, {"resources/", ""}, {"binaries/linux64/A.so", "elf"}});
    vexsim::TemporaryDirectory target;
    unpackedPath = target.path();
    vexsim::extractZip(archive, target.path());
    std::ifstream so(target.path() + "/binaries/linux64/A.so");
    std::string content;
    so >> content;
    EXPECT_EQ(content, "elf");
    EXPECT_TRUE(fs::is_directory(target.path() + "/resources"));
  }
  EXPECT_FALSE(fs::exists(unpackedPath));
}

TEST(FmuArchive, RefusesEntriesThatLeaveTheFolder) {
  vexsim::TemporaryDirectory work;
  struct Case {
    const char* name;
    const char* quoted;  // as the message shows it: escaped, nothing acts on a terminal
  };
  // The target is work/inner, so the first two names resolve to work/escaped.txt, which the last
  // check looks for; the absolute name points elsewhere and is refused all the same. The last name
  // holds non-printing bytes, which the message must show exactly as in its quoted field.
  for (const Case& c : {Case{"../escaped.txt", "'../escaped.txt'"},
                        Case{"a/../../escaped.txt", "'a/../../escaped.txt'"},
                        Case{"/tmp/escaped-absolute.txt", "'/tmp/escaped-absolute.txt'"},
                        Case{"../\xC2\x9B" "2J\r\n.txt", "'../\\u009B2J\\r\\n.txt'"}}) {
    const std::string archive = work.path() + "/evil.fmu";
    makeZip(archive, {{c.name, "bad"}});
    const std::string target = work.path() + "/inner";
    fs::create_directories(target);
    try {
      vexsim::extractZip(archive, target);
      ADD_FAILURE() << "extracted " << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("refused entry ") + c.quoted +
                                           " (it would be written outside the unpack folder)"),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(work.path() + "/escaped.txt"));
  }
}

// What an archive unpacks to is bounded: by the sizes it declares before
// anything is written, by the bytes really written (declared sizes can lie),
// and by its number of entries. A refused archive leaves nothing behind.
TEST(FmuArchive, RefusesArchivesBeyondTheUnpackLimits) {
  vexsim::TemporaryDirectory work;
  // 200000 zero bytes against the lying_size case's 1000-byte limit. That entry's declared size is
  // patched to 10, so the declared total is 1 + 10 = 11 bytes, within the limit; only counting the
  // bytes really written refuses it.
  const std::string zeros(200000, '\0');
  struct Case {
    const char* tag;
    std::vector<std::pair<std::string, std::string>> entries;
    std::uint32_t declaredSize;  // of the last entry, when it lies (0: it does not)
    // Bytes first, then entries: {1000, 2} refuses the three entries of the entries case against a
    // limit of 2.
    vexsim::UnpackLimits limits;
    const char* message;  // empty: within the limits
    const char* option = "--max-unpacked-bytes";  // that raises the limit
  };
  // Files and every folder made count, each folder once. 'a/b/c/d.txt' makes a, a/b, a/b/c and the
  // file, 4 in all, so a limit of 3 refuses it and 4 takes it. shared_folders makes r, r/a, r/b,
  // r/s and r/s/c, 5 in all, so at a limit of 4 it is refused at 'r/s/c'.
  const Case cases[] = {
      {"declared_bytes", {{"a.txt", std::string(600, 'a')}, {"res/b.bin", std::string(600, 'b')}}, 0,
       {1000, 10}, "declares 1200 bytes unpacked, more than the limit of 1000 bytes"},
      {"bytes_at_limit", {{"a.txt", std::string(600, 'a')}, {"res/b.bin", std::string(600, 'b')}}, 0,
       {1200, 10}, ""},
      {"entries", {{"a", "1"}, {"b/", ""}, {"b/c", "2"}}, 0, {1000, 2},
       "has 3 entries, more than the limit of 2", "--max-unpacked-entries"},
      {"entries_at_limit", {{"a", "1"}, {"b/", ""}, {"b/c", "2"}}, 0, {1000, 3}, ""},
      // The folders an entry's name implies are made, so they count.
      {"implied_folders", {{"a/b/c/d.txt", "1"}}, 0, {1000, 3},
       "unpacks (at entry 'a/b/c/d.txt') to more than the limit of 3 files and folders",
       "--max-unpacked-entries"},
      {"implied_folders_at_limit", {{"a/b/c/d.txt", "1"}}, 0, {1000, 4}, ""},
      {"implied_folder_entries", {{"a/b/c/", ""}}, 0, {1000, 2},
       "unpacks (at entry 'a/b/c/') to more than the limit of 2 files and folders",
       "--max-unpacked-entries"},
      // A folder is counted once, however many entries lie in it.
      {"shared_folders", {{"r/a", "1"}, {"r/", ""}, {"r/b", "2"}, {"r/s/c", "3"}}, 0, {1000, 5}, ""},
      {"shared_folders_beyond", {{"r/a", "1"}, {"r/", ""}, {"r/b", "2"}, {"r/s/c", "3"}}, 0,
       {1000, 4}, "unpacks (at entry 'r/s/c') to more than the limit of 4 files and folders",
       "--max-unpacked-entries"},
      {"lying_size", {{"a.txt", "x"}, {"resources/zeros.bin", zeros}}, 10, {1000, 10},
       "unpacks (at entry 'resources/zeros.bin') to more than the limit of 1000 bytes"},
  };
  for (const Case& c : cases) {
    const std::string archive = work.path() + "/" + c.tag + ".fmu";
    makeZip(archive, c.entries);
    // Only the last entry's header is patched, and only when a lie is asked for.
    if (c.declaredSize) hosttest::patchDeclaredSize(archive, c.entries.back().first, c.declaredSize);
    const std::string target = work.path() + "/" + c.tag;
    fs::create_directories(target);
    try {
      vexsim::extractZip(archive, target, c.limits);
      EXPECT_STREQ(c.message, "") << c.tag << ": unpacked";
      EXPECT_TRUE(fs::exists(target + "/" + c.entries.back().first)) << c.tag;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      ASSERT_STRNE(c.message, "") << c.tag << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.tag << ": " << what;
      EXPECT_NE(what.find(c.option), std::string::npos) << c.tag << ": " << what;
      EXPECT_TRUE(fs::is_empty(target)) << c.tag << ": what was unpacked was left behind";
    }
  }
}

// Names long or deep enough to make one entry create a long chain of folders
// are refused before anything of them is made; names at the limits are not.
TEST(FmuArchive, RefusesEntryNamesBeyondTheLengthAndDepthLimits) {
  vexsim::TemporaryDirectory work;
  // levels(n) gives a name of n levels: n - 1 folders 'd/' and a file 'f', so levels(3) is
  // 'd/d/f'.
  auto levels = [](size_t n) {
    std::string name;
    for (size_t i = 1; i < n; ++i) name += "d/";
    return name + "f";
  };
  // A name of exactly so many bytes, in parts a file system takes.
  auto sized = [](size_t bytes) {
    // For 1024 bytes: 'res' grows by '/' plus 200 'n' five times, to 1008 bytes, and stops because
    // 1008 + 201 is not below 1024. The last part is '/' and 15 'f', so 1008 + 1 + 15 = 1024.
    std::string name = "res";
    while (name.size() + 201 < bytes) name += "/" + std::string(200, 'n');
    return name + "/" + std::string(bytes - name.size() - 1, 'f');
  };
  struct Case {
    const char* tag;
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"deepest", levels(vexsim::kMaxEntryNameDepth), false},
      {"too_deep", levels(vexsim::kMaxEntryNameDepth + 1), true},
      {"too_deep_folder", levels(vexsim::kMaxEntryNameDepth + 1) + "/", true},
      // Empty levels ("a//b") are no levels of their own.
      {"deepest_doubled_slashes", "d//" + levels(vexsim::kMaxEntryNameDepth - 1), false},
      {"longest", sized(vexsim::kMaxEntryNameBytes), false},
      {"too_long", sized(vexsim::kMaxEntryNameBytes + 1), true},
  };
  for (const Case& c : cases) {
    const std::string archive = work.path() + "/" + c.tag + ".fmu";
    // Each archive holds modelDescription.xml ahead of the tested name, so an empty target after a
    // refusal shows that no earlier entry was left either.
    makeZip(archive, {{"modelDescription.xml", "<x/>"}, {c.name, ""}});
    const std::string target = work.path() + "/" + c.tag;
    fs::create_directories(target);
    try {
      vexsim::extractZip(archive, target);
      EXPECT_FALSE(c.refused) << c.tag << ": unpacked";
      EXPECT_TRUE(fs::exists(target + "/" + c.name)) << c.tag;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_TRUE(c.refused) << c.tag << ": " << what;
      EXPECT_NE(what.find("(its name is longer than 1024 bytes or deeper than 32 levels)"),
                std::string::npos)
          << c.tag << ": " << what;
      // The too_long name is longer than the 1024 bytes the message speaks of, so a message under
      // 400 bytes cannot quote it whole.
      EXPECT_LT(what.size(), 400u) << c.tag << ": the whole name is quoted";
      EXPECT_TRUE(fs::is_empty(target)) << c.tag << ": what was unpacked was left behind";
    }
  }
}

// The unit library is opened only by a path that, with every link resolved,
// lies inside the unpacked folder.
TEST(FmuArchive, FindsTheLibraryOnlyInsideTheFolder) {
  vexsim::TemporaryDirectory work;
  const std::string unpacked = work.path() + "/unpacked";
  fs::create_directories(unpacked + "/binaries/linux64");
  // Inside.so lies in the folder. Outside.so lies beside it in work and is reached through the
  // file link Link.so and through up, a folder link to work.
  std::ofstream(unpacked + "/binaries/linux64/Inside.so") << "elf";
  std::ofstream(work.path() + "/Outside.so") << "elf";
  fs::create_symlink(work.path() + "/Outside.so", unpacked + "/binaries/linux64/Link.so");
  fs::create_directory_symlink(work.path(), unpacked + "/binaries/linux64/up");

  std::string why;
  EXPECT_EQ(vexsim::libraryInside(unpacked, "binaries/linux64/Inside.so", why),
            fs::canonical(unpacked + "/binaries/linux64/Inside.so").string());
  EXPECT_EQ(why, "");
  struct Case {
    const char* relative;
    const char* message;
  };
  // From unpacked, binaries/linux64/../../.. climbs to work, so the third name resolves to
  // work/Outside.so, just as the two links do. A missing file and a folder each get a message of
  // their own.
  for (const Case& c : {Case{"binaries/linux64/Link.so", "lies outside the unpacked FMU"},
                        Case{"binaries/linux64/up/Outside.so", "lies outside the unpacked FMU"},
                        Case{"binaries/linux64/../../../Outside.so", "lies outside the unpacked FMU"},
                        Case{"binaries/linux64/Missing.so", "has no binaries/linux64/Missing.so"},
                        Case{"binaries/linux64", "is not a file"}}) {
    why.clear();
    EXPECT_EQ(vexsim::libraryInside(unpacked, c.relative, why), "") << c.relative;
    EXPECT_NE(why.find(c.message), std::string::npos) << c.relative << ": " << why;
  }
}

// A space becomes %20, '%' becomes %25 and '#' becomes %23, and one trailing slash ends the URI
// whether or not the path had one.
TEST(FileUri, EncodesCharactersOutsideThePlainSet) {
  EXPECT_EQ(vexsim::fileUri("/tmp/a b/res"), "file:///tmp/a%20b/res/");
  EXPECT_EQ(vexsim::fileUri("/x/resources/"), "file:///x/resources/");
  EXPECT_EQ(vexsim::fileUri("/p%#"), "file:///p%25%23/");
}

}  // namespace
