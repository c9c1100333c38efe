// An output file that is a file the run reads: the unit (an archive or a
// bare library), the input file or the model description. Opening it for the
// results used to empty it: `--output-file k.fmu k.fmu` replaced the archive
// with a CSV and exited 0. It is refused as a command-line error before
// anything is written, whatever path names the same file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_helpers.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct OverCase {
  const char* tag;
  std::vector<std::string> args;  // "@" at the start stands for the folder of the files
  const char* overwritten;        // the file the output would have replaced
  const char* message;
};

void PrintTo(const OverCase& c, std::ostream* os) { *os << c.tag; }

class OutputOverInput : public ::testing::TestWithParam<OverCase> {};

TEST_P(OutputOverInput, IsRefusedBeforeAnythingIsWritten) {
  const OverCase& c = GetParam();
  // Copies, so that a failure cannot spoil the built units.
  const std::string files = hosttest::workFolder(std::string(c.tag) + "_files");
  const fs::path bare(HOST_FIXTURE_LIBRARY);
  fs::copy_file(VANTREL_FMU, files + "/k.fmu");
  fs::create_hard_link(files + "/k.fmu", files + "/hard.fmu");
  fs::create_symlink("k.fmu", files + "/symbolic.fmu");
  fs::copy_file(bare, files + "/HostFixture.so");
  fs::copy_file(bare.parent_path() / "modelDescription.xml", files + "/modelDescription.xml");
  fs::copy_file(bare.parent_path() / "modelDescription.xml", files + "/other.xml");
  hosttest::writeFile(files + "/in.csv", "time,u\n0,0\n1,1\n");
  const std::string target = files + "/" + c.overwritten;
  const std::string before = contents(target);

  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a.rfind('@', 0) == 0) a = files + a.substr(1);
  const hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args);
  const int exitCode = hosttest::waitForExit(run, 60);
  const hosttest::RunResult r = hosttest::readRun(exitCode, "/dev/null", run.errors);
  EXPECT_EQ(exitCode, 2) << c.tag << ": " << r.errors;
  EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.tag << ": " << r.errors;
  EXPECT_NE(r.errors.find("it would be overwritten; give another --output-file"), std::string::npos)
      << c.tag << ": " << r.errors;
  EXPECT_TRUE(contents(target) == before) << c.tag << ": " << c.overwritten << " was changed";
  EXPECT_EQ(hosttest::leftIn(run.tmpFolder), std::vector<std::string>{}) << c.tag;
}

const std::string kFixture = HOST_FIXTURE_FMU;

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverInput,
    ::testing::Values(
        OverCase{"fmu", {"--output-file", "@/k.fmu", "@/k.fmu"}, "k.fmu",
                 "vexsim: the output file '"},
        OverCase{"fmu_by_another_path", {"--output-file", "@/./k.fmu", "@/k.fmu"}, "k.fmu",
                 "/./k.fmu' is the unit '"},
        OverCase{"fmu_by_a_hard_link", {"--output-file", "@/hard.fmu", "@/k.fmu"}, "k.fmu",
                 "/hard.fmu' is the unit '"},
        OverCase{"fmu_by_a_symbolic_link", {"--output-file", "@/symbolic.fmu", "@/k.fmu"}, "k.fmu",
                 "/symbolic.fmu' is the unit '"},
        OverCase{"input_file",
                 {kFixture, "--input-file", "@/in.csv", "--output-file", "@/in.csv"}, "in.csv",
                 "/in.csv' is the input file '"},
        OverCase{"bare_library", {"--output-file", "@/HostFixture.so", "@/HostFixture.so"},
                 "HostFixture.so", "/HostFixture.so' is the unit '"},
        OverCase{"description_beside_the_library",
                 {"--output-file", "@/modelDescription.xml", "@/HostFixture.so"},
                 "modelDescription.xml", "/modelDescription.xml' is the model description '"},
        OverCase{"description_given",
                 {"--model-description", "@/other.xml", "--output-file", "@/other.xml",
                  "@/HostFixture.so"},
                 "other.xml", "/other.xml' is the model description '"}),
    [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
