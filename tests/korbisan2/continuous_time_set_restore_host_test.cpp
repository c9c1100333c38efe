// A Model Exchange state saved around a parameter change made between
// events asks for an event after its restore exactly where the instance
// that saved it asks: fmi2CompletedIntegratorStep gives the same answer in
// the saving instance, in that instance after it restores the state, and in
// a new instance that restores the state's image. A state saved before the
// event the change asked for carries the request; one saved in event mode
// after that event carries none, nor does one of a new run after fmi2Reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

const double kStart = 30000, kStep = 0.01;

// How the host changes the parameter, at kStart.
enum class SetIn {
    ContinuousTime,     // in continuous-time mode
    EventModeIterated,  // in event mode after the iteration converged, then straight to continuous time
};

// Where the host saves the state after the change.
enum class SavedAt {
    Set,             // in continuous-time mode, right after the change
    Evaluated,       // likewise, after the derivatives were evaluated with it
    Event,           // in event mode, after the iteration of the event the unit asked for
    AfterEvent,      // in continuous-time mode after that event
};

struct Case {
    const char *name;
    SetIn in;
    SavedAt at;
    fmi2ValueReference vr;
    double value;
    bool asks;   // the answer at the end of the step after the save
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Host {
public:
    explicit Host(const Case &c) : c_(c) {}

    LoadedUnit u{"Korbisan2", fmi2ModelExchange, fmi2False};
    double t = kStart;

    void iterate() {
        fmi2EventInfo info{};
        int passes = 0;
        do ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        while (info.newDiscreteStatesNeeded && ++passes < 100);
    }
    void set() { ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &c_.vr, 1, &c_.value), fmi2OK) << u.host.dump(); }
    void initialize() {
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, kStart, fmi2False, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        iterate();
    }
    // One explicit Euler step of kStep from the instance's point, and the
    // unit's answer at its end. An instance in event mode enters continuous
    // time first.
    static bool stepAsks(LoadedUnit &unit, double from, bool inEventMode) {
        if (inEventMode) {
            EXPECT_EQ(unit.fmi.fmi2EnterContinuousTimeMode(unit.c), fmi2OK) << unit.host.dump();
        }
        std::vector<double> x(unit.states()), dx(unit.states());
        EXPECT_EQ(unit.fmi.fmi2GetContinuousStates(unit.c, x.data(), x.size()), fmi2OK);
        EXPECT_EQ(unit.fmi.fmi2GetDerivatives(unit.c, dx.data(), dx.size()), fmi2OK) << unit.host.dump();
        for (size_t i = 0; i < x.size(); ++i) x[i] += kStep * dx[i];
        EXPECT_EQ(unit.fmi.fmi2SetTime(unit.c, from + kStep), fmi2OK);
        EXPECT_EQ(unit.fmi.fmi2SetContinuousStates(unit.c, x.data(), x.size()), fmi2OK);
        fmi2Boolean asked = fmi2False, terminate = fmi2False;
        EXPECT_EQ(unit.fmi.fmi2CompletedIntegratorStep(unit.c, fmi2True, &asked, &terminate), fmi2OK);
        return asked != fmi2False;
    }

    // The instance brought to the case's save point.
    void toSavePoint() {
        initialize();
        if (c_.in == SetIn::ContinuousTime) {
            ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
            set();
        } else {
            set();
            ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        }
        if (c_.at == SavedAt::Set) return;
        std::vector<double> dx(u.states());
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), dx.size()), fmi2OK) << u.host.dump();
        if (c_.at == SavedAt::Evaluated) return;
        ASSERT_TRUE(stepAsks(u, t, false)) << "the change asks for an event";
        t += kStep;
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
        iterate();
        if (c_.at == SavedAt::AfterEvent) {
            ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        }
    }
    bool savedInEventMode() const { return c_.at == SavedAt::Event; }

private:
    const Case &c_;
};

class SavedAroundAChange : public ::testing::TestWithParam<Case> {};

TEST_P(SavedAroundAChange, AsksWhereTheSavingInstanceAsks) {
    const Case &c = GetParam();
    Host host(c);
    host.toSavePoint();
    ASSERT_FALSE(HasFatalFailure());
    LoadedUnit &u = host.u;
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
    const Bytes image = serializeState(u.fmi, u.c, saved);
    ASSERT_FALSE(image.empty());
    const bool eventMode = host.savedInEventMode();

    const bool asks = Host::stepAsks(u, host.t, eventMode);
    EXPECT_EQ(asks, c.asks) << "the saving instance";

    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, saved), fmi2OK) << u.host.dump();
    EXPECT_EQ(Host::stepAsks(u, host.t, eventMode), asks) << "the same instance after the restore";
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);

    LoadedUnit next("Korbisan2", fmi2ModelExchange, fmi2False);
    fmi2FMUstate read = nullptr;
    ASSERT_EQ(next.fmi.fmi2DeSerializeFMUstate(next.c, image.data(), image.size(), &read), fmi2OK)
        << next.host.dump();
    ASSERT_EQ(next.fmi.fmi2SetFMUstate(next.c, read), fmi2OK) << next.host.dump();
    EXPECT_EQ(next.fmi.fmi2FreeFMUstate(next.c, &read), fmi2OK);
    EXPECT_EQ(Host::stepAsks(next, host.t, eventMode), asks) << "a new instance that restores the image";
}

// timTab.table[2,1] (28,800 s) moved to 30,000.5 s moves the model's next
// time event; DP[5] (a conductance, 250 W/K) changed by 1e-9 W/K moves
// nothing.
const fmi2ValueReference kRowTime = korbisan2::timTab_table_2_1, kConductance = korbisan2::DP_5;
const double kMovedRow = 30000.5, kConductanceChanged = 250 + 1e-9;

INSTANTIATE_TEST_SUITE_P(
    Saves, SavedAroundAChange,
    ::testing::Values(
        Case{"RowTimeSet", SetIn::ContinuousTime, SavedAt::Set, kRowTime, kMovedRow, true},
        Case{"RowTimeEvaluated", SetIn::ContinuousTime, SavedAt::Evaluated, kRowTime, kMovedRow, true},
        Case{"RowTimeEvent", SetIn::ContinuousTime, SavedAt::Event, kRowTime, kMovedRow, false},
        Case{"RowTimeAfterEvent", SetIn::ContinuousTime, SavedAt::AfterEvent, kRowTime, kMovedRow, false},
        Case{"ConductanceSet", SetIn::ContinuousTime, SavedAt::Set, kConductance, kConductanceChanged, true},
        Case{"ConductanceEvaluated", SetIn::ContinuousTime, SavedAt::Evaluated, kConductance, kConductanceChanged,
             true},
        Case{"ConductanceEvent", SetIn::ContinuousTime, SavedAt::Event, kConductance, kConductanceChanged, false},
        Case{"IteratedRowTimeSet", SetIn::EventModeIterated, SavedAt::Set, kRowTime, kMovedRow, true},
        Case{"IteratedRowTimeEvaluated", SetIn::EventModeIterated, SavedAt::Evaluated, kRowTime, kMovedRow, true},
        Case{"IteratedRowTimeEvent", SetIn::EventModeIterated, SavedAt::Event, kRowTime, kMovedRow, false},
        // A change set in event mode waits like one set in continuous time,
        // also where it moves nothing.
        Case{"IteratedConductanceSet", SetIn::EventModeIterated, SavedAt::Set, kConductance, kConductanceChanged,
             true},
        Case{"IteratedConductanceEvaluated", SetIn::EventModeIterated, SavedAt::Evaluated, kConductance,
             kConductanceChanged, true},
        Case{"IteratedConductanceAfterEvent", SetIn::EventModeIterated, SavedAt::AfterEvent, kConductance,
             kConductanceChanged, false}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// fmi2Reset after a change set in event mode that waits in continuous time
// for an event, and moves the model's next time event: the new run's
// states are a fresh instance's, byte for byte, also before its first event iteration (here
// in event mode after its initialisation, with a next time event of its
// own: the moved row set from its start).
TEST(ResetAfterAChange, SavesTheStatesOfAFreshInstance) {
    const Case c{"IteratedRowTimeEvaluated", SetIn::EventModeIterated, SavedAt::Evaluated, kRowTime, kMovedRow, true};
    Host reset(c), fresh(c);
    reset.toSavePoint();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(reset.u.fmi.fmi2Reset(reset.u.c), fmi2OK) << reset.u.host.dump();
    auto imageOfNewRun = [&](LoadedUnit &u) {
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &kRowTime, 1, &kMovedRow), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, kStart, fmi2False, 0), fmi2OK);
        EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        fmi2FMUstate saved = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
        const Bytes image = serializeState(u.fmi, u.c, saved);
        EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);
        return image;
    };
    const Bytes afterReset = imageOfNewRun(reset.u), ofFresh = imageOfNewRun(fresh.u);
    ASSERT_FALSE(ofFresh.empty());
    EXPECT_TRUE(afterReset == ofFresh) << "the image after fmi2Reset differs from a fresh instance's";
}

}  // namespace
