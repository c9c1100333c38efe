// Running the built vexsim program on the test unit and reading its results.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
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

// Whether the signal is still pending for the process (sent, not yet taken),
// from /proc/<pid>/status.
bool signalPending(pid_t pid, int signal);

// A fresh folder for one test, under the build tree.
std::string workFolder(const std::string& tag);
void writeFile(const std::string& path, const std::string& text);
// An input file with the text, in a fresh folder of its own for the tag;
// returns its path.
std::string inputFile(const std::string& tag, const std::string& text);
// How often the part stands in the text (overlapping ones counted).
size_t occurrences(const std::string& text, const std::string& part);

// Runs vexsim with the arguments (the output file goes to the work folder
// unless the arguments name one).
// leavesUnitAllocated: the run ends on fmi2Fatal, after which a host must
// not free the instance, so a leak checker in the child is told to expect it.
RunResult runVexsim(const std::string& tag, const std::vector<std::string>& args,
                    bool leavesUnitAllocated = false);

// A copy of the test unit's description with each `from` text (which must
// occur) replaced by its `to` text, written into the folder; returns its path
// for --model-description with the bare library HOST_FIXTURE_LIBRARY.
std::string fixtureDescription(const std::string& folder,
                               const std::vector<std::pair<std::string, std::string>>& edits);

// vexsim running in the background, for signalling it. Its temporary
// folders go to tmpFolder (TMPDIR), its output and stderr to the files named.
struct BackgroundRun {
  pid_t pid = -1;
  std::string output, errors, tmpFolder;
};
// With stdoutFd >= 0 the results go to that descriptor (standard output)
// instead of the output file, and so they do when the arguments name one. inChild runs in the child just before vexsim
// is started, after its standard streams are set up: to close some of them,
// set a limit or ignore a signal as a user's shell would.
BackgroundRun startVexsim(const std::string& tag, const std::vector<std::string>& args,
                          int stdoutFd = -1, const std::function<void()>& inChild = {});
// The paths of what is left in the folder (empty when nothing is).
std::vector<std::string> leftIn(const std::string& folder);
// Waits until the file holds the text; false after the given seconds.
bool waitForText(const std::string& path, const std::string& text, double seconds);
// Waits for the run to end and returns its exit code (128 + signal when a
// signal ended it, and then *bySignal is set); after the given seconds it is
// killed and -1 returned.
int waitForExit(const BackgroundRun& run, double seconds, bool* bySignal = nullptr);
// The result of a finished run, read from its files.
RunResult readRun(int exitCode, const std::string& output, const std::string& errors);

}  // namespace hosttest
