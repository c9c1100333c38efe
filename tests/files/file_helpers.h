// Small helpers of the file-layer tests: a scratch folder per test and whole
// files as byte strings.
#pragma once

#include <string>
#include <vector>

#include "files/amat_matrix.h"

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

// Binary pieces in the machine's byte order.
std::string int32Bytes(std::initializer_list<int32_t> values);
std::string floatBytes(std::initializer_list<float> values);
std::string doubleBytes(std::initializer_list<double> values);
// A MATLAB version 4 header followed by the name and its zero byte.
std::string v4Header(int32_t typeWord, int32_t mrows, int32_t ncols, const std::string &name);

// Element (i, j) of a numeric matrix read back, as a double.
double element(const Amatrix &m, int i, int j);
// Rows of a text matrix ("" for a null row).
std::vector<std::string> textRows(const Amatrix &m);
