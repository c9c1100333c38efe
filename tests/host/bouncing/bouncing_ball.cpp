// A ball dropped from a height, bouncing on the floor: an FMI 2.0 unit whose
// description lists a parameter among a derivative's dependencies, as units
// of other tools do (der(v) depends on the gravity g, which is no state).
//
//   der(h) = v        der(v) = g
//   event indicator h: at each impact (h reaches 0 falling) v = -e*v, and
//   a ball slower than vMin after it stays on the floor (h = v = 0).
// Co-Simulation steps follow the exact flight between impacts.

#include <cmath>
#include <cstring>
#include <string>

#include "test_unit_export.h"

namespace {

const char* const kGuid = "{b0a1c2d3-host-bouncing-ball}";

enum RealRef { H, DER_H, V, DER_V, G, E, V_MIN, REAL_COUNT };
constexpr fmi2ValueReference kTime = 100;  // the independent variable

struct Ball {
  double r[REAL_COUNT] = {1, 0, 0, -9.81, -9.81, 0.7, 0.1};
  double time = 0;
  bool resting = false;
};

Ball* ball(fmi2Component c) { return static_cast<Ball*>(c); }

void derive(Ball* b) {
  b->r[DER_H] = b->resting ? 0 : b->r[V];
  b->r[DER_V] = b->resting ? 0 : b->r[G];
}

// How near the floor an integrator may place the impact it located.
constexpr double kFloor = 1e-6;

// The impact: the ball turns upwards, or stays when too slow. Whether the
// states changed.
bool bounce(Ball* b) {
  if (b->resting || b->r[H] > kFloor || b->r[V] > 0) return false;
  b->r[H] = 0;
  b->r[V] = -b->r[E] * b->r[V];
  if (b->r[V] < b->r[V_MIN]) {
    b->r[V] = 0;
    b->resting = true;
  }
  derive(b);
  return true;
}

// The time from now to the next impact, or infinity.
double timeToImpact(const Ball* b) {
  const double h = b->r[H], v = b->r[V], g = b->r[G];
  if (b->resting || !(g < 0)) return INFINITY;
  // h + v t + g t^2 / 2 = 0, the positive root.
  return (-v - std::sqrt(v * v - 2 * g * h)) / g;
}

}  // namespace

EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t, const fmi2String[]) {
  return c ? fmi2OK : fmi2Error;
}

EXPORT fmi2Component fmi2Instantiate(fmi2String name, fmi2Type, fmi2String guid, fmi2String,
                                     const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
  if (!functions || !name || !guid || std::strcmp(guid, kGuid) != 0) return nullptr;
  return new Ball;
}

EXPORT void fmi2FreeInstance(fmi2Component c) { delete ball(c); }

EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real start, fmi2Boolean,
                                      fmi2Real) {
  if (!c) return fmi2Error;
  ball(c)->time = start;
  return fmi2OK;
}

EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  if (!c) return fmi2Error;
  derive(ball(c));
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
  if (!c) return fmi2Error;
  derive(ball(c));
  for (size_t j = 0; j < n; ++j) {
    if (vr[j] >= REAL_COUNT && vr[j] != kTime) return fmi2Error;
    value[j] = vr[j] == kTime ? ball(c)->time : ball(c)->r[vr[j]];
  }
  return fmi2OK;
}

EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
  if (!c) return fmi2Error;
  for (size_t j = 0; j < n; ++j) {
    if (vr[j] >= REAL_COUNT || vr[j] == DER_H || vr[j] == DER_V) return fmi2Error;
    ball(c)->r[vr[j]] = value[j];
  }
  return fmi2OK;
}

// The ball has Reals alone.
EXPORT fmi2Status fmi2GetInteger(fmi2Component, const fmi2ValueReference[], size_t n, fmi2Integer[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetBoolean(fmi2Component, const fmi2ValueReference[], size_t n, fmi2Boolean[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2GetString(fmi2Component, const fmi2ValueReference[], size_t n, fmi2String[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2SetInteger(fmi2Component, const fmi2ValueReference[], size_t n, const fmi2Integer[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2SetBoolean(fmi2Component, const fmi2ValueReference[], size_t n, const fmi2Boolean[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}
EXPORT fmi2Status fmi2SetString(fmi2Component, const fmi2ValueReference[], size_t n, const fmi2String[]) {
  return n == 0 ? fmi2OK : fmi2Error;
}

EXPORT fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
  if (!c || !info) return fmi2Error;
  info->newDiscreteStatesNeeded = fmi2False;
  info->terminateSimulation = fmi2False;
  info->nominalsOfContinuousStatesChanged = fmi2False;
  info->valuesOfContinuousStatesChanged = bounce(ball(c));
  info->nextEventTimeDefined = fmi2False;
  info->nextEventTime = 0;
  return fmi2OK;
}

EXPORT fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean, fmi2Boolean* enterEventMode,
                                              fmi2Boolean* terminate) {
  if (!c || !enterEventMode || !terminate) return fmi2Error;
  *enterEventMode = fmi2False;
  *terminate = fmi2False;
  return fmi2OK;
}

EXPORT fmi2Status fmi2SetTime(fmi2Component c, fmi2Real t) {
  if (!c) return fmi2Error;
  ball(c)->time = t;
  return fmi2OK;
}

EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t n) {
  if (!c || n != 2) return fmi2Error;
  ball(c)->r[H] = x[0];
  ball(c)->r[V] = x[1];
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t n) {
  if (!c || n != 2) return fmi2Error;
  derive(ball(c));
  dx[0] = ball(c)->r[DER_H];
  dx[1] = ball(c)->r[DER_V];
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t n) {
  if (!c || n != 1) return fmi2Error;
  z[0] = ball(c)->resting ? 1 : ball(c)->r[H];
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t n) {
  if (!c || n != 2) return fmi2Error;
  x[0] = ball(c)->r[H];
  x[1] = ball(c)->r[V];
  return fmi2OK;
}

EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real step, fmi2Boolean) {
  if (!c || step < 0) return fmi2Error;
  Ball* b = ball(c);
  const double end = t + step;
  b->time = t;
  while (b->time < end) {
    const double impact = b->time + timeToImpact(b);
    const double next = impact < end ? impact : end;
    const double dt = next - b->time;
    if (!b->resting) {
      b->r[H] += b->r[V] * dt + b->r[G] * dt * dt / 2;
      b->r[V] += b->r[G] * dt;
    }
    b->time = next;
    if (next == impact) {
      b->r[H] = 0;
      bounce(b);
    }
  }
  derive(b);
  return fmi2OK;
}

EXPORT fmi2Status fmi2GetRealStatus(fmi2Component, const fmi2StatusKind, fmi2Real*) { return fmi2Discard; }
EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component, const fmi2StatusKind, fmi2Boolean*) { return fmi2Discard; }
