// Serialised FMU states of the test unit: a state saved as bytes in one
// instance continues in a new one exactly as the first would have; images
// that are not this unit's, or are damaged, are refused and change nothing:
// by their seal, or (sealed again after an edit, as a host that means it
// would) by the serialiser's and the layout's checks.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "fmi_fixture.h"
#include "image_places.h"
#include "state_image_host.h"

namespace {

// The serialised state follows the seal.
constexpr size_t kBody = image_seal::kHeaderSize;

const std::vector<fmi2ValueReference> kObserved = {TM_VR_X(0), TM_VR_X(1), TM_VR_Y(0), TM_VR_W(TM_W_ABOVE),
                                                   TM_VR_W(TM_W_TIME_REACHED)};

class StateImages : public ::testing::TestWithParam<fmi2Type> {
protected:
    void SetUp() override { unit = loadUnit(kUnitA); }

    // An instance with events at t = 0.3 (crossing) and 0.7 (time event),
    // ready to step from t = 0.
    fmi2Component start(FmiHost &host, fmi2Type type) {
        fmi2Component c = unit.fmi2Instantiate("image", type, kGuidA, nullptr, host.callbacks(), 0, 0);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        fmi2ValueReference vr[2] = {TM_VR_DP(TM_CROSSING_LEVEL), TM_VR_DP(TM_TIME_EVENT_AT)};
        double values[2] = {0.3, 0.7};
        EXPECT_EQ(unit.fmi2SetReal(c, vr, 2, values), fmi2OK);
        fmi2ValueReference sp = TM_VR_SP(1);
        fmi2String text = "a text that travels with the state";
        EXPECT_EQ(unit.fmi2SetString(c, &sp, 1, &text), fmi2OK);
        // Model Exchange has no tolerance of its own (it would warn).
        const fmi2Boolean withTolerance = type == fmi2CoSimulation;
        EXPECT_EQ(unit.fmi2SetupExperiment(c, withTolerance, 1e-6, 0, fmi2True, 1.0), fmi2OK);
        EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        if (type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            do EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK);
            while (info.newDiscreteStatesNeeded);
            EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
        }
        return c;
    }
    double getTime(fmi2Component c) {
        fmi2ValueReference vr = TM_VR_TIME;
        double t = -1;
        EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, &t), fmi2OK);
        return t;
    }
    Samples run(fmi2Component c, fmi2Type type, double t0, double t1) {
        return stepAndSample(unit, c, type, TM_NX, 2 * TM_NRELATIONS, t0, t1, 0.01, kObserved);
    }

    FmiUnit unit;
};

// Saved at 0.45, serialised, instance freed, restored into a new instance:
// the run to 1.0 is the first instance's. Model Exchange: bit for bit.
// Co-Simulation: restoring restarts CVODE at the restored time without the
// step-size history the first instance had, and CVODE steps past the
// communication points, so the two runs agree within the global error of an
// integration at tolerance 1e-6 (a few times 1e-5 on this model), and bit for
// bit with a restore of the same state kept in memory.
TEST_P(StateImages, RoundTripIntoANewInstanceContinuesIdentically) {
    fmi2Type type = GetParam();
    Bytes image;
    Samples original, restoredFromMemory;
    {
        FmiHost host;
        fmi2Component c = start(host, type);
        ASSERT_NE(c, nullptr);
        run(c, type, 0, 0.45);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
        image = serializeState(unit, c, saved);
        ASSERT_FALSE(image.empty()) << host.dump();
        original = run(c, type, 0.45, 1.0);
        ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
        restoredFromMemory = run(c, type, 0.45, 1.0);
        ASSERT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
        unit.fmi2FreeInstance(c);
    }
    // The image: the seal ("VEXSTATE", the format version, the length of
    // what follows it), then the serialised state: "tpl", flags 2 (it holds
    // strings), its own length, the format.
    ASSERT_GT(image.size(), kBody + 80);
    EXPECT_EQ(std::string(image.data(), 8), "VEXSTATE");
    uint32_t version;
    std::memcpy(&version, image.data() + 8, 4);
    EXPECT_EQ(version, image_seal::kFormatVersion);
    uint64_t covered;
    std::memcpy(&covered, image.data() + 16, 8);
    EXPECT_EQ(covered, image.size() - kBody);
    EXPECT_EQ(std::string(image.data() + kBody, 3), "tpl");
    EXPECT_EQ(image[kBody + 3], 2);
    uint32_t length;
    std::memcpy(&length, image.data() + kBody + 4, 4);
    EXPECT_EQ(length, image.size() - kBody);
    EXPECT_STREQ(image.data() + kBody + 8, "ifif#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiiiii)fifiBB");

    FmiHost host;
    fmi2Component c = start(host, type);
    ASSERT_NE(c, nullptr);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &restored), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2SetFMUstate(c, restored), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &restored), fmi2OK);
    EXPECT_EQ(getTime(c), 0.45);
    fmi2ValueReference sp = TM_VR_SP(1);
    fmi2String text = nullptr;
    ASSERT_EQ(unit.fmi2GetString(c, &sp, 1, &text), fmi2OK);
    EXPECT_STREQ(text, "a text that travels with the state");
    Samples again = run(c, type, 0.45, 1.0);
    ASSERT_EQ(again.size(), original.size());
    if (type == fmi2ModelExchange) {
        for (size_t k = 0; k < original.size(); ++k) ASSERT_EQ(again[k], original[k]) << "t = " << original[k][0];
    } else {
        EXPECT_LT(largestDifference(again, original), 3e-5);
        for (size_t k = 0; k < original.size(); ++k)
            ASSERT_EQ(again[k], restoredFromMemory[k]) << "t = " << original[k][0];
        EXPECT_EQ(again.back()[5], 1.0);   // the time event at 0.7 happened after the restore
    }
    EXPECT_EQ(again.back()[4], 1.0);       // the discrete value set by the crossing at 0.3 came along
    unit.fmi2FreeInstance(c);
    EXPECT_EQ(outstandingAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, StateImages, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) { return info.param == fmi2ModelExchange ? "ME" : "CS"; });

using StateImageChecks = UnitTest;

// The serialised size follows the state: a longer string parameter makes a
// longer image, and the size reported is the size written.
TEST_F(StateImageChecks, SizeIsComputedForEveryCall) {
    instantiate();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK);
    size_t before = 0, after = 0;
    ASSERT_EQ(unit.fmi2SerializedFMUstateSize(c, saved, &before), fmi2OK);
    fmi2ValueReference sp = TM_VR_SP(0);
    fmi2String longer = "a string parameter that is longer than its start value";
    ASSERT_EQ(unit.fmi2SetString(c, &sp, 1, &longer), fmi2OK);
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK);
    ASSERT_EQ(unit.fmi2SerializedFMUstateSize(c, saved, &after), fmi2OK);
    EXPECT_EQ(after, before + std::strlen(longer) - std::strlen(TM_STRING_START));
    Bytes image = serializeState(unit, c, saved);
    EXPECT_EQ(image.size(), after);
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
}

// The serialised state's own length word, and the seal's, after an edit
// changed the image's length.
void setLength(Bytes &image) {
    uint32_t length = static_cast<uint32_t>(image.size() - kBody);
    std::memcpy(image.data() + kBody + 4, &length, 4);
    uint64_t covered = image.size() - kBody;
    std::memcpy(image.data() + 16, &covered, 8);
}

// The serialised state of another format: what an image of an earlier layout
// held behind its seal.
void replaceFormat(Bytes &b, const std::string &previous) {
    const std::string format = b.data() + kBody + 8;
    b.erase(b.begin() + kBody + 8, b.begin() + kBody + 8 + static_cast<long>(format.size()));
    b.insert(b.begin() + kBody + 8, previous.begin(), previous.end());
    setLength(b);
}

const char *sealText(image_seal::Fault fault) { return image_seal::faultText(fault); }

TEST_F(StateImageChecks, DamagedAndForeignImagesAreRefusedAndChangeNothing) {
    instantiate();
    initializeModelExchange();
    ASSERT_EQ(unit.fmi2SetTime(c, 0.25), fmi2OK);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK);
    const Bytes valid = serializeState(unit, c, saved);
    ASSERT_FALSE(valid.empty());
    const Places places = placesOf(valid);
    const size_t blockAt = places.blockSize, pointsAt = places.pointsSize;
    ASSERT_NE(blockAt, 0u);
    ASSERT_NE(pointsAt, 0u);
    // The test unit's one delay line: its points, times and values, and the
    // size word of the buffer that carries them ends the image.
    ASSERT_GE(places.pointsEnd - places.pointsBegin, 16u);
    ASSERT_EQ(places.pointsEnd, valid.size());
    size_t guidAt = std::string(valid.begin(), valid.end()).find(kGuidA);
    ASSERT_NE(guidAt, std::string::npos);
    const std::string previousLayout = "ifif#f#f#f#f#f#f#f#f#f#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiiiii)Bf#";
    const std::string layoutWithoutInputDerivatives =
        "ifif#f#f#f#f#f#f#f#f#f#f#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiiiii)Bf#";
    // Version 2 carried the delay lines as rings of 20,000 points, a
    // fixed-length array of doubles after the block.
    const std::string version2Layout = "ifif#s#fiiiiiiiiiiiUfiS(fffff)S(iiiiiiiiiiiii)fifiBf#";

    using image_seal::Fault;
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        bool resealed;   // sealed again after the damage, as a host that edits an image would
        std::string reason;
        uint32_t sealedAs = image_seal::kFormatVersion;   // the version it is sealed again as
    } cases[] = {
        // Any change the host did not seal again: the digest's.
        {"format byte", [](Bytes &b) { b[kBody + 12] = 'i'; }, false, sealText(Fault::Altered)},
        {"another unit's GUID", [guidAt](Bytes &b) { b[guidAt] ^= 1; }, false, sealText(Fault::Altered)},
        {"digest", [](Bytes &b) { b[40] ^= 0x10; }, false, sealText(Fault::Altered)},
        {"last byte", [](Bytes &b) { b.back() ^= 1; }, false, sealText(Fault::Altered)},
        {"truncated", [](Bytes &b) { b.resize(b.size() / 2); }, false, sealText(Fault::Truncated)},
        // The whole image, its length word damaged: the message cannot tell
        // it from a cut image, so it names both.
        {"length word damaged", [](Bytes &b) { b[16 + 5] = 1; }, false,
         "the image is truncated, or its length is damaged (it has fewer bytes than its seal covers)"},
        {"truncated with its lengths fixed", [](Bytes &b) { b.erase(b.end() - 3, b.end()); setLength(b); }, false,
         sealText(Fault::Altered)},
        // Bytes after the image are not read, nor do they hide a change in it.
        {"a changed byte, one byte more", [](Bytes &b) { b[kBody + 12] ^= 1; b.push_back(0); }, false,
         sealText(Fault::Altered)},
        {"another format version", [](Bytes &b) { b[8] = 1; }, false, sealText(Fault::OtherVersion)},
        {"a later format version", [](Bytes &b) { b[8] = image_seal::kFormatVersion + 1; }, false,
         sealText(Fault::OtherVersion)},
        // The digest is seeded with the version: an image of one version
        // does not pass as one of another.
        {"the version before, not sealed as it", [](Bytes &b) { b[8] = 2; }, false, sealText(Fault::Altered)},
        {"written by another unit", [](Bytes &b) { b[24] ^= 1; }, false, sealText(Fault::OtherUnit)},
        // Images from before the seal are the serialised state alone.
        {"unsealed", [](Bytes &b) { b.erase(b.begin(), b.begin() + kBody); }, false, sealText(Fault::NotAnImage)},
        {"previous layout, unsealed",
         [&previousLayout](Bytes &b) {
             replaceFormat(b, previousLayout);
             b.erase(b.begin(), b.begin() + kBody);
         },
         false, sealText(Fault::NotAnImage)},
        {"random bytes", [](Bytes &b) { for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>(k * 7919 % 251); },
         false, sealText(Fault::NotAnImage)},
        {"one zero byte", [](Bytes &b) { b.assign(1, 0); }, false, sealText(Fault::NotAnImage)},
        {"the seal's name only", [](Bytes &b) { b.resize(8); }, false, sealText(Fault::Truncated)},
        {"the seal only", [](Bytes &b) { b.resize(kBody); }, false, sealText(Fault::Truncated)},
        // Sealed again, an edit meets the serialiser's and the layout's checks.
        {"format byte, resealed", [](Bytes &b) { b[kBody + 12] = 'i'; }, true,
         "image refused: its contents are not laid out as this unit writes images (format signature mismatch)"},
        // The layouts before the images carried the parameters the table
        // objects were built from, and the input derivatives and the outputs
        // kept for the output derivatives: refused by their format, never misread.
        {"previous layout, resealed", [&previousLayout](Bytes &b) { replaceFormat(b, previousLayout); }, true,
         "image refused: its contents are not laid out as this unit writes images (format signature mismatch)"},
        {"layout without input derivatives, resealed",
         [&layoutWithoutInputDerivatives](Bytes &b) { replaceFormat(b, layoutWithoutInputDerivatives); }, true,
         "image refused: its contents are not laid out as this unit writes images (format signature mismatch)"},
        // A unit reads version 2 in its own layout only: today's layout
        // sealed as version 2 and version 2's sealed as today's are refused.
        {"sealed as version 2", [](Bytes &) {}, true, "image refused: its contents are not laid out as this unit writes images (format signature mismatch)", 2},
        {"version 2's layout, resealed", [&version2Layout](Bytes &b) { replaceFormat(b, version2Layout); }, true,
         "image refused: its contents are not laid out as this unit writes images (format signature mismatch)"},
        {"truncated with its lengths fixed, resealed",
         [](Bytes &b) { b.erase(b.end() - 3, b.end()); setLength(b); }, true, "image refused: its contents are not laid out as this unit writes images (not a valid tpl file)"},
        {"another block size, resealed",
         [blockAt](Bytes &b) {
             uint32_t size;
             std::memcpy(&size, b.data() + blockAt, 4);
             size -= 16;
             std::memcpy(b.data() + blockAt, &size, 4);
             b.erase(b.begin() + blockAt + 4, b.begin() + blockAt + 20);
             setLength(b);
         },
         true, "image refused: the model block has another size than this unit's"},
        {"another unit's GUID, resealed", [guidAt](Bytes &b) { b[guidAt] ^= 1; }, true,
         "image refused: the image was made by another unit"},
        // The delay line's points: their buffer's size word past the image's
        // end or short of it, and a point fewer than the line's record counts.
        {"points' size word one more, resealed",
         [pointsAt](Bytes &b) { putU32(b, pointsAt, u32At(b, pointsAt) + 1); }, true,
         "image refused: its contents are not laid out as this unit writes images (not a valid tpl file)"},
        {"points' size word one less, resealed",
         [pointsAt](Bytes &b) { putU32(b, pointsAt, u32At(b, pointsAt) - 1); }, true,
         "image refused: its contents are not laid out as this unit writes images (not a valid tpl file)"},
        {"a point fewer, resealed",
         [pointsAt](Bytes &b) {
             b.erase(b.end() - 16, b.end());
             putU32(b, pointsAt, u32At(b, pointsAt) - 16);
             fitStateLength(b);
         },
         true, "image refused: the delay lines' points are not as many as their records say"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes image = valid;
        k.damage(image);
        if (k.resealed) resealImageAs(image, kGuidA, k.sealedAs);
        host.clear();
        fmi2FMUstate loaded = nullptr;
        EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded), fmi2Error);
        EXPECT_EQ(loaded, nullptr);
        const std::string prefix = k.resealed ? "fmi2DeSerializeFMUstate: " : "fmi2DeSerializeFMUstate: image refused: ";
        EXPECT_TRUE(host.containsAll(fmi2Error, {prefix + k.reason})) << host.dump();
        // An existing state handed in keeps what it held.
        fmi2FMUstate kept = saved;
        EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &kept), fmi2Error);
        EXPECT_EQ(kept, saved);
        EXPECT_EQ(serializeState(unit, c, saved), valid);
    }
    // The instance carries on where it was.
    EXPECT_EQ(getReal(TM_VR_TIME), 0.25);
    double f[2];
    EXPECT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK);
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
}

// TestUnitB is the same model under another GUID: its images have the
// same shape, and only the unit identity tells them apart: its seal names
// it, and sealed again for this unit the GUID inside still does.
TEST_F(StateImageChecks, ImageOfAnotherUnitIsRefused) {
    FmiUnit other = loadUnit(kUnitB);
    FmiHost otherHost;
    fmi2Component b = other.fmi2Instantiate("b", fmi2ModelExchange, kGuidB, nullptr, otherHost.callbacks(), 0, 0);
    ASSERT_NE(b, nullptr);
    fmi2FMUstate foreign = nullptr;
    ASSERT_EQ(other.fmi2GetFMUstate(b, &foreign), fmi2OK);
    Bytes image = serializeState(other, b, foreign);
    other.fmi2FreeFMUstate(b, &foreign);
    other.fmi2FreeInstance(b);
    ASSERT_FALSE(image.empty());

    instantiate();
    fmi2FMUstate loaded = nullptr;
    EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded), fmi2Error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(host.contains(std::string("fmi2DeSerializeFMUstate: image refused: ") +
                              image_seal::faultText(image_seal::Fault::OtherUnit)))
        << host.dump();
    host.clear();
    resealImage(image, kGuidA);
    EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &loaded), fmi2Error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(host.contains("fmi2DeSerializeFMUstate: image refused: the image was made by another unit")) << host.dump();
}

}  // namespace
