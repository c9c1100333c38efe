// The storage an instance's image calls fill and read, kept with the
// instance from its first image call to fmi2FreeInstance. An image holds
// the model's delay rings (two megabytes for the heat-pump unit): taken and
// given back at each call, that memory would be fresh at each call of a
// host whose heap is trimmed between them (glibc trims whenever 128 KB lie
// free at its top), and each call would pay its page faults.
#pragma once

#include <vector>

struct FmuInstance;

struct ImageStorage {
    std::vector<double> arrays;         // the state's arrays, count + 1 each, in table order
    std::vector<double> delays;         // per delay buffer: its times, then its values
    std::vector<unsigned char> block;   // a copy of the model block, without pointers
};

// The instance's storage, made at the first call that needs it; null when
// memory runs out. Each call sizes what it uses, and writes every value
// before it reads it.
ImageStorage *imageStorageOf(FmuInstance *instance);
// Gives the storage back (fmi2FreeInstance).
void releaseImageStorage(FmuInstance *instance);
