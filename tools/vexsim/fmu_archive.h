// Unpacking of an .fmu archive into a temporary folder.
#pragma once

#include <string>

#include "run_limits.h"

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
// names are absolute, climb out with "..", or are longer or deeper than
// kMaxEntryNameBytes and kMaxEntryNameDepth are refused, and so are archives
// beyond the limits: by their entry count and declared sizes before anything
// is written, by the files and folders (those the entry names imply
// included) before each entry is made, and as soon as the bytes written pass
// the byte limit (a crafted archive can declare less than it holds). Throws
// std::runtime_error naming the archive and the reason, after removing what
// it had unpacked.
void extractZip(const std::string& archive, const std::string& folder,
                const UnpackLimits& limits = UnpackLimits{});

// The resolved path of the file `relative` names in the unpacked folder, when
// it is a regular file that lies inside the folder with every link and ".."
// resolved; else empty, with `why` completing "the FMU ..." (e.g. "has no
// binaries/linux64/M.so").
std::string libraryInside(const std::string& folder, const std::string& relative, std::string& why);

// "file://" URI of an absolute folder path, with a trailing '/'.
std::string fileUri(const std::string& folder);

}  // namespace vexsim
