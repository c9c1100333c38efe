// Benchmark of Korbisan2's FMU-state images as a model-predictive-control
// host uses them, with the host's heap trimmed before each call (glibc trims
// by itself whenever 128 KB lie free at the top of its heap; malloc_trim(0)
// forces it): what a call costs when the memory it takes is fresh memory.
// After a run to `--at` seconds in Co-Simulation:
// 1. an image written after a save: fmi2GetFMUstate over the host's state,
//    then fmi2SerializedFMUstateSize and fmi2SerializeFMUstate into the
//    host's buffer (the last two timed);
// 2. an image restored: fmi2DeSerializeFMUstate into a new state,
//    fmi2SetFMUstate and fmi2FreeFMUstate;
// 3. the yardstick: a memcpy of the image's size between two buffers the
//    host keeps;
// 4. a new state the host keeps: fmi2GetFMUstate into a new state (kept
//    until the round ends), against a fresh block of the image's size that
//    the host fills (malloc and memset, kept as long).
// Each call is timed alone (the trim before it is not); the median of
// `--calls` calls per round, best of `--iterations` rounds.
//
//   state_image_bench --unit Korbisan2.so [--at 21600] [--calls 200] [--iterations 5]
//                     [--image-out PATH]
//
// --image-out writes the image measured to PATH, so that the bytes two
// builds write of the same run can be compared.
//
// Exits non-zero when a call fails, so one short round serves as a smoke
// test.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_callbacks.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

struct Options {
    std::string unit, imageOut;
    double at = 21600;
    int calls = 200, iterations = 5;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--at") o.at = std::atof(value.c_str());
        else if (name == "--calls") o.calls = std::atoi(value.c_str());
        else if (name == "--iterations") o.iterations = std::atoi(value.c_str());
        else if (name == "--image-out") o.imageOut = value;
        else return false;
        return true;
    });
    return read && !o.unit.empty() && o.at >= 0 && o.calls > 0 && o.iterations > 0;
}

const uint32_t kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);

// The seconds `body` takes on a heap trimmed just before it.
template <class Body>
bool timedOnTrimmedHeap(double &seconds, Body body) {
    malloc_trim(0);
    const double start = wallSeconds();
    const bool ok = body();
    seconds = wallSeconds() - start;
    return ok;
}

double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Best (smallest) median of the rounds' per-call times; `round` runs one
// round of `calls` calls and appends each call's seconds.
template <class Round>
bool bestMedian(const Options &o, double &best, Round round) {
    best = 1e300;
    for (int r = 0; r < o.iterations; ++r) {
        std::vector<double> times;
        if (!round(times) || times.empty()) return false;
        best = std::min(best, median(times));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: state_image_bench --unit Korbisan2.so [--at T] [--calls N] [--iterations N] [--image-out PATH]\n");
        return 2;
    }
    FmiUnit api;
    std::string guid;
    if (!loadUnit(api, o.unit, guid)) return 1;
    FmiHost host;
    fmi2Component c = coSimulationAt(api, guid, "images", host, {{kInput, 268.15}}, o.at, 60);
    bool ok = c != nullptr;
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    ok = ok && api.fmi2GetFMUstate(c, &state) == fmi2OK && api.fmi2SerializedFMUstateSize(c, state, &size) == fmi2OK;
    std::vector<char> image(size), copy(size);
    ok = ok && api.fmi2SerializeFMUstate(c, state, image.data(), size) == fmi2OK;
    if (ok && !o.imageOut.empty()) {
        FILE *out = std::fopen(o.imageOut.c_str(), "wb");
        ok = out != nullptr && std::fwrite(image.data(), 1, size, out) == size;
        if (out != nullptr) ok = std::fclose(out) == 0 && ok;
        if (!ok) std::fprintf(stderr, "cannot write %s\n", o.imageOut.c_str());
    }

    double write = 0, restore = 0, memcpyTime = 0, keptState = 0, keptBlock = 0;
    ok = ok && bestMedian(o, write, [&](std::vector<double> &times) {
             for (int k = 0; k < o.calls; ++k) {
                 if (api.fmi2GetFMUstate(c, &state) != fmi2OK) return false;
                 double sized = 0, written = 0;
                 size_t bytes = 0;
                 if (!timedOnTrimmedHeap(sized, [&] { return api.fmi2SerializedFMUstateSize(c, state, &bytes) == fmi2OK; }) ||
                     bytes != image.size() ||
                     !timedOnTrimmedHeap(written, [&] {
                         return api.fmi2SerializeFMUstate(c, state, image.data(), bytes) == fmi2OK;
                     }))
                     return false;
                 times.push_back(sized + written);
             }
             return true;
         });
    // The parts of the restore, in the last round.
    std::vector<double> reads, sets, frees;
    ok = ok && bestMedian(o, restore, [&](std::vector<double> &times) {
             reads.clear();
             sets.clear();
             frees.clear();
             for (int k = 0; k < o.calls; ++k) {
                 fmi2FMUstate loaded = nullptr;
                 double read = 0, set = 0, freed = 0;
                 if (!timedOnTrimmedHeap(read, [&] {
                         return api.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded) == fmi2OK;
                     }) ||
                     !timedOnTrimmedHeap(set, [&] { return api.fmi2SetFMUstate(c, loaded) == fmi2OK; }) ||
                     !timedOnTrimmedHeap(freed, [&] { return api.fmi2FreeFMUstate(c, &loaded) == fmi2OK; }))
                     return false;
                 times.push_back(read + set + freed);
                 reads.push_back(read);
                 sets.push_back(set);
                 frees.push_back(freed);
             }
             return true;
         });
    ok = ok && bestMedian(o, memcpyTime, [&](std::vector<double> &times) {
             for (int k = 0; k < o.calls; ++k) {
                 double seconds = 0;
                 timedOnTrimmedHeap(seconds, [&] {
                     std::memcpy(copy.data(), image.data(), size);
                     return true;
                 });
                 times.push_back(seconds);
             }
             // The copy is read, so that the compiler keeps it.
             return std::memcmp(copy.data(), image.data(), size) == 0;
         });
    // New memory kept by the host: a tenth of the calls (each holds about
    // the image's size until the round ends).
    Options few = o;
    few.calls = std::max(1, o.calls / 10);
    ok = ok && bestMedian(few, keptState, [&](std::vector<double> &times) {
             std::vector<fmi2FMUstate> kept(static_cast<size_t>(few.calls), nullptr);
             bool made = true;
             for (fmi2FMUstate &s : kept) {
                 double seconds = 0;
                 made = made && timedOnTrimmedHeap(seconds, [&] { return api.fmi2GetFMUstate(c, &s) == fmi2OK; });
                 times.push_back(seconds);
             }
             for (fmi2FMUstate &s : kept) made = api.fmi2FreeFMUstate(c, &s) == fmi2OK && made;
             return made;
         });
    ok = ok && bestMedian(few, keptBlock, [&](std::vector<double> &times) {
             std::vector<char *> kept(static_cast<size_t>(few.calls), nullptr);
             for (char *&block : kept) {
                 double seconds = 0;
                 timedOnTrimmedHeap(seconds, [&] {
                     block = static_cast<char *>(std::malloc(size));
                     if (block != nullptr) std::memset(block, 1, size);
                     return block != nullptr;
                 });
                 times.push_back(seconds);
             }
             bool made = true;
             for (char *block : kept) {
                 made = made && block != nullptr;
                 std::free(block);
             }
             return made;
         });
    ok = ok && api.fmi2FreeFMUstate(c, &state) == fmi2OK;
    if (c != nullptr) api.fmi2FreeInstance(c);
    if (!ok) {
        printUnitErrors(host);
        return 1;
    }
    std::printf("Korbisan2 Co-Simulation at t = %g s, heap trimmed before each call, median of %d call(s), "
                "best of %d round(s)\n",
                o.at, o.calls, o.iterations);
    std::printf("image of %zu bytes; memcpy of its size:              %8.1f us\n", size, memcpyTime * 1e6);
    std::printf("written (size + fmi2SerializeFMUstate):             %8.1f us = %5.1f memcpys\n", write * 1e6,
                write / memcpyTime);
    std::printf("restored (deserialise into a new state, set, free): %8.1f us = %5.1f memcpys\n", restore * 1e6,
                restore / memcpyTime);
    std::printf("  of which deserialise %.1f us, set %.1f us, free %.1f us (medians of the last round)\n",
                median(reads) * 1e6, median(sets) * 1e6, median(frees) * 1e6);
    std::printf("new state the host keeps (fmi2GetFMUstate):         %8.1f us\n", keptState * 1e6);
    std::printf("fresh block of the image's size, filled:            %8.1f us\n", keptBlock * 1e6);
    return 0;
}
