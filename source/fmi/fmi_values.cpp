// Value access by value reference: the Real, Integer, Boolean and String
// getters and setters, time, states, derivatives, event indicators and
// nominals.
//
// The encoding of the references is in vex/value_reference.h.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cosim/cosim_step.h"
#include "driver/finite_values.h"
#include "driver/fmu_instance.h"
#include "driver/tunable_delays.h"
#include "driver/value_references.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "vex/value_reference.h"
#include "support/integer_conversion.h"

namespace {

// A host set values (states, inputs, parameters, texts): nothing computed
// holds for the point any more. Co-Simulation restarts CVODE after inputs
// alone only where they move the derivatives; any other value always
// restarts it.
void hostSetValues(FmuInstance *instance, bool inputsOnly) {
    pointChanged(instance);
    instance->valuesSet = 1;
    instance->jacobianStale = 1;
    if (inputsOnly) integratorInputsChanged(instance);
    else integratorValuesChanged(instance);
}

int32_t neededLevel(const fmi2ValueReference vr[], size_t nvr) {
    int32_t need = 0;
    for (size_t i = 0; i < nvr; ++i) need = std::max(need, static_cast<int32_t>(referenceLevel(vr[i])));
    return need;
}

bool argumentsMissing(FmuInstance *instance, const char *name, const void *vr, size_t nvr, const void *value) {
    if (nvr == 0 || (vr != nullptr && value != nullptr)) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: vr or value == NULL with nvr = %zu", name, nvr);
    return true;
}

// A Co-Simulation instance whose run is over has released its model data at
// termination (or will, after an error): nothing may be evaluated any more.
bool evaluationRefused(FmuInstance *instance, const char *name) {
    if (instance->fmuType != fmi2CoSimulation || !runOver(instance->phase)) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "",
                "%s: the model data were released when the instance terminated; no evaluation possible", name);
    return true;
}

struct TypeTexts {
    const char *getter;      // "fmiGetReal"
    const char *setter;      // "fmiSetReal"
    char letter;             // r, i, b
    const char *hostSetter;  // "fmi2SetReal": where a message names the variable as the host knows it
};

const TypeTexts &textsOf(ValueType type) {
    static const TypeTexts real{"fmiGetReal", "fmiSetReal", 'r', "fmi2SetReal"};
    static const TypeTexts integer{"fmiGetInteger", "fmiSetInteger", 'i', "fmi2SetInteger"};
    static const TypeTexts boolean{"fmiGetBoolean", "fmiSetBoolean", 'b', "fmi2SetBoolean"};
    return type == ValueType::Real ? real : type == ValueType::Integer ? integer : boolean;
}

template <class T>
CallStatus numericGetter(FmuInstance *instance, ValueType type, const fmi2ValueReference vr[], size_t nvr,
                         T value[]) {
    const TypeTexts &t = textsOf(type);
    if (argumentsMissing(instance, t.getter, vr, nvr, value)) return CALL_ERROR;
    int32_t need = neededLevel(vr, nvr);
    // Every reference is checked before anything is evaluated: a refused call
    // leaves the instance as it found it.
    for (size_t i = 0; i < nvr; ++i) {
        if (!decodeReference(instance, vr[i], type).variable) {
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: cannot get #%c%u#", t.getter, t.letter,
                        vr[i]);
            return CALL_ERROR;
        }
    }
    const bool initializing = instance->phase == InstancePhase::Initialization;
    // Model Exchange keeps its model block after fmi2Terminate, and
    // fmi2GetDerivatives evaluates there: so do these getters when a restore
    // left the values stale (the instance that saved the state has them
    // computed and evaluates nothing).
    const bool evaluable = !runOver(instance->phase) || (instance->fmuType == fmi2ModelExchange &&
                                                         instance->phase == InstancePhase::Terminated);
    if (evaluable &&
        ((instance->level < need && !initializing) || (initializing && instance->valuesSet) ||
         instance->forceEvaluation)) {
        int32_t demand = instance->forceEvaluation && need < 1 ? DEMAND_AUXILIARIES : need;
        // QiErr 1, which a result that is not finite also gives, fails only
        // this point: the host may ask again at another one, whatever the
        // type of the values it asked for.
        int32_t qiErr = callModel(instance, demand, t.getter, nullptr, nullptr, fmi2Discard);
        if (qiErr == QIERR_ERROR) return CALL_DISCARD;
        if (qiErr != 0) return terminateOnError(instance);
    }
    for (size_t i = 0; i < nvr; ++i) {
        const double *slot = decodeReference(instance, vr[i], type).slot;
        if constexpr (std::is_same_v<T, fmi2Real>)
            value[i] = *slot;
        else
            value[i] = truncateToInt32(*slot);   // toward zero, Booleans not normalised
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #%c%u# = %g", t.getter, t.letter, vr[i], *slot);
    }
    return CALL_OK;
}

// Checks every entry before taking any: a refused call changes nothing, and
// so answers fmi2Error (a host takes fmi2Warning for done and would go on
// with values that were never written).
// `buildObjects`: a host's call, after which the table objects follow the
// parameters (buildObjectsFromParameters). The finite differences of a
// directional derivative set and put back their perturbations through the
// same body without it: they keep the model block they found and put back
// its contents byte for byte.
template <class T>
CallStatus numericSetter(FmuInstance *instance, ValueType type, const fmi2ValueReference vr[], size_t nvr,
                         const T value[], bool buildObjects) {
    const TypeTexts &t = textsOf(type);
    if (nvr == 0) return CALL_OK;
    if (argumentsMissing(instance, t.setter, vr, nvr, value)) return CALL_ERROR;
    bool parameterGiven = false;
    for (size_t i = 0; i < nvr; ++i) {
        DecodedReference d = decodeReference(instance, vr[i], type);
        parameterGiven = parameterGiven || d.kind == KIND_PARAMETER;
        SetAnswer answer = hostMaySet(instance, d);
        if (answer == SetAnswer::CannotSet) {
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: cannot set #%c%u#  ", t.setter, t.letter,
                        vr[i]);
            return CALL_ERROR;
        }
        if (answer == SetAnswer::MayNotChange) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: may not change #%c%u# at this stage, setting of variable ignored", t.setter, t.letter,
                        vr[i]);
            return CALL_ERROR;
        }
        // A NaN or an infinity would only fail later, far from here: in the
        // integrator, an event update, or a state save that refuses the
        // non-finite values the model computed from it. Parameters too: the
        // models take none as an open limit.
        if (hostValueRefused(instance, t.setter, static_cast<double>(value[i]), false, "#%c%u#", t.letter, vr[i]))
            return CALL_ERROR;
        if (delayLengtheningRefused(instance, t.hostSetter, d, static_cast<double>(value[i])) ||
            delayedValueRefused(instance, t.hostSetter, d, static_cast<double>(value[i])))
            return CALL_ERROR;
    }
    // What the run had at the communication point is kept before the first
    // value that changes it: the host's own calls only (a directional
    // derivative puts its perturbations back byte for byte). An input moved
    // within the tolerance leaves that to the evaluation that decides
    // whether CVODE goes on, which evaluates those values anyway.
    if (buildObjects) {
        for (size_t i = 0; i < nvr; ++i) {
            const DecodedReference d = decodeReference(instance, vr[i], type);
            const double v = static_cast<double>(value[i]);
            if (*d.slot == v || (d.kind == KIND_INPUT && inputMoveWithinTolerance(instance, d.index, v))) continue;
            keepRunBeforeChange(instance);
            break;
        }
    }
    bool changed = false, parameterChanged = false, otherThanInputs = false;
    auto take = [&](const DecodedReference &d, double v) {
        if (*d.slot == v) return;   // a NaN on either side counts as a change
        *d.slot = v;
        changed = true;
        otherThanInputs = otherThanInputs || d.kind != KIND_INPUT;
        if (d.kind == KIND_PARAMETER) {
            countParameterChange(instance->IUSER);
            parameterChanged = true;
        }
        if (d.kind == KIND_INPUT && instance->fmuType == fmi2CoSimulation) {
            if (instance->integrator != nullptr) keepInputValue(instance, d.index, v);
            instance->inputChanged = 1;
        }
    };
    // Parameters set while a run is under way may need the table objects
    // built again, and when they cannot be the call is refused whole. So the
    // parameters go first, their former values kept in the instance's
    // scratch (made at instantiation: a valid call allocates nothing), every
    // one before the first is written, so that a parameter given twice gets
    // back its value from before the call; the other values follow once the
    // objects are built.
    const bool parametersFirst = parameterGiven && buildObjects && runUnderWay(instance->phase);
    // A refused call leaves the count as it was too: a counted change would
    // run the parameter blocks again and restart the integrator, moving the
    // run by their rounding.
    const int32_t changesBefore = instance->IUSER[IUSER_PARAMETER_CHANGES];
    if (parametersFirst) {
        for (size_t i = nvr; i-- > 0;) {
            const DecodedReference d = decodeReference(instance, vr[i], type);
            if (d.kind == KIND_PARAMETER) instance->formerParameters[d.index] = *d.slot;
        }
        for (size_t i = 0; i < nvr; ++i) {
            const DecodedReference d = decodeReference(instance, vr[i], type);
            if (d.kind == KIND_PARAMETER) take(d, static_cast<double>(value[i]));
        }
        // Whether a parameter differs from the one the objects were built
        // from shows on those of the call; the others are compared only when
        // these all match.
        bool differs = false;
        for (size_t i = 0; i < nvr && !differs; ++i) {
            const DecodedReference d = decodeReference(instance, vr[i], type);
            differs = d.kind == KIND_PARAMETER &&
                      std::memcmp(d.slot, &instance->builtDP[d.index], sizeof(double)) != 0;
        }
        if (parameterChanged && buildObjectsFromParameters(instance, t.setter, differs) != CALL_OK) {
            for (size_t i = 0; i < nvr; ++i) {
                const DecodedReference d = decodeReference(instance, vr[i], type);
                if (d.kind == KIND_PARAMETER) *d.slot = instance->formerParameters[d.index];
            }
            instance->IUSER[IUSER_PARAMETER_CHANGES] = changesBefore;
            return CALL_ERROR;
        }
    }
    for (size_t i = 0; i < nvr; ++i) {
        double v = static_cast<double>(value[i]);
        const DecodedReference d = decodeReference(instance, vr[i], type);
        if (!parametersFirst || d.kind != KIND_PARAMETER) take(d, v);
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #%c%u# = %g", t.setter, t.letter, vr[i], v);
    }
    if (changed) hostSetValues(instance, !otherThanInputs);
    if (parameterChanged && buildObjects) parametersChangedByHost(instance);
    return CALL_OK;
}

// A count that is not the unit's is a host that has the unit wrong: the call
// is refused whole, not carried out on as many values as both sides hold.
bool countMismatch(FmuInstance *instance, const char *name, const char *argument, size_t given, uint64_t expected) {
    if (given == expected) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: argument %s = %zu is incorrect, should be %" PRIu64,
                name, argument, given, expected);
    return true;
}

bool arrayMissing(FmuInstance *instance, const char *name, const void *array, size_t n) {
    if (n == 0 || array != nullptr) return false;
    instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: array argument == NULL with n = %zu", name, n);
    return true;
}

// The body of the array getters: checks the array and its count (a wrong
// one refuses the call), brings the model's results up to date first when
// `stale` (evaluating `demand`), and hands out the values of `source` and
// logs the call. A failed evaluation answers CALL_DISCARD for QiErr 1 and
// ends the instance otherwise.
CallStatus readResults(FmuInstance *instance, const char *name, fmi2Real target[], size_t count, const char *countName,
                       const double *source, uint64_t available, bool stale, int32_t demand) {
    if (arrayMissing(instance, name, target, count)) return CALL_ERROR;
    if (countMismatch(instance, name, countName, count, available)) return CALL_ERROR;
    if (stale) {
        if (evaluationRefused(instance, name)) return CALL_ERROR;
        int32_t qiErr = callModel(instance, demand, name, nullptr, nullptr, fmi2Discard);
        if (qiErr == QIERR_ERROR) return CALL_DISCARD;
        if (qiErr != 0) return terminateOnError(instance);
    }
    // One block move: the event indicators are hundreds of values per call.
    if (count > 0) std::memmove(target, source, count * sizeof(double));
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
    return CALL_OK;
}

}  // namespace

CallStatus fmiGetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    return numericGetter(instance, ValueType::Real, vr, nvr, value);
}
CallStatus fmiGetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    return numericGetter(instance, ValueType::Integer, vr, nvr, value);
}
CallStatus fmiGetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    return numericGetter(instance, ValueType::Boolean, vr, nvr, value);
}
CallStatus fmiSetReal(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    return numericSetter(instance, ValueType::Real, vr, nvr, value, false);
}
CallStatus fmiSetInteger(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]) {
    return numericSetter(instance, ValueType::Integer, vr, nvr, value, false);
}
CallStatus fmiSetBoolean(FmuInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]) {
    return numericSetter(instance, ValueType::Boolean, vr, nvr, value, false);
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
    return guardedCall(c, FmiCall::SetReal, [&](FmuInstance *i) {
        return numericSetter(i, ValueType::Real, vr, nvr, value, true);
    });
}
FMI2_EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]) {
    return guardedCall(c, FmiCall::SetInteger, [&](FmuInstance *i) {
        return numericSetter(i, ValueType::Integer, vr, nvr, value, true);
    });
}
FMI2_EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean value[]) {
    return guardedCall(c, FmiCall::SetBoolean, [&](FmuInstance *i) {
        return numericSetter(i, ValueType::Boolean, vr, nvr, value, true);
    });
}

FMI2_EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String value[]) {
    return guardedCall(c, FmiCall::GetString, [&](FmuInstance *instance) {
        const char *name = "fmi2GetString";
        if (argumentsMissing(instance, name, vr, nvr, value)) return CALL_ERROR;
        int32_t need = neededLevel(vr, nvr);
        // Every reference is checked before anything is evaluated; strings carry
        // level 0 like the parameters they are.
        for (size_t i = 0; i < nvr; ++i) {
            if (!decodeReference(instance, vr[i], ValueType::String).variable) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: cannot get #s%u#", name, vr[i]);
                return CALL_ERROR;
            }
        }
        if (instance->level < need || (instance->phase == InstancePhase::Initialization && instance->valuesSet)) {
            if (evaluationRefused(instance, name)) return CALL_ERROR;
            int32_t qiErr = callModel(instance, need, nullptr, nullptr);
            if (qiErr != 0) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name, qiErr);
                return terminateOnError(instance);
            }
        }
        for (size_t i = 0; i < nvr; ++i) {
            value[i] = *decodeReference(instance, vr[i], ValueType::String).text;
            instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #s%u# = %s", name, vr[i], value[i]);
        }
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String value[]) {
    return guardedCall(c, FmiCall::SetString, [&](FmuInstance *instance) {
        const char *name = "fmi2SetString";
        if (argumentsMissing(instance, name, vr, nvr, value)) return CALL_ERROR;
        for (size_t i = 0; i < nvr; ++i) {
            if (hostMaySet(instance, decodeReference(instance, vr[i], ValueType::String)) != SetAnswer::Take) {
                instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: cannot set #s%u#  ", name, vr[i]);
                return CALL_ERROR;
            }
            // A text cut to what the buffer holds would be another value
            // than the host set, taken as if it were the one.
            const char *text = value[i] != nullptr ? value[i] : "";
            const size_t room = STRING_PARAMETER_SIZE - 1;
            if (strnlen(text, room + 1) > room) {
                instanceLog(instance, nameOf(instance), fmi2Error, "",
                            "%s: the text for #s%u# is %zu bytes long, longer than the %zu a string parameter holds",
                            name, vr[i], std::strlen(text), room);
                return CALL_ERROR;
            }
        }
        // The texts as they were, should the table objects not build from the
        // new ones (a file name is a string parameter).
        std::vector<std::string> former;
        if (runUnderWay(instance->phase))
            for (size_t i = 0; i < nvr; ++i) former.emplace_back(*decodeReference(instance, vr[i], ValueType::String).text);
        // A refused call leaves the count as it was, as the numeric setters
        // do: a counted change would run the parameter blocks again and
        // restart the integrator.
        const int32_t changesBefore = instance->IUSER[IUSER_PARAMETER_CHANGES];
        for (size_t i = 0; i < nvr; ++i) {
            char *buffer = *decodeReference(instance, vr[i], ValueType::String).text;
            const char *text = value[i] != nullptr ? value[i] : "";
            std::strncpy(buffer, text, STRING_PARAMETER_SIZE - 1);
            buffer[STRING_PARAMETER_SIZE - 1] = '\0';
            countParameterChange(instance->IUSER);
            instanceLog(instance, nameOf(instance), fmi2OK, "", "%s: #s%u# = %s", name, vr[i], buffer);
        }
        bool differs = false;
        for (size_t i = 0; i < nvr && !former.empty() && !differs; ++i) {
            const DecodedReference d = decodeReference(instance, vr[i], ValueType::String);
            differs = std::strcmp(*d.text, instance->builtSP[d.index]) != 0;
        }
        if (!former.empty() && buildObjectsFromParameters(instance, name, differs) != CALL_OK) {
            for (size_t i = nvr; i-- > 0;) {
                char *buffer = *decodeReference(instance, vr[i], ValueType::String).text;
                std::strncpy(buffer, former[i].c_str(), STRING_PARAMETER_SIZE - 1);
                buffer[STRING_PARAMETER_SIZE - 1] = '\0';
            }
            instance->IUSER[IUSER_PARAMETER_CHANGES] = changesBefore;
            return CALL_ERROR;
        }
        // As after a numeric parameter: what was computed from the texts
        // before (a table read from a named file) holds no more.
        if (nvr > 0) {
            hostSetValues(instance, false);
            parametersChangedByHost(instance);
        }
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    return guardedCall(c, FmiCall::SetTime, [&](FmuInstance *instance) {
        const char *name = "fmi2SetTime";
        if (hostValueRefused(instance, name, time, false, "time")) return CALL_ERROR;
        fmiSetTime(instance, time);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    return guardedCall(c, FmiCall::SetContinuousStates, [&](FmuInstance *instance) {
        const char *name = "fmi2SetContinuousStates";
        if (arrayMissing(instance, name, x, nx)) return CALL_ERROR;
        if (countMismatch(instance, name, "nx", nx, instance->nX)) return CALL_ERROR;
        const uint64_t n = nx;
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
        // Like the setters: every state is checked before any is taken.
        const uint64_t bad = firstNonFinite(x, n);
        if (bad < n && hostValueRefused(instance, name, x[bad], false, "#r%u#",
                                        encodeReference(KIND_STATE, static_cast<uint32_t>(bad), LEVEL_STATE)))
            return CALL_ERROR;
        std::copy(x, x + n, instance->X);
        hostSetValues(instance, false);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    return guardedCall(c, FmiCall::GetContinuousStates, [&](FmuInstance *instance) {
        return readResults(instance, "fmi2GetContinuousStates", x, nx, "nx", instance->X, instance->nX, false, 0);
    });
}

FMI2_EXPORT fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    return guardedCall(c, FmiCall::GetDerivatives, [&](FmuInstance *instance) {
        return readResults(instance, "fmi2GetDerivatives", derivatives, nx, "nx", instance->F, instance->nX,
                           instance->level < 2, DEMAND_DERIVATIVES);
    });
}

FMI2_EXPORT fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    return guardedCall(c, FmiCall::GetEventIndicators, [&](FmuInstance *instance) {
        const char *name = "fmi2GetEventIndicators";
        const bool stale = instance->level < 4 && instance->indicatorsOnly == 0 && instance->terminated == 0;
        // Between events a host's integrator asks for the indicators at many
        // points where it takes nothing else: a model that can compute them
        // alone is asked for them alone, where it has not been evaluated yet.
        // Elsewhere (event mode, initialisation, a point whose outputs or
        // derivatives were read) the evaluation is whole, as every other one.
        if (!stale || instance->level != 0 || instance->phase != InstancePhase::Continuous ||
            !modelDescriptor.indicatorsAlone || instance->modelData == nullptr)
            return readResults(instance, name, eventIndicators, ni, "ni", instance->Z, instance->nZ, stale,
                               DEMAND_CROSSINGS);
        if (arrayMissing(instance, name, eventIndicators, ni)) return CALL_ERROR;
        if (countMismatch(instance, name, "ni", ni, instance->nZ)) return CALL_ERROR;
        // The word is cleared on every way out.
        struct Alone {
            int32_t &word;
            ~Alone() { word = 0; }
        } alone{instance->modelIUSER[IUSER_INDICATORS_ALONE]};
        alone.word = 1;
        // Only the indicators are taken (and checked to be finite): the
        // derivatives are left from an earlier point.
        const ComputedReads reads{false, true, nullptr, static_cast<int32_t>(instance->nZ)};
        const int32_t qiErr = callModel(instance, DEMAND_CROSSINGS, name, nullptr, &reads, fmi2Discard);
        if (qiErr == QIERR_ERROR) return CALL_DISCARD;
        if (qiErr != 0) return terminateOnError(instance);
        instance->level = 0;
        instance->indicatorsOnly = 1;
        if (ni > 0) std::memmove(eventIndicators, instance->Z, ni * sizeof(double));
        instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", name);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    return guardedCall(c, FmiCall::GetNominalsOfContinuousStates, [&](FmuInstance *instance) {
        return readResults(instance, "fmi2GetNominalsOfContinuousStates", x_nominal, nx, "nx", instance->nominals,
                           instance->nX, false, 0);
    });
}
