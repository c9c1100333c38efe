#include "driver/value_references.h"

#include "vex/value_reference.h"

namespace {

// The level a reference of this kind carries, or -1 for a kind that names
// no variable. Level bits that differ name no variable, whatever the index.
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
    case KIND_STRING_PARAMETER:
    case KIND_FIXED_STRING_PARAMETER:
        return 0;
    default:
        return -1;
    }
}

bool listed(const uint32_t *list, uint32_t vr) {
    for (; list != nullptr && *list != 0; ++list)
        if (*list == vr) return true;
    return false;
}

// The model's declared type of a numeric reference. A model that lists no
// Integer or Boolean references leaves the type to the host's call.
bool typeMatches(uint32_t vr, ValueType type) {
    const uint32_t *integers = modelDescriptor.integerReferences;
    const uint32_t *booleans = modelDescriptor.booleanReferences;
    if (integers == nullptr && booleans == nullptr) return true;
    ValueType declared = listed(integers, vr)   ? ValueType::Integer
                         : listed(booleans, vr) ? ValueType::Boolean
                                                : ValueType::Real;
    return declared == type;
}

double *numericArray(FmuInstance *instance, uint32_t kind, uint64_t &count) {
    switch (kind) {
    case KIND_PARAMETER:
    case KIND_FIXED_PARAMETER:
        count = instance->nDP;
        return instance->DP;
    case KIND_STATE:
        count = instance->nX;
        return instance->X;
    case KIND_DERIVATIVE:
        count = instance->nX;
        return instance->F;
    case KIND_OUTPUT:
        count = instance->nY;
        return instance->Y;
    case KIND_INPUT:
    case KIND_FIXED_INPUT:
        count = instance->nU;
        return instance->U;
    case KIND_AUXILIARY:
        count = instance->nW;
        return instance->W;
    case KIND_EXTRA_REAL_A:
    case KIND_EXTRA_REAL_B:
        count = instance->nExtraReals1;
        return instance->extraReals1;
    default:
        count = 0;
        return nullptr;
    }
}

bool stringKind(uint32_t kind) { return kind == KIND_STRING_PARAMETER || kind == KIND_FIXED_STRING_PARAMETER; }

}  // namespace

DecodedReference decodeReference(FmuInstance *instance, uint32_t vr, ValueType type) {
    DecodedReference d{referenceKind(vr), referenceIndex(vr), nullptr, nullptr, false};
    if (vr == TIME_REFERENCE) {
        d.variable = type != ValueType::String && typeMatches(vr, type);
        if (d.variable) d.slot = &instance->time;
        return d;
    }
    if (levelOfKind(d.kind) != static_cast<int32_t>(referenceLevel(vr))) return d;
    if (type == ValueType::String) {
        if (!stringKind(d.kind) || d.index >= instance->nSP) return d;
        d.text = &instance->SP[d.index];
        d.variable = true;
        return d;
    }
    uint64_t count = 0;
    double *array = numericArray(instance, d.kind, count);
    if (array == nullptr || d.index >= count || !typeMatches(vr, type)) return d;
    d.slot = array + d.index;
    d.variable = true;
    return d;
}

SetAnswer hostMaySet(const FmuInstance *instance, const DecodedReference &reference, ValueType type) {
    if (!reference.variable) return SetAnswer::CannotSet;
    const int32_t state = instance->state;
    switch (reference.kind) {
    case KIND_PARAMETER:
    case KIND_STATE:
    case KIND_INPUT:
    case KIND_EXTRA_REAL_A:
    case KIND_EXTRA_REAL_B:
        return SetAnswer::Take;
    case KIND_STRING_PARAMETER:
        return type == ValueType::String ? SetAnswer::Take : SetAnswer::CannotSet;
    // Computed values: only before initialisation, where they are guesses.
    case KIND_DERIVATIVE:
    case KIND_OUTPUT:
        return state == FMI_STATE_INSTANTIATED ? SetAnswer::Take : SetAnswer::MayNotChange;
    // Auxiliaries also while the model's own integration or a Jacobian by
    // state copies sets them.
    case KIND_AUXILIARY:
        return state == FMI_STATE_INSTANTIATED || state == FMI_STATE_INITIALIZATION ||
                       (instance->IUSER != nullptr && instance->IUSER[IUSER_INLINE_REQUEST] != 0) ||
                       instance->jacobianByStateCopy
                   ? SetAnswer::Take
                   : SetAnswer::MayNotChange;
    case KIND_FIXED_INPUT:
    case KIND_FIXED_PARAMETER:
        return SetAnswer::MayNotChange;
    default:   // the time, a string that may not be set
        return SetAnswer::CannotSet;
    }
}
