// A host whose allocateMemory fails at its k-th call, for every k that a
// whole life of an instance reaches: instantiate, initialise, step, save,
// restore, overwrite and release FMU states, reset and free. Every call must
// answer a valid status, the first failure must be an error (never a quiet
// success), a failed save must leave the host's pointer as it was, and in the
// end every block must have been given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_model.h"
#include "test_units.h"

namespace {

std::atomic<long> callsLeft{-1};   // the call that fails is the one that finds 0; negative: never
std::atomic<long> callsMade{0};
std::atomic<long> live{0};

void *failingAllocate(size_t n, size_t size) {
    ++callsMade;
    if (callsLeft.fetch_sub(1) == 0) return nullptr;
    void *p = std::calloc(n, size);
    if (p != nullptr) ++live;
    return p;
}

void countedFree(void *p) {
    if (p == nullptr) return;
    --live;
    std::free(p);
}

struct Life {
    std::vector<std::pair<std::string, fmi2Status>> calls;
    bool instantiated = false;
    bool released = false;   // the unit released the instance itself (fmi2Fatal)
};

// One life of an instance of the given type; the allocator fails at call
// failAt (counted from 0), or never when failAt is negative.
Life live_once(const FmiUnit &unit, FmiHost &host, fmi2Type type, long failAt) {
    Life life;
    fmi2CallbackFunctions callbacks = *host.callbacks();
    callbacks.allocateMemory = failingAllocate;
    callbacks.freeMemory = countedFree;
    callsLeft = failAt;
    callsMade = 0;
    fmi2Component c = unit.fmi2Instantiate("alloc", type, kGuidA, nullptr, &callbacks, 0, 0);
    if (c == nullptr) return life;
    life.instantiated = true;
    auto record = [&](const char *what, fmi2Status s) { life.calls.emplace_back(what, s); };
    const bool cs = type == fmi2CoSimulation;
    fmi2FMUstate saved = nullptr, second = nullptr;

    record("fmi2SetupExperiment", unit.fmi2SetupExperiment(c, 0, 0, 0, 1, 1.0));
    record("fmi2EnterInitializationMode", unit.fmi2EnterInitializationMode(c));
    record("fmi2ExitInitializationMode", unit.fmi2ExitInitializationMode(c));
    if (cs) {
        record("fmi2DoStep", unit.fmi2DoStep(c, 0, 0.1, 1));
    } else {
        fmi2EventInfo info{};
        record("fmi2NewDiscreteStates", unit.fmi2NewDiscreteStates(c, &info));
        record("fmi2EnterContinuousTimeMode", unit.fmi2EnterContinuousTimeMode(c));
        record("fmi2SetTime", unit.fmi2SetTime(c, 0.1));
    }
    fmi2Status got = unit.fmi2GetFMUstate(c, &saved);
    record("fmi2GetFMUstate", got);
    // A failed save hands nothing to the host.
    if (got != fmi2OK) {
        EXPECT_EQ(saved, nullptr) << "failing call " << failAt;
    }
    if (cs) record("fmi2DoStep", unit.fmi2DoStep(c, 0.1, 0.1, 1));
    if (saved != nullptr) record("fmi2SetFMUstate", unit.fmi2SetFMUstate(c, saved));
    got = unit.fmi2GetFMUstate(c, &second);
    record("fmi2GetFMUstate", got);
    if (got != fmi2OK) {
        EXPECT_EQ(second, nullptr) << "failing call " << failAt;
    }
    // Overwriting an existing state allocates nothing new for the record.
    if (saved != nullptr) record("fmi2GetFMUstate", unit.fmi2GetFMUstate(c, &saved));
    if (second != nullptr) record("fmi2FreeFMUstate", unit.fmi2FreeFMUstate(c, &second));
    if (saved != nullptr) record("fmi2FreeFMUstate", unit.fmi2FreeFMUstate(c, &saved));
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(second, nullptr);
    fmi2Status reset = unit.fmi2Reset(c);
    record("fmi2Reset", reset);
    if (reset == fmi2Fatal) {
        life.released = true;   // the host must not touch the instance again
        return life;
    }
    record("fmi2EnterInitializationMode", unit.fmi2EnterInitializationMode(c));
    unit.fmi2FreeInstance(c);
    return life;
}

std::string trace(const Life &life) {
    std::string text;
    for (const auto &[what, status] : life.calls) text += what + " -> " + std::to_string(status) + "\n";
    return text;
}

class FailingAllocator : public ::testing::TestWithParam<fmi2Type> {};

TEST_P(FailingAllocator, EveryFailurePointGivesAnErrorAndNoLeak) {
    FmiUnit unit = loadUnit(kUnitA);
    FmiHost host;
    live = 0;
    // The allocations of a life without failures: the sweep covers each one.
    Life clean = live_once(unit, host, GetParam(), -1);
    const long total = callsMade.load();
    ASSERT_TRUE(clean.instantiated);
    for (const auto &[what, status] : clean.calls) ASSERT_EQ(status, fmi2OK) << what << "\n" << host.dump();
    ASSERT_EQ(live.load(), 0);
    ASSERT_GT(total, 10);

    for (long k = 0; k < total; ++k) {
        host.clear();
        live = 0;
        Life life = live_once(unit, host, GetParam(), k);
        bool failed = !life.instantiated;
        for (const auto &[what, status] : life.calls) {
            ASSERT_TRUE(status >= fmi2OK && status <= fmi2Pending) << what << " at failing call " << k;
            // The first answer that is not fmi2OK is the allocation failure:
            // an error, never a warning or a discard.
            if (!failed && status != fmi2OK) {
                EXPECT_TRUE(status == fmi2Error || status == fmi2Fatal)
                    << what << " answered " << status << " at failing call " << k << "\n" << trace(life);
                failed = true;
            }
        }
        EXPECT_TRUE(failed) << "no call reported the failed allocation " << k << "\n" << trace(life);
        EXPECT_EQ(live.load(), 0) << "blocks not given back after failing call " << k << "\n" << trace(life)
                                  << host.dump();
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FailingAllocator, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) {
                             return std::string(info.param == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

}  // namespace
