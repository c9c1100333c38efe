// Both units as a master drives them when it goes back to a saved state:
// after an error, after fmi2Terminate, after fmi2Reset, and with the state's
// image in an instance that was only instantiated. The restored instance
// runs on bit for bit as the same restore into the undisturbed instance, over
// steps that evaluate every table of the heat-pump unit.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

enum class Between { Nothing, Error, Terminate, Reset, FreshInstance };

struct RollbackCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    Between between;
};

void PrintTo(const RollbackCase &k, std::ostream *os) { *os << k.name; }

// How each unit runs: its input, its step, where the state is saved, and the
// state value that makes the next step fail.
struct UnitRun {
    std::vector<std::pair<fmi2ValueReference, double>> inputs;
    double h;
    int stepsBefore, stepsAfter;
    size_t indicators;                    // event indicators (Model Exchange stepping)
    fmi2ValueReference failing;           // set to failingValue: the next step fails
    double failingValue;
    std::vector<fmi2ValueReference> observed;
};

std::vector<fmi2ValueReference> statesOf(size_t n) {
    std::vector<fmi2ValueReference> states;
    for (size_t i = 0; i < n; ++i) states.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    return states;
}

UnitRun runOf(const std::string &unit, fmi2Type type) {
    if (unit == "Korbisan2") {
        std::vector<fmi2ValueReference> observed = statesOf(korbisan2::kStateCount);
        observed.push_back(korbisan2::Pel);
        // Co-Simulation: an hour in minutes, then half an hour. Model
        // Exchange: explicit Euler needs steps far below the evaporator's
        // time constant.
        const bool cs = type == fmi2CoSimulation;
        return {{{korbisan2::TDryBul, 268.15}}, cs ? 60.0 : 0.02, cs ? 60 : 100, cs ? 30 : 100, 2 * 96,
                korbisan2::heaCap_T, 10.0, observed};
    }
    std::vector<fmi2ValueReference> observed = statesOf(vantrel::kStateCount);
    observed.push_back(vantrel::dTPipe);
    // The valve opening divides by valve.y1 in every evaluation.
    return {{}, 0.01, 50, 100, 2 * 2, vantrel::valve_y1, 0.0, observed};
}

class Rollback : public ::testing::TestWithParam<RollbackCase> {
protected:
    Samples run(LoadedUnit &u, const UnitRun &r, double t0, int steps) {
        return stepAndSample(u.fmi, u.c, GetParam().type, u.states(), r.indicators, t0, t0 + steps * r.h, r.h,
                             r.observed);
    }

    // The fault between saving and restoring: a step that fails and ends the
    // instance. Co-Simulation fails in fmi2DoStep, Model Exchange in the
    // event update.
    void meetError(LoadedUnit &u, const UnitRun &r, double t) {
        const double value = r.failingValue;
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &r.failing, 1, &value), fmi2OK) << u.host.dump();
        if (GetParam().type == fmi2CoSimulation) {
            ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, r.h, fmi2True), fmi2Error) << u.host.dump();
        } else {
            ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
            fmi2EventInfo info{};
            ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2Error) << u.host.dump();
        }
    }

    // Runs, saves, goes through `between`, restores (into a second instance
    // for FreshInstance), and samples the run after the restore.
    Samples restoredRun(Between between) {
        const RollbackCase &k = GetParam();
        const UnitRun r = runOf(k.unit, k.type);
        LoadedUnit u(k.unit, k.type, fmi2False);
        if (u.c == nullptr) return {};
        for (const auto &input : r.inputs) EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &input.first, 1, &input.second), fmi2OK);
        u.start(k.type);
        run(u, r, 0, r.stepsBefore);
        const double t = r.stepsBefore * r.h;
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
        switch (between) {
        case Between::Error: meetError(u, r, t); break;
        case Between::Terminate: EXPECT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump(); break;
        case Between::Reset: EXPECT_EQ(u.fmi.fmi2Reset(u.c), fmi2OK) << u.host.dump(); break;
        default: break;
        }
        if (between != Between::FreshInstance) {
            EXPECT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
            return run(u, r, t, r.stepsAfter);
        }
        const Bytes image = serializeState(u.fmi, u.c, saved);
        LoadedUnit fresh(k.unit, k.type, fmi2False);
        fmi2FMUstate fromImage = nullptr;
        EXPECT_EQ(fresh.fmi.fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &fromImage), fmi2OK)
            << fresh.host.dump();
        EXPECT_EQ(fresh.fmi.fmi2SetFMUstate(fresh.c, fromImage), fmi2OK) << fresh.host.dump();
        return run(fresh, r, t, r.stepsAfter);
    }
};

TEST_P(Rollback, RunGoesOnAsTheUndisturbedRestore) {
    const RollbackCase &k = GetParam();
    const Samples undisturbed = restoredRun(Between::Nothing);
    const Samples restored = restoredRun(k.between);
    const UnitRun r = runOf(k.unit, k.type);
    ASSERT_EQ(undisturbed.size(), static_cast<size_t>(r.stepsAfter));
    ASSERT_EQ(restored.size(), undisturbed.size());
    int differing = 0;
    for (size_t i = 0; i < restored.size(); ++i)
        if (std::memcmp(restored[i].data(), undisturbed[i].data(), restored[i].size() * sizeof(double)) != 0)
            ++differing;
    EXPECT_EQ(differing, 0) << "of " << restored.size() << " steps";
}

INSTANTIATE_TEST_SUITE_P(
    BothUnits, Rollback,
    ::testing::Values(RollbackCase{"Korbisan2_CS_error", "Korbisan2", fmi2CoSimulation, Between::Error},
                      RollbackCase{"Korbisan2_CS_terminate", "Korbisan2", fmi2CoSimulation, Between::Terminate},
                      RollbackCase{"Korbisan2_CS_reset", "Korbisan2", fmi2CoSimulation, Between::Reset},
                      RollbackCase{"Korbisan2_CS_fresh", "Korbisan2", fmi2CoSimulation, Between::FreshInstance},
                      RollbackCase{"Korbisan2_ME_error", "Korbisan2", fmi2ModelExchange, Between::Error},
                      RollbackCase{"Korbisan2_ME_terminate", "Korbisan2", fmi2ModelExchange, Between::Terminate},
                      RollbackCase{"Korbisan2_ME_reset", "Korbisan2", fmi2ModelExchange, Between::Reset},
                      RollbackCase{"Korbisan2_ME_fresh", "Korbisan2", fmi2ModelExchange, Between::FreshInstance},
                      RollbackCase{"Vantrel_CS_error", "Vantrel", fmi2CoSimulation, Between::Error},
                      RollbackCase{"Vantrel_CS_reset", "Vantrel", fmi2CoSimulation, Between::Reset},
                      RollbackCase{"Vantrel_CS_fresh", "Vantrel", fmi2CoSimulation, Between::FreshInstance},
                      RollbackCase{"Vantrel_ME_error", "Vantrel", fmi2ModelExchange, Between::Error},
                      RollbackCase{"Vantrel_ME_reset", "Vantrel", fmi2ModelExchange, Between::Reset},
                      RollbackCase{"Vantrel_ME_fresh", "Vantrel", fmi2ModelExchange, Between::FreshInstance}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
