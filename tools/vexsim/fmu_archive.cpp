/*
 * Unpacks an FMU zip archive with libzip into a folder, finds a library inside the unpacked
 * folder, and builds a file URI for a folder. extractZip refuses an archive in stages: first by
 * its entry count and the sizes it declares, then each entry by its name, by the files and folders
 * it would create, and by the bytes actually written. CreatedObjects keeps the implied folders
 * across entries, so entries go through it in archive order. UnpackGuard removes what a failed
 * unpacking added. TemporaryDirectory registers its folder with the interrupt code, so the
 * watchdog's forced exit removes it too.
 */
#include "fmu_archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>
#include <stdexcept>
#include <vector>

#include "interrupt.h"
#include "quoted_text.h"

namespace fs = std::filesystem;

namespace vexsim {

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the trailing six X with a unique suffix.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexsim-XXXXXX";
  // mkdtemp writes into its argument, so the pattern is copied into a writable, NUL-terminated
  // buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("cannot create a temporary folder from '" + pattern + "'");
  path_ = buffer.data();
  // Registered only once the folder exists, so the watchdog is never given a path that was not
  // created.
  removeOnForcedExit(path_);
}

// removeFolderNow also drops the path from the watchdog's list, so a later forced exit leaves it
// alone.
TemporaryDirectory::~TemporaryDirectory() { removeFolderNow(path_); }

namespace {

struct ZipCloser {
  // zip_discard closes the read-only archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// True when the entry name stays inside the destination folder.
bool isSafeEntryName(const std::string& name) {
  // Empty names, names starting with '/' and any name containing a backslash are refused before
  // the components are looked at.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  fs::path path(name);
  // Every component is checked, so "a/../b" is refused even though it would end inside the folder.
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

// Levels of the name: "a/b/c" and "a/b/c/" have three.
size_t nameDepth(const std::string& name) {
  size_t depth = 0;
  bool inPart = false;
  // A run of slashes counts once: only a non-slash at the start or after a slash opens a level, so
  // "a//b/" has depth 2.
  for (char c : name) {
    if (c == '/') {
      inPart = false;
    } else if (!inPart) {
      inPart = true;
      ++depth;
    }
  }
  return depth;
}

// Counts the files and folders unpacking creates: an entry "a/b/c" makes the
// folders a and a/b as well, unless an earlier entry made them.
class CreatedObjects {
 public:
  CreatedObjects(const std::string& archive, long long limit) : archive_(archive), limit_(limit) {}

  // The folders of the entry's path (all of it for a folder entry), then the
  // file; throws beyond the limit, before anything of the entry is made.
  void add(const std::string& name) {
    // extractZip checks the name with isSafeEntryName first, which refuses empty names, so back()
    // always has a character.
    const bool folder = name.back() == '/';
    long long added = 0;
    std::vector<std::string> newFolders;
    // Each slash ends a prefix. For "a/b/c" with neither folder seen yet, the prefixes are "a" and
    // "a/b", so added is 2 folders + 1 file = 3.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      std::string prefix = name.substr(0, slash);
      // A prefix ending in '/' comes from doubled slashes ("a//b" yields "a/") and names the same
      // folder as the shorter prefix, so it is not counted again.
      if (!prefix.empty() && prefix.back() != '/' && !folders_.count(prefix)) {
        newFolders.push_back(std::move(prefix));
        ++added;
      }
    }
    if (!folder) ++added;
    // Compared as a subtraction so that count_ + added cannot overflow; count_ grows only when
    // this passes, so it never exceeds limit_.
    if (added > limit_ - count_)
      throw std::runtime_error("FMU archive '" + archive_ + "' unpacks (at entry " + excerpt(name) +
                               ") to more than the limit of " + std::to_string(limit_) +
                               " files and folders; raise it with --max-unpacked-entries N");
    count_ += added;
    // The folders are recorded only after the check passes, so a refused entry leaves the set
    // unchanged.
    for (std::string& f : newFolders) folders_.insert(std::move(f));
  }

 private:
  // A reference: the archive name must outlive this object, as it does within extractZip.
  const std::string& archive_;
  long long limit_;
  long long count_ = 0;
  std::unordered_set<std::string> folders_;
};

}  // namespace

namespace {

// Removes, unless the unpacking finished, what it added to the folder (the
// folder's own former contents stay).
class UnpackGuard {
 public:
  explicit UnpackGuard(const std::string& folder) : folder_(folder) {
    std::error_code ec;
    // Only the folder's top-level items are recorded; an error while listing leaves before_
    // shorter.
    for (const auto& item : fs::directory_iterator(folder, ec)) before_.push_back(item.path());
  }
  ~UnpackGuard() {
    if (finished_) return;
    std::error_code ec;
    std::vector<fs::path> added;
    // The added items are collected first and removed afterwards, so the folder is not changed
    // while it is iterated.
    for (const auto& item : fs::directory_iterator(folder_, ec))
      if (std::find(before_.begin(), before_.end(), item.path()) == before_.end())
        added.push_back(item.path());
    // The error_code overload does not throw, which a destructor needs while an exception unwinds.
    for (const fs::path& path : added) fs::remove_all(path, ec);
  }
  UnpackGuard(const UnpackGuard&) = delete;
  UnpackGuard& operator=(const UnpackGuard&) = delete;
  void finished() { finished_ = true; }

 private:
  fs::path folder_;
  std::vector<fs::path> before_;
  bool finished_ = false;
};

std::string bytesLimitText(std::uintmax_t limit) {
  return "the limit of " + std::to_string(limit) + " bytes; raise it with --max-unpacked-bytes N";
}

// The sizes the archive declares for its entries, added up (saturating: a
// crafted archive may declare sizes that overflow).
std::uintmax_t declaredBytes(zip_t* z, zip_int64_t count, const std::string& archive) {
  std::uintmax_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose size libzip cannot report is refused rather than counted as zero.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      throw std::runtime_error("FMU archive '" + archive + "': cannot read the size of entry " +
                               std::to_string(i + 1) + ": " + zip_strerror(z));
    const std::uintmax_t size = st.size;
    // When size is larger than what is left below UINTMAX_MAX, total stays at UINTMAX_MAX, which
    // the check in extractZip refuses unless the limit is UINTMAX_MAX itself.
    total = size > UINTMAX_MAX - total ? UINTMAX_MAX : total + size;
  }
  return total;
}

}  // namespace

void extractZip(const std::string& archive, const std::string& folder, const UnpackLimits& limits) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!z) {
    zip_error_t ze;
    // The bare code from zip_open becomes text through a temporary zip_error_t, which is then
    // finalized.
    zip_error_init_with_code(&ze, error);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot open FMU archive '" + archive + "': " + why);
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  // Only the raw entry count is checked here; CreatedObjects later counts the implied folders
  // against the same limit.
  if (count > limits.entries)
    throw std::runtime_error("FMU archive '" + archive + "' has " + std::to_string(count) +
                             " entries, more than the limit of " + std::to_string(limits.entries) +
                             "; raise it with --max-unpacked-entries N");
  const std::uintmax_t declared = declaredBytes(z.get(), count, archive);
  if (declared > limits.bytes)
    throw std::runtime_error("FMU archive '" + archive + "' declares " + std::to_string(declared) +
                             " bytes unpacked, more than " + bytesLimitText(limits.bytes));

  // Made after the up-front checks, so its snapshot is the folder just before anything is written;
  // a throw below destroys it and removes what was added.
  UnpackGuard guard(folder);
  CreatedObjects created(archive, limits.entries);
  std::uintmax_t written = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!rawName) throw std::runtime_error("FMU archive '" + archive + "': unreadable entry name");
    std::string name(rawName);
    if (!isSafeEntryName(name))
      throw std::runtime_error("FMU archive '" + archive + "': refused entry " + excerpt(name) +
                               " (it would be written outside the unpack folder)");
    if (name.size() > kMaxEntryNameBytes || nameDepth(name) > kMaxEntryNameDepth)
      throw std::runtime_error("FMU archive '" + archive + "': refused entry " + excerpt(name) +
                               " (its name is longer than " + std::to_string(kMaxEntryNameBytes) +
                               " bytes or deeper than " + std::to_string(kMaxEntryNameDepth) +
                               " levels)");
    // Counted before the entry's folders or file exist, so a refused entry creates nothing.
    created.add(name);
    fs::path target = fs::path(folder) / name;
    // A trailing slash marks a folder entry: only its path is created and no data is read.
    if (name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(
        zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry)
      throw std::runtime_error("FMU archive '" + archive + "': cannot read entry " + excerpt(name) +
                               ": " + zip_strerror(z.get()));
    // trunc makes a later entry with an earlier entry's name replace that file.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // The reason (a full disk, the file-size limit of ulimit -f) is in errno
    // right after the failed open or write.
    const auto cannotWrite = [&]() {
      // errno is read first, before building the message can change it.
      const int why = errno;
      return std::runtime_error("cannot write entry " + excerpt(name) + " into '" + folder + "'" +
                                (why != 0 ? std::string(": ") + std::strerror(why) : std::string()));
    };
    if (!out) throw cannotWrite();
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        throw std::runtime_error("FMU archive '" + archive + "': cannot read entry " + excerpt(name) +
                                 ": " + zip_file_strerror(entry.get()));
      if (n == 0) break;
      // The declared sizes passed, so only an entry holding more than it
      // declares gets here: stop before writing past the limit.
      if (static_cast<std::uintmax_t>(n) > limits.bytes - written)
        throw std::runtime_error("FMU archive '" + archive +
                                 "' holds more than its entries declare and unpacks (at entry " +
                                 excerpt(name) + ") to more than " + bytesLimitText(limits.bytes));
      written += static_cast<std::uintmax_t>(n);
      // Cleared so that a failed write that sets no errno reports no stale reason.
      errno = 0;
      out.write(buffer.data(), n);
      if (!out) throw cannotWrite();
    }
    errno = 0;
    // close flushes the stream's buffer, so a full disk may show only here.
    out.close();
    if (!out) throw cannotWrite();
  }
  // Only a completed loop keeps the unpacked files; any throw above leaves the guard unfinished.
  guard.finished();
}

std::string libraryInside(const std::string& folder, const std::string& relative, std::string& why) {
  std::error_code ec;
  // Resolving the folder too puts both paths in the same form, with links expanded, before they
  // are compared.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) {
    why = "cannot be resolved in its unpacked folder '" + folder + "': " + ec.message();
    return {};
  }
  // canonical fails for a missing target or a broken link, and both are reported as the file being
  // absent.
  const fs::path resolved = fs::canonical(root / relative, ec);
  if (ec) {
    why = "has no " + relative;
    return {};
  }
  // Compared by path components: "/tmp/a" does not contain "/tmp/ab".
  const auto [rootEnd, rest] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  (void)rest;
  if (rootEnd != root.end()) {
    why = "names " + relative + ", which lies outside the unpacked FMU (at " + excerpt(resolved.string()) + ")";
    return {};
  }
  // resolved has no links left, so a folder, device or other non-regular file is refused here.
  if (!fs::is_regular_file(resolved, ec)) {
    why = "names " + relative + ", which is not a file";
    return {};
  }
  return resolved.string();
}

std::string fileUri(const std::string& folder) {
  // Bytes outside letters, digits and "/-_.~" become '%' and two uppercase hex digits, so a space
  // (0x20) becomes %20.
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // unsigned char keeps bytes above 127 non-negative, so c >> 4 indexes 0 to 15; multibyte UTF-8
  // characters are encoded byte by byte.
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
