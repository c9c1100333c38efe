// Benchmark of saving and restoring FMU states of the Korbisan2 unit in
// Co-Simulation, as a master that rolls back does it: a run to `--at`
// seconds, then
// 1. fmi2GetFMUstate into a new state (and fmi2FreeFMUstate), and into the
//    same state again (overwriting it): mean time per call;
// 2. fmi2SetFMUstate of that state into the instance: mean time per call;
// 3. a master's rollback loop: save, step, restore, step, N times;
// 4. the state's image: fmi2SerializedFMUstateSize with
//    fmi2SerializeFMUstate, and fmi2DeSerializeFMUstate of it into the state;
// 5. the image restored as a host restores one: fmi2DeSerializeFMUstate into
//    a new state, fmi2SetFMUstate (the first restore of an image) and
//    fmi2FreeFMUstate; then, in turn, the images of this run and of a run
//    with another room capacity heaCap.C, so that each restore builds the
//    table objects of its run as a restore into a new instance does.
// Best of `--iterations` rounds of `--calls` calls each (a fiftieth of them
// for the new state, the rollback and the images). The runs and the
// rollback step every `--step` seconds (60); finer steps leave more points
// in the delay lines, which a state carries.
//
//   state_copy_bench --unit Korbisan2.so [--at 21600] [--step 60] [--calls 2000] [--iterations 5]
//
// Exits non-zero when a call fails, so one short round serves as a smoke
// test.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_callbacks.h"
#include "unit_loader.h"
#include "korbisan2_variables.h"
#include "vex/value_reference.h"

namespace {

struct Options {
    std::string unit;
    double at = 21600, step = 60;
    int calls = 2000, iterations = 5;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--at") o.at = std::atof(value.c_str());
        else if (name == "--step") o.step = std::atof(value.c_str());
        else if (name == "--calls") o.calls = std::atoi(value.c_str());
        else if (name == "--iterations") o.iterations = std::atoi(value.c_str());
        else return false;
        return true;
    });
    return read && !o.unit.empty() && o.at >= 0 && o.step > 0 && o.calls > 0 && o.iterations > 0;
}

const uint32_t kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);
const uint32_t kRoomCapacity = korbisan2::heaCap_C;

// Best (smallest) mean seconds per call of `body` over the rounds.
template <class Body>
bool bestMean(const Options &o, double &best, Body body) {
    best = 1e300;
    for (int round = 0; round < o.iterations; ++round) {
        const double start = wallSeconds();
        for (int k = 0; k < o.calls; ++k)
            if (!body()) return false;
        const double mean = (wallSeconds() - start) / o.calls;
        if (mean < best) best = mean;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: state_copy_bench --unit Korbisan2.so [--at T] [--step H] [--calls N] [--iterations N]\n");
        return 2;
    }
    FmiUnit api;
    std::string guid;
    if (!loadUnit(api, o.unit, guid)) return 1;
    FmiHost host;
    // Two runs to `--at`: the one measured, and one with another room
    // capacity whose image needs table objects built from its parameters.
    fmi2Component c = coSimulationAt(api, guid, "states", host, {{kInput, 268.15}}, o.at, o.step);
    fmi2Component other = coSimulationAt(api, guid, "other", host, {{kInput, 268.15}, {kRoomCapacity, 2e6}}, o.at, o.step);
    if (!c || !other) {
        printUnitErrors(host);
        return 1;
    }
    bool ok = true;
    double t = 0;
    while (t < o.at) t += o.step;
    fmi2FMUstate state = nullptr;
    ok = ok && api.fmi2GetFMUstate(c, &state) == fmi2OK;
    double getNew = 0, getOver = 0, set = 0, rollback = 0;
    // A new state allocates its whole storage (the delay lines above all)
    // and a rollback integrates: fewer calls of each.
    Options few = o;
    few.calls = o.calls / 50 > 0 ? o.calls / 50 : 1;
    ok = ok && bestMean(few, getNew, [&] {
             fmi2FMUstate made = nullptr;
             return api.fmi2GetFMUstate(c, &made) == fmi2OK && api.fmi2FreeFMUstate(c, &made) == fmi2OK;
         });
    ok = ok && bestMean(o, getOver, [&] { return api.fmi2GetFMUstate(c, &state) == fmi2OK; });
    ok = ok && bestMean(o, set, [&] { return api.fmi2SetFMUstate(c, state) == fmi2OK; });
    // A rollback: the step is made twice from the same state.
    ok = ok && bestMean(few, rollback, [&] {
             return api.fmi2SetFMUstate(c, state) == fmi2OK && api.fmi2DoStep(c, t, o.step, fmi2False) == fmi2OK &&
                    api.fmi2SetFMUstate(c, state) == fmi2OK && api.fmi2DoStep(c, t, o.step, fmi2False) == fmi2OK;
         });
    // The image holds the whole model block: fewer calls.
    double serialize = 0, deserialize = 0;
    std::vector<char> image;
    ok = ok && bestMean(few, serialize, [&] {
             size_t size = 0;
             if (api.fmi2SerializedFMUstateSize(c, state, &size) != fmi2OK) return false;
             image.resize(size);
             return api.fmi2SerializeFMUstate(c, state, image.data(), size) == fmi2OK;
         });
    ok = ok && bestMean(few, deserialize, [&] {
             return api.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &state) == fmi2OK;
         });
    double imageRestore = 0;
    ok = ok && bestMean(few, imageRestore, [&] {
             fmi2FMUstate loaded = nullptr;
             return api.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded) == fmi2OK &&
                    api.fmi2SetFMUstate(c, loaded) == fmi2OK && api.fmi2FreeFMUstate(c, &loaded) == fmi2OK;
         });
    std::vector<char> otherImage;
    fmi2FMUstate otherState = nullptr;
    size_t otherSize = 0;
    ok = ok && api.fmi2GetFMUstate(other, &otherState) == fmi2OK &&
         api.fmi2SerializedFMUstateSize(other, otherState, &otherSize) == fmi2OK;
    otherImage.resize(otherSize);
    ok = ok && api.fmi2SerializeFMUstate(other, otherState, otherImage.data(), otherSize) == fmi2OK &&
         api.fmi2FreeFMUstate(other, &otherState) == fmi2OK;
    double builtRestore = 0;
    bool ours = false;
    ok = ok && bestMean(few, builtRestore, [&] {
             const std::vector<char> &bytes = (ours = !ours) ? image : otherImage;
             fmi2FMUstate loaded = nullptr;
             return api.fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), &loaded) == fmi2OK &&
                    api.fmi2SetFMUstate(c, loaded) == fmi2OK && api.fmi2FreeFMUstate(c, &loaded) == fmi2OK;
         });
    ok = ok && api.fmi2FreeFMUstate(c, &state) == fmi2OK;
    api.fmi2FreeInstance(c);
    api.fmi2FreeInstance(other);
    if (!ok) {
        printUnitErrors(host);
        return 1;
    }
    std::printf("Korbisan2 Co-Simulation at t = %g s (a step every %g s), best of %d round(s) of %d call(s)\n", o.at,
                o.step, o.iterations, o.calls);
    std::printf("fmi2GetFMUstate into a new state + fmi2FreeFMUstate: %.2f us per call\n", getNew * 1e6);
    std::printf("fmi2GetFMUstate over the same state:                 %.2f us per call\n", getOver * 1e6);
    std::printf("fmi2SetFMUstate:                                     %.2f us per call\n", set * 1e6);
    std::printf("rollback (restore, step, restore, step):             %.2f us per rollback\n", rollback * 1e6);
    std::printf("image of %zu bytes: size and fmi2SerializeFMUstate:   %.2f us per image\n", image.size(),
                serialize * 1e6);
    std::printf("fmi2DeSerializeFMUstate into the state:              %.2f us per image\n", deserialize * 1e6);
    std::printf("image restored (deserialise, restore, free):         %.2f us per image\n", imageRestore * 1e6);
    std::printf("images of two runs in turn (table objects built):    %.2f us per image\n", builtRestore * 1e6);
    return 0;
}
