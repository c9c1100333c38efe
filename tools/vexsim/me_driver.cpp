// Model Exchange: the host integrates the continuous states with CVODE and
// runs the event loop (time, state, step and input events).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cvode_session.h"
#include "fmi_logger.h"
#include "given_point.h"
#include "interrupt.h"
#include "numbers.h"
#include "progress.h"
#include "linsol/first_step.h"
#include "linsol/solver_clock.h"
#include "simulation.h"

namespace vexsim {

namespace {

struct MeContext {
  explicit MeContext(const SolverClock& solverClock) : clock(solverClock) {}
  SolverClock clock;  // CVODE's callbacks get its time, the unit is told its own
  UnitInstance* instance = nullptr;
  const InputBinding* inputs = nullptr;
  size_t stateCount = 0;  // 0: CVODE integrates one dummy state with derivative 0
  size_t indicatorCount = 0;
  // End of the current integration interval: inputs that jump there are
  // taken with their left limits up to it.
  double intervalEnd = 0;
  std::exception_ptr failure;  // first failure inside a CVODE callback
  std::string lastDiscard;     // last evaluation the unit refused with fmi2Discard
  GivenPoint point;  // what setTimeAndStates last gave the unit
};

// Brings the unit to time t and states y, with the inputs of the current
// integration interval. Returns fmi2Discard when the unit refused the values;
// throws on errors.
fmi2Status setTimeAndStates(MeContext& m, double t, const double* y) {
  UnitInstance& inst = *m.instance;
  const Fmi2Functions& f = inst.fmi();
  const bool leftLimit = t >= m.intervalEnd;
  const size_t n = m.stateCount;
  const GivenPoint::Needs needs = m.point.needs(t, leftLimit, y, n);
  if (!needs.time && !needs.states) return fmi2OK;
  m.point.forget();
  if (needs.time) {
    if (inst.check(f.SetTime(inst.component(), t), "fmi2SetTime", t) == fmi2Discard) return fmi2Discard;
    m.inputs->setContinuous(inst, t, leftLimit);
  }
  if (n > 0 && inst.check(f.SetContinuousStates(inst.component(), y, n), "fmi2SetContinuousStates", t) ==
                   fmi2Discard)
    return fmi2Discard;
  m.point.given(t, leftLimit, y, n);
  return fmi2OK;
}

// CVODE right-hand side: 0 success, 1 recoverable (the unit discarded the
// point, CVODE retries with a smaller step), -1 failure.
int rhs(sunrealtype solverT, N_Vector y, N_Vector ydot, void* user) {
  auto& m = *static_cast<MeContext*>(user);
  const double t = m.clock.unitTime(solverT);
  try {
    // A long CVODE step (many evaluations for a large unit) still ends soon.
    checkInterrupt(t);
    if (setTimeAndStates(m, t, N_VGetArrayPointer(y)) == fmi2Discard) {
      m.lastDiscard = "fmi2SetTime/fmi2SetContinuousStates at t = " + formatDouble(t);
      return 1;
    }
    double* dx = N_VGetArrayPointer(ydot);
    if (m.stateCount == 0) {
      dx[0] = 0;
      return 0;
    }
    UnitInstance& inst = *m.instance;
    fmi2Status s = inst.check(inst.fmi().GetDerivatives(inst.component(), dx, m.stateCount),
                              "fmi2GetDerivatives", t);
    if (s != fmi2Discard) return 0;
    m.lastDiscard = "fmi2GetDerivatives at t = " + formatDouble(t);
    return 1;
  } catch (...) {
    if (!m.failure) m.failure = std::current_exception();
    return -1;
  }
}

int roots(sunrealtype solverT, N_Vector y, sunrealtype* g, void* user) {
  auto& m = *static_cast<MeContext*>(user);
  const double t = m.clock.unitTime(solverT);
  try {
    if (setTimeAndStates(m, t, N_VGetArrayPointer(y)) == fmi2Discard)
      throw FmiCallError("the unit refused time or states at t = " + formatDouble(t) +
                             " while CVODE evaluated the event indicators",
                         fmi2Discard);
    UnitInstance& inst = *m.instance;
    if (inst.check(inst.fmi().GetEventIndicators(inst.component(), g, m.indicatorCount),
                   "fmi2GetEventIndicators", t) == fmi2Discard)
      throw FmiCallError("fmi2GetEventIndicators failed with status fmi2Discard at t = " +
                             formatDouble(t),
                         fmi2Discard);
    return 0;
  } catch (...) {
    if (!m.failure) m.failure = std::current_exception();
    return -1;
  }
}

void requireNoDiscard(fmi2Status status, const char* function, double t) {
  if (status == fmi2Discard)
    throw FmiCallError(std::string(function) + " failed with status fmi2Discard at t = " +
                           formatDouble(t),
                       fmi2Discard);
}

// Repeats fmi2NewDiscreteStates until the unit needs no further pass or asks
// to end the simulation.
fmi2EventInfo eventIteration(UnitInstance& inst, double t) {
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  for (long passes = 0; info.newDiscreteStatesNeeded && !info.terminateSimulation; ++passes) {
    if (passes == 100000)
      throw std::runtime_error("the event iteration at t = " + formatDouble(t) +
                               " does not settle (newDiscreteStatesNeeded stays true)");
    checkInterrupt(t);
    info = fmi2EventInfo{};
    requireNoDiscard(inst.check(inst.fmi().NewDiscreteStates(inst.component(), &info),
                                "fmi2NewDiscreteStates", t),
                     "fmi2NewDiscreteStates", t);
  }
  return info;
}

// The unit must agree with the description on the sizes of its state and
// event-indicator arrays: a unit asked with another count may warn and go on,
// handing out fewer values than the host then reads, so anything but fmi2OK
// here is a disagreement that ends the run.
void checkArraySizes(UnitInstance& inst, const ModelDescription& md, double t) {
  struct Probe {
    bool states;
    const char* function;
    const char* argument;
    const char* what;
    size_t count;
  };
  const Probe probes[] = {
      {true, "fmi2GetContinuousStates", "nx", "continuous states (ModelStructure/Derivatives)",
       md.states.size()},
      {false, "fmi2GetEventIndicators", "ni", "event indicators (numberOfEventIndicators)",
       static_cast<size_t>(md.numberOfEventIndicators)},
  };
  for (const Probe& p : probes) {
    std::vector<double> values(std::max<size_t>(p.count, 1), 0.0);
    const fmi2Status status =
        p.states
            ? inst.fmi().GetContinuousStates(inst.component(), values.data(), p.count)
            : inst.fmi().GetEventIndicators(inst.component(), values.data(), p.count);
    if (status == fmi2OK) continue;
    if (status == fmi2Fatal) inst.check(status, p.function, t);
    // The unit and its description disagree: no input's doing.
    throw std::runtime_error("the unit does not agree with the model description's " +
                             std::to_string(p.count) + " " + p.what + ": " + p.function + " with " +
                             p.argument + " = " + std::to_string(p.count) + " returned fmi2" +
                             statusName(status) + " (--logging-on shows the unit's reason)");
  }
}

class StateVector {
 public:
  StateVector(UnitInstance& inst, size_t count, double tolerance)
      : inst_(inst), count_(count), tolerance_(tolerance) {}

  // Current states of the unit (one zero for a unit without states).
  std::vector<double> read(double t) const {
    std::vector<double> x(count_ == 0 ? 1 : count_, 0.0);
    if (count_ > 0)
      requireNoDiscard(inst_.check(inst_.fmi().GetContinuousStates(inst_.component(), x.data(), count_),
                                   "fmi2GetContinuousStates", t),
                       "fmi2GetContinuousStates", t);
    return x;
  }

  // Absolute tolerances: tolerance times the state's nominal value (the
  // tolerance itself where a nominal is missing or unusable), but not below
  // 1e-10 (or the tolerance, when that is smaller) for tiny nominals.
  std::vector<double> absoluteTolerances(double t) const {
    std::vector<double> atol(count_ == 0 ? 1 : count_, tolerance_);
    const double floor = std::min(tolerance_, 1e-10);
    if (count_ == 0) return atol;
    std::vector<double> nominal(count_, 1.0);
    requireNoDiscard(inst_.check(inst_.fmi().GetNominalsOfContinuousStates(inst_.component(),
                                                                          nominal.data(), count_),
                                 "fmi2GetNominalsOfContinuousStates", t),
                     "fmi2GetNominalsOfContinuousStates", t);
    for (size_t i = 0; i < count_; ++i) {
      double n = std::fabs(nominal[i]);
      if (std::isfinite(n) && n > 0) atol[i] = std::max(tolerance_ * n, floor);
    }
    return atol;
  }

 private:
  UnitInstance& inst_;
  size_t count_;
  double tolerance_;
};

struct EventCounts {
  long all = 0, time = 0, state = 0, step = 0, input = 0;  // an event may have several causes
};

void printStatistics(const SolverCounts& s, const EventCounts& e) {
  std::fprintf(stderr,
               "vexsim: CVODE steps %ld, right-hand sides %ld (Jacobians included), Jacobians %ld "
               "(and %ld handed on at restarts), "
               "linear-solver set-ups %ld, error-test failures %ld, convergence failures %ld, "
               "event-indicator evaluations %ld, restarts %ld; events %ld (time %ld, state %ld, step %ld, "
               "input %ld)\n",
               s.steps, s.rhs, s.jacobians, s.jacobiansHandedOn, s.factorisations, s.errorTestFailures,
               s.convergenceFailures, s.rootEvaluations, s.restarts, e.all, e.time, e.state, e.step, e.input);
}

}  // namespace

std::optional<double> runModelExchange(Simulation& sim) {
  UnitInstance& inst = sim.instance;
  const Fmi2Functions& f = inst.fmi();
  fmi2Component c = inst.component();
  const Experiment& ex = sim.experiment;
  const ModelDescription& md = inst.description();

  requireNoDiscard(initializeUnit(sim), "fmi2ExitInitializationMode", ex.startTime);
  checkArraySizes(inst, md, ex.startTime);

  double t = ex.startTime;
  fmi2EventInfo info = eventIteration(inst, t);
  if (info.terminateSimulation) {
    sim.record(t);
    inst.check(f.Terminate(c), "fmi2Terminate", t);
    return t;
  }
  inst.check(f.EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode", t);

  // CVODE integrates from 0 on a clock that starts with the run.
  const SolverClock clock{ex.startTime};
  MeContext context(clock);
  context.instance = &inst;
  context.inputs = &sim.inputs;
  context.stateCount = md.states.size();
  context.indicatorCount = static_cast<size_t>(md.numberOfEventIndicators);
  StateVector states(inst, context.stateCount, ex.tolerance);

  sim.record(t);
  CvodeSession cvode(rhs, roots, md.numberOfEventIndicators, &context, clock.solverTime(t), states.read(t),
                     ex.tolerance, states.absoluteTolerances(t), md.stateDependencies);

  Progress progress(ex.startTime, ex.stopTime);
  std::optional<double> terminatedAt;
  long long k = 1;  // index of the next output grid point
  // CVODE's time of the states it last handed out (its start, a restart, or
  // the point it returned). The unit may be told a later time than this,
  // where a target lay too close to it to integrate (belowResolution);
  // measured from here, such targets never add up to an interval left
  // unintegrated.
  double solverStates = clock.solverTime(t);
  int stalledSteps = 0;
  EventCounts events;
  while (t < ex.stopTime) {
    // Grid points that round to a time already written are that row (at a
    // large time, an interval below the spacing of the doubles there), as
    // in Co-Simulation.
    while (ex.gridTime(k) <= t) ++k;
    const double tGrid = ex.gridTime(k);
    double tNext = tGrid;
    const bool timeEventPending = info.nextEventTimeDefined && info.nextEventTime > t;
    if (timeEventPending && info.nextEventTime < tNext) tNext = info.nextEventTime;
    std::optional<double> inputChange = sim.inputs.nextChange(t);
    if (inputChange && *inputChange < tNext) tNext = *inputChange;
    context.intervalEnd = tNext;

    const double solverNext = clock.solverTime(tNext);
    int flag;
    if (belowResolution(solverStates, solverNext)) {
      // Closer to CVODE's states than it can step: the point is reached
      // with those states.
      flag = CV_TSTOP_RETURN;
    } else {
      double solverReached = clock.solverTime(t);
      flag = cvode.step(solverNext, solverReached);
      const double reached = clock.unitTime(solverReached);
      if (flag < 0) {
        if (context.failure) std::rethrow_exception(context.failure);
        std::string why = "CVODE failed at t = " + formatDouble(reached) + ": " +
                          CvodeSession::flagName(flag);
        // Evaluations the unit refused are its own failure (which an input
        // may cause); without them the integrator failed on its own.
        if (context.lastDiscard.empty()) throw std::runtime_error(why);
        throw FmiCallError(why + " (the unit last refused " + context.lastDiscard + " with fmi2Discard)",
                           fmi2Discard);
      }
      // Steps that no longer advance CVODE's time mean the solver is stuck
      // (for instance on evaluations the unit keeps refusing just ahead).
      if (belowResolution(solverStates, solverReached)) {
        if (++stalledSteps == 50) {
          const std::string why = "CVODE makes no progress at t = " + formatDouble(reached);
          if (context.lastDiscard.empty()) throw std::runtime_error(why);
          throw FmiCallError(why + " (the unit last refused " + context.lastDiscard + " with fmi2Discard)",
                             fmi2Discard);
        }
      } else {
        stalledSteps = 0;
      }
      solverStates = solverReached;
      // A step ending short of the time the unit was last told (ahead of
      // CVODE by less than it can step) leaves the unit's time there: it
      // never goes back.
      t = std::max(t, reached);
    }
    if (flag == CV_TSTOP_RETURN) t = tNext;

    // The unit at the accepted point.
    if (setTimeAndStates(context, t, cvode.y()) == fmi2Discard)
      throw FmiCallError("the unit refused time or states at t = " + formatDouble(t), fmi2Discard);
    fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
    if (!md.completedIntegratorStepNotNeeded)
      requireNoDiscard(inst.check(f.CompletedIntegratorStep(c, fmi2True, &stepEvent, &terminate),
                                  "fmi2CompletedIntegratorStep", t),
                       "fmi2CompletedIntegratorStep", t);
    if (terminate) {
      sim.record(t);
      terminatedAt = t;
      break;
    }

    const bool reachedStop = t >= tNext;
    const bool timeEvent = reachedStop && timeEventPending && t >= info.nextEventTime;
    const bool inputEvent = reachedStop && inputChange && t >= *inputChange;
    const bool stateEvent = flag == CV_ROOT_RETURN;
    const bool gridPoint = t >= tGrid;

    if (timeEvent || inputEvent || stateEvent || stepEvent) {
      context.point.forget();
      ++events.all;
      events.time += timeEvent;
      events.state += stateEvent;
      events.step += stepEvent != fmi2False;
      events.input += inputEvent;
      sim.record(t);  // values just before the event
      inst.check(f.EnterEventMode(c), "fmi2EnterEventMode", t);
      sim.inputs.setContinuous(inst, t);
      sim.inputs.setDiscrete(inst, t);
      info = eventIteration(inst, t);
      if (info.terminateSimulation) {
        sim.record(t);
        terminatedAt = t;
        break;
      }
      inst.check(f.EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode", t);
      sim.record(t);  // values just after the event
      // An event changes a few entries of the states' Jacobian at most, which
      // Newton's iteration meets (CVODE computes a new one where it does
      // not converge); states the unit set anew at the event may lie far
      // from those CVODE integrated, and the restart computes it anew.
      solverStates = clock.solverTime(t);
      cvode.reinit(solverStates, states.read(t), states.absoluteTolerances(t), !info.valuesOfContinuousStatesChanged);
    } else if (gridPoint) {
      sim.record(t);
    }
    if (gridPoint) ++k;
    progress.update(t);
    checkInterrupt(t);
  }
  if (sim.printStatistics) printStatistics(cvode.counts(), events);
  inst.check(f.Terminate(c), "fmi2Terminate", t);
  return terminatedAt;
}

}  // namespace vexsim
