// A host whose allocateMemory fails at its k-th call, for every k that a
// whole life of an instance reaches: instantiate, initialise, step, save,
// restore, overwrite and release FMU states, reset and free. Every call must
// answer a valid status, the first failure must be an error (never a quiet
// success), a failed save must leave the host's pointer as it was, and in the
// end every block must have been given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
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
        // The instance is unusable: calls are refused, and only
        // fmi2FreeInstance gives its blocks back.
        fmi2Status after = unit.fmi2EnterInitializationMode(c);
        EXPECT_EQ(after, fmi2Error) << "failing call " << failAt;
        record("fmi2EnterInitializationMode", after);
        unit.fmi2FreeInstance(c);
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

// An allocation failure that answers fmi2Fatal (Co-Simulation's integrator
// cannot be had at initialisation) leaves the instance unusable: every call
// but fmi2FreeInstance answers fmi2Error with a message, and
// fmi2FreeInstance gives back every block.
TEST(FatalAnswer, OnlyFreeInstanceActsAfterIt) {
    FmiUnit unit = loadUnit(kUnitA);
    FmiHost host;
    fmi2CallbackFunctions callbacks = *host.callbacks();
    callbacks.allocateMemory = failingAllocate;
    callbacks.freeMemory = countedFree;
    fmi2Component c = nullptr;
    // The first failure point at which initialisation answers fmi2Fatal.
    for (long k = 0; k < 1000 && c == nullptr; ++k) {
        live = 0;
        callsLeft = -1;
        fmi2Component candidate = unit.fmi2Instantiate("fatal", fmi2CoSimulation, kGuidA, nullptr, &callbacks, 0, 1);
        ASSERT_NE(candidate, nullptr);
        ASSERT_EQ(unit.fmi2SetupExperiment(candidate, 0, 0, 0, 0, 0), fmi2OK);
        callsLeft = k;
        const fmi2Status status = unit.fmi2EnterInitializationMode(candidate);
        callsLeft = -1;
        if (status == fmi2Fatal) {
            c = candidate;
        } else {
            unit.fmi2FreeInstance(candidate);
            ASSERT_EQ(live.load(), 0);
            ASSERT_TRUE(status == fmi2Error || status == fmi2OK) << status << " at failing call " << k;
            if (status == fmi2OK) break;   // past the last allocation of initialisation
        }
    }
    ASSERT_NE(c, nullptr) << "no failure point made initialisation fatal";

    const fmi2ValueReference vr = TM_VR_DP(TM_RATE);
    const fmi2ValueReference string = TM_VR_SP(0);
    double real = 1;
    fmi2Integer integer = 1;
    fmi2Boolean boolean = 1;
    fmi2String text = "t";
    fmi2Integer order = 1;
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    fmi2Byte bytes[8] = {};
    fmi2Status statusValue = fmi2OK;
    fmi2Real realStatus = 0;
    fmi2String stringStatus = nullptr;
    struct Call {
        const char *name;
        std::function<fmi2Status()> call;
    };
    const std::vector<Call> calls = {
        {"fmi2SetDebugLogging", [&] { return unit.fmi2SetDebugLogging(c, 1, 0, nullptr); }},
        {"fmi2SetupExperiment", [&] { return unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0); }},
        {"fmi2EnterInitializationMode", [&] { return unit.fmi2EnterInitializationMode(c); }},
        {"fmi2ExitInitializationMode", [&] { return unit.fmi2ExitInitializationMode(c); }},
        {"fmi2Terminate", [&] { return unit.fmi2Terminate(c); }},
        {"fmi2Reset", [&] { return unit.fmi2Reset(c); }},
        {"fmi2GetReal", [&] { return unit.fmi2GetReal(c, &vr, 1, &real); }},
        {"fmi2GetInteger", [&] { return unit.fmi2GetInteger(c, &vr, 1, &integer); }},
        {"fmi2GetBoolean", [&] { return unit.fmi2GetBoolean(c, &vr, 1, &boolean); }},
        {"fmi2GetString", [&] { return unit.fmi2GetString(c, &string, 1, &text); }},
        {"fmi2SetReal", [&] { return unit.fmi2SetReal(c, &vr, 1, &real); }},
        {"fmi2SetInteger", [&] { return unit.fmi2SetInteger(c, &vr, 1, &integer); }},
        {"fmi2SetBoolean", [&] { return unit.fmi2SetBoolean(c, &vr, 1, &boolean); }},
        {"fmi2SetString", [&] { return unit.fmi2SetString(c, &string, 1, &text); }},
        {"fmi2GetFMUstate", [&] { return unit.fmi2GetFMUstate(c, &state); }},
        {"fmi2SetFMUstate", [&] { return unit.fmi2SetFMUstate(c, state); }},
        {"fmi2FreeFMUstate", [&] {
             fmi2FMUstate some = &size;
             return unit.fmi2FreeFMUstate(c, &some);
         }},
        {"fmi2SerializedFMUstateSize", [&] { return unit.fmi2SerializedFMUstateSize(c, state, &size); }},
        {"fmi2SerializeFMUstate", [&] { return unit.fmi2SerializeFMUstate(c, state, bytes, sizeof bytes); }},
        {"fmi2DeSerializeFMUstate", [&] { return unit.fmi2DeSerializeFMUstate(c, bytes, sizeof bytes, &state); }},
        {"fmi2GetDirectionalDerivative",
         [&] { return unit.fmi2GetDirectionalDerivative(c, &vr, 1, &vr, 1, &real, &real); }},
        {"fmi2SetRealInputDerivatives",
         [&] { return unit.fmi2SetRealInputDerivatives(c, &vr, 1, &order, &real); }},
        {"fmi2GetRealOutputDerivatives",
         [&] { return unit.fmi2GetRealOutputDerivatives(c, &vr, 1, &order, &real); }},
        {"fmi2DoStep", [&] { return unit.fmi2DoStep(c, 0, 0.1, 1); }},
        {"fmi2CancelStep", [&] { return unit.fmi2CancelStep(c); }},
        {"fmi2GetStatus", [&] { return unit.fmi2GetStatus(c, fmi2DoStepStatus, &statusValue); }},
        {"fmi2GetRealStatus", [&] { return unit.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &realStatus); }},
        {"fmi2GetIntegerStatus", [&] { return unit.fmi2GetIntegerStatus(c, fmi2LastSuccessfulTime, &integer); }},
        {"fmi2GetBooleanStatus", [&] { return unit.fmi2GetBooleanStatus(c, fmi2Terminated, &boolean); }},
        {"fmi2GetStringStatus", [&] { return unit.fmi2GetStringStatus(c, fmi2PendingStatus, &stringStatus); }},
    };
    for (const Call &k : calls) {
        host.clear();
        EXPECT_EQ(k.call(), fmi2Error) << k.name;
        EXPECT_TRUE(host.has(std::string(k.name) + ": not allowed after fmi2Fatal; only fmi2FreeInstance may be called",
                             fmi2Error))
            << k.name << "\n"
            << host.dump();
    }
    EXPECT_EQ(state, nullptr);
    unit.fmi2FreeInstance(c);
    EXPECT_EQ(live.load(), 0) << "blocks not given back";
}

INSTANTIATE_TEST_SUITE_P(Types, FailingAllocator, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) {
                             return std::string(info.param == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

}  // namespace
