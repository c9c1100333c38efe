// A saved state is the whole run it was taken from: restored into the same
// instance after the host changed it, or from its image into a new instance,
// it runs on bit for bit as the state restored right after it was saved,
// with the input derivatives (set before initialisation or during the run),
// the inputs, the tunable parameters and the outputs kept for the output
// derivatives all as they were when it was saved. A restore re-initialises
// CVODE at the restored time, so restored runs are compared with restored
// runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

// What the saved state carries beyond the run's own values: an input
// derivative set before initialisation, one set during the run, an input
// set, or a tunable parameter set.
enum class Carried { DerivativeBeforeInit, DerivativeDuringRun, Input, Parameter };
// Where it is restored: into the instance that saved it, after the host
// changed what the state carries; or from its image into a new instance,
// whose host set other values first.
enum class Where { SameInstance, ImageIntoNewInstance };

struct CarriedCase {
    const char *name;
    const char *unit;
    Carried carried;
    Where where;
};

void PrintTo(const CarriedCase &k, std::ostream *os) { *os << k.name; }

const fmi2Integer kFirstOrder = 1;

struct UnitRun {
    fmi2ValueReference parameter;   // tunable
    double parameterValue;          // its start value
    double h;                       // communication step
    int steps;                      // from the saving point on
    double savedAt;                 // where a state saved during the run is saved
    std::vector<fmi2ValueReference> observed;
};

std::vector<fmi2ValueReference> statesOf(size_t n) {
    std::vector<fmi2ValueReference> states;
    for (size_t i = 0; i < n; ++i) states.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    return states;
}

UnitRun runOf(const std::string &unit) {
    if (unit == "Korbisan2") {
        std::vector<fmi2ValueReference> observed = statesOf(korbisan2::kStateCount);
        observed.push_back(korbisan2::TDryBul);
        observed.push_back(korbisan2::Pel);
        // A step of 600 s carries an input ramp of 0.001 K/s by 0.6 K.
        return {korbisan2::heaCap_C, 96576, 600.0, 3, 600.0, observed};
    }
    std::vector<fmi2ValueReference> observed = statesOf(vantrel::kStateCount);
    for (fmi2ValueReference y : {vantrel::dTCapacitorAmbient, vantrel::dTCapacitorPipe, vantrel::dTPipe})
        observed.push_back(y);
    return {vantrel::heatFlow_Q_flow, 10.0, 0.01, 50, 0.2, observed};
}

class SavedRun : public ::testing::TestWithParam<CarriedCase> {
protected:
    UnitRun r = runOf(GetParam().unit);

    void setReal(LoadedUnit &u, fmi2ValueReference vr, double value) {
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK) << u.host.dump();
    }
    void setDerivative(LoadedUnit &u, double value) {
        const fmi2ValueReference vr = korbisan2::TDryBul;
        ASSERT_EQ(u.fmi.fmi2SetRealInputDerivatives(u.c, &vr, 1, &kFirstOrder, &value), fmi2OK) << u.host.dump();
    }
    void initialise(LoadedUnit &u) {
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    }
    Samples run(LoadedUnit &u, double t0) {
        return stepAndSample(u.fmi, u.c, fmi2CoSimulation, u.states(), 0, t0, t0 + r.steps * r.h, r.h, r.observed);
    }

    // Brings the instance to where the state is saved, with what the case
    // carries in it; answers the time there.
    double bringToSavingPoint(LoadedUnit &u) {
        const bool korbisan2 = std::string(GetParam().unit) == "Korbisan2";
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        if (GetParam().carried == Carried::DerivativeBeforeInit) {
            setReal(u, korbisan2::TDryBul, 270);
            setDerivative(u, 0.001);
            initialise(u);
            return 0;
        }
        initialise(u);
        double t = 0;
        for (; t < r.savedAt - 1e-9; t += r.h) EXPECT_EQ(u.fmi.fmi2DoStep(u.c, t, r.h, fmi2True), fmi2OK);
        switch (GetParam().carried) {
        case Carried::DerivativeDuringRun:
            setReal(u, korbisan2::TDryBul, 270);
            setDerivative(u, 0.001);
            break;
        case Carried::Input: setReal(u, korbisan2::TDryBul, 270); break;
        case Carried::Parameter: setReal(u, r.parameter, r.parameterValue * 1.001); break;
        default: break;
        }
        (void)korbisan2;
        return t;
    }

    // What a host changes afterwards, each of what the state carries set
    // otherwise (in an instance that was only instantiated, what it allows).
    void change(LoadedUnit &u, bool instantiated) {
        if (std::string(GetParam().unit) == "Korbisan2") {
            setReal(u, korbisan2::TDryBul, 285);
            setDerivative(u, -0.002);
        }
        setReal(u, r.parameter, r.parameterValue * 0.997);
        (void)instantiated;
    }
};

TEST_P(SavedRun, RunsOnAsRestoredRightAfterSaving) {
    const CarriedCase &k = GetParam();
    LoadedUnit u(k.unit, fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const double t = bringToSavingPoint(u);
    ASSERT_FALSE(HasFailure());
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
    const Bytes image = serializeState(u.fmi, u.c, saved);
    ASSERT_FALSE(image.empty());

    // save -> run, from the state restored at once.
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
    const Samples expected = run(u, t);
    ASSERT_EQ(expected.size(), static_cast<size_t>(r.steps));
    if (k.carried == Carried::DerivativeBeforeInit || k.carried == Carried::DerivativeDuringRun) {
        // The ramp moves the input within the first step only.
        EXPECT_NEAR(expected[0][korbisan2::kStateCount + 1], 270 + 0.001 * r.h, 1e-9);
    }

    Samples restored;
    if (k.where == Where::SameInstance) {
        // save -> change -> restore -> run.
        ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
        change(u, false);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, r.h, fmi2True), fmi2OK) << u.host.dump();
        change(u, false);
        ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
        restored = run(u, t);
    } else {
        LoadedUnit fresh(k.unit, fmi2CoSimulation, fmi2False);
        ASSERT_NE(fresh.c, nullptr);
        ASSERT_EQ(fresh.fmi.fmi2SetupExperiment(fresh.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        change(fresh, true);
        ASSERT_FALSE(HasFailure());
        fmi2FMUstate loaded = nullptr;
        ASSERT_EQ(fresh.fmi.fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &loaded), fmi2OK)
            << fresh.host.dump();
        ASSERT_EQ(fresh.fmi.fmi2SetFMUstate(fresh.c, loaded), fmi2OK) << fresh.host.dump();
        restored = run(fresh, t);
        EXPECT_EQ(fresh.fmi.fmi2FreeFMUstate(fresh.c, &loaded), fmi2OK);
    }
    ASSERT_EQ(restored.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s)
        for (size_t i = 0; i < expected[s].size(); ++i)
            ASSERT_EQ(restored[s][i], expected[s][i]) << "step " << s << ", observed value " << i;
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);
}

const CarriedCase kCases[] = {
    {"Korbisan2_DerivativeBeforeInit_Same", "Korbisan2", Carried::DerivativeBeforeInit, Where::SameInstance},
    {"Korbisan2_DerivativeBeforeInit_Image", "Korbisan2", Carried::DerivativeBeforeInit, Where::ImageIntoNewInstance},
    {"Korbisan2_DerivativeDuringRun_Same", "Korbisan2", Carried::DerivativeDuringRun, Where::SameInstance},
    {"Korbisan2_DerivativeDuringRun_Image", "Korbisan2", Carried::DerivativeDuringRun, Where::ImageIntoNewInstance},
    {"Korbisan2_Input_Same", "Korbisan2", Carried::Input, Where::SameInstance},
    {"Korbisan2_Input_Image", "Korbisan2", Carried::Input, Where::ImageIntoNewInstance},
    {"Korbisan2_Parameter_Same", "Korbisan2", Carried::Parameter, Where::SameInstance},
    {"Korbisan2_Parameter_Image", "Korbisan2", Carried::Parameter, Where::ImageIntoNewInstance},
    // Vantrel has no inputs: only a tunable parameter differs between runs.
    {"Vantrel_Parameter_Same", "Vantrel", Carried::Parameter, Where::SameInstance},
    {"Vantrel_Parameter_Image", "Vantrel", Carried::Parameter, Where::ImageIntoNewInstance},
};

INSTANTIATE_TEST_SUITE_P(EveryCarriedValue, SavedRun, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An input derivative a host set while the instance was only instantiated
// belongs to the run that follows; restoring a state saved before it was set
// takes it away again, as fmi2Reset would: the input starts constant.
TEST(SavedRunDerivatives, ADerivativeSetAfterTheStateWasSavedDoesNotSurviveItsRestore) {
    auto firstStep = [](bool setDerivative) {
        LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK);
        if (setDerivative) {
            const fmi2ValueReference vr = korbisan2::TDryBul;
            const double slope = 0.001;
            EXPECT_EQ(u.fmi.fmi2SetRealInputDerivatives(u.c, &vr, 1, &kFirstOrder, &slope), fmi2OK);
        }
        EXPECT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0, 600, fmi2True), fmi2OK) << u.host.dump();
        std::vector<fmi2ValueReference> observed = statesOf(korbisan2::kStateCount);
        observed.push_back(korbisan2::TDryBul);
        std::vector<double> values = u.get(observed);
        EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);
        return values;
    };
    const std::vector<double> without = firstStep(false);
    EXPECT_EQ(without.back(), 273.15);
    EXPECT_EQ(firstStep(true), without);
}

// Vantrel in Co-Simulation, two steps, fmi2Terminate: the outputs kept at the
// last step's start travel with the state, so that its image restored into a
// new instance estimates the output derivatives as the instance that saved it.
TEST(SavedRunDerivatives, OutputDerivativesAfterTerminateTravelWithTheImage) {
    const std::vector<fmi2ValueReference> outputs = {vantrel::dTCapacitorAmbient, vantrel::dTCapacitorPipe,
                                                     vantrel::dTPipe};
    const std::vector<fmi2Integer> orders(outputs.size(), 1);
    LoadedUnit u("Vantrel", fmi2CoSimulation, fmi2False);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0.1, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK);
    std::vector<double> saving(outputs.size()), restored(outputs.size(), -1);
    ASSERT_EQ(u.fmi.fmi2GetRealOutputDerivatives(u.c, outputs.data(), outputs.size(), orders.data(), saving.data()),
              fmi2OK)
        << u.host.dump();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK);
    const Bytes image = serializeState(u.fmi, u.c, saved);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);

    LoadedUnit fresh("Vantrel", fmi2CoSimulation, fmi2False);
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fresh.fmi.fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &loaded), fmi2OK)
        << fresh.host.dump();
    ASSERT_EQ(fresh.fmi.fmi2SetFMUstate(fresh.c, loaded), fmi2OK) << fresh.host.dump();
    ASSERT_EQ(fresh.fmi.fmi2GetRealOutputDerivatives(fresh.c, outputs.data(), outputs.size(), orders.data(),
                                                     restored.data()),
              fmi2OK)
        << fresh.host.dump();
    EXPECT_EQ(restored, saving);
    EXPECT_NE(saving, std::vector<double>(outputs.size(), 0.0));
    EXPECT_EQ(fresh.fmi.fmi2FreeFMUstate(fresh.c, &loaded), fmi2OK);
}

}  // namespace
