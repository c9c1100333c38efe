// callModel: event phase by the instance's phase, QiErr mapping and failure messages.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cosim/cvode_integrator.h"
#include "driver/finite_values.h"
#include "driver_fixture.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "vex/value_reference.h"

namespace {

struct Seen {
    int32_t demand = -1;
    int32_t phase = -1;
};

class ModelCall : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
    }
    // Records the demand and event phase of the (only) pass.
    void recordPasses(std::vector<Seen> &seen) {
        scripted().evaluate = [&seen](PassArgs &a) { seen.push_back({*a.demand, a.md->eventPhase}); };
    }
};

TEST_F(ModelCall, FirstCallInEventModeRunsAsFirstEventPass) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a->phase = InstancePhase::EventEntered;
    std::vector<Seen> seen;
    recordPasses(seen);
    int32_t done = -1;
    EXPECT_EQ(callModel(a.get(), DEMAND_DERIVATIVES, "caller", &done), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].demand, DEMAND_EVENT);
    EXPECT_EQ(seen[0].phase, 2);
    EXPECT_EQ(a->phase, InstancePhase::EventIterating);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(a.md()->eventPhase, 0);

    seen.clear();
    callModel(a.get(), DEMAND_OUTPUTS, "caller", nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].demand, DEMAND_EVENT);
    EXPECT_EQ(seen[0].phase, 5);
}

TEST_F(ModelCall, OtherStatesKeepDemandAndPhase) {
    struct Case {
        InstancePhase instancePhase;
        int32_t phaseBefore;
        int32_t demand;
        int32_t phaseSeen;
    };
    const Case cases[] = {
        {InstancePhase::Instantiated, 0, DEMAND_OUTPUTS, 5},
        {InstancePhase::Initialization, 4, DEMAND_DERIVATIVES, 4},
        {InstancePhase::Continuous, 0, DEMAND_CROSSINGS, 0},
        {InstancePhase::Terminated, 0, DEMAND_AUXILIARIES, 0},
    };
    for (const Case &c : cases) {
        TestInstance a;
        a->phase = c.instancePhase;
        a.md()->eventPhase = c.phaseBefore;
        a->valuesSet = 1;
        std::vector<Seen> seen;
        recordPasses(seen);
        const int32_t q = callModel(a.get(), c.demand, nullptr, nullptr);
        ASSERT_FALSE(seen.empty()) << static_cast<int>(c.instancePhase);
        EXPECT_EQ(seen[0].demand, c.demand) << static_cast<int>(c.instancePhase);
        EXPECT_EQ(seen[0].phase, c.phaseSeen) << static_cast<int>(c.instancePhase);
        EXPECT_EQ(a.md()->eventPhase, 0);
        // The values set count as evaluated only after a call that succeeded
        // (the bare block fails some of these demands).
        EXPECT_EQ(a->valuesSet, q == 0 ? 0 : 1) << static_cast<int>(c.instancePhase);
        scripted().evaluate = nullptr;
    }
}

TEST_F(ModelCall, EventWithoutChangeCodes) {
    struct Case {
        int32_t code;
        int32_t result;
        int32_t withoutChange;
    };
    const Case cases[] = {{-993, 0, 1}, {-994, 0, 0}, {-990, 0, 0}, {-989, -989, 0}, {-996, -996, 0}};
    for (const Case &c : cases) {
        TestInstance a;
        a->phase = InstancePhase::EventIterating;
        a.md()->eventPhase = 5;
        // With event phase 5 the pass is the whole call; the model's code
        // reaches QiErr unchanged when it is not a success.
        scripted().evaluate = [&c](PassArgs &p) { *p.QiErr = c.code; };
        EXPECT_EQ(callModel(a.get(), DEMAND_EVENT, nullptr, nullptr), c.result) << c.code;
        EXPECT_EQ(a->eventWithoutChange, c.withoutChange) << c.code;
        EXPECT_EQ(a->QiErr, c.result);
    }
}

TEST_F(ModelCall, NoChangeAtAnEventUpdateIsSuccess) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a->phase = InstancePhase::Continuous;   // phase stays 0: the whole iteration runs
    EXPECT_EQ(callModel(a.get(), DEMAND_EVENT, "caller", nullptr), 0);
    EXPECT_EQ(a->eventWithoutChange, 1);
    EXPECT_TRUE(hostLog().empty());
}

TEST_F(ModelCall, FailureMessageOnlyWithACallerName) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a->phase = InstancePhase::Continuous;
    scripted().evaluate = [](PassArgs &p) { *p.QiErr = 1; };
    EXPECT_EQ(callModel(a.get(), DEMAND_DERIVATIVES, nullptr, nullptr), 1);
    EXPECT_TRUE(hostLog().empty());
    EXPECT_EQ(callModel(a.get(), DEMAND_DERIVATIVES, "fmi2GetDerivatives", nullptr), 1);
    ASSERT_EQ(hostLog().size(), 1u);
    EXPECT_EQ(hostLog()[0].message, "fmi2GetDerivatives: dsblock_ failed, QiErr = 1");
    EXPECT_EQ(hostLog()[0].status, fmi2Error);
}

// How an evaluation fails decides what the call answers: a model error is
// QiErr 1 (a getter may try another point), a failed allocation, thrown or
// reported by the runtime, is out of memory, said whoever called (the
// caller ends the instance).
TEST_F(ModelCall, FailedAllocationIsOutOfMemory) {
    struct Case {
        const char *name;
        void (*evaluate)(PassArgs &);
        int32_t qiErr;
        const char *message;   // with the caller name "fmi2GetDerivatives"; null: none without it
    };
    const Case cases[] = {
        {"model error", [](PassArgs &) { raiseError("broken"); }, QIERR_ERROR, nullptr},
        {"thrown bad_alloc", [](PassArgs &) { throw std::bad_alloc(); }, QIERR_OUT_OF_MEMORY, "out of memory"},
        {"runtime's report", [](PassArgs &) { raiseOutOfMemory("Memory allocation error\n"); }, QIERR_OUT_OF_MEMORY,
         "out of memory"},
        {"other exception", [](PassArgs &) { throw 7; }, QIERR_ERROR, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *caller : {"fmi2GetDerivatives", static_cast<const char *>(nullptr)}) {
            TestInstance a;
            a.dsblock(DEMAND_INITIALIZE);
            a->phase = InstancePhase::Continuous;
            scripted().evaluate = c.evaluate;
            clearHostLog();
            EXPECT_EQ(callModel(a.get(), DEMAND_DERIVATIVES, caller, nullptr), c.qiErr);
            const std::string said = std::string(caller ? caller : "dsblock_") + ": out of memory";
            bool found = false;
            for (const LogLine &line : hostLog()) found = found || (line.message == said && line.status == fmi2Error);
            EXPECT_EQ(found, c.message != nullptr);
            scripted().evaluate = nullptr;
            // The next evaluation starts clean: no mark of the failure is left.
            EXPECT_EQ(callModel(a.get(), DEMAND_DERIVATIVES, caller, nullptr), 0);
        }
    }
}

TEST_F(ModelCall, EventDoneFollowsTheDriversAnswer) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a->phase = InstancePhase::EventIterating;
    a.md()->eventPhase = 3;
    // A relation change asks for another pass: the driver leaves phase 3.
    scripted().evaluate = [](PassArgs &p) { p.md->eventIterationRequest = 1; };
    int32_t done = -1;
    EXPECT_EQ(callModel(a.get(), DEMAND_EVENT, nullptr, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(a.md()->eventPhase, 0);
}

TEST_F(ModelCall, InstanceMarkIsClearedAfterTheCall) {
    TestInstance a;
    FmuInstance *during = nullptr;
    scripted().evaluate = [&during](PassArgs &) { during = instanceInEvaluation; };
    callModel(a.get(), DEMAND_OUTPUTS, nullptr, nullptr);
    EXPECT_EQ(during, a.get());
    EXPECT_EQ(instanceInEvaluation, nullptr);
}

TEST_F(ModelCall, SundialsResults) {
    TestInstance a;
    int ok = 0, bad = -1;
    void *pointer = &ok;
    EXPECT_EQ(checkSundialsResult(pointer, "CVodeCreate", 0, a.get()), 0);
    EXPECT_EQ(checkSundialsResult(nullptr, "CVodeCreate", 0, a.get()), 1);
    EXPECT_EQ(checkSundialsResult(&ok, "CVode", 1, a.get()), 0);
    EXPECT_EQ(checkSundialsResult(&bad, "CVode", 1, a.get()), 1);
    EXPECT_EQ(checkSundialsResult(nullptr, "CVode", 2, a.get()), 0);
    std::vector<LogLine> log = hostLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "SUNDIALS_ERROR: CVodeCreate() failed - returned NULL pointer");
    EXPECT_EQ(log[1].message, "SUNDIALS_ERROR: CVode() failed with flag = CV_TOO_MUCH_WORK");
}

// A caller that takes fewer results than the evaluation's level has them
// checked alone: the integrator's right-hand side takes the derivatives, its
// root function the indicators it watches (an evaluation for the indicators
// alone has not computed the derivatives). Neither hands out an output.
// Without `reads` everything of the level is checked, as for a getter.
TEST_F(ModelCall, OnlyTheResultsTheCallerReadsAreChecked) {
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t watched[] = {0, 2};
    const ComputedReads derivatives{true, false, nullptr, 0};
    const ComputedReads watchedIndicators{false, true, watched, 2};
    const ComputedReads allIndicators{false, true, nullptr, 0};
    struct Case {
        const char *name;
        const ComputedReads *reads;
        double output, derivative, indicator1, indicator2;
        int32_t qiErr;
        std::string said;   // empty: nothing
    };
    const std::string derivativeSaid = "caller: #r" +
                                       std::to_string(encodeReference(KIND_DERIVATIVE, 1, LEVEL_DERIVATIVE)) +
                                       "# = inf is not finite";
    const std::string outputSaid =
        "caller: #r" + std::to_string(encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT)) + "# = inf is not finite";
    const Case cases[] = {
        {"everything: derivative", nullptr, 1.0, inf, 1.0, 1.0, QIERR_ERROR, derivativeSaid},
        {"everything: output", nullptr, inf, 1.0, 1.0, 1.0, QIERR_ERROR, outputSaid},
        {"everything: indicator", nullptr, 1.0, 1.0, inf, 1.0, QIERR_ERROR,
         "caller: event indicator 1 = inf is not finite"},
        {"watched: unread values", &watchedIndicators, inf, inf, inf, 1.0, 0, ""},
        {"watched: watched indicator", &watchedIndicators, 1.0, 1.0, 1.0, -inf, QIERR_ERROR,
         "caller: event indicator 2 = -inf is not finite"},
        {"all indicators", &allIndicators, inf, inf, inf, 1.0, QIERR_ERROR,
         "caller: event indicator 1 = inf is not finite"},
        {"derivatives: unread values", &derivatives, inf, 1.0, inf, inf, 0, ""},
        {"derivatives: derivative", &derivatives, 1.0, inf, 1.0, 1.0, QIERR_ERROR, derivativeSaid},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clearHostLog();
        TestInstance a;
        a.dsblock(DEMAND_INITIALIZE);
        a->phase = InstancePhase::Continuous;
        a->nY = SM_NY;
        a->nZ = 2 * SM_NRELATIONS;
        scripted().evaluate = [&k](PassArgs &p) {
            p.Y[0] = k.output;
            p.F[1] = k.derivative;
            p.Z[1] = k.indicator1;
            p.Z[2] = k.indicator2;
        };
        EXPECT_EQ(callModel(a.get(), DEMAND_CROSSINGS, "caller", nullptr, k.reads), k.qiErr);
        if (k.said.empty()) {
            for (const LogLine &line : hostLog()) EXPECT_EQ(line.message.find("is not finite"), std::string::npos);
        } else {
            EXPECT_GE(hostLogIndex(k.said), 0);
        }
        scripted().evaluate = nullptr;
    }
}

// The first value that is not finite, wherever it is among how many values:
// every kind of infinity and NaN is found, and no finite value is taken for
// one, the largest and the smallest magnitudes included.
TEST(FirstNonFinite, FindsTheFirstInfinityOrNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[] = {inf, -inf, nan, -nan, std::numeric_limits<double>::signaling_NaN()};
    const double good[] = {0.0, -0.0, 1.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()};
    for (uint64_t n : {0u, 1u, 2u, 3u, 7u, 16u, 31u, 192u}) {
        for (double g : good) {
            std::vector<double> values(n, g);
            EXPECT_EQ(firstNonFinite(values.data(), n), n) << n << " times " << g;
        }
        for (double b : bad) {
            for (uint64_t at = 0; at < n; ++at) {
                std::vector<double> values(n, std::numeric_limits<double>::max());
                values[at] = b;
                if (at + 1 < n) values[n - 1] = b;   // a later one does not count
                EXPECT_EQ(firstNonFinite(values.data(), n), at) << b << " at " << at << " of " << n;
            }
        }
    }
}

// The indexed check finds the first watched value that is not finite and
// passes over one that is not watched; given a buffer, the same pass copies
// every watched value there, in the order of the indices (the root function
// hands that buffer to the integrator). Counts around the loop's unrolling.
TEST(FirstNonFiniteAt, FindsTheFirstWatchedOneAndGathersThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 33}) {
        // Watched: the odd places; the even ones hold what must not count.
        std::vector<int32_t> indices(n);
        std::vector<double> values(2 * n + 2, inf);
        for (int32_t j = 0; j < n; ++j) {
            indices[j] = 2 * j + 1;
            values[2 * j + 1] = 0.5 * j - 3.0;
        }
        for (int32_t at = -1; at < n; ++at) {   // -1: every watched value finite
            for (double bad : {inf, -inf, nan}) {
                std::vector<double> v = values;
                if (at >= 0) v[indices[at]] = bad;
                if (at >= 0 && at + 1 < n) v[indices[n - 1]] = bad;   // a later one does not count
                const int32_t expected = at >= 0 ? at : n;
                std::vector<double> gathered(n + 1, 7.0);
                EXPECT_EQ(firstNonFiniteAt(v.data(), indices.data(), n), expected) << at << " of " << n;
                EXPECT_EQ(firstNonFiniteAt(v.data(), indices.data(), n, gathered.data()), expected) << at << " of " << n;
                for (int32_t j = 0; j < n; ++j)
                    EXPECT_EQ(std::memcmp(&gathered[j], &v[indices[j]], sizeof(double)), 0) << j << " of " << n;
                EXPECT_EQ(gathered[n], 7.0) << "past the end, " << n;
            }
        }
    }
}

TEST_F(ModelCall, BlockProfilingPrintsOnlyCollectedCounts) {
    TestInstance a;
    printBlockProfiling(a.get());
    EXPECT_TRUE(hostLog().empty());
    BlockProfilingEntry *e = mdBlockProfiling(a.md());
    e[0] = {4, 3e-6, 1e-6, 8e-6, "initialization"};
    e[1] = {0, 0, 0, 0, "unused"};
    a.md()->blockProfilingCount = 2;
    printBlockProfiling(a.get());
    std::vector<LogLine> log = hostLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].message.find("Estimated overhead per call        1.00[us] total        0.000[s]"),
              std::string::npos)
        << log[0].message;
    EXPECT_EQ(log[1].instance, "");
    EXPECT_EQ(log[1].message.substr(0, 16), "initialization: ");
}

}  // namespace
