// What vexsim tells a user who made a mistake: the nearest names to a
// misspelt one, under the option typed; a name given twice; an input value
// the unit's description rules out, before the run, with its line and time;
// a time column of dates or hours; --help and --version that could not be
// written; fmusim's --solver.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numbers.h"
#include "run_helpers.h"
#include "zip_maker.h"

using hosttest::RunResult;
using hosttest::runVexsim;
using hosttest::inputFile;
using hosttest::occurrences;

namespace {

// A misspelt name is refused under the option it was typed with, with the
// unit's nearest names; a name near none gets no guess.
TEST(UserMistakes, AMisspeltNameGetsTheNearestNames) {
  const std::string wrongCase = inputFile("misspelt_column", "time,U\n0,1\n");
  struct Case {
    const char* tag;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"output_variable", {"--output-variable", "x", "--output-variable", "crosings"}, 2,
       "vexsim: --output-variable: unknown variable 'crosings'; did you mean 'crossings'?\n"},
      {"output_variables", {"--output-variables", "x,tcross"}, 2,
       "vexsim: --output-variables: unknown variable 'tcross'; did you mean 'tCross'?\n"},
      {"start_value", {"--start-value", "failat", "1"}, 2,
       "vexsim: --start-value: unknown variable 'failat'; did you mean 'failAt'?\n"},
      {"ties", {"--output-variable", "w"}, 2,
       "vexsim: --output-variable: unknown variable 'w'; did you mean 'x', 'v' or 'k'?\n"},
      {"input_column", {"--input-file", wrongCase}, 1,
       "vexsim: error: --input-file: unknown variable 'U' (the unit's inputs: 'u', 'mode'); did you mean 'u'?\n"},
      {"far_from_all", {"--output-variable", "roomTemperature"}, 2,
       "vexsim: --output-variable: unknown variable 'roomTemperature'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{HOST_FIXTURE_FMU};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runVexsim(std::string("misspelt_") + c.tag, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.tag << ": " << r.errors;
    EXPECT_EQ(r.errors.find(c.message), 0u) << c.tag << ": " << r.errors;
    EXPECT_TRUE(r.rows.empty()) << c.tag;
  }
}

// A variable named twice gets a column each time, as given, with a note on
// stderr, once per name.
TEST(UserMistakes, ANameGivenTwiceIsNoted) {
  const RunResult r = runVexsim("named_twice", {HOST_FIXTURE_FMU, "--output-variable", "x", "--output-variables",
                                                "v,x", "--output-variable", "x", "--start-value", "k", "2",
                                                "--start-value", "k", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.header, (std::vector<std::string>{"time", "x", "v", "x", "x"}));
  EXPECT_EQ(r.value(1, "x"), r.rows[1][4]);
  EXPECT_EQ(r.errors, "vexsim: --output-variables: 'x' is given 3 times; it is recorded in a column each time\n"
                      "vexsim: --start-value: 'k' is given twice; the last value, '3', is taken\n");
}

// fmusim's --solver: cvode, the integrator vexsim's Model Exchange has,
// runs as without it; another is refused before anything runs.
TEST(UserMistakes, SolverCvodeIsTakenAndAnotherRefused) {
  const std::vector<std::string> me{HOST_FIXTURE_FMU, "--interface-type", "me"};
  const RunResult plain = runVexsim("solver_none", me);
  std::vector<std::string> args = me;
  args.insert(args.end(), {"--solver", "cvode"});
  const RunResult cvode = runVexsim("solver_cvode", args);
  ASSERT_EQ(cvode.exitCode, 0) << cvode.errors;
  EXPECT_EQ(cvode.rows, plain.rows);
  args.back() = "euler";
  const RunResult euler = runVexsim("solver_euler", args);
  EXPECT_EQ(euler.exitCode, 2);
  EXPECT_EQ(euler.errors.find("vexsim: option --solver: vexsim integrates Model Exchange with CVODE only "
                              "('cvode'), not 'euler'\n"),
            0u)
      << euler.errors;
}

// Help and version texts that cannot be written (a full disk) end vexsim
// with status 1 and a message, as results that cannot be written do; -h is
// --help.
TEST(UserMistakes, HelpAndVersionThatCannotBeWrittenFail) {
  const std::string folder = hosttest::workFolder("help_unwritten");
  auto run = [&](const std::string& option, const std::string& output) {
    const std::string command = std::string("'") + VEXSIM_EXE + "' " + option + " >" + output + " 2>'" + folder +
                                "/stderr.txt'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("--help", "'" + folder + "/help.txt'"), 0);
  const std::string help = hosttest::readWholeFile(folder + "/help.txt");
  EXPECT_NE(help.find("--solver cvode"), std::string::npos);
  ASSERT_EQ(run("-h", "'" + folder + "/h.txt'"), 0);
  EXPECT_EQ(hosttest::readWholeFile(folder + "/h.txt"), help);
  struct Case {
    const char* option;
    const char* message;
  };
  for (const Case& c : {Case{"--help", "vexsim: error: cannot write the help text to standard output: "},
                        Case{"-h", "vexsim: error: cannot write the help text to standard output: "},
                        Case{"--version", "vexsim: error: cannot write the version to standard output: "}}) {
    EXPECT_EQ(run(c.option, "/dev/full"), 1) << c.option;
    EXPECT_EQ(hosttest::readWholeFile(folder + "/stderr.txt").find(c.message), 0u)
        << c.option << ": " << hosttest::readWholeFile(folder + "/stderr.txt");
  }
}

// Values the unit's description rules out for an input are refused before
// the run, naming the file's line, the time, the value and the bound; the
// values between rows are interpolated, so rows inside the bounds pass.
TEST(UserMistakes, InputValuesOutsideTheDeclaredBoundsAreRefusedBeforeTheRun) {
  const std::vector<std::pair<std::string, std::string>> bounds{{"causality=\"input\" variability=\"continuous\"><Real start=\"0\"/>",
                                "causality=\"input\" variability=\"continuous\"><Real start=\"0\" min=\"-1\" "
                                "max=\"2.5\"/>"},
                               {"causality=\"input\" variability=\"discrete\"><Integer start=\"0\"/>",
                                "causality=\"input\" variability=\"discrete\"><Integer start=\"0\" min=\"0\" "
                                "max=\"3\"/>"}};
  struct Case {
    const char* tag;
    const char* text;
    std::string message;  // after "input file '<path>' "; empty: the run goes on
  };
  const Case cases[] = {
      {"inside", "time,u,mode\n0,-1,0\n1,2.5,3\n2,0,3\n", ""},
      {"below", "time,u,mode\n0,0,0\n# a gap\n0.5,-1.5,1\n2,0,3\n",
       "line 4: 'u' = -1.5 at t = 0.5 s is below the minimum -1 the unit declares for it\n"},
      {"above", "time,u,mode\n0,0,0\n1,2.5,0\n1,2.75,0\n", "line 4: 'u' = 2.75 at t = 1 s is above the maximum 2.5 "
                                                             "the unit declares for it\n"},
      {"integer", "time,u,mode\n0,0,0\n1,0,4\n",
       "line 3: 'mode' = 4 at t = 1 s is above the maximum 3 the unit declares for it\n"},
  };
  for (const Case& c : cases) {
    const std::string folder = hosttest::workFolder(std::string("bounds_") + c.tag + "_files");
    const std::string input = folder + "/input.csv";
    hosttest::writeFile(input, c.text);
    const RunResult r = runVexsim(std::string("bounds_") + c.tag,
                                  {HOST_FIXTURE_LIBRARY, "--model-description",
                                   hosttest::fixtureDescription(folder, bounds), "--input-file", input});
    if (c.message.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.tag << ": " << r.errors;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.tag;
    EXPECT_EQ(r.errors, "vexsim: error: input file '" + input + "' " + c.message) << c.tag;
    EXPECT_TRUE(r.header.empty()) << c.tag << ": the run started";
  }
}

// A start value outside the bounds the description declares is refused as
// the input file's values are, but as a command-line error: a temperature
// in degrees Celsius for kelvins (Vantrel's ambient temperature, which ran
// with its heat capacitor at 10.7 K; Korbisan2's outdoor air, which failed
// at 54 s on the room air) is named with its value and bound before
// anything runs. A value at a bound is taken.
TEST(UserMistakes, StartValuesOutsideTheDeclaredBoundsAreRefused) {
  const std::string folder = hosttest::workFolder("start_bounds_files");
  const std::string bounded = hosttest::fixtureDescription(
      folder, {{"name=\"k\" valueReference=\"4\" causality=\"parameter\" variability=\"fixed\"><Real start=\"1\"/>",
                "name=\"k\" valueReference=\"4\" causality=\"parameter\" variability=\"fixed\"><Real start=\"1\" "
                "min=\"0\" max=\"10\"/>"},
               {"name=\"counterStart\" valueReference=\"1\" causality=\"parameter\" variability=\"fixed\"><Integer "
                "start=\"0\"/>",
                "name=\"counterStart\" valueReference=\"1\" causality=\"parameter\" variability=\"fixed\"><Integer "
                "start=\"0\" min=\"0\" max=\"3\"/>"}});
  const std::vector<std::string> fixture{HOST_FIXTURE_LIBRARY, "--model-description", bounded};
  const std::string kelvin = " (in K: degrees Celsius + 273.15)";
  struct Case {
    const char* tag;
    std::vector<std::string> unit;
    std::string name, value;
    std::string refusal;  // after "vexsim: --start-value: "; empty: the run goes on
  };
  const Case cases[] = {
      {"vantrel", {VANTREL_FMU, "--stop-time", "0.01"}, "TAmb", "-10",
       "'TAmb' = -10 is below the minimum 0 the unit declares for it" + kelvin},
      {"vantrel_kelvin", {VANTREL_FMU, "--stop-time", "0.01"}, "TAmb", "263.15", ""},
      {"korbisan2", {KORBISAN2_FMU, "--stop-time", "60"}, "TDryBul", "-5",
       "'TDryBul' = -5 is below the minimum 0 the unit declares for it" + kelvin},
      {"fixture_below", fixture, "k", "-0.5", "'k' = -0.5 is below the minimum 0 the unit declares for it"},
      {"fixture_above", fixture, "k", "1e3", "'k' = 1000 is above the maximum 10 the unit declares for it"},
      {"fixture_at_bound", fixture, "k", "10", ""},
      {"fixture_integer", fixture, "counterStart", "4",
       "'counterStart' = 4 is above the maximum 3 the unit declares for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> args = c.unit;
    args.insert(args.end(), {"--start-value", c.name, c.value});
    const RunResult r = runVexsim(std::string("start_bounds_") + c.tag, args);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.errors;
      EXPECT_FALSE(r.rows.empty());
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.errors;
    EXPECT_EQ(r.errors, "vexsim: --start-value: " + c.refusal + "\nTry 'vexsim --help' for the options.\n");
    EXPECT_TRUE(r.header.empty()) << "the run started";
  }
}

// What the input file makes of the command line and of itself is said
// before the run: a start value of an input the file sets is not used (the
// file sets it from the start), and of three or more rows at one time only
// the first and the last act, which the run without the rows between shows.
TEST(UserMistakes, AStartValueTheFileSetsAndRowsThatNeverActAreNoted) {
  struct Case {
    const char* tag;
    std::string text;
    std::string withoutIdleRows;  // the same file without the rows that never act
    std::vector<std::string> args;
    std::vector<std::string> notes;  // "<path>" stands for the file's path
  };
  const std::string fileSets = "' is an input, which the input file '<path>' sets from the start: the value '";
  const Case cases[] = {
      {"three_rows", "time,u,mode\n0,0,0\n0.55,1,0\n0.55,7,3\n0.55,2,1\n2,3,1\n",
       "time,u,mode\n0,0,0\n0.55,1,0\n0.55,2,1\n2,3,1\n", {},
       {"vexsim: input file '<path>' has 3 rows at t = 0.55 s (lines 3 to 5): the inputs jump there from the first to "
        "the last, and the rows between never act\n"}},
      {"three_times", "time,u\n# a block pasted twice\n0,0\n1,1\n1,1\n1,1\n1.5,2\n1.5,1\n1.5,3\n1.5,2\n2,2\n2,2\n2,2\n",
       "time,u\n0,0\n1,1\n1,1\n1.5,2\n1.5,2\n2,2\n2,2\n", {},
       {"vexsim: input file '<path>' has 3 rows at t = 1 s (lines 4 to 6): the inputs jump there from the first to "
        "the last, and the rows between never act; 2 more times in the file have three rows or more\n"}},
      {"start_values", "time,u,mode\n0,0.5,1\n2,1,2\n", "", {"--start-value", "u", "5", "--start-value", "k", "2",
        "--start-value", "mode", "3", "--start-value", "u", "6"},
       {"vexsim: --start-value: 'u' is given twice; the last value, '6', is taken\n",
        "vexsim: --start-value: 'mode" + fileSets + "3' given for it is not used\n",
        "vexsim: --start-value: 'u" + fileSets + "6' given for it is not used\n"}},
      {"nothing_to_say", "time,u,mode\n0,0.5,1\n1,1,1\n1,2,2\n2,1,2\n", "", {"--start-value", "k", "2"}, {}},
  };
  for (const Case& c : cases) {
    const std::string path = inputFile(std::string("notes_") + c.tag, c.text);
    const std::string plain = c.withoutIdleRows.empty() ? "" : inputFile(std::string("notes_plain_") + c.tag,
                                                                          c.withoutIdleRows);
    for (const char* type : {"cs", "me"}) {
      SCOPED_TRACE(std::string(c.tag) + " " + type);
      std::vector<std::string> args{HOST_FIXTURE_FMU, "--interface-type", type, "--input-file", path};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = runVexsim(std::string("notes_") + c.tag + "_" + type, args);
      ASSERT_EQ(r.exitCode, 0) << r.errors;
      std::string notes;
      for (std::string note : c.notes) {
        for (size_t at = note.find("<path>"); at != std::string::npos; at = note.find("<path>"))
          note.replace(at, 6, path);
        notes += note;
      }
      EXPECT_EQ(r.errors, notes);
      if (plain.empty()) continue;
      args[4] = plain;
      const RunResult p = runVexsim(std::string("notes_plain_") + c.tag + "_" + type, args);
      ASSERT_EQ(p.exitCode, 0) << p.errors;
      EXPECT_EQ(p.errors, "");
      EXPECT_EQ(r.rows, p.rows);
    }
  }
}

// Korbisan2 declares its outdoor temperature in K from 0: a placeholder for
// a missing value in the year's weather, and a day's weather in degrees
// Celsius, are refused before the run at their row.
TEST(UserMistakes, Korbisan2RefusesWeatherBelowAbsoluteZero) {
  std::ifstream year(PROJECT_DATA_DIR "/outdoor_temperature_year_hourly.csv");
  std::ifstream day(PROJECT_DATA_DIR "/outdoor_temperature_day1_60s.csv");
  ASSERT_TRUE(year && day);
  std::string line, placeholder, celsius;
  size_t placeholderLine = 0, celsiusLine = 0;
  double firstCelsius = 0;
  for (size_t n = 1; std::getline(year, line); ++n) {
    // The file writes its times in the shortest form: 1.08e+06.
    if (n > 1 && std::stod(line.substr(0, line.find(','))) == 1080000) {
      line = "1080000,-999";
      placeholderLine = n;
    }
    placeholder += line + "\n";
  }
  for (size_t n = 1; std::getline(day, line); ++n) {
    const size_t comma = line.find(',');
    if (n == 1 || comma == std::string::npos) {
      celsius += line + "\n";
      continue;
    }
    const double kelvin = std::stod(line.substr(comma + 1));
    if (celsiusLine == 0 && kelvin - 273.15 < 0) {
      celsiusLine = n;
      firstCelsius = kelvin - 273.15;
    }
    celsius += line.substr(0, comma + 1) + vexsim::formatDouble(kelvin - 273.15) + "\n";
  }
  ASSERT_GT(placeholderLine, 0u);
  ASSERT_GT(celsiusLine, 0u);
  struct Case {
    const char* tag;
    std::string text;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"placeholder", placeholder, {"--stop-time", "31532400", "--output-interval", "3600"},
       "line " + std::to_string(placeholderLine) + ": 'TDryBul' = -999 at t = 1080000 s is below the minimum 0"},
      {"celsius", celsius, {},
       "line " + std::to_string(celsiusLine) + ": 'TDryBul' = " + vexsim::formatDouble(firstCelsius)},
  };
  for (const Case& c : cases) {
    const std::string input = inputFile(std::string("korbisan2_") + c.tag, c.text);
    std::vector<std::string> args{KORBISAN2_FMU, "--input-file", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runVexsim(std::string("korbisan2_") + c.tag, args);
    EXPECT_EQ(r.exitCode, 1) << c.tag;
    EXPECT_EQ(r.errors.find("vexsim: error: input file '" + input + "' " + c.message), 0u) << c.tag << ": " << r.errors;
    EXPECT_NE(r.errors.find("the unit declares for it (in K: degrees Celsius + 273.15)\n"), std::string::npos)
        << r.errors;
    EXPECT_TRUE(r.header.empty()) << c.tag << ": the run started";
  }
}

// A time column of dates is refused saying what time is; one of hours (a row
// every second, far short of the run) is only suspected: said, and the run
// goes on, as a file with a row every second may be meant.
TEST(UserMistakes, ATimeColumnOfDatesOrHoursIsToldWhatTimeIs) {
  const std::string what = "the time column holds the unit's time in seconds (for Korbisan2 seconds from "
                           "1 January 2017 00:00), not dates, times of day or hours\n";
  const std::string dates = inputFile("dates", "time,u\n2017-01-01 00:00,1\n2017-01-01 01:00,2\n");
  const RunResult date = runVexsim("time_dates", {HOST_FIXTURE_FMU, "--input-file", dates});
  EXPECT_EQ(date.exitCode, 1);
  EXPECT_EQ(date.errors, "vexsim: error: input file '" + dates + "' line 2: the time '2017-01-01 00:00' is a date or "
                         "a time of day; " + what);

  const std::string hours = inputFile("hours", "time,u\n0,1\n1,2\n2,3\n3,2\n");
  struct Case {
    const char* stopTime;
    bool suspected;
  };
  for (const Case& c : {Case{"1000", true}, Case{"180", false}, Case{"2", false}}) {
    const RunResult r = runVexsim(std::string("time_hours_") + c.stopTime,
                                  {HOST_FIXTURE_FMU, "--input-file", hours, "--stop-time", c.stopTime});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::string note = "vexsim: input file '" + hours + "' has a row every second up to 3 s, and the run goes to " +
                             c.stopTime + " s: if its times are hours, give them in seconds (hours x 3600); " + what;
    EXPECT_EQ(occurrences(r.errors, note), c.suspected ? 1u : 0u) << c.stopTime << ": " << r.errors;
    EXPECT_EQ(occurrences(r.errors, "hours x 3600"), c.suspected ? 1u : 0u) << c.stopTime << ": " << r.errors;
  }
  // Rows an hour apart are in seconds already.
  const std::string seconds = inputFile("seconds", "time,u\n0,1\n3600,2\n7200,3\n");
  const RunResult r = runVexsim("time_seconds", {HOST_FIXTURE_FMU, "--input-file", seconds, "--stop-time", "1e6",
                                                 "--output-interval", "1e4"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.errors.find("hours"), std::string::npos) << r.errors;
}

}  // namespace
