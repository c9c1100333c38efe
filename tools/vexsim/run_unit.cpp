#include "run_unit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fmi_trace.h"
#include "fmu_archive.h"
#include "interrupt.h"
#include "numbers.h"
#include "simulation.h"

namespace fs = std::filesystem;

namespace vexsim {

namespace {

bool hasExtension(const std::string& path, const char* extension) {
  return fs::path(path).extension() == extension;
}

std::string rowNumber(double rows) {
  return rows < 1e15 ? std::to_string(static_cast<long long>(rows)) : formatDouble(rows);
}

// The experiment from the options, with the description's DefaultExperiment
// filling what they leave open. What is wrong with it can be mended on the
// command line, so it is refused as a usage error.
Experiment experimentFor(const Options& o, const ModelDescription& md) {
  Experiment ex;
  ex.startTime = o.startTime.value_or(md.startTime.value_or(0.0));
  ex.stopTime = o.stopTime.value_or(md.stopTime.value_or(ex.startTime + 1.0));
  if (!std::isfinite(ex.startTime) || !std::isfinite(ex.stopTime))
    throw UsageError("the start and stop times must be finite");
  if (ex.stopTime < ex.startTime)
    throw UsageError("the stop time " + formatDouble(ex.stopTime) + " is before the start time " +
                     formatDouble(ex.startTime));
  ex.toleranceDefined = o.tolerance.has_value() || md.tolerance.has_value();
  ex.tolerance = o.tolerance.value_or(md.tolerance.value_or(1e-6));
  if (!(ex.tolerance > 0)) throw UsageError("the tolerance must be positive");
  double span = ex.stopTime - ex.startTime;
  // A span of a few subnormals has no five-hundredth: then one step.
  const double defaultInterval = span > 0 ? (span / 500 > 0 ? span / 500 : span) : 1.0;
  ex.outputInterval = o.outputInterval.value_or(
      md.stepSize && *md.stepSize > 0 ? *md.stepSize : defaultInterval);
  if (!(ex.outputInterval > 0) || !std::isfinite(ex.outputInterval))
    throw UsageError("the output interval must be a positive number");
  const double rows = ex.gridRowCount();
  if (!(rows <= static_cast<double>(o.maxRows)))
    throw UsageError("the output interval " + formatDouble(ex.outputInterval) + " from " +
                     formatDouble(ex.startTime) + " to " + formatDouble(ex.stopTime) + " gives " +
                     rowNumber(rows) + " rows, more than the limit of " +
                     std::to_string(o.maxRows) +
                     "; give a larger --output-interval or raise the limit with --max-rows N");
  return ex;
}

// Opening the result file empties it, so a file the run reads, named again as
// output, would be replaced by the results. Compared by device and inode, so
// that another path to the same file (a link, "./k.fmu") is caught too; only
// a regular file, which /dev/null or a terminal given as both is not.
void refuseOutputOverInputs(const std::string& output,
                            const std::vector<std::pair<const char*, std::string>>& inputs) {
  struct stat out {};
  if (output.empty() || stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const auto& [what, path] : inputs) {
    struct stat in {};
    if (!path.empty() && stat(path.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
      throw UsageError("the output file '" + output + "' is " + what + " '" + path +
                       "': it would be overwritten; give another --output-file");
  }
}

// The folder of the unpacked FMU a library lies in, as
// <folder>/binaries/<platform>/<name>.so with <folder>/modelDescription.xml;
// empty for a library elsewhere.
fs::path unpackedFolderOf(const fs::path& library) {
  const fs::path platform = library.parent_path();
  if (platform.parent_path().filename() != "binaries") return {};
  const fs::path folder = platform.parent_path().parent_path();
  return fs::is_regular_file(folder / "modelDescription.xml") ? folder : fs::path();
}

// Said once before the run: an input file that does not cover the run holds
// its first or last values outside its span, which a day's file under a
// week's run would otherwise do in silence.
void noteUncoveredSpan(const std::string& path, double first, double last, const Experiment& ex) {
  const bool startsLate = first > ex.startTime, endsEarly = last < ex.stopTime;
  if (!startsLate && !endsEarly) return;
  const std::string run = startsLate && endsEarly ? "goes from " + formatDouble(ex.startTime) + " to " +
                                                        formatDouble(ex.stopTime) + " s"
                          : startsLate            ? "starts at " + formatDouble(ex.startTime) + " s"
                                                  : "goes to " + formatDouble(ex.stopTime) + " s";
  std::string held = "inputs are held at their ";
  if (startsLate) held += "first values before " + formatDouble(first) + " s";
  if (startsLate && endsEarly) held += " and at their ";
  if (endsEarly) held += "last values after " + formatDouble(last) + " s";
  std::fprintf(stderr, "vexsim: input file '%s' covers %s..%s s; the run %s: %s\n", path.c_str(),
               formatDouble(first).c_str(), formatDouble(last).c_str(), run.c_str(), held.c_str());
}

// A time column in hours (0, 1, 2, ... 8759 for a year) is read as seconds:
// the whole file then passes in the run's first hours and its last row holds
// for the rest. Only suspected, as a file may well have a row every second:
// the note (else nothing) when its rows are one second apart and the run goes
// on for more than sixty times the file's span after it ends.
std::string timesInHoursNote(const std::string& path, const InputTable& table, const Experiment& ex) {
  const std::optional<double> step = table.uniformStep();
  const double first = table.firstTime(), last = table.lastTime();
  if (!step || *step != 1 || !(ex.stopTime - last > 60 * (last - first))) return "";
  return "vexsim: input file '" + path + "' has a row every second up to " + formatDouble(last) +
         " s, and the run goes to " + formatDouble(ex.stopTime) +
         " s: if its times are hours, give them in seconds (hours x 3600); " + kTimeColumnText + "\n";
}

// Of three or more rows at one time only the first (the left limit of the
// jump) and the last (the value from then on) act: the rows between are
// most likely a mistake (a block pasted twice, times rounded to a coarser
// unit), said once before the run, with the first such time.
std::string crowdedTimesNote(const std::string& path, const InputTable& table) {
  const std::vector<std::pair<size_t, size_t>> crowded = table.crowdedTimes();
  if (crowded.empty()) return "";
  const auto [first, count] = crowded.front();
  std::string note = "vexsim: input file '" + path + "' has " + std::to_string(count) + " rows at t = " +
                     formatDouble(table.time(first)) + " s (lines " + std::to_string(table.line(first)) + " to " +
                     std::to_string(table.line(first + count - 1)) +
                     "): the inputs jump there from the first to the last, and the rows between never act";
  if (crowded.size() == 2) note += "; one more time in the file has three rows or more";
  if (crowded.size() > 2)
    note += "; " + std::to_string(crowded.size() - 1) + " more times in the file have three rows or more";
  return note + "\n";
}

// Rows missing from a file (days of a year's weather) are interpolated
// across without a word, however long the gap: said once before the run,
// with the first such gap and how many more the file has. The typical row
// interval it names is that of the rows around the gap.
std::string longGapsNote(const std::string& path, const InputTable& table) {
  const std::vector<InputTable::Gap> gaps = table.longGaps();
  if (gaps.empty()) return "";
  const auto [row, typical] = gaps.front();
  const double from = table.time(row), to = table.time(row + 1);
  std::string note = "vexsim: input file '" + path + "' has a gap of " + formatDouble(to - from) + " s from t = " +
                     formatDouble(from) + " to " + formatDouble(to) + " s (lines " + std::to_string(table.line(row)) +
                     " and " + std::to_string(table.line(row + 1)) + "), at least " +
                     formatDouble(std::floor((to - from) / typical)) + " times its typical row interval of " +
                     formatDouble(typical) +
                     " s: the inputs across it come from those two rows alone";
  if (gaps.size() == 2) note += "; the file has one more such gap";
  if (gaps.size() > 2) note += "; the file has " + std::to_string(gaps.size() - 1) + " more such gaps";
  return note + "\n";
}

// A file in degrees Celsius for an input in kelvins is refused at its first
// value below 0 K; one without a frost (a summer's weather) would run, and
// fail, or pass, far from its cause. No temperature an input file feeds a
// unit lies below 100 K (-173 degrees Celsius), and few in degrees Celsius
// reach it: an input declared in K all of whose values lie below is noted
// before the run.
std::string celsiusNote(const std::string& path, const InputTable& table, const ModelDescription& md) {
  constexpr double kLowestKelvins = 100;
  std::string notes;
  for (size_t column = 0; column < table.names().size(); ++column) {
    const int index = md.find(table.names()[column]);
    if (index < 0 || md.variables[static_cast<size_t>(index)].unit != "K") continue;
    double low = table.value(column, 0), high = low;
    for (size_t row = 1; row < table.rowCount(); ++row) {
      low = std::min(low, table.value(column, row));
      high = std::max(high, table.value(column, row));
    }
    if (!(high < kLowestKelvins)) continue;
    notes += "vexsim: input file '" + path + "': every value of " + excerpt(table.names()[column]) + " lies below " +
             formatDouble(kLowestKelvins) + " K (from " + formatDouble(low) + " to " + formatDouble(high) +
             "): they look like degrees Celsius; the unit takes " + excerpt(table.names()[column]) +
             " in K (degrees Celsius + 273.15)\n";
  }
  return notes;
}

// An input's start value is overridden by the input file from the start on:
// said (for the last value given for a name), as it would otherwise be lost
// in silence.
void noteStartValuesTheFileSets(const std::vector<StartValue>& given,
                                const std::vector<ResolvedStartValue>& resolved, const InputBinding& inputs,
                                const std::string& path) {
  for (size_t i = 0; i < resolved.size(); ++i) {
    const Variable& v = *resolved[i].variable;
    const bool givenLater = std::any_of(resolved.begin() + static_cast<std::ptrdiff_t>(i) + 1, resolved.end(),
                                        [&](const ResolvedStartValue& r) { return r.variable == &v; });
    if (givenLater || !inputs.sets(v)) continue;
    std::fprintf(stderr,
                 "vexsim: --start-value: %s is an input, which the input file '%s' sets from the start: the "
                 "value '%s' given for it is not used\n",
                 excerpt(v.name).c_str(), path.c_str(), given[i].value.c_str());
  }
}

}  // namespace

int runUnit(const Options& o) {
  if (!fs::exists(o.unitPath)) throw std::runtime_error("cannot open unit '" + o.unitPath + "': no such file");

  // An .fmu archive is unpacked; an unpacked FMU folder, and a library with
  // the description beside it or in the folder it was unpacked into, are
  // used in place.
  const bool folder = fs::is_directory(o.unitPath);
  const bool archive = !folder && hasExtension(o.unitPath, ".fmu");
  fs::path root;  // the unpacked FMU the unit is read from
  if (folder) root = fs::absolute(o.unitPath);
  else if (!archive) root = unpackedFolderOf(fs::absolute(o.unitPath));
  std::string descriptionPath = o.modelDescriptionFile;
  if (descriptionPath.empty() && !archive)
    descriptionPath = ((root.empty() ? fs::absolute(o.unitPath).parent_path() : root) /
                       "modelDescription.xml").string();
  refuseOutputOverInputs(o.outputFile, {{"the unit", o.unitPath},
                                        {"the input file", o.inputFile},
                                        {"the model description", descriptionPath}});

  std::unique_ptr<TemporaryDirectory> unpacked;
  std::string libraryPath;
  std::string resourceFolder;
  if (archive) {
    unpacked = std::make_unique<TemporaryDirectory>();
    extractZip(o.unitPath, unpacked->path(), o.unpackLimits);
    root = unpacked->path();
    if (descriptionPath.empty()) descriptionPath = (root / "modelDescription.xml").string();
  } else if (!folder) {
    libraryPath = fs::absolute(o.unitPath).string();
  }
  resourceFolder = ((root.empty() ? fs::absolute(descriptionPath).parent_path() : root) / "resources").string();
  if (!fs::exists(descriptionPath))
    throw std::runtime_error("cannot open model description '" + descriptionPath +
                             "': no such file" +
                             (archive || folder ? "" : " (give one with --model-description)"));
  const ModelDescription md = readModelDescription(descriptionPath);

  InterfaceType type = o.interfaceType.value_or(md.hasCoSimulation ? InterfaceType::CoSimulation
                                                                   : InterfaceType::ModelExchange);
  if (type == InterfaceType::ModelExchange && !md.hasModelExchange)
    throw UsageError("the unit does not offer Model Exchange");
  if (type == InterfaceType::CoSimulation && !md.hasCoSimulation)
    throw UsageError("the unit does not offer Co-Simulation");
  if (type == InterfaceType::ModelExchange &&
      static_cast<long long>(md.states.size()) > kMaxModelExchangeStates) {
    const std::string why = "the unit has " + std::to_string(md.states.size()) +
                            " continuous states; vexsim's Model Exchange takes at most " +
                            std::to_string(kMaxModelExchangeStates) + " (it uses a dense Jacobian)";
    if (md.hasCoSimulation) throw UsageError(why + ": run it with --interface-type cs");
    throw std::runtime_error(why + " and the unit offers no Co-Simulation");
  }
  const std::string& identifier =
      type == InterfaceType::ModelExchange ? md.meModelIdentifier : md.csModelIdentifier;
  if (libraryPath.empty()) {
    // The identifier is a C identifier (checked with the description), and
    // the library is still opened only where it resolves inside the FMU: a
    // folder may come from anywhere, as an archive may.
    std::string why;
    libraryPath = libraryInside(root.string(), "binaries/linux64/" + identifier + ".so", why);
    if (libraryPath.empty())
      throw std::runtime_error(std::string(folder ? "the FMU folder '" : "the FMU '") + o.unitPath + "' " + why);
  }

  // Check every name and value before anything runs.
  const Experiment experiment = experimentFor(o, md);
  const std::vector<ResolvedStartValue> startValues = resolveStartValues(md, o.startValues);
  const OutputRecorder recorder(md, o.outputVariables, o.outputVariableOptions);
  InputBinding inputs;
  if (!o.inputFile.empty()) {
    InputTable table = InputTable::read(o.inputFile, o.maxCsvLineBytes);
    const double first = table.firstTime(), last = table.lastTime();
    const std::string hoursNote = timesInHoursNote(o.inputFile, table, experiment);
    const std::string crowdedNote = crowdedTimesNote(o.inputFile, table);
    const std::string gapsNote = longGapsNote(o.inputFile, table);
    const std::string kelvinNote = celsiusNote(o.inputFile, table, md);
    inputs = InputBinding(md, std::move(table));
    noteUncoveredSpan(o.inputFile, first, last, experiment);
    std::fputs(hoursNote.c_str(), stderr);
    std::fputs(crowdedNote.c_str(), stderr);
    std::fputs(gapsNote.c_str(), stderr);
    std::fputs(kelvinNote.c_str(), stderr);
    noteStartValuesTheFileSets(o.startValues, startValues, inputs, o.inputFile);
  }
  std::fputs(aliasedStartValuesNote(startValues).c_str(), stderr);

  UnitLibrary library(libraryPath);
  const Fmi2Functions functions = o.traceCalls ? tracedFunctions(library.functions()) : library.functions();
  UnitInstance instance(md, functions, type, fileUri(resourceFolder), o.loggingOn);
  CsvWriter writer(o.outputFile);
  // Written at once, so that an output that takes nothing (a full disk,
  // /dev/full) is found before the run rather than when the first rows fill
  // the buffer, far into it.
  writer.header(recorder.names());
  writer.flush();
  Simulation simulation{instance, experiment, startValues, inputs, recorder, writer, o.maxRows};
  simulation.printStatistics = o.statistics;
  std::optional<double> terminatedAt;
  try {
    terminatedAt = type == InterfaceType::ModelExchange ? runModelExchange(simulation)
                                                        : runCoSimulation(simulation);
  } catch (const Interrupted& e) {
    // The rows up to the interrupt are kept, unless nothing reads them.
    if (writer.finish() == LineOutput::Outcome::Stalled) throw interruption(e.time, writer.stallText());
    throw;
  } catch (const FmiCallError& e) {
    // The unit's own failure (an error status, a value it refused or gave
    // as NaN, evaluations it refused until the integrator gave up) may come
    // from an input value: a unit's message about a quantity far from the
    // input that caused it (a room's air medium out of range for a weather
    // file in degrees Celsius) is traced back by the inputs the unit had.
    // The host's own failures (the integrator's error test or convergence,
    // a write error, the row limit) are no fault of the input file, and
    // name none of its rows.
    throw RunFailure(e.what(), inputs.lastGivenText());
  }
  if (writer.finish() == LineOutput::Outcome::Stalled)
    throw interruption(terminatedAt.value_or(experiment.stopTime), writer.stallText());
  if (terminatedAt)
    std::fprintf(stderr, "vexsim: the unit ended the simulation at t = %s\n",
                 formatDouble(*terminatedAt).c_str());
  return 0;
}

}  // namespace vexsim
