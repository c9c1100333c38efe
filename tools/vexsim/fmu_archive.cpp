#include "fmu_archive.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "interrupt.h"

namespace fs = std::filesystem;

namespace vexsim {

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexsim-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("cannot create a temporary folder from '" + pattern + "'");
  path_ = buffer.data();
  removeOnForcedExit(path_);
}

TemporaryDirectory::~TemporaryDirectory() { removeFolderNow(path_); }

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// True when the entry name stays inside the destination folder.
bool isSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  fs::path path(name);
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

}  // namespace

void extractZip(const std::string& archive, const std::string& folder) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot open FMU archive '" + archive + "': " + why);
  }
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!rawName) throw std::runtime_error("FMU archive '" + archive + "': unreadable entry name");
    std::string name(rawName);
    if (!isSafeEntryName(name))
      throw std::runtime_error("FMU archive '" + archive + "': refused entry '" + name +
                               "' (it would be written outside the unpack folder)");
    fs::path target = fs::path(folder) / name;
    if (name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(
        zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry)
      throw std::runtime_error("FMU archive '" + archive + "': cannot read entry '" + name +
                               "': " + zip_strerror(z.get()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write '" + target.string() + "'");
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        throw std::runtime_error("FMU archive '" + archive + "': cannot read entry '" + name +
                                 "': " + zip_file_strerror(entry.get()));
      if (n == 0) break;
      out.write(buffer.data(), n);
    }
    if (!out) throw std::runtime_error("cannot write '" + target.string() + "'");
  }
}

std::string fileUri(const std::string& folder) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : folder) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  if (uri.back() != '/') uri += '/';
  return uri;
}

}  // namespace vexsim
