// The tables of the fields a saved state carries, and the two walks over
// them: the copy and the check.
#include "fmi/fmu_state_fields.h"

#include <cmath>
#include <cstring>

namespace {

#define SCALAR(field, type, rule, why) \
    StateScalar { {#field, FieldType::type, offsetof(FmuInstance, field), FieldRule::rule, why}, offsetof(SavedState, field) }
#define WORD(array, slot, type, rule, why) \
    ScalarField { #array "[" #slot "]", FieldType::type, array##_##slot, FieldRule::rule, why }
#define ARRAY(field, count, name, rule) \
    ArrayField{name, &FmuInstance::field, &SavedState::field, &FmuInstance::count, &SavedState::count, FieldRule::rule}

const char *const kNeverInline = "inline integration is never used";

}  // namespace

// The level, the result-generation switch and the output time take any value
// here; their ranges depend on other fields and are checked with the image.
const StateScalar kStateScalars[] = {
    SCALAR(toleranceDefined, Int32, Flag, nullptr),
    SCALAR(tolerance, Double, FiniteNotNegative, nullptr),
    SCALAR(loggingOn, Int32, Any, nullptr),
    SCALAR(time, Double, Finite, nullptr),
    SCALAR(level, Int32, Any, nullptr),
    SCALAR(terminated, Int32, Flag, nullptr),
    SCALAR(resultGeneration, Int32, Any, nullptr),
    SCALAR(valuesSet, Int32, Flag, nullptr),
    SCALAR(jacobianStale, Int32, Flag, nullptr),
    // Set only for the duration of a directional derivative.
    SCALAR(forceEvaluation, Int32, Unset, nullptr),
    SCALAR(inputChanged, Int32, Flag, nullptr),
    SCALAR(inlineStepCount, UInt64, Unset, kNeverInline),
    SCALAR(nextOutputTime, Double, Any, nullptr),
    SCALAR(jacobianByStateCopy, Int32, Flag, nullptr),
};

// What the model computes from the states (derivatives, outputs) is computed
// again after a restore; a derivative takes any value, but an output that is
// not a number is handed out as it is after fmi2Terminate of Co-Simulation
// (which keeps no model block to compute it again) and is no value a run
// computes: it is refused like an auxiliary. The auxiliaries and indicators
// hold the last evaluation's discrete values, from which the next call
// starts. The indicators of relations the model does not evaluate between
// events keep their values as memory, so an infinite one would fail every
// later evaluation of the indicators.
const ArrayField kStateArrays[] = {
    ARRAY(X, nX, "state", Finite),
    ARRAY(F, nX, "derivative", Any),
    ARRAY(DP, nDP, "parameter", NotNaN),
    // The parameters the run's table objects were built from.
    ARRAY(builtDP, nDP, "build parameter", NotNaN),
    // fmi2SetReal takes no infinite input; a restore must not bring one.
    ARRAY(U, nU, "input", Finite),
    ARRAY(Y, nY, "output", NotNaN),
    ARRAY(W, nW, "auxiliary", NotNaN),
    ARRAY(Z, nZ, "event indicator", Finite),
    ARRAY(nominals, nX, "nominal", Finite),
    ARRAY(extraReals1, nExtraReals1, "extraReals1", NotNaN),
    ARRAY(extraReals2, nExtraReals2, "extraReals2", NotNaN),
};

// A running instance never integrates inline: its initialisation clears the
// request and the inline step. The time scale's range is checked with the
// image.
const ScalarField kDuserWords[] = {
    WORD(DUSER, INLINE_STEP, Double, Unset, kNeverInline),
    WORD(DUSER, STEP_FACTOR, Double, FiniteNotNegative, nullptr),
    WORD(DUSER, NEXT_TIME_EVENT, Double, NotNaN, nullptr),
    WORD(DUSER, TIME_SCALE, Double, Any, nullptr),
    WORD(DUSER, OUTPUT_INTERVAL, Double, FiniteNotNegative, nullptr),
};

const ScalarField kIuserWords[] = {
    WORD(IUSER, CROSSING_CONTROL, Int32, Flag, nullptr),
    WORD(IUSER, LOG_FLAGS, Int32, NotNegative, nullptr),
    {"IUSER[2]", FieldType::Int32, 2, FieldRule::Any, nullptr},
    // Set only for the duration of a linearisation.
    WORD(IUSER, LINEARIZATION, Int32, Unset, nullptr),
    WORD(IUSER, MODEL_WORD4, Int32, Any, nullptr),
    WORD(IUSER, INLINE_REQUEST, Int32, Unset, kNeverInline),
    WORD(IUSER, STEP_EVENT, Int32, Flag, nullptr),
    {"IUSER[7]", FieldType::Int32, 7, FieldRule::Any, nullptr},
    WORD(IUSER, PARAMETER_CHANGES, Int32, NotNegative, nullptr),
    WORD(IUSER, EVENT_EVALUATION, Int32, Flag, nullptr),
    WORD(IUSER, INIT_PARAMETERS_DONE, Int32, Any, nullptr),
    {"IUSER[11]", FieldType::Int32, 11, FieldRule::Any, nullptr},
    WORD(IUSER, CLEARED_EACH_CALL, Int32, Any, nullptr),
};

namespace {

size_t sizeOf(FieldType type) {
    return type == FieldType::Int32 ? sizeof(int32_t) : type == FieldType::Double ? sizeof(double) : sizeof(uint64_t);
}

// Where a scalar or an array lies in either kind of record.
size_t offsetIn(const FmuInstance *, const StateScalar &s) { return s.field.offset; }
size_t offsetIn(const SavedState *, const StateScalar &s) { return s.stateOffset; }
double *valuesIn(const FmuInstance *record, const ArrayField &a) { return record->*a.values; }
double *valuesIn(const SavedState *record, const ArrayField &a) { return record->*a.stateValues; }
uint64_t countIn(const FmuInstance *record, const ArrayField &a) { return record->*a.count; }
uint64_t countIn(const SavedState *record, const ArrayField &a) { return record->*a.stateCount; }

template <class Record>
const char *address(const Record *record, const StateScalar &s) {
    return reinterpret_cast<const char *>(record) + offsetIn(record, s);
}

template <class From, class To>
void copyFields(const From *from, To *to) {
    for (const StateScalar &s : kStateScalars)
        std::memcpy(reinterpret_cast<char *>(to) + offsetIn(to, s), address(from, s), sizeOf(s.field.type));
    for (const ArrayField &a : kStateArrays)
        std::memcpy(valuesIn(to, a), valuesIn(from, a), static_cast<size_t>(countIn(from, a) + 1) * sizeof(double));
    std::memcpy(to->DUSER, from->DUSER, DUSER_SIZE * sizeof(double));
    std::memcpy(to->IUSER, from->IUSER, IUSER_SIZE * sizeof(int32_t));
}

}  // namespace

const char *fieldBreach(FieldRule rule, FieldType type, const void *at) {
    if (type == FieldType::Double) {
        double v;
        std::memcpy(&v, at, sizeof v);
        switch (rule) {
        case FieldRule::Unset: return v == 0 ? nullptr : "is not 0";
        case FieldRule::NotNaN: return std::isnan(v) ? "is not a number" : nullptr;
        case FieldRule::Finite: return std::isfinite(v) ? nullptr : "is not a finite number";
        case FieldRule::FiniteNotNegative:
            return std::isfinite(v) && v >= 0 ? nullptr : "is not a finite number >= 0";
        default: return nullptr;
        }
    }
    int64_t v = 0;
    if (type == FieldType::Int32) {
        int32_t i;
        std::memcpy(&i, at, sizeof i);
        v = i;
    } else {
        uint64_t u;
        std::memcpy(&u, at, sizeof u);
        v = u == 0 ? 0 : 1;   // only Unset applies to the one counter
    }
    switch (rule) {
    case FieldRule::Flag: return v == 0 || v == 1 ? nullptr : "is not 0 or 1";
    case FieldRule::Unset: return v == 0 ? nullptr : type == FieldType::Int32 ? "is set" : "is not 0";
    case FieldRule::NotNegative: return v >= 0 ? nullptr : "is negative";
    default: return nullptr;
    }
}

namespace {

std::string refusal(const char *name, const char *text, const char *why) {
    std::string said = std::string(name) + " " + text;
    if (why != nullptr) said += std::string(" (") + why + ")";
    return said;
}

}  // namespace

void copyStateFields(const FmuInstance *from, SavedState *to) { copyFields(from, to); }
void copyStateFields(const SavedState *from, FmuInstance *to) { copyFields(from, to); }
void copyStateFields(const SavedState *from, SavedState *to) { copyFields(from, to); }

std::string stateFieldFault(const SavedState *record) {
    for (const StateScalar &s : kStateScalars)
        if (const char *text = fieldBreach(s.field.rule, s.field.type, address(record, s)))
            return refusal(s.field.name, text, s.field.why);
    for (const ArrayField &a : kStateArrays) {
        const double *values = record->*a.stateValues;
        // The element beyond the count is a spare every array has.
        for (uint64_t i = 0; i < record->*a.stateCount; ++i)
            if (const char *text = fieldBreach(a.rule, FieldType::Double, &values[i]))
                return refusal((std::string(a.name) + "[" + std::to_string(i) + "]").c_str(), text, nullptr);
    }
    for (const ScalarField &w : kDuserWords)
        if (const char *text = fieldBreach(w.rule, w.type, &record->DUSER[w.offset])) return refusal(w.name, text, w.why);
    for (const ScalarField &w : kIuserWords)
        if (const char *text = fieldBreach(w.rule, w.type, &record->IUSER[w.offset])) return refusal(w.name, text, w.why);
    return "";
}
