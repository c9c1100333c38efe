// Input and output derivatives of Co-Simulation, kept in the run record
// (a saved state carries them): input derivatives move the inputs linearly
// inside a step; output derivatives are estimated from the outputs at the
// start of the last integration, also after fmi2Terminate has released the
// integrator.
#include "cosim/cosim_step.h"

#include <cinttypes>
#include <cstring>

#include "cosim/cvode_integrator.h"
#include "driver/finite_values.h"
#include "driver/value_references.h"
#include "linsol/solver_clock.h"
#include "vex/value_reference.h"

namespace {

// Shared refusals of both functions; CALL_OK when the call may go on. Each
// refusal takes and gives nothing, and so answers fmi2Error.
CallStatus checkCall(FmuInstance *c, const char *name) {
    if (c->IUSER && c->IUSER[IUSER_INLINE_REQUEST] != 0) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s is not suported with inline integration", name);
        return CALL_ERROR;
    }
    return CALL_OK;
}

CallStatus withoutIntegrator(FmuInstance *c, const char *name) {
    instanceLog(c, c->instanceName, fmi2Error, "", "%s: only available for Co-Simulation with its integrator", name);
    return CALL_ERROR;
}

// The one derivative order both functions support: the inputs move linearly
// inside a step, and the outputs' slope is estimated over the last one.
// Another order, or a reference of another kind, refuses the whole call
// before anything is taken or evaluated.
bool entryRefused(FmuInstance *c, const char *name, fmi2ValueReference vr, fmi2Integer order, uint32_t kind,
                  const char *kindName) {
    if (order != 1) {
        instanceLog(c, c->instanceName, fmi2Error, "",
                    "%s: derivative order %d of #r%u# is not supported, only order 1, ignoring call", name, order, vr);
        return true;
    }
    DecodedReference d = decodeReference(c, vr, ValueType::Real);
    if (!d.variable || d.kind != kind) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: #r%u# is not %s, ignoring call", name, vr, kindName);
        return true;
    }
    return false;
}

} // namespace

CallStatus cosimSetRealInputDerivatives(FmuInstance *c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], const fmi2Real value[]) {
    const char *name = "fmi2SetRealInputDerivatives";
    CallStatus status = checkCall(c, name);
    if (status != CALL_OK) return status;
    if (nvr == 0 || nvr > c->nU) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: invalid nvr = %zu (number of inputs = %" PRIu64 "), ignoring call", name, nvr, c->nU);
        return CALL_ERROR;
    }
    if (!vr || !order || !value) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: null argument", name);
        return CALL_ERROR;
    }
    // Every entry is checked before any is taken: a refused call leaves the
    // ramps as they were.
    for (size_t i = 0; i < nvr; ++i) {
        if (entryRefused(c, name, vr[i], order[i], KIND_INPUT, "an input")) return CALL_ERROR;
        // A NaN or infinite slope would move the input to a non-number in
        // the next step, far from here.
        if (hostValueRefused(c, name, value[i], false, "the derivative of #r%u#", vr[i])) return CALL_ERROR;
    }
    // Before initialisation there is no integrator yet: the derivatives wait
    // for the one it creates and move the inputs from the start time on.
    if (c->phase == InstancePhase::Instantiated) {
        for (size_t i = 0; i < nvr; ++i)
            c->inputDerivatives[decodeReference(c, vr[i], ValueType::Real).index] = value[i];
        c->inputDerivativesSet = 1;
        instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
        return CALL_OK;
    }
    IntegratorRecord *r = c->integrator;
    if (r == nullptr) return withoutIntegrator(c, name);
    for (size_t i = 0; i < nvr; ++i) c->inputDerivatives[decodeReference(c, vr[i], ValueType::Real).index] = value[i];
    memcpy(c->inputBase, c->U, sizeof(double) * c->nU);
    c->inputTime = c->time;
    c->inputDerivativesSet = 1;
    // CVODE's steps past the communication point, if any, were computed with
    // other slopes. A history that ends at the point goes on: the new slopes
    // keep the inputs' values and only bend them.
    if (integratorHistoryPastTime(c)) r->restartPending = 1;
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return CALL_OK;
}

void startInputDerivatives(FmuInstance *c) {
    if (c->integrator == nullptr) return;
    memcpy(c->inputBase, c->U, sizeof(double) * c->nU);
    c->inputTime = c->time;
    // No step has been taken: the outputs have no interval to estimate a
    // slope over, at whatever time the run starts, until the first step
    // keeps those it starts from.
    memset(c->savedOutputs, 0, sizeof(double) * (c->nY + 1));
    c->savedOutputsTime = c->time;
    c->outputsKept = 1;
}

CallStatus cosimGetRealOutputDerivatives(FmuInstance *c, const fmi2ValueReference vr[], size_t nvr,
                                         const fmi2Integer order[], fmi2Real value[]) {
    const char *name = "fmi2GetRealOutputDerivatives";
    CallStatus status = checkCall(c, name);
    if (status != CALL_OK) return status;
    if (nvr == 0 || nvr > c->nY) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: invalid nvr = %zu (number of outputs = %" PRIu64 ")", name, nvr,
                    c->nY);
        return CALL_ERROR;
    }
    if (!vr || !order || !value) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: null argument", name);
        return CALL_ERROR;
    }
    for (size_t i = 0; i < nvr; ++i)
        if (entryRefused(c, name, vr[i], order[i], KIND_OUTPUT, "an output")) return CALL_ERROR;
    // The outputs at the start of the last step: the integrator's, or after
    // fmi2Terminate released it those it held then.
    if (c->integrator == nullptr && !c->outputsKept) return withoutIntegrator(c, name);
    const double *savedOutputs = c->savedOutputs;
    const double savedOutputsTime = c->savedOutputsTime;
    // A run that has ended (by fmi2Terminate or an error) is not evaluated
    // again: the estimate is made from the last values, as the getters read
    // them.
    if (!runOver(c->phase)) {
        int32_t q = callModel(c, DEMAND_OUTPUTS, name, nullptr, nullptr, fmi2Discard);
        if (q == QIERR_ERROR) return CALL_DISCARD;
        if (q != 0) return CALL_END_INSTANCE;
    }
    double dt = c->time - savedOutputsTime;
    // An interval below the resolution of time (on CVODE's clock; from the
    // run's start once fmi2Terminate released the integrator) is none to
    // estimate over, as at the start of the run: a first step of 1e-200 s
    // integrates nothing, and the outputs kept there are no values yet.
    const double origin = c->integrator != nullptr ? c->integrator->solverClock.origin : c->startTime;
    const bool noInterval = !(dt > 0) || belowResolution(savedOutputsTime - origin, c->time - origin);
    CallStatus result = CALL_OK;
    for (size_t i = 0; i < nvr; ++i) {
        if (noInterval) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: time interval for estimate is %f, returning 0", name, dt);
            value[i] = 0.0;
            result = CALL_WARNING;
            continue;
        }
        uint32_t index = decodeReference(c, vr[i], ValueType::Real).index;
        value[i] = (c->Y[index] - savedOutputs[index]) / dt;
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return result;
}
