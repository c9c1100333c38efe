// vexsim on archives it cannot trust: a library named to lie outside the
// archive is never opened, and unpacking stops at its limits without leaving
// anything behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quoted_text.h"
#include "run_helpers.h"
#include "zip_maker.h"

namespace fs = std::filesystem;
using hosttest::RunResult;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The test unit packed anew, with its description edited and extra entries.
std::string fixtureArchive(const std::string& tag, const std::string& identifier,
                           const Entries& extra = {}) {
  const std::string folder = hosttest::workFolder(tag + "_archive");
  std::string description = hosttest::readWholeFile(
      hosttest::fixtureDescription(folder, {{"<ModelExchange modelIdentifier=\"HostFixture\"",
                                             "<ModelExchange modelIdentifier=\"" + identifier + "\""},
                                            {"<CoSimulation modelIdentifier=\"HostFixture\"",
                                             "<CoSimulation modelIdentifier=\"" + identifier + "\""}}));
  Entries entries{{"modelDescription.xml", description},
                  {"binaries/linux64/HostFixture.so", hosttest::readWholeFile(HOST_FIXTURE_LIBRARY)}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  const std::string archive = folder + "/" + tag + ".fmu";
  hosttest::makeZip(archive, entries);
  return archive;
}

// A model identifier climbing out of the archive to a real library: refused
// before any library is opened, for either interface.
TEST(Archive, RefusesAModelIdentifierLeadingOutOfTheArchive) {
  std::string climb;
  for (int i = 0; i < 20; ++i) climb += "../";
  const std::string outside = climb + fs::path(HOST_FIXTURE_LIBRARY).replace_extension().string().substr(1);
  const std::string archive = fixtureArchive("escaping_identifier", outside);
  for (const char* type : {"cs", "me"}) {
    RunResult r = hosttest::runVexsim(std::string("escaping_identifier_") + type,
                                      {archive, "--interface-type", type});
    EXPECT_EQ(r.exitCode, 1) << r.errors;
    EXPECT_NE(r.errors.find("modelIdentifier " + vexsim::excerpt(outside) + " is not a C identifier"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(r.rows.empty()) << "the library outside the archive was run";
  }
}

// The limits set on the command line: an archive beyond them ends the run
// with status 1 naming the limit and its option, and leaves no unpacked
// folder; one within them runs.
TEST(Archive, UnpackLimitsAreSetOnTheCommandLine) {
  const std::string library = hosttest::readWholeFile(HOST_FIXTURE_LIBRARY);
  const std::string withinLibrary = std::to_string(library.size() + 100000);
  // Declares 10 bytes for 1 MB of zeros: only the bytes written can tell.
  const std::string lying = fixtureArchive("lying", "HostFixture",
                                           {{"resources/table.bin", std::string(1 << 20, '\0')}});
  hosttest::patchDeclaredSize(lying, "resources/table.bin", 10);
  struct Case {
    const char* tag;
    std::string archive;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"fixture_bytes", HOST_FIXTURE_FMU, {"--max-unpacked-bytes", "1000"}, 1,
       "more than the limit of 1000 bytes; raise it with --max-unpacked-bytes N"},
      {"fixture_entries", HOST_FIXTURE_FMU, {"--max-unpacked-entries", "2"}, 1,
       "more than the limit of 2; raise it with --max-unpacked-entries N"},
      {"lying_size", lying, {"--max-unpacked-bytes", withinLibrary}, 1,
       "unpacks (at entry 'resources/table.bin') to more than the limit of " + withinLibrary +
           " bytes; raise it with --max-unpacked-bytes N"},
      {"fixture_within", HOST_FIXTURE_FMU, {"--max-unpacked-bytes", "64M", "--max-unpacked-entries", "10"},
       0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.archive, "--interface-type", "cs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    hosttest::BackgroundRun run = hosttest::startVexsim(c.tag, args);
    RunResult r = hosttest::readRun(hosttest::waitForExit(run, 60), run.output, run.errors);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.tag << ": " << r.errors;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.tag << ": " << r.errors;
    EXPECT_TRUE(fs::is_empty(run.tmpFolder)) << c.tag << ": the unpacked FMU was left behind";
  }
}

}  // namespace
