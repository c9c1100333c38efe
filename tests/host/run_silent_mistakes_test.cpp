// Mistakes that would run without a word, and what vexsim says about them
// before the run (or, for a start value, right after the initialisation):
// rows missing from an input file, a file in degrees Celsius without a
// frost, swapped columns, a start value the unit's initialisation replaces,
// differing start values for two names of one variable. Honest files and
// values alike are run, to see that they get no note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "numbers.h"
#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;
using hosttest::inputFile;
using hosttest::occurrences;

namespace {

// Rows of the fixture's input u = t every 0.125 s (exact in binary) over
// the times [from, to].
std::string rows(double from, double to) {
  std::string text;
  for (double t = from; t <= to; t += 0.125) text += vexsim::formatDouble(t) + "," + vexsim::formatDouble(t) + "\n";
  return text;
}

// Rows "t,0" every `step` seconds over the times [from, to].
std::string every(int step, int from, int to) {
  std::string text;
  for (int t = from; t <= to; t += step) text += std::to_string(t) + ",0\n";
  return text;
}

// An hourly profile held over each hour, written as two rows an hour (the
// hour's value, then the same a second before the next hour), over the
// hours [from, to), as "t,value".
std::string heldHours(int from, int to) {
  std::string text;
  for (int h = from; h < to; ++h)
    text += std::to_string(h * 3600) + "," + std::to_string(h) + "\n" + std::to_string(h * 3600 + 3599) + "," +
            std::to_string(h) + "\n";
  return text;
}

// A log at irregular times, i^2 * 37 mod 7200 s for i = 0..199 (167 times,
// 1 to 160 s apart), sorted, without those in (skipFrom, skipTo).
std::string irregularLog(int skipFrom = 0, int skipTo = 0) {
  std::vector<int> times;
  for (int i = 0; i < 200; ++i) times.push_back(i * i * 37 % 7200);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::string text;
  for (int t : times)
    if (t <= skipFrom || t >= skipTo) text += std::to_string(t) + ",0\n";
  return text;
}

// A profile written day by day, as "t,0": on each of the `days` of each
// of `weeks` weeks of `weekLength` days (day 0 starts at t = 0), a row
// every 900 s over 16 hours from the day's start, then none for the
// 8 hours of the night; the days not listed have no rows.
std::string dayProfile(int weeks, int weekLength, const std::vector<int>& days) {
  std::string text;
  for (int w = 0; w < weeks; ++w)
    for (int d : days)
      for (int t = 0; t <= 16 * 3600; t += 900) text += std::to_string((w * weekLength + d) * 86400 + t) + ",0\n";
  return text;
}

// Hourly rows "t,0" over each of `weeks` weeks' first `hours` hours: a
// week written up to Friday night, its weekend one interval.
std::string hoursEachWeek(int weeks, int hours) {
  std::string text;
  for (int w = 0; w < weeks; ++w)
    for (int h = 0; h <= hours; ++h) text += std::to_string(w * 604800 + h * 3600) + ",0\n";
  return text;
}

// A gap of more than ten typical row intervals is noted once, with its span,
// its lines and the count of the others, and the run goes on. The typical
// interval is that of the rows around the gap: the longer of the intervals
// just before and after it (rows at one time, a jump, pass over), so that a
// file whose rows grow sparser or denser (minutes, then hours) is told of no
// gap where its resolution changes, and at least the one a quarter of the
// ten intervals on either side reach, so that a held profile's long rows and
// an irregular log's scatter are no gaps, while missing rows among them, or
// two gaps side by side, still are. A file of fewer than ten intervals
// between rows at different times has none. Nor is a long interval that
// the file repeats at one period, three or more alike in a row (the nights
// of a day profile, the weekends of a work week), nor the one or two
// nights of a profile of two or three days, whose rows repeat a day on:
// that is the file's own way of writing its inputs, while holes, of other
// lengths or at other times, are still noted among them.
TEST(SilentMistakes, ALongGapInAnInputFileIsNoted) {
  struct Case {
    const char* tag;
    std::string rows;
    std::string note;  // after "input file '<path>' "; empty: none
  };
  std::string jumps;  // a jump at every row: half the neighbours share a time
  for (int k = 0; k <= 32; ++k)
    jumps += vexsim::formatDouble(k * 0.125) + ",0\n" + vexsim::formatDouble(k * 0.125) + ",1\n";
  const Case cases[] = {
      {"gap", rows(0, 1) + rows(2.375, 4),
       "has a gap of 1.375 s from t = 1 to 2.375 s (lines 10 and 11), at least 11 times its typical row interval of "
       "0.125 s: the inputs across it come from those two rows alone\n"},
      {"ten_intervals_long", rows(0, 1) + rows(2.25, 4), ""},
      {"two_gaps", rows(0, 1) + rows(2.375, 2.5) + rows(3.875, 4),
       "has a gap of 1.375 s from t = 1 to 2.375 s (lines 10 and 11), at least 11 times its typical row interval of "
       "0.125 s: the inputs across it come from those two rows alone; the file has one more such gap\n"},
      {"jump_at_every_row", jumps, ""},
      {"nine_intervals", rows(0, 1) + "4,9\n", ""},
      {"ten_intervals", rows(0, 1.125) + "4,10\n",
       "has a gap of 2.875 s from t = 1.125 to 4 s (lines 11 and 12), at least 23 times its typical row interval of "
       "0.125 s: the inputs across it come from those two rows alone\n"},
      // Every minute for two hours, then hourly for a day; three hourly
      // rows, then every minute: no row is missing.
      {"minutes_then_hours", every(60, 0, 7200) + every(3600, 10800, 86400), ""},
      {"hours_then_minutes", every(3600, 0, 7200) + every(60, 7260, 14400), ""},
      // Three days missing from hourly rows, in a file of hours alone and
      // in one that starts with minutes: measured against the hours.
      {"hole_in_hours", every(3600, 0, 86400) + every(3600, 345600, 432000),
       "has a gap of 259200 s from t = 86400 to 345600 s (lines 26 and 27), at least 72 times its typical row "
       "interval of 3600 s: the inputs across it come from those two rows alone\n"},
      {"minutes_then_hole_in_hours", every(60, 0, 7200) + every(3600, 10800, 86400) + every(3600, 345600, 432000),
       "has a gap of 259200 s from t = 86400 to 345600 s (lines 144 and 145), at least 72 times its typical row "
       "interval of 3600 s: the inputs across it come from those two rows alone\n"},
      // Two rows an hour, 3599 s and 1 s apart, over two days; and with
      // three days missing, measured against the hour's long interval.
      {"held_hours", heldHours(0, 48), ""},
      {"held_hours_hole", heldHours(0, 24) + heldHours(96, 144),
       "has a gap of 259201 s from t = 86399 to 345600 s (lines 49 and 50), at least 72 times its typical row "
       "interval of 3599 s: the inputs across it come from those two rows alone\n"},
      // Rows 1 to 160 s apart in no order (139 s after 8 s, before 5 s):
      // none missing, unless half an hour's rows go.
      {"irregular_log", irregularLog(), ""},
      {"irregular_log_hole", irregularLog(3000, 5000),
       "has a gap of 2016 s from t = 2997 to 5013 s (lines 73 and 74), at least 42 times its typical row interval "
       "of 48 s: the inputs across it come from those two rows alone\n"},
      // Days of 16 hours written every 15 minutes and nights of 8 hours as
      // one interval each; weekdays written hourly and weekends as one
      // interval; days on Monday, Tuesday, Thursday and Friday, whose
      // nights of one length lie 3 and 4 days apart and repeat weekly.
      {"day_profile", dayProfile(1, 4, {0, 1, 2, 3}), ""},
      {"work_week", hoursEachWeek(4, 120), ""},
      {"four_day_week", dayProfile(4, 7, {0, 1, 3, 4}), ""},
      // Profiles of two and three days, two weeks of a work week: one or two
      // nights (a weekend), the rows a day (a week) on the same; eight hours
      // missing from two days of 15-minute rows are no night, as the second
      // day's rows go on where the first day's stop.
      {"two_day_profile", dayProfile(1, 2, {0, 1}), ""},
      {"three_day_profile", dayProfile(1, 3, {0, 1, 2}), ""},
      {"two_work_weeks", hoursEachWeek(2, 120), ""},
      {"hours_missing_from_two_days", every(900, 0, 57600) + every(900, 86400, 172800),
       "has a gap of 28800 s from t = 57600 to 86400 s (lines 66 and 67), at least 32 times its typical row "
       "interval of 900 s: the inputs across it come from those two rows alone\n"},
      // A day missing from a day profile, of nine days and of five (the
      // hole named, not the night before it); three holes in hourly rows a
      // week apart, of three lengths; three of one length at uneven times.
      {"day_profile_missing_day", dayProfile(1, 9, {0, 1, 2, 3, 5, 6, 7, 8}),
       "has a gap of 115200 s from t = 316800 to 432000 s (lines 261 and 262), at least 128 times its typical row "
       "interval of 900 s: the inputs across it come from those two rows alone\n"},
      {"short_profile_missing_day", dayProfile(1, 5, {0, 1, 3, 4}),
       "has a gap of 115200 s from t = 144000 to 259200 s (lines 131 and 132), at least 128 times its typical row "
       "interval of 900 s: the inputs across it come from those two rows alone\n"},
      {"holes_of_three_lengths",
       every(3600, 0, 86400) + every(3600, 172800, 691200) + every(3600, 864000, 1296000) +
           every(3600, 1555200, 1814400),
       "has a gap of 86400 s from t = 86400 to 172800 s (lines 26 and 27), at least 24 times its typical row "
       "interval of 3600 s: the inputs across it come from those two rows alone; the file has 2 more such gaps\n"},
      {"holes_at_uneven_times",
       every(3600, 0, 86400) + every(3600, 172800, 432000) + every(3600, 518400, 1123200) +
           every(3600, 1209600, 1296000),
       "has a gap of 86400 s from t = 86400 to 172800 s (lines 26 and 27), at least 24 times its typical row "
       "interval of 3600 s: the inputs across it come from those two rows alone; the file has 2 more such gaps\n"},
      // Twenty minutes missing from the minutes, before the hours.
      {"hole_in_minutes", every(60, 0, 3600) + every(60, 4800, 7200) + every(3600, 10800, 86400),
       "has a gap of 1200 s from t = 3600 to 4800 s (lines 62 and 63), at least 20 times its typical row interval "
       "of 60 s: the inputs across it come from those two rows alone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = inputFile(std::string("gap_") + c.tag, "time,u\n" + c.rows);
    const RunResult r = runVexsim(std::string("gap_") + c.tag,
                                  {HOST_FIXTURE_FMU, "--stop-time", "4", "--input-file", path});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, c.note.empty() ? "" : "vexsim: input file '" + path + "' " + c.note);
  }

  // The year's weather with three days missing, as Korbisan2 gets it.
  std::ifstream year(PROJECT_DATA_DIR "/outdoor_temperature_year_hourly.csv");
  ASSERT_TRUE(year);
  std::string line, text;
  size_t lineNumber = 0, before = 0;
  for (size_t n = 1; std::getline(year, line); ++n) {
    const double t = n == 1 ? -1 : std::stod(line.substr(0, line.find(',')));
    if (t > 1080000 && t < 1339200) continue;
    ++lineNumber;
    if (t == 1080000) before = lineNumber;
    text += line + "\n";
  }
  ASSERT_GT(before, 0u);
  const std::string path = inputFile("gap_korbisan2", text);
  const RunResult r = runVexsim("gap_korbisan2", {KORBISAN2_FMU, "--stop-time", "3600", "--output-interval", "3600",
                                                  "--input-file", path});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(occurrences(r.errors, "vexsim: input file '" + path + "' has a gap of 259200 s from t = 1080000 to 1339200 s "
                                  "(lines " + std::to_string(before) + " and " + std::to_string(before + 1) +
                                  "), at least 72 times its typical row interval of 3600 s: the inputs across it "
                                  "come from those two rows alone\n"),
            1u)
      << r.errors;
}

// An input declared in K whose every value lies below 100 K is noted as
// probably in degrees Celsius, before the run; Korbisan2 then fails on its
// room air, as the note foretells.
TEST(SilentMistakes, AnInputInKelvinsWithAllValuesBelow100KIsNoted) {
  const std::string folder = hosttest::workFolder("celsius_files");
  const std::string inKelvins = hosttest::fixtureDescription(
      folder, {{"causality=\"input\" variability=\"continuous\"><Real start=\"0\"/>",
                "causality=\"input\" variability=\"continuous\"><Real start=\"0\" unit=\"K\"/>"}});
  struct Case {
    const char* tag;
    std::string rows;
    bool kelvins;      // u declared in K
    std::string note;  // after "input file '<path>': "; empty: none
  };
  const Case cases[] = {
      {"celsius", "0,5\n1,25\n2,99.5\n", true,
       "every value of 'u' lies below 100 K (from 5 to 99.5): they look like degrees Celsius; the unit takes 'u' in "
       "K (degrees Celsius + 273.15)\n"},
      {"one_at_100", "0,5\n1,100\n2,25\n", true, ""},
      {"kelvins", "0,270\n2,300\n", true, ""},
      {"no_unit", "0,5\n1,25\n2,99.5\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = inputFile(std::string("celsius_") + c.tag, "time,u\n" + c.rows);
    std::vector<std::string> args{HOST_FIXTURE_LIBRARY, "--input-file", path};
    if (c.kelvins) args.insert(args.end(), {"--model-description", inKelvins});
    const RunResult r = runVexsim(std::string("celsius_") + c.tag, args);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, c.note.empty() ? "" : "vexsim: input file '" + path + "': " + c.note);
  }

  const std::string summer = inputFile("celsius_korbisan2", "time,TDryBul\n0,18.3\n3600,17.2\n7200,21.5\n");
  const RunResult r = runVexsim("celsius_korbisan2", {KORBISAN2_FMU, "--stop-time", "7200", "--output-interval",
                                                      "3600", "--input-file", summer});
  EXPECT_EQ(r.exitCode, 1);
  const size_t note = r.errors.find("vexsim: input file '" + summer + "': every value of 'TDryBul' lies below 100 K "
                                    "(from 17.2 to 21.5): they look like degrees Celsius; the unit takes 'TDryBul' "
                                    "in K (degrees Celsius + 273.15)\n");
  ASSERT_NE(note, std::string::npos) << r.errors;
  EXPECT_LT(note, r.errors.find("vexsim: error: ")) << r.errors;
}

// A header that names the time in another column than the first is refused
// at the header, before any row: swapped columns with falling values would
// otherwise be told that time goes backwards, with rising ones that 'time'
// is no input of the unit.
TEST(SilentMistakes, AHeaderWithTheTimeNotFirstIsRefused) {
  struct Case {
    const char* tag;
    const char* unit;
    std::string text;
    std::string refusal;  // after "input file '<path>' "
  };
  const Case cases[] = {
      {"korbisan2_falling", KORBISAN2_FMU, "TDryBul,time\n275.15,0\n274.15,3600\n273.15,7200\n",
       "line 1: the header names 'time' as column 2"},
      {"korbisan2_rising", KORBISAN2_FMU, "TDryBul,time\n273.15,0\n274.15,3600\n",
       "line 1: the header names 'time' as column 2"},
      {"fixture_capital", HOST_FIXTURE_FMU, "# inputs\nu,mode,Time\n0,0,0\n1,1,1\n",
       "line 2: the header names 'Time' as column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string path = inputFile(std::string("header_") + c.tag, c.text);
    const RunResult r = runVexsim(std::string("header_") + c.tag, {c.unit, "--input-file", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "vexsim: error: input file '" + path + "' " + c.refusal +
                            ": the first column must be the time, then one column per input\n");
    EXPECT_TRUE(r.header.empty()) << "the run started";
  }
}

// A start value that the unit's initialisation replaces (Korbisan2's room
// temperature heaCap.T, which it computes from its air's start temperature
// vol.state_start.T) is noted once, with the value the run starts from; a
// start value the unit keeps is not.
TEST(SilentMistakes, AStartValueTheInitialisationReplacesIsNoted) {
  const std::vector<std::string> korbisan2{KORBISAN2_FMU, "--stop-time", "60", "--output-interval", "60",
                                           "--output-variables", "heaCap.T,vol.dynBal.medium.T"};
  std::vector<std::string> args = korbisan2;
  args.insert(args.end(), {"--start-value", "heaCap.T", "305", "--start-value", "heaCap.T", "310"});
  const RunResult replaced = runVexsim("replaced_korbisan2", args);
  ASSERT_EQ(replaced.exitCode, 0) << replaced.errors;
  const double start = replaced.value(0, "heaCap.T");
  EXPECT_NEAR(start, 293.15, 1e-9);
  EXPECT_EQ(occurrences(replaced.errors, "is replaced by the unit's initialisation"), 1u) << replaced.errors;
  EXPECT_NE(replaced.errors.find("vexsim: --start-value: 'heaCap.T' = 310 is replaced by the unit's initialisation, "
                                 "which computes it: it is " + vexsim::formatDouble(start) +
                                 " at t = 0 (set the parameters it comes from instead)\n"),
            std::string::npos)
      << replaced.errors;

  // The room's start temperature is its air's: heat capacitor and air start there.
  args = korbisan2;
  args.insert(args.end(), {"--start-value", "vol.state_start.T", "303.15"});
  const RunResult warm = runVexsim("replaced_korbisan2_air", args);
  ASSERT_EQ(warm.exitCode, 0) << warm.errors;
  EXPECT_EQ(warm.errors.find("vexsim:"), std::string::npos) << warm.errors;
  EXPECT_NEAR(warm.value(0, "heaCap.T"), 303.15, 1e-9);
  EXPECT_NEAR(warm.value(0, "vol.dynBal.medium.T"), 303.15, 1e-9);

  // The fixture takes its state x as given, in both interface types.
  for (const char* type : {"cs", "me"}) {
    const RunResult kept = runVexsim(std::string("replaced_fixture_") + type,
                                     {HOST_FIXTURE_FMU, "--interface-type", type, "--start-value", "x", "2"});
    ASSERT_EQ(kept.exitCode, 0) << kept.errors;
    EXPECT_EQ(kept.errors, "") << type;
    EXPECT_EQ(kept.value(0, "x"), 2) << type;
  }
}

// A start value the unit keeps is read back as the unit holds it, which may
// differ by a rounding or two (Korbisan2 reads the room's 293.15 back as
// 293.15000000000003) or in the sign of a zero: no note. One that differs
// by more is noted.
TEST(SilentMistakes, AStartValueReadBackWithinRoundingsIsNotNoted) {
  struct Case {
    const char* tag;
    const char* name;
    const char* value;
    std::string note;  // empty: none
  };
  const Case cases[] = {
      {"room_start", "heaCap.T", "293.15", ""},
      {"minus_zero", "timTab.table[1,2]", "-0", ""},
      {"beyond_roundings", "heaCap.T", "293.1501",
       "vexsim: --start-value: 'heaCap.T' = 293.1501 is replaced by the unit's initialisation, which computes it: it "
       "is 293.15000000000003 at t = 0 (set the parameters it comes from instead)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const RunResult r = runVexsim(std::string("kept_") + c.tag,
                                  {KORBISAN2_FMU, "--stop-time", "60", "--output-interval", "60",
                                   "--output-variables", "heaCap.T", "--start-value", c.name, c.value});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // The unit's own log goes to standard error too.
    EXPECT_EQ(occurrences(r.errors, "vexsim:"), c.note.empty() ? 0u : 1u) << r.errors;
    if (!c.note.empty()) {
      EXPECT_NE(r.errors.find(c.note), std::string::npos) << r.errors;
    }
  }
}

// Start values for two names of one variable (aliases: one type and value
// reference), which differ, are noted before the run, naming the one the
// unit got: the last set. The earlier is not told it was replaced by the
// initialisation. Values the same (a zero and its negative) are no mistake.
TEST(SilentMistakes, StartValuesForAliasesThatDifferAreNoted) {
  const std::string folder = hosttest::workFolder("alias_files");
  const std::string withAliases = hosttest::fixtureDescription(
      folder, {{"</ModelVariables>",
                "<ScalarVariable name=\"xAlias\" valueReference=\"0\" causality=\"local\" variability=\"continuous\" "
                "initial=\"exact\"><Real start=\"1\"/></ScalarVariable>"
                "<ScalarVariable name=\"xAlias2\" valueReference=\"0\" causality=\"local\" variability=\"continuous\" "
                "initial=\"exact\"><Real start=\"1\"/></ScalarVariable>"
                "<ScalarVariable name=\"counterInit\" valueReference=\"1\" causality=\"parameter\" "
                "variability=\"fixed\"><Integer start=\"0\"/></ScalarVariable></ModelVariables>"}});
  struct Case {
    const char* tag;
    std::vector<std::string> given;  // name, value, name, value, ...
    double x;                        // at t = 0
    std::string errors;
  };
  const std::string alias = "vexsim: --start-value: ";
  const Case cases[] = {
      {"differ", {"x", "2", "xAlias", "3"}, 3,
       alias + "'x' = 2 and 'xAlias' = 3 are names of one variable of the unit (value reference 0), set in that "
               "order: the unit got the last, 'xAlias' = 3\n"},
      {"same", {"x", "2", "xAlias", "2"}, 2, ""},
      {"zeros", {"xAlias", "-0", "x", "0"}, 0, ""},
      {"name_again", {"xAlias", "3", "x", "2", "xAlias", "5"}, 5,
       alias + "'xAlias' is given twice; the last value, '5', is taken\n" + alias +
           "'x' = 2 and 'xAlias' = 5 are names of one variable of the unit (value reference 0), set in that order: "
           "the unit got the last, 'xAlias' = 5\n"},
      // Three names: the note names the one set last, whichever it is.
      {"three_names", {"x", "2", "xAlias", "3", "xAlias2", "4"}, 4,
       alias + "'x' = 2, 'xAlias' = 3 and 'xAlias2' = 4 are names of one variable of the unit (value reference 0), "
               "set in that order: the unit got the last, 'xAlias2' = 4\n"},
      {"three_names_one_again", {"x", "2", "xAlias2", "4", "xAlias", "3", "xAlias2", "4"}, 4,
       alias + "'xAlias2' is given twice; the last value, '4', is taken\n" + alias +
           "'x' = 2, 'xAlias' = 3 and 'xAlias2' = 4 are names of one variable of the unit (value reference 0), set "
           "in that order: the unit got the last, 'xAlias2' = 4\n"},
      {"three_names_last_first", {"xAlias2", "4", "xAlias", "3", "x", "2"}, 2,
       alias + "'xAlias2' = 4, 'xAlias' = 3 and 'x' = 2 are names of one variable of the unit (value reference 0), "
               "set in that order: the unit got the last, 'x' = 2\n"},
      {"integer", {"counterStart", "1", "counterInit", "2"}, 1,
       alias + "'counterStart' = 1 and 'counterInit' = 2 are names of one variable of the unit (value reference 1), "
               "set in that order: the unit got the last, 'counterInit' = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> args{HOST_FIXTURE_LIBRARY, "--model-description", withAliases};
    for (size_t i = 0; i + 1 < c.given.size(); i += 2)
      args.insert(args.end(), {"--start-value", c.given[i], c.given[i + 1]});
    const RunResult r = runVexsim(std::string("alias_") + c.tag, args);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.value(0, "x"), c.x);
  }
}

}  // namespace
