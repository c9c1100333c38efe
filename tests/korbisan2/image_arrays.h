// Places in the image of a run of a built unit, for tests that edit an
// image: the run's arrays, found by the states, values read and written at a
// byte offset, and the image sealed again after an edit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

// The references of the first n variables of a kind and level.
inline std::vector<fmi2ValueReference> referencesOf(uint32_t kind, uint32_t level, size_t n) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < n; ++i) refs.push_back(encodeReference(kind, static_cast<uint32_t>(i), level));
    return refs;
}

// The value at a byte offset of an image (0 beyond its end), and one written
// there (nothing beyond its end).
template <class T = double>
T valueAt(const Bytes &image, size_t at) {
    T v{};
    if (at + sizeof v <= image.size()) std::memcpy(&v, image.data() + at, sizeof v);
    return v;
}
template <class T>
void writeAt(Bytes &image, size_t at, T v) {
    if (at + sizeof v <= image.size()) std::memcpy(image.data() + at, &v, sizeof v);
}

// An image a test edited, sealed again for the unit as a host that edits
// images would: the unit then reads the edited values.
inline void resealFor(const std::string &unit, Bytes &image) {
    resealImage(image, describedGuid(modelUnit(unit).modelDescription).c_str());
}

struct UnitSizes {
    size_t nX, nDP, nU, nY;
};

inline UnitSizes sizesOf(const std::string &unit) {
    if (unit == "Vantrel") return {vantrel::kStateCount, vantrel::kParameterCount, vantrel::kInputCount, 3};
    return {korbisan2::kStateCount, korbisan2::kParameterCount, korbisan2::kInputCount, 1};
}

// Where the arrays of the run lie in an image: one block of doubles, each
// array its count + 1 long, in the order states, derivatives, parameters,
// build parameters, inputs, outputs, auxiliaries. The block is found by the
// states, and a test checks every array it writes into against what the
// saving instance hands out.
struct ImageArrays {
    size_t states = 0, derivatives = 0, outputs = 0, auxiliaries = 0;   // byte offsets
    bool found = false;
};

// Before the initialisation has run, the states are their start values,
// which the image holds again further on: the first match, the block's
// first array, is then taken (`firstOfSeveral`).
inline ImageArrays arraysOf(const Bytes &image, const std::vector<double> &states, const UnitSizes &n,
                            bool firstOfSeveral = false) {
    ImageArrays a;
    const size_t length = states.size() * sizeof(double);
    for (size_t at = 0; at + length <= image.size(); ++at)
        if (std::memcmp(image.data() + at, states.data(), length) == 0) {
            if (a.found && firstOfSeveral) break;
            EXPECT_FALSE(a.found) << "the states lie twice in the image";
            a.found = true;
            a.states = at;
        }
    a.derivatives = a.states + (n.nX + 1) * sizeof(double);
    a.outputs = a.derivatives + ((n.nX + 1) + 2 * (n.nDP + 1) + (n.nU + 1)) * sizeof(double);
    a.auxiliaries = a.outputs + (n.nY + 1) * sizeof(double);
    return a;
}
