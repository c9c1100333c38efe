// Running the built vexsim program on the test unit and reading its results.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

struct RunResult {
  int exitCode = -1;
  std::string errors;                     // everything vexsim wrote to stderr
  std::vector<std::string> header;        // CSV header, "time" first
  std::vector<std::vector<double>> rows;  // CSV rows as numbers

  size_t column(const std::string& name) const;  // fails the test when missing
  // Indices of the rows with exactly this time.
  std::vector<size_t> rowsAt(double time) const;
  double value(size_t row, const std::string& name) const { return rows[row][column(name)]; }
};

// A fresh folder for one test, under the build tree.
std::string workFolder(const std::string& tag);
void writeFile(const std::string& path, const std::string& text);

// Runs vexsim with the arguments (the output file goes to the work folder
// unless the arguments name one).
// leavesUnitAllocated: the run ends on fmi2Fatal, after which a host must
// not free the instance, so a leak checker in the child is told to expect it.
RunResult runVexsim(const std::string& tag, const std::vector<std::string>& args,
                    bool leavesUnitAllocated = false);

}  // namespace hosttest
