// The storage an instance's image calls fill and read, kept with the
// instance from its first image call to fmi2FreeInstance and taken, like
// everything else the instance keeps, from the host's allocateMemory. Taken
// and given back at each call, a large image's storage would be fresh at
// each call of a host whose heap is trimmed between them (glibc trims
// whenever 128 KB lie free at its top), and each call would pay its page
// faults. It only grows: an image call of a run that holds more delayed
// points than any before takes more.
#pragma once

#include <cstddef>
#include <cstdint>

struct FmuInstance;
struct DelayLine;

// Bytes from the host's allocator, at least `size` of them.
struct HostArea {
    unsigned char *data = nullptr;
    size_t size = 0;
};

struct ImageStorage {
    HostArea arrays;   // the state's arrays, count + 1 doubles each, in table order
    HostArea points;   // the delay lines' points: per line its times, then its values
    HostArea block;    // a copy of the model block, without pointers
    // For each delay line, the storage a state gave up when an image was
    // read into it (null where none). A host restoring images in a loop
    // reads each into the state it freed after restoring the last, whose
    // lines share their blocks with the instance; once the instance
    // restores the new state, those blocks are the spare's alone, and the
    // next image fills them instead of fresh memory (delayStorageFor). The
    // slots follow the record in its block, one per line of the instance
    // (none: null).
    DelayLine **spareLines = nullptr;
    int32_t spareLineCount = 0;
};

// The instance's storage, made at the first call that needs it; null when
// memory runs out. Each call sizes what it uses, and writes every value
// before it reads it.
ImageStorage *imageStorageOf(FmuInstance *instance);
// `area` of the instance's storage with room for `bytes`; false when the
// host's allocator cannot give it (the area keeps what it held).
bool reserveImageArea(FmuInstance *instance, HostArea &area, size_t bytes);
// Gives the storage back (fmi2FreeInstance).
void releaseImageStorage(FmuInstance *instance);
