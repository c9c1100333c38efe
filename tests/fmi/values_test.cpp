// Value access by value reference: refusals, truncation, level handling and
// host input that must not crash.
#include "fmi_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Values = UnitTest;

std::string text(const char *format, unsigned vr) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, vr);
    return buffer;
}

TEST_F(Values, RefusedReferencesGiveTheirTexts) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    struct Case {
        fmi2ValueReference vr;
        const char *getText;
    };
    // kind 0, the unused kinds 7 and 9, an index past its array, the time kind with an index
    const Case cases[] = {{encodeReference(KIND_NONE, 0, 0), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(7, 0, 0), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(9, 1, 0), "fmiGetReal: cannot get #r%u#"},
                          {TM_VR_X(2), "fmiGetReal: cannot get #r%u#"},
                          {TM_VR_W(TM_NW), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_PARAMETER, REFERENCE_INDEX_MASK, 0), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_TIME, 0, 0), "fmiGetReal: cannot get #r%u#"},
                          {TM_VR_SP(0), "fmiGetReal: cannot get #r%u#"},
                          // a variable's kind and index with level bits that are not its kind's
                          {encodeReference(KIND_PARAMETER, 0, 15), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_STATE, 0, LEVEL_DERIVATIVE), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_INPUT, 0, LEVEL_OUTPUT), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_OUTPUT, 0, LEVEL_PARAMETER), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_DERIVATIVE, 0, LEVEL_AUXILIARY), "fmiGetReal: cannot get #r%u#"},
                          {encodeReference(KIND_AUXILIARY, 0, 5), "fmiGetReal: cannot get #r%u#"}};
    for (const Case &k : cases) {
        host.clear();
        double value = 0;
        EXPECT_EQ(unit.fmi2GetReal(c, &k.vr, 1, &value), fmi2Error) << k.vr;
        EXPECT_TRUE(host.has(text(k.getText, k.vr), fmi2Error)) << host.dump();
        fmi2Integer i = 0;
        EXPECT_EQ(unit.fmi2GetInteger(c, &k.vr, 1, &i), fmi2Error);
        EXPECT_TRUE(host.has(text("fmiGetInteger: cannot get #i%u#", k.vr)));
        double one = 1;
        EXPECT_EQ(unit.fmi2SetReal(c, &k.vr, 1, &one), fmi2Error);
        EXPECT_TRUE(host.has(text("fmiSetReal: cannot set #r%u#  ", k.vr), fmi2Error)) << host.dump();
        fmi2Boolean b = 1;
        EXPECT_EQ(unit.fmi2SetBoolean(c, &k.vr, 1, &b), fmi2Error);
        EXPECT_TRUE(host.has(text("fmiSetBoolean: cannot set #b%u#  ", k.vr)));
    }
    fmi2ValueReference time = TM_VR_TIME;
    fmi2Integer i = 1;
    EXPECT_EQ(unit.fmi2SetInteger(c, &time, 1, &i), fmi2Error);
    EXPECT_TRUE(host.has("fmiSetInteger: cannot set #i4294967295#  "));

    fmi2ValueReference fixed = encodeReference(KIND_FIXED_PARAMETER, 0, 0);
    double v = 5;
    EXPECT_EQ(unit.fmi2SetReal(c, &fixed, 1, &v), fmi2Error);
    EXPECT_TRUE(host.has(text("fmiSetReal: may not change #r%u# at this stage, setting of variable ignored", fixed)));
    fmi2ValueReference derivative = TM_VR_F(0);
    EXPECT_EQ(unit.fmi2SetReal(c, &derivative, 1, &v), fmi2Error);
    EXPECT_TRUE(host.has(text("fmiSetReal: may not change #r%u# at this stage, setting of variable ignored",
                              derivative)));
}

TEST_F(Values, StringReferencesAreCheckedAgainstTheirArray) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    fmi2String value = nullptr;
    // The last: a string with level bits that would ask for an event evaluation.
    for (fmi2ValueReference vr : {TM_VR_SP(TM_NSP), encodeReference(KIND_FIXED_STRING_PARAMETER, 99, 0), TM_VR_DP(0),
                                  encodeReference(KIND_STRING_PARAMETER, REFERENCE_INDEX_MASK, 0),
                                  encodeReference(KIND_STRING_PARAMETER, 0, 5)}) {
        host.clear();
        EXPECT_EQ(unit.fmi2GetString(c, &vr, 1, &value), fmi2Error);
        EXPECT_TRUE(host.has(text("fmi2GetString: cannot get #s%u#", vr), fmi2Error)) << host.dump();
        fmi2String t = "x";
        EXPECT_EQ(unit.fmi2SetString(c, &vr, 1, &t), fmi2Error);
        EXPECT_TRUE(host.has(text("fmi2SetString: cannot set #s%u#  ", vr), fmi2Error));
    }
    // Kind 13 may be read but not set.
    fmi2ValueReference readOnly = encodeReference(KIND_FIXED_STRING_PARAMETER, 0, 0);
    ASSERT_EQ(unit.fmi2GetString(c, &readOnly, 1, &value), fmi2OK);
    EXPECT_STREQ(value, TM_STRING_START);
    fmi2String t = "x";
    EXPECT_EQ(unit.fmi2SetString(c, &readOnly, 1, &t), fmi2Error);
    // A string parameter holds 500 bytes: a text of 500 is taken whole, a
    // longer one is refused, and so is the whole call it comes in (the
    // text before it in the list is not set either).
    const fmi2ValueReference both[2] = {TM_VR_SP(0), TM_VR_SP(1)};
    for (size_t length : {size_t{501}, size_t{700}}) {
        SCOPED_TRACE(length);
        host.clear();
        const std::string longText(length, 'q');
        const fmi2String texts[2] = {"first", longText.c_str()};
        EXPECT_EQ(unit.fmi2SetString(c, both, 2, texts), fmi2Error);
        EXPECT_TRUE(host.has(text("fmi2SetString: the text for #s%u# is ", both[1]) + std::to_string(length) +
                                 " bytes long, longer than the 500 a string parameter holds",
                             fmi2Error))
            << host.dump();
        fmi2String now[2] = {nullptr, nullptr};
        ASSERT_EQ(unit.fmi2GetString(c, both, 2, now), fmi2OK);
        EXPECT_STREQ(now[0], TM_STRING_START);
        EXPECT_STRNE(now[1], longText.substr(0, 500).c_str());
    }
    const std::string fits(500, 'q');
    const fmi2String lt = fits.c_str();
    ASSERT_EQ(unit.fmi2SetString(c, &both[1], 1, &lt), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2GetString(c, &both[1], 1, &value), fmi2OK);
    EXPECT_EQ(std::string(value), fits);
}

// A value read before a string parameter is set is not handed out again
// after it: the test model's der(x0) is 1, and 2 while string parameter 0
// starts with '+'. In initialisation mode, in Model Exchange's
// continuous-time mode and in Co-Simulation between steps.
TEST_F(Values, ValuesReadBeforeAStringIsSetAreEvaluatedAgain) {
    struct Case {
        const char *name;
        fmi2Type type;
        bool running;
    } const cases[] = {{"initialisation", fmi2ModelExchange, false},
                       {"continuous time", fmi2ModelExchange, true},
                       {"between steps", fmi2CoSimulation, true}};
    const fmi2ValueReference sp = TM_VR_SP(0), derivative = TM_VR_F(0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (c != nullptr) unit.fmi2FreeInstance(c);
        c = nullptr;
        if (k.running) {
            startRunning(k.type);
        } else {
            instantiate(k.type);
            ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
            ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
        }
        if (k.type == fmi2CoSimulation) {
            ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK) << host.dump();
        }
        EXPECT_EQ(getReal(derivative), 1.0);
        const fmi2String plus = "+1";
        ASSERT_EQ(unit.fmi2SetString(c, &sp, 1, &plus), fmi2OK) << host.dump();
        EXPECT_EQ(getReal(derivative), 2.0) << host.dump();
        const fmi2String back = TM_STRING_START;
        ASSERT_EQ(unit.fmi2SetString(c, &sp, 1, &back), fmi2OK) << host.dump();
        EXPECT_EQ(getReal(derivative), 1.0) << host.dump();
    }
}

TEST_F(Values, IntegerAndBooleanGettersTruncate) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    fmi2ValueReference vr[3] = {TM_VR_DP(TM_VALUE_A), TM_VR_DP(TM_VALUE_B), TM_VR_DP(TM_VALUE_C)};
    fmi2Integer i[3] = {};
    ASSERT_EQ(unit.fmi2GetInteger(c, vr, 3, i), fmi2OK);
    EXPECT_EQ(i[0], 2);
    EXPECT_EQ(i[1], -2);
    EXPECT_EQ(i[2], 2);
    fmi2Boolean b[3] = {};
    ASSERT_EQ(unit.fmi2GetBoolean(c, vr, 3, b), fmi2OK);
    EXPECT_EQ(b[2], 2);
    EXPECT_TRUE(host.has(text("fmiGetInteger: #i%u# = 2.9", vr[0])));
    // Setters convert to double; a Boolean is stored as given.
    fmi2Integer seven = 7;
    ASSERT_EQ(unit.fmi2SetInteger(c, vr, 1, &seven), fmi2OK);
    EXPECT_EQ(getReal(vr[0]), 7.0);
    fmi2Boolean three = 3;
    ASSERT_EQ(unit.fmi2SetBoolean(c, vr, 1, &three), fmi2OK);
    EXPECT_EQ(getReal(vr[0]), 3.0);
}

TEST_F(Values, GetterAfterSetterSeesTheNewValue) {
    instantiate();
    initializeModelExchange();
    fmi2ValueReference y0 = TM_VR_Y(0);
    EXPECT_EQ(getReal(y0), 0.0);
    fmi2ValueReference u0 = TM_VR_U(0);
    double two = 2.0;
    ASSERT_EQ(unit.fmi2SetReal(c, &u0, 1, &two), fmi2OK);
    EXPECT_EQ(getReal(y0), 2.0);
    EXPECT_EQ(getReal(TM_VR_W(TM_W_TWICE_Y0)), 4.0);
    double x[2] = {1.5, 1.0};
    ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, 2), fmi2OK);
    EXPECT_EQ(getReal(y0), 3.5);
    EXPECT_EQ(getReal(TM_VR_TIME), 0.0);
}

// A setter checks every entry before it takes any: a refusal anywhere in the
// list (a reference that is no variable, one that may not change, a value
// that is not a number) leaves every variable of the list as it was, and
// the next evaluation sees none of the list.
TEST_F(Values, RefusalInAListTakesNothing) {
    struct Case {
        const char *name;
        fmi2ValueReference refused;
        double refusedValue;
        fmi2Status status;
    };
    const Case cases[] = {{"no variable", encodeReference(KIND_NONE, 0, 0), 4.0, fmi2Error},
                          {"may not change", TM_VR_F(0), 4.0, fmi2Error},
                          {"NaN", TM_VR_DP(TM_VALUE_A), std::numeric_limits<double>::quiet_NaN(), fmi2Error},
                          {"infinite state", TM_VR_X(1), -std::numeric_limits<double>::infinity(), fmi2Error}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        instantiate();
        initializeModelExchange();
        double f[2] = {};
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK);
        ASSERT_EQ(f[0], 1.0);
        const fmi2ValueReference vr[4] = {TM_VR_DP(TM_RATE), TM_VR_X(0), k.refused, TM_VR_DP(TM_VALUE_A)};
        const double values[4] = {3.0, 0.75, k.refusedValue, 5.0};
        EXPECT_EQ(unit.fmi2SetReal(c, vr, 4, values), k.status) << host.dump();
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK);
        EXPECT_EQ(f[0], 1.0) << "the rate before the refusal must not reach the evaluation";
        EXPECT_EQ(getReal(TM_VR_DP(TM_RATE)), 1.0);
        EXPECT_EQ(getReal(TM_VR_X(0)), 0.0);
        EXPECT_EQ(getReal(TM_VR_DP(TM_VALUE_A)), 2.9);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// Values an evaluation computes for the host are results only when finite: a
// getter answers fmi2Discard naming the first one that is not, every time it
// is asked, and fmi2OK again once the cause is gone.
TEST_F(Values, NonFiniteResultsAreDiscarded) {
    struct Case {
        const char *name;
        int parameter;    // set to `value`, then back to `restore`
        double value, restore;
        std::function<fmi2Status(UnitTest &, double *)> get;
        std::string said;
    };
    // der(x1) = -x1 / denominator with x1 = 1 overflows for the smallest
    // denominators (a host may not set an infinite parameter).
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<Case> cases = {
        {"derivatives", TM_DENOMINATOR, -tiny, 1.0,
         [](UnitTest &t, double *out) { return t.unit.fmi2GetDerivatives(t.c, out, TM_NX); },
         text("fmi2GetDerivatives: #r%u# = inf is not finite", TM_VR_F(1))},
        {"event indicators", TM_INDICATOR_FAILS_AT, 0.0, -1.0,
         [](UnitTest &t, double *out) { return t.unit.fmi2GetEventIndicators(t.c, out, 2); },
         "fmi2GetEventIndicators: event indicator 0 = nan is not finite"},
        {"real derivative", TM_DENOMINATOR, tiny, 1.0,
         [](UnitTest &t, double *out) {
             const fmi2ValueReference vr[2] = {TM_VR_X(0), TM_VR_F(1)};
             return t.unit.fmi2GetReal(t.c, vr, 2, out);
         },
         text("fmiGetReal: #r%u# = -inf is not finite", TM_VR_F(1))},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        instantiate();
        initializeModelExchange();
        setParameter(k.parameter, k.value);
        for (int ask = 0; ask < 2; ++ask) {
            host.clear();
            double out[2] = {-7, -7};
            EXPECT_EQ(k.get(*this, out), fmi2Discard) << host.dump();
            EXPECT_TRUE(host.has(k.said, fmi2Discard)) << host.dump();
            EXPECT_EQ(out[0], -7) << "nothing is handed out";
        }
        setParameter(k.parameter, k.restore);
        double out[2] = {-7, -7};
        EXPECT_EQ(k.get(*this, out), fmi2OK) << host.dump();
        EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// The initialisation call is checked like every other evaluation: what it
// computes is what the getters hand out in initialisation mode, so a
// derivative that is not finite there fails it (and with it the instance,
// as any failed initialisation does) instead of being handed out as a
// result. The value is named at the status the call answers.
TEST_F(Values, InitializationThatComputesANonFiniteResultFails) {
    instantiate();
    setParameter(TM_DENOMINATOR, -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2Error) << host.dump();
    EXPECT_TRUE(host.has(text("dsblock_: #r%u# = inf is not finite", TM_VR_F(1)), fmi2Error)) << host.dump();
    for (const LogLine &line : host.lines) EXPECT_NE(line.status, fmi2Discard) << host.dump();
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2Error) << host.dump();
}

// An output that overflows is no result either; the states and inputs that
// make it are finite and accepted, an infinite one is refused where it is
// set, and so is an infinite parameter (the run would go on with values
// that are not finite, and no state of it could be saved).
TEST_F(Values, InfiniteStatesInputsAndParametersAreRefusedAtTheirSetters) {
    instantiate();
    initializeModelExchange();
    const double inf = std::numeric_limits<double>::infinity();
    const fmi2ValueReference level = TM_VR_DP(TM_CROSSING_LEVEL);
    const double levelBefore = getReal(level);
    for (fmi2ValueReference vr : {TM_VR_X(0), TM_VR_U(0), level}) {
        for (double v : {inf, -inf}) {
            host.clear();
            EXPECT_EQ(unit.fmi2SetReal(c, &vr, 1, &v), fmi2Error);
            EXPECT_TRUE(host.has(text("fmiSetReal: #r%u# = ", vr) + (v > 0 ? "inf" : "-inf") +
                                     " is not finite, ignoring call",
                                 fmi2Error))
                << host.dump();
            EXPECT_EQ(getReal(vr), vr == level ? levelBefore : 0.0);
        }
    }
    const fmi2ValueReference stateAndInput[2] = {TM_VR_X(0), TM_VR_U(0)};
    const double x[TM_NX] = {0.5, -inf};
    host.clear();
    EXPECT_EQ(unit.fmi2SetContinuousStates(c, x, TM_NX), fmi2Error);
    EXPECT_TRUE(host.has(text("fmi2SetContinuousStates: #r%u# = -inf is not finite, ignoring call", TM_VR_X(1)),
                         fmi2Error))
        << host.dump();
    EXPECT_EQ(getReal(TM_VR_X(0)), 0.0) << "not even the state before it is taken";
    EXPECT_EQ(getReal(TM_VR_X(1)), 1.0);

    const double huge[2] = {1e308, 1e308};
    ASSERT_EQ(unit.fmi2SetReal(c, stateAndInput, 2, huge), fmi2OK);
    const fmi2ValueReference y0 = TM_VR_Y(0);
    double y = -7;
    host.clear();
    EXPECT_EQ(unit.fmi2GetReal(c, &y0, 1, &y), fmi2Discard);
    EXPECT_TRUE(host.has(text("fmiGetReal: #r%u# = inf is not finite", y0), fmi2Discard)) << host.dump();
    EXPECT_EQ(y, -7);
}

// A failed evaluation leaves nothing that counts as evaluated: the same call
// asked again, with nothing changed, evaluates again and fails again, in both
// interface types and for each getter that evaluates.
TEST_F(Values, FailedEvaluationAskedAgainFailsAgain) {
    // x1 / 0 fails in the derivative section, after the outputs are done.
    // In Model Exchange's continuous time the evaluation after a change
    // computes what it is asked for, no more: the output fails by an
    // assertion of its own section there.
    struct Failure {
        int parameter;
        double fails, works;
    };
    const Failure division{TM_DENOMINATOR, 0, 1}, assertion{TM_FAIL_ASSERT, 1, 0};
    struct Case {
        const char *name;
        fmi2Type type;
        std::function<fmi2Status(UnitTest &)> get;
        Failure failure;
    };
    auto real = [](fmi2ValueReference vr) {
        return [vr](UnitTest &t) {
            double v = 0;
            return t.unit.fmi2GetReal(t.c, &vr, 1, &v);
        };
    };
    const std::vector<Case> cases = {
        {"ME derivatives", fmi2ModelExchange,
         [](UnitTest &t) {
             double f[TM_NX];
             return t.unit.fmi2GetDerivatives(t.c, f, TM_NX);
         },
         division},
        {"ME event indicators", fmi2ModelExchange,
         [](UnitTest &t) {
             double z[2];
             return t.unit.fmi2GetEventIndicators(t.c, z, 2);
         },
         division},
        {"ME output", fmi2ModelExchange, real(TM_VR_Y(0)), assertion},
        {"ME derivative as a Real", fmi2ModelExchange, real(TM_VR_F(1)), division},
        {"CS output", fmi2CoSimulation, real(TM_VR_Y(0)), division},
        {"CS derivative as a Real", fmi2CoSimulation, real(TM_VR_F(1)), division},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        startRunning(k.type);
        setParameter(k.failure.parameter, k.failure.fails);
        for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(k.get(*this), fmi2Discard) << ask << "\n" << host.dump();
        setParameter(k.failure.parameter, k.failure.works);
        EXPECT_EQ(k.get(*this), fmi2OK) << host.dump();
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

TEST_F(Values, NullArraysAndCountMismatchesDoNotCrash) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    fmi2ValueReference vr = TM_VR_DP(0);
    double value = 0;
    EXPECT_EQ(unit.fmi2GetReal(c, nullptr, 1, &value), fmi2Error);
    EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, nullptr), fmi2Error);
    EXPECT_EQ(unit.fmi2SetReal(c, nullptr, 2, &value), fmi2Error);
    EXPECT_EQ(unit.fmi2GetString(c, &vr, 3, nullptr), fmi2Error);
    EXPECT_EQ(unit.fmi2SetString(c, nullptr, 1, nullptr), fmi2Error);
    EXPECT_EQ(unit.fmi2SetContinuousStates(c, nullptr, 2), fmi2Error);
    EXPECT_EQ(unit.fmi2GetReal(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(unit.fmi2SetReal(c, nullptr, 0, nullptr), fmi2OK);
    double x[4] = {9, 9, 9, 9};
    // A count that is not the unit's gives nothing.
    EXPECT_EQ(unit.fmi2GetContinuousStates(c, x, 4), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetContinuousStates: argument nx = 4 is incorrect, should be 2", fmi2Error));
    EXPECT_EQ(x[0], 9);
    EXPECT_EQ(x[2], 9);
    double nominal[1] = {0};
    EXPECT_EQ(unit.fmi2GetNominalsOfContinuousStates(c, nominal, 1), fmi2Error);
    EXPECT_EQ(nominal[0], 0.0);
    EXPECT_EQ(unit.fmi2GetReal(nullptr, &vr, 1, &value), fmi2Error);
    EXPECT_EQ(unit.fmi2SetTime(nullptr, 0), fmi2Error);
}

TEST_F(Values, GettersInInitializationModeEvaluateOnlyAfterSetters) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    fmi2ValueReference u0 = TM_VR_U(0);
    double one = 1.0;
    ASSERT_EQ(unit.fmi2SetReal(c, &u0, 1, &one), fmi2OK);
    EXPECT_EQ(getReal(TM_VR_Y(0)), 1.0);
}

TEST_F(Values, AuxiliariesAreSettableOnlyBeforeEventMode) {
    instantiate();
    fmi2ValueReference w = TM_VR_W(TM_W_TWICE_Y0);
    double v = 1.0;
    EXPECT_EQ(unit.fmi2SetReal(c, &w, 1, &v), fmi2OK);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(unit.fmi2SetReal(c, &w, 1, &v), fmi2OK);
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK);
    host.clear();
    EXPECT_EQ(unit.fmi2SetReal(c, &w, 1, &v), fmi2Error);
    EXPECT_TRUE(host.has(text("fmiSetReal: may not change #r%u# at this stage, setting of variable ignored", w)));
}

TEST_F(Values, DirectionalDerivativeByFiniteDifferences) {
    instantiate();
    initializeModelExchange();
    setParameter(TM_DENOMINATOR, 4.0);
    fmi2ValueReference unknown[2] = {TM_VR_F(1), TM_VR_Y(0)};
    fmi2ValueReference known[2] = {TM_VR_X(1), TM_VR_U(0)};
    double seed[2] = {1.0, 2.0}, result[2] = {};
    ASSERT_EQ(unit.fmi2GetDirectionalDerivative(c, unknown, 2, known, 2, seed, result), fmi2OK) << host.dump();
    EXPECT_NEAR(result[0], -0.25, 1e-9);
    EXPECT_NEAR(result[1], 2.0, 1e-9);
    // The seed variables hold their values from before the call.
    EXPECT_EQ(getReal(TM_VR_X(1)), 1.0);
    EXPECT_EQ(getReal(TM_VR_U(0)), 0.0);
}

TEST_F(Values, DirectionalDerivativeReportsAModelErrorAtAPerturbedPoint) {
    instantiate();
    // The model terminates once time reaches this parameter: the perturbation
    // below moves it under the present time, so the model ends the instance.
    setParameter(TM_TERMINATE_AT, 1.00001);
    initializeModelExchange();
    ASSERT_EQ(unit.fmi2SetTime(c, 1.0), fmi2OK);
    EXPECT_GT(getReal(TM_VR_Y(0)), -12345);
    fmi2ValueReference unknown = TM_VR_Y(0), known = TM_VR_DP(TM_TERMINATE_AT);
    double seed = -1.0, result = 12345;
    EXPECT_EQ(unit.fmi2GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &result), fmi2Error)
        << host.dump();
    // The ended instance reads the parameter as it was, not perturbed.
    EXPECT_EQ(getReal(known), 1.00001);
}

}  // namespace
