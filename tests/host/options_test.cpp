#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vexsim::InterfaceType;
using vexsim::parseOptions;
using vexsim::UsageError;

namespace {

TEST(Options, ReadsEveryOption) {
  vexsim::Options o = parseOptions(
      {"--interface-type", "me", "--start-time", "-1", "--stop-time=3", "--tolerance", "1e-8",
       "--output-interval", "0.5", "--start-value", "a.b", "-2", "--start-value", "s", "x y",
       "--input-file", "in.csv", "--output-file", "out.csv", "--output-variables", "p,q[1,2],r",
       "--model-description", "md.xml", "--log-fmi", "--statistics", "--max-rows", "5e6", "unit.fmu"});
  EXPECT_EQ(o.unitPath, "unit.fmu");
  EXPECT_EQ(o.interfaceType, InterfaceType::ModelExchange);
  EXPECT_EQ(o.startTime, -1.0);
  EXPECT_EQ(o.stopTime, 3.0);
  EXPECT_EQ(o.tolerance, 1e-8);
  EXPECT_EQ(o.outputInterval, 0.5);
  ASSERT_EQ(o.startValues.size(), 2u);
  EXPECT_EQ(o.startValues[0].name, "a.b");
  EXPECT_EQ(o.startValues[0].value, "-2");
  EXPECT_EQ(o.startValues[1].value, "x y");
  EXPECT_EQ(o.inputFile, "in.csv");
  EXPECT_EQ(o.outputFile, "out.csv");
  EXPECT_EQ(o.outputVariables, (std::vector<std::string>{"p", "q[1,2]", "r"}));
  EXPECT_EQ(o.modelDescriptionFile, "md.xml");
  EXPECT_TRUE(o.loggingOn);
  EXPECT_TRUE(o.traceCalls);
  EXPECT_TRUE(o.statistics);
  EXPECT_EQ(o.maxRows, 5000000);
}

// What a user of fmusim types by habit means the same here: one name per
// --output-variable (commas and all), the unit's log with --logging-on, the
// trace of calls with --log-fmi-calls; --log-fmi gives both, the trace
// fmusim's users expect and the unit's log vexsim gave before.
TEST(Options, TakesFmusimsSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> outputVariables;
    bool loggingOn, traceCalls;
  };
  const Case cases[] = {
      {{"--output-variable", "a", "--output-variable=m[1,2]", "u.fmu"},
       std::vector<std::string>{"a", "m[1,2]"}, false, false},
      {{"--output-variable", "a", "--output-variables", "b,c", "--output-variable", "d", "u.fmu"},
       std::vector<std::string>{"a", "b", "c", "d"}, false, false},
      {{"--logging-on", "u.fmu"}, std::nullopt, true, false},
      {{"--log-fmi-calls", "u.fmu"}, std::nullopt, false, true},
      {{"--log-fmi", "u.fmu"}, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    const vexsim::Options o = parseOptions(c.args);
    EXPECT_EQ(o.outputVariables, c.outputVariables) << c.args[0];
    EXPECT_EQ(o.loggingOn, c.loggingOn) << c.args[0];
    EXPECT_EQ(o.traceCalls, c.traceCalls) << c.args[0];
  }
  EXPECT_THROW(parseOptions({"--output-variable=", "u.fmu"}), UsageError);
  EXPECT_THROW(parseOptions({"--log-fmi-calls=yes", "u.fmu"}), UsageError);
}

// fmusim's -h is --help; its --solver names the integrator of Model
// Exchange, which in vexsim is CVODE alone: naming it is taken, naming
// another is refused rather than run with CVODE in its place.
TEST(Options, TakesFmusimsHelpAndSolver) {
  EXPECT_TRUE(parseOptions({"-h"}).help);
  EXPECT_TRUE(parseOptions({"u.fmu", "-h"}).help);
  EXPECT_EQ(parseOptions({"--", "-h"}).unitPath, "-h");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--solver", "cvode", "u.fmu"}, std::vector<std::string>{"--solver=cvode", "u.fmu"}})
    EXPECT_EQ(parseOptions(args).unitPath, "u.fmu") << args[0];
  for (const char* solver : {"euler", "CVODE", ""}) {
    try {
      parseOptions({"--solver", solver, "u.fmu"});
      ADD_FAILURE() << "accepted --solver '" << solver << "'";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("option --solver: vexsim integrates Model Exchange with CVODE "
                                                   "only ('cvode'), not '") + solver + "'");
    }
  }
  EXPECT_THROW(parseOptions({"u.fmu", "--solver"}), UsageError);
}

// A name given more than once is taken as given (a column each time, each
// start value set in order), and noted once, naming the option it came with
// the second time and, for a start value, the value that holds.
TEST(Options, NoteNamesGivenTwice) {
  const vexsim::Options o = parseOptions({"--output-variable", "a", "--output-variables", "b,a,c", "--output-variable",
                                          "b", "--output-variable", "a", "--start-value", "k", "1", "--start-value",
                                          "k", "2", "u.fmu"});
  EXPECT_EQ(o.outputVariables, (std::vector<std::string>{"a", "b", "a", "c", "b", "a"}));
  EXPECT_EQ(o.outputVariableOptions,
            (std::vector<std::string>{"--output-variable", "--output-variables", "--output-variables",
                                      "--output-variables", "--output-variable", "--output-variable"}));
  EXPECT_EQ(o.notes,
            (std::vector<std::string>{"--output-variables: 'a' is given 3 times; it is recorded in a column each time",
                                      "--output-variable: 'b' is given twice; it is recorded in a column each time",
                                      "--start-value: 'k' is given twice; the last value, '2', is taken"}));
  ASSERT_EQ(o.startValues.size(), 2u);
  EXPECT_EQ(o.startValues[1].value, "2");
  EXPECT_EQ(parseOptions({"--output-variables", "a,b", "--start-value", "a", "1", "u.fmu"}).notes,
            std::vector<std::string>{});
}

TEST(Options, LeavesUnsetValuesToTheModelDescription) {
  vexsim::Options o = parseOptions({"unit.so"});
  EXPECT_FALSE(o.interfaceType);
  EXPECT_FALSE(o.startTime);
  EXPECT_FALSE(o.stopTime);
  EXPECT_FALSE(o.tolerance);
  EXPECT_FALSE(o.outputInterval);
  EXPECT_FALSE(o.outputVariables);
  EXPECT_TRUE(o.outputFile.empty());
  EXPECT_FALSE(o.loggingOn);
  EXPECT_FALSE(o.traceCalls);
  EXPECT_FALSE(o.version);
  EXPECT_FALSE(o.statistics);
  EXPECT_EQ(o.maxRows, 1000000);
}

// Every option that takes a Real number reads what strtod reads, the same
// way: hexadecimal and subnormal numbers are taken, a number that would
// round to 0 or to infinity is refused.
TEST(Options, ReadTheirNumbersAsStrtodDoes) {
  struct Case {
    const char* text;
    double value;  // 0: refused
  };
  const Case cases[] = {{"0x1p-1074", 0x1p-1074}, {"4.9406564584124654e-324", 0x1p-1074},
                        {" 0X1.8P1 ", 3.0},        {"+0x10", 16.0},
                        {"2.5e-310", 2.5e-310},    {"1e-400", 0},
                        {"0x1p1024", 0},           {"0x", 0},
                        {"nan", 0},                {"1,5", 0}};
  for (const char* option : {"--start-time", "--stop-time", "--tolerance", "--output-interval"}) {
    for (const Case& c : cases) {
      const std::vector<std::string> args{"u.fmu", option, c.text};
      if (c.value == 0) {
        EXPECT_THROW(parseOptions(args), UsageError) << option << " " << c.text;
        continue;
      }
      const vexsim::Options o = parseOptions(args);
      const std::string name = option;
      const std::optional<double>& read = name == "--start-time"  ? o.startTime
                                          : name == "--stop-time" ? o.stopTime
                                          : name == "--tolerance" ? o.tolerance
                                                                  : o.outputInterval;
      EXPECT_EQ(read, c.value) << option << " " << c.text;
    }
  }
}

TEST(Options, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"u.fmu", "--stop-time"}, "option --stop-time needs a value"},
      {{"u.fmu", "--stop-time", "soon"}, "needs a finite number, got 'soon'"},
      {{"u.fmu", "--stop-time", "inf"}, "needs a finite number"},
      {{"u.fmu", "--tolerance", "0"}, "--tolerance needs a positive number"},
      {{"u.fmu", "--output-interval", "-1"}, "--output-interval needs a positive number"},
      {{"u.fmu", "--start-value", "x"}, "--start-value needs a NAME and a VALUE"},
      {{"u.fmu", "--start-value=x", "1"}, "takes NAME VALUE"},
      {{"u.fmu", "--log-fmi=yes"}, "option --log-fmi takes no value"},
      {{"u.fmu", "--statistics=1"}, "option --statistics takes no value"},
      {{"u.fmu", "--interface-type", "ME"}, "needs 'me' or 'cs'"},
      {{"u.fmu", "v.fmu"}, "more than one unit given"},
      {{"u.fmu", "-x"}, "unknown option '-x'"},
      {{"u.fmu", "--output-variables", "a,,b"}, "empty name in variable list"},
      {{}, "no unit given"},
      {{"u.fmu", "--start-time", "2", "--stop-time", "1"}, "the stop time is before the start time"},
      {{"u.fmu", "--max-rows", "0"}, "--max-rows needs a whole number from 1 to 9007199254740992"},
      {{"u.fmu", "--max-rows", "-3"}, "--max-rows needs a whole number"},
      {{"u.fmu", "--max-rows", "1e16"}, "--max-rows needs a whole number"},
      {{"u.fmu", "--max-rows", "many"}, "got 'many'"},
      {{"u.fmu", "--max-unpacked-bytes", "0"}, "--max-unpacked-bytes needs a whole number of bytes"},
      {{"u.fmu", "--max-unpacked-bytes", "-1"}, "--max-unpacked-bytes needs a whole number of bytes"},
      {{"u.fmu", "--max-unpacked-bytes", "1.5G"}, "got '1.5G'"},
      {{"u.fmu", "--max-unpacked-bytes", "4T"}, "got '4T'"},
      {{"u.fmu", "--max-unpacked-bytes", "99999999999G"}, "got '99999999999G'"},
      {{"u.fmu", "--max-unpacked-entries", "0"}, "--max-unpacked-entries needs a whole number"},
      {{"u.fmu", "--max-unpacked-entries", "3x"}, "got '3x'"},
      {{"u.fmu", "--max-csv-line-bytes", "0"}, "--max-csv-line-bytes needs a whole number of bytes"},
      {{"u.fmu", "--max-csv-line-bytes", "2.5M"}, "got '2.5M'"},
  };
  for (const Case& c : cases) {
    try {
      parseOptions(c.args);
      ADD_FAILURE() << "accepted, expected: " << c.message;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The row limit is read as an integer: 2^53 + 1 is refused, not rounded to
// 2^53 on its way through a double; an exponent is taken exactly.
TEST(Options, ReadsTheRowLimitAsAnInteger) {
  struct Case {
    const char* text;
    long long rows;  // 0: refused
  };
  const Case cases[] = {
      {"1", 1},
      {"5e6", 5000000},
      {"5E06", 5000000},
      {"9007199254740992", 9007199254740992LL},
      {"9007199254740993", 0},
      {"9007199254740999", 0},
      {"90071992547409920", 0},
      {"900719925474099e1", 9007199254740990LL},
      {"9007199254740993e0", 0},
      {"1e16", 0},
      {"0e5", 0},
      {"1e999999999999999999", 0},
      {"99999999999999999999999999", 0},
      {"1.5e3", 0},
      {"1e", 0},
      {"1e-2", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
  };
  for (const Case& c : cases) {
    try {
      const long long rows = parseOptions({"u.fmu", "--max-rows", c.text}).maxRows;
      EXPECT_EQ(rows, c.rows) << c.text;
    } catch (const UsageError& e) {
      EXPECT_EQ(c.rows, 0) << c.text << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("--max-rows needs a whole number from 1 to 9007199254740992, got '" +
                                           std::string(c.text) + "'"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(Options, HelpAndVersionNeedNoUnit) {
  EXPECT_TRUE(parseOptions({"--help"}).help);
  EXPECT_TRUE(parseOptions({"--version"}).version);
}

// A user reads the help from the top: an example first, then the options,
// and the limits and exit statuses only after them.
TEST(Options, TheHelpStartsWithAnExample) {
  const std::string help = vexsim::usageText();
  const size_t example = help.find("\n  e.g. vexsim "), options = help.find("\noptions"),
               limits = help.find("\nlimits"), exits = help.find("\nexit status");
  ASSERT_NE(example, std::string::npos);
  EXPECT_LT(example, options);
  EXPECT_LT(options, limits);
  EXPECT_LT(limits, exits);
  for (const char* text : {"--output-variable NAME", "--version", "--log-fmi-calls", "--logging-on",
                           "an unpacked .fmu folder", "shows how far it has got"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

// The unpacking limits: 4 GiB and 100000 entries unless changed; sizes in
// bytes or with a binary K, M or G suffix.
TEST(Options, ReadsTheUnpackLimits) {
  const vexsim::Options defaults = parseOptions({"u.fmu"});
  EXPECT_EQ(defaults.unpackLimits.bytes, std::uintmax_t{4} << 30);
  EXPECT_EQ(defaults.unpackLimits.entries, 100000);
  struct Case {
    const char* text;
    std::uintmax_t bytes;
  };
  for (const Case& c : {Case{"1000", 1000}, Case{"64K", 64u << 10}, Case{"300M", 300u << 20},
                        Case{"8G", std::uintmax_t{8} << 30}}) {
    EXPECT_EQ(parseOptions({"u.fmu", "--max-unpacked-bytes", c.text}).unpackLimits.bytes, c.bytes)
        << c.text;
  }
  EXPECT_EQ(parseOptions({"u.fmu", "--max-unpacked-entries=7"}).unpackLimits.entries, 7);
  const std::string help = vexsim::usageText();
  for (const char* text : {"--max-unpacked-bytes N", "--max-unpacked-entries N", "default 4G",
                           "default 100000"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

// The input line limit: 1 MiB unless raised, written like the byte limits;
// the help names it and the limits on entry names.
TEST(Options, ReadsTheInputLineLimit) {
  EXPECT_EQ(parseOptions({"u.fmu"}).maxCsvLineBytes, std::size_t{1} << 20);
  struct Case {
    const char* text;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"100", 100}, Case{"16M", std::size_t{16} << 20},
                        Case{"2G", std::size_t{2} << 30}})
    EXPECT_EQ(parseOptions({"u.fmu", "--max-csv-line-bytes", c.text}).maxCsvLineBytes, c.bytes) << c.text;
  const std::string help = vexsim::usageText();
  for (const char* text : {"--max-csv-line-bytes N", "default 1M", "entry names of at most 1024 bytes and 32 levels",
                           "without a DOCTYPE"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(Options, DoubleDashEndsTheOptions) {
  EXPECT_EQ(parseOptions({"--", "-odd-name.fmu"}).unitPath, "-odd-name.fmu");
}

TEST(VariableList, SplitsOnlyAtTopLevelCommas) {
  EXPECT_EQ(vexsim::splitVariableList("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(vexsim::splitVariableList("m[1,2],b.'x,y',c"),
            (std::vector<std::string>{"m[1,2]", "b.'x,y'", "c"}));
  EXPECT_THROW(vexsim::splitVariableList("a,"), UsageError);
}

// "Pel, TDryBul" as typed in a shell: the blanks around each name go, those
// inside a quoted name or a subscript stay; a name of blanks is empty.
TEST(VariableList, DropsTheBlanksAroundEachName) {
  struct Case {
    const char* list;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Pel, TDryBul", {"Pel", "TDryBul"}},
      {" a ,\tb\t, c", {"a", "b", "c"}},
      {"m[1, 2] , b.' x, y ' ", {"m[1, 2]", "b.' x, y '"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vexsim::splitVariableList(c.list), c.names) << c.list;
  for (const char* empty : {"a, ,b", " ", "a,\t"}) EXPECT_THROW(vexsim::splitVariableList(empty), UsageError) << empty;
}

}  // namespace
