#include "run_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "csv_io.h"
#include "numbers.h"

namespace fs = std::filesystem;

namespace hosttest {

namespace {

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

size_t RunResult::column(const std::string& name) const {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << "no column '" << name << "' in the output";
  return 0;
}

std::vector<size_t> RunResult::rowsAt(double time) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i][0] == time) found.push_back(i);
  return found;
}

std::string workFolder(const std::string& tag) {
  fs::path folder = fs::path(HOST_TEST_WORK_DIR) / tag;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

RunResult runVexsim(const std::string& tag, const std::vector<std::string>& args,
                    bool leavesUnitAllocated) {
  const std::string folder = workFolder(tag);
  const std::string output = folder + "/out.csv";
  const std::string errors = folder + "/err.txt";
  std::string command;
  if (leavesUnitAllocated) command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" ";
  command += shellQuote(VEXSIM_EXE);
  bool namesOutput = false;
  for (const std::string& a : args) {
    command += " " + shellQuote(a);
    if (a == "--output-file") namesOutput = true;
  }
  if (!namesOutput) command += " --output-file " + shellQuote(output);
  command += " 2>" + shellQuote(errors) + " </dev/null";

  RunResult result;
  int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = readFile(errors);

  std::istringstream csv(readFile(output));
  std::string line;
  if (std::getline(csv, line)) result.header = vexsim::splitCsvLine(line);
  while (std::getline(csv, line)) {
    std::vector<double> row;
    for (const std::string& field : vexsim::splitCsvLine(line)) {
      auto value = vexsim::parseDouble(field);
      EXPECT_TRUE(value.has_value()) << "not a number in the output: '" << field << "'";
      row.push_back(value.value_or(0));
    }
    EXPECT_EQ(row.size(), result.header.size());
    result.rows.push_back(row);
  }
  return result;
}

}  // namespace hosttest
