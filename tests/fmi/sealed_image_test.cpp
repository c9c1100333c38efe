// The seal of the model units' images, driven as a host drives the units: a
// bit flipped at any byte, a cut image, one byte more, another unit's image,
// another format version and an image from before the seal are each refused
// with fmi2Error and the seal's reason, and neither the instance nor a state
// the host handed in changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// The image (about 400 KB) is shared out among the shards, each a test of
// its own, so that they run side by side.
constexpr int kVantrelShards = 24;

class VantrelFlippedBit : public ::testing::TestWithParam<int> {};

TEST_P(VantrelFlippedBit, AtEveryByteOfItsShareIsRefusedAndChangesNothing) {
    UnitImageRun run("Vantrel", GetParam() % 2 == 0 ? fmi2CoSimulation : fmi2ModelExchange);
    ASSERT_GT(run.image.size(), 100000u);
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

TEST_P(SealedImageOf, CutLongerForeignOtherVersionAndUnsealedImagesAreRefusedWithTheirReason) {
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
    Bytes longer = image;
    longer.push_back(0);
    cases.push_back({"one byte more", longer, Fault::TrailingBytes});
    longer.insert(longer.end(), image.begin(), image.end());
    cases.push_back({"twice the image", longer, Fault::TrailingBytes});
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

}  // namespace
