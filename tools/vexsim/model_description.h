// The parts of an FMI 2.0 modelDescription.xml that the host needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fmi2/fmi2_types.h"
#include "run_limits.h"

namespace vexsim {

enum class VariableType { Real, Integer, Boolean, String };

struct Variable {
  std::string name;
  fmi2ValueReference valueReference = 0;
  VariableType type = VariableType::Real;
  std::string causality = "local";       // parameter, calculatedParameter, input, output, local, independent
  std::string variability = "continuous";  // constant, fixed, tunable, discrete, continuous
  std::string initial;                   // exact, approx, calculated or empty
  std::optional<std::string> start;
  std::optional<double> nominal;         // Real only
  std::optional<double> min, max;        // Real and Integer: the values the variable may take
  std::string unit;                      // Real only; empty without one
  int derivativeOf = 0;                  // Real only: 1-based index of the state this is the derivative of
};

struct ModelDescription {
  std::string fmiVersion;
  std::string modelName;
  std::string guid;
  int numberOfEventIndicators = 0;

  bool hasModelExchange = false;
  std::string meModelIdentifier;
  bool completedIntegratorStepNotNeeded = false;

  bool hasCoSimulation = false;
  std::string csModelIdentifier;
  bool canHandleVariableCommunicationStepSize = false;
  // The unit ramps a Real input within a step from the slope a host gives
  // with fmi2SetRealInputDerivatives.
  bool canInterpolateInputs = false;

  std::optional<double> startTime, stopTime, tolerance, stepSize;  // DefaultExperiment

  std::vector<Variable> variables;      // in document order (index i is the 1-based index i+1)
  std::vector<int> outputs;             // 0-based indices into variables, from ModelStructure/Outputs
  std::vector<int> derivatives;         // 0-based indices of the derivative variables, state order
  std::vector<int> states;              // 0-based indices of the state variables, state order
  // Per derivative (state order): the positions in `states` of the states it
  // depends on (inputs, parameters and other knowns left out); nothing when
  // a derivative gives no
  // dependencies, which means it may depend on every state.
  std::optional<std::vector<std::vector<int>>> stateDependencies;

  // Index of the variable of this name, or -1.
  int find(const std::string& name) const;
  // Name of the variable of this type and value reference, or nullptr.
  const std::string* nameOf(VariableType type, fmi2ValueReference vr) const;
};

// Reads and checks a model description; throws std::runtime_error with the
// file name and the reason on unreadable, malformed or inconsistent input
// (a model identifier that is not a C identifier, a variable declared the
// derivative of itself, derivative dependencies that are no variable
// indices), duplicate variable names, and sizes beyond the
// limits (checked before the host allocates anything for them). The file is
// read as a stream: memory follows what is kept, not the document's size.
ModelDescription readModelDescription(const std::string& path,
                                      const DescriptionLimits& limits = DescriptionLimits{});

const char* typeName(VariableType type);

}  // namespace vexsim
