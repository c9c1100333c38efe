// fmi2GetDirectionalDerivative: directional derivatives by finite
// differences of the model's evaluation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "cosim/cosim_step.h"
#include "driver/finite_values.h"
#include "driver/fmu_instance.h"
#include "driver/value_references.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "solvers/delay_buffers.h"
#include "vex/value_reference.h"

namespace {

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

// A known must be a Real the setter takes at any stage: a state, an input or
// a tunable parameter.
bool perturbable(FmuInstance *instance, fmi2ValueReference vr) {
    DecodedReference d = decodeReference(instance, vr, ValueType::Real);
    return (d.kind == KIND_STATE || d.kind == KIND_INPUT || d.kind == KIND_PARAMETER) &&
           hostMaySet(instance, d) == SetAnswer::Take;
}

bool readable(FmuInstance *instance, fmi2ValueReference vr) {
    return vr != TIME_REFERENCE && decodeReference(instance, vr, ValueType::Real).variable;
}

// An unknown must be one the model description lists: an output or a state
// derivative, and in initialisation mode also a state, whose start the
// initialisation computes. The derivative of an input, a parameter or a
// local variable is no partial derivative of the model's equations: a host
// would take it for one.
bool unknownOfTheModel(FmuInstance *instance, fmi2ValueReference vr) {
    const uint32_t kind = decodeReference(instance, vr, ValueType::Real).kind;
    return kind == KIND_OUTPUT || kind == KIND_DERIVATIVE ||
           (kind == KIND_STATE && instance->phase == InstancePhase::Initialization);
}

// Every reference is checked before any value moves: a refusal half-way
// through the perturbation would leave the model at perturbed values.
bool referencesRefused(FmuInstance *instance, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                       const fmi2ValueReference vKnown_ref[], size_t nKnown) {
    for (size_t i = 0; i < nKnown; ++i)
        if (!perturbable(instance, vKnown_ref[i])) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: vKnown_ref[%zu] = #r%u# is not a Real state, input or tunable parameter", kDirectional, i,
                        vKnown_ref[i]);
            return true;
        }
    for (size_t j = 0; j < nUnknown; ++j) {
        if (!readable(instance, vUnknown_ref[j])) {
            instanceLog(instance, nameOf(instance), fmi2Error, "",
                        "%s: vUnknown_ref[%zu] = #r%u# is not a Real variable of this unit", kDirectional, j,
                        vUnknown_ref[j]);
            return true;
        }
        if (!unknownOfTheModel(instance, vUnknown_ref[j])) {
            instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: vUnknown_ref[%zu] = #r%u# is not %s",
                        kDirectional, j, vUnknown_ref[j],
                        instance->phase == InstancePhase::Initialization
                            ? "an output, a state derivative or a state"
                            : "an output or a state derivative");
            return true;
        }
    }
    return false;
}

// Puts the knowns back to the values read before the perturbation. An
// instance that an error ended refuses the setter; its values are written
// back directly, so that what the host reads afterwards is unperturbed.
CallStatus putBack(FmuInstance *instance, const fmi2ValueReference vKnown_ref[], size_t nKnown) {
    if (instance->phase != InstancePhase::EndedByError) return fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnown);
    for (size_t i = 0; i < nKnown; ++i)
        *decodeReference(instance, vKnown_ref[i], ValueType::Real).slot = instance->fdKnown[i];
    instance->level = 0;
    return CALL_ERROR;
}

// What the finite differences move besides the knowns that putBack sets
// again: the flags the setters raise (a Co-Simulation step takes them for a
// host's change and restarts its integration), the settings words (the
// parameter-change count), the values computed at the instance's point with
// their level, what the model keeps from call to call in its block (relation
// memories, non-linear start values) and in its delay lines (an evaluation
// replaces the point at its own time and drops the points after it), and the
// integrator's input base. In event mode the instance's phase moves too: the
// first evaluation after entering it makes the event iteration's first pass,
// which an evaluation at perturbed values must not take the place of. Kept
// before the first perturbation and put back after the last, the run goes on
// as if the call had not been made.
class KeptRun {
public:
    explicit KeptRun(FmuInstance *instance)
        : instance_(instance), integrator_(keepSetterMarks(instance)), phase_(instance->phase) {
        flags_ = {instance->level, instance->valuesSet, instance->jacobianStale, instance->inputChanged};
        for (const Array &a : arrays()) values_.emplace_back(a.data, a.data + a.count);
        duser_.assign(instance->DUSER, instance->DUSER + DUSER_SIZE);
        iuser_.assign(instance->IUSER, instance->IUSER + IUSER_SIZE);
        ModelData *md = instance->modelData;
        if (md == nullptr) return;
        const char *block = reinterpret_cast<const char *>(md);
        block_.assign(block, block + md->totalSize);
        // The lines' points are shared, not copied: the perturbed
        // evaluations' writes copy the blocks they write to.
        const std::vector<DelayBuffer> present = delayLines();
        lines_.resize(present.size(), DelayBuffer{});
        if (!delayCopy(lines_.data(), present.data(), static_cast<int>(present.size()))) {
            delayFree(lines_.data(), static_cast<int>(lines_.size()));
            throw std::bad_alloc();
        }
    }
    KeptRun(const KeptRun &) = delete;
    KeptRun &operator=(const KeptRun &) = delete;
    ~KeptRun() { delayFree(lines_.data(), static_cast<int>(lines_.size())); }

    void restore() const {
        instance_->level = flags_[0];
        instance_->valuesSet = flags_[1];
        instance_->jacobianStale = flags_[2];
        instance_->inputChanged = flags_[3];
        phaseRestore(instance_, phase_);
        const std::vector<Array> computed = arrays();
        for (size_t k = 0; k < computed.size(); ++k)
            std::copy(values_[k].begin(), values_[k].end(), computed[k].data);
        std::copy(duser_.begin(), duser_.end(), instance_->DUSER);
        std::copy(iuser_.begin(), iuser_.end(), instance_->IUSER);
        restoreSetterMarks(instance_, integrator_);
        if (block_.empty()) return;
        // The same block: every pointer it holds is its own again (a line's
        // storage object stays where it is while its points change), and
        // the lines take their points back.
        std::memcpy(static_cast<void *>(instance_->modelData), block_.data(), block_.size());
        DelayBuffer *lines = nullptr;
        int32_t count = 0;
        getDelayStateBlock(instance_->modelData, &lines, &count);
        delayCopyInto(lines, lines_.data(), static_cast<int>(lines_.size()));
    }

private:
    struct Array {
        double *data;
        uint64_t count;
    };
    std::vector<Array> arrays() const {
        FmuInstance *c = instance_;
        return {{c->F, c->nX}, {c->Y, c->nY}, {c->W, c->nW}, {c->Z, c->nZ}};
    }
    std::vector<DelayBuffer> delayLines() const {
        DelayBuffer *buffers = nullptr;
        int32_t count = 0;
        getDelayStateBlock(instance_->modelData, &buffers, &count);
        if (buffers == nullptr || count <= 0) return {};
        return {buffers, buffers + count};
    }

    FmuInstance *instance_;
    SetterMarks integrator_;
    InstancePhase phase_;
    std::array<int32_t, 4> flags_{};
    std::vector<std::vector<double>> values_;
    std::vector<double> duser_;
    std::vector<int32_t> iuser_;
    std::vector<char> block_;
    std::vector<DelayBuffer> lines_;
};

// Finite differences through the unit's own getters and setters.
CallStatus directionalDerivative(FmuInstance *instance, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                 const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[],
                                 fmi2Real dvUnknown[]) {
    if (!ensureCapacity(instance, instance->fdKnownCapacity, nKnown, instance->fdKnown, instance->fdKnownPlus,
                        instance->fdKnownMinus) ||
        !ensureCapacity(instance, instance->fdUnknownCapacity, nUnknown, instance->fdUnknown, instance->fdUnknownPlus,
                        instance->fdUnknownMinus))
        return CALL_ERROR;
    CallStatus status = fmiGetReal(instance, vKnown_ref, nKnown, instance->fdKnown);
    if (status != CALL_OK) return status;
    status = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknown);
    if (status != CALL_OK) return status;

    double h = 1e6;
    for (size_t i = 0; i < nKnown; ++i)
        if (dvKnown[i] != 0) h = std::min(h, (std::fabs(instance->fdKnown[i]) + 1) * 1e-5 / std::fabs(dvKnown[i]));
    for (size_t i = 0; i < nKnown; ++i) {
        instance->fdKnownPlus[i] = dvKnown[i] != 0 ? instance->fdKnown[i] + h * dvKnown[i] : instance->fdKnown[i];
        instance->fdKnownMinus[i] = dvKnown[i] != 0 ? instance->fdKnown[i] - h * dvKnown[i] : instance->fdKnown[i];
    }

    // From here on the knowns move: every way out puts them back.
    auto failed = [&](CallStatus failure) {
        putBack(instance, vKnown_ref, nKnown);
        return failure;
    };
    status = fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnownPlus);
    if (status != CALL_OK) return failed(status);
    instance->forceEvaluation = 1;
    CallStatus plus = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknownPlus);
    instance->forceEvaluation = 0;
    // An error ends the instance: the other side would only read stale values.
    if (plus >= CALL_ERROR) return failed(plus);

    status = fmiSetReal(instance, vKnown_ref, nKnown, instance->fdKnownMinus);
    if (status != CALL_OK) return failed(status);
    instance->forceEvaluation = 1;
    CallStatus minus = fmiGetReal(instance, vUnknown_ref, nUnknown, instance->fdUnknownMinus);
    instance->forceEvaluation = 0;
    if (minus >= CALL_ERROR) return failed(minus);
    if (plus != CALL_OK && minus != CALL_OK) return failed(minus);

    for (size_t j = 0; j < nUnknown; ++j) {
        if (plus == CALL_OK && minus == CALL_OK)
            dvUnknown[j] = (instance->fdUnknownPlus[j] - instance->fdUnknownMinus[j]) / (2 * h);
        else if (plus == CALL_OK)
            dvUnknown[j] = (instance->fdUnknownPlus[j] - instance->fdUnknown[j]) / h;
        else
            dvUnknown[j] = (instance->fdUnknown[j] - instance->fdUnknownMinus[j]) / h;
    }
    return putBack(instance, vKnown_ref, nKnown);
}

}  // namespace

static CallStatus directionalDerivativeCall(FmuInstance *instance, const fmi2ValueReference vUnknown_ref[],
                                            size_t nUnknown, const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                            const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", kDirectional);
    instanceLog(instance, nameOf(instance), fmi2OK, "", "%s", kDirectional);
    if ((nUnknown > 0 && (vUnknown_ref == nullptr || dvUnknown == nullptr)) ||
        (nKnown > 0 && (vKnown_ref == nullptr || dvKnown == nullptr))) {
        instanceLog(instance, nameOf(instance), fmi2Error, "", "%s: reference or value array == NULL", kDirectional);
        return CALL_ERROR;
    }
    // A seed that is not finite gives no usable step: the perturbed values
    // would be NaN and be set into the model.
    for (size_t i = 0; i < nKnown; ++i)
        if (hostValueRefused(instance, kDirectional, dvKnown[i], false, "dvKnown[%zu]", i))
            return CALL_ERROR;
    // A host's wrong reference is its own mistake: refused, the instance runs on.
    if (referencesRefused(instance, vUnknown_ref, nUnknown, vKnown_ref, nKnown)) return CALL_ERROR;
    for (size_t j = 0; j < nUnknown; ++j) dvUnknown[j] = 0;
    const KeptRun kept(instance);
    instance->IUSER[IUSER_LINEARIZATION] = 1;
    CallStatus status =
        directionalDerivative(instance, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown);
    instance->IUSER[IUSER_LINEARIZATION] = 0;
    if (status == CALL_ERROR) return terminateOnError(instance);
    if (status < CALL_ERROR) kept.restore();
    return status;
}

FMI2_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[],
                                                    size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                    size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    return guardedCall(c, FmiCall::GetDirectionalDerivative, [&](FmuInstance *instance) {
        return directionalDerivativeCall(instance, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown);
    });
}
