#include "run_unit.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "fmu_archive.h"
#include "numbers.h"
#include "simulation.h"

namespace fs = std::filesystem;

namespace vexsim {

namespace {

bool hasExtension(const std::string& path, const char* extension) {
  return fs::path(path).extension() == extension;
}

Experiment experimentFor(const Options& o, const ModelDescription& md) {
  Experiment ex;
  ex.startTime = o.startTime.value_or(md.startTime.value_or(0.0));
  ex.stopTime = o.stopTime.value_or(md.stopTime.value_or(ex.startTime + 1.0));
  if (ex.stopTime < ex.startTime)
    throw std::runtime_error("the stop time " + formatDouble(ex.stopTime) +
                             " is before the start time " + formatDouble(ex.startTime));
  ex.toleranceDefined = o.tolerance.has_value() || md.tolerance.has_value();
  ex.tolerance = o.tolerance.value_or(md.tolerance.value_or(1e-6));
  if (!(ex.tolerance > 0)) throw std::runtime_error("the tolerance must be positive");
  double span = ex.stopTime - ex.startTime;
  ex.outputInterval = o.outputInterval.value_or(
      md.stepSize && *md.stepSize > 0 ? *md.stepSize : (span > 0 ? span / 500 : 1.0));
  return ex;
}

}  // namespace

int runUnit(const Options& o) {
  if (!fs::exists(o.unitPath)) throw std::runtime_error("cannot open unit '" + o.unitPath + "': no such file");

  // Unpack an archive; a bare library is used in place.
  std::unique_ptr<TemporaryDirectory> unpacked;
  std::string descriptionPath = o.modelDescriptionFile;
  std::string libraryPath;
  std::string resourceFolder;
  const bool archive = hasExtension(o.unitPath, ".fmu");
  if (archive) {
    unpacked = std::make_unique<TemporaryDirectory>();
    extractZip(o.unitPath, unpacked->path());
    if (descriptionPath.empty()) descriptionPath = unpacked->path() + "/modelDescription.xml";
    resourceFolder = unpacked->path() + "/resources";
  } else {
    fs::path library = fs::absolute(o.unitPath);
    if (descriptionPath.empty()) descriptionPath = (library.parent_path() / "modelDescription.xml").string();
    libraryPath = library.string();
    resourceFolder = (fs::absolute(descriptionPath).parent_path() / "resources").string();
  }
  if (!fs::exists(descriptionPath))
    throw std::runtime_error("cannot open model description '" + descriptionPath +
                             "': no such file" +
                             (archive ? "" : " (give one with --model-description)"));
  const ModelDescription md = readModelDescription(descriptionPath);

  InterfaceType type = o.interfaceType.value_or(md.hasCoSimulation ? InterfaceType::CoSimulation
                                                                   : InterfaceType::ModelExchange);
  if (type == InterfaceType::ModelExchange && !md.hasModelExchange)
    throw std::runtime_error("the unit does not offer Model Exchange");
  if (type == InterfaceType::CoSimulation && !md.hasCoSimulation)
    throw std::runtime_error("the unit does not offer Co-Simulation");
  const std::string& identifier =
      type == InterfaceType::ModelExchange ? md.meModelIdentifier : md.csModelIdentifier;
  if (archive) {
    libraryPath = unpacked->path() + "/binaries/linux64/" + identifier + ".so";
    if (!fs::exists(libraryPath))
      throw std::runtime_error("the FMU '" + o.unitPath + "' has no binaries/linux64/" + identifier + ".so");
  }

  // Check every name and value before anything runs.
  const Experiment experiment = experimentFor(o, md);
  const std::vector<ResolvedStartValue> startValues = resolveStartValues(md, o.startValues);
  const OutputRecorder recorder(md, o.outputVariables);
  InputBinding inputs;
  if (!o.inputFile.empty()) inputs = InputBinding(md, InputTable::read(o.inputFile));

  UnitLibrary library(libraryPath);
  UnitInstance instance(md, library.functions(), type, fileUri(resourceFolder), o.logFmi);
  CsvWriter writer(o.outputFile);
  writer.header(recorder.names());
  Simulation simulation{instance, experiment, startValues, inputs, recorder, writer};
  std::optional<double> terminatedAt = type == InterfaceType::ModelExchange
                                           ? runModelExchange(simulation)
                                           : runCoSimulation(simulation);
  writer.finish();
  if (terminatedAt)
    std::fprintf(stderr, "vexsim: the unit ended the simulation at t = %s\n",
                 formatDouble(*terminatedAt).c_str());
  return 0;
}

}  // namespace vexsim
