// Benchmark of Korbisan2's FMU-state image calls after a realistic run, on
// three heaps, with the minor page faults of each call: how much memory a
// call takes fresh from the kernel is what separates a cheap call from a dear
// one on a host whose heap does not keep it.
//
// Two runs in Co-Simulation to `--at` seconds (60 s communication steps, the
// outdoor temperature of `--day-input` set at each, as a master sets it): run
// A, and run B with another room capacity heaCap.C, so that its table objects
// differ from A's. Then, in one instance (A's):
// 1. A's state written: fmi2SerializedFMUstateSize, fmi2SerializeFMUstate;
// 2. A's image restored, again and again: fmi2DeSerializeFMUstate into a new
//    state, fmi2SetFMUstate, fmi2FreeFMUstate;
// 3. the images of A and B restored in turn, so that each restore builds the
//    table objects of its run, as a restore into a fresh instance does;
// each on three heaps:
// - default: the host keeps its image buffer; glibc trims as it likes;
// - trimmed: malloc_trim(0) before every call (not timed), so that what a
//   call takes is fresh memory, as on a heap glibc has just trimmed;
// - fmpy: the calls a Python host makes through ctypes: a fresh zeroed
//   buffer per image written, copied into a new bytes object and freed; a
//   fresh copy of the bytes per image restored, a new state deserialised,
//   set, freed, the copy freed.
// Every call is timed alone and its minor page faults counted (getrusage
// before and after); the figures are medians over all calls of all rounds
// (the heaps take turns within each round, so the machine's load falls on
// all three alike), with the mean of the faults beside them.
//
//   image_heaps_bench --unit UNIT --day-input day.csv [--at 86400] [--calls 200]
//                     [--iterations 3] [--other-capacity 2e6] [--tsv PATH]
//                     [--image-out PATH] [--series write,own,two]
//                     [--heaps default,trimmed,fmpy]
//
// UNIT is the library, an unpacked .fmu folder or an .fmu archive of any
// build: the bench uses the FMI functions alone, so that one binary times two
// builds' units in turn. --tsv writes every figure as a row (name, heap,
// median us, median faults, mean faults) for bench/compare_units.sh;
// --image-out writes A's image, so that two builds' bytes can be compared.
// --series and --heaps run only some of the series and heaps, so that
// Valgrind counts one kind of call alone (bench/compare_units.sh).
//
// Exits non-zero when a call fails, so one short round serves as a smoke
// test.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "unit_loader.h"

namespace {

struct Options {
    std::string unit, dayInput, tsv, imageOut, series = "write,own,two", heaps = "default,trimmed,fmpy";
    double at = 86400, otherCapacity = 2e6;
    int calls = 200, iterations = 3;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--day-input") o.dayInput = value;
        else if (name == "--at") o.at = std::atof(value.c_str());
        else if (name == "--calls") o.calls = std::atoi(value.c_str());
        else if (name == "--iterations") o.iterations = std::atoi(value.c_str());
        else if (name == "--other-capacity") o.otherCapacity = std::atof(value.c_str());
        else if (name == "--tsv") o.tsv = value;
        else if (name == "--image-out") o.imageOut = value;
        else if (name == "--series") o.series = value;
        else if (name == "--heaps") o.heaps = value;
        else return false;
        return true;
    });
    return read && !o.unit.empty() && !o.dayInput.empty() && o.at >= 0 && o.calls > 0 && o.iterations > 0;
}

enum Heap { kDefault, kTrimmed, kFmpy, kHeaps };
const char *const kHeapNames[kHeaps] = {"default", "trimmed", "fmpy"};

// Whether a comma-separated list holds `item`.
bool listed(const std::string &list, const std::string &item) {
    return ("," + list + ",").find("," + item + ",") != std::string::npos;
}

struct Sample {
    double seconds;
    long faults;
};

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Every figure's samples, by name, per heap.
struct Samples {
    std::map<std::string, std::vector<Sample>> byName[kHeaps];
    std::vector<std::string> order;  // the order they are printed in
    Samples() {
        order = {"size", "serialize", "written (size + serialize)", "written, host's part included"};
        for (const char *what : {"own image", "two runs in turn"})
            for (const char *part : {": deserialize", ": set", ": free", ": restored (deserialize + set + free)",
                                     ": restored, host's part included"})
                order.push_back(std::string(what) + part);
        order.push_back("memcpy of the image's size");
    }
    void add(Heap heap, const std::string &name, Sample s) { byName[heap][name].push_back(s); }
};

// Times `body` alone with the faults it takes; on the trimmed heap after a
// malloc_trim(0) that is not counted.
template <class Body>
bool timed(Heap heap, Sample &s, Body body) {
    if (heap == kTrimmed) malloc_trim(0);
    const long faults = minorFaults();
    const double start = wallSeconds();
    const bool ok = body();
    s.seconds = wallSeconds() - start;
    s.faults = minorFaults() - faults;
    return ok;
}

Sample sum(const Sample &a, const Sample &b) { return {a.seconds + b.seconds, a.faults + b.faults}; }

template <class T>
T median(std::vector<T> v) {
    if (v.empty()) return T{};
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct Figure {
    double us = 0, faults = 0, meanFaults = 0;
    size_t calls = 0;
};

Figure figureOf(const std::vector<Sample> &samples) {
    Figure f;
    std::vector<double> times;
    std::vector<long> faults;
    double total = 0;
    for (const Sample &s : samples) {
        times.push_back(s.seconds);
        faults.push_back(s.faults);
        total += static_cast<double>(s.faults);
    }
    f.us = median(times) * 1e6;
    f.faults = static_cast<double>(median(faults));
    f.meanFaults = samples.empty() ? 0 : total / static_cast<double>(samples.size());
    f.calls = samples.size();
    return f;
}

struct Bench {
    const FmiUnit &api;
    fmi2Component c;
    fmi2FMUstate state;            // run A's state, which the host holds and writes
    std::vector<char> imageA, imageB;
    Samples samples;
    bool onB = false;  // the instance holds B's run (its last restore was B's image)

    // An image written on `heap`: the size, then the image into the host's
    // buffer (kept, or FMPy's fresh one).
    bool write(Heap heap) {
        Sample sized{}, written{}, host{};
        size_t bytes = 0;
        if (!timed(heap, sized, [&] { return api.fmi2SerializedFMUstateSize(c, state, &bytes) == fmi2OK; }) ||
            bytes != imageA.size())
            return false;
        if (heap != kFmpy) {
            if (!timed(heap, written, [&] { return api.fmi2SerializeFMUstate(c, state, imageA.data(), bytes) == fmi2OK; }))
                return false;
        } else {
            // ctypes' create_string_buffer(size): a fresh zeroed block; then
            // the image is copied out into a bytes object, the block freed.
            char *buffer = nullptr, *copy = nullptr;
            bool ok = timed(heap, host, [&] {
                buffer = static_cast<char *>(std::malloc(bytes));
                if (buffer != nullptr) std::memset(buffer, 0, bytes);
                return buffer != nullptr;
            });
            ok = ok && timed(heap, written, [&] { return api.fmi2SerializeFMUstate(c, state, buffer, bytes) == fmi2OK; });
            Sample out{};
            ok = ok && timed(heap, out, [&] {
                copy = static_cast<char *>(std::malloc(bytes));
                if (copy != nullptr) std::memcpy(copy, buffer, bytes);
                std::free(buffer);
                return copy != nullptr;
            });
            // The bytes object lives until the host drops it; here at once.
            ok = ok && std::memcmp(copy, imageA.data(), bytes) == 0;
            std::free(copy);
            if (!ok) return false;
            host = sum(host, out);
        }
        samples.add(heap, "size", sized);
        samples.add(heap, "serialize", written);
        samples.add(heap, "written (size + serialize)", sum(sized, written));
        if (heap == kFmpy) samples.add(heap, "written, host's part included", sum(sum(sized, written), host));
        return true;
    }

    // An image restored on `heap`: deserialised into a new state, set, freed;
    // `what` names the series ("own" or "two runs").
    bool restore(Heap heap, const std::vector<char> &image, const std::string &what) {
        Sample read{}, set{}, freed{}, host{};
        fmi2FMUstate loaded = nullptr;
        const char *bytes = image.data();
        char *copy = nullptr;
        if (heap == kFmpy) {
            // ctypes' create_string_buffer(data, size): a fresh copy of the
            // bytes for the call.
            if (!timed(heap, host, [&] {
                    copy = static_cast<char *>(std::malloc(image.size()));
                    if (copy != nullptr) std::memcpy(copy, image.data(), image.size());
                    return copy != nullptr;
                }))
                return false;
            bytes = copy;
        }
        bool ok = timed(heap, read, [&] {
            return api.fmi2DeSerializeFMUstate(c, bytes, image.size(), &loaded) == fmi2OK;
        });
        ok = ok && timed(heap, set, [&] { return api.fmi2SetFMUstate(c, loaded) == fmi2OK; });
        ok = ok && timed(heap, freed, [&] { return api.fmi2FreeFMUstate(c, &loaded) == fmi2OK; });
        if (copy != nullptr) {
            Sample out{};
            timed(heap, out, [&] {
                std::free(copy);
                return true;
            });
            host = sum(host, out);
        }
        if (!ok) return false;
        const Sample whole = sum(sum(read, set), freed);
        samples.add(heap, what + ": deserialize", read);
        samples.add(heap, what + ": set", set);
        samples.add(heap, what + ": free", freed);
        samples.add(heap, what + ": restored (deserialize + set + free)", whole);
        if (heap == kFmpy) samples.add(heap, what + ": restored, host's part included", sum(whole, host));
        return true;
    }

    // One round: on each heap in turn, `calls` images written, A's image
    // restored `calls` times, and A's and B's in turn `calls` times (the
    // series and heaps the options name).
    bool round(const Options &o) {
        const int calls = o.calls;
        for (int h = 0; h < kHeaps; ++h) {
            const Heap heap = static_cast<Heap>(h);
            if (!listed(o.heaps, kHeapNames[h])) continue;
            for (int k = 0; listed(o.series, "write") && k < calls; ++k)
                if (!write(heap)) return false;
            if (listed(o.series, "own")) {
                // Back to A's run before A's own series, uncounted.
                fmi2FMUstate loaded = nullptr;
                if (onB && (api.fmi2DeSerializeFMUstate(c, imageA.data(), imageA.size(), &loaded) != fmi2OK ||
                            api.fmi2SetFMUstate(c, loaded) != fmi2OK || api.fmi2FreeFMUstate(c, &loaded) != fmi2OK))
                    return false;
                onB = false;
                for (int k = 0; k < calls; ++k)
                    if (!restore(heap, imageA, "own image")) return false;
            }
            for (int k = 0; listed(o.series, "two") && k < calls; ++k) {
                if (!restore(heap, onB ? imageA : imageB, "two runs in turn")) return false;
                onB = !onB;
            }
        }
        // The yardstick: a memcpy of A's image's size between buffers the
        // host keeps.
        std::vector<char> copy(imageA.size());
        for (int k = 0; k < calls; ++k) {
            Sample s{};
            timed(kDefault, s, [&] {
                std::memcpy(copy.data(), imageA.data(), imageA.size());
                return true;
            });
            samples.add(kDefault, "memcpy of the image's size", s);
        }
        // The copy is read, so that the compiler keeps it.
        return std::memcmp(copy.data(), imageA.data(), imageA.size()) == 0;
    }
};

bool imageOf(const FmiUnit &api, fmi2Component c, fmi2FMUstate state, std::vector<char> &image) {
    size_t size = 0;
    if (api.fmi2SerializedFMUstateSize(c, state, &size) != fmi2OK) return false;
    image.resize(size);
    return api.fmi2SerializeFMUstate(c, state, image.data(), size) == fmi2OK;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: image_heaps_bench --unit UNIT --day-input day.csv [--at T] [--calls N] [--iterations N]\n"
                     "                         [--other-capacity C] [--tsv PATH] [--image-out PATH]\n"
                     "                         [--series write,own,two] [--heaps default,trimmed,fmpy]\n");
        return 2;
    }
    FmiUnit api;
    std::string guid;
    std::map<std::string, fmi2ValueReference> references;
    InputSeries day;
    fmi2ValueReference input = 0, capacity = 0;
    if (!loadUnit(api, o.unit, guid, &references) || !readInputSeries(o.dayInput, day) ||
        !referenceOf(references, "TDryBul", korbisan2::TDryBul, input) ||
        !referenceOf(references, "heaCap.C", korbisan2::heaCap_C, capacity))
        return 1;
    FmiHost host;
    const auto setInput = [&](fmi2Component c, double t) {
        const double value = day.at(t);
        return api.fmi2SetReal(c, &input, 1, &value) == fmi2OK;
    };
    const double first = day.at(0);
    fmi2Component c = coSimulationAt(api, guid, "runA", host, {{input, first}}, o.at, 60, setInput);
    fmi2Component other =
        coSimulationAt(api, guid, "runB", host, {{input, first}, {capacity, o.otherCapacity}}, o.at, 60, setInput);
    Bench b{api, c, nullptr, {}, {}, {}, false};
    bool ok = c != nullptr && other != nullptr;
    fmi2FMUstate otherState = nullptr;
    ok = ok && api.fmi2GetFMUstate(c, &b.state) == fmi2OK && imageOf(api, c, b.state, b.imageA) &&
         api.fmi2GetFMUstate(other, &otherState) == fmi2OK && imageOf(api, other, otherState, b.imageB) &&
         api.fmi2FreeFMUstate(other, &otherState) == fmi2OK;
    if (other != nullptr) api.fmi2FreeInstance(other);
    if (ok && !o.imageOut.empty()) {
        FILE *out = std::fopen(o.imageOut.c_str(), "wb");
        ok = out != nullptr && std::fwrite(b.imageA.data(), 1, b.imageA.size(), out) == b.imageA.size();
        if (out != nullptr) ok = std::fclose(out) == 0 && ok;
        if (!ok) std::fprintf(stderr, "cannot write %s\n", o.imageOut.c_str());
    }
    for (int r = 0; ok && r < o.iterations; ++r) ok = b.round(o);
    ok = ok && api.fmi2FreeFMUstate(c, &b.state) == fmi2OK;
    if (c != nullptr) api.fmi2FreeInstance(c);
    if (!ok) {
        printUnitErrors(host);
        return 1;
    }

    std::printf("Korbisan2 Co-Simulation, the day's input to t = %g s; run B with heaCap.C = %g\n", o.at,
                o.otherCapacity);
    std::printf("image of run A: %zu bytes; of run B: %zu bytes\n", b.imageA.size(), b.imageB.size());
    std::printf("per call: median us / median minor page faults (mean faults), over %d round(s) of %d call(s)\n\n",
                o.iterations, o.calls);
    std::printf("%-52s", "");
    for (const char *name : kHeapNames) std::printf(" %26s", name);
    std::printf("\n");
    FILE *tsv = o.tsv.empty() ? nullptr : std::fopen(o.tsv.c_str(), "w");
    if (!o.tsv.empty() && tsv == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", o.tsv.c_str());
        return 1;
    }
    if (tsv != nullptr) {
        std::fprintf(tsv, "image bytes (run A)\t-\t%zu\t0\t0\n", b.imageA.size());
        std::fprintf(tsv, "image bytes (run B)\t-\t%zu\t0\t0\n", b.imageB.size());
    }
    for (const std::string &name : b.samples.order) {
        // A blank line between the writes, the two restore series and the yardstick.
        if (name.find(": deserialize") != std::string::npos || name.rfind("memcpy", 0) == 0) std::printf("\n");
        std::printf("%-52s", name.c_str());
        for (int h = 0; h < kHeaps; ++h) {
            const auto found = b.samples.byName[h].find(name);
            if (found == b.samples.byName[h].end()) {
                std::printf(" %26s", "-");
                continue;
            }
            const Figure f = figureOf(found->second);
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.1f / %.0f (%.1f)", f.us, f.faults, f.meanFaults);
            std::printf(" %26s", cell);
            if (tsv != nullptr)
                std::fprintf(tsv, "%s\t%s\t%.3f\t%.0f\t%.2f\n", name.c_str(), kHeapNames[h], f.us, f.faults,
                             f.meanFaults);
        }
        std::printf("\n");
    }
    if (tsv != nullptr && std::fclose(tsv) != 0) return 1;
    return 0;
}
