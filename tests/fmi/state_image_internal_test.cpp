// State images seen from inside: the model block travels without pointers,
// the delay buffers arrive with every time and value, and an image whose
// block holds indexes outside their areas is refused: by its digest as it
// is, and naming the index once a host has sealed it again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/fmu_instance.h"
#include "fmi/saved_state.h"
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
        if (buffers[0].times == nullptr) {
            ASSERT_EQ(delayAllocate(buffers, count, Buffersize), 0);
        }
        DelayBuffer &b = buffers[0];
        for (int i = 0; i < b.Buffersize; ++i) {
            b.times[i] = 0.001 * i;
            b.values[i] = std::sin(0.01 * i);
        }
        b.tail = 3;
        b.head = b.Buffersize - 2;
        b.cursor = 17;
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
    // The model block inside the image (it comes right before the delay
    // contents), copied out to aligned memory, changed, and copied back.
    static size_t blockOffset(const std::vector<char> &bytes) {
        return bytes.size() - 2 * static_cast<size_t>(Buffersize) * sizeof(double) - modelDataSize();
    }
    static void editBlock(std::vector<char> &bytes, const std::function<void(ModelData *)> &edit) {
        std::vector<std::max_align_t> aligned(modelDataSize() / sizeof(std::max_align_t) + 1);
        std::memcpy(aligned.data(), bytes.data() + blockOffset(bytes), modelDataSize());
        edit(reinterpret_cast<ModelData *>(aligned.data()));
        std::memcpy(bytes.data() + blockOffset(bytes), aligned.data(), modelDataSize());
    }
    static DelayBuffer &firstBuffer(ModelData *md) { return mdDelayBuffers(md)[0]; }

    FmuInstance *instance = nullptr;
    fmi2FMUstate saved = nullptr;
    std::vector<char> image;
};

TEST_F(StateImageInside, ModelBlockTravelsWithoutPointers) {
    editBlock(image, [](ModelData *block) {
        ASSERT_EQ(block->totalSize, modelDataSize());
        EXPECT_EQ(block->duser, nullptr);
        EXPECT_EQ(block->iuser, nullptr);
        EXPECT_EQ(firstBuffer(block).times, nullptr);
        EXPECT_EQ(firstBuffer(block).values, nullptr);
        EXPECT_EQ(firstBuffer(block).head, Buffersize - 2);
    });
}

TEST_F(StateImageInside, DelayBuffersArriveWithEveryTimeAndValue) {
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fmi2DeSerializeFMUstate(instance, image.data(), image.size(), &loaded), fmi2OK) << lastLog;
    auto *state = static_cast<SavedState *>(loaded);
    const DelayBuffer &from = firstBuffer(instance->modelData);
    const DelayBuffer &to = firstBuffer(state->modelData);
    ASSERT_NE(to.times, nullptr);
    EXPECT_NE(to.times, from.times);   // the state's own storage
    EXPECT_EQ(to.values, to.times + Buffersize);
    EXPECT_EQ(to.tail, 3);
    EXPECT_EQ(to.head, Buffersize - 2);
    EXPECT_EQ(to.cursor, 17);
    EXPECT_EQ(to.lastDelay, 0.125);
    EXPECT_EQ(std::memcmp(to.times, from.times, Buffersize * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(to.values, from.values, Buffersize * sizeof(double)), 0);
    // Its block points at its own settings arrays.
    EXPECT_EQ(state->modelData->duser, state->DUSER);
    EXPECT_EQ(state->modelData->iuser, state->IUSER);
    // Restoring keeps the instance's own storage and settings arrays.
    double *storage = from.times;
    double *duser = instance->modelData->duser;
    ASSERT_EQ(fmi2SetFMUstate(instance, loaded), fmi2OK);
    EXPECT_EQ(firstBuffer(instance->modelData).times, storage);
    EXPECT_EQ(instance->modelData->duser, duser);
    EXPECT_EQ(fmi2FreeFMUstate(instance, &loaded), fmi2OK);
}

TEST_F(StateImageInside, IndexesOutsideTheirAreasAreRefused) {
    struct Case {
        const char *name;
        std::function<void(ModelData *)> damage;
        const char *reason;
    } cases[] = {
        {"head past the ring", [](ModelData *md) { firstBuffer(md).head = Buffersize; },
         "a delay buffer's head lies outside 0..19999 (a point of the ring)"},
        {"negative tail", [](ModelData *md) { firstBuffer(md).tail = -1; },
         "a delay buffer's tail lies outside 0..19999 (a point of the ring)"},
        {"cursor far out", [](ModelData *md) { firstBuffer(md).cursor = 1 << 30; },
         "a delay buffer's cursor lies outside 0..19999 (a point of the ring)"},
        {"smaller ring", [](ModelData *md) { firstBuffer(md).Buffersize = 10; },
         "a delay buffer has another size than this unit's"},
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
