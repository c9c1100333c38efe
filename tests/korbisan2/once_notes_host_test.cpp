// Korbisan2's four notes on its library's deprecated constant
// (homotopyInitialization, in heatPump.con, heatPump.eva and their preDro)
// are said once per initialisation of an instance, as a host reads them in
// its log: a host that changes a tunable parameter every hour (a model-
// predictive controller's day) reads no more of them, nor does a second
// instance that restores the first one's image, although each change and
// the restore build the table objects again by an initialisation of their
// own. That initialisation is otherwise unchanged: the second instance
// runs on from the image bit for bit as the first one does from the state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"
#include "vex/value_reference.h"

namespace {

const double kHour = 3600;
const int kChanges = 23;   // one at each full hour of a day but the first
// The heat gain of the time table's 8-18 h row (4000 W), a tunable
// parameter the table objects are built from.
const fmi2ValueReference kHeatGain = korbisan2::timTab_table_2_2;

int notes(const FmiHost &host) {
    int n = 0;
    for (const LogLine &line : host.snapshot())
        if (line.message.find("The constant homotopyInitialization has been modified") != std::string::npos) ++n;
    return n;
}

// One instance through its day: Model Exchange with the states held from
// event to event (the notes do not depend on the integration), Co-Simulation
// in hourly steps.
class Day {
public:
    Day(fmi2Type type) : type_(type), u("Korbisan2", type) {}

    void initialise() {
        ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (type_ == fmi2ModelExchange) iterate();
    }
    // To time `to`, where the heat gain is set to `value` (in event mode in
    // Model Exchange) unless it is NaN.
    void hourTo(double to, double value) {
        if (type_ == fmi2CoSimulation) {
            ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, to - t, fmi2True), fmi2OK) << u.host.dump();
            t = to;
            if (!std::isnan(value)) set(value);
            return;
        }
        while (info.nextEventTimeDefined && info.nextEventTime < to) {
            toTime(info.nextEventTime);
            ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
            iterate();
        }
        toTime(to);
        ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
        if (!std::isnan(value)) set(value);
        iterate();
    }
    // The states and the output, and in Model Exchange the derivatives.
    std::vector<double> values() {
        std::vector<fmi2ValueReference> vr{korbisan2::Pel};
        for (uint32_t i = 0; i < u.states(); ++i) vr.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
        std::vector<double> v = u.get(vr);
        if (type_ == fmi2ModelExchange) {
            v.resize(vr.size() + u.states());
            EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, v.data() + vr.size(), u.states()), fmi2OK) << u.host.dump();
        }
        return v;
    }

    // A host that restored `from`'s state goes on where `from` stands: at its
    // time, with its states and its next event.
    void takeOver(const Day &from) {
        t = from.t;
        info = from.info;
        x = from.x;
    }

    fmi2Type type_;
    LoadedUnit u;
    double t = 0;

private:
    fmi2EventInfo info{};
    std::vector<double> x = std::vector<double>(korbisan2::kStateCount);

    void set(double value) { ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kHeatGain, 1, &value), fmi2OK) << u.host.dump(); }
    void iterate() {
        int passes = 0;
        do ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
        while (info.newDiscreteStatesNeeded && ++passes < 100);
        ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
    }
    void toTime(double to) {
        t = to;
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size()), fmi2OK);
        fmi2Boolean asked = fmi2False, terminate = fmi2False;
        ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &asked, &terminate), fmi2OK);
    }
};

class OnceNotes : public ::testing::TestWithParam<fmi2Type> {};

TEST_P(OnceNotes, SaidAtTheInitialisationAloneAndAgainAfterAReset) {
    const fmi2Type type = GetParam();
    Day day(type);
    day.initialise();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(notes(day.u.host), 4) << "the initialisation";
    for (int h = 1; h <= kChanges && !HasFatalFailure(); ++h) day.hourTo(h * kHour, 4000 + 10 * h);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(notes(day.u.host), 4) << kChanges << " hourly changes of the heat gain";

    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(day.u.fmi.fmi2GetFMUstate(day.u.c, &saved), fmi2OK) << day.u.host.dump();
    const Bytes image = serializeState(day.u.fmi, day.u.c, saved);
    ASSERT_FALSE(image.empty());
    // The first instance goes on from the state as well (a restore restarts
    // the integration, on a clock that starts at the restored time).
    ASSERT_EQ(day.u.fmi.fmi2SetFMUstate(day.u.c, saved), fmi2OK) << day.u.host.dump();
    EXPECT_EQ(day.u.fmi.fmi2FreeFMUstate(day.u.c, &saved), fmi2OK);

    // A second instance of its own initialisation takes the image: its run
    // was built from other parameters, so the restore builds the table
    // objects of the image's run.
    Day second(type);
    second.initialise();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(notes(second.u.host), 4) << "the second instance's initialisation";
    fmi2FMUstate read = nullptr;
    ASSERT_EQ(second.u.fmi.fmi2DeSerializeFMUstate(second.u.c, image.data(), image.size(), &read), fmi2OK)
        << second.u.host.dump();
    ASSERT_EQ(second.u.fmi.fmi2SetFMUstate(second.u.c, read), fmi2OK) << second.u.host.dump();
    EXPECT_EQ(second.u.fmi.fmi2FreeFMUstate(second.u.c, &read), fmi2OK);
    second.takeOver(day);
    EXPECT_EQ(notes(second.u.host), 4) << "the image restored";

    // The objects built without the notes serve the run as those built with
    // them: both instances run on from the state to the day's end alike, to
    // the bit.
    day.hourTo(24 * kHour, NAN);
    second.hourTo(24 * kHour, NAN);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> first = day.values(), restored = second.values();
    EXPECT_EQ(std::memcmp(first.data(), restored.data(), first.size() * sizeof(double)), 0)
        << "the restored instance's states differ from the saving instance's";
    EXPECT_EQ(notes(day.u.host), 4);
    EXPECT_EQ(notes(second.u.host), 4);

    // A new initialisation after fmi2Reset says them again.
    ASSERT_EQ(day.u.fmi.fmi2Reset(day.u.c), fmi2OK) << day.u.host.dump();
    day.t = 0;
    day.initialise();
    EXPECT_EQ(notes(day.u.host), 8) << "the initialisation after fmi2Reset";
}

INSTANTIATE_TEST_SUITE_P(Types, OnceNotes, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const ::testing::TestParamInfo<fmi2Type> &info) {
                             return std::string(info.param == fmi2ModelExchange ? "ModelExchange" : "CoSimulation");
                         });

}  // namespace
