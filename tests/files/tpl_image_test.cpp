// tpl images: the image checks and their codes, the output and input modes,
// other byte orders and string forms, and gathering images from a stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tpl_test_support.h"

namespace {

// A map of an int, a string and a fixed double array, with its values.
struct Sample {
    int32_t number = 7;
    char text[6] = "hello";
    // The 's' item maps the address of this pointer, not the array: it starts out pointing at
    // text, and an unpack replaces it with a newly allocated copy, which the tests that unpack
    // free themselves.
    char *textPointer = text;
    double values[2] = {0.5, -2.0};
    tpl_node *map = nullptr;
    // Arguments follow the format in order: the int, the char* variable, then the array and its
    // count 2 for f#.
    Sample() { map = tpl_map("isf#", &number, &textPointer, values, 2); }
    ~Sample() { tpl_free(map); }
    // Packs index 0 again on every call, so the image always reflects the members' current values.
    Bytes image() {
        tpl_pack(map, 0);
        return dumpImage(map);
    }
};

// Offsets of the sample image: header 8, "isf#\0" 5, one fixed length 4.
const size_t kFixedAt = 13;
// 13 for the header and format plus the one fixed length. The data after it is the int (4), the
// string's length word (4), "hello" without its NUL (5) and two doubles (16), which gives the 46
// bytes checked below.
const size_t kDataAt = 17;

// Writes the four bytes in host order. This is how the stored total length at offset 4, the fixed
// length and the string's length word are overwritten.
void setU32(Bytes &image, size_t at, uint32_t value) { std::memcpy(image.data() + at, &value, 4); }

TEST(TplImage, CheckCodesOnCraftedImages) {
    Sample sample;
    const Bytes valid = sample.image();
    ASSERT_EQ(valid.size(), kDataAt + 4 + 4 + 5 + 16);
    // For example, "truncated, length fixed" makes the header agree with the shorter size, so the
    // last double now runs past the end. "string past end" hits the length word just after the
    // 4-byte int, and "format unterminated" keeps only 'i', 's', 'f' after the header, with no
    // NUL.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        int code;
    } cases[] = {
        {"valid", [](Bytes &) {}, 0},
        {"too short", [](Bytes &b) { b.resize(8); }, TPL_IMG_TOO_SHORT},
        {"signature", [](Bytes &b) { b[1] = 'q'; }, TPL_IMG_NO_SIGNATURE},
        {"flags above 3", [](Bytes &b) { b[3] = 4; }, TPL_IMG_BAD_FLAGS},
        {"stored length", [](Bytes &b) { setU32(b, 4, storedLength(b) + 1); }, TPL_IMG_LENGTH_MISMATCH},
        {"truncated", [](Bytes &b) { b.pop_back(); }, TPL_IMG_LENGTH_MISMATCH},
        {"truncated, length fixed", [](Bytes &b) { b.pop_back(); setU32(b, 4, b.size()); }, TPL_IMG_DATA_PAST_END},
        {"format character", [](Bytes &b) { b[9] = 'x'; }, TPL_IMG_BAD_FORMAT_CHAR},
        {"format unterminated", [](Bytes &b) { b.resize(11); setU32(b, 4, 11); }, TPL_IMG_UNTERMINATED_FORMAT},
        {"other format", [](Bytes &b) { b[9] = 'i'; }, TPL_IMG_FORMAT_MISMATCH},
        {"no room for fixed lengths", [](Bytes &b) { b.resize(15); setU32(b, 4, 15); }, TPL_IMG_FIXED_LENGTHS_PAST_END},
        {"other fixed length", [](Bytes &b) { setU32(b, kFixedAt, 3); }, TPL_IMG_FIXED_LENGTH_MISMATCH},
        {"string past end", [](Bytes &b) { setU32(b, kDataAt + 4, 1000); }, TPL_IMG_DATA_PAST_END},
        {"data short of the end", [](Bytes &b) { b.push_back(0); setU32(b, 4, b.size()); }, TPL_IMG_SIZE_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own copy of the valid image, so changes never accumulate from
        // one case to the next.
        Bytes image = valid;
        c.change(image);
        EXPECT_EQ(tpl_check_image(sample.map, image.data(), image.size(), TPL_MEM), c.code);
        // Clearing first means the message checked below can only come from this load.
        tpl_clear_last_message();
        EXPECT_EQ(tpl_load(sample.map, TPL_MEM, image.data(), image.size()), c.code == 0 ? 0 : -1);
        if (c.code != 0) {
            // A format mismatch has its own text; every other bad image gives the generic one.
            EXPECT_STREQ(tpl_last_message(), c.code == TPL_IMG_FORMAT_MISMATCH ? "format signature mismatch\n"
                                                                                : "not a valid tpl file\n");
        }
    }
}

TEST(TplImage, ExcessBytesNeedTheExcessMode) {
    Sample sample;
    Bytes image = sample.image();
    // One trailing byte past the stored length.
    image.push_back(0xee);
    EXPECT_EQ(tpl_load(sample.map, TPL_MEM, image.data(), image.size()), -1);
    ASSERT_EQ(tpl_load(sample.map, TPL_MEM | TPL_EXCESS_OK, image.data(), image.size()), 0);
    // Zeroed so the unpack has to restore 7 from the image.
    sample.number = 0;
    ASSERT_EQ(tpl_unpack(sample.map, 0), 1);
    EXPECT_EQ(sample.number, 7);
    // The unpack allocated a new string for textPointer.
    std::free(sample.textPointer);
}

TEST(TplImage, DumpModesWriteTheSameImage) {
    Sample sample;
    Bytes memory = sample.image();
    size_t size = 0;
    // TPL_GETSIZE only measures; nothing is written.
    ASSERT_EQ(tpl_dump(sample.map, TPL_GETSIZE, &size), 0);
    EXPECT_EQ(size, memory.size());

    // Preallocated: exactly big enough works, one byte less writes nothing.
    Bytes buffer(size, 0xcc);
    tpl_clear_last_message();
    EXPECT_EQ(tpl_dump(sample.map, TPL_MEM | TPL_PREALLOCD, buffer.data(), size - 1), -1);
    EXPECT_EQ(std::string(tpl_last_message()), "tpl_dump: buffer too small, need " + std::to_string(size) + " bytes\n");
    EXPECT_EQ(buffer, Bytes(size, 0xcc));
    ASSERT_EQ(tpl_dump(sample.map, TPL_MEM | TPL_PREALLOCD, buffer.data(), size), 0);
    EXPECT_EQ(buffer, memory);

    // File, then loading the file maps it.
    char path[] = "/tmp/tpl_image_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the path is used: tpl_dump opens the file itself.
    close(fd);
    ASSERT_EQ(tpl_dump(sample.map, TPL_FILE, path), 0);
    Sample loaded;
    loaded.number = 0;
    ASSERT_EQ(tpl_load(loaded.map, TPL_FILE, path), 0) << tpl_last_message();
    ASSERT_EQ(tpl_unpack(loaded.map, 0), 1);
    EXPECT_EQ(loaded.number, 7);
    EXPECT_STREQ(loaded.textPointer, "hello");
    std::free(loaded.textPointer);
    // Once the file is removed, loading the same path has to fail and report the file.
    std::remove(path);
    EXPECT_EQ(tpl_load(loaded.map, TPL_FILE, path), -1);
    EXPECT_NE(std::string(tpl_last_message()).find("tpl_load failed for file"), std::string::npos);

    // Descriptor: written to a pipe and gathered back.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The image is small enough to fit in the pipe's buffer, so dumping before anyone reads does
    // not block.
    ASSERT_EQ(tpl_dump(sample.map, TPL_FD, ends[1]), 0);
    // Closing the write end lets a read that goes to the end of the stream finish.
    close(ends[1]);
    Sample piped;
    piped.number = 0;
    ASSERT_EQ(tpl_load(piped.map, TPL_FD, ends[0]), 0);
    ASSERT_EQ(tpl_unpack(piped.map, 0), 1);
    EXPECT_EQ(piped.number, 7);
    std::free(piped.textPointer);
    close(ends[0]);

    // A loaded map is not dumped.
    EXPECT_EQ(tpl_dump(piped.map, TPL_GETSIZE, &size), -1);
    EXPECT_STREQ(tpl_last_message(), "error: tpl_dump called for a loaded tpl\n");
    EXPECT_EQ(tpl_dump(sample.map, 64, &size), -1);
    EXPECT_STREQ(tpl_last_message(), "unsupported tpl_dump mode 64\n");
}

// Written straight from the variables, an image has the bytes a pack and a
// dump give: every kind of item, null and empty texts, buffers, structures
// and their repetitions (the stride's padding is not written).
TEST(TplImage, WritingFromTheVariablesGivesThePackedImage) {
    // char, double and int16_t[2] leave padding after c and at the end of the struct. The image
    // must contain the members only, while each repeated structure is still found at the struct's
    // stride.
    struct Padded {
        char c;
        double d;
        int16_t s[2];
    } padded[2] = {{'p', 0.5, {1, -2}}, {'q', -1e300, {3, 4}}};
    int32_t i = -7;
    uint32_t u = 4000000000u;
    int64_t big = INT64_MIN;
    uint64_t ubig = UINT64_MAX;
    uint16_t v = 65535;
    char letters[3] = {'x', 'y', 'z'};
    double values[3] = {1.0 / 3, -0.0, 1e-310};
    char hello[] = "hello", empty[] = "";
    char *texts[3] = {hello, nullptr, empty};
    unsigned char bytes[5] = {0, 1, 2, 254, 255};
    // none is an empty buffer with no address, which checks the zero-length form.
    TplBin bin{bytes, sizeof bytes}, none{nullptr, 0};
    struct Case {
        const char *format;
        tpl_node *map;
    } cases[] = {
        {"iuIUvc#f#", tpl_map("iuIUvc#f#", &i, &u, &big, &ubig, &v, letters, 3, values, 3)},
        {"s#BB", tpl_map("s#BB", texts, 3, &bin, &none)},
        {"S(cfj#)#", tpl_map("S(cfj#)#", padded, 2, 2)},
        {"S(c$(fj))if", tpl_map("S(c$(fj))if", padded, &i, values)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_NE(c.map, nullptr) << tpl_last_message();
        size_t size = 0;
        ASSERT_EQ(tpl_measure(c.map, &size), 0) << tpl_last_message();
        // Three extra 0xcc bytes past the measured size catch any write beyond the image.
        Bytes written(size + 3, 0xcc);
        ASSERT_EQ(tpl_write(c.map, written.data(), written.size()), 0) << tpl_last_message();
        // Nothing past the image is written.
        EXPECT_EQ(Bytes(written.end() - 3, written.end()), Bytes(3, 0xcc));
        written.resize(size);
        // The reference image comes from the usual pack-and-dump path of the same map.
        ASSERT_EQ(tpl_pack(c.map, 0), 0);
        EXPECT_EQ(written, dumpImage(c.map));
        tpl_free(c.map);
    }
}

// Byte buffers unpacked where a placer says: each item's bytes in the place
// it gives for that item (the caller's, never freed by the serialiser), a
// place refused fails the unpack, and without a placer each item gets a
// block of the hooks' allocator again.
TEST(TplImage, BuffersAreUnpackedWhereThePlacerSays) {
    unsigned char first[5] = {0, 1, 2, 254, 255}, second[3] = {7, 8, 9};
    TplBin a{first, sizeof first}, b{second, sizeof second};
    // The source map is freed once its image exists; only the bytes are needed below.
    tpl_node *written = tpl_map("BB", &a, &b);
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(tpl_pack(written, 0), 0);
    const Bytes image = dumpImage(written);
    tpl_free(written);
    ASSERT_FALSE(image.empty());

    // Context for the placer. a is readA's address, so the placer can tell the two items apart.
    // The asked sizes record what each request was, and refuseB makes the second request fail.
    struct Places {
        const TplBin *a;
        unsigned char forA[8], forB[8];
        size_t askedA, askedB;
        bool refuseB;
    } places{};
    TplBin readA{nullptr, 0}, readB{nullptr, 0};
    places.a = &readA;
    // A lambda with no captures converts to the plain function pointer tpl_bin_placer; all of its
    // state comes through context.
    const tpl_bin_placer placer = [](void *context, const TplBin *bin, size_t size) -> void * {
        auto &p = *static_cast<Places *>(context);
        if (bin == p.a) {
            p.askedA = size;
            return p.forA;
        }
        p.askedB = size;
        // Returning null refuses the place; the unpack then fails with an out-of-memory message.
        return p.refuseB ? nullptr : p.forB;
    };
    tpl_node *read = tpl_map("BB", &readA, &readB);
    ASSERT_NE(read, nullptr);
    tpl_place_bins(read, placer, &places);
    ASSERT_EQ(tpl_load(read, TPL_MEM, image.data(), image.size()), 0) << tpl_last_message();
    ASSERT_EQ(tpl_unpack(read, 0), 1) << tpl_last_message();
    // Both buffers land in the caller's arrays, which are stack memory and are never freed.
    EXPECT_EQ(readA.addr, places.forA);
    EXPECT_EQ(readB.addr, places.forB);
    EXPECT_EQ(places.askedA, sizeof first);
    EXPECT_EQ(places.askedB, sizeof second);
    EXPECT_EQ(Bytes(places.forA, places.forA + 5), Bytes(first, first + 5));
    EXPECT_EQ(Bytes(places.forB, places.forB + 3), Bytes(second, second + 3));

    places.refuseB = true;
    tpl_clear_last_message();
    EXPECT_EQ(tpl_unpack(read, 0), -1);
    EXPECT_NE(std::string(tpl_last_message()).find("out of memory"), std::string::npos) << tpl_last_message();

    // Removing the placer brings back allocation through tpl_hook, so these blocks are released
    // with tpl_hook.free below.
    tpl_place_bins(read, nullptr, nullptr);
    ASSERT_EQ(tpl_unpack(read, 0), 1) << tpl_last_message();
    EXPECT_NE(readA.addr, places.forA);
    EXPECT_EQ(Bytes(static_cast<unsigned char *>(readB.addr), static_cast<unsigned char *>(readB.addr) + 3),
              Bytes(second, second + 3));
    tpl_hook.free(readA.addr);
    tpl_hook.free(readB.addr);
    tpl_free(read);
}

TEST(TplImage, WritingIntoAShortBufferWritesNothing) {
    Sample sample;
    size_t size = 0;
    ASSERT_EQ(tpl_measure(sample.map, &size), 0);
    Bytes buffer(size, 0xcc);
    tpl_clear_last_message();
    // One byte short fails with the needed size in the message, and the buffer stays untouched.
    EXPECT_EQ(tpl_write(sample.map, buffer.data(), size - 1), -1);
    EXPECT_EQ(std::string(tpl_last_message()), "tpl_write: buffer too small, need " + std::to_string(size) + " bytes\n");
    EXPECT_EQ(buffer, Bytes(size, 0xcc));
    // A null buffer and a null size pointer are both refused with -1.
    EXPECT_EQ(tpl_write(sample.map, nullptr, size), -1);
    EXPECT_EQ(tpl_measure(sample.map, nullptr), -1);
}

// An A(...) item's elements exist only as packed: such a map is written by
// packing and dumping.
TEST(TplImage, MapsWithVariableArraysAreNotWrittenFromTheVariables) {
    int32_t header = 1, id = 2;
    // The map itself is valid; only measuring and writing it directly are refused.
    tpl_node *map = tpl_map("iA(i)", &header, &id);
    ASSERT_NE(map, nullptr);
    size_t size = 0;
    tpl_clear_last_message();
    EXPECT_EQ(tpl_measure(map, &size), -1);
    EXPECT_STREQ(tpl_last_message(), "tpl_measure: the map has A(...) items, whose elements are only packed\n");
    Bytes buffer(64);
    EXPECT_EQ(tpl_write(map, buffer.data(), buffer.size()), -1);
    EXPECT_STREQ(tpl_last_message(), "tpl_write: the map has A(...) items, whose elements are only packed\n");
    tpl_free(map);
}

// Images written on a big-endian machine, and images of the old string form
// (flags without 2: lengths are character counts).
TEST(TplImage, OtherByteOrderAndOldStringForm) {
    int32_t number = 0;
    char *text = nullptr;
    tpl_node *map = tpl_map("is", &number, &text);
    // Flags 1, without 2. The loader reads the length and data big-endian (bytes 01 02 03 04 give
    // 0x01020304), and it takes the string's length word as a plain character count.
    Bytes image = bytesOf({'t', 'p', 'l', 1});
    // Total 21 bytes: header 8, "is" with NUL 3, int 4, length word 4, "ok" 2.
    Bytes big = bytesOf({0, 0, 0, 8 + 3 + 4 + 4 + 2});
    image.insert(image.end(), big.begin(), big.end());
    // true appends the format's terminating NUL.
    append(image, "is", true);
    Bytes data = bytesOf({0x01, 0x02, 0x03, 0x04, 0, 0, 0, 2, 'o', 'k'});   // big-endian int, length 2 (old form)
    image.insert(image.end(), data.begin(), data.end());
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0) << tpl_last_message();
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    EXPECT_EQ(number, 0x01020304);
    EXPECT_STREQ(text, "ok");
    std::free(text);
    tpl_free(map);
}

TEST(TplImage, GatheringFindsWholeImagesInAStreamHandedOverInBits) {
    Sample sample;
    Bytes one = sample.image();
    // Two identical images back to back, 92 bytes in all.
    Bytes stream = one;
    stream.insert(stream.end(), one.begin(), one.end());
    std::vector<Bytes> seen;
    // Copies each whole image handed over; returning 0 lets gathering go on.
    auto collect = [](void *image, size_t size, void *data) {
        auto *out = static_cast<std::vector<Bytes> *>(data);
        out->emplace_back(static_cast<unsigned char *>(image), static_cast<unsigned char *>(image) + size);
        return 0;
    };
    // Holds the bytes of an unfinished image between calls.
    tpl_gather_t partial{nullptr, 0};
    // Hands the stream over in 7-byte pieces, so both images are split across calls and must be
    // reassembled from partial.
    for (size_t at = 0; at < stream.size(); at += 7) {
        size_t n = std::min<size_t>(7, stream.size() - at);
        ASSERT_EQ(tpl_gather(3, stream.data() + at, n, &partial, +collect, &seen), 1);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], one);
    EXPECT_EQ(seen[1], one);
    // The stream ends exactly at an image boundary, so nothing stays buffered.
    EXPECT_EQ(partial.length, 0u);

    // Bytes that do not start with "tpl" are rejected as a bad prefix.
    Bytes junk = bytesOf({'x', 'y', 'z', 0, 9, 0, 0, 0});
    EXPECT_EQ(tpl_gather(3, junk.data(), junk.size(), &partial, +collect, &seen), -3);
    EXPECT_STREQ(tpl_last_message(), "tpl prefix invalid\n");
    auto refuse = [](void *, size_t, void *) { return -1; };
    // A callback returning nonzero stops the gathering with its own code.
    EXPECT_EQ(tpl_gather(3, one.data(), one.size(), &partial, +refuse, nullptr), -4);
    // A maximum below the image size makes gathering give up; it is reset to 0 so the limit does
    // not carry into later tests.
    tpl_hook.gather_max = 10;
    EXPECT_EQ(tpl_gather(3, one.data(), one.size(), &partial, +collect, &seen), -2);
    tpl_hook.gather_max = 0;
    EXPECT_EQ(tpl_gather(9), 0);
    EXPECT_STREQ(tpl_last_message(), "unsupported tpl_gather mode 9\n");
}

}  // namespace
