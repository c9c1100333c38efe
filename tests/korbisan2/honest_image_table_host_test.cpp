// A table of honest runs: each state is saved where a restore has the most
// to rebuild (just before a row time of the heat-gain table or a full hour,
// down to one unit in the last place; after a host's 0.1 s steps by
// addition; after a tunable parameter changed mid-run; after a failed
// evaluation; in a run that ended; in initialisation mode; at the stop time;
// after fmi2Terminate; in Model Exchange's event mode). Its image restored
// into a new instance, into one after fmi2Reset and into one of another run
// continues bit for bit as the state restored in the instance that saved it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "honest_runs.h"

namespace {

// The continuation of a run from its save point; every instance it is given
// holds the same state, so every continuation must be the same.
using Go = std::function<Steps(LoadedUnit &)>;

enum class Into { NewInstance, AfterReset, InstanceOfAnotherRun };

std::string nameOf(Into into) {
    switch (into) {
    case Into::NewInstance: return "into a new instance";
    case Into::AfterReset: return "into an instance after fmi2Reset";
    case Into::InstanceOfAnotherRun: return "into an instance of another run";
    }
    return "";
}

// The heat-pump system is heated by the host's cold outdoor air: the heat
// pump switches within the first hour.
void setOutdoor(LoadedUnit &u) {
    if (u.name != "Korbisan2") return;
    const fmi2ValueReference vr = korbisan2::TDryBul;
    const double cold = 268.15;
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &cold), fmi2OK);
}

// Model Exchange with explicit Euler needs steps far below the evaporator's
// time constant: its runs use the time table with rows at -6 s, 8 s and 18 s
// (events at 8, 18, 32, 42 ... s) instead of hours.
void setMinuteTable(LoadedUnit &u) {
    const std::pair<fmi2ValueReference, double> rows[] = {
        {korbisan2::timTab_table_1_1, -6}, {korbisan2::timTab_table_2_1, 8}, {korbisan2::timTab_table_3_1, 18}};
    for (const auto &[vr, value] : rows) EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK);
}

// An instance set up and initialised; Model Exchange in continuous-time mode,
// with what the unit said at the end of its event iteration in `info`.
std::unique_ptr<LoadedUnit> started(const std::string &unit, fmi2Type type, double start = 0,
                                    fmi2EventInfo *info = nullptr) {
    auto u = std::make_unique<LoadedUnit>(unit, type, fmi2False);
    if (u->c == nullptr) return u;
    setOutdoor(*u);
    if (unit == "Korbisan2" && type == fmi2ModelExchange) setMinuteTable(*u);
    EXPECT_EQ(u->fmi.fmi2SetupExperiment(u->c, fmi2False, 0, start, fmi2False, 0), fmi2OK);
    EXPECT_EQ(u->fmi.fmi2EnterInitializationMode(u->c), fmi2OK) << u->host.dump();
    EXPECT_EQ(u->fmi.fmi2ExitInitializationMode(u->c), fmi2OK) << u->host.dump();
    if (type == fmi2CoSimulation) return u;
    fmi2EventInfo said{};
    int passes = 0;
    do EXPECT_EQ(u->fmi.fmi2NewDiscreteStates(u->c, &said), fmi2OK) << u->host.dump();
    while (said.newDiscreteStatesNeeded && ++passes < 100);
    EXPECT_EQ(u->fmi.fmi2EnterContinuousTimeMode(u->c), fmi2OK) << u->host.dump();
    if (info != nullptr) *info = said;
    return u;
}

// The instance an image goes into, brought to where `into` has it: another
// run has other table values and has stepped.
std::unique_ptr<LoadedUnit> instanceFor(const std::string &unit, fmi2Type type, Into into) {
    if (into == Into::NewInstance) return std::make_unique<LoadedUnit>(unit, type, fmi2False);
    auto v = std::make_unique<LoadedUnit>(unit, type, fmi2False);
    if (v->c == nullptr) return v;
    if (into == Into::InstanceOfAnotherRun && unit == "Korbisan2") {
        const fmi2ValueReference vr[] = {korbisan2::timTab_table_2_2, korbisan2::heaCap_C};
        const double values[] = {2500, 1e6};
        EXPECT_EQ(v->fmi.fmi2SetReal(v->c, vr, 2, values), fmi2OK);
    }
    EXPECT_EQ(v->fmi.fmi2SetupExperiment(v->c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    EXPECT_EQ(v->fmi.fmi2EnterInitializationMode(v->c), fmi2OK) << v->host.dump();
    EXPECT_EQ(v->fmi.fmi2ExitInitializationMode(v->c), fmi2OK) << v->host.dump();
    if (type == fmi2ModelExchange) {
        EXPECT_TRUE(eventIteration(*v)) << v->host.dump();
    }
    EXPECT_TRUE(advance(*v, type, 0, type == fmi2CoSimulation ? 60 : 0.01, 2).ok) << v->host.dump();
    if (into == Into::AfterReset) {
        EXPECT_EQ(v->fmi.fmi2Reset(v->c), fmi2OK) << v->host.dump();
    }
    return v;
}

// `state`, held by `u`, restored there and continued by `go`; its image
// restored into each kind of instance and continued alike: bit for bit the
// same, every restore fmi2OK without a message at fmi2Error.
void expectImageContinuesAsState(LoadedUnit &u, fmi2Type type, fmi2FMUstate state, const Go &go,
                                 const std::string &what) {
    const Bytes image = serializeState(u.fmi, u.c, state);
    ASSERT_FALSE(image.empty()) << what;
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << what << u.host.dump();
    const Steps same = go(u);
    for (const Into into : {Into::NewInstance, Into::AfterReset, Into::InstanceOfAnotherRun}) {
        std::unique_ptr<LoadedUnit> v = instanceFor(u.name, type, into);
        ASSERT_NE(v->c, nullptr);
        v->host.clear();
        ASSERT_TRUE(restoresQuietly(*v, image)) << what << ", " << nameOf(into);
        expectSameBits(same, go(*v), what + ", " + nameOf(into));
    }
}

// The same, for the state `u` is in now; `u` is then put back in it. A
// state saved after the instance ended is restored in it after fmi2Reset
// (the ended instance refuses it, and stays ended).
void expectImageOfNowContinues(LoadedUnit &u, fmi2Type type, const Go &go, const std::string &what,
                               bool ended = false) {
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << what << u.host.dump();
    if (ended) {
        ASSERT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << what << u.host.dump();
    }
    expectImageContinuesAsState(u, type, state, go, what);
    if (!ended) {
        EXPECT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << what << u.host.dump();
    }
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
}

// Co-Simulation steps from `t` to each of `ends`, recorded.
Go coSimulationSteps(double t, std::vector<double> ends) {
    return [=](LoadedUnit &u) {
        Steps run;
        const std::vector<fmi2ValueReference> observed = observedOf(u.name);
        double at = t;
        for (const double end : ends) {
            if (u.fmi.fmi2DoStep(u.c, at, end - at, fmi2True) != fmi2OK) {
                run.ok = false;
                return run;
            }
            at = end;
            std::vector<double> sample{at};
            const std::vector<double> values = u.get(observed);
            sample.insert(sample.end(), values.begin(), values.end());
            run.samples.push_back(sample);
        }
        return run;
    };
}

// A Model Exchange host's explicit Euler from t0 to t1 in steps of at most h,
// stopping at the unit's next time event and handling it, and handling
// every event the unit asks for or an indicator's sign change shows.
// `info` is what the unit said at its last event, kept by the host.
Steps modelExchangeRun(LoadedUnit &u, double t0, double t1, double h, fmi2EventInfo &info) {
    Steps run;
    const std::vector<fmi2ValueReference> observed = observedOf(u.name);
    const size_t nx = u.states(), nz = u.eventIndicators();
    std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz);
    auto ok = [&](fmi2Status status) { return run.ok = run.ok && status == fmi2OK; };
    auto iterate = [&] {
        info = fmi2EventInfo{};
        int passes = 0;
        do {
            if (!ok(u.fmi.fmi2NewDiscreteStates(u.c, &info))) return false;
        } while (info.newDiscreteStatesNeeded && !info.terminateSimulation && ++passes < 100);
        return ok(u.fmi.fmi2EnterContinuousTimeMode(u.c)) && ok(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz));
    };
    if (!ok(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz))) return run;
    double t = t0;
    while (t < t1) {
        double next = std::min(t1, t + h);
        if (info.nextEventTimeDefined && info.nextEventTime > t && info.nextEventTime < next) next = info.nextEventTime;
        fmi2Boolean event = fmi2False, terminate = fmi2False;
        if (!ok(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx)) || !ok(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx)))
            return run;
        for (size_t i = 0; i < nx; ++i) x[i] += (next - t) * dx[i];
        if (!ok(u.fmi.fmi2SetTime(u.c, next)) || !ok(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx)) ||
            !ok(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &event, &terminate)) ||
            !ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz)))
            return run;
        for (size_t i = 0; i < nz; ++i) event = event || (z[i] > 0) != (zBefore[i] > 0);
        event = event || (info.nextEventTimeDefined && next >= info.nextEventTime);
        t = next;
        zBefore = z;
        if (event && (!ok(u.fmi.fmi2EnterEventMode(u.c)) || !iterate())) return run;
        std::vector<double> sample{t};
        const std::vector<double> values = u.get(observed);
        sample.insert(sample.end(), values.begin(), values.end());
        run.samples.push_back(sample);
    }
    return run;
}

// What an ended run hands out: the values, a further call's answer (a step
// in Co-Simulation, the derivatives in Model Exchange), and the values
// again. Without `stepOn` Co-Simulation's further call is none.
Steps probe(LoadedUnit &u, fmi2Type type, double t, bool stepOn = true) {
    Steps run;
    const std::vector<fmi2ValueReference> observed = observedOf(u.name);
    std::vector<double> values(observed.size(), -12345), dx(u.states(), -12345);
    std::vector<double> sample{static_cast<double>(u.fmi.fmi2GetReal(u.c, observed.data(), observed.size(), values.data()))};
    sample.insert(sample.end(), values.begin(), values.end());
    if (type == fmi2ModelExchange)
        sample.push_back(static_cast<double>(u.fmi.fmi2GetDerivatives(u.c, dx.data(), dx.size())));
    else if (stepOn)
        sample.push_back(static_cast<double>(u.fmi.fmi2DoStep(u.c, t, 60, fmi2True)));
    sample.insert(sample.end(), dx.begin(), dx.end());
    sample.push_back(static_cast<double>(u.fmi.fmi2GetReal(u.c, observed.data(), observed.size(), values.data())));
    sample.insert(sample.end(), values.begin(), values.end());
    run.samples.push_back(sample);
    return run;
}

// How far below an instant each save lies: 1e-3 s down to one unit in the
// last place (0 here). Where T - delta rounds to T the save is at T itself.
const double kBelow[] = {1e-3, 1e-6, 1e-9, 1e-12, 0};

double below(double instant, double delta) { return delta > 0 ? instant - delta : std::nextafter(instant, 0.0); }

std::string belowName(double instant, double delta) {
    char text[96];
    std::snprintf(text, sizeof text, "saved at %.17g (%g s before %g)", below(instant, delta), delta, instant);
    return text;
}

// ---- Co-Simulation: a row time of the time table or a full hour from below ----

class CoSimulationFromBelow : public ::testing::TestWithParam<double> {};

// A run in 10-minute steps to 10 minutes before the instant, saved there
// once; from that state each save point is reached in one step, and each
// continuation steps over the instant and on.
TEST_P(CoSimulationFromBelow, EveryImageContinuesAsTheState) {
    const double instant = GetParam(), anchorAt = instant - 600;
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u->c, nullptr);
    for (double t = 0; t < anchorAt; t += 600)
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, t, 600, fmi2True), fmi2OK) << u->host.dump();
    fmi2FMUstate anchor = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &anchor), fmi2OK);
    for (const double delta : kBelow) {
        const double t = below(instant, delta);
        ASSERT_EQ(u->fmi.fmi2SetFMUstate(u->c, anchor), fmi2OK) << u->host.dump();
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, anchorAt, t - anchorAt, fmi2True), fmi2OK) << u->host.dump();
        ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2CoSimulation,
                                                          coSimulationSteps(t, {instant + 600, instant + 1200}),
                                                          belowName(instant, delta)));
    }
    EXPECT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &anchor), fmi2OK);
}

// The time table's rows begin at 8 h and 18 h and repeat daily; 1 h and 24 h
// are full hours of the calendar (24 h its day's wrap).
INSTANTIATE_TEST_SUITE_P(Korbisan2, CoSimulationFromBelow, ::testing::Values(3600.0, 28800.0, 64800.0, 86400.0),
                         [](const auto &info) { return std::to_string(static_cast<int>(info.param)) + "s"; });

// ---- Model Exchange: the rows of the time table from below --------------------

class ModelExchangeFromBelow : public ::testing::TestWithParam<double> {};

// The minute table's events at 8 s and 18 s and, a period on, 32 s: the run
// to 0.1 s before the instant is saved once, each save point is one Euler
// step from there, and each continuation steps over the instant's event.
TEST_P(ModelExchangeFromBelow, EveryImageContinuesAsTheState) {
    const double instant = GetParam(), anchorAt = instant - 0.1, h = 0.02;
    fmi2EventInfo info{};
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2ModelExchange, 0, &info);
    ASSERT_NE(u->c, nullptr);
    ASSERT_TRUE(info.nextEventTimeDefined);
    ASSERT_TRUE(modelExchangeRun(*u, 0, anchorAt, h, info).ok) << u->host.dump();
    fmi2FMUstate anchor = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &anchor), fmi2OK);
    const fmi2EventInfo anchorInfo = info;
    for (const double delta : kBelow) {
        const double t = below(instant, delta);
        ASSERT_EQ(u->fmi.fmi2SetFMUstate(u->c, anchor), fmi2OK) << u->host.dump();
        fmi2EventInfo atSave = anchorInfo;
        ASSERT_TRUE(modelExchangeRun(*u, anchorAt, t, 1, atSave).ok) << u->host.dump();
        const Go go = [=](LoadedUnit &v) {
            fmi2EventInfo kept = atSave;
            return modelExchangeRun(v, t, instant + 0.2, h, kept);
        };
        ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2ModelExchange, go, belowName(instant, delta)));
    }
    EXPECT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &anchor), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(Korbisan2MinuteTable, ModelExchangeFromBelow, ::testing::Values(8.0, 18.0, 32.0),
                         [](const auto &info) { return std::to_string(static_cast<int>(info.param)) + "s"; });

// ---- Co-Simulation: a host that steps 0.1 s by addition ------------------------

class SteppedByAddition : public ::testing::TestWithParam<double> {};

// A host that adds 0.1 s to its time at every step is, near 1 h or 8 h, a
// little off the decimal grid (at 3,599.9999999978 s after 36,000 steps). The
// instance reaches the host's time a few steps before the instant in
// 10-minute steps and one step to the host's time (the images are of that
// instant, whatever came before); from there it steps with the host, and the
// state saved before each of the steps around the instant continues, from
// its image too, as the state.
TEST_P(SteppedByAddition, ImagesAroundTheInstantContinueAsTheState) {
    const double instant = GetParam(), h = 0.1;
    double t = 0;
    while (t < instant - 0.35) t += h;
    const double anchorAt = std::floor(t / 600) * 600;
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u->c, nullptr);
    for (double s = 0; s < anchorAt; s += 600)
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, s, 600, fmi2True), fmi2OK) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2DoStep(u->c, anchorAt, t - anchorAt, fmi2True), fmi2OK) << u->host.dump();
    int saved = 0;
    for (int step = 0; step < 7; ++step) {
        std::vector<double> ends;
        double end = t;
        for (int k = 0; k < 3; ++k) ends.push_back(end += h);
        char what[64];
        std::snprintf(what, sizeof what, "saved at %.17g", t);
        if (std::fabs(t - instant) < 0.25) {
            ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2CoSimulation, coSimulationSteps(t, ends), what));
            ++saved;
        }
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, t, h, fmi2True), fmi2OK) << u->host.dump();
        t += h;
    }
    EXPECT_GE(saved, 4);
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, SteppedByAddition, ::testing::Values(3600.0, 28800.0),
                         [](const auto &info) { return std::to_string(static_cast<int>(info.param)) + "s"; });

// ---- Co-Simulation: a tunable parameter changed mid-run ----------------------

struct Change {
    const char *name;
    fmi2ValueReference vr;
    double value;
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }

class ChangedMidRun : public ::testing::TestWithParam<Change> {};

// At 7 h 50 min, before the 8 h event, the host sets a parameter; the state
// saved right after the set (no evaluation since) and one step later
// continues, from its image too, as the state.
TEST_P(ChangedMidRun, ImagesAfterTheChangeContinueAsTheState) {
    const Change &c = GetParam();
    const double at = 28200;
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u->c, nullptr);
    for (double t = 0; t < at; t += 600)
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, t, 600, fmi2True), fmi2OK) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2SetReal(u->c, &c.vr, 1, &c.value), fmi2OK) << u->host.dump();
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2CoSimulation,
                                                      coSimulationSteps(at, {at + 600, at + 1200, at + 1800}),
                                                      "saved right after the change"));
    ASSERT_EQ(u->fmi.fmi2DoStep(u->c, at, 600, fmi2True), fmi2OK) << u->host.dump();
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2CoSimulation,
                                                      coSimulationSteps(at + 600, {at + 1200, at + 1800}),
                                                      "saved a step after the change"));
}

const Change kChanges[] = {
    // The second row moved to 8 h 5 min, ahead of the time; to 7 h 40 min,
    // behind it.
    {"table_2_1_ahead", korbisan2::timTab_table_2_1, 29100},
    {"table_2_1_behind", korbisan2::timTab_table_2_1, 27600},
    {"table_2_2", korbisan2::timTab_table_2_2, 3000},
    {"startTime", korbisan2::timTab_startTime, 300},
    // A tunable parameter of the equations: the room's heat capacity.
    {"heaCap_C", korbisan2::heaCap_C, 1e6},
};

INSTANTIATE_TEST_SUITE_P(Korbisan2, ChangedMidRun, ::testing::ValuesIn(kChanges),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- runs that ended -----------------------------------------------------------

// A run whose first evaluation after a parameter change fails: the room's
// air volume set to -1 m3, the step after it ends the instance. The state
// saved before the change restores into the ended instance, and the state
// saved after the failure hands out what the ended instance hands out; the
// images of both as the states.
TEST(FailedAfterAParameterChange, StatesBeforeAndAfterTheFailureRestoreFromTheirImages) {
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u->c, nullptr);
    for (double t = 0; t < 1200; t += 600)
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, t, 600, fmi2True), fmi2OK) << u->host.dump();
    fmi2FMUstate before = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &before), fmi2OK);
    const fmi2ValueReference vr = korbisan2::vol_dynBal_fluidVolume;
    const double negative = -1;
    ASSERT_EQ(u->fmi.fmi2SetReal(u->c, &vr, 1, &negative), fmi2OK) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2DoStep(u->c, 1200, 600, fmi2True), fmi2Error) << u->host.dump();
    // The state from before restores into the ended instance.
    ASSERT_NO_FATAL_FAILURE(expectImageContinuesAsState(*u, fmi2CoSimulation, before,
                                                        coSimulationSteps(1200, {1800, 2400}),
                                                        "saved before the change, restored after the failure"));
    ASSERT_EQ(u->fmi.fmi2SetFMUstate(u->c, before), fmi2OK);
    ASSERT_EQ(u->fmi.fmi2SetReal(u->c, &vr, 1, &negative), fmi2OK) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2DoStep(u->c, 1200, 600, fmi2True), fmi2Error) << u->host.dump();
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(
        *u, fmi2CoSimulation, [](LoadedUnit &v) { return probe(v, fmi2CoSimulation, 1200); },
        "saved after the failure", true));
    EXPECT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &before), fmi2OK);
}

// Korbisan2's calendar ends with 2030: a run started half an hour before
// fails at its third 10-minute step. The state saved after it, from its
// image too, hands out what the ended instance hands out.
TEST(EndedByTheModel, ImageHandsOutWhatTheStateHandsOut) {
    const double start = 5113 * 86400.0 - 1800;
    std::unique_ptr<LoadedUnit> u = started("Korbisan2", fmi2CoSimulation, start);
    ASSERT_NE(u->c, nullptr);
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(u->fmi.fmi2DoStep(u->c, start + k * 600, 600, fmi2True), fmi2OK) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2DoStep(u->c, start + 1200, 600, fmi2True), fmi2Error);
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(
        *u, fmi2CoSimulation, [=](LoadedUnit &v) { return probe(v, fmi2CoSimulation, start + 1200); },
        "saved after the calendar's end", true));
}

// ---- initialisation mode, the stop time, after fmi2Terminate, events ----------

struct Life {
    const char *name;
    const char *unit;
    fmi2Type type;
};

void PrintTo(const Life &k, std::ostream *os) { *os << k.name; }

double stepOf(const Life &k) {
    if (std::string(k.unit) == "Vantrel") return k.type == fmi2CoSimulation ? 0.1 : 0.01;
    return k.type == fmi2CoSimulation ? 60 : 0.02;
}

class LifeStages : public ::testing::TestWithParam<Life> {};

// Saved in initialisation mode with a parameter set there: the continuation
// leaves initialisation mode and runs.
TEST_P(LifeStages, InitialisationMode) {
    const Life &k = GetParam();
    const double h = stepOf(k);
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    setOutdoor(u);
    if (u.name == "Korbisan2" && k.type == fmi2ModelExchange) setMinuteTable(u);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (u.name == "Korbisan2") {
        const fmi2ValueReference vr = korbisan2::timTab_table_2_2;
        const double value = 3000;
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK) << u.host.dump();
    }
    const fmi2Type type = k.type;
    const Go go = [=](LoadedUnit &v) {
        Steps run;
        run.ok = v.fmi.fmi2ExitInitializationMode(v.c) == fmi2OK &&
                 (type == fmi2CoSimulation || eventIteration(v));
        if (!run.ok) return run;
        return advance(v, type, 0, h, 5);
    };
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(u, k.type, go, "saved in initialisation mode"));
}

// A run set up with a stop time, run to it: the state there hands out the
// same values. The stop time is the instance's setting, not the state's (a
// restored state runs on within the experiment of the instance it is
// restored in), so no step past it is compared.
TEST_P(LifeStages, StopTime) {
    const Life &k = GetParam();
    const double h = stepOf(k), stop = 3 * h;
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    setOutdoor(u);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2True, stop), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (k.type == fmi2ModelExchange) {
        ASSERT_TRUE(eventIteration(u));
    }
    ASSERT_TRUE(advance(u, k.type, 0, h, 3).ok) << u.host.dump();
    const fmi2Type type = k.type;
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(
        u, k.type, [=](LoadedUnit &v) { return probe(v, type, stop, false); }, "saved at the stop time"));
}

// After fmi2Terminate: the values handed out, and what a further call
// answers.
TEST_P(LifeStages, AfterTerminate) {
    const Life &k = GetParam();
    const double h = stepOf(k);
    std::unique_ptr<LoadedUnit> u = started(k.unit, k.type);
    ASSERT_NE(u->c, nullptr);
    ASSERT_TRUE(advance(*u, k.type, 0, h, 3).ok) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2Terminate(u->c), fmi2OK) << u->host.dump();
    const fmi2Type type = k.type;
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(
        *u, k.type, [=](LoadedUnit &v) { return probe(v, type, 3 * h); }, "saved after fmi2Terminate"));
}

const Life kLives[] = {
    {"Korbisan2_CS", "Korbisan2", fmi2CoSimulation},
    {"Korbisan2_ME", "Korbisan2", fmi2ModelExchange},
    {"Vantrel_CS", "Vantrel", fmi2CoSimulation},
    {"Vantrel_ME", "Vantrel", fmi2ModelExchange},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, LifeStages, ::testing::ValuesIn(kLives),
                         [](const auto &info) { return std::string(info.param.name); });

// Model Exchange saved in event mode at a time event (Korbisan2's 8 s row,
// Vantrel's 0.4 s event): before the event iteration and after its first
// pass. The continuation ends the iteration and runs on.
struct EventCase {
    const char *name;
    const char *unit;
    double event, h;
};

void PrintTo(const EventCase &k, std::ostream *os) { *os << k.name; }

class AtAnEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(AtAnEvent, ImagesInEventModeContinueAsTheState) {
    const EventCase &k = GetParam();
    fmi2EventInfo info{};
    std::unique_ptr<LoadedUnit> u = started(k.unit, fmi2ModelExchange, 0, &info);
    ASSERT_NE(u->c, nullptr);
    // Up to the event's time, without handling it.
    ASSERT_TRUE(modelExchangeRun(*u, 0, k.event - k.h, k.h, info).ok) << u->host.dump();
    fmi2EventInfo none{};
    ASSERT_TRUE(modelExchangeRun(*u, k.event - k.h, k.event, k.h, none).ok) << u->host.dump();
    ASSERT_EQ(u->fmi.fmi2EnterEventMode(u->c), fmi2OK) << u->host.dump();
    const double event = k.event, h = k.h;
    const Go go = [=](LoadedUnit &v) {
        Steps run;
        fmi2EventInfo kept{};
        int passes = 0;
        do {
            run.ok = v.fmi.fmi2NewDiscreteStates(v.c, &kept) == fmi2OK;
        } while (run.ok && kept.newDiscreteStatesNeeded && ++passes < 100);
        if (!run.ok || v.fmi.fmi2EnterContinuousTimeMode(v.c) != fmi2OK) return Steps{false, {}};
        return modelExchangeRun(v, event, event + 10 * h, h, kept);
    };
    ASSERT_NO_FATAL_FAILURE(expectImageOfNowContinues(*u, fmi2ModelExchange, go, "saved entering event mode"));
    ASSERT_EQ(u->fmi.fmi2NewDiscreteStates(u->c, &info), fmi2OK) << u->host.dump();
    ASSERT_NO_FATAL_FAILURE(
        expectImageOfNowContinues(*u, fmi2ModelExchange, go, "saved after the event iteration's first pass"));
}

const EventCase kEvents[] = {
    {"Korbisan2_8s", "Korbisan2", 8, 0.02},
    {"Vantrel_0_4s", "Vantrel", 0.4, 0.01},
};

INSTANTIATE_TEST_SUITE_P(ModelExchange, AtAnEvent, ::testing::ValuesIn(kEvents),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
