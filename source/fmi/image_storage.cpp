// The storage of an instance's image calls (image_storage.h).
#include "fmi/image_storage.h"

#include <new>

#include "driver/fmu_instance.h"
#include "fmi/host_memory.h"

ImageStorage *imageStorageOf(FmuInstance *instance) {
    if (instance->imageStorage == nullptr) {
        void *made = instance->functions->allocateMemory(1, sizeof(ImageStorage));
        if (made != nullptr) instance->imageStorage = new (made) ImageStorage;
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
    for (HostArea *area : {&storage->arrays, &storage->points, &storage->block}) release(instance->functions, area->data);
    instance->imageStorage = nullptr;
    instance->functions->freeMemory(storage);
}
