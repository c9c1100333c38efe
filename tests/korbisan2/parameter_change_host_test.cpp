// A parameter the host sets is used by the run, whenever it sets it: before
// fmi2EnterInitializationMode, in initialisation mode, right after
// fmi2ExitInitializationMode or later on (between steps, in event mode).
// The time table's values are the hard case: the model reads them only when
// the initialisation builds the table objects, so a later change has to
// build them again. The heat pump works at 268.15 K outdoors; the table's
// 8-18 h row is the room's internal heat gain, and 10 h lies inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

constexpr double kTen = 36000;   // 10 h
constexpr double kFive = 18000;  // 5 h: an hourly event, before the table's 8 h row
constexpr double kNine = 32400;  // 9 h: an hourly event inside the table's 8-18 h row
const fmi2ValueReference kHeatGain = encodeReference(KIND_AUXILIARY, 65, LEVEL_AUXILIARY);

enum class When { Never, BeforeInitialisation, InInitialisation, AfterExit, AtFiveHours, AtNineHours };

// The time of a change made during the run.
double changedAt(When w) { return w == When::AtNineHours ? kNine : kFive; }

const char *nameOf(When w) {
    switch (w) {
    case When::Never: return "never";
    case When::BeforeInitialisation: return "beforeInitialisation";
    case When::InInitialisation: return "inInitialisation";
    case When::AfterExit: return "afterExit";
    case When::AtNineHours: return "atNineHours";
    default: return "atFiveHours";
    }
}

struct Change {
    fmi2ValueReference vr;
    double value;
};

void setOrFail(LoadedUnit &u, const Change &change) {
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &change.vr, 1, &change.value), fmi2OK) << u.host.dump();
}

// At 268.15 K outdoors, through the initialisation, with the change made
// before or in initialisation mode when `when` says so.
void initialiseCold(LoadedUnit &u, const Change &change, When when) {
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    if (when == When::BeforeInitialisation) setOrFail(u, change);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (when == When::InInitialisation) setOrFail(u, change);
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
}

// Co-Simulation in 600 s steps: Pel at 10 h.
double coSimulationPel(const Change &change, When when) {
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return NAN;
    initialiseCold(u, change, when);
    if (when == When::AfterExit) setOrFail(u, change);
    for (double t = 0; t < kTen; t += 600) {
        if (t == changedAt(when) && (when == When::AtFiveHours || when == When::AtNineHours)) setOrFail(u, change);
        if (u.fmi.fmi2DoStep(u.c, t, 600, fmi2True) != fmi2OK) {
            ADD_FAILURE() << "fmi2DoStep at " << t << "\n" << u.host.dump();
            return NAN;
        }
    }
    EXPECT_EQ(u.get(kHeatGain), when == When::Never ? 4000 : change.value);
    return u.get(korbisan2::Pel);
}

// Model Exchange, with the states held while the time goes on from event to
// event on a 60 s grid (the model is too stiff for an explicit integrator of
// the test's own): the heat gain, Pel and the derivatives at 10 h. With the
// states held, what the derivatives see at 10 h depends only on the
// parameters at that time, so a change made at 5 h must give what the same
// change made before the initialisation gives, bit for bit.
std::vector<double> modelExchangeAtTen(const Change &change, When when) {
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    if (u.c == nullptr) return {};
    initialiseCold(u, change, when);
    if (when == When::AfterExit) setOrFail(u, change);   // event mode after the exit
    fmi2EventInfo info{};
    auto eventIteration = [&] {
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded) EXPECT_LE(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2Warning);
        EXPECT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK);
    };
    eventIteration();
    const size_t nx = korbisan2::kStateCount;
    std::vector<double> x(nx), dx(nx);
    EXPECT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
    for (double t = 0; t < kTen;) {
        double h = 60;
        if (info.nextEventTimeDefined && info.nextEventTime < t + h) h = info.nextEventTime - t;
        t += h;
        EXPECT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx), fmi2OK);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        EXPECT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enterEventMode, &terminate), fmi2OK);
        if (enterEventMode || (info.nextEventTimeDefined && t >= info.nextEventTime)) {
            EXPECT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK);
            if (t == changedAt(when) && (when == When::AtFiveHours || when == When::AtNineHours))
                setOrFail(u, change);
            eventIteration();
            EXPECT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx), fmi2OK);
        }
    }
    EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx), fmi2OK);
    std::vector<double> observed{u.get(kHeatGain), u.get(korbisan2::Pel)};
    observed.insert(observed.end(), dx.begin(), dx.end());
    return observed;
}

const Change kTableValue{korbisan2::timTab_table_2_2, 8000};

TEST(TableParameter, CoSimulationUsesTheValueWheneverItIsSet) {
    const double unchanged = coSimulationPel(kTableValue, When::Never);
    const double before = coSimulationPel(kTableValue, When::BeforeInitialisation);
    // The change must matter for the comparisons to mean anything.
    ASSERT_GT(std::fabs(before - unchanged), 1000) << before << " W against " << unchanged << " W";
    // Set in initialisation mode, right after it or at 5 h, the table's row
    // from 8 h on is the one the run that had it from the start uses. Set
    // in initialisation mode the run is the same to the bit (SameRun below);
    // a change after the initialisation makes the next step start CVODE
    // again (without the Jacobian it kept), which moves Pel at 10 h by some
    // 1e-4 of its value.
    for (When when : {When::InInitialisation, When::AfterExit, When::AtFiveHours})
        EXPECT_NEAR(coSimulationPel(kTableValue, when), before, 1e-3 * std::fabs(before)) << nameOf(when);
}

// Changed at 9 h, inside the row it belongs to, the table's value is read
// from the next step (or event) on: the objects built again from the
// parameters are located in the row of the run's next time event, not in
// the row of the start they are built at.
TEST(TableParameter, ChangedInsideItsOwnRowIsReadAtOnce) {
    coSimulationPel(kTableValue, When::AtNineHours);   // the heat gain at 10 h is checked there
    const std::vector<double> observed = modelExchangeAtTen(kTableValue, When::AtNineHours);
    ASSERT_FALSE(observed.empty());
    EXPECT_EQ(observed[0], kTableValue.value);
}

// Model Exchange over every kind of parameter the model reads: the time
// table's data and start time (read only when the table objects are built;
// before its start time the table gives its offset), a value a parameter
// block computes from a parameter (the heat gain's offset), and a parameter
// the equations read directly (the room's heat capacity).
struct KindCase {
    const char *name;
    Change change;
};

void PrintTo(const KindCase &k, std::ostream *os) { *os << k.name; }

class ParameterKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ParameterKinds, ModelExchangeUsesTheValueWheneverItIsSet) {
    const Change change = GetParam().change;
    const std::vector<double> unchanged = modelExchangeAtTen(change, When::Never);
    const std::vector<double> before = modelExchangeAtTen(change, When::BeforeInitialisation);
    ASSERT_EQ(before.size(), 2 + korbisan2::kStateCount);
    ASSERT_NE(before, unchanged) << "the change must matter for the comparisons to mean anything";
    for (When when : {When::InInitialisation, When::AfterExit, When::AtFiveHours}) {
        const std::vector<double> values = modelExchangeAtTen(change, when);
        EXPECT_EQ(values, before) << nameOf(when) << ": heat gain " << (values.empty() ? NAN : values[0])
                                  << " W against " << before[0] << " W";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Korbisan2, ParameterKinds,
    ::testing::Values(KindCase{"tableValue", kTableValue},
                      KindCase{"tableStartTime", {encodeReference(KIND_PARAMETER, 17, LEVEL_PARAMETER), 39600}},
                      KindCase{"heatGainOffset", {korbisan2::DP_16, 500}},
                      KindCase{"heatCapacity", {encodeReference(KIND_PARAMETER, 8, LEVEL_PARAMETER), 2 * 96576}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A table the objects cannot be built from (its time column not ascending)
// is refused whole, with fmi2Error, in initialisation mode and later: the
// value reads back as it was, and the run goes on with the table it had.
TEST(TableParameter, ValueTheTableCannotTakeIsRefusedAndTheRunGoesOn) {
    for (When when : {When::InInitialisation, When::AfterExit}) {
        LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
        ASSERT_NE(u.c, nullptr);
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (when == When::AfterExit) {
            ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        }
        // Set together with a value the table can take: neither is taken.
        const fmi2ValueReference vr[] = {korbisan2::timTab_table_2_2, korbisan2::timTab_table_2_1};
        const double values[] = {8000, -30000};
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, vr, 2, values), fmi2Error) << nameOf(when);
        EXPECT_TRUE(u.host.contains("table objects")) << u.host.dump();
        EXPECT_EQ(u.get(korbisan2::timTab_table_2_1), 28800);
        EXPECT_EQ(u.get(korbisan2::timTab_table_2_2), 4000);
        if (when == When::InInitialisation) {
            ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        }
        for (double t = 0; t < kTen; t += 3600) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, 3600, fmi2True), fmi2OK) << t;
        EXPECT_EQ(u.get(kHeatGain), 4000);
    }
}

// The boundaries' single mass fractions can only be 1. Set otherwise after
// the initialisation, the model's initialisation that would build the table
// objects from the new values fails on the boundary check: refused with
// fmi2Error and a message that says the values were not taken (the model's
// own message says why), the value reads back as 1, and the run goes on as
// one that never got the call.
class MassFraction : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MassFraction, OtherThanOneIsRefusedAfterTheInitialisationAndTheRunGoesOn) {
    const fmi2ValueReference vr = encodeReference(KIND_PARAMETER, GetParam(), LEVEL_PARAMETER);
    const std::vector<fmi2ValueReference> states = [] {
        std::vector<fmi2ValueReference> refs;
        for (uint32_t i = 0; i < korbisan2::kStateCount; ++i)
            refs.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
        return refs;
    }();
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False), twin("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    ASSERT_NE(twin.c, nullptr);
    for (LoadedUnit *v : {&u, &twin}) {
        v->start(fmi2CoSimulation);
        ASSERT_EQ(v->fmi.fmi2DoStep(v->c, 0, 600, fmi2True), fmi2OK) << v->host.dump();
    }
    ASSERT_EQ(u.get(vr), 1);
    u.host.clear();
    const double half = 0.5;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &half), fmi2Error);
    EXPECT_TRUE(u.host.containsAll(fmi2Error, {"fmiSetReal: the parameters keep their former values: the model's "
                                               "initialisation, which builds the table objects from them, fails "
                                               "with the values set"}))
        << u.host.dump();
    EXPECT_TRUE(u.host.contains("do not sum up to 1")) << u.host.dump();
    EXPECT_FALSE(u.host.contains("of the state")) << u.host.dump();
    EXPECT_EQ(u.get(vr), 1);
    for (LoadedUnit *v : {&u, &twin})
        for (double t = 600; t < 2400; t += 600)
            ASSERT_EQ(v->fmi.fmi2DoStep(v->c, t, 600, fmi2True), fmi2OK) << v->host.dump();
    // Bit for bit: a refused call neither restarts the integrator nor runs
    // the parameter blocks again.
    EXPECT_EQ(u.get(states), twin.get(states));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, MassFraction, ::testing::Values(39u, 42u, 45u),
                         [](const auto &info) { return "DP" + std::to_string(info.param); });

}  // namespace

namespace {

// Two masters that apply the same values, one before
// fmi2EnterInitializationMode and one in initialisation mode, get the same
// Co-Simulation run to the bit: the initialisation takes every value set up
// to its end, and the first step starts from what it computed either way.
// So does a master that changes a value in initialisation mode and sets it
// back, against one that never changed it.
struct SameRunCase {
    const char *name;
    std::vector<Change> before;            // the first master, before initialisation mode
    std::vector<Change> inInitialisation;  // the second master, in initialisation mode
};

void PrintTo(const SameRunCase &k, std::ostream *os) { *os << k.name; }

// The states and Pel after 10 h in 600 s steps at 268.15 K outdoors (the
// time table's 8-18 h row included).
std::vector<double> runAfter(const std::vector<Change> &before, const std::vector<Change> &inInitialisation) {
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return {};
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    for (const Change &change : before) setOrFail(u, change);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (const Change &change : inInitialisation) setOrFail(u, change);
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (double t = 0; t < kTen; t += 600)
        if (u.fmi.fmi2DoStep(u.c, t, 600, fmi2True) != fmi2OK) {
            ADD_FAILURE() << "fmi2DoStep at " << t << "\n" << u.host.dump();
            return {};
        }
    std::vector<fmi2ValueReference> refs{korbisan2::Pel};
    for (uint32_t i = 0; i < korbisan2::kStateCount; ++i) refs.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    return u.get(refs);
}

class SameRun : public ::testing::TestWithParam<SameRunCase> {};

TEST_P(SameRun, BeforeOrInInitialisationMode) {
    const std::vector<double> first = runAfter(GetParam().before, {});
    ASSERT_EQ(first.size(), 1 + korbisan2::kStateCount);
    EXPECT_EQ(runAfter({}, GetParam().inInitialisation), first);
}

const Change kHeatCapacity{encodeReference(KIND_PARAMETER, 8, LEVEL_PARAMETER), 2 * 96576};
const Change kHeatCapacityBack{encodeReference(KIND_PARAMETER, 8, LEVEL_PARAMETER), 96576};
const Change kTableValueBack{korbisan2::timTab_table_2_2, 4000};

INSTANTIATE_TEST_SUITE_P(
    Korbisan2, SameRun,
    ::testing::Values(SameRunCase{"tableValue", {kTableValue}, {kTableValue}},
                      SameRunCase{"heatCapacity", {kHeatCapacity}, {kHeatCapacity}},
                      SameRunCase{"heatCapacitySetBack", {}, {kHeatCapacity, kHeatCapacityBack}},
                      SameRunCase{"tableValueSetBack", {}, {kTableValue, kTableValueBack}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
