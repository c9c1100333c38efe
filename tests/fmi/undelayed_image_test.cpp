// State images of a unit without delay lines (TestUnitC: the test model with
// none). Every other unit has at least one, and an image of none is laid out
// apart: today's carries an empty item of delay points, and version 2
// carried one unused number (0) where the rings of the lines would be. A
// unit that counted a line where there is none, or took version 2's item as
// empty, would refuse its own images or accept another layout.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image_places.h"
#include "state_image_host.h"
#include "test_model.h"
#include "test_units.h"

namespace {

const char *const kUnitC = TEST_UNIT_C;
const char *const kGuidC = "{test-model-C}";

// The state is saved at 0.45, between the crossing at 0.3 and the time event
// at 0.7.
constexpr double kStep = 0.01, kSavedAt = 0.45, kEnd = 1.0;

const std::vector<fmi2ValueReference> kObserved = {TM_VR_X(0), TM_VR_X(1), TM_VR_Y(0), TM_VR_Y(1),
                                                   TM_VR_W(TM_W_ABOVE), TM_VR_W(TM_W_TIME_REACHED)};

// Where two runs first differ in any bit (a NaN, or -0 against 0, counts as
// a difference); "" when they are the same.
std::string firstDifference(const Samples &a, const Samples &b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " samples against " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].size() != b[k].size() || std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(double)) != 0)
            return "the sample of step " + std::to_string(k) + " (t = " + std::to_string(a[k][0]) + ")";
    return "";
}

// One instance of TestUnitC with a host of its own, freed with it.
struct Instance {
    const FmiUnit &unit;
    FmiHost host;
    fmi2Component c = nullptr;
    fmi2Type type;

    // Instantiated, and its experiment set up: a state carries the run, not
    // the host's experiment, and a stop time that an instance restored into
    // lacked would let CVODE step past it near the end.
    Instance(const FmiUnit &u, fmi2Type t) : unit(u), type(t) {
        c = unit.fmi2Instantiate("undelayed", type, kGuidC, nullptr, host.callbacks(), 0, 0);
        EXPECT_NE(c, nullptr) << host.dump();
        // Model Exchange has no tolerance of its own (it would warn).
        if (c != nullptr) {
            EXPECT_EQ(unit.fmi2SetupExperiment(c, type == fmi2CoSimulation, 1e-6, 0, fmi2True, kEnd), fmi2OK)
                << host.dump();
        }
    }
    ~Instance() {
        if (c != nullptr) unit.fmi2FreeInstance(c);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // Through initialisation with the crossing at 0.3 and the time event at
    // 0.7: Model Exchange into continuous-time mode, Co-Simulation ready to
    // step.
    void start() {
        const fmi2ValueReference vr[2] = {TM_VR_DP(TM_CROSSING_LEVEL), TM_VR_DP(TM_TIME_EVENT_AT)};
        const double values[2] = {0.3, 0.7};
        EXPECT_EQ(unit.fmi2SetReal(c, vr, 2, values), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        if (type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            do EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
            while (info.newDiscreteStatesNeeded);
            EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
        }
    }
    Samples run(double t0, double t1) {
        return stepAndSample(unit, c, type, TM_NX, 2 * TM_NRELATIONS, t0, t1, kStep, kObserved);
    }
    // Restores `state`, runs from it to the end, and frees it.
    Samples continueFrom(fmi2FMUstate &state) {
        EXPECT_EQ(unit.fmi2SetFMUstate(c, state), fmi2OK) << host.dump();
        Samples samples = run(kSavedAt, kEnd);
        EXPECT_EQ(unit.fmi2FreeFMUstate(c, &state), fmi2OK);
        return samples;
    }
};

// A run saved at kSavedAt: the image of that state, the run on from there
// without a restore, and the run from the state restored from memory into
// the instance that saved it.
struct SavedRun {
    Bytes image;
    Samples onward, fromMemory;
};

SavedRun saveMidRun(const FmiUnit &unit, fmi2Type type) {
    SavedRun saved;
    Instance first(unit, type);
    if (first.c == nullptr) return saved;
    first.start();
    first.run(0, kSavedAt);
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(unit.fmi2GetFMUstate(first.c, &state), fmi2OK) << first.host.dump();
    if (state == nullptr) return saved;
    saved.image = serializeState(unit, first.c, state);
    EXPECT_FALSE(saved.image.empty()) << first.host.dump();
    saved.onward = first.run(kSavedAt, kEnd);
    saved.fromMemory = first.continueFrom(state);
    return saved;
}

// The image of version 2 that a unit without delay lines wrote for the state
// of `image` (today's format): the same values up to the model block, then
// in place of today's empty item of points a fixed-length array of
// `numbers` doubles, all 0 (version 2 wrote one), sealed as version 2.
Bytes version2Of(const Bytes &image, uint32_t numbers) {
    const Places p = placesOf(image);
    const size_t formatAt = image_seal::kHeaderSize + 8;
    const std::string format = image.data() + formatAt;
    const size_t countsAt = formatAt + format.size() + 1, valuesAt = countsAt + 4 * p.counts.size();
    Bytes old(image.begin(), image.begin() + formatAt);
    const std::string oldFormat = format.substr(0, format.size() - 1) + "f#";
    old.insert(old.end(), oldFormat.c_str(), oldFormat.c_str() + oldFormat.size() + 1);
    // The array's length follows the other '#' counts, as it follows them in
    // the format.
    old.insert(old.end(), image.begin() + countsAt, image.begin() + valuesAt);
    old.resize(old.size() + 4);
    putU32(old, old.size() - 4, numbers);
    old.insert(old.end(), image.begin() + valuesAt, image.begin() + p.pointsSize);
    old.resize(old.size() + numbers * sizeof(double), 0);
    fitStateLength(old);
    resealImageAs(old, kGuidC, 2);
    return old;
}

class UndelayedImages : public ::testing::TestWithParam<fmi2Type> {
protected:
    void SetUp() override { unit = loadUnit(kUnitC); }
    void TearDown() override { unit.unload(); }
    FmiUnit unit;
};

// Saved mid-run, serialised and restored into a new instance (instantiated
// and set up only), the run continues bit for bit as the instance that saved
// it continues from the state in memory; in Model Exchange (the host
// integrates) also as that instance ran on without a restore. Co-Simulation
// restarts CVODE at a restore, so there only the restores agree to the bit.
// The image's item of delay points is there, and empty.
TEST_P(UndelayedImages, RestoreIntoANewInstanceAndContinueBitForBit) {
    const fmi2Type type = GetParam();
    const SavedRun saved = saveMidRun(unit, type);
    ASSERT_FALSE(saved.image.empty());
    ASSERT_EQ(saved.fromMemory.size(), static_cast<size_t>(std::lround((kEnd - kSavedAt) / kStep)));
    // The run from the state ends above the crossing level, its discrete
    // value set (Model Exchange sets it at the crossing, before the save;
    // Co-Simulation at the time event after it).
    EXPECT_EQ(saved.fromMemory.back()[5], 1.0);

    const std::string format = saved.image.data() + image_seal::kHeaderSize + 8;
    ASSERT_GE(format.size(), 2u);
    EXPECT_EQ(format.substr(format.size() - 2), "BB");
    const Places places = placesOf(saved.image);
    ASSERT_NE(places.pointsSize, 0u);
    EXPECT_EQ(u32At(saved.image, places.pointsSize), 0u);
    EXPECT_EQ(places.pointsBegin, places.pointsEnd);
    EXPECT_EQ(places.pointsEnd, saved.image.size());

    Instance other(unit, type);
    ASSERT_NE(other.c, nullptr);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(unit.fmi2DeSerializeFMUstate(other.c, saved.image.data(), saved.image.size(), &restored), fmi2OK)
        << other.host.dump();
    // Nothing of the image is computed again: written again it is the same.
    EXPECT_TRUE(serializeState(unit, other.c, restored) == saved.image);
    const Samples fromImage = other.continueFrom(restored);
    EXPECT_EQ(firstDifference(fromImage, saved.fromMemory), "");
    if (type == fmi2ModelExchange) {
        EXPECT_EQ(firstDifference(fromImage, saved.onward), "");
    }
}

// Version 2 carried one unused number in the delay item of a unit without
// delay lines: an image so laid out restores as the image of today it was
// made from (written again it is that image) and the run from it continues
// bit for bit as from that image. The item's length is fixed by the format:
// no number or two are refused by the serialiser's check of fixed lengths
// and change neither a new state nor one the host holds.
TEST_P(UndelayedImages, Version2ImageWithOneUnusedNumberRestoresAndOtherLengthsAreRefused) {
    const fmi2Type type = GetParam();
    const SavedRun saved = saveMidRun(unit, type);
    ASSERT_FALSE(saved.image.empty());
    Samples fromToday;
    {
        Instance reference(unit, type);
        ASSERT_NE(reference.c, nullptr);
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(unit.fmi2DeSerializeFMUstate(reference.c, saved.image.data(), saved.image.size(), &state), fmi2OK)
            << reference.host.dump();
        fromToday = reference.continueFrom(state);
    }
    ASSERT_EQ(firstDifference(fromToday, saved.fromMemory), "");

    const std::string format = saved.image.data() + image_seal::kHeaderSize + 8;
    const std::string refusedLength = "fmi2DeSerializeFMUstate: image refused: its contents are not laid out as this unit writes images (not a valid tpl file)";
    const struct Case {
        const char *name;
        uint32_t numbers;
        std::string refusal;   // "" where it restores
    } cases[] = {
        {"one unused number, as version 2 wrote it", 1, ""},
        {"no number", 0, refusedLength},
        {"two numbers", 2, refusedLength},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes old = version2Of(saved.image, k.numbers);
        // What the builder made: a version-2 seal over version 2's layout
        // with the array's length and numbers, and no item of points.
        ASSERT_EQ(u32At(old, 8), 2u);
        ASSERT_EQ(std::string(old.data() + image_seal::kHeaderSize + 8), format.substr(0, format.size() - 1) + "f#");
        const Places oldPlaces = placesOf(old);
        ASSERT_EQ(oldPlaces.ringsCount, k.numbers);
        ASSERT_EQ(oldPlaces.pointsSize, 0u);
        ASSERT_EQ(oldPlaces.ringsBegin + 8 * k.numbers, old.size());

        Instance other(unit, type);
        ASSERT_NE(other.c, nullptr);
        fmi2FMUstate fromOld = nullptr;
        const fmi2Status status = unit.fmi2DeSerializeFMUstate(other.c, old.data(), old.size(), &fromOld);
        if (k.refusal.empty()) {
            EXPECT_EQ(status, fmi2OK) << other.host.dump();
            if (status != fmi2OK) continue;
            EXPECT_TRUE(serializeState(unit, other.c, fromOld) == saved.image);
            EXPECT_EQ(firstDifference(other.continueFrom(fromOld), fromToday), "");
            continue;
        }
        EXPECT_EQ(status, fmi2Error);
        EXPECT_EQ(fromOld, nullptr);
        EXPECT_TRUE(other.host.has(k.refusal, fmi2Error)) << other.host.dump();
        // Into a state the host holds: refused the same, the state kept.
        fmi2FMUstate held = nullptr;
        ASSERT_EQ(unit.fmi2DeSerializeFMUstate(other.c, saved.image.data(), saved.image.size(), &held), fmi2OK)
            << other.host.dump();
        other.host.clear();
        fmi2FMUstate kept = held;
        EXPECT_EQ(unit.fmi2DeSerializeFMUstate(other.c, old.data(), old.size(), &kept), fmi2Error);
        EXPECT_EQ(kept, held);
        EXPECT_TRUE(other.host.has(k.refusal, fmi2Error)) << other.host.dump();
        EXPECT_TRUE(serializeState(unit, other.c, held) == saved.image);
        EXPECT_EQ(firstDifference(other.continueFrom(held), fromToday), "");
    }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, UndelayedImages, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) { return info.param == fmi2ModelExchange ? "ME" : "CS"; });

}  // namespace
