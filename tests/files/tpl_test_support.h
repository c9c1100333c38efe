// Helpers of the serialiser tests: images as byte vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/tpl.h"

using Bytes = std::vector<unsigned char>;

// The memory-mode image of a packed map (empty when the dump fails).
inline Bytes dumpImage(tpl_node *map) {
    // tpl_dump in TPL_MEM mode allocates a buffer and reports its address and size; any nonzero
    // return is a failed dump and gives the empty image.
    void *address = nullptr;
    size_t size = 0;
    if (tpl_dump(map, TPL_MEM, &address, &size) != 0) return {};
    Bytes image(static_cast<unsigned char *>(address), static_cast<unsigned char *>(address) + size);
    // The bytes were copied into the vector first, so the library's buffer goes back through
    // tpl_hook.free, the allocator hook it was made with.
    tpl_hook.free(address);
    return image;
}

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    // Each value keeps only its low byte, so 0x1FF is stored as 0xFF.
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

inline void append(Bytes &out, const std::string &text, bool withNul) {
    out.insert(out.end(), text.begin(), text.end());
    if (withNul) out.push_back(0);
}

inline void appendU32(Bytes &out, uint32_t value) {
    // Least significant byte first: 0x01020304 appends 04 03 02 01.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

inline uint32_t storedLength(const Bytes &image) {
    uint32_t value;
    // Bytes 4 to 7 are read in host byte order; the image must hold at least eight bytes.
    std::memcpy(&value, image.data() + 4, 4);
    return value;
}
