// The storage of an instance's image calls (image_storage.h).
#include "fmi/image_storage.h"

#include <algorithm>
#include <new>

#include "driver/fmu_instance.h"
#include "fmi/host_memory.h"
#include "solvers/delay_buffers.h"

ImageStorage *imageStorageOf(FmuInstance *instance) {
    if (instance->imageStorage == nullptr) {
        // The spare lines' slots follow the record, in the same block.
        const int32_t lines = instance->modelData != nullptr ? std::max(instance->modelData->dims.nDelays, 0) : 0;
        static_assert(sizeof(ImageStorage) % alignof(DelayLine *) == 0, "the slots follow the record");
        void *made = instance->functions->allocateMemory(
            1, sizeof(ImageStorage) + static_cast<size_t>(lines) * sizeof(DelayLine *));
        if (made == nullptr) return nullptr;
        auto *storage = new (made) ImageStorage;
        if (lines > 0) storage->spareLines = reinterpret_cast<DelayLine **>(storage + 1);
        storage->spareLineCount = lines;
        instance->imageStorage = storage;
    }
    return instance->imageStorage;
}

bool reserveImageArea(FmuInstance *instance, HostArea &area, size_t bytes) {
    if (area.data != nullptr && area.size >= bytes) return true;
    // A little more than asked, so that a run whose image grows by a few
    // points per call does not take new storage at every call.
    const size_t size = bytes + bytes / 8;
    auto *data = static_cast<unsigned char *>(instance->functions->allocateMemory(size > 0 ? size : 1, 1));
    if (data == nullptr) return false;
    release(instance->functions, area.data);
    area.data = data;
    area.size = size;
    return true;
}

void releaseImageStorage(FmuInstance *instance) {
    ImageStorage *storage = instance->imageStorage;
    if (storage == nullptr) return;
    for (int32_t k = 0; k < storage->spareLineCount; ++k) delayFreeStorage(storage->spareLines[k]);
    for (HostArea *area : {&storage->arrays, &storage->points, &storage->block}) release(instance->functions, area->data);
    instance->imageStorage = nullptr;
    instance->functions->freeMemory(storage);
}
