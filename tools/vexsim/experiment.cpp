#include <cmath>

#include "simulation.h"

namespace vexsim {

double Experiment::gridTime(long long k) const {
  double t = startTime + static_cast<double>(k) * outputInterval;
  // A grid point closer to the stop time than a tiny fraction of the interval
  // is the stop time itself (avoids a sliver step from rounding).
  if (t >= stopTime - 1e-9 * outputInterval) return stopTime;
  return t;
}

fmi2Status initializeUnit(Simulation& sim) {
  UnitInstance& inst = sim.instance;
  const Fmi2Functions& f = inst.fmi();
  fmi2Component c = inst.component();
  const Experiment& ex = sim.experiment;
  inst.check(f.SetupExperiment(c, ex.toleranceDefined ? fmi2True : fmi2False, ex.tolerance,
                               ex.startTime, fmi2True, ex.stopTime),
             "fmi2SetupExperiment", ex.startTime);
  applyStartValues(inst, sim.startValues);
  inst.check(f.EnterInitializationMode(c), "fmi2EnterInitializationMode", ex.startTime);
  sim.inputs.setContinuous(inst, ex.startTime);
  sim.inputs.setDiscrete(inst, ex.startTime);
  return inst.check(f.ExitInitializationMode(c), "fmi2ExitInitializationMode", ex.startTime);
}

}  // namespace vexsim
