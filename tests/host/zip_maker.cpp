/*
 * Builds small zip archives with libzip for the tests, reads files whole, and rewrites an entry's
 * declared uncompressed size by scanning the raw bytes for its local and central directory
 * headers. An archive must be finished by makeZip before patchDeclaredSize reads it. A failed
 * ASSERT here returns only from the helper, so callers must check for fatal failures themselves.
 */
#include "zip_maker.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace hosttest {

void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any archive already at the path instead of adding to it.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // With freep 0 libzip does not own the buffer and reads it at zip_close, which works because
    // entries stays alive until then.
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

std::uint32_t little32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  // Builds the value from the highest byte down: bytes 50 4B 03 04 give 0x04034b50.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t little16(const std::string& bytes, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void putLittle32(std::string& bytes, size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void patchDeclaredSize(const std::string& path, const std::string& entry, std::uint32_t size) {
  std::string bytes = readWholeFile(path);
  // Local header: signature, size at 22, name length at 26, name at 30.
  // Central directory header: signature, size at 24, name length at 28, name at 46.
  struct Header {
    std::uint32_t signature;
    size_t sizeAt, nameLengthAt, nameAt;
  };
  int patched = 0;
  for (const Header& h : {Header{0x04034b50, 22, 26, 30}, Header{0x02014b50, 24, 28, 46}}) {
    // Tries every offset; nameAt is the largest field offset, so this bound keeps the signature,
    // size and name-length fields inside the bytes.
    for (size_t at = 0; at + h.nameAt <= bytes.size(); ++at) {
      if (little32(bytes, at) != h.signature) continue;
      const size_t nameLength = little16(bytes, at + h.nameLengthAt);
      if (at + h.nameAt + nameLength > bytes.size()) continue;
      // Matches only when the stored name has exactly the length and text of entry, so a longer
      // name that starts with entry does not match.
      if (bytes.compare(at + h.nameAt, nameLength, entry) != 0) continue;
      putLittle32(bytes, at + h.sizeAt, size);
      ++patched;
    }
  }
  // Two means one local and one central header; a duplicate name or stray matching bytes would
  // change the count and stop before anything is written.
  ASSERT_EQ(patched, 2) << "entry '" << entry << "' not found in both headers of " << path;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace hosttest
