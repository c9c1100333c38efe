// FMU-state copies: save, change, restore; bad arguments are refused.
#include "fmi_fixture.h"
#include "state_image_host.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using FmuState = UnitTest;

// Saves a state at t = 0.2 with x = {0.2, 0.8}, then changes a parameter, the time, the states, a
// string parameter and the mode, and checks that fmi2SetFMUstate brings each of them back.
TEST_F(FmuState, RestoringBringsBackValuesStateAndTime) {
    instantiate();
    initializeModelExchange();
    ASSERT_EQ(unit.fmi2SetTime(c, 0.2), fmi2OK);
    double x[2] = {0.2, 0.8};
    ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, 2), fmi2OK);
    // The output reads 0.2 at the save, so after the restore it must read 0.2 again, not the value
    // the later states {1.0, 1.0} would give.
    ASSERT_EQ(getReal(TM_VR_Y(0)), 0.2);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    ASSERT_NE(saved, nullptr);

    // After the restore the rate must read 1.0 again, and the derivative f[0] below must also come
    // back to 1.0.
    setParameter(TM_RATE, 5.0);
    ASSERT_EQ(unit.fmi2SetTime(c, 0.4), fmi2OK);
    double y[2] = {1.0, 1.0};
    ASSERT_EQ(unit.fmi2SetContinuousStates(c, y, 2), fmi2OK);
    fmi2ValueReference sp = TM_VR_SP(0);
    fmi2String changed = "changed";
    ASSERT_EQ(unit.fmi2SetString(c, &sp, 1, &changed), fmi2OK);
    // Event mode is another mode than the one saved; the second fmi2EnterEventMode call after the
    // restore shows the mode came back as well.
    ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);

    ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    EXPECT_EQ(getReal(TM_VR_TIME), 0.2);
    EXPECT_EQ(getReal(TM_VR_X(1)), 0.8);
    EXPECT_EQ(getReal(TM_VR_Y(0)), 0.2);
    EXPECT_EQ(getReal(TM_VR_DP(TM_RATE)), 1.0);
    fmi2String text = nullptr;
    ASSERT_EQ(unit.fmi2GetString(c, &sp, 1, &text), fmi2OK);
    EXPECT_STREQ(text, TM_STRING_START);
    double f[2];
    ASSERT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK);
    EXPECT_EQ(f[0], 1.0);
    // Continuous-time mode again: entering event mode is accepted.
    EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);

    // Saving into an existing state keeps the same record.
    fmi2FMUstate again = saved;
    // A non-null handle makes fmi2GetFMUstate save into that record rather than a new one, so
    // again and saved are the same pointer and one free releases both.
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &again), fmi2OK);
    EXPECT_EQ(again, saved);
    ASSERT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
    // The free clears the host's handle, so the variable no longer points at the released record.
    EXPECT_EQ(saved, nullptr);
    unit.fmi2FreeInstance(c);
    // c is cleared once its instance is freed, so no later code reaches the freed instance through
    // it.
    c = nullptr;
    // Zero outstanding allocations shows that the state and the instance released everything they
    // took.
    EXPECT_EQ(outstandingAllocations(), 0);
}

// Saves at 0.1, steps past the time event at 0.15, restores and steps again; the second step must
// see the event again and reach the same states.
TEST_F(FmuState, CoSimulationStepsAgainFromARestoredState) {
    instantiate(fmi2CoSimulation);
    setParameter(TM_TIME_EVENT_AT, 0.15);
    // No tolerance is defined, the start is 0 and the stop time is defined as 1.0.
    ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 1, 1.0), fmi2OK);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK) << host.dump();
    fmi2ValueReference vr[3] = {TM_VR_X(0), TM_VR_X(1), TM_VR_W(TM_W_TIME_REACHED)};
    double first[3], second[3];
    ASSERT_EQ(unit.fmi2GetReal(c, vr, 3, first), fmi2OK);
    // The step from 0.1 to 0.2 covers the time event at 0.15, so its flag is set.
    EXPECT_EQ(first[2], 1.0);
    ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    EXPECT_EQ(getReal(TM_VR_TIME), 0.1);
    // The flag is 0 again after the restore, so the discrete values are restored along with the
    // time.
    EXPECT_EQ(getReal(TM_VR_W(TM_W_TIME_REACHED)), 0.0);
    ASSERT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2GetReal(c, vr, 3, second), fmi2OK);
    // The two runs of x0 must agree to 1e-9.
    EXPECT_NEAR(second[0], first[0], 1e-9);
    // x1 = exp(-t); the restart after the restore integrates afresh within tolerance.
    EXPECT_NEAR(first[1], std::exp(-0.2), 1e-4);
    EXPECT_NEAR(second[1], std::exp(-0.2), 1e-4);
    EXPECT_EQ(second[2], 1.0);
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
}

TEST_F(FmuState, ImagesAndBadArgumentsAreRefused) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(unit.fmi2GetFMUstate(c, nullptr), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetFMUstate: FMUstate == NULL", fmi2Error));
    EXPECT_EQ(unit.fmi2SetFMUstate(c, nullptr), fmi2Error);
    // A zeroed block of 16384 bytes that fmi2GetFMUstate never returned must be refused as a state
    // of another instance, not read as one.
    std::vector<char> foreign(1 << 14, 0);
    EXPECT_EQ(unit.fmi2SetFMUstate(c, foreign.data()), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SetFMUstate: FMUstate is not a state of this instance", fmi2Error));

    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK);
    size_t size = 0;
    char buffer[64];
    EXPECT_EQ(unit.fmi2SerializedFMUstateSize(c, saved, nullptr), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SerializedFMUstateSize: size == NULL"));
    EXPECT_EQ(unit.fmi2SerializeFMUstate(c, saved, nullptr, 0), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SerializeFMUstate: serializedState == NULL", fmi2Error));
    EXPECT_EQ(unit.fmi2SerializedFMUstateSize(c, nullptr, &size), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SerializedFMUstateSize: FMUstate == NULL", fmi2Error));
    fmi2FMUstate loaded = nullptr;
    EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, nullptr, 10, &loaded), fmi2Error);
    EXPECT_TRUE(host.has("fmi2DeSerializeFMUstate: serializedState == NULL", fmi2Error));
    EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, buffer, sizeof buffer, nullptr), fmi2Error);
    EXPECT_TRUE(host.has("fmi2DeSerializeFMUstate: FMUstate == NULL", fmi2Error));
    // A buffer smaller than the image is refused and nothing is written to it.
    ASSERT_EQ(unit.fmi2SerializedFMUstateSize(c, saved, &size), fmi2OK) << host.dump();
    // The 64-byte buffer must be shorter than the image, or the too-short check below is never
    // reached.
    ASSERT_GT(size, sizeof buffer);
    // The 0x5a fill lets the check below see whether the refused call wrote anything.
    std::memset(buffer, 0x5a, sizeof buffer);
    EXPECT_EQ(unit.fmi2SerializeFMUstate(c, saved, buffer, sizeof buffer), fmi2Error);
    EXPECT_TRUE(host.containsAll(fmi2Error, {"fmi2SerializeFMUstate: the buffer of", "bytes is too short for the image"}))
        << host.dump();
    EXPECT_EQ(buffer[0], 0x5a);
    // The buffer still holds only 0x5a bytes, not an image, so reading it fails and loaded stays
    // null.
    EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, buffer, sizeof buffer, &loaded), fmi2Error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
    // Freeing through a null handle pointer is accepted and does nothing.
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, nullptr), fmi2OK);
    // The instance carries on.
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
}

// A saved state belongs to the instance that made it: another instance of the
// same unit (same counts) may not restore, overwrite, serialise or release
// it; releasing it there used to free it through the wrong host and leave the
// owner's pointer dangling.
TEST_F(FmuState, StateOfAnotherInstanceIsRefusedByIt) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    FmiHost otherHost;
    // loggingOn is 1 here, so this second instance's host receives the refusals checked below.
    fmi2Component other = unit.fmi2Instantiate("other", fmi2ModelExchange, kGuidA, nullptr, otherHost.callbacks(), 0, 1);
    ASSERT_NE(other, nullptr);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK);

    // Each function that refuses logs its own name in front of this text.
    const std::string refusal = ": FMUstate is not a state of this instance";
    fmi2FMUstate handed = saved;
    // The refused free leaves the handle untouched, so the owner's pointer stays valid.
    EXPECT_EQ(unit.fmi2FreeFMUstate(other, &handed), fmi2Error);
    EXPECT_EQ(handed, saved);
    // A non-null handle asks to save into an existing record; the other instance must refuse this
    // for a record it does not own.
    EXPECT_EQ(unit.fmi2GetFMUstate(other, &handed), fmi2Error);
    EXPECT_EQ(unit.fmi2SetFMUstate(other, saved), fmi2Error);
    size_t size = 0;
    EXPECT_EQ(unit.fmi2SerializedFMUstateSize(other, saved, &size), fmi2Error);
    std::vector<char> image(1 << 16);
    EXPECT_EQ(unit.fmi2SerializeFMUstate(other, saved, image.data(), image.size()), fmi2Error);
    // Every refusal is logged to the other instance's host, not to the owner's.
    for (const char *name : {"fmi2FreeFMUstate", "fmi2GetFMUstate", "fmi2SetFMUstate", "fmi2SerializedFMUstateSize",
                             "fmi2SerializeFMUstate"})
        EXPECT_TRUE(otherHost.has(name + refusal, fmi2Error)) << name << "\n" << otherHost.dump();

    // The owner still restores and releases it.
    EXPECT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
    unit.fmi2FreeInstance(other);
    unit.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(outstandingAllocations(), 0);
}

// States the host still holds at fmi2FreeInstance go with the instance, in
// both interface types (Co-Simulation states carry an integrator copy); a
// state freed twice is refused the second time without being read (the
// sanitizer build sees any read of the freed record).
TEST_F(FmuState, StatesLeftAtFreeAreReleasedAndStalePointersRefused) {
    // The fixture's c is reused in each pass; each pass frees it and clears it before the next
    // instantiate.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        SCOPED_TRACE(type == fmi2ModelExchange ? "Model Exchange" : "Co-Simulation");
        instantiate(type);
        initialize();
        if (type == fmi2CoSimulation) {
            // Co-Simulation takes one step first, so the saved states are taken after the
            // integrator has run.
            ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
        }
        // freed is the last of the three states taken, so the earlier ones can be checked after it
        // is released.
        fmi2FMUstate first = nullptr, second = nullptr, freed = nullptr;
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &first), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &second), fmi2OK);
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &freed), fmi2OK);
        // stale keeps the address, because the free clears freed.
        fmi2FMUstate stale = freed;
        ASSERT_EQ(unit.fmi2FreeFMUstate(c, &freed), fmi2OK);
        EXPECT_EQ(freed, nullptr);
        // Clearing the log means only the messages from the stale calls are checked below.
        host.clear();
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &stale), fmi2Error);
        EXPECT_EQ(unit.fmi2SetFMUstate(c, stale), fmi2Error);
        size_t size = 0;
        EXPECT_EQ(unit.fmi2SerializedFMUstateSize(c, stale, &size), fmi2Error);
        EXPECT_TRUE(host.has("fmi2FreeFMUstate: FMUstate is not a state of this instance", fmi2Error))
            << host.dump();
        // A state made from an image is the instance's too.
        const Bytes image = serializeState(unit, c, first);
        ASSERT_FALSE(image.empty()) << host.dump();
        fmi2FMUstate loaded = nullptr;
        // loaded is never freed here, like first and second; fmi2FreeInstance must release all
        // three, and the allocation count shows it does.
        ASSERT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2SetFMUstate(c, loaded), fmi2OK) << host.dump();
        // The states before and after the freed one in the list stay usable.
        EXPECT_EQ(unit.fmi2SetFMUstate(c, first), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2SetFMUstate(c, second), fmi2OK) << host.dump();
        // This free releases the states the host still holds: first, second and loaded.
        unit.fmi2FreeInstance(c);
        c = nullptr;
        EXPECT_EQ(outstandingAllocations(), 0);
    }
}

}  // namespace
