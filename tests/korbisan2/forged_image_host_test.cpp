// Images of a heat-pump system run edited and sealed again, as a host that
// means the edit would: every word of the settings arrays, each set to a
// value its rule does not allow (the layout checks refuse it), and
// auxiliaries that the parameter blocks compute, changed together with
// states at which the model fails (taken as given).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "image_arrays.h"
#include "support/settings_arrays.h"

namespace {

constexpr size_t kAuxiliaries = 3475;
constexpr int kStepsBefore = 20, kStepsAfter = 3;

// Co-Simulation steps a minute at a time; Model Exchange steps by explicit
// Euler, and the system's fast states need short steps.
double stepOf(fmi2Type type) { return type == fmi2CoSimulation ? 60 : 1; }
double savedAt(fmi2Type type) { return kStepsBefore * stepOf(type); }

// Steps from t0: Co-Simulation one fmi2DoStep each, Model Exchange explicit
// Euler in steps of 0.1 s.
void steps(LoadedUnit &u, fmi2Type type, double t0, int count) {
    const double h = stepOf(type);
    if (type == fmi2CoSimulation) {
        for (int s = 0; s < count; ++s)
            ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t0 + s * h, h, fmi2True), fmi2OK) << u.host.dump();
    } else {
        stepAndSample(u.fmi, u.c, type, u.states(), u.eventIndicators(), t0, t0 + count * h, 0.1, {});
    }
}

std::vector<double> observed(LoadedUnit &u) {
    std::vector<double> values = u.get(referencesOf(KIND_STATE, LEVEL_STATE, korbisan2::kStateCount));
    const std::vector<double> outputs = u.get(referencesOf(KIND_OUTPUT, LEVEL_OUTPUT, 1));
    values.insert(values.end(), outputs.begin(), outputs.end());
    return values;
}

// The image of a run of kStepsBefore steps, with what the saving instance
// handed out when it was made.
struct SavedRun {
    Bytes image;
    std::vector<double> states, auxiliaries;
};

const SavedRun &savedRun(fmi2Type type) {
    static std::map<fmi2Type, SavedRun> runs;
    auto found = runs.find(type);
    if (found != runs.end()) return found->second;
    SavedRun run;
    LoadedUnit u("Korbisan2", type, fmi2False);
    if (u.c != nullptr) {
        u.start(type);
        steps(u, type, 0, kStepsBefore);
        run.states = u.get(referencesOf(KIND_STATE, LEVEL_STATE, korbisan2::kStateCount));
        run.auxiliaries = u.get(referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, kAuxiliaries));
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
        if (saved != nullptr) {
            run.image = serializeState(u.fmi, u.c, saved);
            EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);
        }
    }
    // Only a complete run is kept for the other cases.
    if (::testing::Test::HasFailure() || run.image.empty()) {
        ADD_FAILURE() << "the run to be saved failed";
        return runs[type] = SavedRun{};
    }
    return runs[type] = run;
}

// Where the settings arrays lie in an image: DUSER's doubles, then IUSER's
// ints, 72 bytes after the time (which the eleven ints of
// the level, the phase codes and the FMI flags, the inline step count, the
// output time and the Jacobian switch follow). The time is found by its
// value and the words by what the run holds in them; exactly one place fits.
size_t settingsOf(const Bytes &image, double time) {
    size_t found = image.size();
    for (size_t at = 0; at + 72 + 8 * DUSER_SIZE + 4 * IUSER_SIZE <= image.size(); ++at) {
        if (valueAt(image, at) != time) continue;
        const size_t duser = at + 72, iuser = duser + 8 * DUSER_SIZE;
        const bool fits = valueAt(image, duser + 8 * DUSER_STEP_FACTOR) == 1.0 &&
                          valueAt(image, duser + 8 * DUSER_INLINE_STEP) == 0.0 &&
                          valueAt<int32_t>(image, iuser + 4 * IUSER_PARAMETER_CHANGES) >= 1 &&
                          valueAt<int32_t>(image, iuser + 4 * IUSER_INDICATORS_ALONE) == 0 &&
                          valueAt<int32_t>(image, iuser + 4 * IUSER_CROSSING_CONTROL) == 0;
        if (!fits) continue;
        EXPECT_EQ(found, image.size()) << "the settings arrays fit two places of the image";
        found = duser;
    }
    EXPECT_LT(found, image.size()) << "no settings arrays in the image";
    return found;
}

// Restores an image into the unit: what fmi2DeSerializeFMUstate and then
// fmi2SetFMUstate answer (the first failure).
fmi2Status restoreImage(LoadedUnit &u, const Bytes &image) {
    fmi2FMUstate loaded = nullptr;
    fmi2Status status = u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), image.size(), &loaded);
    if (status != fmi2OK) return status;
    status = u.fmi.fmi2SetFMUstate(u.c, loaded);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &loaded), fmi2OK);
    return status;
}

// ---- every word of the settings arrays ----------------------------------------

// One word, as the settings header lists it.
struct Word {
    const char *array;
    const char *name;
    int index;
    const char *rule;
};

void PrintTo(const Word &w, std::ostream *os) { *os << w.array << "[" << w.name << "]"; }

#define DUSER_ROW(name, index, rule, why) Word{"DUSER", #name, index, #rule},
#define IUSER_ROW(name, index, rule, why) Word{"IUSER", #name, index, #rule},
const Word kWords[] = {VEX_DUSER_WORDS(DUSER_ROW) VEX_IUSER_WORDS(IUSER_ROW)};

// A value each rule refuses; Any has none (the image must then run on as the
// honest one).
const std::map<std::string, double> kBreaking = {
    {"Unset", 1},
    {"Flag", 2},
    {"NotNegative", -1},
    {"NotNaN", std::numeric_limits<double>::quiet_NaN()},
    {"FiniteNotNegative", -1},
    {"TimeScale", 2e12},
    // The nonlinear solver's quiet flag, which no run sets.
    {"EventLogOnly", 0x400},
    {"Any", 7},
};

using WordCase = std::tuple<Word, fmi2Type>;

class ForgedWord : public ::testing::TestWithParam<WordCase> {};

// Each word forged in the image of a running instance: refused as the image
// is read, naming the word. A word whose rule allows any value instead runs
// on as the honest image does, although the image's derivatives were forged
// too (a restore computes them again).
TEST_P(ForgedWord, IsRefusedOrRunsOnAsTheHonestImage) {
    const auto &[word, type] = GetParam();
    const SavedRun &run = savedRun(type);
    ASSERT_FALSE(run.image.empty());
    const auto breaking = kBreaking.find(word.rule);
    ASSERT_NE(breaking, kBreaking.end()) << "no forged value for rule " << word.rule;
    const size_t duser = settingsOf(run.image, savedAt(type));
    ASSERT_FALSE(HasFailure());
    Bytes image = run.image;
    if (std::string(word.array) == "DUSER")
        writeAt(image, duser + 8 * static_cast<size_t>(word.index), breaking->second);
    else
        writeAt(image, duser + 8 * DUSER_SIZE + 4 * static_cast<size_t>(word.index),
                static_cast<int32_t>(breaking->second));
    ASSERT_NE(image, run.image);
    // A derivative, which a restore computes again: a word that kept the
    // model from computing it would hand this one out.
    const ImageArrays arrays = arraysOf(run.image, run.states, sizesOf("Korbisan2"));
    ASSERT_TRUE(arrays.found);
    writeAt(image, arrays.derivatives, 1e5);
    resealFor("Korbisan2", image);

    LoadedUnit forged("Korbisan2", type, fmi2False);
    ASSERT_NE(forged.c, nullptr);
    const fmi2Status status = restoreImage(forged, image);
    if (std::string(word.rule) != "Any") {
        EXPECT_EQ(status, fmi2Error);
        const std::string named = "fmi2DeSerializeFMUstate: image refused: " + std::string(word.array) + "[" +
                                  word.name + "]";
        EXPECT_TRUE(forged.host.containsAll(fmi2Error, {named})) << forged.host.dump();
        return;
    }
    ASSERT_EQ(status, fmi2OK) << forged.host.dump();
    LoadedUnit honest("Korbisan2", type, fmi2False);
    ASSERT_NE(honest.c, nullptr);
    ASSERT_EQ(restoreImage(honest, run.image), fmi2OK) << honest.host.dump();
    for (LoadedUnit *u : {&forged, &honest}) steps(*u, type, savedAt(type), kStepsAfter);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(observed(forged), observed(honest));
}

INSTANTIATE_TEST_SUITE_P(EveryWord, ForgedWord,
                         ::testing::Combine(::testing::ValuesIn(kWords),
                                            ::testing::Values(fmi2ModelExchange, fmi2CoSimulation)),
                         [](const auto &info) {
                             const Word &w = std::get<0>(info.param);
                             return std::string(w.array) + "_" + w.name +
                                    (std::get<1>(info.param) == fmi2CoSimulation ? "_CS" : "_ME");
                         });

// ---- values the parameter blocks compute, beside states the model fails at ----

struct FailingStateCase {
    const char *name;
    std::vector<std::pair<size_t, double>> states;   // the states forged
    int auxiliary;                                  // the auxiliary forged; -1: none
};

void PrintTo(const FailingStateCase &k, std::ostream *os) { *os << k.name; }

class FailingStateImage : public ::testing::TestWithParam<FailingStateCase> {};

// A Model Exchange image whose states the model fails at, sealed again after
// the edit: it restores with fmi2OK and no message at fmi2Error (a restore
// evaluates nothing to check it), also with an auxiliary that the parameter
// blocks compute changed beside the states, whose value is then taken as
// given. Once the host puts the true states back the run goes on; with the
// auxiliaries as they were, as the honest image's.
TEST_P(FailingStateImage, RestoresAndRunsOnOnceTheStatesAreSetRight) {
    const FailingStateCase &k = GetParam();
    const SavedRun &run = savedRun(fmi2ModelExchange);
    ASSERT_FALSE(run.image.empty());
    const ImageArrays arrays = arraysOf(run.image, run.states, sizesOf("Korbisan2"));
    ASSERT_TRUE(arrays.found);
    const size_t nX = korbisan2::kStateCount, states = arrays.states, auxiliaries = arrays.auxiliaries;
    for (size_t i = 0; i < kAuxiliaries; ++i)
        ASSERT_EQ(valueAt(run.image, auxiliaries + i * sizeof(double)), run.auxiliaries[i]) << "auxiliary " << i;

    Bytes image = run.image;
    for (const auto &[i, value] : k.states) writeAt(image, states + i * sizeof(double), value);
    double forgedValue = 0;
    if (k.auxiliary >= 0) {
        const size_t at = auxiliaries + static_cast<size_t>(k.auxiliary) * sizeof(double);
        forgedValue = 1.5 * valueAt(image, at) + 1;
        writeAt(image, at, forgedValue);
    }
    resealFor("Korbisan2", image);
    LoadedUnit forged("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(forged.c, nullptr);
    ASSERT_EQ(restoreImage(forged, image), fmi2OK) << forged.host.dump();
    std::vector<std::string> errors;
    for (const LogLine &line : forged.host.snapshot())
        if (line.status >= fmi2Error) errors.push_back(line.message);
    EXPECT_EQ(errors, std::vector<std::string>{});
    ASSERT_EQ(forged.fmi.fmi2SetContinuousStates(forged.c, run.states.data(), nX), fmi2OK) << forged.host.dump();
    if (k.auxiliary >= 0) {
        const fmi2ValueReference vr =
            encodeReference(KIND_AUXILIARY, static_cast<uint32_t>(k.auxiliary), LEVEL_AUXILIARY);
        EXPECT_EQ(forged.get(vr), forgedValue);
        steps(forged, fmi2ModelExchange, savedAt(fmi2ModelExchange), kStepsAfter);
        return;
    }
    LoadedUnit honest("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(honest.c, nullptr);
    ASSERT_EQ(restoreImage(honest, run.image), fmi2OK) << honest.host.dump();
    for (LoadedUnit *u : {&forged, &honest}) steps(*u, fmi2ModelExchange, savedAt(fmi2ModelExchange), kStepsAfter);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(observed(forged), observed(honest));
}

std::vector<std::pair<size_t, double>> statesAt(double value) {
    return {{2, value}, {3, value}, {4, value}, {5, value}};
}

// The images as made, with one state far out and with four; then each
// auxiliary that the parameter blocks compute and that changes the run when
// taken as the image has it, changed beside one of the failing states.
std::vector<FailingStateCase> failingStateCases() {
    const std::vector<std::pair<const char *, std::vector<std::pair<size_t, double>>>> failing = {
        {"OneStateFar", {{2, -1e6}}},
        {"FourStatesFar", statesAt(-1e6)},
        {"FourStatesLarge", statesAt(1e12)},
        {"FourStatesHuge", statesAt(1e50)},
    };
    std::vector<FailingStateCase> cases = {{"OneStateFar_Honest", failing[0].second, -1},
                                           {"FourStatesHuge_Honest", failing[3].second, -1}};
    std::vector<int> auxiliaries = {81, 1315, 1332, 1353, 1371, 1553, 1585, 1753, 1879, 1948, 1979, 2131, 3467, 3468};
    for (int i = 1650; i <= 1663; ++i) auxiliaries.push_back(i);
    for (int i = 1789; i <= 1793; ++i) auxiliaries.push_back(i);
    static std::vector<std::string> names;
    names.reserve(auxiliaries.size());
    for (size_t k = 0; k < auxiliaries.size(); ++k) {
        const auto &[states, forged] = failing[k % failing.size()];
        names.push_back(std::string(states) + "_W" + std::to_string(auxiliaries[k]));
        cases.push_back({names.back().c_str(), forged, auxiliaries[k]});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Korbisan2ME, FailingStateImage, ::testing::ValuesIn(failingStateCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the handle of the heat-gain table ---------------------------------------

// timTab.tableID (W[82]) names the slot of the heat-gain table; an image can
// hold any value there. The value a model reads the table through is
// checked where it is read, and a parameter changed during the run, which
// builds the table objects again and moves the time table to the present,
// must not go through that value at all: slots 1 and 2 hold 2-D tables and 3
// a 1-D table, and the others are no slots.
struct HandleCase {
    const char *name;
    double handle;
    const char *refusal;   // what the first evaluation after the change says; null: it runs on
    bool imageRefused = false;   // the image check refuses the value
};

void PrintTo(const HandleCase &k, std::ostream *os) { *os << k.name; }

const HandleCase kHandles[] = {
    {"Honest", 0, nullptr},
    {"Table2D1", 1, "The table object 1 is not a time table."},
    {"Table2D2", 2, "The table object 2 is not a time table."},
    {"Table1D", 3, "The table object 3 is not a time table."},
    {"Negative", -1, "The table id -1 is not one of the model's table objects"},
    {"PastTheSlots", 4, "The table id 4 is not one of the model's table objects"},
    {"Huge", 1e300, "The table id 1e+300 is not one of the model's table objects"},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), "image refused: auxiliary[82] is not a number", true},
};

// A row value of the table (its objects then describe another table and the
// time table is located again) and the table's output offset (objects built
// again, the same table).
const fmi2ValueReference kChangedParameters[] = {korbisan2::timTab_table_2_2,
                                                 encodeReference(KIND_PARAMETER, 16, LEVEL_PARAMETER)};

using HandleChange = std::tuple<HandleCase, fmi2ValueReference, fmi2Type>;

class ForgedTableHandle : public ::testing::TestWithParam<HandleChange> {};

// The image restores (but with a handle that is not a number), and the
// parameter is set with fmi2OK whatever the handle; the next evaluation refuses a handle of no time table, naming it
// (a Co-Simulation step with fmi2Error, a Model Exchange getter with
// fmi2Discard, as for every evaluation that fails there).
TEST_P(ForgedTableHandle, AParameterChangeDoesNotGoThroughIt) {
    const auto &[k, parameter, type] = GetParam();
    const SavedRun &run = savedRun(type);
    ASSERT_FALSE(run.image.empty());
    const ImageArrays arrays = arraysOf(run.image, run.states, sizesOf("Korbisan2"));
    ASSERT_TRUE(arrays.found);
    const size_t handle = arrays.auxiliaries + 82 * sizeof(double);
    ASSERT_EQ(valueAt(run.image, handle), 0.0);
    Bytes image = run.image;
    writeAt(image, handle, k.handle);
    resealFor("Korbisan2", image);

    LoadedUnit u("Korbisan2", type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    if (k.imageRefused) {
        EXPECT_EQ(restoreImage(u, image), fmi2Error);
        EXPECT_TRUE(u.host.containsAll(fmi2Error, {k.refusal})) << u.host.dump();
        return;
    }
    ASSERT_EQ(restoreImage(u, image), fmi2OK) << u.host.dump();
    const double value = 5000;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &parameter, 1, &value), fmi2OK) << u.host.dump();
    const fmi2ValueReference heatGain = encodeReference(KIND_AUXILIARY, 65, LEVEL_AUXILIARY);
    double gain = 0;
    const fmi2Status status = type == fmi2CoSimulation
                                  ? u.fmi.fmi2DoStep(u.c, savedAt(type), stepOf(type), fmi2True)
                                  : u.fmi.fmi2GetReal(u.c, &heatGain, 1, &gain);
    if (k.refusal == nullptr) {
        EXPECT_EQ(status, fmi2OK) << u.host.dump();
        return;
    }
    EXPECT_EQ(status, type == fmi2CoSimulation ? fmi2Error : fmi2Discard);
    EXPECT_TRUE(u.host.containsAll(fmi2Error, {k.refusal})) << u.host.dump();
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, ForgedTableHandle,
                         ::testing::Combine(::testing::ValuesIn(kHandles), ::testing::ValuesIn(kChangedParameters),
                                            ::testing::Values(fmi2ModelExchange, fmi2CoSimulation)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == korbisan2::timTab_table_2_2 ? "_TableValue"
                                                                                           : "_Offset") +
                                    (std::get<2>(info.param) == fmi2CoSimulation ? "_CS" : "_ME");
                         });

// At the table's own time event the handle is read first by the query for
// the table's next event, in the event iteration's first pass: a Model
// Exchange image saved in event mode at 28,800 s (its second row), before
// the iteration. That query refuses a handle of no time table as well; the
// value getter after it is not reached. A 2-D or 1-D table read as a time
// table would be read past its end.
struct EventImage {
    Bytes image;
    size_t handle = 0;   // W[82]'s place in it
};

const EventImage &imageAtTheTableEvent() {
    static const EventImage saved = [] {
        EventImage e;
        LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
        if (u.c == nullptr) return e;
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        const double tableEvent = u.get(encodeReference(KIND_AUXILIARY, 84, LEVEL_AUXILIARY));
        EXPECT_EQ(tableEvent, 28800);
        // The hourly events before it, each handled as a host does.
        fmi2EventInfo info{};
        for (int events = 0; events < 20; ++events) {
            do EXPECT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
            while (info.newDiscreteStatesNeeded);
            EXPECT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
            if (!info.nextEventTimeDefined || info.nextEventTime > tableEvent) break;
            EXPECT_EQ(u.fmi.fmi2SetTime(u.c, info.nextEventTime), fmi2OK) << u.host.dump();
            fmi2Boolean enter = fmi2False, terminate = fmi2False;
            EXPECT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enter, &terminate), fmi2OK);
            EXPECT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
            if (info.nextEventTime == tableEvent) break;
        }
        EXPECT_EQ(info.nextEventTime, tableEvent);
        const std::vector<double> states = u.get(referencesOf(KIND_STATE, LEVEL_STATE, korbisan2::kStateCount));
        fmi2FMUstate state = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
        if (state == nullptr) return e;
        const Bytes image = serializeState(u.fmi, u.c, state);
        EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
        const ImageArrays arrays = arraysOf(image, states, sizesOf("Korbisan2"));
        if (::testing::Test::HasFailure() || !arrays.found) return e;
        e.handle = arrays.auxiliaries + 82 * sizeof(double);
        EXPECT_EQ(valueAt(image, e.handle), 0.0);
        e.image = image;
        return e;
    }();
    return saved;
}

class ForgedTableHandleAtItsEvent : public ::testing::TestWithParam<HandleCase> {};

TEST_P(ForgedTableHandleAtItsEvent, IsRefusedByTheNextEventQuery) {
    const HandleCase &k = GetParam();
    const EventImage &saved = imageAtTheTableEvent();
    ASSERT_FALSE(saved.image.empty());
    Bytes image = saved.image;
    writeAt(image, saved.handle, k.handle);
    resealFor("Korbisan2", image);
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    ASSERT_EQ(restoreImage(u, image), fmi2OK) << u.host.dump();
    fmi2EventInfo info{};
    const fmi2Status status = u.fmi.fmi2NewDiscreteStates(u.c, &info);
    if (k.refusal == nullptr) {
        EXPECT_EQ(status, fmi2OK) << u.host.dump();
        return;
    }
    EXPECT_EQ(status, fmi2Error);
    EXPECT_TRUE(u.host.containsAll(fmi2Error, {k.refusal})) << u.host.dump();
    EXPECT_TRUE(u.host.containsAll(fmi2Error, {"Modelica.Blocks.Tables.Internal.getNextTimeEvent"})) << u.host.dump();
    EXPECT_FALSE(u.host.contains("getTimeTableValueNoDer")) << u.host.dump();
}

// The honest handle, then the slots of the other kinds.
INSTANTIATE_TEST_SUITE_P(Korbisan2ME, ForgedTableHandleAtItsEvent,
                         ::testing::Values(kHandles[0], kHandles[1], kHandles[2], kHandles[3]),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
