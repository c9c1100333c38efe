// fmi2GetDirectionalDerivative: directional derivatives by finite
// differences of the model's evaluation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/fmu_instance.h"
#include "fmi/fmi_functions.h"

namespace {

FmuInstance *asInstance(fmi2Component c) { return static_cast<FmuInstance *>(c); }
const char *nameOf(const FmuInstance *instance) { return instance->instanceName; }

const char *const kDirectional = "fmi2GetDirectionalDerivative";

// Makes sure the three arrays hold at least n doubles.
bool ensureCapacity(FmuInstance *instance, uint64_t &capacity, uint64_t n, double *&a, double *&b, double *&c) {
    if (capacity >= n && a != nullptr && b != nullptr && c != nullptr) return true;
    const fmi2CallbackFunctions *functions = instance->functions;
    for (double **p : {&a, &b, &c}) {
        if (*p != nullptr) functions->freeMemory(*p);
        *p = static_cast<double *>(functions->allocateMemory(n + 1, sizeof(double)));
    }
    if (a == nullptr || b == nullptr || c == nullptr) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: memory allocation failed", kDirectional);
        capacity = 0;
        return false;
    }
    capacity = n;
    return true;
}

// Finite differences through the unit's own getters and setters.
fmi2Status directionalDerivative(FmuInstance *instance, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                 const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[],
                                 fmi2Real dvUnknown[]) {
    if (!ensureCapacity(instance, instance->fdKnownCapacity, nKnown, instance->fdKnown, instance->fdKnownPlus,
                        instance->fdKnownMinus) ||
        !ensureCapacity(instance, instance->fdUnknownCapacity, nUnknown, instance->fdUnknown, instance->fdUnknownPlus,
                        instance->fdUnknownMinus))
        return fmi2Error;
    fmi2Status status = fmiGetReal(instance, vKnown_ref, nKnown, instance->fdKnown);
    if (status != fmi2OK) return status;
    status = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknown);
    if (status != fmi2OK) return status;

    double h = 1e6;
    for (size_t i = 0; i < nKnown; ++i)
        if (dvKnown[i] != 0) h = std::min(h, (std::fabs(instance->fdKnown[i]) + 1) * 1e-5 / std::fabs(dvKnown[i]));
    for (size_t i = 0; i < nKnown; ++i) {
        instance->fdKnownPlus[i] = dvKnown[i] != 0 ? instance->fdKnown[i] + h * dvKnown[i] : instance->fdKnown[i];
        instance->fdKnownMinus[i] = dvKnown[i] != 0 ? instance->fdKnown[i] - h * dvKnown[i] : instance->fdKnown[i];
    }

    status = fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnownPlus);
    if (status != fmi2OK) return status;
    instance->forceEvaluation = 1;
    fmi2Status plus = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknownPlus);
    instance->forceEvaluation = 0;
    // An error ends the instance: the other side would only read stale values.
    if (plus == fmi2Error || plus == fmi2Fatal) return plus;

    status = fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnownMinus);
    if (status != fmi2OK) return status;
    instance->forceEvaluation = 1;
    fmi2Status minus = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknownMinus);
    instance->forceEvaluation = 0;
    if (minus == fmi2Error || minus == fmi2Fatal) return minus;

    for (size_t j = 0; j < nUnknown; ++j) {
        if (plus == fmi2OK && minus == fmi2OK)
            dvUnknown[j] = (instance->fdUnknownPlus[j] - instance->fdUnknownMinus[j]) / (2 * h);
        else if (plus == fmi2OK)
            dvUnknown[j] = (instance->fdUnknownPlus[j] - instance->fdUnknown[j]) / h;
        else if (minus == fmi2OK)
            dvUnknown[j] = (instance->fdUnknown[j] - instance->fdUnknownMinus[j]) / h;
        else
            return minus;
    }
    return fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnown);
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[],
                                                    size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                    size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    if (refusedAfterFatal(instance, "fmi2GetDirectionalDerivative")) return fmi2Error;
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", kDirectional);
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", kDirectional);
    if ((nUnknown > 0 && (vUnknown_ref == nullptr || dvUnknown == nullptr)) ||
        (nKnown > 0 && (vKnown_ref == nullptr || dvKnown == nullptr))) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: reference or value array == NULL", kDirectional);
        return fmi2Error;
    }
    // A terminated instance no longer evaluates: the quotients would be taken
    // from stale values and come out as 0 without a word.
    if (instance->state == FMI_STATE_TERMINATED) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: not allowed after the instance terminated",
                    kDirectional);
        return fmi2Error;
    }
    // A seed that is not finite gives no usable step: the perturbed values
    // would be NaN and be set into the model.
    for (size_t i = 0; i < nKnown; ++i)
        if (!std::isfinite(dvKnown[i])) {
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: dvKnown[%u] = %g is not a finite number",
                        kDirectional, static_cast<unsigned>(i), dvKnown[i]);
            return fmi2Error;
        }
    for (size_t j = 0; j < nUnknown; ++j) dvUnknown[j] = 0;
    instance->IUSER[IUSER_LINEARIZATION] = 1;
    fmi2Status status =
        directionalDerivative(instance, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown);
    instance->IUSER[IUSER_LINEARIZATION] = 0;
    if (status == fmi2Error) return terminateOnError(instance);
    return status;
}
