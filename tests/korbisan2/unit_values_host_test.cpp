// Both units as a host drives them with values the unit cannot take as
// results or as references: results that are not finite are not handed out
// as success, references are decoded whole (kind and level bits, index and
// type) before anything is evaluated, and a failed evaluation asked again
// evaluates again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

using Unit = LoadedUnit;

std::string hex(fmi2ValueReference vr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", vr);
    return text;
}

struct TypeCase {
    const char *unit;
    fmi2Type type;
};

void PrintTo(const TypeCase &k, std::ostream *os) { *os << k.unit << (k.type == fmi2ModelExchange ? " ME" : " CS"); }

std::string caseName(const ::testing::TestParamInfo<TypeCase> &info) {
    return std::string(info.param.unit) + (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
}

const TypeCase kBothUnitsBothTypes[] = {{"Vantrel", fmi2ModelExchange},
                                        {"Vantrel", fmi2CoSimulation},
                                        {"Korbisan2", fmi2ModelExchange},
                                        {"Korbisan2", fmi2CoSimulation}};

// A state of 1e308 is a finite value the unit takes; the derivatives the
// model computes from it are not finite. Model Exchange: fmi2GetDerivatives
// answers fmi2Discard naming the first such derivative, every time it is
// asked. Co-Simulation: the step fails as a model failure does.
class NonFiniteResults : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NonFiniteResults, AreNeverHandedOutAsSuccess) {
    const TypeCase &k = GetParam();
    Unit u(k.unit, k.type);
    ASSERT_NE(u.c, nullptr);
    u.start(k.type);
    const fmi2ValueReference state = encodeReference(KIND_STATE, 0, LEVEL_STATE);
    // An infinite state is refused where it is set.
    u.host.clear();
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &state, 1, &kInf), fmi2Error);
    EXPECT_TRUE(u.host.has("fmiSetReal: #r" + std::to_string(state) + "# = inf is not finite, ignoring call",
                           fmi2Error))
        << u.host.dump();
    const double huge = 1e308;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &state, 1, &huge), fmi2OK) << u.host.dump();
    if (k.type == fmi2ModelExchange) {
        std::vector<double> f(u.states(), -7.0);
        for (int ask = 0; ask < 2; ++ask) {
            u.host.clear();
            EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2Discard) << ask << "\n" << u.host.dump();
            EXPECT_FALSE(u.host.firstContaining("fmi2GetDerivatives: #r").empty()) << u.host.dump();
            EXPECT_TRUE(u.host.contains(" is not finite")) << u.host.dump();
        }
        for (double v : f) EXPECT_EQ(v, -7.0) << "nothing is handed out";
    } else {
        u.host.clear();
        const fmi2Status status = u.fmi.fmi2DoStep(u.c, 0, 1.0, fmi2True);
        EXPECT_EQ(status, fmi2Error) << u.host.dump();
        EXPECT_TRUE(u.host.contains(" is not finite")) << u.host.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(BothUnits, NonFiniteResults, ::testing::ValuesIn(kBothUnitsBothTypes), caseName);

// A reference is a variable of the unit only with its kind's level bits, an
// index inside its array and the type of the call; anything else is refused
// before the unit evaluates or writes anything.
class References : public ::testing::TestWithParam<TypeCase> {};

TEST_P(References, AreCheckedWholeBeforeAnythingHappens) {
    const TypeCase &k = GetParam();
    Unit u(k.unit, k.type);
    ASSERT_NE(u.c, nullptr);
    u.start(k.type);
    const bool vantrelUnit = u.name == "Vantrel";
    const fmi2ValueReference real = vantrelUnit ? vantrel::medium_rho : korbisan2::vol_state_start_p;
    ASSERT_EQ(referenceKind(real), KIND_PARAMETER);
    const double before = u.get(real);
    const fmi2ValueReference wrongLevel = real | (15u << REFERENCE_LEVEL_SHIFT);
    const fmi2ValueReference eventLevelNoIndex =
        encodeReference(KIND_PARAMETER, REFERENCE_INDEX_MASK, 5);   // level 5 would be an event evaluation
    for (fmi2ValueReference vr : {wrongLevel, eventLevelNoIndex}) {
        SCOPED_TRACE(hex(vr));
        u.host.clear();
        double value = -7;
        EXPECT_EQ(u.fmi.fmi2GetReal(u.c, &vr, 1, &value), fmi2Error) << u.host.dump();
        EXPECT_TRUE(u.host.has("fmiGetReal: cannot get #r" + std::to_string(vr) + "#", fmi2Error)) << u.host.dump();
        EXPECT_EQ(value, -7);
        const double three = 3;
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &three), fmi2Error);
        EXPECT_EQ(u.get(real), before);
    }
    // A Real variable through the Integer and Boolean functions.
    u.host.clear();
    const fmi2Integer seven = 7;
    const fmi2Boolean yes = fmi2True;
    EXPECT_EQ(u.fmi.fmi2SetInteger(u.c, &real, 1, &seven), fmi2Error);
    EXPECT_TRUE(u.host.has("fmiSetInteger: cannot set #i" + std::to_string(real) + "#  ", fmi2Error))
        << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2SetBoolean(u.c, &real, 1, &yes), fmi2Error);
    EXPECT_TRUE(u.host.has("fmiSetBoolean: cannot set #b" + std::to_string(real) + "#  ", fmi2Error))
        << u.host.dump();
    fmi2Integer integer = -7;
    fmi2Boolean boolean = -7;
    EXPECT_EQ(u.fmi.fmi2GetInteger(u.c, &real, 1, &integer), fmi2Error);
    EXPECT_EQ(u.fmi.fmi2GetBoolean(u.c, &real, 1, &boolean), fmi2Error);
    EXPECT_EQ(integer, -7);
    EXPECT_EQ(boolean, -7);
    EXPECT_EQ(u.get(real), before);
    if (!vantrelUnit) return;
    // Vantrel's one Boolean parameter: reached by the Boolean functions only.
    const fmi2ValueReference linear = vantrel::valve_LinearCharacteristic;
    EXPECT_EQ(u.fmi.fmi2SetBoolean(u.c, &linear, 1, &yes), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2GetBoolean(u.c, &linear, 1, &boolean), fmi2OK) << u.host.dump();
    EXPECT_EQ(boolean, fmi2True);
    double asReal = -7;
    const double zero = 0;
    EXPECT_EQ(u.fmi.fmi2GetReal(u.c, &linear, 1, &asReal), fmi2Error);
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &linear, 1, &zero), fmi2Error);
    EXPECT_EQ(u.fmi.fmi2GetInteger(u.c, &linear, 1, &integer), fmi2Error);
    EXPECT_EQ(u.fmi.fmi2GetBoolean(u.c, &linear, 1, &boolean), fmi2OK);
    EXPECT_EQ(boolean, fmi2True);
}

INSTANTIATE_TEST_SUITE_P(BothUnits, References, ::testing::ValuesIn(kBothUnitsBothTypes), caseName);

// The directional derivative decodes its references as the getters and
// setters do: an unknown or a known that is no Real variable of the unit
// (level bits that are not its kind's, a Boolean) is refused with fmi2Error
// naming it, nothing is handed out, and the instance goes on.
class DirectionalReferences : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DirectionalReferences, AreRefusedNamingTheReference) {
    const TypeCase &k = GetParam();
    Unit u(k.unit, k.type);
    ASSERT_NE(u.c, nullptr);
    u.start(k.type);
    const fmi2ValueReference state = encodeReference(KIND_STATE, 0, LEVEL_STATE);
    const fmi2ValueReference derivative = encodeReference(KIND_DERIVATIVE, 0, LEVEL_DERIVATIVE);
    const fmi2ValueReference outputAtLevel0 = 0x04000000u, auxiliaryAtLevel1 = 0x16000000u;
    auto unknownText = [](fmi2ValueReference vr) {
        return "fmi2GetDirectionalDerivative: vUnknown_ref[0] = #r" + std::to_string(vr) +
               "# is not a Real variable of this unit";
    };
    auto knownText = [](fmi2ValueReference vr) {
        return "fmi2GetDirectionalDerivative: vKnown_ref[0] = #r" + std::to_string(vr) +
               "# is not a Real state, input or tunable parameter";
    };
    struct Case {
        fmi2ValueReference unknown, known;
        std::string said;
    };
    std::vector<Case> cases = {{outputAtLevel0, state, unknownText(outputAtLevel0)},
                               {auxiliaryAtLevel1, state, unknownText(auxiliaryAtLevel1)},
                               {derivative, outputAtLevel0, knownText(outputAtLevel0)},
                               {derivative, auxiliaryAtLevel1, knownText(auxiliaryAtLevel1)}};
    if (u.name == "Vantrel")
        cases.push_back({derivative, vantrel::valve_LinearCharacteristic, knownText(vantrel::valve_LinearCharacteristic)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        u.host.clear();
        const double seed = 1;
        double result = -7;
        EXPECT_EQ(u.fmi.fmi2GetDirectionalDerivative(u.c, &c.unknown, 1, &c.known, 1, &seed, &result), fmi2Error);
        EXPECT_TRUE(u.host.has(c.said, fmi2Error)) << u.host.dump();
        EXPECT_EQ(result, -7);
    }
    const double seed = 1;
    double result = -7;
    EXPECT_EQ(u.fmi.fmi2GetDirectionalDerivative(u.c, &derivative, 1, &state, 1, &seed, &result), fmi2OK)
        << u.host.dump();
    EXPECT_TRUE(std::isfinite(result));
}

INSTANTIATE_TEST_SUITE_P(BothUnits, DirectionalReferences, ::testing::ValuesIn(kBothUnitsBothTypes), caseName);

// A refused getter evaluates nothing first: a reference whose level bits
// would ask for an event evaluation, refused at a time ahead, leaves no
// trace in the derivatives the host then asks for at an earlier time.
TEST(RefusedGetter, LeavesTheDerivativesAsARunWithoutIt) {
    for (const char *name : {"Vantrel", "Korbisan2"}) {
        SCOPED_TRACE(name);
        std::vector<std::vector<double>> derivatives;
        for (bool refusedCall : {false, true}) {
            Unit u(name, fmi2ModelExchange);
            ASSERT_NE(u.c, nullptr);
            u.start(fmi2ModelExchange);
            std::vector<double> f(u.states());
            ASSERT_EQ(u.fmi.fmi2SetTime(u.c, 0.44), fmi2OK);
            ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
            if (refusedCall) {
                const fmi2ValueReference vr = 0x51FFFFFFu;
                double value = -7;
                EXPECT_EQ(u.fmi.fmi2GetReal(u.c, &vr, 1, &value), fmi2Error) << u.host.dump();
            }
            ASSERT_EQ(u.fmi.fmi2SetTime(u.c, 0.38), fmi2OK);
            ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
            derivatives.push_back(f);
        }
        for (size_t i = 0; i < derivatives[0].size(); ++i) EXPECT_EQ(derivatives[1][i], derivatives[0][i]) << i;
    }
}

// The heat-pump unit's derivatives at states far outside their range: the
// evaluation fails (fmi2Discard), and asked again with nothing changed it
// fails again instead of handing out what the failed one left (derivatives,
// event indicators). The output needs only the output section, which does
// not fail: it is a true result, the one a fresh instance gives at the same
// time and states.
TEST(FailedEvaluation, AskedAgainFailsAgain) {
    auto derivatives = [](Unit &u) {
        std::vector<double> f(u.states());
        return u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size());
    };
    auto indicators = [](Unit &u) {
        std::vector<double> z(u.eventIndicators());
        return u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size());
    };
    // At 1 s and the states of initialisation times 1000 plus 1e4.
    auto farOut = [](Unit &u) {
        u.start(fmi2ModelExchange);
        std::vector<double> x(u.states());
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
        for (double &v : x) v = 1000 * v + 1e4;
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, 1.0), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size()), fmi2OK) << u.host.dump();
    };
    const std::vector<std::pair<const char *, std::function<fmi2Status(Unit &)>>> getters = {
        {"derivatives", derivatives}, {"event indicators", indicators}};
    for (const auto &[name, get] : getters) {
        SCOPED_TRACE(name);
        Unit u("Korbisan2", fmi2ModelExchange);
        ASSERT_NE(u.c, nullptr);
        farOut(u);
        for (int ask = 0; ask < 3; ++ask) {
            u.host.clear();
            EXPECT_EQ(get(u), fmi2Discard) << ask << "\n" << u.host.dump();
        }
        EXPECT_EQ((name == std::string("derivatives") ? indicators : derivatives)(u), fmi2Discard) << u.host.dump();
    }
    Unit failed("Korbisan2", fmi2ModelExchange), fresh("Korbisan2", fmi2ModelExchange);
    farOut(failed);
    farOut(fresh);
    ASSERT_EQ(derivatives(failed), fmi2Discard);
    EXPECT_EQ(failed.get(korbisan2::Pel), fresh.get(korbisan2::Pel));
}

}  // namespace

namespace {

// Model Exchange in continuous time evaluates the heat-pump unit's event
// indicators alone where they are asked for first: the derivatives, the
// radiator's heat flow and the outputs are not computed there. What the host
// reads at such a point, or at the next point it sets, is what a fresh
// instance reads there after asking for the derivatives first (to the
// rounding of the model's iterations).
struct IndicatorsFirst {
    const char *name;
    // Before the reads, with the states raised by `shift` at time `time`.
    std::function<void(Unit &, double time, double shift)> before;
};

void shiftStates(Unit &u, double shift) {
    std::vector<double> x(u.states());
    ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
    for (double &v : x) v += shift * (1 + std::fabs(v));
    ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
}

void setPoint(Unit &u, double time, double shift) {
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, time), fmi2OK);
    shiftStates(u, shift);
}

std::vector<double> indicators(Unit &u) {
    std::vector<double> z(u.eventIndicators());
    EXPECT_EQ(u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size()), fmi2OK) << u.host.dump();
    return z;
}

const IndicatorsFirst kIndicatorsFirst[] = {
    {"AtTheSamePoint", [](Unit &u, double time, double shift) {
         setPoint(u, time, shift);
         indicators(u);
     }},
    // The indicators of the point before hold there alone: new states, or
    // a new time, evaluate again.
    {"BeforeNewStates", [](Unit &u, double time, double shift) {
         setPoint(u, time, 0);
         indicators(u);
         shiftStates(u, shift);
     }},
    {"BeforeANewTime", [](Unit &u, double time, double shift) {
         setPoint(u, 0.5 * time, shift);
         indicators(u);
         ASSERT_EQ(u.fmi.fmi2SetTime(u.c, time), fmi2OK);
     }},
    // The indicators a full evaluation computed are read again, not
    // replaced.
    {"AfterTheDerivatives", [](Unit &u, double time, double shift) {
         setPoint(u, time, shift);
         std::vector<double> f(u.states());
         ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK);
         indicators(u);
     }},
};

class IndicatorsAlone : public ::testing::TestWithParam<IndicatorsFirst> {};

TEST_P(IndicatorsAlone, LeaveNothingElseCurrent) {
    const double time = 600, shift = 1e-3;
    struct Read {
        std::vector<double> f, z, y;
    };
    auto read = [&](bool indicatorsFirst) {
        Read r;
        Unit u("Korbisan2", fmi2ModelExchange, fmi2False);
        u.start(fmi2ModelExchange);
        if (indicatorsFirst) {
            GetParam().before(u, time, shift);
            r.z = indicators(u);
        } else {
            setPoint(u, time, shift);
        }
        r.f.assign(u.states(), 0);
        EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, r.f.data(), r.f.size()), fmi2OK) << u.host.dump();
        r.y = u.get({korbisan2::Pel, korbisan2::rad_QCon_flow, korbisan2::vol_dynBal_medium_T});
        if (!indicatorsFirst) r.z = indicators(u);
        return r;
    };
    const Read fresh = read(false), after = read(true);
    // The model's iterations start from what the evaluation before left: an
    // evaluation made first at the point moves the next one by the solvers'
    // rounding. Values left from the point before are off by the shift.
    auto near = [](const std::vector<double> &a, const std::vector<double> &b, const char *what) {
        for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-8 * std::fabs(b[i])) << what << " " << i;
    };
    near(after.f, fresh.f, "derivative");
    near(after.y, fresh.y, "value");
    near(after.z, fresh.z, "indicator");
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, IndicatorsAlone, ::testing::ValuesIn(kIndicatorsFirst),
                         [](const ::testing::TestParamInfo<IndicatorsFirst> &info) { return info.param.name; });

}  // namespace
