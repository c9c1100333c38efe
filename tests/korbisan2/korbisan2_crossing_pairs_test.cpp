// The crossing functions Korbisan2's Co-Simulation integrator watches: one
// function of each relation's pair, except for the relations the model lists
// as writing two values. Model and runtime are linked statically, so that
// the test can see every crossing function CVODE asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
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

// Until 13:00, past the heat pump's first three runs of the day.
constexpr double kStopTime = 46800;

CsvTable dayInput() {
    CsvTable day;
    std::string error;
    EXPECT_TRUE(readCsv(std::string(WEATHER_DATA_DIR) + "/outdoor_temperature_day1_60s.csv", day, error)) << error;
    return day;
}

// An instance initialised at tolerance 1e-6, as the benchmark runs the day.
struct Instance : korbisan2test::StaticInstance {
    Instance() : StaticInstance("pairs") {
        EXPECT_NE(c, nullptr);
        if (!c) return;
        EXPECT_EQ(fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    }
    // The day's outdoor temperature, a minute per step, up to `stop`;
    // `afterStep` sees the instance after each step.
    template <class Check>
    void run(const CsvTable &day, double stop, Check afterStep) {
        const fmi2ValueReference input = korbisan2::TDryBul;
        for (double s = 0; s < stop; s += 60) {
            const double value = valueAt(day, "TDryBul", s);
            ASSERT_EQ(fmi2SetReal(c, &input, 1, &value), fmi2OK);
            ASSERT_EQ(fmi2DoStep(c, s, 60, fmi2True), fmi2OK) << s << "\n" << host.dump();
            afterStep();
        }
    }
};

std::set<int> listedRelations() {
    std::set<int> listed;
    for (const int32_t *k = modelDescriptor.unequalCrossingPairs; k && *k; ++k) listed.insert(*k);
    return listed;
}

// Every crossing evaluation CVODE asks for, seen in full before CVODE gets
// its watched share.
struct Observed {
    FmuInstance *c = nullptr;
    std::set<int> listed;
    std::set<int> written;   // relations whose pair an evaluation wrote
    std::set<int> unequal;   // relations seen with two different values
    std::vector<std::string> faults;
    long evaluations = 0;
};
Observed *observed = nullptr;

// A subnormal no model arithmetic makes: a function still holding it after an
// evaluation was not written by it. It is finite, since the integrator's
// crossing callback refuses values that are not.
const uint64_t kUnwrittenBits = 0x000dead0000beefULL;
bool unwritten(const double &z) { return std::memcmp(&z, &kUnwrittenBits, sizeof z) == 0; }

std::string describe(int k, double t, const std::string &what) {
    return "relation " + std::to_string(k) + " at t = " + std::to_string(t) + ": " + what;
}

int observingRoots(double t, N_Vector y, double *gout, void *instance) {
    Observed &o = *observed;
    FmuInstance *c = o.c;
    double *Z = c->Z;
    // Each function is marked before the evaluation and what the evaluation
    // leaves marked gets its old value back, so that CVODE sees the very
    // numbers of a run without the marks.
    const std::vector<double> before(Z, Z + c->nZ);
    for (uint64_t i = 0; i < c->nZ; ++i) std::memcpy(&Z[i], &kUnwrittenBits, sizeof(double));
    const int result = integratorRoots(t, y, gout, instance);
    if (result != 0) return result;
    std::set<int> written;
    for (uint64_t i = 0; i + 1 < c->nZ; i += 2) {
        const int k = static_cast<int>(i / 2 + 1);
        const bool first = !unwritten(Z[i]), second = !unwritten(Z[i + 1]);
        if (first != second && o.faults.size() < 10) o.faults.push_back(describe(k, t, "one function written"));
        if (first && second) written.insert(k);
    }
    ++o.evaluations;
    o.written.insert(written.begin(), written.end());
    for (uint64_t i = 0; i < c->nZ; ++i)
        if (unwritten(Z[i])) Z[i] = before[i];
    // What CVODE sees: the pairs written now and those left from events.
    for (uint64_t i = 0; i + 1 < c->nZ; i += 2) {
        const int k = static_cast<int>(i / 2 + 1);
        // Bits, not values: CVODE's search works on the very numbers.
        if (std::memcmp(&Z[i], &Z[i + 1], sizeof(double)) == 0) continue;
        o.unequal.insert(k);
        if (!o.listed.count(k) && o.faults.size() < 10)
            o.faults.push_back(describe(k, t, std::to_string(Z[i]) + " and " + std::to_string(Z[i + 1])));
    }
    const IntegratorRecord *r = c->integrator;
    for (int32_t j = 0; j < r->watchedCount; ++j) gout[j] = Z[r->watchedCrossings[j]];
    return 0;
}

TEST(Korbisan2CrossingPairs, OnlyTheListedRelationsWriteTwoValues) {
    const CsvTable day = dayInput();
    Instance run;
    ASSERT_NE(run.c, nullptr);
    IntegratorRecord *r = run.c->integrator;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->watchedCrossings, nullptr);
    Observed o;
    o.c = run.c;
    o.listed = listedRelations();
    observed = &o;
    ASSERT_EQ(CVodeRootInit(r->cvodeMemory, r->watchedCount, observingRoots), CV_SUCCESS);
    run.run(day, kStopTime, [] {});
    observed = nullptr;
    EXPECT_GT(o.evaluations, 10000);
    EXPECT_TRUE(o.faults.empty()) << ::testing::PrintToString(o.faults);
    // Every pair of the model was looked at in every evaluation, written
    // there or left from the last event (constant up to the next one, so
    // CVODE finds no root in it, but checked all the same): a relation
    // added or renumbered without the list fails above. The marks saw the
    // evaluations write, among others the air-medium checks (60 to 62) and
    // the delayed run count (73), the one listed relation they write.
    ASSERT_EQ(run.c->nZ, 2u * KORBISAN2_NRELATIONS);
    for (int k : {60, 61, 62, 73}) EXPECT_TRUE(o.written.count(k)) << k;
    // The list names no relation in vain: each one seen writes two values.
    EXPECT_EQ(o.unequal, o.listed);
    // No evaluation wrote a relation that the model says only its
    // initialisation computes, and which CVODE therefore does not watch.
    ASSERT_NE(modelDescriptor.initialOnlyRelations, nullptr);
    for (const int32_t *k = modelDescriptor.initialOnlyRelations; *k != 0; ++k)
        EXPECT_EQ(o.written.count(*k), 0u) << "relation " << *k;
    EXPECT_EQ(r->watchedCount, 33);
}

// The same run watching every crossing function: the trajectory, the events
// and CVODE's work are the same to the bit, since a pair's second function
// crosses where its first does, and the functions of the relations only the
// initialisation computes hold their values.
TEST(Korbisan2CrossingPairs, WatchingEveryFunctionChangesNothing) {
    const CsvTable day = dayInput();
    Instance watchedShare, everyFunction;
    ASSERT_NE(watchedShare.c, nullptr);
    ASSERT_NE(everyFunction.c, nullptr);
    IntegratorRecord *r = everyFunction.c->integrator;
    ASSERT_NE(r->watchedCrossings, nullptr);
    r->watchedCrossings = nullptr;
    ASSERT_EQ(CVodeRootInit(r->cvodeMemory, static_cast<int>(everyFunction.c->nZ), integratorRoots), CV_SUCCESS);

    std::vector<std::vector<double>> a, b;
    auto keep = [](std::vector<std::vector<double>> &into, FmuInstance *c) {
        into.emplace_back(c->X, c->X + c->nX);
        into.back().push_back(c->time);
    };
    watchedShare.run(day, kStopTime, [&] { keep(a, watchedShare.c); });
    everyFunction.run(day, kStopTime, [&] { keep(b, everyFunction.c); });
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << i;

    int32_t sa[STAT_COUNT] = {}, sb[STAT_COUNT] = {};
    integratorStatistics(watchedShare.c, sa);
    integratorStatistics(everyFunction.c, sb);
    for (int i = 0; i < STAT_COUNT; ++i) EXPECT_EQ(sa[i], sb[i]) << "statistic " << i;
    EXPECT_EQ(std::memcmp(watchedShare.c->integrator->events, everyFunction.c->integrator->events,
                          sizeof(watchedShare.c->integrator->events)),
              0);
}

}  // namespace
