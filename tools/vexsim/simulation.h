// The two ways of running a unit, sharing the experiment and the I/O parts.
#pragma once

#include <optional>
#include <vector>

#include "csv_io.h"
#include "run_limits.h"
#include "unit_instance.h"
#include "variable_access.h"

namespace vexsim {

struct Experiment {
  double startTime = 0;
  double stopTime = 1;
  double tolerance = 1e-6;
  bool toleranceDefined = false;  // passed to fmi2SetupExperiment
  double outputInterval = 0.002;

  // Output grid point k: start + k * interval, computed by multiplication so
  // that no rounding accumulates; the stop time closes the grid.
  double gridTime(long long k) const;
  // Rows of the output grid, start and stop included (a double, since an
  // absurd interval gives more than any integer type holds).
  double gridRowCount() const;
};

// Whether two times are one instant: no further apart than 2^-50 of the
// larger (four to eight units in the last place), so that a file row one rounding away
// from an output point (0.3 against 3 x 0.1 = 0.30000000000000004) is that
// point, and not a step of 5.6e-17 s, which a unit may refuse. Co-Simulation
// merges its communication points by it.
bool sameInstant(double a, double b);

// Whether an interval is too short to integrate (belowResolution): the
// units' own rule, from linsol/first_step.h.

struct Simulation {
  UnitInstance& instance;
  const Experiment& experiment;
  const std::vector<ResolvedStartValue>& startValues;
  const InputBinding& inputs;
  const OutputRecorder& recorder;
  CsvWriter& writer;
  long long maxRows = kDefaultMaxRows;
  long long rowsWritten = 0;
  bool printStatistics = false;  // Model Exchange: CVODE's work on stderr at the end

  // Writes one row; throws when events have taken the row count past maxRows.
  void record(double time);
};

// The initialisation both ways share: fmi2SetupExperiment, the start values,
// fmi2EnterInitializationMode, the inputs at the start time and
// fmi2ExitInitializationMode, whose (checked) status is returned. Real
// inputs held (InputBinding::setContinuous) where heldInputs is set.
fmi2Status initializeUnit(Simulation& simulation, bool heldInputs = false);

// Each returns the time at which the unit ended the simulation early, or
// nothing when it ran to the stop time; failures throw.
std::optional<double> runModelExchange(Simulation& simulation);
std::optional<double> runCoSimulation(Simulation& simulation);

}  // namespace vexsim
