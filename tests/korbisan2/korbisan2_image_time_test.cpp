// Images of a heat-pump Co-Simulation run whose values that follow from the
// time were changed before the image was made (so that it carries a true
// seal, as an image a host edited and sealed again): the time table's next
// event, the calendar's counters, the times of past switches, the host's
// input ramp and the count of parameter changes. A restore compares none of
// them with the time: each is taken as given, and the run goes on with it.
// The honest image continues bit for bit as the state restored from memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fmi/saved_state.h"
#include "korbisan2_static_instance.h"
#include "korbisan2_variables.h"

namespace {

using korbisan2test::StaticInstance;
using Forgery = std::function<void(SavedState *)>;

// 8 h 10 min: in the time table's second row (4,000 W from 8 h to 18 h),
// whose next event is 18 h.
constexpr int kSteps = 49;
constexpr double kStep = 600, kSavedAt = kSteps * kStep;
// The host's ramp of the outdoor temperature, set at the saving point.
constexpr double kSlope = 1e-3;

// The instance that saved the state, kept for every case: its state, saved
// at kSavedAt after the ramp was set, is forged and imaged.
struct Donor {
    StaticInstance u{"donor"};
    fmi2FMUstate saved = nullptr;
    Donor() {
        const fmi2ValueReference outdoor = korbisan2::TDryBul;
        const double cold = 268.15;
        EXPECT_EQ(fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
        EXPECT_EQ(fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        EXPECT_EQ(fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        for (int step = 0; step < kSteps; ++step)
            EXPECT_EQ(fmi2DoStep(u.c, step * kStep, kStep, fmi2True), fmi2OK) << u.host.dump();
        const fmi2Integer order = 1;
        EXPECT_EQ(fmi2SetRealInputDerivatives(u.c, &outdoor, 1, &order, &kSlope), fmi2OK) << u.host.dump();
        EXPECT_EQ(fmi2GetFMUstate(u.c, &saved), fmi2OK);
    }
    ~Donor() { fmi2FreeFMUstate(u.c, &saved); }
    // The image of the saved state as `forge` changed it; the state itself
    // stays as saved.
    std::vector<char> image(const Forgery &forge) {
        fmi2FMUstate copy = nullptr;
        EXPECT_EQ(fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
        EXPECT_EQ(fmi2GetFMUstate(u.c, &copy), fmi2OK);
        if (copy == nullptr) return {};
        forge(static_cast<SavedState *>(copy));
        size_t size = 0;
        EXPECT_EQ(fmi2SerializedFMUstateSize(u.c, copy, &size), fmi2OK);
        std::vector<char> bytes(size);
        EXPECT_EQ(fmi2SerializeFMUstate(u.c, copy, bytes.data(), size), fmi2OK);
        EXPECT_EQ(fmi2FreeFMUstate(u.c, &copy), fmi2OK);
        return bytes;
    }
};

struct TimeCase {
    const char *name;
    Forgery forge;
    int field;             // the auxiliary forged, or -1
    double honest;   // its value in the honest state (NaN: not fixed by the time)
};

void PrintTo(const TimeCase &k, std::ostream *os) { *os << k.name; }

Forgery setAuxiliary(int i, double v) {
    return [=](SavedState *s) { s->W[i] = v; };
}

const double kAny = std::numeric_limits<double>::quiet_NaN();

// Local time 2017-01-01 08:10, a Sunday (week day 7), day 17,167 since the
// epoch, year index 8 of the calendar's years from 2009.
const TimeCase kCases[] = {
    {"honest", [](SavedState *) {}, -1, kAny},
    // The next event far off: the table read 0 W until 18 h.
    {"tableEventFar", setAuxiliary(84, 1e20), 84, 64800},
    {"tableEventPast", setAuxiliary(84, 28800), 84, 64800},
    {"clauseEventPast", setAuxiliary(83, 28800), 83, 64800},
    // The calendar as an image of another time holds it.
    {"hour", setAuxiliary(3318, 1), 3318, 8},
    {"month", setAuxiliary(3316, 2), 3316, 1},
    {"monthStart", setAuxiliary(3383, 1483228800 + 86400), 3383, 1483228800},
    {"year", setAuxiliary(3315, 2018), 3315, 2017},
    {"yearIndex", setAuxiliary(3382, 9), 3382, 8},
    {"dayOfMonth", setAuxiliary(3317, 2), 3317, 1},
    {"days", setAuxiliary(3381, 17166), 3381, 17167},
    {"weekDay", setAuxiliary(3320, 1), 3320, 7},
    // Switch times after the state's time, and at it as a switch at the
    // saving point holds it.
    {"switchOnAfterTime", setAuxiliary(2837, kSavedAt + kStep), 2837, kAny},
    {"switchOffFar", setAuxiliary(2832, 1e20), 2832, kAny},
    {"switchOffAtTime", setAuxiliary(2832, kSavedAt), 2832, kAny},
    // The ramp: every honest state has its base at the input and its start
    // at the time.
    {"rampBase", [](SavedState *s) { s->inputBase[0] += 10; }, -1, kAny},
    {"rampStartBefore", [](SavedState *s) { s->inputTime -= 600; }, -1, kAny},
    {"rampStartAfter", [](SavedState *s) { s->inputTime += 600; }, -1, kAny},
    {"inputUnderRamp", [](SavedState *s) { s->U[0] += 10; }, -1, kAny},
    // A parameter change counted with nothing set since the last evaluation,
    // and with a value set (as a string parameter set to its own text leaves
    // it).
    {"parameterChangeCount", [](SavedState *s) { s->IUSER[IUSER_PARAMETER_CHANGES] += 1; }, -1, kAny},
    {"parameterChangeCountAfterSet",
     [](SavedState *s) {
         s->IUSER[IUSER_PARAMETER_CHANGES] += 1;
         s->valuesSet = 1;
     },
     -1, kAny},
};

// The donor is made for the first case and freed after the last, before the
// program's own static storage (the model's) goes.
class ImageTime : public ::testing::TestWithParam<TimeCase> {
protected:
    static Donor &donor() {
        if (!kept) kept = std::make_unique<Donor>();
        return *kept;
    }
    static void TearDownTestSuite() { kept.reset(); }
    static std::unique_ptr<Donor> kept;
};
std::unique_ptr<Donor> ImageTime::kept;

TEST_P(ImageTime, ChangedValueIsTakenAsGiven) {
    const TimeCase &k = GetParam();
    Donor &d = donor();
    ASSERT_FALSE(::testing::Test::HasFailure()) << d.u.host.dump();
    const auto *saved = static_cast<const SavedState *>(d.saved);
    ASSERT_EQ(saved->time, kSavedAt);
    ASSERT_EQ(saved->inputDerivativesSet, 1);
    if (k.field >= 0 && !std::isnan(k.honest)) {
        EXPECT_EQ(saved->W[k.field], k.honest);
    }
    // The switches came before the saving point.
    EXPECT_LE(saved->W[2837], kSavedAt);
    EXPECT_LT(saved->W[2832], kSavedAt);
    const std::vector<char> image = d.image(k.forge);
    ASSERT_FALSE(image.empty());

    StaticInstance fresh("fresh");
    ASSERT_NE(fresh.c, nullptr);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &state), fmi2OK) << fresh.host.dump();
    fresh.host.clear();
    const fmi2Status restored = fmi2SetFMUstate(fresh.c, state);
    ASSERT_EQ(restored, fmi2OK) << fresh.host.dump();
    EXPECT_FALSE(fresh.host.containsAll(fmi2Error, {""})) << "an fmi2OK restore says no error\n" << fresh.host.dump();
    // Every value as the image has it, the changed one too.
    const auto *loaded = static_cast<const SavedState *>(state);
    if (k.field >= 0) {
        EXPECT_NE(loaded->W[k.field], saved->W[k.field]);
    }
    EXPECT_EQ(std::memcmp(fresh.c->W, loaded->W, fresh.c->nW * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(fresh.c->IUSER, loaded->IUSER, IUSER_SIZE * sizeof(int32_t)), 0);
    EXPECT_EQ(fresh.c->U[0], loaded->U[0]);
    EXPECT_EQ(fresh.c->inputBase[0], loaded->inputBase[0]);
    EXPECT_EQ(fresh.c->inputTime, loaded->inputTime);
    EXPECT_EQ(fmi2FreeFMUstate(fresh.c, &state), fmi2OK);
    // The run goes on with them; the honest image as its state restored from
    // memory.
    ASSERT_EQ(fmi2SetFMUstate(d.u.c, d.saved), fmi2OK) << d.u.host.dump();
    for (int step = kSteps; step < kSteps + 3; ++step) {
        ASSERT_EQ(fmi2DoStep(fresh.c, step * kStep, kStep, fmi2True), fmi2OK) << fresh.host.dump();
        ASSERT_EQ(fmi2DoStep(d.u.c, step * kStep, kStep, fmi2True), fmi2OK) << d.u.host.dump();
        if (std::string(k.name) != "honest") continue;
        ASSERT_EQ(std::memcmp(fresh.c->X, d.u.c->X, fresh.c->nX * sizeof(double)), 0) << "step " << step;
        ASSERT_EQ(std::memcmp(fresh.c->W, d.u.c->W, fresh.c->nW * sizeof(double)), 0) << "step " << step;
        ASSERT_EQ(fresh.c->U[0], d.u.c->U[0]) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(CoSimulationAt8h10, ImageTime, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A run started before 0 holds the switch times' start value 0 until its
// first switch, after its time: its image restores.
TEST(ImageTimeBeforeZero, SwitchTimesBeforeTheFirstSwitchRestore) {
    StaticInstance u("early"), fresh("fresh");
    ASSERT_TRUE(u.c && fresh.c);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    ASSERT_EQ(fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(u.c, 0, 0, -7200, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(fmi2DoStep(u.c, -7200, 600, fmi2True), fmi2OK) << u.host.dump();
    ASSERT_GT(u.c->W[2837], u.c->time);
    ASSERT_GT(u.c->W[2832], u.c->time);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(u.c, &saved), fmi2OK);
    size_t size = 0;
    ASSERT_EQ(fmi2SerializedFMUstateSize(u.c, saved, &size), fmi2OK);
    std::vector<char> image(size);
    ASSERT_EQ(fmi2SerializeFMUstate(u.c, saved, image.data(), size), fmi2OK);
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &loaded), fmi2OK) << fresh.host.dump();
    EXPECT_EQ(fmi2SetFMUstate(fresh.c, loaded), fmi2OK) << fresh.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(fresh.c, &loaded), fmi2OK);
    // A restore starts CVODE again: the image goes on as the state restored
    // from memory.
    ASSERT_EQ(fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
    EXPECT_EQ(fmi2FreeFMUstate(u.c, &saved), fmi2OK);
    for (int step = 1; step < 4; ++step) {
        ASSERT_EQ(fmi2DoStep(u.c, -7200 + step * 600.0, 600, fmi2True), fmi2OK) << u.host.dump();
        ASSERT_EQ(fmi2DoStep(fresh.c, -7200 + step * 600.0, 600, fmi2True), fmi2OK) << fresh.host.dump();
        ASSERT_EQ(std::memcmp(u.c->X, fresh.c->X, u.c->nX * sizeof(double)), 0) << "step " << step;
    }
}

}  // namespace
