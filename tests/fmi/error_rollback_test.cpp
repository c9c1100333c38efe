// A host that meets an error goes back to a state it saved before: the
// restore ends the error condition and the run goes on exactly as a run
// restored from the same state that never met the error. A state saved after
// the error brings nothing back: the instance stays ended.
#include <cstring>
#include <ostream>
#include <string>

#include "fmi_fixture.h"
#include "state_image_host.h"

namespace {

const std::vector<fmi2ValueReference> kObserved = {TM_VR_X(0), TM_VR_X(1), TM_VR_Y(0), TM_VR_Y(1),
                                                   TM_VR_W(TM_W_ABOVE), TM_VR_W(TM_W_TIME_REACHED),
                                                   TM_VR_W(TM_W_DELAYED), TM_VR_TIME};

// Where the error ends the instance.
enum class Ending { EventUpdate, CoSimulationStep, InitialisationME, InitialisationCS };
enum class Restore { Memory, Image };

struct RollbackCase {
    const char *name;
    Ending ending;
    Restore restore;
};

void PrintTo(const RollbackCase &k, std::ostream *os) { *os << k.name; }

fmi2Type typeOf(Ending ending) {
    return ending == Ending::EventUpdate || ending == Ending::InitialisationME ? fmi2ModelExchange
                                                                                : fmi2CoSimulation;
}
bool beforeInitialisation(Ending ending) {
    return ending == Ending::InitialisationME || ending == Ending::InitialisationCS;
}

class Rollback : public ::testing::TestWithParam<RollbackCase> {
protected:
    void SetUp() override { unit = loadUnit(kUnitA); }

    void setParameter(fmi2Component c, int index, double value) {
        fmi2ValueReference vr = TM_VR_DP(index);
        ASSERT_EQ(unit.fmi2SetReal(c, &vr, 1, &value), fmi2OK);
    }
    // Through initialisation; Model Exchange on into continuous-time mode.
    void initialise(fmi2Component c, fmi2Type type, FmiHost &host) {
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        if (type == fmi2CoSimulation) return;
        fmi2EventInfo info{};
        do ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    }
    Samples run(fmi2Component c, fmi2Type type, double t0, double t1) {
        return stepAndSample(unit, c, type, TM_NX, 2 * TM_NRELATIONS, t0, t1, 0.02, kObserved);
    }
    // The failing call of each ending, after the model's assertion was armed.
    fmi2Status fail(fmi2Component c, Ending ending) {
        fmi2ValueReference vr = TM_VR_DP(TM_FAIL_ASSERT);
        const double one = 1;
        EXPECT_EQ(unit.fmi2SetReal(c, &vr, 1, &one), fmi2OK);
        fmi2EventInfo info{};
        switch (ending) {
        case Ending::EventUpdate:
            EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);
            return unit.fmi2NewDiscreteStates(c, &info);
        case Ending::CoSimulationStep:
            return unit.fmi2DoStep(c, 0.5, 0.1, fmi2True);
        default:
            return unit.fmi2EnterInitializationMode(c);
        }
    }

    // Saves a state (at t = 0.5, or before initialisation), meets the error
    // when asked to, restores the state and runs on for a second.
    Samples runRestored(bool meetError) {
        const RollbackCase &k = GetParam();
        const fmi2Type type = typeOf(k.ending);
        FmiHost host;
        fmi2Component c = unit.fmi2Instantiate("rollback", type, kGuidA, nullptr, host.callbacks(), 0, 0);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return {};
        // A crossing at 0.6, a time event at 0.9 and a delay line: what the
        // run holds beyond its states travels with the saved state.
        setParameter(c, TM_CROSSING_LEVEL, 0.6);
        setParameter(c, TM_TIME_EVENT_AT, 0.9);
        setParameter(c, TM_DELAY_TIME, 0.2);
        fmi2ValueReference u = TM_VR_U(0);
        const double input = 0.25;
        EXPECT_EQ(unit.fmi2SetReal(c, &u, 1, &input), fmi2OK);
        // Model Exchange has no tolerance of its own (it would warn).
        const fmi2Boolean withTolerance = type == fmi2CoSimulation;
        EXPECT_EQ(unit.fmi2SetupExperiment(c, withTolerance, 1e-6, 0, fmi2False, 0), fmi2OK);
        double t0 = 0;
        if (!beforeInitialisation(k.ending)) {
            initialise(c, type, host);
            run(c, type, 0, 0.5);
            t0 = 0.5;
        }
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
        Bytes image = serializeState(unit, c, saved);
        EXPECT_FALSE(image.empty());
        if (meetError) {
            EXPECT_EQ(fail(c, k.ending), fmi2Error) << host.dump();
            // Ended: a call that would run on is refused.
            host.clear();
            EXPECT_EQ(unit.fmi2SetReal(c, &u, 1, &input), fmi2Error);
            EXPECT_TRUE(host.contains("not allowed after an error ended the instance")) << host.dump();
        }
        fmi2FMUstate restored = saved;
        if (k.restore == Restore::Image) {
            fmi2FMUstate fromImage = nullptr;
            EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &fromImage), fmi2OK)
                << host.dump();
            restored = fromImage;
        }
        EXPECT_EQ(unit.fmi2SetFMUstate(c, restored), fmi2OK) << host.dump();
        if (beforeInitialisation(k.ending)) initialise(c, type, host);
        Samples samples = run(c, type, t0, t0 + 1.0);
        EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
        EXPECT_FALSE(host.has("not allowed after an error ended the instance", fmi2Error)) << host.dump();
        if (restored != saved) {
            EXPECT_EQ(unit.fmi2FreeFMUstate(c, &restored), fmi2OK);
        }
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
        unit.fmi2FreeInstance(c);
        return samples;
    }

    FmiUnit unit;
};

TEST_P(Rollback, RunGoesOnAsIfTheErrorHadNotHappened) {
    const Samples recovered = runRestored(true);
    const Samples undisturbed = runRestored(false);
    ASSERT_EQ(recovered.size(), 50u);
    ASSERT_EQ(recovered.size(), undisturbed.size());
    for (size_t k = 0; k < recovered.size(); ++k) {
        ASSERT_EQ(recovered[k].size(), undisturbed[k].size());
        EXPECT_EQ(std::memcmp(recovered[k].data(), undisturbed[k].data(), recovered[k].size() * sizeof(double)), 0)
            << "t = " << recovered[k][0];
    }
    // The run went through the crossing after the restore (and, in
    // Co-Simulation, the time event; the Model Exchange stepper of these
    // tests does not stop at time events).
    EXPECT_EQ(recovered.back()[5], 1.0);
    if (typeOf(GetParam().ending) == fmi2CoSimulation) {
        EXPECT_EQ(recovered.back()[6], 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Rollback,
    ::testing::Values(RollbackCase{"EventUpdate_Memory", Ending::EventUpdate, Restore::Memory},
                      RollbackCase{"EventUpdate_Image", Ending::EventUpdate, Restore::Image},
                      RollbackCase{"CoSimulationStep_Memory", Ending::CoSimulationStep, Restore::Memory},
                      RollbackCase{"CoSimulationStep_Image", Ending::CoSimulationStep, Restore::Image},
                      RollbackCase{"InitialisationME_Memory", Ending::InitialisationME, Restore::Memory},
                      RollbackCase{"InitialisationME_Image", Ending::InitialisationME, Restore::Image},
                      RollbackCase{"InitialisationCS_Memory", Ending::InitialisationCS, Restore::Memory},
                      RollbackCase{"InitialisationCS_Image", Ending::InitialisationCS, Restore::Image}),
    [](const auto &info) { return std::string(info.param.name); });

// An initialised instance of either type that meets the model's assertion:
// in the event update (Model Exchange) or in a step (Co-Simulation).
class AfterError : public UnitTest {
protected:
    void meetError(fmi2Type type) {
        setParameter(TM_FAIL_ASSERT, 1);
        if (type == fmi2ModelExchange) {
            ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);
            fmi2EventInfo info{};
            ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2Error);
        } else {
            ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
        }
    }
};

// The restore ends the error condition as a whole: fmi2Terminate right after
// it runs the terminal evaluation of the run that goes on, which sees the
// crossing that a parameter change made since.
TEST_F(AfterError, RestoredRunEndsWithItsTerminalEvaluation) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type == fmi2ModelExchange ? "ME" : "CS");
        instantiate(type);
        setParameter(TM_CROSSING_LEVEL, 10);
        if (type == fmi2ModelExchange) {
            initializeModelExchange();
        } else {
            initialize();
        }
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
        ASSERT_NO_FATAL_FAILURE(meetError(type));
        ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
        setParameter(TM_CROSSING_LEVEL, -1);
        ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
        EXPECT_EQ(getReal(TM_VR_W(TM_W_ABOVE)), 1.0) << host.dump();
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A state saved after the error, in memory or as an image, is refused and
// the instance stays ended.
TEST_F(AfterError, StateSavedAfterTheErrorLeavesTheInstanceEnded) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type == fmi2ModelExchange ? "ME" : "CS");
        instantiate(type);
        if (type == fmi2ModelExchange) {
            initializeModelExchange();
        } else {
            initialize();
        }
        ASSERT_NO_FATAL_FAILURE(meetError(type));
        fmi2FMUstate late = nullptr;
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &late), fmi2OK) << host.dump();
        const Bytes image = serializeState(unit, c, late);
        ASSERT_FALSE(image.empty());
        fmi2FMUstate fromImage = nullptr;
        ASSERT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &fromImage), fmi2OK) << host.dump();
        for (fmi2FMUstate state : {late, fromImage}) {
            host.clear();
            EXPECT_EQ(unit.fmi2SetFMUstate(c, state), fmi2Error);
            EXPECT_TRUE(host.has("fmi2SetFMUstate: the state was saved when the instance had ended; the instance "
                                 "stays ended",
                                 fmi2Error))
                << host.dump();
            const fmi2ValueReference vr = TM_VR_DP(TM_RATE);
            const double one = 1;
            EXPECT_EQ(unit.fmi2SetReal(c, &vr, 1, &one), fmi2Error);
            EXPECT_TRUE(host.contains("fmiSetReal: not allowed after an error ended the instance")) << host.dump();
        }
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &late), fmi2OK);
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &fromImage), fmi2OK);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

}  // namespace
