// Images edited and sealed again, as a host that means to change a state
// would: whatever a field of any class holds (sizes and counts of the
// serialised state, table handles, settings words, phase codes, NaN and
// infinities, extreme values, denormals, -0.0), the unit answers fmi2Error
// or restores a state it steps on, and never crashes or reaches outside its
// memory (the sanitizer build runs these too). After each edit the instance
// takes its own state back and runs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "modeldata/model_data.h"
#include "unit_image_run.h"
#include "vex/value_reference.h"

namespace {

// Where the serialised state behind the seal keeps each class of field. The
// state is a tpl image: "tpl", flags, its length, the format, a count for
// each '#', then the values in the format's order (a text as its length + 1
// and its characters, a buffer as its size and its bytes).
struct Places {
    std::vector<size_t> counts;       // the '#' counts (uint32)
    std::vector<size_t> textLengths;  // each text's length word (uint32)
    size_t blockSize = 0;             // the model block's size word (uint32)
    size_t blockBegin = 0, blockEnd = 0;
    std::vector<size_t> ints;         // every int32 scalar, S(...) words included
    size_t iuser = 0;                 // the first word of the one structure of ints: IUSER
    std::vector<size_t> uint64s;
    std::vector<size_t> reals;        // every double scalar, S(...) words included
    size_t arraysBegin = 0, arraysCount = 0;   // the first f#: the state's arrays one after the other
    size_t delaysBegin = 0, delaysCount = 0;   // the last f#: the delay buffers' contents
};

uint32_t u32At(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

Places placesOf(const Bytes &image) {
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
    size_t nextCount = 0;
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
                p.delaysBegin = at;
                p.delaysCount = n;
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
            p.blockSize = at;
            p.blockBegin = at + 4;
            p.blockEnd = p.blockBegin + u32At(image, at);
            at = p.blockEnd;
            break;
        default: break;   // '#', 'S', '(' and ')' hold no value of their own
        }
    }
    EXPECT_EQ(at, image.size()) << "the walk over the format did not end at the image's end";
    return p;
}

// ---- the edits -----------------------------------------------------------------------

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDenormal = std::numeric_limits<double>::denorm_min();
const std::vector<double> kRealValues = {kNaN, -kNaN, kInf, -kInf, 1e308, -1e308, kDenormal, -kDenormal, -0.0, 1e-300};
const std::vector<int64_t> kIntValues = {-1, 2, 3, 7, 255, INT_MIN, INT_MAX, 1 << 20};
const std::vector<int64_t> kCountValues = {0, -1 /* +1 */, -2 /* -1 */, 0xffffffffLL, 0x7fffffffLL, 501};

void putDouble(Bytes &b, size_t at, double v) { std::memcpy(b.data() + at, &v, 8); }
void putInt(Bytes &b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

using Edit = std::function<void(Bytes &)>;

// `count` places spread evenly over `n` elements of `size` bytes from `begin`.
std::vector<size_t> spread(size_t begin, size_t n, size_t size, size_t count) {
    std::vector<size_t> at;
    if (n == 0) return at;
    for (size_t k = 0; k < count && k < n; ++k) at.push_back(begin + size * (k * n / std::min(count, n)));
    return at;
}

void realsAt(const std::vector<size_t> &places, std::vector<std::pair<std::string, Edit>> &edits) {
    for (size_t at : places)
        for (double v : kRealValues)
            edits.push_back({"byte " + std::to_string(at) + " = " + std::to_string(v),
                             [at, v](Bytes &b) { putDouble(b, at, v); }});
}

void intsAt(const std::vector<size_t> &places, const std::vector<int64_t> &values,
            std::vector<std::pair<std::string, Edit>> &edits) {
    for (size_t at : places)
        for (int64_t v : values)
            edits.push_back({"int at byte " + std::to_string(at) + " = " + std::to_string(v),
                             [at, v](Bytes &b) { putInt(b, at, static_cast<int32_t>(v)); }});
}

// A length word: 0, one more, one less, the largest and more than a text holds.
void lengthsAt(const std::vector<size_t> &places, std::vector<std::pair<std::string, Edit>> &edits) {
    for (size_t at : places)
        for (int64_t v : kCountValues)
            edits.push_back({"length at byte " + std::to_string(at) + " = " + std::to_string(v), [at, v](Bytes &b) {
                                 const uint32_t was = u32At(b, at);
                                 const uint32_t now = v == -1 ? was + 1 : v == -2 ? was - 1 : static_cast<uint32_t>(v);
                                 std::memcpy(b.data() + at, &now, 4);
                             }});
}

// The handles of Korbisan2's four table objects (the weather table, the two
// performance maps, the envelope) are auxiliaries; their place in the state's
// arrays follows the states, derivatives, parameters (twice), inputs and
// outputs, each with one element more.
constexpr size_t kHandleSlots[] = {82, 866, 951, 2787};

std::vector<size_t> korbisan2Handles(UnitImageRun &run, const Places &p) {
    const size_t nX = korbisan2::kStateCount, nDP = korbisan2::kParameterCount, nU = korbisan2::kInputCount, nY = 1;
    const size_t w = p.arraysBegin + 8 * (2 * (nX + 1) + 2 * (nDP + 1) + (nU + 1) + (nY + 1));
    // The walk is right where an auxiliary the host can read sits.
    const uint32_t pel = korbisan2::heatPumpSystem_hPSystemController_calcCOP_Pel;
    double inImage = 0;
    std::memcpy(&inImage, run.image.data() + w + 8 * referenceIndex(pel), 8);
    EXPECT_EQ(inImage, [&] {
        double v = NAN;
        run.fmi.fmi2GetReal(run.c, &pel, 1, &v);
        return v;
    }()) << "the auxiliaries are not where the walk puts them";
    std::vector<size_t> at;
    for (size_t index : kHandleSlots) at.push_back(w + 8 * index);
    return at;
}

// A handle names one of the four objects (0 to 3): each one, whatever kind
// of table the slot holds, then values beyond them and none at all.
const std::vector<double> kHandleValues = {0, 1, 2, 3, -1.0, 4.0, 0.5, 3.9999, 2147483648.0, -2147483649.0,
                                           1e308, kInf, kNaN, -0.0};

// The points of each delay ring that its delay reads (the oldest and the
// newest), and the ring's delays. Where the image check lets them through
// (finite times, values up to 1e60 in size, any finite delay), they reach
// the delay's look-up and its interpolation.
void ringEdits(const Bytes &image, const Places &p, std::vector<std::pair<std::string, Edit>> &edits) {
    ModelData header;
    std::memcpy(&header, image.data() + p.blockBegin, sizeof header);
    for (int32_t k = 0; k < header.dims.nDelays; ++k) {
        const size_t word = p.blockBegin + header.offDelayBuffers + static_cast<size_t>(k) * sizeof(DelayBuffer);
        DelayBuffer ring;
        std::memcpy(&ring, image.data() + word, sizeof ring);
        const size_t times = p.delaysBegin + 8 * static_cast<size_t>(k) * 2 * static_cast<size_t>(ring.Buffersize);
        const size_t values = times + 8 * static_cast<size_t>(ring.Buffersize);
        double oldest;
        std::memcpy(&oldest, image.data() + times + 8 * static_cast<size_t>(ring.tail), 8);
        const std::string name = "ring " + std::to_string(k) + " ";
        auto put = [&](const std::string &what, size_t at, std::vector<double> vs) {
            for (double v : vs)
                edits.push_back({name + what + " = " + std::to_string(v), [at, v](Bytes &b) { putDouble(b, at, v); }});
        };
        const size_t tail = 8 * static_cast<size_t>(ring.tail), head = 8 * static_cast<size_t>(ring.head);
        put("newest time", times + head, {kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, -1e-300, 0, oldest - 1});
        put("oldest time", times + tail, {1e300, -1e300, 1e-300});
        for (size_t at : {tail, head}) put("value", values + at, {kNaN, kInf, -kInf, 1e300, -1e300, 1e59, -1e59});
        put("lastDelay", word + offsetof(DelayBuffer, lastDelay), {1e300, 1e-300, -1e300});
        put("maxDelay", word + offsetof(DelayBuffer, maxDelay), {1e300, 1e-300});
    }
}

enum class FieldClass {
    Counts,          // the '#' counts of the arrays, texts and delay contents
    TextLengths,
    BlockSize,
    IntWords,        // level, phase codes, flags, IUSER words
    UInt64Words,
    RealWords,       // tolerance, time, output and input times, DUSER words
    ArrayValues,     // states, parameters, inputs, outputs, auxiliaries, indicators, ...
    Handles,         // Korbisan2's table handles
    BlockInts,       // the model block's words: phases, flags, counts, offsets, indices
    BlockReals,
    DelayValues,
    DelayRings,      // the points a delay reads: times out of order, extreme, near 0; the delays
};

struct EditCase {
    const char *name;
    FieldClass field;
};

const EditCase kCounts{"Counts", FieldClass::Counts}, kTextLengths{"TextLengths", FieldClass::TextLengths},
    kBlockSize{"BlockSize", FieldClass::BlockSize}, kIntWords{"IntWords", FieldClass::IntWords},
    kUInt64Words{"UInt64Words", FieldClass::UInt64Words}, kRealWords{"RealWords", FieldClass::RealWords},
    kArrayValues{"ArrayValues", FieldClass::ArrayValues}, kHandles{"Handles", FieldClass::Handles},
    kBlockInts{"BlockInts", FieldClass::BlockInts}, kBlockReals{"BlockReals", FieldClass::BlockReals},
    kDelayValues{"DelayValues", FieldClass::DelayValues}, kDelayRings{"DelayRings", FieldClass::DelayRings};

std::vector<std::pair<std::string, Edit>> editsOf(FieldClass field, UnitImageRun &run, const Places &p) {
    std::vector<std::pair<std::string, Edit>> edits;
    switch (field) {
    case FieldClass::Counts: lengthsAt(p.counts, edits); break;
    case FieldClass::TextLengths: lengthsAt(p.textLengths, edits); break;
    case FieldClass::BlockSize: lengthsAt({p.blockSize}, edits); break;
    case FieldClass::IntWords: intsAt(p.ints, kIntValues, edits); break;
    case FieldClass::UInt64Words:
        for (size_t at : p.uint64s)
            for (uint64_t v : {uint64_t{1}, uint64_t{1} << 40, ~uint64_t{0}})
                edits.push_back({"uint64 = " + std::to_string(v), [at, v](Bytes &b) { std::memcpy(b.data() + at, &v, 8); }});
        break;
    case FieldClass::RealWords: realsAt(p.reals, edits); break;
    case FieldClass::ArrayValues: realsAt(spread(p.arraysBegin, p.arraysCount, 8, 64), edits); break;
    case FieldClass::Handles:
        if (run.name == "Korbisan2") {
            const std::vector<size_t> places = korbisan2Handles(run, p);
            for (size_t k = 0; k < places.size(); ++k)
                for (double v : kHandleValues) {
                    const size_t at = places[k];
                    edits.push_back({"handle W[" + std::to_string(kHandleSlots[k]) + "] = " + std::to_string(v),
                                     [at, v](Bytes &b) { putDouble(b, at, v); }});
                }
        }
        break;
    case FieldClass::BlockInts: {
        // Every word of the block's fixed part (its phases, flags, counts and
        // the offsets of its areas), then words spread over its areas.
        std::vector<size_t> words;
        const size_t fixed = std::min<size_t>(1024, p.blockEnd - p.blockBegin);
        for (size_t at = p.blockBegin; at < p.blockBegin + fixed; at += 4) words.push_back(at);
        for (size_t at : spread(p.blockBegin + fixed, (p.blockEnd - p.blockBegin - fixed) / 4, 4, 96)) words.push_back(at);
        intsAt(words, {-1, INT_MAX, INT_MIN, 1 << 20}, edits);
        break;
    }
    case FieldClass::BlockReals: realsAt(spread(p.blockBegin, (p.blockEnd - p.blockBegin) / 8, 8, 32), edits); break;
    case FieldClass::DelayValues: realsAt(spread(p.delaysBegin, p.delaysCount, 8, 32), edits); break;
    case FieldClass::DelayRings: ringEdits(run.image, p, edits); break;
    }
    return edits;
}

// A few steps (Co-Simulation) or evaluations and an event (Model
// Exchange) of a restored state; any status, but no crash. Korbisan2 first
// takes a new time in its heat-gain table, which builds its table objects
// again and locates them from the handles and the time events the state
// holds.
void runOn(UnitImageRun &run) {
    const fmi2Component c = run.c;
    if (run.name == "Korbisan2") {
        const fmi2ValueReference row2Time = korbisan2::timTab_table_2_1;
        const double later = 30000;
        run.fmi.fmi2SetReal(c, &row2Time, 1, &later);
    }
    if (run.type == fmi2CoSimulation) {
        const double h = run.name == "Vantrel" ? 0.01 : 1.0;
        for (int k = 0; k < 2; ++k) run.fmi.fmi2DoStep(c, run.time + k * h, h, fmi2True);
        return;
    }
    std::vector<double> x(run.nx + 1), dx(run.nx + 1), z(run.nz + 1);
    run.fmi.fmi2GetContinuousStates(c, x.data(), run.nx);
    run.fmi.fmi2GetDerivatives(c, dx.data(), run.nx);
    run.fmi.fmi2GetEventIndicators(c, z.data(), run.nz);
    for (size_t i = 0; i < run.nx; ++i) x[i] += 0.01 * dx[i];
    run.fmi.fmi2SetTime(c, run.time + 0.01);
    run.fmi.fmi2SetContinuousStates(c, x.data(), run.nx);
    fmi2Boolean enter = fmi2False, terminate = fmi2False;
    run.fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate);
    run.fmi.fmi2EnterEventMode(c);
    fmi2EventInfo info{};
    run.fmi.fmi2NewDiscreteStates(c, &info);
    run.fmi.fmi2EnterContinuousTimeMode(c);
    run.fmi.fmi2GetDerivatives(c, dx.data(), run.nx);
}

// One unit, interface type and class of field, with how many of its edits
// are refused and how many restored: a change in what the image check
// refuses changes these.
struct EditParam {
    const char *unit;
    fmi2Type type;
    EditCase edit;
    size_t refused, restored;
};

void PrintTo(const EditParam &k, std::ostream *os) { *os << k.unit << " " << k.edit.name; }

class ResealedEdit : public ::testing::TestWithParam<EditParam> {};

TEST_P(ResealedEdit, IsRefusedOrRestoresAStateThatRuns) {
    const EditParam &k = GetParam();
    UnitImageRun run(k.unit, k.type);
    ASSERT_FALSE(run.image.empty());
    const Places places = placesOf(run.image);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto edits = editsOf(k.edit.field, run, places);
    ASSERT_FALSE(edits.empty());
    // The image of the instance once it has taken its own state back: what
    // it must be again after all the edits.
    ASSERT_EQ(run.fmi.fmi2SetFMUstate(run.c, run.saved), fmi2OK) << run.host.dump();
    const Bytes takenBack = run.currentImage();
    size_t refused = 0, restored = 0;
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        run.host.clear();
        Bytes image = run.image;
        edit(image);
        resealImage(image, run.guid.c_str());
        fmi2FMUstate state = nullptr;
        const fmi2Status status = run.fmi.fmi2DeSerializeFMUstate(run.c, image.data(), image.size(), &state);
        ASSERT_TRUE(status == fmi2OK || status == fmi2Error) << status;
        if (status == fmi2Error) {
            ASSERT_EQ(state, nullptr);
            ++refused;
            continue;
        }
        ++restored;
        const fmi2Status set = run.fmi.fmi2SetFMUstate(run.c, state);
        ASSERT_TRUE(set == fmi2OK || set == fmi2Error) << set;
        if (set == fmi2OK) runOn(run);
        EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &state), fmi2OK);
        // The instance takes its own state back: directly, or after a reset
        // when the edited state ended it.
        if (run.fmi.fmi2SetFMUstate(run.c, run.saved) != fmi2OK) {
            ASSERT_EQ(run.fmi.fmi2Reset(run.c), fmi2OK) << run.host.dump();
            ASSERT_EQ(run.fmi.fmi2SetFMUstate(run.c, run.saved), fmi2OK) << run.host.dump();
        }
    }
    // Still the instance it was: its own state taken back, and it steps on.
    EXPECT_TRUE(run.currentImage() == takenBack);
    EXPECT_EQ(run.step(run.time, run.time + 2 * run.h).size(), 2u) << run.host.dump();
    EXPECT_EQ(refused, k.refused) << "of " << edits.size() << " edits";
    EXPECT_EQ(restored, k.restored) << "of " << edits.size() << " edits";
}

const fmi2Type CS = fmi2CoSimulation, ME = fmi2ModelExchange;

// Vantrel has no table objects, so no handles. The delay rings are edited
// in Korbisan2's Model Exchange, where a delayed jump is an event.
const EditParam kSweep[] = {
    {"Vantrel", CS, kCounts, 18, 0},          {"Vantrel", ME, kCounts, 18, 0},
    {"Korbisan2", CS, kCounts, 18, 0},        {"Vantrel", CS, kTextLengths, 6, 0},
    {"Vantrel", ME, kTextLengths, 6, 0},      {"Korbisan2", CS, kTextLengths, 6, 0},
    {"Vantrel", CS, kBlockSize, 6, 0},        {"Vantrel", ME, kBlockSize, 6, 0},
    {"Korbisan2", CS, kBlockSize, 6, 0},      {"Vantrel", CS, kIntWords, 212, 20},
    {"Vantrel", ME, kIntWords, 211, 21},      {"Korbisan2", CS, kIntWords, 212, 20},
    {"Vantrel", CS, kUInt64Words, 3, 0},      {"Vantrel", ME, kUInt64Words, 3, 0},
    {"Korbisan2", CS, kUInt64Words, 3, 0},    {"Vantrel", CS, kRealWords, 63, 37},
    {"Vantrel", ME, kRealWords, 57, 43},      {"Korbisan2", CS, kRealWords, 63, 37},
    {"Vantrel", CS, kArrayValues, 177, 463},  {"Vantrel", ME, kArrayValues, 177, 463},
    {"Korbisan2", CS, kArrayValues, 316, 324}, {"Korbisan2", CS, kHandles, 4, 52},
    {"Vantrel", CS, kBlockInts, 66, 1342},    {"Vantrel", ME, kBlockInts, 66, 1342},
    {"Korbisan2", CS, kBlockInts, 74, 1334},  {"Vantrel", CS, kBlockReals, 0, 320},
    {"Vantrel", ME, kBlockReals, 0, 320},     {"Korbisan2", CS, kBlockReals, 0, 320},
    {"Vantrel", CS, kDelayValues, 160, 160},  {"Vantrel", ME, kDelayValues, 160, 160},
    {"Korbisan2", CS, kDelayValues, 160, 160}, {"Korbisan2", ME, kDelayRings, 78, 108},
};

// ---- the event log's flag ------------------------------------------------------------

// The host's working folder for one test: a new folder with an event log an
// earlier run left, the process's working folder again afterwards.
class WorkingFolder {
public:
    static constexpr const char *kEarlierLog = "an earlier run's event log\n";
    WorkingFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "resealed-eventlog-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        std::ofstream("eventlog.txt") << kEarlierLog;
    }
    ~WorkingFolder() {
        if (folder_.empty()) return;
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    static std::string eventLog() {
        std::ifstream in("eventlog.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path folder_, previous_;
};

// A run sets the event log's flag when an event iteration reaches its limit,
// and the event log then starts, truncating the file. An image that carries
// the flag restores (the instance keeps its own flag, as it keeps its result
// generation), and the heat pump's switching in the next 20 minutes, which a
// run with the flag logs, leaves the event log of an earlier run in the
// host's folder as it was.
TEST(ResealedEventLogFlag, RestoresAndLeavesAnEarlierEventLogAsItWas) {
    UnitImageRun run("Korbisan2", fmi2CoSimulation);
    ASSERT_FALSE(run.image.empty());
    const Places places = placesOf(run.image);
    ASSERT_NE(places.iuser, 0u);
    Bytes image = run.image;
    const size_t logFlags = places.iuser + 4 * 1;   // IUSER[1]
    ASSERT_EQ(u32At(image, logFlags), 0u) << "the run's own log flags are not where IUSER[1] is";
    putInt(image, logFlags, 0x2);   // the event log's flag
    resealImage(image, run.guid.c_str());
    WorkingFolder folder;
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, image.data(), image.size(), &state), fmi2OK) << run.host.dump();
    EXPECT_EQ(run.fmi.fmi2SetFMUstate(run.c, state), fmi2OK) << run.host.dump();
    EXPECT_EQ(run.step(run.time, run.time + 4 * run.h).size(), 4u) << run.host.dump();
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &state), fmi2OK);
    EXPECT_EQ(WorkingFolder::eventLog(), WorkingFolder::kEarlierLog);
}

// The values of a state whose run is over are computed beside the instance
// at its restore. With the flag, the parameter count of the block one ahead
// of the settings' (a parameter change to take in: an event evaluation) and
// every relation's memory turned over (each changes in it, which a run with
// the flag logs), that evaluation too leaves the earlier event log as it was.
TEST(ResealedEventLogFlag, EndedRunsValuesAreComputedWithoutStartingTheEventLog) {
    UnitImageRun run("Korbisan2", fmi2CoSimulation);
    ASSERT_EQ(run.fmi.fmi2Terminate(run.c), fmi2OK) << run.host.dump();
    const Bytes ended = run.currentImage();
    ASSERT_FALSE(ended.empty());
    const Places places = placesOf(ended);
    ASSERT_NE(places.iuser, 0u);
    Bytes image = ended;
    putInt(image, places.iuser + 4 * 1, 0x2);   // IUSER[1]: the event log's flag
    ModelData header;
    std::memcpy(&header, image.data() + places.blockBegin, sizeof header);
    const int32_t changes = static_cast<int32_t>(u32At(image, places.iuser + 4 * 8));   // IUSER[PARAMETER_CHANGES]
    putInt(image, places.blockBegin + offsetof(ModelData, lastParameterChangeCount), changes + 1);
    for (int32_t k = 1; k <= header.dims.nRelations; ++k) {
        const size_t at = places.blockBegin + header.offMemory + 4 * static_cast<size_t>(k);
        putInt(image, at, static_cast<int32_t>(u32At(image, at) ^ 1u));
    }
    resealImage(image, run.guid.c_str());
    WorkingFolder folder;
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(run.fmi.fmi2DeSerializeFMUstate(run.c, image.data(), image.size(), &state), fmi2OK) << run.host.dump();
    EXPECT_EQ(run.fmi.fmi2SetFMUstate(run.c, state), fmi2OK) << run.host.dump();
    EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &state), fmi2OK);
    EXPECT_EQ(WorkingFolder::eventLog(), WorkingFolder::kEarlierLog);
}

// ---- the model block's counts and indices ---------------------------------------------

// A word of the model block that the runtime counts with (adds to) or indexes
// by: where it lies and the values a run holds in it.
// IterationRange: a range, and a value at which the event iteration cannot
// go on ends it as one that reaches its limit does.
enum class Holds { Range, IterationRange, Wraps, RingPoint };
struct BlockWord {
    const char *refusedAs;   // the start of its refusal
    size_t offset;           // in ModelData; in the first DelayBuffer for a ring's index
    bool real;
    Holds holds;
    double least = 0, most = 0;   // Range, IterationRange
};

#define BLOCK_INT(field, holds, least, most) \
    BlockWord { "the model block's " #field " lies outside ", offsetof(ModelData, field), false, holds, least, most }
#define BLOCK_REAL(field, least, most)                                                                 \
    BlockWord {                                                                                        \
        "the model block's " #field " lies outside ", offsetof(ModelData, field), true, Holds::Range, least, \
            most                                                                                       \
    }
#define RING_POINT(field) \
    BlockWord { "a delay buffer's " #field " lies outside ", offsetof(DelayBuffer, field), false, Holds::RingPoint }

const BlockWord kBlockWords[] = {
    BLOCK_INT(eventIterationPass, Holds::IterationRange, 0, 1000),
    BLOCK_INT(eventIterationLimit, Holds::IterationRange, 0, EVENT_ITERATION_LIMIT),
    BLOCK_INT(eventCount, Holds::Wraps, 0, 0),
    BLOCK_INT(initCallCount, Holds::Wraps, 0, 0),
    BLOCK_INT(lastParameterChangeCount, Holds::Range, 0, INT_MAX),
    BLOCK_INT(blockProfilingCount, Holds::Range, 0, 0),   // neither unit profiles its blocks
    BLOCK_REAL(homotopyLambda, 0, 1),
    BLOCK_REAL(previousLambda, 0, 1),
    BLOCK_REAL(homotopyStep, 0, 1),
    RING_POINT(tail),
    RING_POINT(cursor),
    RING_POINT(head),
};

#undef BLOCK_INT
#undef BLOCK_REAL
#undef RING_POINT

// The extremes of an int32 and a large index; for a real, beyond its range
// either way, far beyond it, and NaN.
const int64_t kLargeIndex = 1 << 20;
const std::vector<double> kBlockIntValues = {INT_MAX, INT_MIN, -1, kLargeIndex};
const std::vector<double> kBlockRealValues = {-1, 2, 1e300, kNaN};

// The values a word is tried at: the extremes, then for a word with a range
// the last value accepted and the first refused at each of its ends (where
// an int32 holds it), so that a bound off by one is caught.
std::vector<double> blockWordValues(const BlockWord &word, double most) {
    std::vector<double> values = word.real ? kBlockRealValues : kBlockIntValues;
    if (word.holds == Holds::Wraps) return values;
    const double below = word.real ? std::nextafter(word.least, -HUGE_VAL) : word.least - 1;
    const double above = word.real ? std::nextafter(most, HUGE_VAL) : most + 1;
    for (double value : {below, word.least, most, above})
        if (word.real || (value >= INT_MIN && value <= INT_MAX)) values.push_back(value);
    return values;
}

// The phases the image is saved in: where each word is counted next (the
// initialisation count at fmi2ExitInitializationMode, the passes and events
// at the first event, the ring's points at the next step).
struct BlockWordParam {
    const char *unit;
    fmi2Type type;
    SavedAt at;
};

void PrintTo(const BlockWordParam &k, std::ostream *os) {
    *os << k.unit << (k.type == fmi2CoSimulation ? " CS " : " ME ") << static_cast<int>(k.at);
}

// What a host does with a restored state: out of initialisation mode where
// it was saved in it, then a Co-Simulation step over an event, or a Model
// Exchange step and an event. The number of calls that did not answer
// fmi2OK.
int callsFailedOn(UnitImageRun &run, SavedAt at) {
    const fmi2Component c = run.c;
    int failed = 0;
    const auto call = [&failed](fmi2Status status) { failed += status != fmi2OK; };
    if (at == SavedAt::Initialization) {
        call(run.fmi.fmi2ExitInitializationMode(c));
        if (run.type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            int passes = 0;
            do call(run.fmi.fmi2NewDiscreteStates(c, &info));
            while (info.newDiscreteStatesNeeded && ++passes < 100);
            call(run.fmi.fmi2EnterContinuousTimeMode(c));
        }
    }
    // Vantrel's speed ramp ends at 0.5 s, Korbisan2's heat gain starts
    // at 28,800 s (steps of it are long enough to reach an event of its
    // controller).
    const double t = at == SavedAt::Running ? run.time : 0;
    if (run.type == fmi2CoSimulation) {
        const double h = run.name == "Vantrel" ? 0.05 : 300;
        for (int k = 0; k < 2; ++k) call(run.fmi.fmi2DoStep(c, t + k * h, h, fmi2True));
        return failed;
    }
    std::vector<double> x(run.nx + 1), dx(run.nx + 1);
    call(run.fmi.fmi2GetContinuousStates(c, x.data(), run.nx));
    call(run.fmi.fmi2GetDerivatives(c, dx.data(), run.nx));
    for (size_t i = 0; i < run.nx; ++i) x[i] += 0.001 * dx[i];
    call(run.fmi.fmi2SetTime(c, t + 0.001));
    call(run.fmi.fmi2SetContinuousStates(c, x.data(), run.nx));
    fmi2Boolean enter = fmi2False, terminate = fmi2False;
    call(run.fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate));
    call(run.fmi.fmi2EnterEventMode(c));
    fmi2EventInfo info{};
    int passes = 0;
    do call(run.fmi.fmi2NewDiscreteStates(c, &info));
    while (info.newDiscreteStatesNeeded && ++passes < 100);
    call(run.fmi.fmi2EnterContinuousTimeMode(c));
    call(run.fmi.fmi2GetDerivatives(c, dx.data(), run.nx));
    return failed;
}

class ResealedBlockWord : public ::testing::TestWithParam<BlockWordParam> {};

// Each word at each value: refused, naming the word, exactly where the value
// lies outside the word's range (its ends tried on both sides); else
// restored, and the run goes on, or for the event iteration's pass and limit
// ends as an iteration at its limit does (the sanitizer build runs this
// too: no count overflows, no index reaches out).
TEST_P(ResealedBlockWord, IsRefusedOutsideItsRangeAndRunsOnInside) {
    const BlockWordParam &k = GetParam();
    UnitImageRun run(k.unit, k.type, k.at);
    ASSERT_FALSE(run.image.empty());
    const Places places = placesOf(run.image);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto *block = reinterpret_cast<const ModelData *>(run.image.data() + places.blockBegin);
    ModelData header;
    std::memcpy(&header, block, sizeof header);
    ASSERT_GT(header.dims.nDelays, 0);
    const size_t ring = places.blockBegin + header.offDelayBuffers;
    DelayBuffer firstRing;
    std::memcpy(&firstRing, run.image.data() + ring, sizeof firstRing);
    for (const BlockWord &word : kBlockWords) {
        const size_t at = (word.holds == Holds::RingPoint ? ring : places.blockBegin) + word.offset;
        const double most = word.holds == Holds::RingPoint ? firstRing.Buffersize - 1 : word.most;
        for (double value : blockWordValues(word, most)) {
            SCOPED_TRACE(std::string(word.refusedAs) + std::to_string(value));
            const bool refused = word.holds != Holds::Wraps && !(value >= word.least && value <= most);
            Bytes image = run.image;
            if (word.real)
                putDouble(image, at, value);
            else
                putInt(image, at, static_cast<int32_t>(value));
            resealImage(image, run.guid.c_str());
            run.host.clear();
            fmi2FMUstate state = nullptr;
            const fmi2Status status = run.fmi.fmi2DeSerializeFMUstate(run.c, image.data(), image.size(), &state);
            if (refused) {
                EXPECT_EQ(status, fmi2Error);
                EXPECT_TRUE(run.host.containsAll(
                    fmi2Error, {std::string("fmi2DeSerializeFMUstate: image refused: ") + word.refusedAs}))
                    << run.host.dump();
                continue;
            }
            EXPECT_EQ(status, fmi2OK) << run.host.dump();
            if (status != fmi2OK) continue;
            EXPECT_EQ(run.fmi.fmi2SetFMUstate(run.c, state), fmi2OK) << run.host.dump();
            // Every call answers fmi2OK; an event iteration that cannot go
            // on (a pass past the limit where the image's phase continues
            // the iteration, a limit below the first pass) ends the run as
            // one that reaches the limit does.
            if (callsFailedOn(run, k.at) > 0) {
                EXPECT_EQ(word.holds, Holds::IterationRange) << run.host.dump();
                EXPECT_TRUE(run.host.containsAll(fmi2OK, {"ERROR: Finding consistent restart conditions failed"}))
                    << run.host.dump();
            }
            EXPECT_EQ(run.fmi.fmi2FreeFMUstate(run.c, &state), fmi2OK);
            ASSERT_EQ(run.fmi.fmi2SetFMUstate(run.c, run.saved), fmi2OK) << run.host.dump();
        }
    }
}

// Both units in both interface types, saved in initialisation mode and just
// out of it; Vantrel's Co-Simulation also on its way, before an event.
const BlockWordParam kBlockWordParams[] = {
    {"Vantrel", fmi2CoSimulation, SavedAt::Initialization}, {"Vantrel", fmi2ModelExchange, SavedAt::Initialization},
    {"Korbisan2", fmi2CoSimulation, SavedAt::Initialization}, {"Korbisan2", fmi2ModelExchange, SavedAt::Initialization},
    {"Vantrel", fmi2CoSimulation, SavedAt::Start},          {"Vantrel", fmi2ModelExchange, SavedAt::Start},
    {"Korbisan2", fmi2CoSimulation, SavedAt::Start},        {"Korbisan2", fmi2ModelExchange, SavedAt::Start},
    {"Vantrel", fmi2CoSimulation, SavedAt::Running},
};

std::string blockWordName(const ::testing::TestParamInfo<BlockWordParam> &info) {
    static const char *const at[] = {"Initialization", "Start", "Running"};
    return std::string(info.param.unit) + (info.param.type == fmi2CoSimulation ? "CS_" : "ME_") +
           at[static_cast<int>(info.param.at)];
}

INSTANTIATE_TEST_SUITE_P(CountsAndIndices, ResealedBlockWord, ::testing::ValuesIn(kBlockWordParams), blockWordName);

INSTANTIATE_TEST_SUITE_P(EveryFieldClass, ResealedEdit, ::testing::ValuesIn(kSweep), [](const auto &info) {
    return std::string(info.param.unit) + (info.param.type == fmi2CoSimulation ? "CS_" : "ME_") + info.param.edit.name;
});

}  // namespace
