// Both units' FMU-state images as a model-predictive-control host uses them:
// written after each save, restored into new states. An instance keeps the
// memory its image calls fill from one call to the next; whatever was in it
// before, an image holds the state's bytes only (the same bytes at every
// call, in every instance), a buffer too short is refused untouched, and a
// restore on a heap the host trimmed before each call gives the same run.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

struct UnitCase {
    const char *unit;
    // Two runs of the same unit whose states differ: an input of each.
    fmi2ValueReference input;
    double first, second;
    double h;
    int steps;   // before the first save; as many again before the second
    std::vector<fmi2ValueReference> observed;
};

void PrintTo(const UnitCase &k, std::ostream *os) { *os << k.unit; }

std::vector<UnitCase> unitCases() {
    return {
        {"Korbisan2", korbisan2::TDryBul, 268.15, 278.15, 60.0, 30,
         {korbisan2::Pel, encodeReference(KIND_STATE, 0, LEVEL_STATE)}},
        {"Vantrel", vantrel::TAmb, 293.15, 303.15, 0.01, 40,
         {vantrel::dTPipe, encodeReference(KIND_STATE, 0, LEVEL_STATE)}},
    };
}

class ImageMemory : public ::testing::TestWithParam<UnitCase> {
protected:
    // A Co-Simulation instance of the case's unit with the input at
    // `value`, stepped from 0 over `steps` steps.
    std::unique_ptr<LoadedUnit> started(double value, int steps) {
        const UnitCase &k = GetParam();
        auto u = std::make_unique<LoadedUnit>(k.unit, fmi2CoSimulation, fmi2False);
        EXPECT_EQ(u->fmi.fmi2SetReal(u->c, &k.input, 1, &value), fmi2OK);
        u->start(fmi2CoSimulation);
        step(*u, 0, steps);
        return u;
    }
    void step(LoadedUnit &u, int from, int steps) {
        const double h = GetParam().h;
        for (int s = from; s < from + steps; ++s)
            ASSERT_EQ(u.fmi.fmi2DoStep(u.c, s * h, h, fmi2True), fmi2OK) << u.host.dump();
    }
    Samples runOn(LoadedUnit &u, int from, int steps) {
        const UnitCase &k = GetParam();
        return stepAndSample(u.fmi, u.c, fmi2CoSimulation, 0, 0, from * k.h, (from + steps) * k.h, k.h, k.observed);
    }
};

// Two states of one instance written in turn, with images of the other read
// in between (which fill the instance's image memory with other values):
// each state's image is the bytes of its first, at every call.
TEST_P(ImageMemory, AStateIsWrittenAsTheSameBytesAtEveryCall) {
    const int steps = GetParam().steps;
    std::unique_ptr<LoadedUnit> u = started(GetParam().first, steps);
    fmi2FMUstate early = nullptr, late = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &early), fmi2OK);
    const Bytes earlyImage = serializeState(u->fmi, u->c, early);
    step(*u, steps, steps);
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &late), fmi2OK);
    const Bytes lateImage = serializeState(u->fmi, u->c, late);
    ASSERT_FALSE(earlyImage.empty());
    ASSERT_NE(earlyImage, lateImage);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(serializeState(u->fmi, u->c, late), lateImage);
        fmi2FMUstate read = nullptr;
        ASSERT_EQ(u->fmi.fmi2DeSerializeFMUstate(u->c, lateImage.data(), lateImage.size(), &read), fmi2OK);
        EXPECT_EQ(serializeState(u->fmi, u->c, early), earlyImage);
        EXPECT_EQ(serializeState(u->fmi, u->c, read), lateImage);
        // Read over a state the host holds: the early state's image into it.
        ASSERT_EQ(u->fmi.fmi2DeSerializeFMUstate(u->c, earlyImage.data(), earlyImage.size(), &read), fmi2OK);
        EXPECT_EQ(serializeState(u->fmi, u->c, read), earlyImage);
        ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &read), fmi2OK);
    }
    ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &early), fmi2OK);
    ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &late), fmi2OK);
}

// A buffer one byte shorter than the size the unit gave: fmi2Error with the
// size it needs, and not a byte of the buffer written; the next call with
// the whole size writes the image.
TEST_P(ImageMemory, AShortBufferIsRefusedUntouched) {
    std::unique_ptr<LoadedUnit> u = started(GetParam().first, GetParam().steps);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &state), fmi2OK);
    const Bytes image = serializeState(u->fmi, u->c, state);
    ASSERT_FALSE(image.empty());
    Bytes buffer(image.size() - 1, 0x5a);
    u->host.clear();
    EXPECT_EQ(u->fmi.fmi2SerializeFMUstate(u->c, state, buffer.data(), buffer.size()), fmi2Error);
    EXPECT_TRUE(u->host.has("fmi2SerializeFMUstate: the buffer of " + std::to_string(buffer.size()) +
                                " bytes is too short for the image of " + std::to_string(image.size()) +
                                " bytes (fmi2SerializedFMUstateSize gives the size)",
                            fmi2Error))
        << u->host.dump();
    EXPECT_EQ(buffer, Bytes(image.size() - 1, 0x5a));
    EXPECT_EQ(serializeState(u->fmi, u->c, state), image);
    ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &state), fmi2OK);
}

// The heap trimmed before every call (as glibc does whenever 128 KB lie free
// at its top): each restore of the image runs on as a restore of the state
// kept in memory does, bit for bit.
TEST_P(ImageMemory, RestoresOnTrimmedHeapsRunAsTheSavedState) {
    const int steps = GetParam().steps;
    std::unique_ptr<LoadedUnit> u = started(GetParam().first, steps);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(u->fmi.fmi2GetFMUstate(u->c, &saved), fmi2OK);
    const Bytes image = serializeState(u->fmi, u->c, saved);
    ASSERT_EQ(u->fmi.fmi2SetFMUstate(u->c, saved), fmi2OK);
    const Samples expected = runOn(*u, steps, steps);
    ASSERT_EQ(expected.size(), static_cast<size_t>(steps));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fmi2FMUstate loaded = nullptr;
        malloc_trim(0);
        ASSERT_EQ(u->fmi.fmi2DeSerializeFMUstate(u->c, image.data(), image.size(), &loaded), fmi2OK);
        malloc_trim(0);
        ASSERT_EQ(u->fmi.fmi2SetFMUstate(u->c, loaded), fmi2OK);
        malloc_trim(0);
        ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &loaded), fmi2OK);
        malloc_trim(0);
        EXPECT_EQ(runOn(*u, steps, steps), expected);
    }
    ASSERT_EQ(u->fmi.fmi2FreeFMUstate(u->c, &saved), fmi2OK);
}

// Two instances of other runs, their image calls interleaved: each writes
// its own state's bytes, and reads the other's image as that image says.
TEST_P(ImageMemory, InterleavedInstancesWriteTheirOwnStates) {
    const int steps = GetParam().steps;
    std::unique_ptr<LoadedUnit> a = started(GetParam().first, steps);
    std::unique_ptr<LoadedUnit> b = started(GetParam().second, steps);
    fmi2FMUstate stateA = nullptr, stateB = nullptr;
    ASSERT_EQ(a->fmi.fmi2GetFMUstate(a->c, &stateA), fmi2OK);
    ASSERT_EQ(b->fmi.fmi2GetFMUstate(b->c, &stateB), fmi2OK);
    const Bytes imageA = serializeState(a->fmi, a->c, stateA);
    const Bytes imageB = serializeState(b->fmi, b->c, stateB);
    ASSERT_FALSE(imageA.empty());
    ASSERT_NE(imageA, imageB);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(serializeState(a->fmi, a->c, stateA), imageA);
        EXPECT_EQ(serializeState(b->fmi, b->c, stateB), imageB);
        // Each instance reads the other's image into a state of its own.
        fmi2FMUstate inA = nullptr, inB = nullptr;
        ASSERT_EQ(a->fmi.fmi2DeSerializeFMUstate(a->c, imageB.data(), imageB.size(), &inA), fmi2OK);
        ASSERT_EQ(b->fmi.fmi2DeSerializeFMUstate(b->c, imageA.data(), imageA.size(), &inB), fmi2OK);
        EXPECT_EQ(serializeState(a->fmi, a->c, stateA), imageA);
        EXPECT_EQ(serializeState(a->fmi, a->c, inA), imageB);
        EXPECT_EQ(serializeState(b->fmi, b->c, inB), imageA);
        EXPECT_EQ(serializeState(b->fmi, b->c, stateB), imageB);
        ASSERT_EQ(a->fmi.fmi2FreeFMUstate(a->c, &inA), fmi2OK);
        ASSERT_EQ(b->fmi.fmi2FreeFMUstate(b->c, &inB), fmi2OK);
    }
    ASSERT_EQ(a->fmi.fmi2FreeFMUstate(a->c, &stateA), fmi2OK);
    ASSERT_EQ(b->fmi.fmi2FreeFMUstate(b->c, &stateB), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(Units, ImageMemory, ::testing::ValuesIn(unitCases()),
                         [](const ::testing::TestParamInfo<UnitCase> &info) { return std::string(info.param.unit); });

}  // namespace
