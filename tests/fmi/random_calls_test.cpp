// Randomised robustness of the exported FMI 2.0 functions: fixed seeds drive
// an instance of a unit through many sequences of calls in any order and
// state, with valid and invalid value references, null arrays with non-zero
// counts, wrong sizes, odd times and step sizes, saved states of this and of
// other instances, and unknown status kinds. Every call must return one of the
// five statuses without crashing, and freeing the instance (after the host has
// freed its saved states) must give back every block it took from the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vex/value_reference.h"
#include "test_model.h"
#include "test_units.h"

namespace {

// Not-a-number and both infinities appear among times, step sizes, tolerances and real values, so
// every exported function meets non-finite input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Array sizes of a unit, for references that hit and references that miss.
struct UnitShape {
    // anyReference bounds its indices by these counts, and anySize by nX and nZ, so some
    // references and sizes land exactly on the array length or just past it.
    uint32_t nX, nU, nY, nW, nDP, nSP, nZ;
};

struct UnitUnderTest {
    const char *label;
    const char *path;
    UnitShape shape;
};

// Test unit A takes its sizes from the test model's constants; its event indicator count of 2 is
// written out here.
const UnitShape kShapeA{TM_NX, TM_NU, TM_NY, TM_NW, TM_NDP, TM_NSP, 2};
#ifdef VANTREL_UNIT
// Three states, no inputs, three outputs, 119 auxiliaries, 39 parameters and
// four event indicators (models/vantrel/variables.def).
const UnitShape kShapeVantrel{3, 0, 3, 119, 39, 0, 4};
#endif

// In the FMI 2.0 header the statuses run contiguously from fmi2OK (0) to fmi2Pending (5), so any
// other integer a function hands back fails this range check.
bool validStatus(fmi2Status s) { return s >= fmi2OK && s <= fmi2Pending; }

// Drives one instance through random calls. It owns a generator seeded per sequence, a host whose
// callbacks the instance allocates through, the instance, and the states saved on it. The foreign
// states and the peer are borrowed: they are handed to calls but never freed here.
class Sequence {
public:
    // foreign holds states saved by other instances and is moved in; peer is a live instance that
    // is passed where a saved state is expected.
    Sequence(const FmiUnit &unit, const UnitShape &shape, uint32_t seed, std::vector<fmi2FMUstate> foreign,
             fmi2Component peer)
        : unit_(unit), shape_(shape), random_(seed), foreign_(std::move(foreign)), peer_(peer) {}

    // Runs one sequence on a new instance of the given type (the calls stop
    // at the first failure); the saved states and the instance are freed at
    // the end.
    void run(fmi2Type type, int calls) {
        // step's forward walk reads this to decide whether the event iteration and continuous-time
        // mode apply.
        type_ = type;
        // The snapshot is taken before the bad instantiations, so a block they leave outstanding
        // also fails the comparison at the end of run.
        const long before = outstandingAllocations();
        tryBadInstantiations();
        const std::string name = pick<const char *>({"rnd", "rnd%s%n%s", "r"});
        // By the FMI 2.0 signature the last two arguments are visible and loggingOn, so logging is
        // switched on in about half the runs and no resource location is given.
        c_ = unit_.fmi2Instantiate(name.c_str(), type, guid_.c_str(), nullptr, host_.callbacks(), 0, coin(2));
        ASSERT_NE(c_, nullptr) << host_.dump();
        // HasFailure covers the whole test, so once any expectation has failed, this sequence
        // stops and so do the later ones started by the test.
        for (int k = 0; k < calls && !::testing::Test::HasFailure(); ++k) step();
        // Own states are freed through the instance before the instance itself. Each is passed by
        // reference, so the call may null the handle.
        for (fmi2FMUstate &state : states_) check("fmi2FreeFMUstate", unit_.fmi2FreeFMUstate(c_, &state));
        states_.clear();
        unit_.fmi2FreeInstance(c_);
        c_ = nullptr;
        // trace_ lists every call in order with its status, so the message shows the path that
        // left a block behind.
        EXPECT_EQ(outstandingAllocations(), before) << "blocks not given back, trace:\n" << trace_;
    }

    // The test sets this after construction and before run. tryBadInstantiations compares its
    // c_str() pointer by identity, not by content.
    std::string guid_;

private:
    // Modulo gives 0 to n-1; for example, a draw of 17 with n = 5 gives 2. An empty range yields 0
    // instead of dividing by zero.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
    // True about once in oneIn draws. coin(2) also serves as a random 0 or 1 fmi2Boolean argument.
    bool coin(uint32_t oneIn) { return below(oneIn) == 0; }
    template <class T>
    T pick(std::initializer_list<T> items) {
        // An item listed twice is drawn twice as often, for example 0.0 in anyTime.
        return items.begin()[below(static_cast<uint32_t>(items.size()))];
    }

    // The call is added to the trace before its status is tested, so a failure message ends with
    // the offending call.
    void check(const char *what, fmi2Status s) {
        trace_ += std::string(what) + " -> " + std::to_string(static_cast<int>(s)) + "\n";
        EXPECT_TRUE(validStatus(s)) << what << " returned " << static_cast<int>(s) << "\ntrace:\n" << trace_;
    }

    // The last entry, whole thousandths from 0 to 1.999 (a draw of 1234 gives 1.234), is drawn on
    // every call, even when another entry is picked.
    double anyTime() {
        return pick({0.0, 0.0, 0.001, 0.1, 0.5, 1.0, 2.0, -1.0, -1e-3, kNaN, kInf, -kInf, 1e10,
                     static_cast<double>(below(2000)) / 1000.0});
    }
    // Small positive steps are listed twice, so they outweigh the zero, negative and non-finite
    // ones.
    double anyStep() { return pick({0.0, 1e-3, 0.01, 0.01, 0.1, 0.1, 0.5, -0.1, kNaN, kInf, -kInf}); }
    double anyValue() { return pick({0.0, 1.0, -1.0, 293.15, 1e-12, 1e300, -1e300, kNaN, kInf, -kInf, 0.5}); }

    // A value reference: mostly valid, else out of range, of an unknown kind,
    // of an odd level, or the time.
    fmi2ValueReference anyReference() {
        // Kinds 1 and 2 to 6, 8, 10, 13 and 14 take their index bound from the shape. Every other
        // kind keeps a count of 1, and kind 1 is weighted double.
        const uint32_t kind = pick<uint32_t>({1, 1, 2, 3, 4, 5, 6, 8, 0, 7, 9, 10, 11, 12, 13, 14, 15});
        uint32_t count = 1;
        switch (kind) {
        case 1: case 14: count = shape_.nDP; break;
        case 2: case 3: count = shape_.nX; break;
        case 4: count = shape_.nY; break;
        case 5: case 10: count = shape_.nU; break;
        case 6: count = shape_.nW; break;
        case 8: case 13: count = shape_.nSP; break;
        default: break;
        }
        // Indices run from 0 to count + 1, so the last two miss. With nX = 2, indices 2 and 3 lie
        // past the states.
        uint32_t index = below(count + 2);
        // About once in twelve, the index is replaced by one of two large constants or by exactly
        // count.
        if (coin(12)) index = pick<uint32_t>({0xFFFFFFu, 0x800000u, count});
        const uint32_t levels[] = {0, 0, 1, 2, 3};
        // Kinds 3, 4 and 6 get a fixed level and draw nothing here. Other kinds draw from the
        // list, where 0 is listed twice.
        uint32_t level = kind == 3 ? 2 : kind == 4 ? 1 : kind == 6 ? 3 : levels[below(5)];
        // About one reference in ten gets any level from 0 to 15, then about one in fifteen
        // becomes the time reference outright.
        if (coin(10)) level = below(16);
        if (coin(15)) return TIME_REFERENCE;
        return encodeReference(kind, index, level);
    }

    std::vector<fmi2ValueReference> references(size_t n) {
        std::vector<fmi2ValueReference> vr(n);
        for (auto &r : vr) r = anyReference();
        return vr;
    }

    // A count and whether its arrays are passed as null.
    size_t anyCount() { return pick<size_t>({0, 1, 1, 2, 3, 5}); }
    // Each orNull call draws on its own, so the references and the values of one call may be null
    // independently, even with a non-zero count.
    bool nullArray() { return coin(8); }
    template <class T>
    T *orNull(std::vector<T> &v) {
        return nullArray() ? nullptr : v.data();
    }
    // Three times in four the true size is used. Otherwise, for nX = 2, it is one of 0, 3, 1 or
    // 1000; when actual is 0, the "one short" entry becomes 3.
    size_t anySize(uint32_t actual) { return coin(4) ? pick<size_t>({0, actual + 1, actual > 0 ? actual - 1 : 3, 1000}) : actual; }

    // About one call in sixty gets a null instance; calls written with c_ directly never do.
    fmi2Component target() { return coin(60) ? nullptr : c_; }

    // Own states are chosen in five of eight cases, a foreign state in one, the peer instance in
    // one and null in one. A draw of an empty list also falls back to null.
    fmi2FMUstate anyStateToHandBack() {
        switch (below(8)) {
        case 0: return nullptr;
        case 1: return foreign_.empty() ? nullptr : foreign_[below(static_cast<uint32_t>(foreign_.size()))];
        case 2: return peer_;   // an instance, not a saved state
        default: return states_.empty() ? nullptr : states_[below(static_cast<uint32_t>(states_.size()))];
        }
    }

    // Three runs in four skip this. Otherwise it tries one instantiation with a random mix of bad
    // and good arguments.
    void tryBadInstantiations() {
        if (!coin(4)) return;
        fmi2CallbackFunctions noMemory = *host_.callbacks();
        noMemory.allocateMemory = nullptr;
        noMemory.freeMemory = nullptr;
        fmi2CallbackFunctions noLogger = *host_.callbacks();
        noLogger.logger = nullptr;
        // Only the last entry is the host's complete set of callbacks; the other three lack the
        // structure, the memory functions or the logger.
        const fmi2CallbackFunctions *functions[] = {nullptr, &noMemory, &noLogger, host_.callbacks()};
        const fmi2CallbackFunctions *f = functions[below(4)];
        const char *name = coin(3) ? nullptr : "bad";
        const char *guid = pick<const char *>({nullptr, "{wrong}", guid_.c_str()});
        auto type = static_cast<fmi2Type>(pick<int>({fmi2ModelExchange, fmi2CoSimulation, 7, -1}));
        // Visible is 0 and logging is on, and no resource location is passed.
        fmi2Component bad = unit_.fmi2Instantiate(name, type, guid, nullptr, f, 0, 1);
        trace_ += "fmi2Instantiate(bad) -> " + std::string(bad != nullptr ? "instance" : "null") + "\n";
        // Only the right GUID, a known type and complete callbacks give an
        // instance (a null name is taken as "<NULL>").
        if (bad != nullptr) {
            EXPECT_TRUE(guid == guid_.c_str() && (type == fmi2ModelExchange || type == fmi2CoSimulation) &&
                        f == host_.callbacks())
                << trace_;
            unit_.fmi2FreeInstance(bad);
        }
    }

    void step();

    // Held by reference: the unit must outlive the sequence, as it does in the test, where it
    // stays loaded across all fifty sequences.
    const FmiUnit &unit_;
    UnitShape shape_;
    // Seeded per sequence. The calls drawn then depend only on the seed and on the statuses and
    // handles the unit returns, through time_, states_ and made.
    std::mt19937 random_;
    std::vector<fmi2FMUstate> foreign_;
    fmi2Component peer_;
    FmiHost host_;
    fmi2Type type_ = fmi2ModelExchange;
    fmi2Component c_ = nullptr;
    std::vector<fmi2FMUstate> states_;
    // The last time a fmi2SetTime or fmi2DoStep accepted, so most later times and steps continue
    // from it.
    double time_ = 0;
    std::string trace_;
};

void Sequence::step() {
    // Values 36 to 39 fall to the forward walk. Calls with two or three labels are drawn two or
    // three times as often.
    const uint32_t op = below(40);
    switch (op) {
    case 0: {
        const char *known[] = {"logAll", "logStatusError", "%s%s%s%n", nullptr, "logEvents", "unknown"};
        size_t n = anyCount();
        std::vector<fmi2String> categories(n);
        for (auto &s : categories) s = known[below(6)];
        // The category list may be passed as null while n is non-zero; unknown names, a null entry
        // and printf conversions are among the entries.
        check("fmi2SetDebugLogging", unit_.fmi2SetDebugLogging(target(), coin(2), n, orNull(categories)));
        break;
    }
    case 1:
        check("fmi2SetupExperiment", unit_.fmi2SetupExperiment(target(), coin(2), pick({1e-6, 0.0, -1.0, kNaN, 1e3}),
                                                                anyTime(), coin(2), anyTime()));
        break;
    case 2: case 3:
        check("fmi2EnterInitializationMode", unit_.fmi2EnterInitializationMode(target()));
        break;
    case 4: case 5:
        check("fmi2ExitInitializationMode", unit_.fmi2ExitInitializationMode(target()));
        break;
    case 6:
        check("fmi2Terminate", unit_.fmi2Terminate(target()));
        break;
    case 7:
        check("fmi2Reset", unit_.fmi2Reset(target()));
        break;
    case 8: case 9: {
        size_t n = anyCount();
        auto vr = references(n);
        // Entries the call does not write keep -7.
        std::vector<fmi2Real> v(n, -7);
        check("fmi2GetReal", unit_.fmi2GetReal(target(), orNull(vr), n, orNull(v)));
        break;
    }
    case 10: {
        size_t n = anyCount();
        auto vr = references(n);
        std::vector<fmi2Integer> v(n);
        std::vector<fmi2Boolean> b(n);
        if (coin(2))
            check("fmi2GetInteger", unit_.fmi2GetInteger(target(), orNull(vr), n, orNull(v)));
        else
            check("fmi2GetBoolean", unit_.fmi2GetBoolean(target(), orNull(vr), n, orNull(b)));
        break;
    }
    case 11: {
        size_t n = anyCount();
        auto vr = references(n);
        std::vector<fmi2String> v(n, nullptr);
        fmi2String *values = orNull(v);
        fmi2Status s = unit_.fmi2GetString(target(), orNull(vr), n, values);
        check("fmi2GetString", s);
        // Texts handed out must be readable.
        if (s == fmi2OK && values != nullptr)
            for (fmi2String text : v)
                if (text != nullptr) trace_ += "  text of " + std::to_string(std::strlen(text)) + " chars\n";
        break;
    }
    case 12: case 13: {
        size_t n = anyCount();
        auto vr = references(n);
        std::vector<fmi2Real> v(n);
        for (auto &x : v) x = anyValue();
        check("fmi2SetReal", unit_.fmi2SetReal(target(), orNull(vr), n, orNull(v)));
        break;
    }
    case 14: {
        size_t n = anyCount();
        auto vr = references(n);
        std::vector<fmi2Integer> v(n);
        // Integers include both ends of the 32-bit range; booleans include 2 and -1, which are
        // neither 0 nor 1.
        for (auto &x : v) x = pick<int>({0, 1, -1, 2147483647, -2147483647 - 1});
        std::vector<fmi2Boolean> b(n);
        for (auto &x : b) x = pick<int>({0, 1, 2, -1});
        if (coin(2))
            check("fmi2SetInteger", unit_.fmi2SetInteger(target(), orNull(vr), n, orNull(v)));
        else
            check("fmi2SetBoolean", unit_.fmi2SetBoolean(target(), orNull(vr), n, orNull(b)));
        break;
    }
    case 15: {
        size_t n = anyCount();
        auto vr = references(n);
        // Built once and shared by all sequences; a 2000-character text is one of the candidates.
        static const std::string longText(2000, 'x');
        std::vector<fmi2String> v(n);
        for (auto &s : v) s = pick<const char *>({"", "text", "%s%s%s%s%n", longText.c_str(), nullptr});
        check("fmi2SetString", unit_.fmi2SetString(target(), orNull(vr), n, orNull(v)));
        break;
    }
    case 16: {
        // Save into a new record or overwrite one of ours; a null pointer is refused.
        if (coin(10)) {
            check("fmi2GetFMUstate(null)", unit_.fmi2GetFMUstate(target(), nullptr));
            break;
        }
        if (!states_.empty() && coin(2)) {
            fmi2FMUstate state = states_[below(static_cast<uint32_t>(states_.size()))];
            // The call gets a copy of the handle, so states_ keeps the handle it held before.
            check("fmi2GetFMUstate(existing)", unit_.fmi2GetFMUstate(c_, &state));
            break;
        }
        // At most three states are made on this path; deserialisation below can add more.
        if (states_.size() >= 3) break;
        fmi2FMUstate state = nullptr;
        fmi2Status s = unit_.fmi2GetFMUstate(c_, &state);
        check("fmi2GetFMUstate", s);
        if (state != nullptr) states_.push_back(state);
        break;
    }
    case 17: case 18:
        check("fmi2SetFMUstate", unit_.fmi2SetFMUstate(target(), anyStateToHandBack()));
        break;
    case 19: {
        // Our own states are freed once; a foreign one or the peer instance is refused.
        if (coin(3) && !states_.empty()) {
            uint32_t k = below(static_cast<uint32_t>(states_.size()));
            fmi2FMUstate state = states_[k];
            check("fmi2FreeFMUstate", unit_.fmi2FreeFMUstate(c_, &state));
            // A freed own state must come back nulled; erasing it keeps the end-of-run loop from
            // freeing it twice.
            EXPECT_EQ(state, nullptr);
            states_.erase(states_.begin() + k);
        } else if (coin(2)) {
            // Either the peer instance, or a state saved by the peer or the stranger; none of
            // these belongs to c_.
            fmi2FMUstate state = coin(2) || foreign_.empty() ? peer_ : foreign_[below(static_cast<uint32_t>(foreign_.size()))];
            const fmi2FMUstate given = state;
            fmi2Status s = unit_.fmi2FreeFMUstate(c_, &state);
            check("fmi2FreeFMUstate(foreign)", s);
            EXPECT_NE(s, fmi2OK) << trace_;
            // A refused free must leave the caller's handle untouched.
            EXPECT_EQ(state, given);
        } else {
            fmi2FMUstate state = nullptr;
            check("fmi2FreeFMUstate(null state)", unit_.fmi2FreeFMUstate(target(), coin(2) ? &state : nullptr));
        }
        break;
    }
    case 20: {
        // No serialisation runs in the same step, so deserialisation always meets 64 bytes of
        // ones, or null, with a size of 0, 1 or 64.
        size_t size = 7;
        std::vector<fmi2Byte> bytes(64, 1);
        fmi2FMUstate state = anyStateToHandBack();
        switch (below(3)) {
        case 0:
            check("fmi2SerializedFMUstateSize",
                  unit_.fmi2SerializedFMUstateSize(target(), state, coin(5) ? nullptr : &size));
            break;
        case 1:
            check("fmi2SerializeFMUstate",
                  unit_.fmi2SerializeFMUstate(target(), state, coin(5) ? nullptr : bytes.data(), bytes.size()));
            break;
        default: {
            // Into a new record (kept when one comes back) or a null pointer.
            fmi2FMUstate made = nullptr;
            fmi2Status s = unit_.fmi2DeSerializeFMUstate(target(), coin(5) ? nullptr : bytes.data(),
                                                         pick<size_t>({0, 1, 64}), coin(5) ? nullptr : &made);
            check("fmi2DeSerializeFMUstate", s);
            // A record that comes back is kept, so it is freed at the end of run.
            if (made != nullptr) states_.push_back(made);
        }
        }
        break;
    }
    case 21: {
        size_t nu = anyCount(), nk = anyCount();
        auto unknown = references(nu), known = references(nk);
        std::vector<fmi2Real> dvKnown(nk, 1.0), dvUnknown(nu);
        check("fmi2GetDirectionalDerivative",
              unit_.fmi2GetDirectionalDerivative(target(), orNull(unknown), nu, orNull(known), nk, orNull(dvKnown),
                                                 orNull(dvUnknown)));
        break;
    }
    case 22:
        check("fmi2EnterEventMode", unit_.fmi2EnterEventMode(target()));
        break;
    case 23: {
        fmi2EventInfo info{};
        check("fmi2NewDiscreteStates", unit_.fmi2NewDiscreteStates(target(), coin(8) ? nullptr : &info));
        break;
    }
    case 24:
        check("fmi2EnterContinuousTimeMode", unit_.fmi2EnterContinuousTimeMode(target()));
        break;
    case 25: {
        fmi2Boolean enter = 0, terminate = 0;
        check("fmi2CompletedIntegratorStep",
              unit_.fmi2CompletedIntegratorStep(target(), coin(2), coin(8) ? nullptr : &enter,
                                                coin(8) ? nullptr : &terminate));
        break;
    }
    case 26: {
        // Two times in three, the time moves on by 0, 0.01 or 0.1 from the last accepted time.
        double t = coin(3) ? anyTime() : time_ + pick({0.0, 0.01, 0.1});
        fmi2Status s = unit_.fmi2SetTime(target(), t);
        check("fmi2SetTime", s);
        // Only accepted finite times become time_, so later forward moves stay finite.
        if (s == fmi2OK && std::isfinite(t)) time_ = t;
        break;
    }
    case 27: {
        size_t n = anySize(shape_.nX);
        std::vector<fmi2Real> x(n);
        // Mostly whole steps from 293.15 to 302.15, and about one in six any value.
        for (auto &v : x) v = coin(6) ? anyValue() : 293.15 + below(10);
        check("fmi2SetContinuousStates", unit_.fmi2SetContinuousStates(target(), orNull(x), n));
        break;
    }
    case 28: {
        size_t n = anySize(shape_.nX);
        std::vector<fmi2Real> x(n);
        switch (below(3)) {
        case 0: check("fmi2GetContinuousStates", unit_.fmi2GetContinuousStates(target(), orNull(x), n)); break;
        case 1: check("fmi2GetDerivatives", unit_.fmi2GetDerivatives(target(), orNull(x), n)); break;
        default:
            check("fmi2GetNominalsOfContinuousStates", unit_.fmi2GetNominalsOfContinuousStates(target(), orNull(x), n));
        }
        break;
    }
    case 29: {
        size_t n = anySize(shape_.nZ);
        std::vector<fmi2Real> z(n);
        check("fmi2GetEventIndicators", unit_.fmi2GetEventIndicators(target(), orNull(z), n));
        break;
    }
    case 30: {
        size_t n = anyCount();
        auto vr = references(n);
        std::vector<fmi2Integer> order(n);
        // Orders include -1 and 100 beside the usual 0 to 2.
        for (auto &o : order) o = pick<int>({0, 1, 1, 2, -1, 100});
        std::vector<fmi2Real> v(n, 0.5);
        if (coin(2))
            check("fmi2SetRealInputDerivatives",
                  unit_.fmi2SetRealInputDerivatives(target(), orNull(vr), n, orNull(order), orNull(v)));
        else
            check("fmi2GetRealOutputDerivatives",
                  unit_.fmi2GetRealOutputDerivatives(target(), orNull(vr), n, orNull(order), orNull(v)));
        break;
    }
    case 31: case 32: case 33: {
        // Three steps in four start at the last accepted time.
        double t = coin(4) ? anyTime() : time_;
        double h = anyStep();
        fmi2Status s = unit_.fmi2DoStep(target(), t, h, coin(2));
        check("fmi2DoStep", s);
        if (s == fmi2OK && std::isfinite(t + h)) time_ = t + h;
        break;
    }
    case 34:
        check("fmi2CancelStep", unit_.fmi2CancelStep(target()));
        break;
    case 35: {
        // The FMI 2.0 status kinds are numbered 0 to 3, so 4, -1 and 99 are unknown kinds.
        auto kind = static_cast<fmi2StatusKind>(pick<int>({0, 1, 2, 3, 4, -1, 99}));
        fmi2Status status;
        fmi2Real real;
        fmi2Integer integer;
        fmi2Boolean boolean;
        fmi2String text = nullptr;
        const bool null = coin(6);
        switch (below(5)) {
        case 0: check("fmi2GetStatus", unit_.fmi2GetStatus(target(), kind, null ? nullptr : &status)); break;
        case 1: check("fmi2GetRealStatus", unit_.fmi2GetRealStatus(target(), kind, null ? nullptr : &real)); break;
        case 2: check("fmi2GetIntegerStatus", unit_.fmi2GetIntegerStatus(target(), kind, null ? nullptr : &integer)); break;
        case 3: check("fmi2GetBooleanStatus", unit_.fmi2GetBooleanStatus(target(), kind, null ? nullptr : &boolean)); break;
        default: {
            fmi2Status s = unit_.fmi2GetStringStatus(target(), kind, null ? nullptr : &text);
            check("fmi2GetStringStatus", s);
            // A status text handed out is copied into the trace, which reads it to its end.
            if (s == fmi2OK && !null && text != nullptr) trace_ += "  status text " + std::string(text) + "\n";
        }
        }
        break;
    }
    // Uses c_ and ignores statuses, so each call is made even when an earlier one refused. The
    // event iteration stops after five rounds, or at the first refusal.
    default: {
        // Walk the ordinary path forward, so later calls meet every state.
        check("fmi2SetupExperiment", unit_.fmi2SetupExperiment(c_, 0, 0, 0, 0, 0));
        check("fmi2EnterInitializationMode", unit_.fmi2EnterInitializationMode(c_));
        check("fmi2ExitInitializationMode", unit_.fmi2ExitInitializationMode(c_));
        // Matches the start time of 0 just given to fmi2SetupExperiment.
        time_ = 0;
        if (type_ == fmi2ModelExchange) {
            fmi2EventInfo info{};
            for (int k = 0; k < 5; ++k) {
                fmi2Status s = unit_.fmi2NewDiscreteStates(c_, &info);
                check("fmi2NewDiscreteStates", s);
                if (s != fmi2OK || !info.newDiscreteStatesNeeded) break;
            }
            check("fmi2EnterContinuousTimeMode", unit_.fmi2EnterContinuousTimeMode(c_));
        }
        break;
    }
    }
}

struct Case {
    const char *label;
    const char *path;
    UnitShape shape;
    fmi2Type type;
    uint32_t seed;
};

class RandomCalls : public ::testing::TestWithParam<Case> {};

TEST_P(RandomCalls, EveryStatusIsValidAndFreeingGivesBackAllMemory) {
    const Case &param = GetParam();
    FmiUnit unit = loadUnit(param.path);
    ASSERT_NE(unit.handle, nullptr);
    // A second unit whose instance supplies a state of another type of unit.
    FmiUnit other = loadUnit(kUnitB);
    ASSERT_NE(other.handle, nullptr);
    // An empty GUID fails the test before any instance is made.
    const std::string guid = discoverGuid(unit);
    ASSERT_FALSE(guid.empty());

    // Peers whose saved states (and the peer itself) are handed to the
    // instances under test: one of the same unit, one of another unit.
    FmiHost peerHost;
    // The peers allocate through their own host, so their blocks never enter any sequence's count.
    fmi2Component peer = unit.fmi2Instantiate("peer", param.type, guid.c_str(), nullptr, peerHost.callbacks(), 0, 0);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(unit.fmi2SetupExperiment(peer, 0, 0, 0, 0, 0), fmi2OK);
    // The peer's state is saved in initialization mode.
    ASSERT_EQ(unit.fmi2EnterInitializationMode(peer), fmi2OK) << peerHost.dump();
    fmi2Component stranger = other.fmi2Instantiate("stranger", fmi2ModelExchange, kGuidB, nullptr,
                                                   peerHost.callbacks(), 0, 0);
    ASSERT_NE(stranger, nullptr);
    fmi2FMUstate peerState = nullptr, strangerState = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(peer, &peerState), fmi2OK) << peerHost.dump();
    ASSERT_EQ(other.fmi2GetFMUstate(stranger, &strangerState), fmi2OK);

    // Seeds are seed × 1000 + k, e.g. 3000 to 3049 for seed 3. With k below 1000, no two cases
    // share a seed.
    for (uint32_t k = 0; k < 50 && !HasFailure(); ++k) {
        Sequence sequence(unit, param.shape, param.seed * 1000 + k, {peerState, strangerState}, peer);
        sequence.guid_ = guid;
        SCOPED_TRACE("sequence seed " + std::to_string(param.seed * 1000 + k));
        sequence.run(param.type, 200);
    }

    // Each foreign state is freed by the instance that saved it, before the instances are freed
    // and the units unloaded.
    EXPECT_EQ(unit.fmi2FreeFMUstate(peer, &peerState), fmi2OK);
    EXPECT_EQ(other.fmi2FreeFMUstate(stranger, &strangerState), fmi2OK);
    unit.fmi2FreeInstance(peer);
    other.fmi2FreeInstance(stranger);
    other.unload();
    unit.unload();
}

// 8 seeds × 2 types give 16 cases for unit A, plus 16 more when the second unit is built in.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        all.push_back({"TestUnitA_ME", kUnitA, kShapeA, fmi2ModelExchange, seed});
        all.push_back({"TestUnitA_CS", kUnitA, kShapeA, fmi2CoSimulation, seed});
#ifdef VANTREL_UNIT
        all.push_back({"Vantrel_ME", VANTREL_UNIT, kShapeVantrel, fmi2ModelExchange, seed});
        all.push_back({"Vantrel_CS", VANTREL_UNIT, kShapeVantrel, fmi2CoSimulation, seed});
#endif
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCalls, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // Names such as TestUnitA_CS_seed5 identify the unit, the type and
                             // the seed.
                             return std::string(info.param.label) + "_seed" + std::to_string(info.param.seed);
                         });

}  // namespace
