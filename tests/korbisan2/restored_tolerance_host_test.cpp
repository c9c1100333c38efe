// A state carries its run's tolerance, and CVODE continues a restored state
// at it whatever the receiving instance was set up or initialised with: an
// image written at 1e-8 and restored into an instance initialised at 1e-3,
// or without a tolerance (a host's default, the unit's 1e-5), or only set
// up, or after fmi2Reset, continues bit for bit as the saving instance does
// from the same state; so does a state from memory restored after the
// saving instance was reset and initialised at another tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

constexpr double kSavedTolerance = 1e-8;

enum class Receiver {
    InitialisedLoosely,       // set up at 1e-3 and run a little
    InitialisedWithoutTolerance,
    OnlySetUp,                // set up at 1e-3, nothing more
    OnlyInstantiated,
    ResetAfterALooseRun,      // run at 1e-3, then fmi2Reset
    SavingInstanceReset,      // the saving instance itself, reset and initialised at 1e-3 (its state from memory)
};

struct ToleranceCase {
    const char *unit;
    double saveAt;     // the saving run steps to here, in steps of `step`
    double step;
    double runOn;      // and both go on this long after the restore
    Receiver receiver;
};

void PrintTo(const ToleranceCase &k, std::ostream *os) { *os << k.unit << " receiver " << static_cast<int>(k.receiver); }

std::vector<fmi2ValueReference> statesAndOutputs(const LoadedUnit &u) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < u.states(); ++i) refs.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    const uint32_t outputs = u.name == "Vantrel" ? 3 : 1;
    for (uint32_t i = 0; i < outputs; ++i) refs.push_back(encodeReference(KIND_OUTPUT, i, LEVEL_OUTPUT));
    return refs;
}

void setUp(LoadedUnit &u, bool toleranceDefined, double tolerance) {
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, toleranceDefined, tolerance, 0, fmi2False, 0), fmi2OK) << u.host.dump();
}

void initialise(LoadedUnit &u) {
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
}

// Steps from t to `end` in steps of h; the time reached.
double stepTo(LoadedUnit &u, double t, double end, double h) {
    while (t < end) {
        const double step = std::fmin(h, end - t);
        EXPECT_EQ(u.fmi.fmi2DoStep(u.c, t, step, fmi2True), fmi2OK) << u.host.dump();
        t += step;
    }
    return t;
}

// The receiver as the case makes it, ready to take a state.
void prepareReceiver(LoadedUnit &u, Receiver receiver) {
    switch (receiver) {
    case Receiver::InitialisedLoosely:
        setUp(u, true, 1e-3);
        initialise(u);
        stepTo(u, 0, 0.2, 0.1);
        break;
    case Receiver::InitialisedWithoutTolerance:
        setUp(u, false, 0);
        initialise(u);
        break;
    case Receiver::OnlySetUp: setUp(u, true, 1e-3); break;
    case Receiver::OnlyInstantiated: break;
    case Receiver::ResetAfterALooseRun:
        setUp(u, true, 1e-3);
        initialise(u);
        stepTo(u, 0, 0.2, 0.1);
        ASSERT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << u.host.dump();
        break;
    case Receiver::SavingInstanceReset:
        ASSERT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << u.host.dump();
        setUp(u, true, 1e-3);
        initialise(u);
        break;
    }
}

class RestoredTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(RestoredTolerance, IsTheSavedRunsWhateverTheReceiver) {
    const ToleranceCase &k = GetParam();
    LoadedUnit saving(k.unit, fmi2CoSimulation, fmi2False);
    setUp(saving, true, kSavedTolerance);
    initialise(saving);
    const double t = stepTo(saving, 0, k.saveAt, k.step);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(saving.fmi.fmi2GetFMUstate(saving.c, &state), fmi2OK) << saving.host.dump();
    size_t size = 0;
    ASSERT_EQ(saving.fmi.fmi2SerializedFMUstateSize(saving.c, state, &size), fmi2OK) << saving.host.dump();
    std::vector<fmi2Byte> image(size);
    ASSERT_EQ(saving.fmi.fmi2SerializeFMUstate(saving.c, state, image.data(), size), fmi2OK) << saving.host.dump();
    // The saving instance's own continuation from the state: a restore
    // restarts CVODE, as it does in every receiver.
    stepTo(saving, t, t + k.runOn, k.step);
    ASSERT_EQ(saving.fmi.fmi2SetFMUstate(saving.c, state), fmi2OK) << saving.host.dump();
    stepTo(saving, t, t + k.runOn, k.step);
    const std::vector<fmi2ValueReference> refs = statesAndOutputs(saving);
    const std::vector<double> expected = saving.get(refs);

    if (k.receiver == Receiver::SavingInstanceReset) {
        prepareReceiver(saving, k.receiver);
        ASSERT_EQ(saving.fmi.fmi2SetFMUstate(saving.c, state), fmi2OK) << saving.host.dump();
        stepTo(saving, t, t + k.runOn, k.step);
        EXPECT_EQ(saving.get(refs), expected);
        return;
    }
    ASSERT_EQ(saving.fmi.fmi2FreeFMUstate(saving.c, &state), fmi2OK);
    LoadedUnit u(k.unit, fmi2CoSimulation, fmi2False);
    prepareReceiver(u, k.receiver);
    if (HasFatalFailure()) return;
    fmi2FMUstate read = nullptr;
    ASSERT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), size, &read), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, read), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &read), fmi2OK);
    stepTo(u, t, t + k.runOn, k.step);
    EXPECT_EQ(u.get(refs), expected);
}

std::string caseName(const ::testing::TestParamInfo<ToleranceCase> &info) {
    const char *receivers[] = {"InitialisedAt1e3",    "InitialisedWithoutTolerance", "OnlySetUpAt1e3",
                               "OnlyInstantiated",    "ResetAfterARunAt1e3",         "SavingInstanceResetTo1e3"};
    return std::string(info.param.unit) + "_" + receivers[static_cast<int>(info.param.receiver)];
}

std::vector<ToleranceCase> toleranceCases() {
    std::vector<ToleranceCase> cases;
    for (Receiver r : {Receiver::InitialisedLoosely, Receiver::InitialisedWithoutTolerance, Receiver::OnlySetUp,
                       Receiver::OnlyInstantiated, Receiver::ResetAfterALooseRun, Receiver::SavingInstanceReset})
        cases.push_back({"Vantrel", 0.5, 0.1, 1.0, r});
    // The heat pump at its morning start (a switch within the minute).
    for (Receiver r : {Receiver::InitialisedWithoutTolerance, Receiver::SavingInstanceReset})
        cases.push_back({"Korbisan2", 240, 60, 120, r});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothUnits, RestoredTolerance, ::testing::ValuesIn(toleranceCases()), caseName);

}  // namespace
