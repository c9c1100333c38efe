// The seal of an FMU-state image: a header in front of the serialised state
// that names the format, the length of what it covers and the unit that
// wrote it, and a digest of all of it (XXH3-128, seeded from the unit's GUID
// and the format's version). A unit checks the seal before it reads any
// field of an image, so that a changed byte, a cut image or an image of
// another unit is refused with the reason, and an image that passes is
// exactly one the unit wrote (or one a host sealed again after editing it:
// the digest guards against damage, not against a host that means it).
// The image is as long as its header says: bytes after it (a host that hands
// back a whole buffer sized for an earlier, larger state) are not read.
//
//   bytes  0- 7  "VEXSTATE"
//   bytes  8-11  format version (little-endian)
//   bytes 12-15  0
//   bytes 16-23  length of the serialised state that follows the header
//   bytes 24-31  XXH3-64 of the GUID of the unit that wrote the image
//   bytes 32-47  XXH3-128 of bytes 0-31 and the serialised state
//   bytes 48-    the serialised state
//
// Header-only, so that the units (which link nothing but glibc), the tests
// and the fuzz targets share one definition; xxHash is inlined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace image_seal {

constexpr size_t kHeaderSize = 48;
// Images of an earlier layout carry another version, or (before the seal)
// no header at all. Version 3 carries the points each delay line holds;
// version 2 carried every line as a ring of 20,000 points, which a unit
// still reads (and converts).
constexpr uint32_t kFormatVersion = 3;
constexpr uint32_t kOldestFormatVersion = 2;
constexpr char kMagic[8] = {'V', 'E', 'X', 'S', 'T', 'A', 'T', 'E'};

enum class Fault : uint8_t {
    None,
    NotAnImage,      // no header
    OtherVersion,    // a header of another format version
    Truncated,       // fewer bytes than the header says (cut, or its length word damaged)
    OtherUnit,       // written by another unit
    Altered,         // the digest does not match the bytes
};

inline const char *faultText(Fault fault) {
    switch (fault) {
    case Fault::None: return "";
    case Fault::NotAnImage: return "the bytes are not an FMU-state image of this format (no seal at their start)";
    case Fault::OtherVersion:
        return "the image has another format version than this unit reads (VEXSTATE versions 2 and 3)";
    case Fault::Truncated:
        return "the image is truncated, or its length is damaged (it has fewer bytes than its seal covers)";
    case Fault::OtherUnit: return "the image was made by another unit (GUID differs)";
    case Fault::Altered: return "the image was altered: its digest does not match its contents";
    }
    return "";
}

namespace detail {

inline void putLittle(unsigned char *at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint64_t getLittle(const unsigned char *at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

inline uint64_t unitId(const char *guid) { return XXH3_64bits(guid, std::strlen(guid)); }

// The digest of the header's first 32 bytes and the body, seeded with the
// GUID and the version: another unit's image, or an image of another
// version, never has this unit's digest.
inline XXH128_hash_t digest(const unsigned char *header, const unsigned char *body, size_t bodySize,
                            const char *guid, uint32_t version = kFormatVersion) {
    const uint64_t seed = XXH3_64bits_withSeed(guid, std::strlen(guid), version);
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset_withSeed(&state, seed);
    XXH3_128bits_update(&state, header, 32);
    XXH3_128bits_update(&state, body, bodySize);
    return XXH3_128bits_digest(&state);
}

}  // namespace detail

// The size of a sealed image whose serialised state has `bodySize` bytes.
inline size_t sealedSize(size_t bodySize) { return kHeaderSize + bodySize; }

// Writes the header and digest over the first kHeaderSize bytes of `image`,
// whose serialised state of `bodySize` bytes follows them.
inline void seal(unsigned char *image, size_t bodySize, const char *guid) {
    std::memcpy(image, kMagic, sizeof kMagic);
    detail::putLittle(image + 8, kFormatVersion, 4);
    detail::putLittle(image + 12, 0, 4);
    detail::putLittle(image + 16, bodySize, 8);
    detail::putLittle(image + 24, detail::unitId(guid), 8);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, detail::digest(image, image + kHeaderSize, bodySize, guid));
    std::memcpy(image + 32, canonical.digest, sizeof canonical.digest);
}

// Checks the seal of the image at the start of `size` bytes against the
// unit of `guid`; on None `bodySize` is the length of the serialised state
// at image + kHeaderSize (the bytes after it are none of the image's) and
// `version` (when given) the format version it is laid out in, from
// kOldestFormatVersion to kFormatVersion.
inline Fault open(const unsigned char *image, size_t size, const char *guid, size_t *bodySize,
                  uint32_t *version = nullptr) {
    if (size < sizeof kMagic || std::memcmp(image, kMagic, sizeof kMagic) != 0) return Fault::NotAnImage;
    if (size < kHeaderSize) return Fault::Truncated;
    const auto format = static_cast<uint32_t>(detail::getLittle(image + 8, 4));
    if (format < kOldestFormatVersion || format > kFormatVersion) return Fault::OtherVersion;
    const uint64_t declared = detail::getLittle(image + 16, 8);
    if (declared > size - kHeaderSize) {
        // A cut image of another unit is still another unit's.
        return detail::getLittle(image + 24, 8) != detail::unitId(guid) ? Fault::OtherUnit : Fault::Truncated;
    }
    const auto body = static_cast<size_t>(declared);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, detail::digest(image, image + kHeaderSize, body, guid, format));
    if (std::memcmp(image + 32, canonical.digest, sizeof canonical.digest) != 0)
        return detail::getLittle(image + 24, 8) != detail::unitId(guid) ? Fault::OtherUnit : Fault::Altered;
    *bodySize = body;
    if (version != nullptr) *version = format;
    return Fault::None;
}

}  // namespace image_seal
