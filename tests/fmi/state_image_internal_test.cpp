// State images seen from inside: the model block travels without pointers,
// a delay line travels as the points it holds, oldest first (its record
// saying how many, as a line that holds exactly them), and arrives with
// every time and value in storage of its own; an image whose block holds a
// line's count, ends or cursor outside its points, or indexes outside their
// areas, is refused: by its digest as it is, and naming the field once a
// host has sealed it again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/fmu_instance.h"
#include "fmi/saved_state.h"
#include "delay_points.h"
#include "image_places.h"
#include "solvers/delay_buffers.h"
#include "state_image_host.h"
#include "test_model.h"

namespace {

std::string lastLog;
void keepLog(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String message, ...) {
    lastLog = message;
}
const fmi2CallbackFunctions kCallbacks = {keepLog, calloc, free, nullptr, nullptr};

class StateImageInside : public ::testing::Test {
protected:
    void SetUp() override {
        instance = static_cast<FmuInstance *>(
            fmi2Instantiate("inside", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 1));
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(instance), fmi2OK);
        DelayBuffer *buffers = nullptr;
        int32_t count = 0;
        getDelayStateBlock(instance->modelData, &buffers, &count);
        ASSERT_EQ(count, 1);
        // A line whose oldest point lies inside its first block and whose
        // points run on into a second: an image carries the points oldest
        // first, and nothing else of the blocks.
        ASSERT_TRUE(delayAllocate(buffers, count));
        DelayBuffer &b = buffers[0];
        std::vector<double> times(kDropped + kPoints), values(times.size());
        for (int i = 0; i < kDropped + kPoints; ++i) {
            times[i] = 0.001 * (i - kDropped);
            values[i] = i < kDropped ? -2 : std::sin(0.01 * (i - kDropped));
        }
        setDelayPoints(b, times, values, kDropped + kCursor);
        // Read with no delay: what lies before the time of point
        // kDropped + 2 goes but the two points before it.
        delayForgetBefore(buffers, count, times[kDropped + 2]);
        ASSERT_EQ(delayPointCount(b), kPoints);
        b.lastDelay = 0.125;
        ASSERT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
        size_t size = 0;
        ASSERT_EQ(fmi2SerializedFMUstateSize(instance, saved, &size), fmi2OK);
        image.resize(size);
        ASSERT_EQ(fmi2SerializeFMUstate(instance, saved, image.data(), size), fmi2OK);
    }
    void TearDown() override {
        fmi2FreeFMUstate(instance, &saved);
        fmi2FreeInstance(instance);
    }
    // The model block inside the image, copied out to aligned memory,
    // changed, and copied back.
    static size_t blockOffset(const std::vector<char> &bytes) { return placesOf(bytes).blockBegin; }
    static void editBlock(std::vector<char> &bytes, const std::function<void(ModelData *)> &edit) {
        std::vector<std::max_align_t> aligned(modelDataSize() / sizeof(std::max_align_t) + 1);
        std::memcpy(aligned.data(), bytes.data() + blockOffset(bytes), modelDataSize());
        edit(reinterpret_cast<ModelData *>(aligned.data()));
        std::memcpy(bytes.data() + blockOffset(bytes), aligned.data(), modelDataSize());
    }
    static DelayBuffer &firstBuffer(ModelData *md) { return mdDelayBuffers(md)[0]; }

    // Points dropped from the start of the first block, points the line
    // holds (into a second block), and the look-up cursor among them.
    static constexpr int kDropped = 3000, kPoints = 3500, kCursor = 1500;

    FmuInstance *instance = nullptr;
    fmi2FMUstate saved = nullptr;
    std::vector<char> image;
};

TEST_F(StateImageInside, ModelBlockTravelsWithoutPointers) {
    editBlock(image, [](ModelData *block) {
        ASSERT_EQ(block->totalSize, modelDataSize());
        EXPECT_EQ(block->duser, nullptr);
        EXPECT_EQ(block->iuser, nullptr);
        const DelayBuffer &line = firstBuffer(block);
        EXPECT_EQ(line.line, nullptr);
        // A line that never merged.
        EXPECT_EQ(line.compactedEnd, 0);
        EXPECT_EQ(line.compacting, 0);
        // As a line of exactly its points, oldest first.
        EXPECT_EQ(line.Buffersize, kPoints);
        EXPECT_EQ(line.tail, 0);
        EXPECT_EQ(line.head, kPoints - 1);
        EXPECT_EQ(line.cursor, kCursor);
        EXPECT_EQ(line.lastDelay, 0.125);
    });
    // The points end the image: the line's times, then its values.
    const Places places = placesOf(image);
    ASSERT_EQ(places.pointsEnd - places.pointsBegin, 2 * kPoints * sizeof(double));
    ASSERT_EQ(places.pointsEnd, image.size());
    std::vector<double> points(2 * kPoints);
    std::memcpy(points.data(), image.data() + places.pointsBegin, points.size() * sizeof(double));
    for (int i = 0; i < kPoints; ++i) {
        ASSERT_EQ(points[i], 0.001 * i) << "time " << i;
        ASSERT_EQ(points[kPoints + i], std::sin(0.01 * i)) << "value " << i;
    }
}

TEST_F(StateImageInside, DelayBuffersArriveWithEveryTimeAndValue) {
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(instance, image.data(), image.size(), &loaded), fmi2OK) << lastLog;
    auto *state = static_cast<SavedState *>(loaded);
    const DelayBuffer &from = firstBuffer(instance->modelData);
    const DelayBuffer &to = firstBuffer(state->modelData);
    ASSERT_NE(to.line, nullptr);
    EXPECT_NE(to.line, from.line);   // the state's own storage
    EXPECT_EQ(to.Buffersize, kPoints);
    EXPECT_EQ(to.tail, 0);
    EXPECT_EQ(to.head, kPoints - 1);
    EXPECT_EQ(to.cursor, kCursor);
    EXPECT_EQ(to.lastDelay, 0.125);
    EXPECT_EQ(delayTimesOf(to), delayTimesOf(from));
    EXPECT_EQ(delayValuesOf(to), delayValuesOf(from));
    // Its block points at its own settings arrays.
    EXPECT_EQ(state->modelData->duser, state->DUSER);
    EXPECT_EQ(state->modelData->iuser, state->IUSER);
    // Restoring keeps the instance's own line object and settings arrays;
    // the points arrive in order.
    DelayLine *storage = from.line;
    double *duser = instance->modelData->duser;
    ASSERT_EQ(fmi2SetFMUstate(instance, loaded), fmi2OK);
    const DelayBuffer &restored = firstBuffer(instance->modelData);
    EXPECT_EQ(restored.line, storage);
    EXPECT_EQ(instance->modelData->duser, duser);
    ASSERT_EQ(delayPointCount(restored), kPoints);
    std::vector<double> times(kPoints), values(kPoints);
    delayReadPoints(restored, times.data(), values.data());
    for (int i = 0; i < kPoints; ++i) {
        ASSERT_EQ(times[i], 0.001 * i) << "time " << i;
        ASSERT_EQ(values[i], std::sin(0.01 * i)) << "value " << i;
    }
    EXPECT_EQ(fmi2FreeFMUstate(instance, &loaded), fmi2OK);
}

// A line at its most points in the middle of a merge (or of the thinning
// a rough input brings), saved: restored from memory and from the state's
// image, it goes on as the same line, to the bit (an image without how far
// the pass got would have the line merge its merged points again, or start
// merging where it was thinning).
struct LinePass {
    const char *name;
    double (*input)(int);
    bool thinning;     // else a merge
    int32_t imaged;    // the word the image holds for it
};

void PrintTo(const LinePass &p, std::ostream *os) { *os << p.name; }

class LinePassImage : public StateImageInside, public ::testing::WithParamInterface<LinePass> {};

TEST_P(LinePassImage, RestoresFromItsImageAsFromMemory) {
    const LinePass &p = GetParam();
    DelayBuffer *buffers = instance->modelData != nullptr ? mdDelayBuffers(instance->modelData) : nullptr;
    ASSERT_NE(buffers, nullptr);
    delayInit(buffers, 0, 1e9, 0, 0.0, 0.0);
    const auto under = [&] {
        const DelayMerge m = delayMergeOf(buffers[0]);
        return p.thinning ? m.thinning : m.compacting;
    };
    int i = 0;
    while (++i <= 2 * DelayLineMostPoints && !under()) delayStore(buffers, 0, i, p.input(i));
    const DelayMerge merge = delayMergeOf(buffers[0]);
    ASSERT_TRUE(under());
    if (!p.thinning) {
        ASSERT_GT(merge.compactedEnd, 1);
    }
    fmi2FMUstate atPass = nullptr, loaded = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(instance, &atPass), fmi2OK) << lastLog;
    size_t size = 0;
    ASSERT_EQ(fmi2SerializedFMUstateSize(instance, atPass, &size), fmi2OK) << lastLog;
    std::vector<char> bytes(size);
    ASSERT_EQ(fmi2SerializeFMUstate(instance, atPass, bytes.data(), size), fmi2OK) << lastLog;
    editBlock(bytes, [&](ModelData *block) {
        EXPECT_EQ(firstBuffer(block).compactedEnd, merge.compactedEnd);
        EXPECT_EQ(firstBuffer(block).compacting, p.imaged);
    });
    ASSERT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), size, &loaded), fmi2OK) << lastLog;
    // The same points after each restore: past the end of this pass.
    const auto goOn = [&](fmi2FMUstate state, std::vector<double> &times, std::vector<double> &values) {
        ASSERT_EQ(fmi2SetFMUstate(instance, state), fmi2OK) << lastLog;
        for (int j = i; j < i + 2000; ++j) delayStore(buffers, 0, j, p.input(j));
        times = delayTimesOf(buffers[0]);
        values = delayValuesOf(buffers[0]);
    };
    std::vector<double> fromMemory, fromMemoryValues, fromImage, fromImageValues;
    goOn(atPass, fromMemory, fromMemoryValues);
    goOn(loaded, fromImage, fromImageValues);
    if (!p.thinning) {
        EXPECT_LT(fromMemory.size(), static_cast<size_t>(DelayLineMostPoints) / 2);
    }
    EXPECT_TRUE(fromImage == fromMemory && fromImageValues == fromMemoryValues)
        << fromImage.size() << " points against " << fromMemory.size();
    EXPECT_EQ(fmi2FreeFMUstate(instance, &loaded), fmi2OK);
    EXPECT_EQ(fmi2FreeFMUstate(instance, &atPass), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(
    StateImageInside, LinePassImage,
    ::testing::Values(LinePass{"a smooth input merging", [](int i) { return 100.0 * std::sin(1e-4 * i); }, false, 1},
                      // Noise of 1 on a ramp: nothing merges, the line thins.
                      LinePass{"a rough input thinning", [](int i) { return 1e-3 * i + (i % 2 == 0 ? 1.0 : -1.0); },
                               true, 2}));

TEST_F(StateImageInside, IndexesOutsideTheirAreasAreRefused) {
    struct Case {
        const char *name;
        std::function<void(ModelData *)> damage;
        const char *reason;
    } cases[] = {
        {"head past the points", [](ModelData *md) { firstBuffer(md).head = kPoints; },
         "a delay buffer's tail and head are not its first and last point"},
        {"head before the last point", [](ModelData *md) { firstBuffer(md).head = kPoints - 2; },
         "a delay buffer's tail and head are not its first and last point"},
        {"tail after the first point", [](ModelData *md) { firstBuffer(md).tail = 1; },
         "a delay buffer's tail and head are not its first and last point"},
        {"negative tail", [](ModelData *md) { firstBuffer(md).tail = -1; },
         "a delay buffer's tail and head are not its first and last point"},
        {"cursor one past the last point", [](ModelData *md) { firstBuffer(md).cursor = kPoints; },
         "a delay buffer's cursor lies outside its points"},
        {"cursor far out", [](ModelData *md) { firstBuffer(md).cursor = 1 << 30; },
         "a delay buffer's cursor lies outside its points"},
        {"negative cursor", [](ModelData *md) { firstBuffer(md).cursor = -1; },
         "a delay buffer's cursor lies outside its points"},
        {"no points", [](ModelData *md) {
             firstBuffer(md).Buffersize = 0;
             firstBuffer(md).head = -1;
             firstBuffer(md).cursor = 0;
         },
         "a delay buffer's point count lies outside 1..1048576 (the points a delay line keeps)"},
        {"more points than a line keeps", [](ModelData *md) {
             firstBuffer(md).Buffersize = DelayLineMostPoints + 1;
             firstBuffer(md).head = DelayLineMostPoints;
         },
         "a delay buffer's point count lies outside 1..1048576 (the points a delay line keeps)"},
        {"fewer points than the image carries", [](ModelData *md) {
             firstBuffer(md).Buffersize = kPoints - 1;
             firstBuffer(md).head = kPoints - 2;
         },
         "the delay lines' points are not as many as their records say"},
        {"more points than the image carries", [](ModelData *md) {
             firstBuffer(md).Buffersize = kPoints + 1;
             firstBuffer(md).head = kPoints;
         },
         "the delay lines' points are not as many as their records say"},
        {"merge end past the points", [](ModelData *md) { firstBuffer(md).compactedEnd = kPoints + 1; },
         "a delay buffer's compactedEnd lies outside 0..its point count"},
        {"negative merge end", [](ModelData *md) { firstBuffer(md).compactedEnd = -1; },
         "a delay buffer's compactedEnd lies outside 0..its point count"},
        {"merging neither 0, 1 nor 2", [](ModelData *md) { firstBuffer(md).compacting = 3; },
         "a delay buffer's compacting is not 0, 1 or 2"},
        {"more delays", [](ModelData *md) { md->dims.nDelays = 2; }, "the model block has another layout than this unit's"},
        {"moved area", [](ModelData *md) { md->offStringBuffers += 16; },
         "the model block has another layout than this unit's"},
        {"profiling count", [](ModelData *md) { md->blockProfilingCount = 5; },
         "the model block's blockProfilingCount lies outside 0..0 (the number of profiling entries "
         "read)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = image;
        editBlock(bytes, c.damage);
        fmi2FMUstate loaded = nullptr;
        EXPECT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), bytes.size(), &loaded), fmi2Error);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(lastLog, std::string("fmi2DeSerializeFMUstate: image refused: ") +
                               image_seal::faultText(image_seal::Fault::Altered));
        resealImage(bytes, modelDescriptor.guid);
        EXPECT_EQ(fmi2DeSerializeFMUstate(instance, bytes.data(), bytes.size(), &loaded), fmi2Error);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(lastLog, std::string("fmi2DeSerializeFMUstate: image refused: ") + c.reason);
    }
}

}  // namespace
