// A parameter from which the initialisation fixes what the run keeps (a
// start value, a value sized from nominal conditions): the host may set it
// before and in initialisation mode, and the run uses it; after
// fmi2ExitInitializationMode a value would not reach what was fixed, so the
// setter refuses it with fmi2Error and changes nothing, the run goes on, and
// the model description declares it fixed. Every parameter the description
// declares tunable is taken after the initialisation and acts on the run as
// a change in initialisation mode would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "described_parameters.h"

namespace {

struct InitialParameter {
    std::string unit;
    std::string name;
    fmi2ValueReference vr;
    double changed;           // a value other than the start value
    fmi2ValueReference shows; // a value the initialisation computes from it
};

std::ostream &operator<<(std::ostream &os, const InitialParameter &p) { return os << p.unit << "_" << p.name; }

// The ScalarVariable element of `name` in the unit's model description.
std::string variableElement(const std::string &unit, const std::string &name) {
    const std::string &text = descriptionOf(unit);
    const size_t at = text.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('>', at) - at);
}

fmi2ValueReference auxiliary(uint32_t index) { return encodeReference(KIND_AUXILIARY, index, LEVEL_AUXILIARY); }

class InitialParameterTest : public ::testing::TestWithParam<InitialParameter> {};

// The value the initialisation computes from the parameter, with the
// parameter set (or not) before or in initialisation mode.
double shownValue(const InitialParameter &p, bool set, bool inInitialisation) {
    LoadedUnit u(p.unit, fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return NAN;
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    if (set && !inInitialisation) {
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2OK) << u.host.dump();
    }
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (set && inInitialisation) {
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2OK) << u.host.dump();
    }
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    return u.get(p.shows);
}

TEST_P(InitialParameterTest, SetBeforeOrInInitialisationIsUsed) {
    const InitialParameter &p = GetParam();
    const double unset = shownValue(p, false, false);
    const double before = shownValue(p, true, false);
    const double during = shownValue(p, true, true);
    EXPECT_NE(before, unset);
    EXPECT_EQ(during, before);
}

TEST_P(InitialParameterTest, RefusedAfterInitialisationChangingNothing) {
    const InitialParameter &p = GetParam();
    LoadedUnit u(p.unit, fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2CoSimulation);
    const double start = u.get(p.vr);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, 0.1, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2Error);
    EXPECT_NE(u.host.dump().find("may not change"), std::string::npos) << u.host.dump();
    EXPECT_EQ(u.get(p.vr), start);
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0.1, 0.1, fmi2True), fmi2OK) << u.host.dump();
}

TEST_P(InitialParameterTest, DescribedAsFixedParameter) {
    const std::string element = variableElement(GetParam().unit, GetParam().name);
    ASSERT_FALSE(element.empty());
    EXPECT_NE(element.find("causality=\"parameter\""), std::string::npos) << element;
    EXPECT_NE(element.find("variability=\"fixed\""), std::string::npos) << element;
    EXPECT_NE(element.find("valueReference=\"" + std::to_string(GetParam().vr) + "\""), std::string::npos) << element;
}

INSTANTIATE_TEST_SUITE_P(
    Units, InitialParameterTest,
    ::testing::Values(
        // The friction coefficient above the laminar flow, W[121], sized
        // from the three.
        InitialParameter{"Vantrel", "pipe.dpNominal", vantrel::pipe_dpNominal, 2.0, auxiliary(121)},
        InitialParameter{"Vantrel", "pipe.dpLaminar", vantrel::pipe_dpLaminar, 0.05, auxiliary(121)},
        InitialParameter{"Vantrel", "pipe.V_flowNominal", vantrel::pipe_V_flowNominal, 0.8, auxiliary(121)},
        // The radiator's conductance per element, sized at the nominal
        // conditions.
        InitialParameter{"Korbisan2", "rad.TRad_nominal", korbisan2::rad_TRad_nominal, 300, auxiliary(492)},
        InitialParameter{"Korbisan2", "rad.n", korbisan2::rad_n, 1.3, auxiliary(492)},
        // A root of the sink pump's speed filter, designed from its rise
        // time.
        InitialParameter{"Korbisan2", "heatPumpSystem.pumSin.riseTime", korbisan2::heatPumpSystem_pumSin_riseTime,
                         60, auxiliary(1583)},
        // The start of the calendar's hourly sample.
        InitialParameter{"Korbisan2", "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.offset",
                         korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_calTime_offset, 1800,
                         auxiliary(3384)},
        // Start values of the states senT_a1.T and heaCap.T.
        InitialParameter{"Korbisan2", "DP[522]", encodeReference(KIND_PARAMETER, 522, LEVEL_PARAMETER), 300,
                         korbisan2::senT_a1_T},
        InitialParameter{"Korbisan2", "vol.state_start.T", korbisan2::vol_state_start_T, 295, korbisan2::heaCap_T}),
    [](const ::testing::TestParamInfo<InitialParameter> &info) {
        return info.param.unit + "_" + std::regex_replace(info.param.name, std::regex("[^A-Za-z0-9]"), "_");
    });

// ---- every parameter of the description ---------------------------------------------------

// The description's stop time and the references of its Real variables
// that are no parameters: what a run is watched by.
double stopTimeOf(const std::string &unit) {
    const std::string &text = descriptionOf(unit);
    const size_t at = text.find("<DefaultExperiment");
    if (at == std::string::npos) return NAN;
    size_t end = 0;
    const std::string *stop = describedElementAt(text, at, end).attribute("stopTime");
    return stop == nullptr ? NAN : std::stod(*stop);
}

std::vector<fmi2ValueReference> watchedOf(const std::string &unit) {
    std::vector<fmi2ValueReference> found;
    for (const DescribedVariable &v : describedVariables(unit)) {
        const std::string *vr = v.variable.attribute("valueReference");
        if (vr != nullptr && v.type.name == "Real" &&
            (v.variable.has("causality", "local") || v.variable.has("causality", "output") ||
             v.variable.has("causality", "input")))
            found.push_back(static_cast<fmi2ValueReference>(std::stoul(*vr)));
    }
    return found;
}

enum class Moment { InInitialisation, AfterInitialisation };

// A changed value: 10 % up, or down where the initialisation takes only
// that (a nominal pressure drop that may not fall below its minimum); a
// whole number 1 down, or up where the initialisation takes only that (a
// whole number may be an enumeration or a switch held in a Real); 0.1 from
// 0, 1 more for an Integer, the other value for a Boolean.
double changedValue(const DescribedParameter &p) {
    if (p.type == "Boolean") return p.start == "true" ? 0 : 1;
    if (p.type == "Integer") return std::stoi(p.start) + 1;
    const double x = std::stod(p.start);
    if (x == 0) return 0.1;
    const bool whole = x == std::floor(x);
    for (double v : whole ? std::vector<double>{x - 1, x + 1} : std::vector<double>{x * 1.1, x * 0.9}) {
        LoadedUnit u(p.unit, fmi2CoSimulation, fmi2False);
        if (u.c == nullptr) break;
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (setParameter(u, p, v, false) == fmi2OK && u.fmi.fmi2ExitInitializationMode(u.c) == fmi2OK) return v;
    }
    return whole ? x - 1 : x * 1.1;
}

// A Co-Simulation run over the description's experiment (Korbisan2: its
// first quarter) in 24 steps, with
// the parameter set to `value` at `moment`. A twin makes the same change and
// undoes it in the same call: the unit sees a parameter change at the same
// moment, and whatever the change itself sets off, but runs on with the
// value as it was. The setter's answer and, after every step, every Real
// variable of the description and every auxiliary the unit has.
struct WatchedRun {
    fmi2Status status = fmi2Fatal;
    std::vector<double> watched;   // step by step
    size_t width = 0;              // values watched at each step
};

// The number of auxiliaries the unit lets a host read: the first index at
// which the getter refuses one.
uint32_t auxiliaryCount(LoadedUnit &u) {
    auto readable = [&](uint32_t i) {
        const fmi2ValueReference vr = encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY);
        double value;
        return u.fmi.fmi2GetReal(u.c, &vr, 1, &value) == fmi2OK;
    };
    uint32_t known = 0, refused = 1;
    while (readable(refused)) known = refused, refused *= 2;
    while (refused - known > 1) {
        const uint32_t middle = known + (refused - known) / 2;
        (readable(middle) ? known : refused) = middle;
    }
    return refused;
}

// Other parameters set in initialisation mode first, which bring the
// parameter into play.
using Context = std::vector<std::pair<fmi2ValueReference, double>>;

WatchedRun runWithChange(const DescribedParameter &p, double value, Moment moment, bool twin,
                         const Context &context = {}) {
    WatchedRun run;
    LoadedUnit u(p.unit, fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return run;
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (const auto &[vr, v] : context) EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &v), fmi2OK) << u.host.dump();
    if (moment == Moment::InInitialisation) run.status = setParameter(u, p, value, twin);
    if (u.fmi.fmi2ExitInitializationMode(u.c) != fmi2OK) {
        run.watched.push_back(NAN);   // a run that ends early differs from one that does not
        return run;
    }
    if (moment == Moment::AfterInitialisation) run.status = setParameter(u, p, value, twin);
    std::vector<fmi2ValueReference> watched = watchedOf(p.unit);
    for (uint32_t i = 0, n = auxiliaryCount(u); i < n; ++i)
        watched.push_back(encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY));
    run.width = watched.size();
    // Korbisan2's day is long to integrate; its first six hours hold the
    // heat pump's start and the table's and the controller's first events.
    const double stop = stopTimeOf(p.unit) / (p.unit == "Korbisan2" ? 4 : 1), h = stop / 24;
    for (int k = 0; k < 24; ++k) {
        if (u.fmi.fmi2DoStep(u.c, k * h, h, fmi2True) != fmi2OK) {
            run.watched.push_back(NAN);
            break;
        }
        const std::vector<double> values = u.get(watched);
        run.watched.insert(run.watched.end(), values.begin(), values.end());
    }
    return run;
}

bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether a run moves against its twin: a value that changes in the course
// of the twin's run (a quantity of the run, not a parameter's copy that the
// parameter blocks make) differs at some step by more than `tolerance` times
// its largest magnitude in the twin's run; a run that ends early differs
// from one that does not.
bool moves(const WatchedRun &run, const WatchedRun &twin, double tolerance) {
    if (run.watched.size() != twin.watched.size() || run.width != twin.width) return true;
    const size_t w = twin.width, steps = w == 0 ? 0 : twin.watched.size() / w;
    for (size_t i = 0; i < w; ++i) {
        bool varies = false;
        double scale = 0;
        for (size_t k = 0; k < steps; ++k) {
            varies = varies || !sameValue(twin.watched[k * w + i], twin.watched[i]);
            scale = std::max(scale, std::fabs(twin.watched[k * w + i]));
        }
        if (!varies) continue;
        for (size_t k = 0; k < steps; ++k) {
            const double a = run.watched[k * w + i], b = twin.watched[k * w + i];
            if (!sameValue(a, b) && !(std::fabs(a - b) <= tolerance * scale)) return true;
        }
    }
    return false;
}

// In initialisation mode a parameter change starts the initialisation's
// iterations afresh, and they stop anywhere within their tolerance (1e-4):
// differences of that order are no effect of the parameter.
constexpr double kIterationNoise = 1e-3;

std::string testName(const ::testing::TestParamInfo<DescribedParameter> &info) { return parameterTestName(info.param); }

// A tunable parameter changed after the initialisation is taken and moves
// the run. One whose change moves nothing is one the run does not depend on
// at all: a branch the run does not take, a factor multiplied by zero, a
// value only checked or never read; then the same change in initialisation
// mode moves nothing either. A value the model cannot take (a mass fraction
// other than 1) is refused alike in initialisation mode and after it.
class TunableParameterWalk : public ::testing::TestWithParam<DescribedParameter> {};

TEST_P(TunableParameterWalk, TakenAfterInitialisationAndUsedAsInInitialisationMode) {
    const DescribedParameter &p = GetParam();
    const double v = changedValue(p);
    const WatchedRun after = runWithChange(p, v, Moment::AfterInitialisation, false);
    if (after.status != fmi2OK) {
        EXPECT_EQ(runWithChange(p, v, Moment::InInitialisation, false).status, after.status)
            << "refused after the initialisation only";
        return;
    }
    if (moves(after, runWithChange(p, v, Moment::AfterInitialisation, true), 0)) return;
    const WatchedRun inInitialisation = runWithChange(p, v, Moment::InInitialisation, false);
    ASSERT_EQ(inInitialisation.status, fmi2OK);
    EXPECT_FALSE(moves(inInitialisation, runWithChange(p, v, Moment::InInitialisation, true), kIterationNoise))
        << "a change in initialisation mode moves the run, the same change after it does not";
}

INSTANTIATE_TEST_SUITE_P(Described, TunableParameterWalk,
                         ::testing::ValuesIn(describedParametersOfBothUnits("tunable")), testName);

// A parameter the description declares fixed is refused after the
// initialisation, changing nothing, and is used when set in initialisation
// mode: the run moves with it. The
// heating curve's reference year counts only when the calendar's zero time
// is the custom one (3), which the host then sets in initialisation mode too.
class FixedParameterWalk : public ::testing::TestWithParam<DescribedParameter> {};

TEST_P(FixedParameterWalk, RefusedAfterInitialisationAndUsedInInitialisationMode) {
    const DescribedParameter &p = GetParam();
    ASSERT_EQ(p.type, "Real");
    {
        LoadedUnit u(p.unit, fmi2CoSimulation);
        ASSERT_NE(u.c, nullptr);
        u.start(fmi2CoSimulation);
        const double changed = std::stod(p.start) + 1;
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &changed), fmi2Error);
        EXPECT_TRUE(u.host.contains("may not change")) << u.host.dump();
        EXPECT_EQ(u.get(p.vr), std::stod(p.start));
    }
    Context context;
    if (p.name == "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.yearRef")
        context.push_back({korbisan2::heatPumpSystem_hPSystemController_hPControls_heatCurve_calTime_zerTim, 3});
    const double v = changedValue(p);
    const WatchedRun changed = runWithChange(p, v, Moment::InInitialisation, false, context);
    ASSERT_EQ(changed.status, fmi2OK);
    EXPECT_TRUE(moves(changed, runWithChange(p, v, Moment::InInitialisation, true, context), 0))
        << "set in initialisation mode, the value does not reach the run";
}

INSTANTIATE_TEST_SUITE_P(Described, FixedParameterWalk, ::testing::ValuesIn(describedParametersOfBothUnits("fixed")),
                         testName);

}  // namespace
