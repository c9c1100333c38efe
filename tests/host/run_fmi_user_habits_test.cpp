// vexsim as a user of other FMI tools expects it: fmusim's spellings of the
// options, a version, the trace of FMI calls, an unpacked FMU folder, and
// numbers as short as they can be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "csv_io.h"
#include "run_helpers.h"
#include "zip_maker.h"

namespace fs = std::filesystem;
using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

TEST(FmusimSpellings, OutputVariableIsRepeatedOncePerName) {
  RunResult r = runVexsim("output_variable", {HOST_FIXTURE_FMU, "--stop-time", "0.2", "--output-variable", "x",
                                              "--output-variable", "crossings", "--output-variable=v"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.header, (std::vector<std::string>{"time", "x", "crossings", "v"}));
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.value(0, "x"), 1.0);

  RunResult unknown = runVexsim("output_variable_unknown", {HOST_FIXTURE_FMU, "--output-variable", "zz"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.errors.find("unknown variable 'zz'"), std::string::npos) << unknown.errors;
}

// A list typed with blanks after its commas, as Korbisan2's users write
// it, records the variables it names, as the list without them does.
TEST(FmusimSpellings, OutputVariablesTakeBlanksAfterTheCommas) {
  const std::vector<std::string> run{KORBISAN2_FMU, "--stop-time", "3600", "--output-interval", "1800",
                                     "--output-variables"};
  std::vector<std::string> spaced = run, plain = run;
  spaced.push_back("Pel, TDryBul");
  plain.push_back("Pel,TDryBul");
  const RunResult a = runVexsim("output_variables_spaced", spaced);
  const RunResult b = runVexsim("output_variables_plain", plain);
  ASSERT_EQ(a.exitCode, 0) << a.errors;
  EXPECT_EQ(a.header, (std::vector<std::string>{"time", "Pel", "TDryBul"}));
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.errors, b.errors);
}

// The project's version, on standard output, and nothing run.
TEST(FmusimSpellings, VersionIsTheProjects) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{HOST_FIXTURE_FMU, "--version"}}) {
    const std::string folder = hosttest::workFolder("version");
    const std::string out = folder + "/stdout.txt";
    std::string command = std::string("'") + VEXSIM_EXE + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + out + "' 2>'" + folder + "/stderr.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(hosttest::readWholeFile(out), std::string("vexsim ") + VEXSIM_PROJECT_VERSION + "\n");
    EXPECT_EQ(hosttest::readWholeFile(folder + "/stderr.txt"), "");
  }
  EXPECT_STRNE(VEXSIM_PROJECT_VERSION, "");
}

// --logging-on is the unit's own log, --log-fmi-calls vexsim's trace of the
// calls it makes; --log-fmi gives both.
TEST(FmusimSpellings, LoggingOnIsTheUnitsLogAndLogFmiCallsTracesTheCalls) {
  const std::string unitLine = "[OK] HostFixture logEvents: initialised at t = 0 with x = 1";
  const std::string traceLine =
      "[call] fmi2DoStep(currentCommunicationPoint=0, communicationStepSize=0.1, "
      "noSetFMUStatePriorToCurrentPoint=fmi2True) -> fmi2OK\n";
  struct Case {
    const char* option;
    bool unitLog, trace;
  };
  for (const Case& c : {Case{"--logging-on", true, false}, Case{"--log-fmi-calls", false, true},
                        Case{"--log-fmi", true, true}}) {
    RunResult r = runVexsim(std::string("logging") + c.option,
                            {HOST_FIXTURE_FMU, "--interface-type", "cs", c.option, "--stop-time", "0.2"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors.find(unitLine) != std::string::npos, c.unitLog) << c.option << ": " << r.errors;
    EXPECT_EQ(r.errors.find(traceLine) != std::string::npos, c.trace) << c.option << ": " << r.errors;
  }
}

// Every call vexsim makes is traced, with the arguments that tell what was
// asked and what the unit gave back, in both interface types.
TEST(FmusimSpellings, TheTraceShowsArgumentsResultsAndStatus) {
  const std::string input = hosttest::workFolder("trace_input") + "/in.csv";
  hosttest::writeFile(input, "time,u,mode\n0,0.5,0\n1,0.5,0\n");
  struct Case {
    const char* type;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"cs",
       {"[call] fmi2Instantiate(instanceName='HostFixture', fmuType=fmi2CoSimulation, "
        "fmuGUID='{5f0c7d2e-4b1a-4c8e-9d3f-host-fixture}', fmuResourceLocation='file://",
        "[call] fmi2SetupExperiment(toleranceDefined=fmi2True, tolerance=1e-08, startTime=0, "
        "stopTimeDefined=fmi2True, stopTime=0.2) -> fmi2OK\n",
        "[call] fmi2SetReal(vr={4}, value={2}) -> fmi2OK\n",
        "[call] fmi2SetReal(vr={10}, value={0.5}) -> fmi2OK\n",
        "[call] fmi2SetInteger(vr={3}, value={0}) -> fmi2OK\n",
        // Texts quoted whole, with their control bytes escaped.
        "[call] fmi2SetString(vr={0}, value={'a\\tlabel longer than a message\\'s excerpt\\x1B[2J'}) -> fmi2OK\n",
        "[call] fmi2GetReal(vr={0}, value={1}) -> fmi2OK\n",
        "[call] fmi2DoStep(currentCommunicationPoint=0.1, communicationStepSize=0.1, "
        "noSetFMUStatePriorToCurrentPoint=fmi2True) -> fmi2OK\n",
        "[call] fmi2Terminate() -> fmi2OK\n", "[call] fmi2FreeInstance()\n"}},
      {"me",
       {"fmuType=fmi2ModelExchange", "[call] fmi2SetTime(time=0.1) -> fmi2OK\n",
        "[call] fmi2GetContinuousStates(x={1, 0}, nx=2) -> fmi2OK\n",
        "[call] fmi2GetNominalsOfContinuousStates(x_nominal={1, 1}, nx=2) -> fmi2OK\n",
        "[call] fmi2GetEventIndicators(eventIndicators={0.5}, ni=1) -> fmi2OK\n",
        "[call] fmi2NewDiscreteStates(eventInfo={newDiscreteStatesNeeded=fmi2False, "
        "terminateSimulation=fmi2False, nominalsOfContinuousStatesChanged=fmi2False, "
        "valuesOfContinuousStatesChanged=fmi2False, nextEventTimeDefined=fmi2True, nextEventTime=0.7}) -> "
        "fmi2OK\n",
        "[call] fmi2CompletedIntegratorStep(noSetFMUStatePriorToCurrentPoint=fmi2True, "
        "enterEventMode=fmi2False, terminateSimulation=fmi2False) -> fmi2OK\n",
        "[call] fmi2GetDerivatives(derivatives={-2, 0.5}, nx=2) -> fmi2OK\n"}},
  };
  for (const Case& c : cases) {
    RunResult r = runVexsim(std::string("trace_") + c.type,
                            {HOST_FIXTURE_FMU, "--interface-type", c.type, "--log-fmi-calls", "--stop-time",
                             "0.2", "--start-value", "k", "2", "--start-value", "label",
                             "a\tlabel longer than a message's excerpt\x1b[2J", "--input-file", input});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    for (const std::string& line : c.lines) EXPECT_NE(r.errors.find(line), std::string::npos) << line;
    EXPECT_EQ(r.errors.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
  }
  // A refused call: its status, and no values the unit did not give.
  RunResult failed = runVexsim("trace_failed", {HOST_FIXTURE_FMU, "--interface-type", "cs", "--log-fmi-calls",
                                                "--start-value", "failAt", "0.2"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.errors.find("[call] fmi2DoStep(currentCommunicationPoint=0.1, communicationStepSize=0.1, "
                               "noSetFMUStatePriorToCurrentPoint=fmi2True) -> fmi2Error\n"),
            std::string::npos)
      << failed.errors;
  RunResult refused = runVexsim("trace_bad_command_line", {HOST_FIXTURE_FMU, "--interface-type", "me",
                                                           "--log-fmi-calls", "--start-value", "k", "nope"});
  EXPECT_EQ(refused.exitCode, 2) << refused.errors;
  EXPECT_EQ(refused.errors.find("[call]"), std::string::npos) << "nothing is called for a bad command line";
}

// An unpacked FMU runs as its archive does: given as the folder, or as the
// library inside it, whose description and resources are the folder's.
TEST(UnpackedFmu, RunsAsItsArchive) {
  const std::string folder = hosttest::workFolder("unpacked") + "/HostFixture";
  fs::create_directories(folder + "/binaries/linux64");
  fs::create_directories(folder + "/resources");
  hosttest::fixtureDescription(folder, {});
  fs::copy_file(HOST_FIXTURE_LIBRARY, folder + "/binaries/linux64/HostFixture.so");
  const std::vector<std::string> run{"--interface-type", "cs", "--stop-time", "0.5", "--log-fmi-calls"};

  RunResult archive = runVexsim("unpacked_archive", {HOST_FIXTURE_FMU, "--interface-type", "cs", "--stop-time", "0.5"});
  ASSERT_EQ(archive.exitCode, 0) << archive.errors;
  const std::string resources = "fmuResourceLocation='file://" + folder + "/resources/'";
  for (const std::string& unit :
       {folder, folder + "/", folder + "/binaries/linux64/HostFixture.so"}) {
    std::vector<std::string> args{unit};
    args.insert(args.end(), run.begin(), run.end());
    RunResult r = runVexsim("unpacked_run", args);
    ASSERT_EQ(r.exitCode, 0) << unit << ": " << r.errors;
    EXPECT_EQ(r.header, archive.header) << unit;
    EXPECT_EQ(r.rows, archive.rows) << unit;
    EXPECT_NE(r.errors.find(resources), std::string::npos) << unit << ": " << r.errors;
  }

  // A folder is no more trusted than an archive: its library is found only
  // by the identifier, inside it.
  fs::remove(folder + "/binaries/linux64/HostFixture.so");
  RunResult missing = runVexsim("unpacked_missing_library", {folder});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.errors.find("the FMU folder '" + folder + "' has no binaries/linux64/HostFixture.so"),
            std::string::npos)
      << missing.errors;
}

// Each number is written with the fewest significant digits that read back
// to the same double: no shorter form (%.{p}g for a smaller p) does.
TEST(OutputNumbers, AreTheShortestThatReadBack) {
  RunResult r = runVexsim("shortest_numbers", {HOST_FIXTURE_FMU, "--interface-type", "me", "--output-interval",
                                               "0.1", "--output-variables", "x,v,tCross"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const std::string text = hosttest::readWholeFile(std::string(HOST_TEST_WORK_DIR) + "/shortest_numbers/out.csv");
  EXPECT_NE(text.find("\n0.1,"), std::string::npos) << "0.1 is written as 0.1";
  EXPECT_NE(text.find("\n0.30000000000000004,"), std::string::npos) << "3 * 0.1 keeps its 17 digits";
  size_t checked = 0;
  std::istringstream lines(text.substr(text.find('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& field : vexsim::splitCsvLine(line)) {
      const double value = std::strtod(field.c_str(), nullptr);
      // The significant digits: those of the mantissa without the zeros
      // that only place the point.
      std::string mantissa;
      for (char ch : field.substr(0, field.find('e')))
        if (ch >= '0' && ch <= '9') mantissa += ch;
      mantissa.erase(0, mantissa.find_first_not_of('0'));
      mantissa.erase(mantissa.find_last_not_of('0') + 1);
      const int digits = static_cast<int>(mantissa.size());
      for (int p = 1; p < digits; ++p) {
        char shorter[400];
        std::snprintf(shorter, sizeof shorter, "%.*g", p, value);
        EXPECT_NE(std::strtod(shorter, nullptr), value) << field << " could be written " << shorter;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 40u);
}

}  // namespace
