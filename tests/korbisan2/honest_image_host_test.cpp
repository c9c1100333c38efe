// Images of honest runs, however unusual: parameters far from their start
// values, a run that an error at the calendar's end stopped, states a host
// set where the model fails. Where a run initialised and stepped with
// fmi2OK, its image restores into a new instance with fmi2OK and without a
// message at fmi2Error, and runs on bit for bit as its state restored in the
// instance that saved it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "described_parameters.h"
#include "honest_runs.h"

namespace {

// A run's steps: a Co-Simulation master's, or a Model Exchange host's
// explicit Euler steps (short enough for the heat-pump system's fast
// states), each followed by an event iteration where the unit asks for one
// or an event indicator changes sign.
struct Pace {
    double h;
    int before = 3, after = 3;   // steps before the state is saved, and after it
};

Pace paceOf(const std::string &unit, fmi2Type type) {
    if (unit == "Vantrel") return {type == fmi2CoSimulation ? 0.1 : 0.01};
    return {type == fmi2CoSimulation ? 60.0 : 0.1};
}

// Sets values on an instance; false when a setter does not answer fmi2OK.
using Settings = std::function<bool(LoadedUnit &)>;

bool none(LoadedUnit &) { return true; }

// Whether the run went as a strict master requires, so that its image was
// put to the test.
enum class Outcome { RunRefused, ImageChecked };

// A run of the unit with `before` set before the initialisation and `after`
// right after it. Where every call answered fmi2OK, its state is saved and
// the run goes on from the state restored in the same instance and from its
// image restored into a new one: the restore answers fmi2OK without an error
// message, and both go on alike, bit for bit.
Outcome expectHonestImageRestores(const std::string &unit, fmi2Type type, const Settings &before,
                                  const Settings &after = none) {
    const Pace pace = paceOf(unit, type);
    LoadedUnit u(unit, type, fmi2False);
    if (u.c == nullptr) return Outcome::RunRefused;
    if (u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0) != fmi2OK || !before(u) ||
        u.fmi.fmi2EnterInitializationMode(u.c) != fmi2OK || u.fmi.fmi2ExitInitializationMode(u.c) != fmi2OK ||
        (type == fmi2ModelExchange && !eventIteration(u)) || !after(u) || !advance(u, type, 0, pace.h, pace.before).ok)
        return Outcome::RunRefused;
    const double savedAt = pace.before * pace.h;
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    const Bytes image = serializeState(u.fmi, u.c, state);
    EXPECT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    const Steps same = advance(u, type, savedAt, pace.h, pace.after);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);

    LoadedUnit fresh(unit, type, fmi2False);
    EXPECT_NE(fresh.c, nullptr);
    if (fresh.c == nullptr) return Outcome::ImageChecked;
    restoresQuietly(fresh, image);
    expectSameBits(same, advance(fresh, type, savedAt, pace.h, pace.after), "the image against the state");
    return Outcome::ImageChecked;
}

Settings setting(fmi2ValueReference vr, double value) {
    return [=](LoadedUnit &u) { return u.fmi.fmi2SetReal(u.c, &vr, 1, &value) == fmi2OK; };
}

// ---- named runs ---------------------------------------------------------------------------------

const fmi2ValueReference kDP487 = encodeReference(KIND_PARAMETER, 487, LEVEL_PARAMETER);

struct NamedRun {
    const char *name;
    fmi2Type type;
    fmi2ValueReference vr;
    double value;
    bool afterInitialisation;   // set in the run, not before its initialisation
};

void PrintTo(const NamedRun &k, std::ostream *os) { *os << k.name; }

class HonestImage : public ::testing::TestWithParam<NamedRun> {};

// DP[487] is the start value of an auxiliary that a parameter block writes
// first (from other parameters) and the initialisation then sets to it; a
// change after the initialisation runs the parameter block alone, which
// leaves the block's value. The radiator's radiative fraction at 1e10 sizes
// the radiator at values far from its nominal ones.
TEST_P(HonestImage, RestoresIntoANewInstanceAndRunsOnAsTheState) {
    const NamedRun &k = GetParam();
    const Settings set = setting(k.vr, k.value);
    const Outcome outcome = k.afterInitialisation ? expectHonestImageRestores("Korbisan2", k.type, none, set)
                                                  : expectHonestImageRestores("Korbisan2", k.type, set);
    EXPECT_EQ(outcome, Outcome::ImageChecked) << "the run does not answer fmi2OK";
}

const NamedRun kNamedRuns[] = {
    {"DP487_0_001_CS", fmi2CoSimulation, kDP487, 0.001, false},
    {"DP487_1_CS", fmi2CoSimulation, kDP487, 1, false},
    {"DP487_minus_1_CS", fmi2CoSimulation, kDP487, -1, false},
    {"DP487_0_001_ME", fmi2ModelExchange, kDP487, 0.001, false},
    {"DP487_1_ME", fmi2ModelExchange, kDP487, 1, false},
    {"DP487_minus_1_ME", fmi2ModelExchange, kDP487, -1, false},
    {"DP487_1_after_the_initialisation_CS", fmi2CoSimulation, kDP487, 1, true},
    {"DP487_1_after_the_initialisation_ME", fmi2ModelExchange, kDP487, 1, true},
    {"fraRad_1e10_CS", fmi2CoSimulation, korbisan2::rad_fraRad, 1e10, false},
    {"fraRad_1e10_ME", fmi2ModelExchange, korbisan2::rad_fraRad, 1e10, false},
};

INSTANTIATE_TEST_SUITE_P(Korbisan2, HonestImage, ::testing::ValuesIn(kNamedRuns),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a run the calendar's end stopped ---------------------------------------------------------

// Korbisan2's calendar counts from 1 January 2017 and ends with 2030: its
// first instant of 2031, 5,113 days on.
constexpr double kCalendarEnd = 5113 * 86400.0;

// A Co-Simulation run started half an hour before the calendar's end fails
// at its third 10-minute step, with the calendar's error. The state saved
// after it restores from memory after fmi2Reset, and from its image into a
// new instance, alike: fmi2OK without an error message, the instance ended,
// the same values handed out.
TEST(EndedByTheCalendar, ImageRestoresAsTheStateFromMemory) {
    const std::vector<fmi2ValueReference> observed = observedOf("Korbisan2");
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const double start = kCalendarEnd - 1800;
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, start, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, start + k * 600, 600, fmi2True), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, start + 1200, 600, fmi2True), fmi2Error);
    EXPECT_TRUE(u.host.contains("Index out of bounds") && u.host.contains("calTime.timeStampsNewYear")) << u.host.dump();
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    const Bytes image = serializeState(u.fmi, u.c, state);
    ASSERT_FALSE(image.empty());
    const std::vector<double> saving = u.get(observed);

    ASSERT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << u.host.dump();
    u.host.clear();
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    EXPECT_EQ(errorsOf(u.host), std::vector<std::string>{});
    const std::vector<double> fromMemory = u.get(observed);
    EXPECT_EQ(fromMemory, saving);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);

    LoadedUnit fresh("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(fresh.c, nullptr);
    ASSERT_TRUE(restoresQuietly(fresh, image));
    EXPECT_EQ(fresh.get(observed), fromMemory);
    // Ended, as the instance that saved it.
    EXPECT_EQ(fresh.fmi.fmi2DoStep(fresh.c, start + 1200, 600, fmi2True), fmi2Error);
}

// ---- states a host set where the model fails ---------------------------------------------------

class StatesWhereTheModelFails : public ::testing::TestWithParam<double> {};

// A Model Exchange host sets the states of the first radiator element to a
// value the model fails at (its water's temperature falls below what the
// medium allows), saves the state and puts the true states back. The image
// restores into a new instance with fmi2OK and no message at fmi2Error (a
// restore evaluates nothing to check the image), and with the true states
// put back runs on as the state restored in the instance that saved it.
TEST_P(StatesWhereTheModelFails, ImageRestoresWithoutAnErrorMessage) {
    const Pace pace = paceOf("Korbisan2", fmi2ModelExchange);
    const size_t nX = korbisan2::kStateCount;
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2ModelExchange);
    ASSERT_TRUE(advance(u, fmi2ModelExchange, 0, pace.h, pace.before).ok) << u.host.dump();
    std::vector<double> x(nX), failing;
    ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nX), fmi2OK);
    failing = x;
    failing[2] = GetParam();
    ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, failing.data(), nX), fmi2OK) << u.host.dump();
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    const Bytes image = serializeState(u.fmi, u.c, state);
    ASSERT_FALSE(image.empty());

    LoadedUnit fresh("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(fresh.c, nullptr);
    ASSERT_TRUE(restoresQuietly(fresh, image));
    std::vector<double> restored(nX);
    ASSERT_EQ(fresh.fmi.fmi2GetContinuousStates(fresh.c, restored.data(), nX), fmi2OK);
    EXPECT_EQ(restored, failing);

    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
    for (LoadedUnit *v : {&u, &fresh})
        ASSERT_EQ(v->fmi.fmi2SetContinuousStates(v->c, x.data(), nX), fmi2OK) << v->host.dump();
    const double savedAt = pace.before * pace.h;
    const Steps same = advance(u, fmi2ModelExchange, savedAt, pace.h, pace.after);
    ASSERT_TRUE(same.ok) << u.host.dump();
    expectSameBits(same, advance(fresh, fmi2ModelExchange, savedAt, pace.h, pace.after), "the image against the state");
}

INSTANTIATE_TEST_SUITE_P(Korbisan2ME, StatesWhereTheModelFails, ::testing::Values(-1e6, 1e50),
                         [](const auto &info) { return info.index == 0 ? std::string("Far") : std::string("Huge"); });

// ---- every parameter, set far from its start value ---------------------------------------------

// Each tunable and fixed parameter of both units set before the
// initialisation to 0, -1 and a large value, in both interface types:
// wherever the run answers fmi2OK, its image restores and runs on as its
// state does.
class HonestImageParameterWalk : public ::testing::TestWithParam<DescribedParameter> {};

TEST_P(HonestImageParameterWalk, EveryRunThatAnswersOkGivesAnImageThatRestores) {
    const DescribedParameter &p = GetParam();
    const double large = p.type == "Integer" ? 1e9 : 1e10;
    for (const fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange})
        for (const double value : {0.0, -1.0, large}) {
            SCOPED_TRACE(std::string(type == fmi2CoSimulation ? "Co-Simulation" : "Model Exchange") + ", set to " +
                         std::to_string(value));
            expectHonestImageRestores(p.unit, type,
                                      [&](LoadedUnit &u) { return setParameter(u, p, value) == fmi2OK; });
        }
}

std::vector<DescribedParameter> tunableAndFixed() {
    std::vector<DescribedParameter> all = describedParametersOfBothUnits("tunable");
    const std::vector<DescribedParameter> fixed = describedParametersOfBothUnits("fixed");
    all.insert(all.end(), fixed.begin(), fixed.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Described, HonestImageParameterWalk, ::testing::ValuesIn(tunableAndFixed()),
                         [](const auto &info) { return parameterTestName(info.param); });

}  // namespace
