// Input and output derivatives of Co-Simulation, kept in the integrator
// record: input derivatives move the inputs linearly inside a step; output
// derivatives are estimated from the outputs at the start of the last
// integration.
#include "cosim/cosim_step.h"

#include <cstring>

#include "cosim/cvode_integrator.h"
#include "driver/finite_values.h"
#include "driver/value_references.h"
#include "vex/value_reference.h"

namespace {

// Shared refusals of both functions (the entry check has refused a call
// before initialisation); CALL_OK when the call may go on. After
// fmi2Terminate the integrator is gone.
CallStatus checkCall(FmuInstance *c, const char *name) {
    if (c->IUSER && c->IUSER[IUSER_INLINE_REQUEST] != 0) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s is not suported with inline integration", name);
        return CALL_WARNING;
    }
    if (!c->integrator) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: only available for Co-Simulation with its integrator", name);
        return CALL_WARNING;
    }
    return CALL_OK;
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
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: invalid nvr = %d (number of inputs = %d), ignoring call",
                    name, (int)nvr, (int)c->nU);
        return CALL_WARNING;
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
    IntegratorRecord *r = c->integrator;
    for (size_t i = 0; i < nvr; ++i) r->inputDerivatives[decodeReference(c, vr[i], ValueType::Real).index] = value[i];
    memcpy(r->inputBase, c->U, sizeof(double) * c->nU);
    r->inputTime = c->time;
    r->inputDerivativesSet = 1;
    // CVODE's steps past the communication point held the inputs constant.
    r->restartPending = 1;
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return CALL_OK;
}

CallStatus cosimGetRealOutputDerivatives(FmuInstance *c, const fmi2ValueReference vr[], size_t nvr,
                                         const fmi2Integer order[], fmi2Real value[]) {
    const char *name = "fmi2GetRealOutputDerivatives";
    CallStatus status = checkCall(c, name);
    if (status != CALL_OK) return status;
    if (nvr == 0 || nvr > c->nY) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: invalid nvr = %d (number of outputs = %d)", name, (int)nvr,
                    (int)c->nY);
        return CALL_WARNING;
    }
    if (!vr || !order || !value) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: null argument", name);
        return CALL_ERROR;
    }
    for (size_t i = 0; i < nvr; ++i)
        if (entryRefused(c, name, vr[i], order[i], KIND_OUTPUT, "an output")) return CALL_ERROR;
    int32_t q = callModel(c, DEMAND_OUTPUTS, name, nullptr);
    if (q == QIERR_ERROR) return CALL_DISCARD;
    if (q != 0) return CALL_END_INSTANCE;
    IntegratorRecord *r = c->integrator;
    double dt = c->time - r->savedOutputsTime;
    CallStatus result = CALL_OK;
    for (size_t i = 0; i < nvr; ++i) {
        if (!(dt > 0)) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: time interval for estimate is %f, returning 0", name, dt);
            value[i] = 0.0;
            continue;
        }
        uint32_t index = decodeReference(c, vr[i], ValueType::Real).index;
        value[i] = (c->Y[index] - r->savedOutputs[index]) / dt;
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return result;
}
