// Images of a running heat-pump instance whose fields hold what no running
// instance can: each is refused naming the field, and the undamaged image of
// the same state restores. Several of them made the next step loop (a sample
// start or a time scale far out, a delay line of huge values) or end the
// instance (a time event behind the time).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "damaged_ring_image.h"
#include "korbisan2_static_instance.h"
#include "korbisan2_variables.h"
#include "fmi/saved_state.h"
#include "solvers/delay_buffers.h"

namespace {

using korbisan2test::StaticInstance;
using Damage = std::function<void(SavedState *)>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct ImageCase {
    const char *name;
    Damage damage;
    const char *fault;
};

void PrintTo(const ImageCase &k, std::ostream *os) { *os << k.name; }

DelayBuffer &firstDelay(SavedState *state) {
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(state->modelData, &buffers, &count);
    return buffers[0];
}

const char *const kSampleStart = "auxiliary[3384] (a sample's start time) lies outside -1e12..1e12";
const char *const kTimeEvent = "DUSER[NEXT_TIME_EVENT] lies before time";
const char *const kDelayValue = "a delay buffer value is not a number between -1e60 and 1e60";

const ImageCase kCases[] = {
    {"inputInfinite", [](SavedState *s) { s->U[0] = kInf; }, "input[0] is not a finite number"},
    {"inputMinusInfinite", [](SavedState *s) { s->U[0] = -kInf; }, "input[0] is not a finite number"},
    {"timeEventMinusOne", [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = -1; }, kTimeEvent},
    {"timeEventZero", [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = 0; }, kTimeEvent},
    {"timeEventFarBack", [](SavedState *s) { s->DUSER[DUSER_NEXT_TIME_EVENT] = -1e300; }, kTimeEvent},
    {"auxiliaryNaN", [](SavedState *s) { s->W[100] = kNaN; }, "auxiliary[100] is not a number"},
    {"indicatorNaN", [](SavedState *s) { s->Z[3] = kNaN; }, "event indicator[3] is not a finite number"},
    // A relation not evaluated between events keeps its indicator: an
    // infinite one would fail every later evaluation of the indicators.
    {"indicatorInfinite", [](SavedState *s) { s->Z[1] = kInf; }, "event indicator[1] is not a finite number"},
    {"timeScale", [](SavedState *s) { s->DUSER[DUSER_TIME_SCALE] = 1e300; },
     "DUSER[TIME_SCALE] lies outside 0..1e12"},
    {"sampleStartMinusInfinite", [](SavedState *s) { s->W[3384] = -kInf; }, kSampleStart},
    {"sampleStartFarBack", [](SavedState *s) { s->W[3384] = -1e300; }, kSampleStart},
    {"delayValueInfinite", [](SavedState *s) { setNewestDelayValue(firstDelay(s), kInf); }, kDelayValue},
    {"delayValueHuge", [](SavedState *s) { setNewestDelayValue(firstDelay(s), 1e300); }, kDelayValue},
};

// A running instance at 268.15 K after `steps` steps of `stepSize` s.
void startAndRun(StaticInstance &u, int steps, double stepSize = 600) {
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    ASSERT_EQ(fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    for (int step = 0; step < steps; ++step) ASSERT_EQ(fmi2DoStep(u.c, step * stepSize, stepSize, fmi2True), fmi2OK);
}

// The image of the component's state after `damage` has changed the saved
// state.
std::vector<char> damagedImage(fmi2Component c, const Damage &damage) {
    fmi2FMUstate saved = nullptr;
    EXPECT_EQ(fmi2GetFMUstate(c, &saved), fmi2OK);
    if (saved == nullptr) return {};
    std::vector<char> bytes = damagedStateImage(c, saved, damage);
    EXPECT_EQ(fmi2FreeFMUstate(c, &saved), fmi2OK);
    return bytes;
}

class Korbisan2Image : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Korbisan2Image, IsRefusedNamingTheField) {
    const ImageCase &k = GetParam();
    StaticInstance u("images");
    ASSERT_NE(u.c, nullptr);
    startAndRun(u, 5, 60);

    const std::vector<char> damaged = damagedImage(u.c, k.damage);
    fmi2FMUstate state = nullptr;
    u.host.clear();
    EXPECT_EQ(fmi2DeSerializeFMUstate(u.c, damaged.data(), damaged.size(), &state), fmi2Error);
    EXPECT_EQ(state, nullptr);
    EXPECT_TRUE(u.host.has(std::string("fmi2DeSerializeFMUstate: image refused: ") + k.fault, fmi2Error))
        << u.host.dump();
    // The same state undamaged restores, and the run goes on.
    const std::vector<char> good = damagedImage(u.c, [](SavedState *) {});
    ASSERT_EQ(fmi2DeSerializeFMUstate(u.c, good.data(), good.size(), &state), fmi2OK) << u.host.dump();
    EXPECT_EQ(fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    EXPECT_EQ(fmi2DoStep(u.c, 300, 60, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(u.c, &state), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(CorruptedFields, Korbisan2Image, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- states whose table objects cannot be built -----------------------------------


// The image of the instance's state with one parameter that its table objects
// are built from (and the parameter itself) changed.
std::vector<char> imageWithBuildParameter(StaticInstance &donor, int index, double value) {
    return damagedImage(donor.c, [&](SavedState *state) {
        state->DP[index] = value;
        state->builtDP[index] = value;
    });
}

struct UnbuildableCase {
    const char *name;
    int index;
    double value;
};

void PrintTo(const UnbuildableCase &k, std::ostream *os) { *os << k.name; }

// The time table's last time before its first, and two values an image fuzz
// found (a pump curve's flow, a filter's nominal input).
const UnbuildableCase kUnbuildable[] = {
    {"tableLastTimeNegative", 13, -1},
    {"pumpCurveFlowHuge", 54, std::numeric_limits<double>::max()},
    {"filterNominalSubnormal", 486, 1e-310},
};

class UnbuildableState : public ::testing::TestWithParam<UnbuildableCase> {};

// Restored into a healthy running instance, such a state is refused, and the
// instance runs on bit for bit as a twin that was never given it.
TEST_P(UnbuildableState, IsRefusedAndTheInstanceRunsOnAsBefore) {
    const UnbuildableCase &k = GetParam();
    StaticInstance healthy("healthy"), twin("twin"), donor("donor");
    ASSERT_TRUE(healthy.c && twin.c && donor.c);
    startAndRun(healthy, 6);
    startAndRun(twin, 6);
    startAndRun(donor, 3);
    const std::vector<char> image = imageWithBuildParameter(donor, k.index, k.value);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(healthy.c, image.data(), image.size(), &state), fmi2OK) << healthy.host.dump();
    healthy.host.clear();
    EXPECT_EQ(fmi2SetFMUstate(healthy.c, state), fmi2Error);
    EXPECT_TRUE(healthy.host.containsAll(fmi2Error, {"fmi2SetFMUstate: the table objects of the state could not be built"}))
        << healthy.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(healthy.c, &state), fmi2OK);
    for (int step = 6; step < 18; ++step) {
        ASSERT_EQ(fmi2DoStep(healthy.c, step * 600.0, 600, fmi2True), fmi2OK) << healthy.host.dump();
        ASSERT_EQ(fmi2DoStep(twin.c, step * 600.0, 600, fmi2True), fmi2OK);
        ASSERT_EQ(healthy.c->time, twin.c->time);
        ASSERT_EQ(std::memcmp(healthy.c->X, twin.c->X, healthy.c->nX * sizeof(double)), 0) << "step " << step;
        ASSERT_EQ(std::memcmp(healthy.c->W, twin.c->W, healthy.c->nW * sizeof(double)), 0) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(BuildParameters, UnbuildableState, ::testing::ValuesIn(kUnbuildable),
                         [](const auto &info) { return std::string(info.param.name); });

// The table's last time set below its first after the initialisation: the
// setter refuses it (the table objects cannot be built from it). A state
// whose parameters hold such a time beside those its run built the table
// from (as a run whose table did not follow its parameters left them) restores from
// the latter, and the donor's own run continues it.
TEST(UnbuildableState, TableTimeChangedAfterInitialisationStillRestores) {
    StaticInstance donor("donor"), healthy("healthy");
    ASSERT_TRUE(donor.c && healthy.c);
    startAndRun(donor, 3);
    startAndRun(healthy, 6);
    const fmi2ValueReference lastTime = korbisan2::timTab_table_3_1;
    const double negative = -1;
    EXPECT_EQ(fmi2SetReal(donor.c, &lastTime, 1, &negative), fmi2Error);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(donor.c, &saved), fmi2OK);
    static_cast<SavedState *>(saved)->DP[referenceIndex(lastTime)] = negative;
    size_t size = 0;
    ASSERT_EQ(fmi2SerializedFMUstateSize(donor.c, saved, &size), fmi2OK);
    std::vector<char> image(size);
    ASSERT_EQ(fmi2SerializeFMUstate(donor.c, saved, image.data(), size), fmi2OK);
    ASSERT_EQ(fmi2SetFMUstate(donor.c, saved), fmi2OK) << donor.host.dump();
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(healthy.c, image.data(), image.size(), &restored), fmi2OK);
    ASSERT_EQ(fmi2SetFMUstate(healthy.c, restored), fmi2OK) << healthy.host.dump();
    for (int step = 3; step < 9; ++step) {
        ASSERT_EQ(fmi2DoStep(donor.c, step * 600.0, 600, fmi2True), fmi2OK) << donor.host.dump();
        ASSERT_EQ(fmi2DoStep(healthy.c, step * 600.0, 600, fmi2True), fmi2OK) << healthy.host.dump();
        ASSERT_EQ(std::memcmp(healthy.c->X, donor.c->X, healthy.c->nX * sizeof(double)), 0) << "step " << step;
    }
    EXPECT_EQ(fmi2FreeFMUstate(donor.c, &saved), fmi2OK);
}

// ---- computed values forged in a Model Exchange image ------------------------------

// An image whose derivatives were forged (not finite) restores, and the unit
// hands out what the restored states give, as after a restore of the true
// image; so do the event indicators, which are evaluated again.
TEST(Korbisan2ForgedImage, ComputedValuesAreComputedAgain) {
    FmiHost host;
    auto *c = static_cast<FmuInstance *>(
        fmi2Instantiate("me", fmi2ModelExchange, modelDescriptor.guid, nullptr, host.callbacks(), 0, 0));
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    ASSERT_EQ(fmi2SetReal(c, &outdoor, 1, &cold), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    fmi2EventInfo info{};
    do ASSERT_EQ(fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
    while (info.newDiscreteStatesNeeded);
    ASSERT_EQ(fmi2EnterContinuousTimeMode(c), fmi2OK);
    ASSERT_EQ(fmi2SetTime(c, 1), fmi2OK);
    const size_t nx = c->nX, nz = c->nZ;
    std::vector<double> values(nx + nz);
    ASSERT_EQ(fmi2GetDerivatives(c, values.data(), nx), fmi2OK);
    ASSERT_EQ(fmi2GetEventIndicators(c, values.data() + nx, nz), fmi2OK);
    auto restored = [&](const std::vector<char> &bytes) {
        fmi2FMUstate state = nullptr;
        EXPECT_EQ(fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), &state), fmi2OK) << host.dump();
        EXPECT_EQ(fmi2SetFMUstate(c, state), fmi2OK) << host.dump();
        EXPECT_EQ(fmi2FreeFMUstate(c, &state), fmi2OK);
        std::vector<double> given(nx + nz, -12345);
        EXPECT_EQ(fmi2GetDerivatives(c, given.data(), nx), fmi2OK) << host.dump();
        EXPECT_EQ(fmi2GetEventIndicators(c, given.data() + nx, nz), fmi2OK) << host.dump();
        return given;
    };
    const std::vector<double> expected = restored(damagedImage(c, [](SavedState *) {}));
    const std::vector<std::pair<const char *, Damage>> forgeries = {
        {"derivative NaN", [](SavedState *s) { s->F[2] = kNaN; }},
        {"derivative infinite", [](SavedState *s) { s->F[0] = kInf; }},
        {"derivative forged", [](SavedState *s) { s->F[5] = 1e5; }},
    };
    for (const auto &[name, damage] : forgeries) {
        SCOPED_TRACE(name);
        const std::vector<char> forged = damagedImage(c, damage);
        EXPECT_EQ(restored(forged), expected);
    }
    fmi2FreeInstance(c);
}

// ---- honest images at every communication point -----------------------------------

// Each image of the running instance restores. At some points (1,380 s is
// one) CVODE had stepped past the point before, so it reached this one by
// interpolation and the model block's time lags the instance's: such an
// image was once refused. An
// image restored into a new instance runs on bit for bit as the same state
// restored from memory.
TEST(Korbisan2HonestImage, RestoresAtEveryCommunicationPointAndRunsAsFromMemory) {
    StaticInstance u("honest"), fresh("fresh");
    ASSERT_TRUE(u.c && fresh.c);
    startAndRun(u, 0, 60);
    const int keptStep = 23;
    std::vector<char> keptImage;
    fmi2FMUstate kept = nullptr;
    for (int step = 0; step < 40; ++step) {
        ASSERT_EQ(fmi2DoStep(u.c, step * 60.0, 60, fmi2True), fmi2OK) << u.host.dump();
        const std::vector<char> image = damagedImage(u.c, [](SavedState *) {});
        fmi2FMUstate state = nullptr;
        EXPECT_EQ(fmi2DeSerializeFMUstate(u.c, image.data(), image.size(), &state), fmi2OK)
            << "t = " << (step + 1) * 60 << "\n" << u.host.dump();
        EXPECT_EQ(fmi2FreeFMUstate(u.c, &state), fmi2OK);
        if (step + 1 == keptStep) {
            keptImage = image;
            ASSERT_EQ(fmi2GetFMUstate(u.c, &kept), fmi2OK);
        }
    }
    ASSERT_FALSE(keptImage.empty());
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(fresh.c, keptImage.data(), keptImage.size(), &state), fmi2OK)
        << fresh.host.dump();
    ASSERT_EQ(fmi2SetFMUstate(fresh.c, state), fmi2OK) << fresh.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(fresh.c, &state), fmi2OK);
    ASSERT_EQ(fmi2SetFMUstate(u.c, kept), fmi2OK) << u.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(u.c, &kept), fmi2OK);
    for (int step = keptStep; step < keptStep + 5; ++step) {
        ASSERT_EQ(fmi2DoStep(u.c, step * 60.0, 60, fmi2True), fmi2OK) << u.host.dump();
        ASSERT_EQ(fmi2DoStep(fresh.c, step * 60.0, 60, fmi2True), fmi2OK) << fresh.host.dump();
        ASSERT_EQ(std::memcmp(u.c->X, fresh.c->X, u.c->nX * sizeof(double)), 0) << "step " << step;
        ASSERT_EQ(std::memcmp(u.c->W, fresh.c->W, u.c->nW * sizeof(double)), 0) << "step " << step;
    }
}

}  // namespace
