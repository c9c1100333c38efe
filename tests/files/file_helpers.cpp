/*
 * Provides the file-layer test helpers. ScratchDir makes a unique folder under the temporary
 * folder and removes it on destruction. readFile and writeFile move whole files as byte strings.
 * int32Bytes, floatBytes, doubleBytes and v4Header build native-order binary pieces to compare
 * against written files. element and textRows read back Amatrix contents whatever their storage.
 */
#include "file_helpers.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexfilesXXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, zero-terminated copy. On
    // failure, "/tmp" itself is used.
    char *made = mkdtemp(buffer.data());
    dir_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The fallback "/tmp" is never removed.
    if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

template <typename T>
static std::string bytesOf(std::initializer_list<T> values) {
    std::string s;
    for (T v : values) s.append(reinterpret_cast<const char *>(&v), sizeof v);
    return s;
}

std::string int32Bytes(std::initializer_list<int32_t> values) { return bytesOf(values); }
std::string floatBytes(std::initializer_list<float> values) { return bytesOf(values); }
std::string doubleBytes(std::initializer_list<double> values) { return bytesOf(values); }

std::string v4Header(int32_t typeWord, int32_t mrows, int32_t ncols, const std::string &name) {
    // The header holds type word, rows, columns, a zero imaginary flag, and the name length
    // counting its zero byte.
    return int32Bytes({typeWord, mrows, ncols, 0, (int32_t)name.size() + 1}) + name + std::string(1, '\0');
}

double element(const Amatrix &m, int i, int j) {
    // Flat storage is column-major: for a 2-row matrix, (1, 2) is index 1 + 2*2 = 5. Row storage
    // indexes the row pointer instead.
    long pos = i + (long)j * m.nrow;
    switch (m.type) {
    case integerMatrix: return static_cast<const int32_t *>(m.data)[pos];
    case realMatrix: return static_cast<const float *>(m.data)[pos];
    case doubleMatrix: return static_cast<const double *>(m.data)[pos];
    case realRowMatrix: return static_cast<float *const *>(m.data)[i][j];
    case doubleRowMatrix: return static_cast<double *const *>(m.data)[i][j];
    default: return 0;
    }
}

std::vector<std::string> textRows(const Amatrix &m) {
    std::vector<std::string> rows;
    char *const *p = static_cast<char *const *>(m.data);
    for (int i = 0; i < m.nrow; ++i) rows.push_back(p && p[i] ? p[i] : "");
    return rows;
}
