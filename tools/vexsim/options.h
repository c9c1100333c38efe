// Command-line options of vexsim.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_limits.h"

namespace vexsim {

enum class InterfaceType { ModelExchange, CoSimulation };

struct StartValue {
  std::string name;
  std::string value;
};

struct Options {
  std::string unitPath;                       // .fmu archive or bare unit library (.so)
  std::optional<InterfaceType> interfaceType;
  std::optional<double> startTime, stopTime, tolerance, outputInterval;
  std::vector<StartValue> startValues;        // in the order given
  std::string inputFile;
  std::string outputFile;                     // empty: standard output
  std::string modelDescriptionFile;           // for a bare library
  // --output-variables lists and --output-variable names, in the order given,
  // each once; beside them the option each came with, for the messages.
  std::optional<std::vector<std::string>> outputVariables;
  std::vector<std::string> outputVariableOptions;
  long long maxRows = kDefaultMaxRows;        // rows of the result file at most
  UnpackLimits unpackLimits;                  // what an .fmu may unpack to
  std::size_t maxCsvLineBytes = kDefaultMaxCsvLineBytes;  // of the input file
  bool loggingOn = false;                     // the unit's own log, all categories
  bool traceCalls = false;                    // each FMI call on stderr
  bool statistics = false;                    // Model Exchange: CVODE's work on stderr
  bool help = false;
  bool version = false;
  // What the command line asks that is taken, but likely not meant (a name
  // given twice): main says each on stderr before the run.
  std::vector<std::string> notes;
};

// A command line that cannot be understood or asks for something invalid
// (also found later, against the unit's description); main prints it with the
// usage hint and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name; throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

// Splits "a,b[1,2],c" at the commas that are not inside brackets or quotes
// ('x' quoted names), without the blanks around each name ("a, b"); empty
// items are refused with UsageError.
std::vector<std::string> splitVariableList(const std::string& list);

const char* usageText();
// "vexsim <version>", the project's version.
std::string versionText();

}  // namespace vexsim
