#include "driver/value_references.h"

#include "vex/value_reference.h"

namespace {

// When the host may set a variable of a kind.
enum class SetRule {
    Always,
    BeforeInitialization,   // computed values: before initialisation they are guesses
    Auxiliary,              // also while the model's own integration or a Jacobian by state copies sets them
    UntilInitialized,       // read by the model only while it initialises: later values would have no effect
    Fixed,                  // a variable that may not change
    Never,                  // no variable the setters reach (the time, a fixed string)
};

// What each kind names. A reference is a variable only with its kind's level
// bits (level -1: the kind names no variable) and an index below the count.
struct KindEntry {
    int32_t level;
    double *FmuInstance::*values;   // null for the string kinds
    uint64_t FmuInstance::*count;
    SetRule set;
};

const KindEntry kKinds[16] = {
    /* 0 */ {-1, nullptr, nullptr, SetRule::Never},
    /* 1 DP */ {LEVEL_PARAMETER, &FmuInstance::DP, &FmuInstance::nDP, SetRule::Always},
    /* 2 X */ {LEVEL_STATE, &FmuInstance::X, &FmuInstance::nX, SetRule::Always},
    /* 3 F */ {LEVEL_DERIVATIVE, &FmuInstance::F, &FmuInstance::nX, SetRule::BeforeInitialization},
    /* 4 Y */ {LEVEL_OUTPUT, &FmuInstance::Y, &FmuInstance::nY, SetRule::BeforeInitialization},
    /* 5 U */ {LEVEL_INPUT, &FmuInstance::U, &FmuInstance::nU, SetRule::Always},
    /* 6 W */ {LEVEL_AUXILIARY, &FmuInstance::W, &FmuInstance::nW, SetRule::Auxiliary},
    /* 7 */ {-1, nullptr, nullptr, SetRule::Never},
    /* 8 SP */ {0, nullptr, &FmuInstance::nSP, SetRule::Always},
    /* 9 */ {-1, nullptr, nullptr, SetRule::Never},
    /* 10 U, fixed */ {LEVEL_INPUT, &FmuInstance::U, &FmuInstance::nU, SetRule::Fixed},
    /* 11 */ {0, &FmuInstance::extraReals1, &FmuInstance::nExtraReals1, SetRule::Always},
    /* 12 */ {0, &FmuInstance::extraReals1, &FmuInstance::nExtraReals1, SetRule::Always},
    /* 13 SP, fixed */ {0, nullptr, &FmuInstance::nSP, SetRule::Never},
    /* 14 DP, fixed */ {LEVEL_PARAMETER, &FmuInstance::DP, &FmuInstance::nDP, SetRule::Fixed},
    /* 15 the time, only as TIME_REFERENCE */ {-1, nullptr, nullptr, SetRule::Never},
};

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

}  // namespace

DecodedReference decodeReference(FmuInstance *instance, uint32_t vr, ValueType type) {
    DecodedReference d{referenceKind(vr), referenceIndex(vr), vr, nullptr, nullptr, false};
    if (vr == TIME_REFERENCE) {
        d.variable = type != ValueType::String && typeMatches(vr, type);
        if (d.variable) d.slot = &instance->time;
        return d;
    }
    const KindEntry &k = kKinds[d.kind];
    if (k.level < 0 || k.level != static_cast<int32_t>(referenceLevel(vr)) || d.index >= instance->*k.count) return d;
    const bool stringKind = k.values == nullptr;
    if (stringKind != (type == ValueType::String)) return d;
    if (stringKind) {
        d.text = &instance->SP[d.index];
    } else {
        if (!typeMatches(vr, type)) return d;
        d.slot = instance->*k.values + d.index;
    }
    d.variable = true;
    return d;
}

SetAnswer hostMaySet(const FmuInstance *instance, const DecodedReference &reference) {
    if (!reference.variable) return SetAnswer::CannotSet;
    const InstancePhase phase = instance->phase;
    // A parameter the model reads only while it initialises is an ordinary
    // parameter reference with a narrower rule.
    const SetRule rule = reference.kind == KIND_PARAMETER && listed(modelDescriptor.initialParameters, reference.reference)
                             ? SetRule::UntilInitialized
                             : kKinds[reference.kind].set;
    switch (rule) {
    case SetRule::Always:
        return SetAnswer::Take;
    case SetRule::BeforeInitialization:
        return phase == InstancePhase::Instantiated ? SetAnswer::Take : SetAnswer::MayNotChange;
    case SetRule::UntilInitialized:
        return phase == InstancePhase::Instantiated || phase == InstancePhase::Initialization
                   ? SetAnswer::Take
                   : SetAnswer::MayNotChange;
    case SetRule::Auxiliary:
        return phase == InstancePhase::Instantiated || phase == InstancePhase::Initialization ||
                       (instance->IUSER != nullptr && instance->IUSER[IUSER_INLINE_REQUEST] != 0) ||
                       instance->jacobianByStateCopy
                   ? SetAnswer::Take
                   : SetAnswer::MayNotChange;
    case SetRule::Fixed:
        return SetAnswer::MayNotChange;
    case SetRule::Never:
        break;
    }
    return SetAnswer::CannotSet;
}
