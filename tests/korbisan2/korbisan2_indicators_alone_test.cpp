// Korbisan2's crossing evaluations for the integrator's root function compute
// the event indicators alone. Two Co-Simulation instances run the day, one
// asking for the indicators alone and one for the whole model: every
// crossing evaluation gives the same indicators to the bit, and the runs are
// the same (states at every step, CVODE's work, events). Model and runtime
// are linked statically, so that the test sees every evaluation CVODE asks
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cvode/cvode.h>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "korbisan2_model.h"
#include "korbisan2_static_instance.h"
#include "korbisan2_variables.h"
#include "reference_data.h"

namespace {

[[maybe_unused]] CallStatus (*const linkStepping)(FmuInstance *, int) = fmiDoStep;

// A subnormal no model arithmetic makes: a derivative still holding it after
// a crossing evaluation was not computed by it.
const uint64_t kUnwrittenBits = 0x000dead0000beefULL;

// What one run's crossing evaluations gave and did.
struct Evaluations {
    FmuInstance *c = nullptr;
    std::vector<double> times;
    std::vector<uint64_t> indicators;   // a digest of the bits of every function, not only the watched ones
    long derivativesComputed = 0;   // evaluations that wrote the room's and radiator's derivatives
    long derivativesLeft = 0;       // evaluations that left all of them
};
Evaluations *observed = nullptr;

// FNV-1a over the bits of the values.
uint64_t digest(const double *values, uint64_t n) {
    uint64_t h = 1469598103934665603ULL;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(values);
    for (uint64_t i = 0; i < n * sizeof(double); ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

// The room air's and the five radiator elements' temperature derivatives:
// the costliest part of the derivative level that no relation reads.
constexpr int kFirstRoomDerivative = 1, kLastRoomDerivative = 6;

int observingRoots(double t, N_Vector y, double *gout, void *instance) {
    Evaluations &o = *observed;
    FmuInstance *c = o.c;
    double *F = c->F;
    const std::vector<double> before(F, F + c->nX);
    for (int i = kFirstRoomDerivative; i <= kLastRoomDerivative; ++i) std::memcpy(&F[i], &kUnwrittenBits, sizeof(double));
    const int result = integratorRoots(t, y, gout, instance);
    int written = 0;
    for (int i = kFirstRoomDerivative; i <= kLastRoomDerivative; ++i)
        if (std::memcmp(&F[i], &kUnwrittenBits, sizeof(double)) != 0) ++written;
    // The derivatives go back as they were, so that the run sees the very
    // numbers of a run without the marks.
    for (int i = kFirstRoomDerivative; i <= kLastRoomDerivative; ++i)
        if (std::memcmp(&F[i], &kUnwrittenBits, sizeof(double)) == 0) F[i] = before[i];
    if (result != 0) return result;
    if (written == kLastRoomDerivative - kFirstRoomDerivative + 1) ++o.derivativesComputed;
    if (written == 0) ++o.derivativesLeft;
    o.times.push_back(t);
    o.indicators.push_back(digest(c->Z, c->nZ));
    return 0;
}

CsvTable dayInput() {
    CsvTable day;
    std::string error;
    EXPECT_TRUE(readCsv(std::string(WEATHER_DATA_DIR) + "/outdoor_temperature_day1_60s.csv", day, error)) << error;
    return day;
}

// One day at tolerance 1e-6 with the day's outdoor temperature, a minute
// per step, as the benchmark runs it.
struct DayRun {
    Evaluations evaluations;
    std::vector<std::vector<double>> steps;   // states and time after each step
    int32_t statistics[STAT_COUNT] = {};
    int32_t events[EVENT_COUNT] = {};
    int32_t askedAlone = -1;
    std::string failure;

    explicit DayRun(bool alone) { simulate(alone); }

  private:
    void simulate(bool alone) {
        korbisan2test::StaticInstance run(alone ? "alone" : "whole");
        FmuInstance *c = run.c;
        if (!c) return fail("no instance");
        if (fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2False, 0) != fmi2OK ||
            fmi2EnterInitializationMode(c) != fmi2OK || fmi2ExitInitializationMode(c) != fmi2OK)
            return fail("initialisation failed\n" + run.host.dump());
        IntegratorRecord *r = c->integrator;
        askedAlone = r->indicatorsAlone;
        if (!alone) r->indicatorsAlone = 0;
        const int count = r->watchedCrossings ? r->watchedCount : static_cast<int>(c->nZ);
        if (CVodeRootInit(r->cvodeMemory, count, observingRoots) != CV_SUCCESS) return fail("CVodeRootInit failed");
        evaluations.c = c;
        observed = &evaluations;
        const CsvTable day = dayInput();
        const fmi2ValueReference input = korbisan2::TDryBul;
        for (double s = 0; s < 86400; s += 60) {
            const double value = valueAt(day, "TDryBul", s);
            if (fmi2SetReal(c, &input, 1, &value) != fmi2OK || fmi2DoStep(c, s, 60, fmi2True) != fmi2OK) {
                observed = nullptr;
                return fail("step at " + std::to_string(s) + " failed\n" + run.host.dump());
            }
            steps.emplace_back(c->X, c->X + c->nX);
            steps.back().push_back(c->time);
        }
        observed = nullptr;
        integratorStatistics(c, statistics);
        std::memcpy(events, r->events, sizeof events);
    }
    void fail(const std::string &why) { failure = why; }
};

const DayRun &aloneRun() {
    static const DayRun run(true);
    return run;
}
const DayRun &wholeRun() {
    static const DayRun run(false);
    return run;
}

TEST(Korbisan2IndicatorsAlone, EveryCrossingEvaluationGivesTheWholeModelsIndicators) {
    const DayRun &a = aloneRun(), &b = wholeRun();
    ASSERT_EQ(a.failure, "");
    ASSERT_EQ(b.failure, "");
    const Evaluations &ea = a.evaluations, &eb = b.evaluations;
    ASSERT_FALSE(ea.times.empty());
    // Bits, not values: CVODE's root search works on the very numbers.
    for (size_t i = 0; i < std::min(ea.times.size(), eb.times.size()); ++i) {
        ASSERT_EQ(ea.times[i], eb.times[i]) << "evaluation " << i;
        ASSERT_EQ(ea.indicators[i], eb.indicators[i]) << "evaluation " << i << " at t = " << ea.times[i];
    }
    ASSERT_EQ(ea.times.size(), eb.times.size());
    // What an evaluation leaves for the next ones (the pump flows' start
    // values, the delays' points) is the same too: so are the runs.
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (size_t i = 0; i < a.steps.size(); ++i) ASSERT_EQ(a.steps[i], b.steps[i]) << "step " << i;
    for (int i = 0; i < STAT_COUNT; ++i) EXPECT_EQ(a.statistics[i], b.statistics[i]) << "statistic " << i;
    EXPECT_EQ(std::memcmp(a.events, b.events, sizeof a.events), 0);
}

// The model says it can, the integrator asks for the indicators alone, and
// the model leaves what no relation reads: the room's and radiators'
// derivatives, which the whole model computes in every crossing evaluation.
TEST(Korbisan2IndicatorsAlone, AloneTheRoomsDerivativesAreNotComputed) {
    EXPECT_TRUE(modelDescriptor.indicatorsAlone);
    const DayRun &a = aloneRun(), &b = wholeRun();
    ASSERT_EQ(a.failure, "");
    ASSERT_EQ(b.failure, "");
    EXPECT_EQ(a.askedAlone, 1);
    EXPECT_EQ(b.askedAlone, 1);
    ASSERT_FALSE(a.evaluations.times.empty());
    EXPECT_EQ(a.evaluations.derivativesLeft, static_cast<long>(a.evaluations.times.size()));
    EXPECT_EQ(b.evaluations.derivativesComputed, static_cast<long>(b.evaluations.times.size()));
}

}  // namespace
