// The image of a saved state whose delay lines a test has damaged, for the
// tests that link the runtime and edit a state before they write its image.
// The unit does not write such an image (its writer checks the lines, so
// that an image restores as the state does from memory): the image is
// written with the lines as they were, the damaged contents are put where
// the image ends (every line's points, oldest first: its times, then its
// values, line by line), and the image is sealed again, as a host that edits
// an image would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmi/fmi_functions.h"
#include "fmi/saved_state.h"
#include "modeldata/model_seam.h"
#include "delay_points.h"
#include "solvers/delay_buffers.h"
#include "vex/image_seal.h"

// The points a state's delay lines hold, in an image's order.
inline std::vector<double> lineContents(SavedState *state) {
    std::vector<double> contents;
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    if (state->modelData != nullptr) getDelayStateBlock(state->modelData, &buffers, &count);
    for (int32_t k = 0; k < count; ++k) {
        const size_t n = static_cast<size_t>(delayPointCount(buffers[k]));
        contents.resize(contents.size() + 2 * n);
        double *at = contents.data() + contents.size() - 2 * n;
        delayReadPoints(buffers[k], at, at + n);
    }
    return contents;
}

inline void putLineContents(SavedState *state, const std::vector<double> &contents) {
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(state->modelData, &buffers, &count);
    const double *at = contents.data();
    for (int32_t k = 0; k < count; ++k) {
        const int n = delayPointCount(buffers[k]);
        setDelayPoints(buffers[k], std::vector<double>(at, at + n), std::vector<double>(at + n, at + 2 * n),
                       delayCursorAt(buffers[k]), delayMergeOf(buffers[k]));
        at += 2 * static_cast<size_t>(n);
    }
}

// The image of `saved` (a state of `c`) after `damage` changed it (empty
// after a failure, recorded with gtest). Damage to the lines is refused by
// the writer, naming what is wrong, and is then put into the image behind
// the writer's back.
inline std::vector<char> damagedStateImage(fmi2Component c, fmi2FMUstate saved,
                                           const std::function<void(SavedState *)> &damage) {
    auto *state = static_cast<SavedState *>(saved);
    const std::vector<double> before = lineContents(state);
    damage(state);
    const std::vector<double> after = lineContents(state);
    const size_t lineBytes = after.size() * sizeof(double);
    const bool linesDamaged = lineBytes > 0 && std::memcmp(before.data(), after.data(), lineBytes) != 0;
    size_t size = 0;
    EXPECT_EQ(fmi2SerializedFMUstateSize(c, saved, &size), fmi2OK);
    std::vector<char> bytes(size);
    if (linesDamaged) {
        EXPECT_EQ(fmi2SerializeFMUstate(c, saved, bytes.data(), size), fmi2Error);
        putLineContents(state, before);
    }
    EXPECT_EQ(fmi2SerializeFMUstate(c, saved, bytes.data(), size), fmi2OK);
    if (!linesDamaged || bytes.size() < image_seal::kHeaderSize + lineBytes) return bytes;
    char *lines = bytes.data() + bytes.size() - lineBytes;
    EXPECT_EQ(std::memcmp(lines, before.data(), lineBytes), 0) << "the image does not end with the lines";
    std::memcpy(lines, after.data(), lineBytes);
    image_seal::seal(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size() - image_seal::kHeaderSize,
                     modelDescriptor.guid);
    putLineContents(state, after);
    return bytes;
}
