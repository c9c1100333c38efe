/*
 * Starts the built vexsim program as a child process and reads what it leaves behind into a
 * RunResult. runVexsim runs it through the shell and blocks until it ends, while startVexsim forks
 * it into the background for waitForExit, waitForText and signalPending to observe; both then hand
 * the run's files to readRun. Each run works in a folder from workFolder, which empties any folder
 * left by an earlier run with the same tag.
 */
#include "run_helpers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "csv_io.h"
#include "numbers.h"

namespace fs = std::filesystem;

namespace hosttest {

namespace {

// Wraps the text in single quotes for the shell; an embedded quote closes the quoting, adds an
// escaped quote and reopens, so it's becomes 'it'\''s'.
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

// A missing name records a failure but returns 0, the time column, so value() still reads a real
// column and the test goes on.
size_t RunResult::column(const std::string& name) const {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << "no column '" << name << "' in the output";
  return 0;
}

// Compares times exactly; an event in Model Exchange gives two rows with the same time, so more
// than one index can come back.
std::vector<size_t> RunResult::rowsAt(double time) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i][0] == time) found.push_back(i);
  return found;
}

std::string workFolder(const std::string& tag) {
  fs::path folder = fs::path(HOST_TEST_WORK_DIR) / tag;
  // Removing first means a rerun with the same tag never sees files from the last one.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string inputFile(const std::string& tag, const std::string& text) {
  const std::string path = workFolder(tag + "_input") + "/input.csv";
  writeFile(path, text);
  return path;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

RunResult runVexsim(const std::string& tag, const std::vector<std::string>& args,
                    bool leavesUnitAllocated) {
  const std::string folder = workFolder(tag);
  const std::string output = folder + "/out.csv";
  const std::string errors = folder + "/err.txt";
  std::string command;
  // Appends to the caller's ASAN_OPTIONS rather than replacing them, turning off only the leak
  // check.
  if (leavesUnitAllocated) command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" ";
  command += shellQuote(VEXSIM_EXE);
  bool namesOutput = false;
  for (const std::string& a : args) {
    command += " " + shellQuote(a);
    if (a == "--output-file") namesOutput = true;
  }
  // Without this the output would go to standard output, which the shell command does not capture.
  if (!namesOutput) command += " --output-file " + shellQuote(output);
  command += " 2>" + shellQuote(errors) + " </dev/null";

  int status = std::system(command.c_str());
  // A run ended by a signal, or a shell that could not run, gives -1.
  return readRun(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors);
}

RunResult readRun(int exitCode, const std::string& output, const std::string& errors) {
  RunResult result;
  result.exitCode = exitCode;
  result.errors = readFile(errors);
  std::istringstream csv(readFile(output));
  std::string line;
  // The first line is the header; with no output file both header and rows stay empty.
  if (std::getline(csv, line)) result.header = vexsim::splitCsvLine(line);
  while (std::getline(csv, line)) {
    std::vector<double> row;
    for (const std::string& field : vexsim::splitCsvLine(line)) {
      auto value = vexsim::parseDouble(field);
      EXPECT_TRUE(value.has_value()) << "not a number in the output: '" << field << "'";
      // A field that is not a number fails the test and is stored as 0, keeping the row's width
      // for the size check below.
      row.push_back(value.value_or(0));
    }
    EXPECT_EQ(row.size(), result.header.size());
    result.rows.push_back(row);
  }
  return result;
}

std::string fixtureDescription(const std::string& folder,
                               const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text =
      readFile((fs::path(HOST_FIXTURE_LIBRARY).parent_path() / "modelDescription.xml").string());
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the description: " << from;
    // Only the first occurrence of each `from` is replaced, and the edits apply in order, so a
    // later edit sees the earlier ones' results.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  const std::string path = folder + "/modelDescription.xml";
  writeFile(path, text);
  return path;
}

BackgroundRun startVexsim(const std::string& tag, const std::vector<std::string>& args,
                          int stdoutFd, const std::function<void()>& inChild) {
  const std::string folder = workFolder(tag);
  BackgroundRun run;
  run.output = folder + "/out.csv";
  run.errors = folder + "/err.txt";
  run.tmpFolder = folder + "/tmp";
  fs::create_directories(run.tmpFolder);
  std::vector<std::string> argv{VEXSIM_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // With stdoutFd given no output file is added, so the results go to that descriptor.
  if (stdoutFd < 0 && std::find(args.begin(), args.end(), "--output-file") == args.end()) {
    argv.push_back("--output-file");
    argv.push_back(run.output);
  }
  std::vector<char*> pointers;
  // The pointers refer into argv's strings, which must outlive execv in the child.
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    setenv("TMPDIR", run.tmpFolder.c_str(), 1);
    // Close-on-exec, so that vexsim gets only the copies on 0 and 2: a
    // stream the test closes leaves no other descriptor behind.
    const int err = open(run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Any failure setting up the streams, or in execv below, ends the child with 127, which
    // waitForExit returns as the exit code.
    if (err < 0 || in < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) _exit(127);
    if (stdoutFd >= 0 && dup2(stdoutFd, 1) < 0) _exit(127);
    if (inChild) inChild();
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  EXPECT_GT(run.pid, 0) << "cannot start vexsim";
  return run;
}

std::vector<std::string> leftIn(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  // The error_code keeps a missing folder from throwing; it then yields an empty list.
  for (const auto& item : fs::directory_iterator(folder, ec)) left.push_back(item.path().string());
  return left;
}

bool waitForText(const std::string& path, const std::string& text, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int waitForExit(const BackgroundRun& run, double seconds, bool* bySignal) {
  if (bySignal) *bySignal = false;
  if (run.pid <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Polls every 20 ms with WNOHANG so the wait can give up at the deadline.
    pid_t done = waitpid(run.pid, &status, WNOHANG);
    if (done == run.pid) {
      if (bySignal) *bySignal = WIFSIGNALED(status);
      // A run ended by SIGTERM (15) gives 128 + 15 = 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Killing and then reaping the child keeps a timed-out run from lingering as a zombie.
  kill(run.pid, SIGKILL);
  waitpid(run.pid, &status, 0);
  return -1;
}

bool signalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    // Skips the seven-character tag and reads the hex mask; signal n is bit n - 1, so SIGINT (2)
    // is 0x2.
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    if (mask & (1ULL << (signal - 1))) return true;
  }
  return false;
}

}  // namespace hosttest
