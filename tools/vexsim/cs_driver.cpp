// Co-Simulation: fmi2DoStep from communication point to communication point.
// Those are the output points and the input file's row times between them:
// the unit follows the file row by row (a ramp changes its slope at a row; a
// unit that cannot interpolate gets each row's value held to the next row; a
// jump acts at its own time), whatever the output interval, and results are
// written at the output points only. A row one rounding away from an
// output point is that point (sameInstant).
#include "interrupt.h"
#include "numbers.h"
#include "progress.h"
#include "simulation.h"

namespace vexsim {

namespace {

// One fmi2DoStep from t to tEnd with the inputs of the file from tInputs
// on: t itself, or a row merged into it that lies a rounding after it.
// Returns the time at which the unit ended the simulation itself, else
// nothing.
std::optional<double> step(Simulation& sim, double t, double tInputs, double tEnd) {
  UnitInstance& inst = sim.instance;
  const Fmi2Functions& f = inst.fmi();
  fmi2Component c = inst.component();
  sim.inputs.setContinuous(inst, tInputs, false, sim.inputs.holdsRows());
  sim.inputs.setSlopes(inst, tInputs, tEnd);
  sim.inputs.setDiscrete(inst, tInputs);
  if (inst.check(f.DoStep(c, t, tEnd - t, fmi2True), "fmi2DoStep", t) != fmi2Discard) return std::nullopt;
  // A unit that ends the simulation itself answers fmi2Discard and reports
  // itself terminated; anything else is a failed step.
  fmi2Boolean terminated = fmi2False;
  if (f.GetBooleanStatus(c, fmi2Terminated, &terminated) != fmi2OK || !terminated)
    throw FmiCallError("fmi2DoStep failed with status fmi2Discard at t = " + formatDouble(t), fmi2Discard);
  fmi2Real last = t;
  if (f.GetRealStatus(c, fmi2LastSuccessfulTime, &last) != fmi2OK) last = t;
  return last;
}

}  // namespace

std::optional<double> runCoSimulation(Simulation& sim) {
  UnitInstance& inst = sim.instance;
  const Experiment& ex = sim.experiment;

  if (initializeUnit(sim, sim.inputs.holdsRows()) == fmi2Discard)
    throw FmiCallError("fmi2ExitInitializationMode failed with status fmi2Discard", fmi2Discard);
  sim.record(ex.startTime);

  Progress progress(ex.startTime, ex.stopTime);
  double t = ex.startTime;
  for (long long k = 1; t < ex.stopTime; ++k) {
    const double tOutput = ex.gridTime(k);
    while (t < tOutput) {
      // A row one rounding away from a communication point is that point:
      // one just after t gives the inputs from t on, one just before the
      // output point is reached there.
      double tInputs = t;
      std::optional<double> row = sim.inputs.nextRowTime(t);
      for (; row && sameInstant(*row, t); row = sim.inputs.nextRowTime(*row)) tInputs = *row;
      const double tNext = row && *row < tOutput && !sameInstant(*row, tOutput) ? *row : tOutput;
      if (const std::optional<double> terminatedAt = step(sim, t, tInputs, tNext)) {
        sim.record(*terminatedAt);
        inst.check(inst.fmi().Terminate(inst.component()), "fmi2Terminate", t);
        return terminatedAt;
      }
      t = tNext;
      if (t == tOutput) sim.record(t);
      progress.update(t);
      checkInterrupt(t);
    }
  }
  inst.check(inst.fmi().Terminate(inst.component()), "fmi2Terminate", t);
  return std::nullopt;
}

}  // namespace vexsim
