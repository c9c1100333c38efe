#include "fmu_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Writes a zip archive with the given entries (name, content).
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST(FmuArchive, ExtractsFilesAndFoldersAndRemovesTheFolderAfterwards) {
  std::string unpackedPath;
  {
    vexsim::TemporaryDirectory work;
    const std::string archive = work.path() + "/a.fmu";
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
  for (const char* name : {"../escaped.txt", "a/../../escaped.txt", "/tmp/escaped-absolute.txt"}) {
    const std::string archive = work.path() + "/evil.fmu";
    makeZip(archive, {{name, "bad"}});
    const std::string target = work.path() + "/inner";
    fs::create_directories(target);
    try {
      vexsim::extractZip(archive, target);
      ADD_FAILURE() << "extracted " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("refused entry"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(work.path() + "/escaped.txt"));
  }
}

TEST(FileUri, EncodesCharactersOutsideThePlainSet) {
  EXPECT_EQ(vexsim::fileUri("/tmp/a b/res"), "file:///tmp/a%20b/res/");
  EXPECT_EQ(vexsim::fileUri("/x/resources/"), "file:///x/resources/");
  EXPECT_EQ(vexsim::fileUri("/p%#"), "file:///p%25%23/");
}

}  // namespace
