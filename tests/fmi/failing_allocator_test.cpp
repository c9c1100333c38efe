// A host whose allocateMemory fails at its k-th call, for every k that a
// whole life of an instance reaches: instantiate, initialise, step, save,
// restore, overwrite and release FMU states, reset and free. Every call must
// answer a valid status, the first failure must be an error (never a quiet
// success), a failed save must leave the host's pointer as it was and the
// instance running (every call after it answers fmi2OK), and in the end every
// block must have been given back.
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
    // An allocation failure here is one instance's trouble: an error that
    // ends it, never fmi2Fatal.
    EXPECT_NE(reset, fmi2Fatal) << "failing call " << failAt;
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
        bool failed = !life.instantiated, saveFailed = false;
        for (const auto &[what, status] : life.calls) {
            ASSERT_TRUE(status >= fmi2OK && status <= fmi2Pending) << what << " at failing call " << k;
            // A failed save is the call's trouble alone: the run goes on.
            if (saveFailed) {
                EXPECT_EQ(status, fmi2OK) << what << " after a failed save at failing call " << k << "\n"
                                          << trace(life) << host.dump();
            }
            // The first answer that is not fmi2OK is the allocation failure:
            // an error, never a warning or a discard.
            if (!failed && status != fmi2OK) {
                EXPECT_EQ(status, fmi2Error)
                    << what << " answered " << status << " at failing call " << k << "\n" << trace(life);
                failed = true;
                saveFailed = what == "fmi2GetFMUstate";
            }
        }
        EXPECT_TRUE(failed) << "no call reported the failed allocation " << k << "\n" << trace(life);
        EXPECT_EQ(live.load(), 0) << "blocks not given back after failing call " << k << "\n" << trace(life)
                                  << host.dump();
        if (::testing::Test::HasFailure()) break;
    }
}

// Co-Simulation's integrator that cannot be had at initialisation is the
// trouble of one instance, not of all: fmi2Error, and the instance is ended
// (calls that would run on are refused with a message), never fmi2Fatal;
// fmi2FreeInstance gives back every block.
TEST(IntegratorSetUpFailure, EndsTheInstanceWithAnError) {
    FmiUnit unit = loadUnit(kUnitA);
    FmiHost host;
    fmi2CallbackFunctions callbacks = *host.callbacks();
    callbacks.allocateMemory = failingAllocate;
    callbacks.freeMemory = countedFree;
    fmi2Component c = nullptr;
    // The first failure point at which the integrator cannot be created.
    for (long k = 0; k < 1000 && c == nullptr; ++k) {
        live = 0;
        callsLeft = -1;
        host.clear();
        fmi2Component candidate = unit.fmi2Instantiate("setup", fmi2CoSimulation, kGuidA, nullptr, &callbacks, 0, 1);
        ASSERT_NE(candidate, nullptr);
        ASSERT_EQ(unit.fmi2SetupExperiment(candidate, 0, 0, 0, 0, 0), fmi2OK);
        callsLeft = k;
        const fmi2Status status = unit.fmi2EnterInitializationMode(candidate);
        callsLeft = -1;
        ASSERT_NE(status, fmi2Fatal) << "at failing call " << k << "\n" << host.dump();
        if (status == fmi2Error && host.has("memory allocation failed", fmi2Error)) {
            c = candidate;
        } else {
            unit.fmi2FreeInstance(candidate);
            ASSERT_EQ(live.load(), 0);
            ASSERT_TRUE(status == fmi2Error || status == fmi2OK) << status << " at failing call " << k;
            if (status == fmi2OK) break;   // past the last allocation of initialisation
        }
    }
    ASSERT_NE(c, nullptr) << "no failure point made the integrator fail";

    const fmi2ValueReference vr = TM_VR_DP(TM_RATE);
    const fmi2ValueReference string = TM_VR_SP(0);
    double real = 1;
    fmi2Integer integer = 1;
    fmi2Boolean boolean = 1;
    fmi2String text = "t";
    fmi2Integer order = 1;
    struct Call {
        const char *name;
        std::function<fmi2Status()> call;
    };
    // Calls that would carry the run on.
    const std::vector<Call> calls = {
        {"fmi2SetupExperiment", [&] { return unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0); }},
        {"fmi2EnterInitializationMode", [&] { return unit.fmi2EnterInitializationMode(c); }},
        {"fmi2ExitInitializationMode", [&] { return unit.fmi2ExitInitializationMode(c); }},
        {"fmiSetReal", [&] { return unit.fmi2SetReal(c, &vr, 1, &real); }},
        {"fmiSetInteger", [&] { return unit.fmi2SetInteger(c, &vr, 1, &integer); }},
        {"fmiSetBoolean", [&] { return unit.fmi2SetBoolean(c, &vr, 1, &boolean); }},
        {"fmi2SetString", [&] { return unit.fmi2SetString(c, &string, 1, &text); }},
        {"fmi2SetRealInputDerivatives",
         [&] { return unit.fmi2SetRealInputDerivatives(c, &vr, 1, &order, &real); }},
        {"fmi2DoStep", [&] { return unit.fmi2DoStep(c, 0, 0.1, 1); }},
        {"fmi2CancelStep", [&] { return unit.fmi2CancelStep(c); }},
    };
    for (const Call &k : calls) {
        host.clear();
        EXPECT_EQ(k.call(), fmi2Error) << k.name;
        EXPECT_TRUE(host.has(std::string(k.name) + ": not allowed after an error ended the instance; only "
                                                   "fmi2Terminate, fmi2Reset, fmi2SetFMUstate, fmi2FreeInstance and "
                                                   "the getters may be called",
                             fmi2Error))
            << k.name << "\n"
            << host.dump();
    }
    // Reading, ending and resetting remain; the reset instance runs again.
    EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, &real), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    unit.fmi2FreeInstance(c);
    EXPECT_EQ(live.load(), 0) << "blocks not given back";
}

INSTANTIATE_TEST_SUITE_P(Types, FailingAllocator, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) {
                             return std::string(info.param == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

}  // namespace
