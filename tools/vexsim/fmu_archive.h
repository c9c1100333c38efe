// Unpacking of an .fmu archive into a temporary folder.
#pragma once

#include <string>

namespace vexsim {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Extracts every entry of the zip archive into the folder. Entries whose
// names are absolute or climb out with ".." are refused. Throws
// std::runtime_error naming the archive and the reason.
void extractZip(const std::string& archive, const std::string& folder);

// "file://" URI of an absolute folder path, with a trailing '/'.
std::string fileUri(const std::string& folder);

}  // namespace vexsim
