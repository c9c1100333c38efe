// What an instance hands out after a restore is what the instance that saved
// the state hands out, whatever the image says of the values the model
// computes: a host that forged them in an image gets them computed again.
// An image whose auxiliaries disagree with its parameters is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "image_arrays.h"

namespace {

// The image of the unit's state as it is now.
Bytes imageOf(LoadedUnit &u) {
    fmi2FMUstate saved = nullptr;
    EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
    if (saved == nullptr) return {};
    Bytes image = serializeState(u.fmi, u.c, saved);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);
    return image;
}

// What fmi2DeSerializeFMUstate says of an image changed after it was made.
const char *const kAlteredImage =
    "fmi2DeSerializeFMUstate: image refused: the image was altered: its digest does not match its contents";

// The image given to the unit: what fmi2SetFMUstate answers.
fmi2Status restoreImage(LoadedUnit &u, const Bytes &image) {
    fmi2FMUstate loaded = nullptr;
    EXPECT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), image.size(), &loaded), fmi2OK) << u.host.dump();
    if (loaded == nullptr) return fmi2Fatal;
    const fmi2Status status = u.fmi.fmi2SetFMUstate(u.c, loaded);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &loaded), fmi2OK);
    return status;
}

// How the run ended before its state was saved.
enum class Ending { Terminate, Error };

struct EndedCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    Ending ending;
};

void PrintTo(const EndedCase &k, std::ostream *os) { *os << k.name; }

class EndedRunImage : public ::testing::TestWithParam<EndedCase> {
protected:
    // A short run, then its end.
    void runAndEnd(LoadedUnit &u) {
        const EndedCase &k = GetParam();
        const bool vantrel = std::string(k.unit) == "Vantrel";
        // Model Exchange steps by explicit Euler: the heat-pump system's
        // fast states need short steps.
        const double h = vantrel ? 0.1 : k.type == fmi2CoSimulation ? 60 : 10;
        u.start(k.type);
        if (k.type == fmi2CoSimulation) {
            for (int s = 0; s < 3; ++s) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, s * h, h, fmi2True), fmi2OK) << u.host.dump();
        } else {
            stepAndSample(u.fmi, u.c, fmi2ModelExchange, u.states(), u.eventIndicators(), 0, 3 * h, vantrel ? h / 10 : 0.5, {});
            ASSERT_FALSE(HasFailure());
        }
        if (k.ending == Ending::Terminate) {
            ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump();
            return;
        }
        // Co-Simulation: a step that fails. The pump-and-valve circuit fails
        // inside CVODE on a step far too long; the heat-pump system on a
        // state set far out of range.
        if (!vantrel) {
            const fmi2ValueReference x23 = encodeReference(KIND_STATE, 23, LEVEL_STATE);
            const double out = -1;
            ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &x23, 1, &out), fmi2OK);
        }
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 3 * h, vantrel ? 1e300 : h, fmi2True), fmi2Error) << u.host.dump();
    }
};

// The image of the ended run with every derivative and output forged,
// restored into a new instance: each value is handed out as the instance
// that saved the state hands it out.
TEST_P(EndedRunImage, HandsOutWhatTheSavingInstanceHandsOut) {
    const EndedCase &k = GetParam();
    const UnitSizes n = sizesOf(k.unit);
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    runAndEnd(u);
    ASSERT_FALSE(HasFailure());
    const std::vector<fmi2ValueReference> derivatives = referencesOf(KIND_DERIVATIVE, LEVEL_DERIVATIVE, n.nX);
    const std::vector<fmi2ValueReference> outputs = referencesOf(KIND_OUTPUT, LEVEL_OUTPUT, n.nY);
    const std::vector<double> states = u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX));
    const std::vector<double> saving = u.get(derivatives), savingOutputs = u.get(outputs);
    Bytes image = imageOf(u);
    ASSERT_FALSE(image.empty());

    const ImageArrays at = arraysOf(image, states, n);
    ASSERT_TRUE(at.found);
    for (size_t i = 0; i < n.nX; ++i) {
        ASSERT_EQ(valueAt(image, at.derivatives + i * sizeof(double)), saving[i]) << "derivative " << i;
        writeAt(image, at.derivatives + i * sizeof(double), 12345.0 + i);
    }
    for (size_t i = 0; i < n.nY; ++i) {
        ASSERT_EQ(valueAt(image, at.outputs + i * sizeof(double)), savingOutputs[i]) << "output " << i;
        writeAt(image, at.outputs + i * sizeof(double), 23456.0 + i);
    }
    resealFor(k.unit, image);

    LoadedUnit fresh(k.unit, k.type, fmi2False);
    ASSERT_NE(fresh.c, nullptr);
    ASSERT_EQ(restoreImage(fresh, image), fmi2OK) << fresh.host.dump();
    // A restore that answers fmi2OK said nothing at fmi2Error, also where
    // the model fails at the state's values (the error that ended the run).
    for (const LogLine &line : fresh.host.snapshot()) EXPECT_LT(line.status, fmi2Error) << line.message;
    EXPECT_EQ(fresh.get(derivatives), saving) << fresh.host.dump();
    EXPECT_EQ(fresh.get(outputs), savingOutputs);
    if (k.type == fmi2ModelExchange) {
        std::vector<double> given(n.nX, -1);
        EXPECT_EQ(fresh.fmi.fmi2GetDerivatives(fresh.c, given.data(), n.nX), fmi2OK) << fresh.host.dump();
        EXPECT_EQ(given, saving);
    }
}

// A Model Exchange run ended where the model fails (a state set far out of
// range, which the derivatives refuse with fmi2Discard, then fmi2Terminate):
// its state, restored after fmi2Reset, answers fmi2OK with the state's own
// values, and the model's words about its failure, said when it failed, are
// not said again as errors beside that fmi2OK.
TEST(EndedRunAtAFailingState, RestoresWithoutAnError) {
    const UnitSizes n = sizesOf("Korbisan2");
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2ModelExchange);
    stepAndSample(u.fmi, u.c, fmi2ModelExchange, u.states(), u.eventIndicators(), 0, 30, 0.5, {});
    ASSERT_FALSE(HasFailure());
    const fmi2ValueReference x2 = encodeReference(KIND_STATE, 2, LEVEL_STATE);
    const double far = -1e6;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &x2, 1, &far), fmi2OK) << u.host.dump();
    std::vector<double> dx(n.nX);
    ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), n.nX), fmi2Discard) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump();
    const std::vector<fmi2ValueReference> states = referencesOf(KIND_STATE, LEVEL_STATE, n.nX);
    const std::vector<double> saved = u.get(states);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << u.host.dump();
    u.host.clear();
    EXPECT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    for (const LogLine &line : u.host.snapshot()) EXPECT_LT(line.status, fmi2Error) << line.message;
    EXPECT_EQ(u.get(states), saved);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
}

const EndedCase kEndedCases[] = {
    {"Vantrel_ME_Terminated", "Vantrel", fmi2ModelExchange, Ending::Terminate},
    {"Vantrel_CS_Terminated", "Vantrel", fmi2CoSimulation, Ending::Terminate},
    {"Vantrel_CS_Error", "Vantrel", fmi2CoSimulation, Ending::Error},
    {"Korbisan2_ME_Terminated", "Korbisan2", fmi2ModelExchange, Ending::Terminate},
    {"Korbisan2_CS_Terminated", "Korbisan2", fmi2CoSimulation, Ending::Terminate},
    {"Korbisan2_CS_Error", "Korbisan2", fmi2CoSimulation, Ending::Error},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, EndedRunImage, ::testing::ValuesIn(kEndedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- auxiliaries the parameter blocks compute, forged in an image ----------

struct ForgedCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    int auxiliary;   // the auxiliary forged; -1: the image as it was made
    // A table handle changed to name no table of its kind: the first
    // evaluation that reads it ends the run with the model's error.
    bool namesNoTable = false;
};

void PrintTo(const ForgedCase &k, std::ostream *os) { *os << k.name; }

// The run of each unit: steps of h, the state saved after `before` of them,
// `after` more from there.
struct ForgedRun {
    double h;
    int before, after;
    size_t nW;
};

ForgedRun forgedRunOf(const std::string &unit) {
    if (unit == "Vantrel") return {0.1, 3, 3, 154};
    return {60, 30, 3, 3475};
}

class ForgedParameterValues : public ::testing::TestWithParam<ForgedCase> {
protected:
    const ForgedCase &k = GetParam();
    const ForgedRun r = forgedRunOf(k.unit);
    const UnitSizes n = sizesOf(k.unit);

    void steps(LoadedUnit &u, double t0, int count) {
        if (k.type == fmi2CoSimulation) {
            for (int s = 0; s < count; ++s)
                ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t0 + s * r.h, r.h, fmi2True), fmi2OK) << u.host.dump();
        } else {
            stepAndSample(u.fmi, u.c, k.type, u.states(), u.eventIndicators(), t0, t0 + count * r.h, r.h / 10, {});
        }
    }
    // The states and outputs, which tell two runs apart.
    std::vector<double> observed(LoadedUnit &u) {
        std::vector<double> values = u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX));
        const std::vector<double> outputs = u.get(referencesOf(KIND_OUTPUT, LEVEL_OUTPUT, n.nY));
        values.insert(values.end(), outputs.begin(), outputs.end());
        return values;
    }
};

// An image of a running instance in which one auxiliary that the parameter
// blocks compute from the parameters was changed (each one changes the run
// that follows when it is taken as the image has it), restored into a new
// instance. As it was edited, the digest refuses it and the instance runs as
// one that never got the image; sealed again, as a host that means the edit
// would, its value is taken as given (as fmi2SetReal would take it) and the
// run goes on with it. The image as it was made restores bit for bit.
TEST_P(ForgedParameterValues, AreRefusedByTheDigestAndTakenAsGivenOnceResealed) {
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    u.start(k.type);
    steps(u, 0, r.before);
    ASSERT_FALSE(HasFailure());
    const double savedAt = r.before * r.h;
    const std::vector<double> states = u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX));
    const std::vector<fmi2ValueReference> auxiliaryReferences = referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, r.nW);
    const std::vector<double> auxiliaries = u.get(auxiliaryReferences);
    Bytes image = imageOf(u);
    ASSERT_FALSE(image.empty());
    const ImageArrays at = arraysOf(image, states, n);
    ASSERT_TRUE(at.found);
    const size_t w = at.auxiliaries;
    for (size_t i = 0; i < r.nW; ++i)
        ASSERT_EQ(valueAt(image, w + i * sizeof(double)), auxiliaries[i]) << "auxiliary " << i;

    LoadedUnit restored(k.unit, k.type, fmi2False);
    ASSERT_NE(restored.c, nullptr);
    if (k.auxiliary < 0) {
        ASSERT_EQ(restoreImage(restored, image), fmi2OK) << restored.host.dump();
        EXPECT_EQ(restored.get(auxiliaryReferences), auxiliaries);
        EXPECT_EQ(observed(restored), observed(u));
        // Co-Simulation starts its integrator afresh at a restored image;
        // Model Exchange steps on alike.
        if (k.type == fmi2CoSimulation) return;
        steps(u, savedAt, r.after);
        steps(restored, savedAt, r.after);
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(observed(restored), observed(u));
        return;
    }
    const size_t forgedAt = w + static_cast<size_t>(k.auxiliary) * sizeof(double);
    const double forged = 1.5 * valueAt(image, forgedAt) + 1;
    writeAt(image, forgedAt, forged);
    fmi2FMUstate loaded = nullptr;
    EXPECT_EQ(restored.fmi.fmi2DeSerializeFMUstate(restored.c, image.data(), image.size(), &loaded), fmi2Error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(restored.host.containsAll(fmi2Error, {kAlteredImage})) << restored.host.dump();
    // The refused image left the instance as it was: it runs as its twin,
    // which never got the image.
    LoadedUnit twin(k.unit, k.type, fmi2False);
    ASSERT_NE(twin.c, nullptr);
    for (LoadedUnit *v : {&twin, &restored}) {
        v->start(k.type);
        steps(*v, 0, r.before);
    }
    ASSERT_FALSE(HasFailure()) << restored.host.dump();
    EXPECT_EQ(observed(restored), observed(twin));

    resealFor(k.unit, image);
    LoadedUnit resealed(k.unit, k.type, fmi2False);
    ASSERT_NE(resealed.c, nullptr);
    ASSERT_EQ(restoreImage(resealed, image), fmi2OK) << resealed.host.dump();
    if (!k.namesNoTable) {
        EXPECT_EQ(resealed.get(auxiliaryReferences[static_cast<size_t>(k.auxiliary)]), forged);
        steps(resealed, savedAt, r.after);
        EXPECT_FALSE(HasFailure()) << resealed.host.dump();
        return;
    }
    // The model's error, where a call first evaluates the model; never a
    // table read as one of another kind.
    EXPECT_EQ(resealed.fmi.fmi2DoStep(resealed.c, savedAt, r.h, fmi2True), fmi2Discard);
    EXPECT_TRUE(resealed.host.containsAll(fmi2Error, {"The table "})) << resealed.host.dump();
}

const ForgedCase kForgedCases[] = {
    {"Vantrel_ME_Honest", "Vantrel", fmi2ModelExchange, -1},
    {"Vantrel_CS_Honest", "Vantrel", fmi2CoSimulation, -1},
    {"Korbisan2_CS_Honest", "Korbisan2", fmi2CoSimulation, -1},
    {"Vantrel_ME_W17", "Vantrel", fmi2ModelExchange, 17},
    {"Vantrel_ME_W52", "Vantrel", fmi2ModelExchange, 52},
    {"Vantrel_CS_W90", "Vantrel", fmi2CoSimulation, 90},
    {"Vantrel_CS_W91", "Vantrel", fmi2CoSimulation, 91},
    {"Korbisan2_CS_W81", "Korbisan2", fmi2CoSimulation, 81},
    {"Korbisan2_CS_W1315", "Korbisan2", fmi2CoSimulation, 1315},
    {"Korbisan2_CS_W1585", "Korbisan2", fmi2CoSimulation, 1585},
    {"Korbisan2_CS_W3467", "Korbisan2", fmi2CoSimulation, 3467},
    // Vantrel's pipe friction coefficient: only the initialisation computes
    // it, and the friction equation reads it at every evaluation after.
    {"Vantrel_ME_W121", "Vantrel", fmi2ModelExchange, 121},
    {"Vantrel_CS_W121", "Vantrel", fmi2CoSimulation, 121},
    // Korbisan2's table handles: an evaluation reads its tables through them.
    // Changed, the time table's names a 2-D table, the others no table.
    {"Korbisan2_CS_W82", "Korbisan2", fmi2CoSimulation, 82, true},
    {"Korbisan2_CS_W951", "Korbisan2", fmi2CoSimulation, 951, true},
    {"Korbisan2_CS_W2787", "Korbisan2", fmi2CoSimulation, 2787, true},
    // The last slopes of both pressure curves and the radiator's conductance,
    // which only the initial call computes.
    {"Korbisan2_CS_W1783", "Korbisan2", fmi2CoSimulation, 1783},
    {"Korbisan2_CS_W1784", "Korbisan2", fmi2CoSimulation, 1784},
    {"Korbisan2_CS_W2161", "Korbisan2", fmi2CoSimulation, 2161},
    {"Korbisan2_CS_W2162", "Korbisan2", fmi2CoSimulation, 2162},
    {"Korbisan2_CS_W492", "Korbisan2", fmi2CoSimulation, 492},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, ForgedParameterValues, ::testing::ValuesIn(kForgedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- an auxiliary only the initialisation computes, after a parameter set
// in initialisation mode ------------------------------------------------------

// An initial parameter of each unit, a value for it, and the auxiliary that
// only the initialisation computes from it: Vantrel's pipe friction
// coefficient from the nominal pressure drop, Korbisan2's radiator
// conductance from the radiator exponent.
struct InitialParameter {
    fmi2ValueReference vr;
    double value;
    size_t auxiliary;
};
InitialParameter initialParameterOf(const std::string &unit) {
    if (unit == "Vantrel") return {vantrel::pipe_dpNominal, 1.3, 121};
    return {korbisan2::rad_n, 1.3, 492};
}

class InitialParameterImage : public ForgedParameterValues {
protected:
    const InitialParameter p = initialParameterOf(k.unit);

    // As LoadedUnit::start, with the initial parameter set in initialisation
    // mode.
    void startWithInitialParameter(LoadedUnit &u) {
        const fmi2ValueReference vr = p.vr;
        const double value = p.value;
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (k.type == fmi2ModelExchange) u.toContinuousTime();
    }
};

// The auxiliary of a run whose initial parameter was set in initialisation
// mode follows the value set: an image of that run holds what the
// initialisation computed from it, restores (bit for bit) and runs on alike;
// with that auxiliary changed and the image sealed again, the changed value
// is taken as given.
TEST_P(InitialParameterImage, HoldsWhatTheInitialisationComputedFromTheValueSet) {
    const std::vector<fmi2ValueReference> auxiliaryReferences = referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, r.nW);
    LoadedUnit plain(k.unit, k.type, fmi2False);
    ASSERT_NE(plain.c, nullptr);
    plain.start(k.type);
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    startWithInitialParameter(u);
    steps(u, 0, r.before);
    ASSERT_FALSE(HasFailure());
    const std::vector<double> auxiliaries = u.get(auxiliaryReferences);
    ASSERT_NE(auxiliaries[p.auxiliary], plain.get(auxiliaryReferences[p.auxiliary]));
    Bytes image = imageOf(u);
    ASSERT_FALSE(image.empty());
    if (k.auxiliary >= 0) {
        const ImageArrays at = arraysOf(image, u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX)), n);
        ASSERT_TRUE(at.found);
        const size_t forged = at.auxiliaries + static_cast<size_t>(k.auxiliary) * sizeof(double);
        ASSERT_EQ(valueAt(image, forged), auxiliaries[static_cast<size_t>(k.auxiliary)]);
        writeAt(image, forged, 1.5 * valueAt(image, forged) + 1);
        resealFor(k.unit, image);
    }

    LoadedUnit restored(k.unit, k.type, fmi2False);
    ASSERT_NE(restored.c, nullptr);
    const fmi2Status status = restoreImage(restored, image);
    if (k.auxiliary >= 0) {
        ASSERT_EQ(status, fmi2OK) << restored.host.dump();
        EXPECT_EQ(restored.get(auxiliaryReferences[static_cast<size_t>(k.auxiliary)]),
                  1.5 * auxiliaries[static_cast<size_t>(k.auxiliary)] + 1);
        return;
    }
    ASSERT_EQ(status, fmi2OK) << restored.host.dump();
    EXPECT_EQ(restored.get(auxiliaryReferences), auxiliaries);
    EXPECT_EQ(observed(restored), observed(u));
    if (k.type == fmi2CoSimulation) return;
    const double savedAt = r.before * r.h;
    steps(u, savedAt, r.after);
    steps(restored, savedAt, r.after);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(observed(restored), observed(u));
}

const ForgedCase kInitialParameterCases[] = {
    {"Vantrel_ME_Honest", "Vantrel", fmi2ModelExchange, -1},
    {"Vantrel_CS_Honest", "Vantrel", fmi2CoSimulation, -1},
    {"Vantrel_ME_W121", "Vantrel", fmi2ModelExchange, 121},
    {"Vantrel_CS_W121", "Vantrel", fmi2CoSimulation, 121},
    {"Korbisan2_CS_Honest", "Korbisan2", fmi2CoSimulation, -1},
    {"Korbisan2_CS_W492", "Korbisan2", fmi2CoSimulation, 492},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, InitialParameterImage, ::testing::ValuesIn(kInitialParameterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- literal constants, forged in an image ------------------------------------

enum class Saved { InInitialisation, Running, Terminated };

struct ConstantCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    Saved saved;
    int auxiliary;   // the constant forged; -1: the image as it was made
    bool handle = false;     // a table object's handle, taken as given
    bool sameKind = false;   // the handle changed names another table of its kind
};

void PrintTo(const ConstantCase &k, std::ostream *os) { *os << k.name; }

class ForgedConstants : public ::testing::TestWithParam<ConstantCase> {
protected:
    const ConstantCase &k = GetParam();
    const ForgedRun r = forgedRunOf(k.unit);
    const UnitSizes n = sizesOf(k.unit);

    // Into initialisation mode; with `on` out of it and `r.before` steps on.
    void begin(LoadedUnit &u, bool on) {
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (on) goOn(u, 0);
    }
    // From initialisation mode (t0 = 0) or a running state at t0.
    void goOn(LoadedUnit &u, double t0) {
        if (t0 == 0) {
            ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
            if (k.type == fmi2ModelExchange) u.toContinuousTime();
        }
        if (k.type == fmi2CoSimulation) {
            for (int s = 0; s < r.before; ++s)
                ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t0 + s * r.h, r.h, fmi2True), fmi2OK) << u.host.dump();
        } else {
            stepAndSample(u.fmi, u.c, k.type, u.states(), u.eventIndicators(), t0, t0 + r.before * r.h, r.h / 10, {});
        }
    }
    std::vector<double> observed(LoadedUnit &u) {
        std::vector<double> values = u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX));
        for (auto [kind, level, count] : {std::tuple{KIND_OUTPUT, LEVEL_OUTPUT, n.nY},
                                          std::tuple{KIND_AUXILIARY, LEVEL_AUXILIARY, r.nW}}) {
            const std::vector<double> more = u.get(referencesOf(kind, level, count));
            values.insert(values.end(), more.begin(), more.end());
        }
        return values;
    }
};

// No evaluation stores a literal constant again after the initialisation's
// first: one changed in an image would be handed out, and read by the
// parameter blocks at the next parameter change, for the rest of the run.
// Such an image, sealed again after the change, is refused as it is read, in
// initialisation mode, while running and after the end. A table object's
// handle is a value the run computes, not a constant: changed, it is taken
// as given, and the run either reads the table of the same kind it names or
// ends at the first evaluation that reads it with the model's error naming
// the table id, never reading a table as one of another kind. The image as
// it was made restores and runs on as the instance that made it.
TEST_P(ForgedConstants, AreRefusedAsTheImageIsRead) {
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    begin(u, k.saved != Saved::InInitialisation);
    if (k.saved == Saved::Terminated) {
        ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump();
    }
    ASSERT_FALSE(HasFailure());
    const std::vector<double> auxiliaries = u.get(referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, r.nW));
    Bytes image = imageOf(u);
    ASSERT_FALSE(image.empty());
    const ImageArrays at = arraysOf(image, u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX)), n, true);
    ASSERT_TRUE(at.found);
    const size_t w = at.auxiliaries;
    for (size_t i = 0; i < r.nW; ++i)
        ASSERT_EQ(valueAt(image, w + i * sizeof(double)), auxiliaries[i]) << "auxiliary " << i;

    LoadedUnit restored(k.unit, k.type, fmi2False);
    ASSERT_NE(restored.c, nullptr);
    if (k.auxiliary >= 0) {
        const size_t forged = w + static_cast<size_t>(k.auxiliary) * sizeof(double);
        writeAt(image, forged, 1.5 * valueAt(image, forged) + 1);
        resealFor(k.unit, image);
        if (k.handle) {
            ASSERT_EQ(restoreImage(restored, image), fmi2OK) << restored.host.dump();
            EXPECT_EQ(restored.get(encodeReference(KIND_AUXILIARY, static_cast<uint32_t>(k.auxiliary),
                                                   LEVEL_AUXILIARY)),
                      valueAt(image, forged));
            if (k.saved == Saved::Terminated) return;
            // Co-Simulation: on from where the image was made, up to the first
            // call that does not answer fmi2OK.
            fmi2Status status = k.saved == Saved::InInitialisation
                                    ? restored.fmi.fmi2ExitInitializationMode(restored.c)
                                    : fmi2OK;
            const double t0 = k.saved == Saved::InInitialisation ? 0 : r.before * r.h;
            for (int s = 0; s < r.before && status == fmi2OK; ++s)
                status = restored.fmi.fmi2DoStep(restored.c, t0 + s * r.h, r.h, fmi2True);
            if (k.sameKind) {
                EXPECT_EQ(status, fmi2OK) << restored.host.dump();
                return;
            }
            EXPECT_EQ(status, fmi2Error);
            EXPECT_TRUE(restored.host.containsAll(fmi2Error, {"The table "})) << restored.host.dump();
            return;
        }
        fmi2FMUstate loaded = nullptr;
        EXPECT_EQ(restored.fmi.fmi2DeSerializeFMUstate(restored.c, image.data(), image.size(), &loaded), fmi2Error);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_TRUE(restored.host.containsAll(
            fmi2Error, {"fmi2DeSerializeFMUstate: image refused: auxiliary[" + std::to_string(k.auxiliary) +
                        "] differs from the constant the model stores there"}))
            << restored.host.dump();
        return;
    }
    ASSERT_EQ(restoreImage(restored, image), fmi2OK) << restored.host.dump();
    EXPECT_EQ(restored.get(referencesOf(KIND_AUXILIARY, LEVEL_AUXILIARY, r.nW)), auxiliaries);
    if (k.saved != Saved::InInitialisation) return;
    goOn(u, 0);
    goOn(restored, 0);
    ASSERT_FALSE(HasFailure()) << restored.host.dump();
    EXPECT_EQ(observed(restored), observed(u));
}

const ConstantCase kConstantCases[] = {
    {"Vantrel_CS_Initialisation_Honest", "Vantrel", fmi2CoSimulation, Saved::InInitialisation, -1},
    {"Vantrel_ME_Running_Honest", "Vantrel", fmi2ModelExchange, Saved::Running, -1},
    {"Vantrel_CS_Terminated_Honest", "Vantrel", fmi2CoSimulation, Saved::Terminated, -1},
    // pipe.V_flowLaminar's start value, which the parameter blocks read.
    {"Vantrel_CS_Initialisation_W117", "Vantrel", fmi2CoSimulation, Saved::InInitialisation, 117},
    {"Vantrel_ME_Running_W6", "Vantrel", fmi2ModelExchange, Saved::Running, 6},
    {"Vantrel_CS_Terminated_W94", "Vantrel", fmi2CoSimulation, Saved::Terminated, 94},
    {"Korbisan2_CS_Initialisation_Honest", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, -1},
    {"Korbisan2_CS_Running_Honest", "Korbisan2", fmi2CoSimulation, Saved::Running, -1},
    {"Korbisan2_CS_Terminated_Honest", "Korbisan2", fmi2CoSimulation, Saved::Terminated, -1},
    // A point of the sink pump's pressure curve, which the parameter blocks
    // extend.
    {"Korbisan2_CS_Initialisation_W1632", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, 1632},
    {"Korbisan2_CS_Running_W0", "Korbisan2", fmi2CoSimulation, Saved::Running, 0},
    // The density of a volume's medium, which part 5 stores.
    {"Korbisan2_CS_Running_W306", "Korbisan2", fmi2CoSimulation, Saved::Running, 306},
    // The last points of its pumps' pressure curves, which the pump
    // equations read beyond the curve's last point.
    {"Korbisan2_CS_Running_W1743", "Korbisan2", fmi2CoSimulation, Saved::Running, 1743},
    {"Korbisan2_CS_Running_W1754", "Korbisan2", fmi2CoSimulation, Saved::Running, 1754},
    {"Korbisan2_CS_Running_W2121", "Korbisan2", fmi2CoSimulation, Saved::Running, 2121},
    {"Korbisan2_CS_Terminated_W1632", "Korbisan2", fmi2CoSimulation, Saved::Terminated, 1632},
    // The handles of the table objects, which the initialisation gives
    // before initialisation mode begins: with one changed the run would read
    // another table, or end at the first evaluation.
    {"Korbisan2_CS_Initialisation_W82", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, 82, true},
    {"Korbisan2_CS_Initialisation_W951", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, 951, true},
    {"Korbisan2_CS_Initialisation_W2787", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, 2787, true},
    {"Korbisan2_CS_Terminated_W951", "Korbisan2", fmi2CoSimulation, Saved::Terminated, 951, true},
    // The condenser's performance map, which the run reads only while the
    // heat pump runs.
    {"Korbisan2_CS_Initialisation_W866", "Korbisan2", fmi2CoSimulation, Saved::InInitialisation, 866, true, true},
    {"Korbisan2_CS_Running_W866", "Korbisan2", fmi2CoSimulation, Saved::Running, 866, true, true},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, ForgedConstants, ::testing::ValuesIn(kConstantCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
