// tpl maps, packing and unpacking: format parsing, structure layout, strings,
// buffers and arrays of variable length.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tpl_test_support.h"

namespace {

class Tpl : public ::testing::Test {
protected:
    // Every test's message checks then see only what its own calls reported.
    void SetUp() override { tpl_clear_last_message(); }
    std::string message() const { return tpl_last_message(); }
};

// Smallest images, byte for byte: header ("tpl", flags, total length, the
// format and its NUL, the fixed lengths) and the data.
TEST_F(Tpl, SmallestImagesByteForByte) {
    // Stored in host order: on a little-endian machine the data bytes are 1 2 3 4, as expected
    // below.
    int32_t number = 0x04030201;
    char *nothing = nullptr;
    char emptyText[] = "";
    char twoText[] = "ab";
    char *empty = emptyText;   // 's' maps the address of a char* variable
    char *two = twoText;
    uint8_t pair[2] = {7, 9};
    TplBin none{nullptr, 0};
    // flags is 2 when the map has strings (lengths stored plus one) and 0 otherwise; fixed holds
    // the fixed lengths, one per '#'.
    struct Case {
        const char *format;
        tpl_node *map;
        Bytes data;   // after "tpl", flags, length, format and fixed lengths
        int flags;
        Bytes fixed;
    } cases[] = {
        {"i", tpl_map("i", &number), bytesOf({1, 2, 3, 4}), 0, {}},
        {"s", tpl_map("s", &nothing), bytesOf({0, 0, 0, 0}), 2, {}},          // null: length 0
        {"s", tpl_map("s", &empty), bytesOf({1, 0, 0, 0}), 2, {}},            // empty: length 1
        {"s", tpl_map("s", &two), bytesOf({3, 0, 0, 0, 'a', 'b'}), 2, {}},    // length + 1, no NUL
        {"c#", tpl_map("c#", pair, 2), bytesOf({7, 9}), 0, bytesOf({2, 0, 0, 0})},
        {"B", tpl_map("B", &none), bytesOf({0, 0, 0, 0}), 0, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_NE(c.map, nullptr);
        ASSERT_EQ(tpl_pack(c.map, 0), 0);
        Bytes image = dumpImage(c.map);
        Bytes expected = bytesOf({'t', 'p', 'l', c.flags});
        std::string format = c.format;
        // Total length, e.g. for "c#": header 8, "c#" plus NUL 3, fixed length 4, data 2, giving
        // 17.
        appendU32(expected, static_cast<uint32_t>(8 + format.size() + 1 + c.fixed.size() + c.data.size()));
        append(expected, format, true);
        expected.insert(expected.end(), c.fixed.begin(), c.fixed.end());
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(image, expected);
        size_t size = 0;
        // Measuring must agree with the size of the dumped image.
        EXPECT_EQ(tpl_dump(c.map, TPL_GETSIZE, &size), 0);
        EXPECT_EQ(size, image.size());
        tpl_free(c.map);
    }
}

// The header of a map with twelve fixed lengths: 8 + 67 + 1 + 48 bytes.
TEST_F(Tpl, HeaderHoldsTheFormatAndEveryFixedLength) {
    // The header is 8 bytes, then the 67-character format and its NUL, so the fixed lengths start
    // at offset 76. Twelve of them take 48 bytes, so the data starts at 124.
    const char *format = "ifif#f#f#f#f#f#f#f#f#f#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiiiii)Bf#";
    ASSERT_EQ(std::strlen(format), 67u);
    int32_t i[20] = {};
    double f[20] = {};
    uint64_t u = 0;
    char *texts[2] = {nullptr, nullptr};
    double duser[5] = {};
    int32_t iuser[13] = {};
    TplBin bin{nullptr, 0};
    // Arrays of lengths 1 to 10, then tail with 11, so each stored fixed length can be told apart.
    double a[1], b[2], c[3], d[4], e[5], g[6], h[7], k[8], l[9], m[10], tail[11];
    tpl_node *map = tpl_map(format, &i[0], &f[0], &i[1], a, 1, b, 2, c, 3, d, 4, e, 5, g, 6, h, 7, k, 8, l, 9, m, 10,
                            texts, 2, &f[1], &i[2], &i[3], &i[4], &i[5], &i[6], &i[7], &i[8], &i[9], &i[10], &i[11],
                            &i[12], &u, &f[2], &i[13], duser, iuser, &bin, tail, 11);
    ASSERT_NE(map, nullptr) << message();
    // Each array's first element is set to 1.5 so the first f# element can be found in the data.
    for (double *v : {a, b, c, d, e, g, h, k, l, m, tail}) v[0] = 1.5;
    ASSERT_EQ(tpl_pack(map, 0), 0);
    Bytes image = dumpImage(map);
    ASSERT_GT(image.size(), 124u);
    // Flags 2 because the map holds strings.
    EXPECT_EQ(image[3], 2);
    EXPECT_EQ(storedLength(image), image.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data()) + 8), format);
    for (uint32_t n = 0; n < 11; ++n) {
        uint32_t stored;
        std::memcpy(&stored, image.data() + 76 + 4 * n, 4);
        EXPECT_EQ(stored, n < 10 ? n + 1 : 2u) << n;   // f# 1..10, then the s# count 2
    }
    uint32_t last;
    // The twelfth fixed length, at 76 + 11 * 4, is tail's count.
    std::memcpy(&last, image.data() + 76 + 44, 4);
    EXPECT_EQ(last, 11u);
    // The first data item (an int) starts right after the header.
    double first;
    // Offset 124 plus the int i[0] (4), the double f[0] (8) and the int i[1] (4) reaches a[0], the
    // first f# element.
    std::memcpy(&first, image.data() + 124 + 4 + 8 + 4, 8);
    EXPECT_EQ(first, 1.5);
    tpl_free(map);
}

TEST_F(Tpl, NullAndEmptyStringsSurviveARoundTrip) {
    char empty[] = "";
    char word[] = "text";
    char *texts[3] = {nullptr, empty, word};
    tpl_node *map = tpl_map("s#", texts, 3);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(tpl_pack(map, 0), 0);
    Bytes image = dumpImage(map);
    tpl_free(map);

    // Prefilled with other values to show the unpack overwrites them: a null string stays null,
    // and non-null ones become new allocations.
    char *back[3] = {word, word, nullptr};
    map = tpl_map("s#", back, 3);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0) << message();
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    EXPECT_EQ(back[0], nullptr);
    ASSERT_NE(back[1], nullptr);
    EXPECT_STREQ(back[1], "");
    EXPECT_NE(back[1], empty);   // a text of its own, from the serialiser's allocator
    EXPECT_STREQ(back[2], "text");
    // back[0] is null, so only the two allocated strings are freed, with the serialiser's own
    // allocator.
    tpl_hook.free(back[1]);
    tpl_hook.free(back[2]);
    tpl_free(map);
}

// Structure members are laid out as the compiler lays out the same struct,
// and repeated structures advance by the struct's size.
struct IntDouble {
    // i is followed by 4 bytes of padding so that d sits at offset 8, as the static_assert below
    // pins.
    int32_t i;
    double d;
};
struct ByteInt {
    // Three bytes of padding after c put i at offset 4.
    char c;
    int32_t i;
};
struct FiveDoubles {
    double v[5];
};
struct Nested {
    char c;
    // The inner struct is aligned for its double, which also moves i; $(...) in the format maps
    // it.
    struct {
        int16_t s;
        double d;
    } inner;
    int32_t i;
};
struct Mixed {
    // Reading this at the struct's stride, with padding after v and after tag, while the image
    // holds each member's bytes back to back.
    uint16_t v;
    int64_t big;
    char tag[3];
    uint32_t u;
};

// Packs in, dumps, loads the image into a zeroed array and compares each structure with same.
template <class T>
void expectRoundTrip(const char *format, T (&in)[3], bool (*same)(const T &, const T &)) {
    SCOPED_TRACE(format);
    tpl_node *map = tpl_map(format, in, 3);
    ASSERT_NE(map, nullptr) << tpl_last_message();
    ASSERT_EQ(tpl_pack(map, 0), 0);
    Bytes image = dumpImage(map);
    tpl_free(map);
    T out[3];
    // Zeroing out means no stale value could match in by chance.
    std::memset(static_cast<void *>(out), 0, sizeof out);
    map = tpl_map(format, out, 3);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same(in[k], out[k])) << "structure " << k;
    tpl_free(map);
}

TEST_F(Tpl, StructureAlignmentAndStrideFollowTheCompiler) {
    // The round trips only exercise padding if these layouts hold; on another layout the test does
    // not compile.
    static_assert(offsetof(IntDouble, d) == 8 && offsetof(ByteInt, i) == 4 && sizeof(FiveDoubles) == 40);
    IntDouble a[3] = {{1, 1.5}, {2, 2.5}, {3, 3.5}};
    expectRoundTrip<IntDouble>("S(if)#", a, [](const IntDouble &x, const IntDouble &y) { return x.i == y.i && x.d == y.d; });
    ByteInt b[3] = {{'a', 10}, {'b', 20}, {'c', 30}};
    expectRoundTrip<ByteInt>("S(ci)#", b, [](const ByteInt &x, const ByteInt &y) { return x.c == y.c && x.i == y.i; });
    FiveDoubles f[3] = {{{1, 2, 3, 4, 5}}, {{6, 7, 8, 9, 10}}, {{11, 12, 13, 14, 15}}};
    expectRoundTrip<FiveDoubles>("S(fffff)#", f, [](const FiveDoubles &x, const FiveDoubles &y) {
        return std::memcmp(x.v, y.v, sizeof x.v) == 0;
    });
    Nested n[3] = {{'x', {1, 0.25}, 7}, {'y', {2, 0.5}, 8}, {'z', {3, 0.75}, 9}};
    expectRoundTrip<Nested>("S(c$(jf)i)#", n, [](const Nested &x, const Nested &y) {
        return x.c == y.c && x.inner.s == y.inner.s && x.inner.d == y.inner.d && x.i == y.i;
    });
}

TEST_F(Tpl, FixedArrayMembersInsideRepeatedStructures) {
    Mixed m[3] = {{1, -5, {'a', 'b', 'c'}, 9}, {2, 1LL << 40, {'d', 'e', 'f'}, 10}, {3, 0, {'g', 'h', 'i'}, 11}};
    // After m comes 3 for the c# member's length, then 3 structures.
    tpl_node *map = tpl_map("S(vIc#u)#", m, 3, 3);
    ASSERT_NE(map, nullptr) << message();
    ASSERT_EQ(tpl_pack(map, 0), 0);
    // Expected size: header 8, "S(vIc#u)#" with NUL 10, two fixed lengths 8, then 17 bytes per
    // structure with no padding, giving 77.
    Bytes image = dumpImage(map);
    // Member by member for each structure: 2 + 8 + 3 + 4 bytes per structure.
    EXPECT_EQ(image.size(), 8 + 10 + 8 + 3u * 17);
    tpl_free(map);
    Mixed out[3] = {};
    map = tpl_map("S(vIc#u)#", out, 3, 3);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k].v, m[k].v);
        EXPECT_EQ(out[k].big, m[k].big);
        EXPECT_EQ(std::memcmp(out[k].tag, m[k].tag, 3), 0);
        EXPECT_EQ(out[k].u, m[k].u);
    }
    tpl_free(map);
}

TEST_F(Tpl, BuffersCarryTheirBytesAndAnEmptyOneUnpacksAsNull) {
    char bytes[] = {'x', 0, 'y'};
    TplBin in[2] = {{bytes, 3}, {nullptr, 0}};
    tpl_node *map = tpl_map("BB", &in[0], &in[1]);
    ASSERT_EQ(tpl_pack(map, 0), 0);
    Bytes image = dumpImage(map);
    // Header 8, "BB" with NUL 3, then a length word plus 3 bytes, then a length word alone for the
    // empty buffer: 22.
    EXPECT_EQ(image.size(), 8 + 3 + 4 + 3 + 4u);
    tpl_free(map);
    // Prefilled with stale values: the empty buffer must come back as a null address with size 0,
    // not keep bytes.
    TplBin out[2] = {{nullptr, 99}, {bytes, 99}};
    map = tpl_map("BB", &out[0], &out[1]);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0);
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    ASSERT_EQ(out[0].sz, 3u);
    EXPECT_EQ(std::memcmp(out[0].addr, bytes, 3), 0);
    EXPECT_EQ(out[1].addr, nullptr);
    EXPECT_EQ(out[1].sz, 0u);
    // Only the non-empty buffer was allocated by the unpack.
    tpl_hook.free(out[0].addr);
    tpl_free(map);
}

TEST_F(Tpl, ArraysOfVariableLengthPackAndUnpackElementByElement) {
    int32_t id = 0;
    char *name = nullptr;
    double value = 0;
    int32_t header = 42;
    // Index 0 is the top-level int, 1 the outer A(...) and 2 the nested A(f) inside it.
    tpl_node *map = tpl_map("iA(isA(f))", &header, &id, &name, &value);
    ASSERT_NE(map, nullptr) << message();
    char first[] = "first";
    char second[] = "second";
    // Index 0 packs the header once, before any array element.
    ASSERT_EQ(tpl_pack(map, 0), 0);
    struct {
        int32_t id;
        char *name;
        std::vector<double> values;
    } rows[2] = {{1, first, {0.5, 1.5}}, {2, second, {}}};
    // Each row's nested values are packed before the outer element, and the outer pack takes them
    // as that element's inner array. The second row packs none, so it gets an empty inner array.
    for (auto &row : rows) {
        for (double v : row.values) {
            value = v;
            ASSERT_EQ(tpl_pack(map, 2), 0);
        }
        id = row.id;
        name = row.name;
        ASSERT_EQ(tpl_pack(map, 1), 0);
    }
    size_t size = 0;
    // Measuring a map with A(...) items works from the packed elements.
    ASSERT_EQ(tpl_dump(map, TPL_GETSIZE, &size), 0);
    Bytes image = dumpImage(map);
    EXPECT_EQ(size, image.size());
    tpl_free(map);

    // Reset so the unpack must bring 42 back.
    header = 0;
    map = tpl_map("iA(isA(f))", &header, &id, &name, &value);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0) << message();
    // The nested array is read only after its element of the outer one.
    EXPECT_EQ(tpl_unpack(map, 2), -1);
    EXPECT_NE(message().find("must unpack parent of node before node itself"), std::string::npos);
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    EXPECT_EQ(header, 42);
    for (auto &row : rows) {
        // Each outer unpack allocates the name anew, which is freed after the check.
        name = nullptr;
        ASSERT_GT(tpl_unpack(map, 1), 0);
        EXPECT_EQ(id, row.id);
        EXPECT_STREQ(name, row.name);
        std::free(name);
        std::vector<double> values;
        while (tpl_unpack(map, 2) > 0) values.push_back(value);
        EXPECT_EQ(values, row.values);
    }
    // With both rows read, the outer array reports no more elements.
    EXPECT_EQ(tpl_unpack(map, 1), 0);
    tpl_free(map);
}

TEST_F(Tpl, MalformedFormatsAreRefused) {
    int32_t x = 0;
    const char *formats[] = {"iq", "S(A(i))", "S(S(i))", "S(B)", "A", "Ai", "$(i)", "#", "B#", "i)", "S(i", "S()",
                             "A()", "(i)"};
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        tpl_clear_last_message();
        // Enough pointer arguments for any of them.
        EXPECT_EQ(tpl_map(format, &x, &x, &x, &x), nullptr);
        EXPECT_EQ(message(), "failed to parse " + std::string(format) + "\n");
    }
}

// The variables of a map built from a list of items, one of each kind the
// FMU-state images use.
struct ItemVariables {
    int32_t i = 0;
    double f = 0;
    double array[3] = {};
    char *texts[2] = {nullptr, nullptr};
    uint64_t u = 0;
    double settings[5] = {};
    int32_t words[3] = {};
    TplBin bin{nullptr, 0};
    // Each item is a format, the address of its variable, and a count that is used only by a
    // format ending in '#'.
    std::vector<TplItem> items() {
        return {{"i", &i, 0},           {"f", &f, 0},        {"f#", array, 3}, {"s#", texts, 2}, {"U", &u, 0},
                {"S(fffff)", settings, 0}, {"S(iii)", words, 0}, {"B", &bin, 0}};
    }
};

// A list of items makes the map tpl_map makes of their formats and
// arguments, byte for byte, and its image unpacks into another list's
// variables.
TEST_F(Tpl, ItemsMakeTheMapOfTheFormatTheyMakeUp) {
    char text[] = "a text";
    unsigned char bytes[] = {1, 2, 3, 4, 5};
    ItemVariables a;
    a.i = -7;
    a.f = 0.1;
    a.array[2] = 1e300;
    a.texts[1] = text;
    a.u = UINT64_MAX;
    a.settings[4] = -2.5;
    a.words[0] = 9;
    a.bin = TplBin{bytes, sizeof bytes};
    const std::vector<TplItem> items = a.items();
    tpl_node *fromItems = tpl_map_items(items.data(), items.size());
    ASSERT_NE(fromItems, nullptr) << message();
    // The same items written out as one format and argument list, to compare images byte for byte.
    tpl_node *fromFormat = tpl_map("iff#s#US(fffff)S(iii)B", &a.i, &a.f, a.array, 3, a.texts, 2, &a.u, a.settings,
                                   a.words, &a.bin);
    ASSERT_NE(fromFormat, nullptr) << message();
    ASSERT_EQ(tpl_pack(fromItems, 0), 0);
    ASSERT_EQ(tpl_pack(fromFormat, 0), 0);
    const Bytes image = dumpImage(fromItems);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image, dumpImage(fromFormat));
    tpl_free(fromFormat);
    tpl_free(fromItems);

    ItemVariables b;
    // A second set of zeroed variables receives the unpacked values.
    const std::vector<TplItem> back = b.items();
    tpl_node *map = tpl_map_items(back.data(), back.size());
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(tpl_load(map, TPL_MEM, image.data(), image.size()), 0) << message();
    ASSERT_EQ(tpl_unpack(map, 0), 1);
    EXPECT_EQ(b.i, -7);
    // The double survives bit for bit, so exact equality holds.
    EXPECT_EQ(b.f, 0.1);
    EXPECT_EQ(b.array[2], 1e300);
    EXPECT_EQ(b.texts[0], nullptr);
    ASSERT_NE(b.texts[1], nullptr);
    EXPECT_STREQ(b.texts[1], "a text");
    EXPECT_EQ(b.u, UINT64_MAX);
    EXPECT_EQ(b.settings[4], -2.5);
    EXPECT_EQ(b.words[0], 9);
    ASSERT_EQ(b.bin.sz, sizeof bytes);
    EXPECT_EQ(std::memcmp(b.bin.addr, bytes, sizeof bytes), 0);
    // The string and the buffer came from the serialiser's allocator; texts[0] stayed null.
    tpl_hook.free(b.texts[1]);
    tpl_hook.free(b.bin.addr);
    tpl_free(map);
}

// An item names one variable: one that asks for a second address or length,
// or leaves its own unread, is refused with its format named, wherever it
// stands in the list.
TEST_F(Tpl, ItemsNamingOtherThanOneVariableAreRefused) {
    int32_t x[4] = {};
    const TplItem good{"i", x, 0};
    struct Case {
        TplItem item;
        const char *message;
    } cases[] = {
        {{"ii", x, 0}, "failed to parse ii\n"},
        {{"i#i", x, 2}, "failed to parse i#i\n"},
        {{"i##", x, 2}, "failed to parse i##\n"},
        {{"i#", x, 0}, "non-positive iteration count 0\n"},
        {{"i", x, 2}, "failed to parse i\n"},          // a length without its '#'
        {{"", x, 0}, "failed to parse \n"},
        {{"S(i", x, 0}, "failed to parse S(i\n"},
        {{"S(i)#", x, 0}, "non-positive iteration count 0\n"},
        {{"iq", x, 0}, "failed to parse iq\n"},
        {{nullptr, x, 0}, "failed to parse (null)\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        // Each bad item is placed first, in the middle and last among good ones; the map is
        // refused and the message names the bad item's format wherever it stands.
        for (size_t at = 0; at < 3; ++at) {
            std::vector<TplItem> items(3, good);
            items[at] = k.item;
            tpl_clear_last_message();
            EXPECT_EQ(tpl_map_items(items.data(), items.size()), nullptr) << "at " << at;
            EXPECT_EQ(message(), k.message) << "at " << at;
        }
    }
    // Their neighbours alone make a map.
    const TplItem pair[] = {good, {"i#", x + 1, 3}};
    tpl_node *map = tpl_map_items(pair, 2);
    ASSERT_NE(map, nullptr) << message();
    tpl_free(map);
}

// Fatal conditions end the call, not the process.
TEST_F(Tpl, FatalConditionsFailTheCallAndReportTheirText) {
    int32_t values[4] = {};
    // A zero count is reported as text and returns null instead of ending the process.
    EXPECT_EQ(tpl_map("i#", values, 0), nullptr);
    EXPECT_EQ(message(), "non-positive iteration count 0\n");
    // This many contiguous '#' counts pass the limit.
    EXPECT_EQ(tpl_map("i###########", values, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), nullptr);
    EXPECT_EQ(message(), "contiguous # exceeds hardcoded limit\n");
    // Contiguous counts multiply.
    int32_t grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Two contiguous counts, 2 and 3, map six ints. The size is header 8, "i##" with NUL 4, two
    // fixed lengths 8, and 24 bytes of data: 44.
    tpl_node *map = tpl_map("i##", grid, 2, 3);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(tpl_pack(map, 0), 0);
    EXPECT_EQ(dumpImage(map).size(), 8 + 4 + 8 + 24u);
    tpl_free(map);
}

TEST_F(Tpl, InvalidIndexesAreReported) {
    int32_t x = 1;
    tpl_node *map = tpl_map("i", &x);
    // "i" has only index 0, so index 1 fails for packing, and so does index 3 for unpacking.
    EXPECT_EQ(tpl_pack(map, 1), -1);
    EXPECT_EQ(message(), "invalid index 1 to tpl_pack\n");
    EXPECT_EQ(tpl_unpack(map, 3), -1);
    EXPECT_EQ(message(), "invalid index 3 to tpl_unpack\n");
    // Unpacking a map that was only packed reads its own image.
    ASSERT_EQ(tpl_pack(map, 0), 0);
    // The change after packing is overwritten by unpacking the map's own image.
    x = 5;
    EXPECT_EQ(tpl_unpack(map, 0), 1);
    EXPECT_EQ(x, 1);
    tpl_free(map);
}

}  // namespace
