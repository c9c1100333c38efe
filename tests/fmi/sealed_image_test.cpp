// The seal of the model units' images, driven as a host drives the units: a
// bit flipped at any byte, a cut image, another unit's image, another format
// version and an image from before the seal are each refused with fmi2Error
// and the seal's reason, and neither the instance nor a state the host
// handed in changes. An image followed by bytes that are not its own (a
// buffer sized for an earlier, larger state) is read as long as its seal
// says. An image of the format before (version 2,
// which carried the delay lines as rings of 20,000 points) restores as the
// image of today it was made from, and its rings' records are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_delay_lines.h"
#include "unit_image_run.h"

namespace {

using image_seal::Fault;

std::string refusal(Fault fault) {
    return std::string("fmi2DeSerializeFMUstate: image refused: ") + image_seal::faultText(fault);
}

uint64_t littleEndian(const Bytes &image, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
    return value;
}

// What the seal says of an image of the right length with one changed byte
// at `at`: the header names its parts (name, version, length, writer); a
// change anywhere else is found by the digest.
Fault faultOfChangeAt(const Bytes &changed, size_t at) {
    if (at < 8) return Fault::NotAnImage;
    if (at < 12) return Fault::OtherVersion;
    if (at >= 16 && at < 24)
        return littleEndian(changed, 16, 8) > changed.size() - image_seal::kHeaderSize ? Fault::Truncated
                                                                                      : Fault::Altered;
    if (at >= 24 && at < 32) return Fault::OtherUnit;
    return Fault::Altered;
}

// Hands `image` (its first `size` bytes) to the instance, alternately into a
// new state and into the state the host holds; "" when it is refused with
// `expected` and changes nothing, else what went wrong.
std::string refusedAs(UnitImageRun &run, const char *image, size_t size, fmi2FMUstate held, bool intoHeld,
                      const std::string &expected) {
    run.host.clear();
    fmi2FMUstate state = intoHeld ? held : nullptr;
    const fmi2Status status = run.fmi.fmi2DeSerializeFMUstate(run.c, image, size, &state);
    std::string wrong;
    if (status != fmi2Error) wrong += " status " + std::to_string(status);
    if (state != (intoHeld ? held : nullptr)) wrong += " a state was handed out";
    if (run.host.lines.size() != 1 || run.host.lines[0].message != expected || run.host.lines[0].status != fmi2Error)
        wrong += " logged: " + run.host.dump();
    if (!intoHeld && state != nullptr) run.fmi.fmi2FreeFMUstate(run.c, &state);
    return wrong;
}

// After the refusals: the held state and the instance are as they were, the
// image itself still restores, and the instance steps on.
void expectUnchangedAndUsable(UnitImageRun &run, fmi2FMUstate held) {
    EXPECT_EQ(serializeState(run.fmi, run.c, held), run.image);
    EXPECT_EQ(run.currentImage(), run.image);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &restored), fmi2OK)
        << run.host.dump();
    ASSERT_EQ(run.fmi.fmi2SetFMUstate(run.c, restored), fmi2OK) << run.host.dump();
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &restored), fmi2OK);
    const Samples after = run.step(run.time, run.time + 2 * run.h);
    EXPECT_EQ(after.size(), 2u);
}

// Flips one bit (which one moves with the position) at every byte from
// `begin` to `end` step `stride`, and at the positions listed.
void flipEach(UnitImageRun &run, const std::vector<size_t> &positions) {
    ASSERT_FALSE(run.image.empty());
    fmi2FMUstate held = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &held), fmi2OK)
        << run.host.dump();
    Bytes image = run.image;
    size_t wrong = 0;
    std::string first;
    for (size_t at : positions) {
        const char bit = static_cast<char>(1 << ((at * 5 + at / 8) % 8));
        image[at] ^= bit;
        const std::string what =
            refusedAs(run, image.data(), image.size(), held, at % 2 == 1, refusal(faultOfChangeAt(image, at)));
        image[at] ^= bit;
        if (!what.empty() && wrong++ == 0) first = "byte " + std::to_string(at) + ":" + what;
    }
    EXPECT_EQ(wrong, 0u) << "of " << positions.size() << " flipped bits; the first: " << first;
    expectUnchangedAndUsable(run, held);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &held), fmi2OK);
}

// ---- a flipped bit at every byte of a Vantrel image ---------------------------

// The image (about 87 KB, 84 KB of it the model block) is shared out among
// the shards, each a test of its own, so that they run side by side.
constexpr int kVantrelShards = 24;

class VantrelFlippedBit : public ::testing::TestWithParam<int> {};

TEST_P(VantrelFlippedBit, AtEveryByteOfItsShareIsRefusedAndChangesNothing) {
    UnitImageRun run("Vantrel", GetParam() % 2 == 0 ? fmi2CoSimulation : fmi2ModelExchange);
    ASSERT_GT(run.image.size(), 50000u);
    // Every part is there, up to the delay line's points that end it (a
    // time and a value at the least).
    const Places places = placesOf(run.image);
    ASSERT_GT(places.blockEnd, places.blockBegin);
    ASSERT_GE(places.pointsEnd - places.pointsBegin, 16u);
    ASSERT_EQ(places.pointsEnd, run.image.size());
    const size_t shard = static_cast<size_t>(GetParam());
    const size_t begin = run.image.size() * shard / kVantrelShards;
    const size_t end = run.image.size() * (shard + 1) / kVantrelShards;
    std::vector<size_t> positions;
    for (size_t at = begin; at < end; ++at) positions.push_back(at);
    flipEach(run, positions);
}

INSTANTIATE_TEST_SUITE_P(Shards, VantrelFlippedBit, ::testing::Range(0, kVantrelShards));

// ---- spread positions of a Korbisan2 image ----------------------------------------

// Every byte of the seal, then 3,000 positions spread over the rest (one in
// each stretch of equal length, at a place that moves from stretch to
// stretch), and the last byte.
TEST(Korbisan2FlippedBit, AtSpreadPositionsIsRefusedAndChangesNothing) {
    UnitImageRun run("Korbisan2", fmi2CoSimulation);
    ASSERT_GT(run.image.size(), image_seal::kHeaderSize + 3000);
    std::vector<size_t> positions;
    for (size_t at = 0; at < image_seal::kHeaderSize; ++at) positions.push_back(at);
    const size_t body = run.image.size() - image_seal::kHeaderSize;
    const size_t stretch = body / 3000;
    uint64_t mix = 0x9e3779b97f4a7c15u;
    for (size_t k = 0; k < 3000; ++k) {
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        positions.push_back(image_seal::kHeaderSize + k * stretch + (mix >> 33) % stretch);
    }
    positions.push_back(run.image.size() - 1);
    flipEach(run, positions);
}

// ---- cut, longer, foreign, another version, unsealed -------------------------------

class SealedImageOf : public ::testing::TestWithParam<const char *> {};

TEST_P(SealedImageOf, CutAlteredForeignOtherVersionAndUnsealedImagesAreRefusedWithTheirReason) {
    const std::string name = GetParam();
    UnitImageRun run(name, fmi2CoSimulation);
    ASSERT_GT(run.image.size(), image_seal::kHeaderSize + 100);
    Bytes foreign;
    {
        UnitImageRun other(name == "Vantrel" ? "Korbisan2" : "Vantrel", fmi2CoSimulation);
        foreign = other.image;
    }
    ASSERT_FALSE(foreign.empty());
    fmi2FMUstate held = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &held), fmi2OK)
        << run.host.dump();

    const Bytes &image = run.image;
    const size_t size = image.size();
    struct Case {
        std::string name;
        Bytes bytes;
        Fault fault;
    };
    std::vector<Case> cases;
    // Cut: inside the seal's name, inside the seal, the seal alone, inside
    // the state, one byte short.
    for (size_t length = 0; length < image_seal::kHeaderSize; ++length)
        cases.push_back({"cut to " + std::to_string(length) + " bytes", Bytes(image.begin(), image.begin() + length),
                         length < 8 ? Fault::NotAnImage : Fault::Truncated});
    for (size_t length : {image_seal::kHeaderSize, image_seal::kHeaderSize + 1, image_seal::kHeaderSize + 9,
                          size / 2, size - 1})
        cases.push_back({"cut to " + std::to_string(length) + " bytes", Bytes(image.begin(), image.begin() + length),
                         Fault::Truncated});
    // Bytes after the image do not hide a change in it.
    Bytes longer = image;
    longer[size / 2] ^= 4;
    longer.push_back(0);
    cases.push_back({"a changed image, one byte more", longer, Fault::Altered});
    cases.push_back({"the other unit's image", foreign, Fault::OtherUnit});
    cases.push_back({"the other unit's image, cut", Bytes(foreign.begin(), foreign.begin() + foreign.size() / 2),
                     Fault::OtherUnit});
    for (uint32_t version : {0u, 1u, image_seal::kFormatVersion + 1, 0xffffffffu}) {
        Bytes other = image;
        std::memcpy(other.data() + 8, &version, 4);
        cases.push_back({"format version " + std::to_string(version), other, Fault::OtherVersion});
    }
    // An image written before the seal is the serialised state alone.
    cases.push_back({"an image from before the seal", Bytes(image.begin() + image_seal::kHeaderSize, image.end()),
                     Fault::NotAnImage});

    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A buffer of its own, so that nothing past its end is read.
        std::vector<char> bytes(k.bytes);
        const char *data = bytes.empty() ? image.data() : bytes.data();
        for (bool intoHeld : {false, true})
            EXPECT_EQ(refusedAs(run, data, bytes.size(), held, intoHeld, refusal(k.fault)), "");
    }
    expectUnchangedAndUsable(run, held);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &held), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(BothUnits, SealedImageOf, ::testing::Values("Vantrel", "Korbisan2"),
                         [](const auto &info) { return std::string(info.param); });

// A host that keeps one buffer for its images, sized for an earlier and
// larger state, has the unit write the image into it and hands the whole
// buffer back: the image is read as long as its seal says, the bytes after
// it are not, and the state restores as the image alone does. Both units,
// both interface types.
struct UnitType {
    const char *unit;
    fmi2Type type;
};

class ImageInALargerBuffer : public ::testing::TestWithParam<UnitType> {};

TEST_P(ImageInALargerBuffer, RestoresAsTheImageAlone) {
    UnitImageRun run(GetParam().unit, GetParam().type);
    ASSERT_FALSE(run.image.empty());
    const double t0 = run.time, t1 = run.time + 2 * run.h;
    // The image alone, restored: the state and the run on from it.
    run.step(t0, t1);
    restoreImage(run.fmi, run.c, run.image, &run.host);
    const Bytes alone = run.currentImage();
    const Samples aloneOn = run.step(t0, t1);
    ASSERT_EQ(aloneOn.size(), 2u);
    for (size_t extra : {size_t{1}, size_t{4096}, run.image.size()}) {
        SCOPED_TRACE(std::to_string(extra) + " bytes more");
        Bytes buffer(run.image.size() + extra, '\x5a');
        ASSERT_EQ(run.fmi.fmi2SerializeFMUstate(run.c, run.saved, buffer.data(), buffer.size()), fmi2OK)
            << run.host.dump();
        EXPECT_TRUE(std::equal(run.image.begin(), run.image.end(), buffer.begin()));
        restoreImage(run.fmi, run.c, buffer, &run.host);
        EXPECT_TRUE(run.currentImage() == alone);
        EXPECT_EQ(largestDifference(run.step(t0, t1), aloneOn), 0.0);
        // Into a new instance as well.
        UnitImageRun other(GetParam().unit, GetParam().type, SavedAt::Start);
        restoreImage(other.fmi, other.c, buffer, &other.host);
        EXPECT_TRUE(other.currentImage() == alone);
        EXPECT_EQ(largestDifference(other.step(t0, t1), aloneOn), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothUnitsBothTypes, ImageInALargerBuffer,
                         ::testing::Values(UnitType{"Vantrel", fmi2CoSimulation}, UnitType{"Vantrel", fmi2ModelExchange},
                                           UnitType{"Korbisan2", fmi2CoSimulation},
                                           UnitType{"Korbisan2", fmi2ModelExchange}),
                         [](const auto &info) {
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

// ---- images of the format before (version 2) --------------------------------------

// Version 2 carried each delay line as a ring of 20,000 points: after the
// model block a fixed-length array of 2 * 20,000 doubles per line (the
// ring's times, then its values), the line's record saying where in its
// ring its points lie (Buffersize 20,000; tail, head and cursor indices of
// the ring). A unit reads such images and converts them.
constexpr int32_t kOldRing = 20000;

// Where line `k` of `n` points starts in its version-2 ring: the first line
// at the ring's last place, the others with half their points before the
// ring's end, so that the points of every line of two or more run past the
// end and on from its start.
int32_t oldTailOf(size_t k, size_t n) {
    return k == 0 ? kOldRing - 1 : kOldRing - std::max<int32_t>(1, static_cast<int32_t>((n + 1) / 2));
}

// The version-2 image of the state a version-3 image holds, sealed as
// version 2. The ring's places that hold none of the line's points hold
// numbers that no point of it has (a conversion that took one would restore
// another state). `edit` changes each line's record afterwards (a test's
// damage).
Bytes version2Image(const Bytes &image, const std::string &guid,
                    const std::function<void(size_t, DelayBuffer &)> &edit = nullptr) {
    const Places p = placesOf(image);
    const std::vector<ImageDelayLine> lines = delayLinesOf(image, p);
    const size_t formatAt = image_seal::kHeaderSize + 8;
    const std::string format = image.data() + formatAt;
    EXPECT_EQ(format.substr(format.size() - 2), "BB");
    EXPECT_FALSE(lines.empty());
    if (::testing::Test::HasFailure()) return {};
    Bytes edited = image;
    std::vector<double> rings;
    for (size_t k = 0; k < lines.size(); ++k) {
        const ImageDelayLine &line = lines[k];
        const size_t n = line.times.size();
        const int32_t tail = oldTailOf(k, n);
        std::vector<double> times(kOldRing), values(kOldRing);
        for (int32_t i = 0; i < kOldRing; ++i) {
            times[i] = 1e9 + i;
            values[i] = -1e9 - i;
        }
        for (size_t i = 0; i < n; ++i) {
            times[(tail + i) % kOldRing] = line.times[i];
            values[(tail + i) % kOldRing] = line.values[i];
        }
        DelayBuffer record = line.record;
        record.Buffersize = kOldRing;
        record.tail = tail;
        record.head = static_cast<int32_t>((tail + n - 1) % kOldRing);
        record.cursor = (tail + line.record.cursor) % kOldRing;
        if (edit) edit(k, record);
        putDelayRecord(edited, line.recordAt, record);
        rings.insert(rings.end(), times.begin(), times.end());
        rings.insert(rings.end(), values.begin(), values.end());
    }
    // The layout: the format ends in the rings' array, whose fixed length
    // follows the other counts; the values are the same up to the block's
    // end, then the rings.
    const std::string oldFormat = format.substr(0, format.size() - 1) + "f#";
    const size_t countsAt = formatAt + format.size() + 1, valuesAt = countsAt + 4 * p.counts.size();
    Bytes old(edited.begin(), edited.begin() + formatAt);
    old.insert(old.end(), oldFormat.begin(), oldFormat.end() + 1);
    old.insert(old.end(), edited.begin() + countsAt, edited.begin() + valuesAt);
    old.resize(old.size() + 4);
    putU32(old, old.size() - 4, static_cast<uint32_t>(rings.size()));
    old.insert(old.end(), edited.begin() + valuesAt, edited.begin() + p.pointsSize);
    const auto *bytes = reinterpret_cast<const char *>(rings.data());
    old.insert(old.end(), bytes, bytes + rings.size() * sizeof(double));
    fitStateLength(old);
    resealImageAs(old, guid.c_str(), 2);
    return old;
}

struct OldImageParam {
    const char *unit;
    fmi2Type type;
};

void PrintTo(const OldImageParam &k, std::ostream *os) {
    *os << k.unit << (k.type == fmi2CoSimulation ? " CS" : " ME");
}

class Version2Image : public ::testing::TestWithParam<OldImageParam> {};

// The version-2 image of a state restores as that state: written again it
// is the version-3 image byte for byte, and the run continues from it bit
// for bit as from the version-3 image and from the state in memory (the
// samples of every step, and the image of the state at the end). Korbisan2's
// steps reach back through its delays of 60 s and 300 s into the converted
// points.
TEST_P(Version2Image, RestoresAndContinuesBitForBitAsTheVersion3Image) {
    const OldImageParam &k = GetParam();
    UnitImageRun run(k.unit, k.type);
    ASSERT_FALSE(run.image.empty());
    const Bytes old = version2Image(run.image, run.guid);
    ASSERT_FALSE(old.empty());
    // What the builder made: a version-2 seal, version 2's layout, and a
    // ring of 20,000 points for each line.
    EXPECT_EQ(u32At(old, 8), 2u);
    const Places oldPlaces = placesOf(old);
    const std::string format = run.image.data() + image_seal::kHeaderSize + 8;
    EXPECT_EQ(std::string(old.data() + image_seal::kHeaderSize + 8), format.substr(0, format.size() - 1) + "f#");
    EXPECT_EQ(oldPlaces.ringsCount,
              static_cast<size_t>(blockHeaderOf(old, oldPlaces).dims.nDelays) * 2 * kOldRing);
    EXPECT_EQ(oldPlaces.pointsSize, 0u);

    fmi2FMUstate fromOld = nullptr, fromNew = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, old.data(), old.size(), &fromOld), fmi2OK) << run.host.dump();
    EXPECT_EQ(serializeState(run.fmi, run.c, fromOld), run.image);
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &fromNew), fmi2OK)
        << run.host.dump();

    std::vector<fmi2ValueReference> observed;
    for (const ReferenceState &state : modelUnit(run.name).states) observed.push_back(state.valueReference);
    const int steps = run.name == "Vantrel" ? 10 : 20;
    struct Continued {
        Samples samples;
        Bytes end;
    };
    const auto continueFrom = [&](fmi2FMUstate state) {
        EXPECT_EQ(run.fmi.fmi2SetFMUstate(run.c, state), fmi2OK) << run.host.dump();
        Continued c;
        c.samples = stepAndSample(run.fmi, run.c, run.type, run.nx, run.nz, run.time, run.time + steps * run.h,
                                  run.h, observed);
        c.end = run.currentImage();
        return c;
    };
    const Continued fromMemory = continueFrom(run.saved);
    const Continued asNew = continueFrom(fromNew);
    const Continued asOld = continueFrom(fromOld);
    ASSERT_EQ(fromMemory.samples.size(), static_cast<size_t>(steps));
    EXPECT_TRUE(asNew.samples == fromMemory.samples);
    EXPECT_TRUE(asOld.samples == asNew.samples);
    EXPECT_FALSE(asOld.end.empty());
    EXPECT_TRUE(asNew.end == fromMemory.end);
    EXPECT_TRUE(asOld.end == asNew.end);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &fromOld), fmi2OK);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &fromNew), fmi2OK);
}

// A line's record of a version-2 image against its ring: the size of the
// ring, and each of its indices just outside the ring either way, refused
// with the reason and changing nothing; the indices at the ring's ends, a
// cursor outside the line's points but inside the ring (where an older
// point was), and a ring full of points restore, and the run steps on.
TEST_P(Version2Image, WithARingIndexOutsideTheRingIsRefused) {
    const OldImageParam &k = GetParam();
    UnitImageRun run(k.unit, k.type);
    ASSERT_FALSE(run.image.empty());
    const std::string size = "a delay buffer has another size than this unit's";
    const std::string index = "a delay buffer's index lies outside 0..19999 (a point of the ring)";
    using Change = std::function<void(DelayBuffer &)>;
    struct Case {
        const char *name;
        Change change;    // of the last line's record
        std::string refusal;   // "" where it restores
    } cases[] = {
        {"ring of the size a line starts with", [](DelayBuffer &r) { r.Buffersize = 1024; }, size},
        {"ring one point short", [](DelayBuffer &r) { r.Buffersize = kOldRing - 1; }, size},
        {"ring one point more", [](DelayBuffer &r) { r.Buffersize = kOldRing + 1; }, size},
        {"tail past the ring", [](DelayBuffer &r) { r.tail = kOldRing; }, index},
        {"negative tail", [](DelayBuffer &r) { r.tail = -1; }, index},
        {"head past the ring", [](DelayBuffer &r) { r.head = kOldRing; }, index},
        {"negative head", [](DelayBuffer &r) { r.head = -1; }, index},
        {"cursor past the ring", [](DelayBuffer &r) { r.cursor = kOldRing; }, index},
        {"negative cursor", [](DelayBuffer &r) { r.cursor = -1; }, index},
        {"cursor far out", [](DelayBuffer &r) { r.cursor = INT_MIN; }, index},
        {"cursor at the ring's last place", [](DelayBuffer &r) { r.cursor = kOldRing - 1; }, ""},
        {"cursor at the ring's first place", [](DelayBuffer &r) { r.cursor = 0; }, ""},
        {"cursor just before the tail", [](DelayBuffer &r) { r.cursor = (r.tail + kOldRing - 1) % kOldRing; }, ""},
        {"a full ring", [](DelayBuffer &r) { r.head = (r.tail + kOldRing - 1) % kOldRing; }, ""},
    };
    const size_t lines = delayLinesOf(run.image, placesOf(run.image)).size();
    const auto oldImage = [&](const Case &c) {
        return version2Image(run.image, run.guid, [&](size_t line, DelayBuffer &r) {
            if (line + 1 == lines) c.change(r);
        });
    };
    // The refusals first, while the instance stands where it saved the image.
    fmi2FMUstate held = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &held), fmi2OK)
        << run.host.dump();
    for (const Case &c : cases) {
        if (c.refusal.empty()) continue;
        SCOPED_TRACE(c.name);
        const Bytes old = oldImage(c);
        ASSERT_FALSE(old.empty());
        for (bool intoHeld : {false, true})
            EXPECT_EQ(refusedAs(run, old.data(), old.size(), held, intoHeld,
                                "fmi2DeSerializeFMUstate: image refused: " + c.refusal),
                      "");
    }
    expectUnchangedAndUsable(run, held);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &held), fmi2OK);
    for (const Case &c : cases) {
        if (!c.refusal.empty()) continue;
        SCOPED_TRACE(c.name);
        const Bytes old = oldImage(c);
        ASSERT_FALSE(old.empty());
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, old.data(), old.size(), &state), fmi2OK)
            << run.host.dump();
        EXPECT_EQ(run.fmi.fmi2SetFMUstate(run.c, state), fmi2OK) << run.host.dump();
        EXPECT_EQ(run.step(run.time, run.time + 2 * run.h).size(), 2u) << run.host.dump();
        EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &state), fmi2OK);
    }
}

// A version-2 image whose block places its delay lines' records elsewhere
// than this unit's block does is refused for its layout, as one of today's
// format is, before any record is read from the place it names: a record
// read from there would be no line's (and from a place beyond the block, no
// part of the image).
TEST_P(Version2Image, WithItsDelayAreaMovedIsRefusedForItsLayout) {
    const OldImageParam &k = GetParam();
    UnitImageRun run(k.unit, k.type);
    ASSERT_FALSE(run.image.empty());
    Bytes old = version2Image(run.image, run.guid);
    ASSERT_FALSE(old.empty());
    const Places places = placesOf(old);
    const size_t at = places.blockBegin + offsetof(ModelData, offDelayBuffers);
    ModelData header = blockHeaderOf(old, places);
    header.offDelayBuffers += 8;
    std::memcpy(old.data() + at, reinterpret_cast<const char *>(&header) + offsetof(ModelData, offDelayBuffers),
                sizeof header.offDelayBuffers);
    resealImageAs(old, run.guid.c_str(), 2);
    fmi2FMUstate held = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, run.image.data(), run.image.size(), &held), fmi2OK)
        << run.host.dump();
    for (bool intoHeld : {false, true})
        EXPECT_EQ(refusedAs(run, old.data(), old.size(), held, intoHeld,
                            "fmi2DeSerializeFMUstate: image refused: the model block has another layout than this "
                            "unit's"),
                  "");
    expectUnchangedAndUsable(run, held);
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &held), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(BothUnits, Version2Image,
                         ::testing::Values(OldImageParam{"Vantrel", fmi2CoSimulation},
                                           OldImageParam{"Vantrel", fmi2ModelExchange},
                                           OldImageParam{"Korbisan2", fmi2CoSimulation},
                                           OldImageParam{"Korbisan2", fmi2ModelExchange}),
                         [](const auto &info) {
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2CoSimulation ? "CS" : "ME");
                         });

}  // namespace
