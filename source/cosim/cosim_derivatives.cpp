// Input and output derivatives of Co-Simulation, kept in the integrator
// record: input derivatives move the inputs linearly inside a step; output
// derivatives are estimated from the outputs at the start of the last
// integration.
#include "cosim/cosim_step.h"

#include <cmath>
#include <cstring>

#include "cosim/cvode_integrator.h"
#include "vex/value_reference.h"

namespace {

// Shared refusals of both functions; fmi2OK when the call may go on.
CosimStatus checkCall(FmuInstance *c, const char *name) {
    if (c->IUSER && c->IUSER[IUSER_INLINE_REQUEST] != 0) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s is not suported with inline integration", name);
        return COSIM_WARNING;
    }
    if (c->state == FMI_STATE_INSTANTIATED) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: fmi2EnterInitializationMode must be called before calling %s",
                    name, name);
        return COSIM_WARNING;
    }
    if (!c->integrator) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: only available for Co-Simulation with its integrator", name);
        return COSIM_WARNING;
    }
    return COSIM_OK;
}

} // namespace

CosimStatus cosimSetRealInputDerivatives(FmuInstance *c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], const fmi2Real value[]) {
    const char *name = "fmi2SetRealInputDerivatives";
    if (!c) return COSIM_ERROR;
    CosimStatus status = checkCall(c, name);
    if (status != COSIM_OK) return status;
    if (nvr == 0 || nvr > c->nU) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: invalid nvr = %d (number of inputs = %d), ignoring call",
                    name, (int)nvr, (int)c->nU);
        return COSIM_WARNING;
    }
    if (!vr || !order || !value) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: null argument", name);
        return COSIM_ERROR;
    }
    // Every entry is checked before any is taken: a refused call leaves the
    // ramps as they were.
    for (size_t i = 0; i < nvr; ++i) {
        if (order[i] != 1) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: derivative order %d is not supported", name, order[i]);
            return COSIM_WARNING;
        }
        if (referenceKind(vr[i]) != KIND_INPUT || referenceLevel(vr[i]) != LEVEL_INPUT ||
            referenceIndex(vr[i]) >= c->nU) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: variable is not input", name);
            return COSIM_WARNING;
        }
        // A NaN or infinite slope would move the input to a non-number in
        // the next step, far from here.
        if (!std::isfinite(value[i])) {
            instanceLog(c, c->instanceName, fmi2Error, "",
                        "%s: the derivative of #r%u# = %g is not finite, ignoring call", name, vr[i], value[i]);
            return COSIM_ERROR;
        }
    }
    IntegratorRecord *r = c->integrator;
    for (size_t i = 0; i < nvr; ++i) r->inputDerivatives[referenceIndex(vr[i])] = value[i];
    memcpy(r->inputBase, c->U, sizeof(double) * c->nU);
    r->inputTime = c->time;
    r->inputDerivativesSet = 1;
    // CVODE's steps past the communication point held the inputs constant.
    r->restartPending = 1;
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return COSIM_OK;
}

CosimStatus cosimGetRealOutputDerivatives(FmuInstance *c, const fmi2ValueReference vr[], size_t nvr,
                                         const fmi2Integer order[], fmi2Real value[]) {
    const char *name = "fmi2GetRealOutputDerivatives";
    if (!c) return COSIM_ERROR;
    CosimStatus status = checkCall(c, name);
    if (status != COSIM_OK) return status;
    if (nvr == 0 || nvr > c->nY) {
        instanceLog(c, c->instanceName, fmi2Warning, "", "%s: invalid nvr = %d (number of outputs = %d)", name, (int)nvr,
                    (int)c->nY);
        return COSIM_WARNING;
    }
    if (!vr || !order || !value) {
        instanceLog(c, c->instanceName, fmi2Error, "", "%s: null argument", name);
        return COSIM_ERROR;
    }
    if (callModel(c, DEMAND_OUTPUTS, name, nullptr) != 0) return COSIM_END_INSTANCE;
    IntegratorRecord *r = c->integrator;
    double dt = c->time - r->savedOutputsTime;
    CosimStatus result = COSIM_OK;
    for (size_t i = 0; i < nvr; ++i) {
        if (order[i] <= 0) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: derivative order 0 is not allowed", name);
            return COSIM_WARNING;
        }
        if (order[i] >= 2) {
            value[i] = 0.0;
            continue;
        }
        if (referenceKind(vr[i]) != KIND_OUTPUT || referenceIndex(vr[i]) >= c->nY) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: variable is not output", name);
            return COSIM_WARNING;
        }
        if (!(dt > 0)) {
            instanceLog(c, c->instanceName, fmi2Warning, "", "%s: time interval for estimate is %f, returning 0", name, dt);
            value[i] = 0.0;
            continue;
        }
        uint32_t index = referenceIndex(vr[i]);
        value[i] = (c->Y[index] - r->savedOutputs[index]) / dt;
    }
    instanceLog(c, c->instanceName, fmi2OK, "", "%s", name);
    return result;
}
