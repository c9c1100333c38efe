// Where an FMU-state image keeps each of its fields: a walk over the
// serialised state behind the seal, by its tpl format. The tests that edit,
// cut or re-lay an image find its parts here rather than by offsets counted
// from its end, which move whenever a delay line holds another number of
// points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "state_image_host.h"

// The state is a tpl image: "tpl", flags, its length, the format, a count
// for each '#', then the values in the format's order (a text as its length
// + 1 and its characters, a buffer as its size and its bytes). The format
// of today ends with two buffers, the model block and the delay lines'
// points; that of version 2 ended with the block and the delay rings as a
// fixed-length array of doubles.
struct Places {
    std::vector<size_t> counts;       // the '#' counts (uint32)
    std::vector<size_t> textLengths;  // each text's length word (uint32)
    size_t blockSize = 0;             // the model block's size word (uint32)
    size_t blockBegin = 0, blockEnd = 0;
    size_t pointsSize = 0;            // the delay lines' points: their size word (uint32)
    size_t pointsBegin = 0, pointsEnd = 0;
    std::vector<size_t> ints;         // every int32 scalar, S(...) words included
    size_t iuser = 0;                 // the first word of the one structure of ints: IUSER
    std::vector<size_t> uint64s;
    std::vector<size_t> reals;        // every double scalar, S(...) words included
    size_t arraysBegin = 0, arraysCount = 0;   // the first f#: the state's arrays one after the other
    size_t ringsBegin = 0, ringsCount = 0;     // version 2's last f#: the delay rings
};

inline uint32_t u32At(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline void putU32(Bytes &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

inline Places placesOf(const Bytes &image) {
    Places p;
    const size_t body = image_seal::kHeaderSize;
    const std::string format = image.data() + body + 8;
    size_t at = body + 8 + format.size() + 1;
    std::vector<uint32_t> counts;
    for (char ch : format)
        if (ch == '#') {
            p.counts.push_back(at);
            counts.push_back(u32At(image, at));
            at += 4;
        }
    size_t nextCount = 0, buffers = 0;
    for (size_t k = 0; k < format.size(); ++k) {
        const char ch = format[k];
        const bool counted = k + 1 < format.size() && format[k + 1] == '#';
        const uint32_t n = counted ? counts[nextCount++] : 1;
        switch (ch) {
        case 'i':
            if (k >= 2 && format[k - 2] == 'S' && format[k - 1] == '(') p.iuser = at;
            p.ints.push_back(at);
            at += 4;
            break;
        case 'U': p.uint64s.push_back(at); at += 8; break;
        case 'f':
            if (!counted) {
                p.reals.push_back(at);
            } else if (p.arraysCount == 0) {
                p.arraysBegin = at;
                p.arraysCount = n;
            } else {
                p.ringsBegin = at;
                p.ringsCount = n;
            }
            at += 8 * static_cast<size_t>(n);
            break;
        case 's':
            for (uint32_t i = 0; i < n; ++i) {
                p.textLengths.push_back(at);
                const uint32_t length = u32At(image, at);
                at += 4 + (length > 0 ? length - 1 : 0);
            }
            break;
        case 'B':
            if (buffers++ == 0) {
                p.blockSize = at;
                p.blockBegin = at + 4;
                p.blockEnd = p.blockBegin + u32At(image, at);
                at = p.blockEnd;
            } else {
                p.pointsSize = at;
                p.pointsBegin = at + 4;
                p.pointsEnd = p.pointsBegin + u32At(image, at);
                at = p.pointsEnd;
            }
            break;
        default: break;   // '#', 'S', '(' and ')' hold no value of their own
        }
    }
    EXPECT_EQ(at, image.size()) << "the walk over the format did not end at the image's end";
    return p;
}

// The serialised state's own length word, after an edit changed the image's
// length (the seal's is written when the image is sealed again).
inline void fitStateLength(Bytes &image) {
    putU32(image, image_seal::kHeaderSize + 4, static_cast<uint32_t>(image.size() - image_seal::kHeaderSize));
}
