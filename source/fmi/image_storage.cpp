// The storage of an instance's image calls (image_storage.h).
#include "fmi/image_storage.h"

#include <new>

#include "driver/fmu_instance.h"

ImageStorage *imageStorageOf(FmuInstance *instance) {
    if (instance->imageStorage == nullptr) instance->imageStorage = new (std::nothrow) ImageStorage;
    return instance->imageStorage;
}

void releaseImageStorage(FmuInstance *instance) {
    delete instance->imageStorage;
    instance->imageStorage = nullptr;
}
