#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "interrupt.h"
#include "linsol/first_step.h"
#include "numbers.h"
#include "simulation.h"

namespace vexsim {

double Experiment::gridTime(long long k) const {
  double t = startTime + static_cast<double>(k) * outputInterval;
  // A grid point closer to the stop time than a tiny fraction of the interval
  // is the stop time itself (avoids a sliver step from rounding).
  if (t >= stopTime - 1e-9 * outputInterval) return stopTime;
  return t;
}

bool sameInstant(double a, double b) {
  return std::fabs(a - b) <= 0x1p-50 * std::max(std::fabs(a), std::fabs(b));
}

double Experiment::gridRowCount() const {
  const double span = stopTime - startTime;
  if (!(span > 0)) return 1;
  // gridTime takes points within a tiny fraction of the interval of the
  // stop time as the stop time itself; count the same way.
  return std::ceil(span / outputInterval - 1e-9) + 1;
}

void Simulation::record(double time) {
  if (rowsWritten == maxRows)
    throw std::runtime_error("the run reached the limit of " + std::to_string(maxRows) +
                             " rows at t = " + formatDouble(time) +
                             " (events add rows beyond the output grid); raise it with --max-rows N");
  if (writer.row(time, recorder.values(instance, time)) == LineOutput::Outcome::Stalled)
    throw interruption(time, writer.stallText());
  ++rowsWritten;
}

fmi2Status initializeUnit(Simulation& sim, bool heldInputs) {
  UnitInstance& inst = sim.instance;
  const Fmi2Functions& f = inst.fmi();
  fmi2Component c = inst.component();
  const Experiment& ex = sim.experiment;
  inst.check(f.SetupExperiment(c, ex.toleranceDefined ? fmi2True : fmi2False, ex.tolerance,
                               ex.startTime, fmi2True, ex.stopTime),
             "fmi2SetupExperiment", ex.startTime);
  applyStartValues(inst, sim.startValues, ex.startTime);
  inst.check(f.EnterInitializationMode(c), "fmi2EnterInitializationMode", ex.startTime);
  sim.inputs.setContinuous(inst, ex.startTime, false, heldInputs);
  sim.inputs.setDiscrete(inst, ex.startTime);
  const fmi2Status status = inst.check(f.ExitInitializationMode(c), "fmi2ExitInitializationMode", ex.startTime);
  if (status != fmi2Discard)
    std::fputs(replacedStartValuesNote(inst, sim.startValues, ex.startTime).c_str(), stderr);
  return status;
}

}  // namespace vexsim
