// How far back the test unit's delay line reaches for a Model Exchange host
// that goes back inside its step: the line keeps what its one delay reads
// and no more (no parameter can lengthen it while the run goes on), so a
// line that forgets from a later time than the host may still evaluate at
// fails a read at once. The host evaluates each step at its quarters, as a
// host with stages does, so that a read near the start of a step lies
// several points behind its end; the delay is 1 s, the input sin(t), the
// steps 1/8 s (every time exact), and each run is long enough for the line
// to have forgotten its first points.
#include "fmi_fixture.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kDelay = 1.0;
constexpr double kStep = 0.125;

// The delayed input at the end of each step.
using Trace = std::vector<double>;

// Steps that differ from the reference in any bit, or are missing.
int differingSteps(const Trace &run, const Trace &reference) {
    if (run.size() != reference.size()) return static_cast<int>(reference.size());
    int differing = 0;
    for (size_t i = 0; i < run.size(); ++i)
        if (std::memcmp(&run[i], &reference[i], sizeof(double)) != 0) ++differing;
    return differing;
}

class ShortDelayReach : public UnitTest {
protected:
    // A new instance into continuous-time mode, the input delayed and in
    // der(x0) (so that an input too large for it makes the model fail).
    void start() {
        instantiate(fmi2ModelExchange, 0);
        begin();
    }
    // The same for the instance as it is (new, or after fmi2Reset).
    void begin() {
        ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
        setParameter(TM_DELAY_TIME, kDelay);
        setParameter(TM_INPUT_RATE, 10.0);
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        fmi2EventInfo info{};
        do {
            ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        } while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
    }
    std::vector<double> states() {
        std::vector<double> x(TM_NX);
        EXPECT_EQ(unit.fmi2GetContinuousStates(c, x.data(), x.size()), fmi2OK) << host.dump();
        return x;
    }
    // The derivatives at t with states x and the input sin(t); every call
    // answers `expected`.
    std::vector<double> derivativesAt(double t, const std::vector<double> &x, fmi2Status expected = fmi2OK) {
        const fmi2ValueReference input = TM_VR_U(0);
        const double u = std::sin(t);
        std::vector<double> f(TM_NX);
        EXPECT_EQ(unit.fmi2SetTime(c, t), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2SetReal(c, &input, 1, &u), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2SetContinuousStates(c, x.data(), x.size()), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2GetDerivatives(c, f.data(), f.size()), expected) << "t = " << t << host.dump();
        return f;
    }
    // From t (where the states are x) through the step's quarters to its
    // end, where the states are `end`.
    void throughQuarters(double t, const std::vector<double> &x, const std::vector<double> &end) {
        for (double quarter : {0.25, 0.5, 0.75}) derivativesAt(t + quarter * kStep, x);
        derivativesAt(t + kStep, end);
    }
    // Euler steps from t0 to t1, the model evaluated at each step's start,
    // quarters and end. Each step is looked back into once completed, as a
    // host does that locates an event in it: the model at an eighth of the
    // step (which drops the step's later points), then through the quarters
    // to the end again. Answers the delayed input at each step's end.
    Trace run(double t0, double t1) {
        Trace delayed;
        std::vector<double> x = states();
        for (int i = 0; t0 + i * kStep < t1 && !::testing::Test::HasFailure(); ++i) {
            const double t = t0 + i * kStep;
            const std::vector<double> dx = derivativesAt(t, x);
            std::vector<double> next(x);
            for (size_t j = 0; j < next.size(); ++j) next[j] += kStep * dx[j];
            throughQuarters(t, x, next);
            fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
            EXPECT_EQ(unit.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK)
                << host.dump();
            derivativesAt(t + kStep / 8, x);
            throughQuarters(t, x, next);
            delayed.push_back(getReal(TM_VR_W(TM_W_DELAYED)));
            x = next;
        }
        return delayed;
    }
};

// A host at 3 s tries 3.5 s with an input the model cannot take (der(x0)
// overflows): event mode refuses the point with fmi2Error and leaves the
// instance in continuous-time mode. The host takes the input back and
// shorter steps from 3 s: the run goes on as one that never tried the
// refused point (the refused instant made the line forget nothing).
TEST_F(ShortDelayReach, StepsInsideAfterARefusedEventPoint) {
    start();
    if (HasFatalFailure()) return;
    run(0, 3);
    fmi2FMUstate atThree = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &atThree), fmi2OK) << host.dump();
    const Trace undisturbed = run(3, 3.25);

    ASSERT_EQ(unit.fmi2SetFMUstate(c, atThree), fmi2OK) << host.dump();
    const fmi2ValueReference input = TM_VR_U(0);
    const double far = 1e308;
    ASSERT_EQ(unit.fmi2SetTime(c, 3.5), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2SetReal(c, &input, 1, &far), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2Error) << host.dump();
    EXPECT_EQ(differingSteps(run(3, 3.25), undisturbed), 0) << host.dump();
    unit.fmi2FreeFMUstate(c, &atThree);
}

// A host that goes back to where its run was earlier: a state saved at 3 s,
// restored after the run went on to 6 s (the line forgot all it held at
// 3 s), or time 0 after fmi2Reset at 6 s. Its next steps run as they ran the
// first time, every call answering fmi2OK.
enum class Back { Restore, Reset };

struct BackCase {
    const char *name;
    Back back;
    double from;   // where the host goes back to
};

void PrintTo(const BackCase &k, std::ostream *os) { *os << k.name; }

class ShortDelayReachBack : public ShortDelayReach, public ::testing::WithParamInterface<BackCase> {};

TEST_P(ShortDelayReachBack, NextStepsRunAsTheFirstTime) {
    const BackCase &k = GetParam();
    start();
    if (HasFatalFailure()) return;
    run(0, k.from);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    const Trace first = run(k.from, k.from + 2);
    ASSERT_EQ(run(k.from + 2, 6).size(), static_cast<size_t>(std::lround((4 - k.from) / kStep)));
    if (k.back == Back::Restore) {
        ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    } else {
        ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
        begin();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(differingSteps(run(k.from, k.from + 2), first), 0) << host.dump();
    unit.fmi2FreeFMUstate(c, &saved);
}

INSTANTIATE_TEST_SUITE_P(TestUnit, ShortDelayReachBack,
                         ::testing::Values(BackCase{"RestoredState", Back::Restore, 3},
                                           BackCase{"NewRun", Back::Reset, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
