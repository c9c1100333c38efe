// Co-Simulation: one fmi2DoStep per output interval.
#include "interrupt.h"
#include "numbers.h"
#include "progress.h"
#include "simulation.h"

namespace vexsim {

std::optional<double> runCoSimulation(Simulation& sim) {
  UnitInstance& inst = sim.instance;
  const Fmi2Functions& f = inst.fmi();
  fmi2Component c = inst.component();
  const Experiment& ex = sim.experiment;

  if (initializeUnit(sim) == fmi2Discard)
    throw FmiCallError("fmi2ExitInitializationMode failed with status fmi2Discard", fmi2Discard);
  sim.record(ex.startTime);

  Progress progress(ex.startTime, ex.stopTime);
  std::optional<double> terminatedAt;
  double t = ex.startTime;
  for (long long k = 1; t < ex.stopTime; ++k) {
    const double tNext = ex.gridTime(k);
    sim.inputs.setContinuous(inst, t);
    sim.inputs.setSlopes(inst, t, tNext);
    sim.inputs.setDiscrete(inst, t);
    fmi2Status status = inst.check(f.DoStep(c, t, tNext - t, fmi2True), "fmi2DoStep", t);
    if (status == fmi2Discard) {
      // A unit that ends the simulation itself answers fmi2Discard and reports
      // itself terminated; anything else is a failed step.
      fmi2Boolean terminated = fmi2False;
      if (f.GetBooleanStatus(c, fmi2Terminated, &terminated) != fmi2OK || !terminated)
        throw FmiCallError("fmi2DoStep failed with status fmi2Discard at t = " + formatDouble(t),
                           fmi2Discard);
      fmi2Real last = t;
      if (f.GetRealStatus(c, fmi2LastSuccessfulTime, &last) != fmi2OK) last = t;
      sim.record(last);
      terminatedAt = last;
      break;
    }
    t = tNext;
    sim.record(t);
    progress.update(t);
    checkInterrupt(t);
  }
  inst.check(f.Terminate(c), "fmi2Terminate", t);
  return terminatedAt;
}

}  // namespace vexsim
