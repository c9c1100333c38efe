// Value access by value reference: the Real, Integer, Boolean and String
// getters and setters, time, states, derivatives, event indicators and
// nominals.
//
// The encoding of the references is in vex/value_reference.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "cosim/cosim_step.h"
#include "driver/finite_values.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "vex/value_reference.h"
#include "support/integer_conversion.h"

namespace {

const char *nameOf(const FmuInstance *instance) { return instance->instanceName; }

// The level a reference of this kind carries, or -1 for a kind that no
// numeric getter reads. A reference whose level bits differ names no
// variable of the unit, whatever its index.
int32_t levelOfKind(uint32_t kind) {
    switch (kind) {
    case KIND_OUTPUT:
        return LEVEL_OUTPUT;
    case KIND_DERIVATIVE:
        return LEVEL_DERIVATIVE;
    case KIND_AUXILIARY:
        return LEVEL_AUXILIARY;
    case KIND_PARAMETER:
    case KIND_FIXED_PARAMETER:
    case KIND_STATE:
    case KIND_INPUT:
    case KIND_FIXED_INPUT:
    case KIND_EXTRA_REAL_A:
    case KIND_EXTRA_REAL_B:
        return 0;
    default:
        return -1;
    }
}

int32_t neededLevel(const fmi2ValueReference vr[], size_t nvr) {
    int32_t need = 0;
    for (size_t i = 0; i < nvr; ++i) need = std::max(need, static_cast<int32_t>(referenceLevel(vr[i])));
    return need;
}

bool argumentsMissing(FmuInstance *instance, const char *name, const void *vr, size_t nvr, const void *value) {
    if (nvr == 0 || (vr != nullptr && value != nullptr)) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: vr or value == NULL with nvr = %u", name,
                static_cast<unsigned>(nvr));
    return true;
}

// A Co-Simulation instance in state 7 has released its model data at
// termination: nothing may be evaluated any more.
bool evaluationRefused(FmuInstance *instance, const char *name) {
    if (instance->fmuType != fmi2CoSimulation || instance->state != FMI_STATE_TERMINATED) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "",
                "%s: the model data were released when the instance terminated; no evaluation possible", name);
    return true;
}

enum class NumericType { Real, Integer, Boolean };

struct TypeTexts {
    const char *getter;      // "fmiGetReal"
    const char *setter;      // "fmiSetReal"
    char letter;             // r, i, b
};

const TypeTexts &textsOf(NumericType type) {
    static const TypeTexts real{"fmiGetReal", "fmiSetReal", 'r'};
    static const TypeTexts integer{"fmiGetInteger", "fmiSetInteger", 'i'};
    static const TypeTexts boolean{"fmiGetBoolean", "fmiSetBoolean", 'b'};
    return type == NumericType::Real ? real : type == NumericType::Integer ? integer : boolean;
}

// The model's declared type of a reference; Real unless the model lists it
// as Integer or Boolean.
NumericType declaredType(fmi2ValueReference vr) {
    auto listed = [vr](const uint32_t *list) {
        for (; list != nullptr && *list != 0; ++list)
            if (*list == vr) return true;
        return false;
    };
    if (listed(modelDescriptor.integerReferences)) return NumericType::Integer;
    if (listed(modelDescriptor.booleanReferences)) return NumericType::Boolean;
    return NumericType::Real;
}

// A model that lists no types leaves the type to the host's call.
bool typesDeclared() {
    return modelDescriptor.integerReferences != nullptr || modelDescriptor.booleanReferences != nullptr;
}

// The double a reference of the given type names, or null when the reference
// is no variable of the unit: unknown kind, level bits that are not its
// kind's, an index outside its array, or a variable of another type.
double *checkedSlot(FmuInstance *instance, fmi2ValueReference vr, NumericType type) {
    if (typesDeclared() && declaredType(vr) != type) return nullptr;
    if (vr == TIME_REFERENCE) return &instance->time;
    if (levelOfKind(referenceKind(vr)) != static_cast<int32_t>(referenceLevel(vr))) return nullptr;
    return numericSlot(instance, vr);
}

// Kinds whose values an evaluation computes for the host: one that is not
// finite is no result.
bool computedKind(uint32_t kind) { return kind == KIND_OUTPUT || kind == KIND_DERIVATIVE; }

// The answer to results that are not finite: the host reduces its step (Model
// Exchange) and asks at another point, where the model evaluates again.
fmi2Status notFinite(FmuInstance *instance) {
    instance->level = 0;
    return fmi2Discard;
}

template <class T>
fmi2Status numericGetter(FmuInstance *instance, NumericType type, const fmi2ValueReference vr[], size_t nvr,
                         T value[]) {
    const TypeTexts &t = textsOf(type);
    if (argumentsMissing(instance, t.getter, vr, nvr, value)) return fmi2Error;
    int32_t need = neededLevel(vr, nvr);
    // Every reference is checked before anything is evaluated: a refused call
    // leaves the instance as it found it.
    for (size_t i = 0; i < nvr; ++i) {
        if (checkedSlot(instance, vr[i], type) == nullptr) {
            instanceLog(instance, nameOf(instance), fmi2Warning, "", "%s: cannot get #%c%u#", t.getter, t.letter,
                        vr[i]);
            return fmi2Warning;
        }
    }
    if (instance->state != FMI_STATE_TERMINATED &&
        ((instance->level < need && instance->state != FMI_STATE_INITIALIZATION) ||
         (instance->state == FMI_STATE_INITIALIZATION && instance->valuesSet) || instance->forceEvaluation)) {
        int32_t demand = instance->forceEvaluation && need < 1 ? DEMAND_AUXILIARIES : need;
        int32_t qiErr = callModel(instance, demand, nullptr, nullptr);
        if (qiErr != 0) {
            if (type == NumericType::Real && qiErr == QIERR_ERROR) {
                instanceLog(instance, nameOf(instance), fmi2Discard, "", "%s: dsblock_ failed, QiErr = %d", t.getter,
                            qiErr);
                return fmi2Discard;
            }
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", t.getter, qiErr);
            return terminateOnError(instance);
        }
    }
    for (size_t i = 0; i < nvr; ++i) {
        const double *slot = checkedSlot(instance, vr[i], type);
        if (computedKind(referenceKind(vr[i])) && vr[i] != TIME_REFERENCE && !std::isfinite(*slot)) {
            instanceLog(instance, nameOf(instance), fmi2Discard, "", "%s: #%c%u# = %g is not finite", t.getter,
                        t.letter, vr[i], *slot);
            return notFinite(instance);
        }
    }
    for (size_t i = 0; i < nvr; ++i) {
        const double *slot = checkedSlot(instance, vr[i], type);
        if constexpr (std::is_same_v<T, fmi2Real>)
            value[i] = *slot;
        else
            value[i] = truncateToInt32(*slot);   // toward zero, Booleans not normalised
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #%c%u# = %g", t.getter, t.letter, vr[i], *slot);
    }
    return fmi2OK;
}

template <class T>
fmi2Status numericSetter(FmuInstance *instance, NumericType type, const fmi2ValueReference vr[], size_t nvr,
                         const T value[]) {
    const TypeTexts &t = textsOf(type);
    if (nvr == 0) return fmi2OK;
    if (argumentsMissing(instance, t.setter, vr, nvr, value)) return fmi2Error;
    bool changed = false;
    fmi2Status status = fmi2OK;
    for (size_t i = 0; i < nvr; ++i) {
        double v = static_cast<double>(value[i]);
        uint32_t kind = referenceKind(vr[i]);
        double *slot = vr[i] == TIME_REFERENCE ? nullptr : checkedSlot(instance, vr[i], type);
        bool mayNotChange = false;
        bool refused = slot == nullptr;
        switch (kind) {
        case KIND_DERIVATIVE:
        case KIND_OUTPUT:
            mayNotChange = instance->state != FMI_STATE_INSTANTIATED;
            break;
        case KIND_AUXILIARY:
            mayNotChange = !(instance->state == FMI_STATE_INSTANTIATED ||
                             instance->state == FMI_STATE_INITIALIZATION ||
                             instance->IUSER[IUSER_INLINE_REQUEST] != 0 || instance->jacobianByStateCopy);
            break;
        case KIND_FIXED_INPUT:
        case KIND_FIXED_PARAMETER:
            mayNotChange = true;
            break;
        case KIND_PARAMETER:
        case KIND_STATE:
        case KIND_INPUT:
        case KIND_EXTRA_REAL_A:
        case KIND_EXTRA_REAL_B:
            break;
        default:
            refused = true;
        }
        if (refused) {
            instanceLog(instance, nameOf(instance), fmi2Warning, "", "%s: cannot set #%c%u#  ", t.setter, t.letter,
                        vr[i]);
            status = fmi2Warning;
            break;
        }
        if (mayNotChange) {
            instanceLog(instance, nameOf(instance), fmi2Warning, "",
                        "%s: may not change #%c%u# at this stage, setting of variable ignored", t.setter, t.letter,
                        vr[i]);
            status = fmi2Warning;
            break;
        }
        // A NaN would only fail later, far from here (in the integrator or
        // an event update); so would an infinite state or input. Infinite
        // parameters stay: models use them as limits.
        if (std::isnan(v)) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: #%c%u# = NaN is not a number, setting of variable ignored", t.setter, t.letter, vr[i]);
            status = fmi2Error;
            break;
        }
        if (std::isinf(v) && (kind == KIND_STATE || kind == KIND_INPUT)) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: #%c%u# = %g is not finite, setting of variable ignored", t.setter, t.letter, vr[i], v);
            status = fmi2Error;
            break;
        }
        if (!(*slot == v)) {   // a NaN on either side counts as a change
            *slot = v;
            changed = true;
            if (kind == KIND_PARAMETER) countParameterChange(instance->IUSER);
            if (kind == KIND_INPUT && instance->fmuType == fmi2CoSimulation) {
                if (instance->integrator != nullptr) keepInputValue(instance, referenceIndex(vr[i]), v);
                instance->inputChanged = 1;
            }
        }
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #%c%u# = %g", t.setter, t.letter, vr[i], v);
    }
    // Values stored before a refused reference count as set as well, so the
    // next getter evaluates with them.
    if (changed) {
        instance->level = 0;
        instance->valuesSet = 1;
        instance->jacobianStale = 1;
        integratorValuesChanged(instance);
    }
    return status;
}

bool countMismatch(FmuInstance *instance, const char *name, const char *argument, size_t given, uint64_t expected) {
    if (given == expected) return false;
    instanceLog(instance, nameOf(instance), fmi2Warning, "", "%s: argument %s = %u is incorrect, should be %u", name,
                argument, static_cast<unsigned>(given), static_cast<unsigned>(expected));
    return true;
}

bool arrayMissing(FmuInstance *instance, const char *name, const void *array, size_t n) {
    if (n == 0 || array != nullptr) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: array argument == NULL with n = %u", name,
                static_cast<unsigned>(n));
    return true;
}

// Brings the results of an array getter up to date: fmi2OK, or the status the
// getter answers when the model call failed.
fmi2Status evaluateResults(FmuInstance *instance, const char *name, int32_t demand) {
    if (evaluationRefused(instance, name)) return fmi2Error;
    int32_t qiErr = callModel(instance, demand, name, nullptr);
    if (qiErr == QIERR_ERROR) return fmi2Discard;
    if (qiErr != 0) return terminateOnError(instance);
    return fmi2OK;
}

// Hands out as many values of source as both sides hold and logs the call;
// a wrong count from the host makes it a warning.
fmi2Status copyResults(FmuInstance *instance, const char *name, fmi2Real target[], size_t count, const double *source,
                       uint64_t available, bool mismatch) {
    uint64_t n = std::min<uint64_t>(count, available);
    // One block move: the event indicators are hundreds of values per call.
    if (n > 0) std::memmove(target, source, n * sizeof(double));
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
    return mismatch ? fmi2Warning : fmi2OK;
}

}  // namespace

// The double a reference names, or null when the kind cannot be read by the
// numeric getters or the index lies outside its array.
double *numericSlot(FmuInstance *instance, fmi2ValueReference vr) {
    if (vr == TIME_REFERENCE) return &instance->time;
    uint64_t index = referenceIndex(vr);
    auto in = [index](double *array, uint64_t count) { return index < count ? array + index : nullptr; };
    switch (referenceKind(vr)) {
    case KIND_PARAMETER:
    case KIND_FIXED_PARAMETER:
        return in(instance->DP, instance->nDP);
    case KIND_STATE:
        return in(instance->X, instance->nX);
    case KIND_DERIVATIVE:
        return in(instance->F, instance->nX);
    case KIND_OUTPUT:
        return in(instance->Y, instance->nY);
    case KIND_INPUT:
    case KIND_FIXED_INPUT:
        return in(instance->U, instance->nU);
    case KIND_AUXILIARY:
        return in(instance->W, instance->nW);
    case KIND_EXTRA_REAL_A:
    case KIND_EXTRA_REAL_B:
        return in(instance->extraReals1, instance->nExtraReals1);
    default:
        return nullptr;
    }
}


fmi2Status fmiGetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    return numericGetter(instance, NumericType::Real, vr, nvr, value);
}
fmi2Status fmiGetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    return numericGetter(instance, NumericType::Integer, vr, nvr, value);
}
fmi2Status fmiGetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    return numericGetter(instance, NumericType::Boolean, vr, nvr, value);
}
fmi2Status fmiSetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    return numericSetter(instance, NumericType::Real, vr, nvr, value);
}
fmi2Status fmiSetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]) {
    return numericSetter(instance, NumericType::Integer, vr, nvr, value);
}
fmi2Status fmiSetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]) {
    return numericSetter(instance, NumericType::Boolean, vr, nvr, value);
}


FMI2_EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    return guardedCall(c, FmiCall::GetReal, [&](FmuInstance *i) { return fmiGetReal(i, vr, nvr, value); });
}
FMI2_EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Integer value[]) {
    return guardedCall(c, FmiCall::GetInteger, [&](FmuInstance *i) { return fmiGetInteger(i, vr, nvr, value); });
}
FMI2_EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Boolean value[]) {
    return guardedCall(c, FmiCall::GetBoolean, [&](FmuInstance *i) { return fmiGetBoolean(i, vr, nvr, value); });
}
FMI2_EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]) {
    return guardedCall(c, FmiCall::SetReal, [&](FmuInstance *i) { return fmiSetReal(i, vr, nvr, value); });
}
FMI2_EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]) {
    return guardedCall(c, FmiCall::SetInteger, [&](FmuInstance *i) { return fmiSetInteger(i, vr, nvr, value); });
}
FMI2_EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean value[]) {
    return guardedCall(c, FmiCall::SetBoolean, [&](FmuInstance *i) { return fmiSetBoolean(i, vr, nvr, value); });
}

FMI2_EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String value[]) {
    return guardedCall(c, FmiCall::GetString, [&](FmuInstance *instance) {
        const char *name = "fmi2GetString";
        if (argumentsMissing(instance, name, vr, nvr, value)) return fmi2Error;
        int32_t need = neededLevel(vr, nvr);
        // Every reference is checked before anything is evaluated; strings carry
        // level 0 like the parameters they are.
        for (size_t i = 0; i < nvr; ++i) {
            uint32_t kind = referenceKind(vr[i]);
            if ((kind != KIND_STRING_PARAMETER && kind != KIND_FIXED_STRING_PARAMETER) || referenceLevel(vr[i]) != 0 ||
                referenceIndex(vr[i]) >= instance->nSP) {
                instanceLog(instance, nameOf(instance), fmi2Warning, "", "%s: cannot get #s%u#", name, vr[i]);
                return fmi2Warning;
            }
        }
        if (instance->level < need || (instance->state == FMI_STATE_INITIALIZATION && instance->valuesSet)) {
            if (evaluationRefused(instance, name)) return fmi2Error;
            int32_t qiErr = callModel(instance, need, nullptr, nullptr);
            if (qiErr != 0) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name, qiErr);
                return terminateOnError(instance);
            }
        }
        for (size_t i = 0; i < nvr; ++i) {
            value[i] = instance->SP[referenceIndex(vr[i])];
            instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #s%u# = %s", name, vr[i], value[i]);
        }
        return fmi2OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String value[]) {
    return guardedCall(c, FmiCall::SetString, [&](FmuInstance *instance) {
        const char *name = "fmi2SetString";
        if (argumentsMissing(instance, name, vr, nvr, value)) return fmi2Error;
        for (size_t i = 0; i < nvr; ++i) {
            uint32_t index = referenceIndex(vr[i]);
            if (referenceKind(vr[i]) != KIND_STRING_PARAMETER || referenceLevel(vr[i]) != 0 || index >= instance->nSP) {
                instanceLog(instance, nameOf(instance), fmi2Warning, "", "%s: cannot set #s%u#  ", name, vr[i]);
                return fmi2Warning;
            }
            char *buffer = instance->SP[index];
            const char *text = value[i] != nullptr ? value[i] : "";
            std::strncpy(buffer, text, STRING_PARAMETER_SIZE - 1);
            buffer[STRING_PARAMETER_SIZE - 1] = '\0';
            countParameterChange(instance->IUSER);
            integratorValuesChanged(instance);
            instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #s%u# = %s", name, vr[i], buffer);
        }
        return fmi2OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    return guardedCall(c, FmiCall::SetTime, [&](FmuInstance *instance) {
        const char *name = "fmi2SetTime";
        if (!std::isfinite(time)) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: time = %g is not a finite number, ignoring call", name, time);
            return fmi2Error;
        }
        return fmiSetTime(instance, time);
    });
}

FMI2_EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    return guardedCall(c, FmiCall::SetContinuousStates, [&](FmuInstance *instance) {
        const char *name = "fmi2SetContinuousStates";
        if (arrayMissing(instance, name, x, nx)) return fmi2Error;
        bool mismatch = countMismatch(instance, name, "nx", nx, instance->nX);
        uint64_t n = std::min<uint64_t>(nx, instance->nX);
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
        // Like the setters: the states before a NaN or an infinity are taken, it
        // and the ones after it are not.
        fmi2Status status = mismatch ? fmi2Warning : fmi2OK;
        uint64_t taken = 0;
        for (; taken < n; ++taken) {
            if (std::isnan(x[taken])) {
                instanceLog(instance, nameOf(instance), fmi2Error, "",
                            "%s: #r%u# = NaN is not a number, setting of state ignored", name,
                            encodeReference(KIND_STATE, static_cast<uint32_t>(taken), LEVEL_STATE));
                status = fmi2Error;
                break;
            }
            if (std::isinf(x[taken])) {
                instanceLog(instance, nameOf(instance), fmi2Error, "",
                            "%s: #r%u# = %g is not finite, setting of state ignored", name,
                            encodeReference(KIND_STATE, static_cast<uint32_t>(taken), LEVEL_STATE), x[taken]);
                status = fmi2Error;
                break;
            }
            instance->X[taken] = x[taken];
        }
        if (status == fmi2Error && taken == 0) return status;
        instance->valuesSet = 1;
        instance->level = 0;
        instance->jacobianStale = 1;
        integratorValuesChanged(instance);
        return status;
    });
}

FMI2_EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    return guardedCall(c, FmiCall::GetContinuousStates, [&](FmuInstance *instance) {
        const char *name = "fmi2GetContinuousStates";
        if (arrayMissing(instance, name, x, nx)) return fmi2Error;
        bool mismatch = countMismatch(instance, name, "nx", nx, instance->nX);
        return copyResults(instance, name, x, nx, instance->X, instance->nX, mismatch);
    });
}

FMI2_EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    return guardedCall(c, FmiCall::GetDerivatives, [&](FmuInstance *instance) {
        const char *name = "fmi2GetDerivatives";
        if (arrayMissing(instance, name, derivatives, nx)) return fmi2Error;
        bool mismatch = countMismatch(instance, name, "nx", nx, instance->nX);
        if (instance->level < 2) {
            fmi2Status status = evaluateResults(instance, name, DEMAND_DERIVATIVES);
            if (status != fmi2OK) return status;
        }
        uint64_t bad = firstNonFinite(instance->F, instance->nX);
        if (bad < instance->nX) {
            instanceLog(instance, nameOf(instance), fmi2Discard, "", "%s: #r%u# = %g is not finite", name,
                        encodeReference(KIND_DERIVATIVE, static_cast<uint32_t>(bad), LEVEL_DERIVATIVE),
                        instance->F[bad]);
            return notFinite(instance);
        }
        return copyResults(instance, name, derivatives, nx, instance->F, instance->nX, mismatch);
    });
}

FMI2_EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    return guardedCall(c, FmiCall::GetEventIndicators, [&](FmuInstance *instance) {
        const char *name = "fmi2GetEventIndicators";
        if (arrayMissing(instance, name, eventIndicators, ni)) return fmi2Error;
        bool mismatch = countMismatch(instance, name, "ni", ni, instance->nZ);
        if (instance->level < 4 && instance->terminated == 0) {
            fmi2Status status = evaluateResults(instance, name, DEMAND_CROSSINGS);
            if (status != fmi2OK) return status;
        }
        uint64_t bad = firstNonFinite(instance->Z, instance->nZ);
        if (bad < instance->nZ) {
            instanceLog(instance, nameOf(instance), fmi2Discard, "", "%s: event indicator %u = %g is not finite", name,
                        static_cast<unsigned>(bad), instance->Z[bad]);
            return notFinite(instance);
        }
        return copyResults(instance, name, eventIndicators, ni, instance->Z, instance->nZ, mismatch);
    });
}

FMI2_EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    return guardedCall(c, FmiCall::GetNominalsOfContinuousStates, [&](FmuInstance *instance) {
        const char *name = "fmi2GetNominalsOfContinuousStates";
        if (arrayMissing(instance, name, x_nominal, nx)) return fmi2Error;
        bool mismatch = countMismatch(instance, name, "nx", nx, instance->nX);
        return copyResults(instance, name, x_nominal, nx, instance->nominals, instance->nX, mismatch);
    });
}
