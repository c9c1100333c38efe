// The tables of the fields a saved state carries, and the two walks over
// them: the copy and the check.
#include "fmi/fmu_state_fields.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "fmi/fmu_state.h"
#include "support/messages.h"

namespace {

#define SCALAR(field, type, rule, why, start) \
    ScalarField { #field, FieldType::type, offsetof(RunRecord, field), FieldRule::rule, why, FieldStart::start }
#define DUSER_WORD(name, index, rule, why) \
    ScalarField { "DUSER[" #name "]", FieldType::Double, DUSER_##name, FieldRule::rule, why },
#define IUSER_WORD(name, index, rule, why) \
    ScalarField { "IUSER[" #name "]", FieldType::Int32, IUSER_##name, FieldRule::rule, why },
#define ARRAY(field, count, name, rule) \
    ArrayField{name, &RunRecord::field, &RunRecord::count, FieldRule::rule}

constexpr const char *kNeverInline = "inline integration is never used";

}  // namespace

// The level, the result-generation switch and the output time take any value
// here; their ranges depend on other fields and are checked with the image.
// The last column is the start of a run; the settings a state carries beside
// the run are kept by fmi2Reset.
constexpr ScalarField kStateScalars[] = {
    SCALAR(toleranceDefined, Int32, Flag, nullptr, Kept),
    SCALAR(tolerance, Double, FiniteNotNegative, nullptr, Kept),
    SCALAR(loggingOn, Int32, Any, nullptr, Kept),
    SCALAR(time, Double, Finite, nullptr, StartTime),
    SCALAR(level, Int32, Any, nullptr, Zero),
    SCALAR(terminated, Int32, Flag, nullptr, Zero),
    SCALAR(resultGeneration, Int32, Any, nullptr, Kept),
    SCALAR(valuesSet, Int32, Flag, nullptr, Zero),
    // Nothing has been evaluated at a start: the first Jacobian is computed.
    SCALAR(jacobianStale, Int32, Flag, nullptr, One),
    // Set only for the duration of a directional derivative.
    SCALAR(forceEvaluation, Int32, Unset, nullptr, Zero),
    SCALAR(inputChanged, Int32, Flag, nullptr, Zero),
    SCALAR(inlineStepCount, UInt64, Unset, kNeverInline, Zero),
    // No output time at a start: the first step sets one.
    SCALAR(nextOutputTime, Double, Any, nullptr, Far),
    SCALAR(jacobianByStateCopy, Int32, Flag, nullptr, Kept),
    SCALAR(inputTime, Double, Finite, nullptr, Zero),
    SCALAR(inputDerivativesSet, Int32, Flag, nullptr, Zero),
    SCALAR(savedOutputsTime, Double, Finite, nullptr, Zero),
    SCALAR(outputsKept, Int32, Flag, nullptr, Zero),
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
    // A ramp moves an input as fmi2SetReal could: finite from finite.
    ARRAY(inputDerivatives, nU, "input derivative", Finite),
    ARRAY(inputBase, nU, "input base", Finite),
    // An output derivative is estimated from them.
    ARRAY(savedOutputs, nY, "kept output", NotNaN),
};

// Made from the lists of the settings header, which name every word with
// its rule.
constexpr ScalarField kDuserWords[] = {VEX_DUSER_WORDS(DUSER_WORD)};
constexpr ScalarField kIuserWords[] = {VEX_IUSER_WORDS(IUSER_WORD)};

// An image's layout has stayed as the first images were written, which
// hosts keep: the phase codes and the settings arrays lie among the scalars
// where the record once held them, and the model block and the delay
// buffers' contents end it. An image of another layout has another format
// (or other lengths) and is refused by the serialiser before anything of it
// is read.
constexpr ImagePlace kImageLayout[] = {
    {ImagePart::Scalars, "loggingOn"},
    {ImagePart::Arrays},
    {ImagePart::Texts},
    {ImagePart::Scalars, "level"},
    {ImagePart::StateCode},
    {ImagePart::Scalars, "valuesSet"},
    {ImagePart::NewDiscreteStatesNeeded},
    {ImagePart::Scalars, "inputChanged"},
    {ImagePart::EventModeEntered},
    {ImagePart::EventPassMade},
    {ImagePart::Scalars, "jacobianByStateCopy"},
    {ImagePart::Duser},
    {ImagePart::Iuser},
    {ImagePart::Scalars, "outputsKept"},
    {ImagePart::ModelBlock},
    {ImagePart::Delays},
};

namespace {

constexpr bool sameName(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {}
    return *a == *b;
}

// The layout's runs of scalars take every scalar of the table once, in the
// table's order.
constexpr bool layoutTakesEveryScalar() {
    const size_t count = sizeof kStateScalars / sizeof kStateScalars[0];
    size_t next = 0;
    for (const ImagePlace &place : kImageLayout) {
        if (place.part != ImagePart::Scalars) continue;
        if (place.through == nullptr || next == count) return false;
        while (next < count && !sameName(kStateScalars[next].name, place.through)) ++next;
        if (next == count) return false;
        ++next;
    }
    return next == count;
}
static_assert(layoutTakesEveryScalar(), "the image's runs of scalars end at scalars of the table, the last at its end");

// A word that takes any value says why that is harmless.
template <size_t N>
constexpr bool anyHasWhy(const ScalarField (&words)[N]) {
    for (const ScalarField &w : words)
        if (w.rule == FieldRule::Any && w.why == nullptr) return false;
    return true;
}
static_assert(anyHasWhy(kDuserWords) && anyHasWhy(kIuserWords), "a settings word of any value says why");

}  // namespace

namespace {

size_t sizeOf(FieldType type) {
    return type == FieldType::Int32 ? sizeof(int32_t) : type == FieldType::Double ? sizeof(double) : sizeof(uint64_t);
}

const char *address(const RunRecord *record, const ScalarField &s) {
    return reinterpret_cast<const char *>(record) + s.offset;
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
        case FieldRule::TimeScale: return v >= 0 && v <= kLargestTime ? nullptr : "lies outside 0..1e12";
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
    case FieldRule::EventLogOnly:
        return (v & ~int64_t{LOG_FLAG_EVENTS}) == 0 ? nullptr : "has flags other than the event log's";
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

void copyStateFields(const RunRecord *from, RunRecord *to) {
    for (const ScalarField &s : kStateScalars)
        std::memcpy(reinterpret_cast<char *>(to) + s.offset, address(from, s), sizeOf(s.type));
    for (const ArrayField &a : kStateArrays)
        std::memcpy(to->*a.values, from->*a.values, static_cast<size_t>(from->*a.count + 1) * sizeof(double));
    std::memcpy(to->DUSER, from->DUSER, DUSER_SIZE * sizeof(double));
    std::memcpy(to->IUSER, from->IUSER, IUSER_SIZE * sizeof(int32_t));
}

bool allocateRunStorage(const fmi2CallbackFunctions *functions, RunRecord *record) {
    bool ok = true;
    for (const ArrayField &a : kStateArrays) {
        record->*a.values = static_cast<double *>(functions->allocateMemory(record->*a.count + 1, sizeof(double)));
        ok = ok && record->*a.values != nullptr;
    }
    for (char **RunRecord::*texts : {&RunRecord::SP, &RunRecord::builtSP}) {
        record->*texts = static_cast<char **>(functions->allocateMemory(record->nSP + 1, sizeof(char *)));
        for (uint64_t i = 0; ok && record->*texts != nullptr && i < record->nSP; ++i) {
            (record->*texts)[i] = static_cast<char *>(functions->allocateMemory(STRING_PARAMETER_SIZE, 1));
            ok = (record->*texts)[i] != nullptr;
        }
        ok = ok && record->*texts != nullptr;
    }
    record->DUSER = static_cast<double *>(functions->allocateMemory(1, DUSER_SIZE * sizeof(double)));
    record->IUSER = static_cast<int32_t *>(functions->allocateMemory(1, IUSER_SIZE * sizeof(int32_t)));
    return ok && record->DUSER != nullptr && record->IUSER != nullptr;
}

void releaseRunStorage(const fmi2CallbackFunctions *functions, RunRecord *record) {
    auto release = [&](auto *&pointer) {
        if (pointer != nullptr) functions->freeMemory(pointer);
        pointer = nullptr;
    };
    for (const ArrayField &a : kStateArrays) release(record->*a.values);
    for (char **RunRecord::*texts : {&RunRecord::SP, &RunRecord::builtSP}) {
        if (record->*texts != nullptr)
            for (uint64_t i = record->nSP; i-- > 0;) release((record->*texts)[i]);
        release(record->*texts);
    }
    release(record->DUSER);
    release(record->IUSER);
}

void writeRunStart(RunRecord *record, double startTime) {
    for (const ArrayField &a : kStateArrays)
        std::memset(record->*a.values, 0, static_cast<size_t>(record->*a.count + 1) * sizeof(double));
    for (uint64_t i = 0; i < record->nX; ++i) record->nominals[i] = 1.0;
    std::memset(record->DUSER, 0, DUSER_SIZE * sizeof(double));
    std::memset(record->IUSER, 0, IUSER_SIZE * sizeof(int32_t));
    for (const ScalarField &s : kStateScalars) {
        if (s.start == FieldStart::Kept) continue;
        const double value = s.start == FieldStart::One         ? 1.0
                             : s.start == FieldStart::StartTime ? startTime
                             : s.start == FieldStart::Far       ? 1e100
                                                                : 0.0;
        char *at = reinterpret_cast<char *>(record) + s.offset;
        if (s.type == FieldType::Double) {
            std::memcpy(at, &value, sizeof value);
        } else if (s.type == FieldType::Int32) {
            const auto v = static_cast<int32_t>(value);
            std::memcpy(at, &v, sizeof v);
        } else {
            const auto v = static_cast<uint64_t>(value);
            std::memcpy(at, &v, sizeof v);
        }
    }
    // The run names no table objects yet.
    record->objectsRun = 0;
}

namespace {

// Whether no value of an array breaks its rule, found without a branch per
// value: a save checks some 5,000 of them (Korbisan2's auxiliaries above
// all), and a rule looked up for each value took most of a save's time.
// False also where the rule has no such test: the values are then looked
// at one by one.
bool arrayKeepsRule(FieldRule rule, const double *values, uint64_t count) {
    const auto n = static_cast<size_t>(count);
    switch (rule) {
    case FieldRule::Any: return true;
    case FieldRule::NotNaN: return noMagnitudeBeyond(values, n, HUGE_VAL);
    case FieldRule::Finite: return noMagnitudeBeyond(values, n, DBL_MAX);
    default: return false;
    }
}

}  // namespace

std::string stateFieldFault(const RunRecord *record) {
    for (const ScalarField &s : kStateScalars)
        if (const char *text = fieldBreach(s.rule, s.type, address(record, s))) return refusal(s.name, text, s.why);
    for (const ArrayField &a : kStateArrays) {
        const double *values = record->*a.values;
        if (arrayKeepsRule(a.rule, values, record->*a.count)) continue;
        // The element beyond the count is a spare every array has.
        for (uint64_t i = 0; i < record->*a.count; ++i)
            if (const char *text = fieldBreach(a.rule, FieldType::Double, &values[i]))
                return refusal((std::string(a.name) + "[" + std::to_string(i) + "]").c_str(), text, nullptr);
    }
    for (const ScalarField &w : kDuserWords)
        if (const char *text = fieldBreach(w.rule, w.type, &record->DUSER[w.offset])) return refusal(w.name, text, w.why);
    for (const ScalarField &w : kIuserWords)
        if (const char *text = fieldBreach(w.rule, w.type, &record->IUSER[w.offset])) return refusal(w.name, text, w.why);
    return "";
}
