// Small zip archives for the host tests, and a way to make one lie about the
// size of an entry the way a crafted archive can.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

// Writes a zip archive with the given entries (name, content), compressed.
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

// Rewrites the uncompressed size the archive declares for the entry (in its
// local header and in the central directory) without touching the data.
void patchDeclaredSize(const std::string& path, const std::string& entry, std::uint32_t size);

std::string readWholeFile(const std::string& path);

}  // namespace hosttest
