// The delay lines of an FMU-state image: each line's record in the model
// block and its points in the buffer that ends the image (per line its
// times, then its values, oldest first, as many as the record's Buffersize
// says). Tests read them, change them, and lay them out again, also with
// another number of points than the image held.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_places.h"
#include "modeldata/model_data.h"

struct ImageDelayLine {
    size_t recordAt = 0;   // the record's first byte in the image
    DelayBuffer record{};
    std::vector<double> times, values;
};

// The model block's header as the image holds it.
inline ModelData blockHeaderOf(const Bytes &image, const Places &p) {
    ModelData header;
    std::memcpy(&header, image.data() + p.blockBegin, sizeof header);
    return header;
}

inline size_t delayRecordAt(const Bytes &image, const Places &p, int32_t line) {
    return p.blockBegin + blockHeaderOf(image, p).offDelayBuffers + static_cast<size_t>(line) * sizeof(DelayBuffer);
}

inline DelayBuffer delayRecordOf(const Bytes &image, size_t at) {
    DelayBuffer record;
    std::memcpy(&record, image.data() + at, sizeof record);
    return record;
}

inline void putDelayRecord(Bytes &image, size_t at, const DelayBuffer &record) {
    std::memcpy(image.data() + at, &record, sizeof record);
}

// The lines of an image of today's format, their points taken as their
// records count them (a test fails where the points do not add up).
inline std::vector<ImageDelayLine> delayLinesOf(const Bytes &image, const Places &p) {
    std::vector<ImageDelayLine> lines;
    size_t at = p.pointsBegin;
    for (int32_t k = 0; k < blockHeaderOf(image, p).dims.nDelays; ++k) {
        ImageDelayLine line;
        line.recordAt = delayRecordAt(image, p, k);
        line.record = delayRecordOf(image, line.recordAt);
        const size_t n = line.record.Buffersize > 0 ? static_cast<size_t>(line.record.Buffersize) : 0;
        if (at + 16 * n > p.pointsEnd) {
            ADD_FAILURE() << "delay line " << k << " counts more points than the image holds";
            return lines;
        }
        line.times.resize(n);
        line.values.resize(n);
        std::memcpy(line.times.data(), image.data() + at, 8 * n);
        std::memcpy(line.values.data(), image.data() + at + 8 * n, 8 * n);
        at += 16 * n;
        lines.push_back(line);
    }
    EXPECT_EQ(at, p.pointsEnd) << "the delay lines' records do not count the points the image holds";
    return lines;
}

// Where the points of line `line` begin in the image: its times, then (as
// many) its values.
inline size_t delayPointsAt(const std::vector<ImageDelayLine> &lines, const Places &p, size_t line) {
    size_t at = p.pointsBegin;
    for (size_t k = 0; k < line; ++k) at += 16 * lines[k].times.size();
    return at;
}

// Writes the lines' records as they are and lays their points out again as
// the image's last buffer; its size word and the state's length follow the
// points (the seal is the caller's).
inline void putDelayLines(Bytes &image, const Places &p, const std::vector<ImageDelayLine> &lines) {
    for (const ImageDelayLine &line : lines) putDelayRecord(image, line.recordAt, line.record);
    image.resize(p.pointsBegin);
    for (const ImageDelayLine &line : lines) {
        const auto *times = reinterpret_cast<const char *>(line.times.data());
        const auto *values = reinterpret_cast<const char *>(line.values.data());
        image.insert(image.end(), times, times + 8 * line.times.size());
        image.insert(image.end(), values, values + 8 * line.values.size());
    }
    putU32(image, p.pointsSize, static_cast<uint32_t>(image.size() - p.pointsBegin));
    fitStateLength(image);
}
