// What Korbisan2's image calls and restores take from the host's allocator,
// counted through its allocateMemory and freeMemory: the storage the image
// calls fill is the host's, kept from the first call to fmi2FreeInstance;
// the record on which a restore of another run's state builds that run's
// table objects is kept for the next such restore.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

// The blocks the counted instance took and gave back (one such instance at
// a time, on the test's thread).
struct Counts {
    long taken = 0;
    std::set<void *> held;
};
Counts counts;

void *countedAllocate(size_t n, size_t size) {
    void *p = std::calloc(n, size);
    if (p != nullptr) {
        ++counts.taken;
        counts.held.insert(p);
    }
    return p;
}

void countedFree(void *p) {
    if (p == nullptr) return;
    counts.held.erase(p);
    std::free(p);
}

// A Korbisan2 Co-Simulation run: the room's capacity at `capacity`, stepped
// every 60 s over `steps` steps with the outdoor temperature at 268.15 K.
void prepare(LoadedUnit &u, double capacity, int steps) {
    const fmi2ValueReference inputs[2] = {korbisan2::TDryBul, korbisan2::heaCap_C};
    const double values[2] = {268.15, capacity};
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, inputs, 2, values), fmi2OK) << u.host.dump();
    u.start(fmi2CoSimulation);
    for (int s = 0; s < steps; ++s) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, s * 60.0, 60.0, fmi2True), fmi2OK);
}

// Such a run in an instance whose memory goes through the counting
// callbacks.
struct CountedInstance {
    fmi2CallbackFunctions callbacks{};   // outlives the instance
    std::unique_ptr<LoadedUnit> u;

    CountedInstance(double capacity, int steps) {
        counts = Counts{};
        u = std::make_unique<LoadedUnit>("Korbisan2", fmi2CoSimulation, fmi2False);
        u->fmi.fmi2FreeInstance(u->c);
        callbacks = *u->host.callbacks();
        callbacks.allocateMemory = countedAllocate;
        callbacks.freeMemory = countedFree;
        const std::string guid = describedGuid(modelUnit("Korbisan2").modelDescription);
        u->c = u->fmi.fmi2Instantiate("u", fmi2CoSimulation, guid.c_str(), "", &callbacks, 0, fmi2False);
        EXPECT_NE(u->c, nullptr);
        prepare(*u, capacity, steps);
    }
    ~CountedInstance() { u.reset(); }
};

const std::vector<fmi2ValueReference> kObserved = {korbisan2::Pel, encodeReference(KIND_STATE, 0, LEVEL_STATE)};
constexpr int kSteps = 30;

Samples continuation(LoadedUnit &u) {
    return stepAndSample(u.fmi, u.c, fmi2CoSimulation, 0, 0, kSteps * 60.0, (kSteps + 10) * 60.0, 60.0, kObserved);
}

// The first image written takes its storage from the host; the writes and
// reads after it take nothing more, and fmi2FreeInstance gives every block
// back.
TEST(ImageAllocator, ImageStorageIsTheHostsUntilTheInstanceIsFreed) {
    CountedInstance k(131000, kSteps);
    LoadedUnit &u = *k.u;
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK);
    const long beforeImages = counts.taken;
    const Bytes image = serializeState(u.fmi, u.c, state);
    ASSERT_FALSE(image.empty());
    EXPECT_GT(counts.taken, beforeImages) << "the image's storage, taken through allocateMemory";
    const long kept = counts.taken;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(serializeState(u.fmi, u.c, state), image);
        ASSERT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), image.size(), &state), fmi2OK);
    }
    EXPECT_EQ(counts.taken, kept) << "image calls after the first take no new storage";
    ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
    u.fmi.fmi2FreeInstance(u.c);
    u.c = nullptr;
    EXPECT_TRUE(counts.held.empty()) << counts.held.size() << " block(s) not given back";
}

// Images of two runs restored in turn (the room's capacity differs, and with
// it the table objects): each restore builds its run's objects on a record
// beside the instance; the first makes it, every later one takes the kept
// record and nothing more than the one before, and each restored run goes
// on as its own instance does from the saved state.
TEST(ImageAllocator, RestoresOfAnotherRunReuseTheRecordBeside) {
    LoadedUnit other("Korbisan2", fmi2CoSimulation, fmi2False);
    prepare(other, 2e6, kSteps);
    fmi2FMUstate otherState = nullptr;
    ASSERT_EQ(other.fmi.fmi2GetFMUstate(other.c, &otherState), fmi2OK);
    const Bytes otherImage = serializeState(other.fmi, other.c, otherState);
    // A restored run goes on as a restore into the saving instance does.
    restoreImage(other.fmi, other.c, otherImage, &other.host);
    const Samples otherExpected = continuation(other);
    ASSERT_EQ(otherExpected.size(), 10u);

    CountedInstance k(131000, kSteps);
    LoadedUnit &u = *k.u;
    fmi2FMUstate ownState = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &ownState), fmi2OK);
    const Bytes ownImage = serializeState(u.fmi, u.c, ownState);
    restoreImage(u.fmi, u.c, ownImage, &u.host);
    const Samples ownExpected = continuation(u);
    // The image storage sized for both images before anything is counted.
    for (const Bytes *image : {&otherImage, &ownImage}) {
        fmi2FMUstate read = nullptr;
        ASSERT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image->data(), image->size(), &read), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &read), fmi2OK);
    }
    std::vector<long> taken;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long before = counts.taken;
        restoreImage(u.fmi, u.c, otherImage, &u.host);
        taken.push_back(counts.taken - before);
        EXPECT_EQ(continuation(u), otherExpected);
        restoreImage(u.fmi, u.c, ownImage, &u.host);
        EXPECT_EQ(continuation(u), ownExpected);
    }
    EXPECT_GT(taken[0], taken[1]) << "the first restore of another run makes the record beside";
    for (size_t r = 2; r < taken.size(); ++r) EXPECT_EQ(taken[r], taken[1]) << "round " << r;
    ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &ownState), fmi2OK);
    ASSERT_EQ(other.fmi.fmi2FreeFMUstate(other.c, &otherState), fmi2OK);
    u.fmi.fmi2FreeInstance(u.c);
    u.c = nullptr;
    EXPECT_TRUE(counts.held.empty()) << counts.held.size() << " block(s) not given back";
}

}  // namespace
