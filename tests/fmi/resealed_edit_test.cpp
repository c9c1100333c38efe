// Images edited and sealed again, as a host that means to change a state
// would: whatever a field of any class holds (sizes and counts of the
// serialised state, table handles, settings words, phase codes, NaN and
// infinities, extreme values, denormals, -0.0), the unit answers fmi2Error
// or restores a state it steps on, and never crashes or reaches outside its
// memory (the sanitizer build runs these too). After each edit the instance
// takes its own state back and runs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "image_delay_lines.h"
#include "modeldata/model_data.h"
#include "unit_image_run.h"
#include "vex/value_reference.h"

namespace {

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

// An edit, and where the image check has a rule for the field it changes
// (a delay line's record and points), what the rule makes of it: refused
// with that reason, or restored (""). Without one the edit is counted only.
struct NamedEdit {
    std::string name;
    Edit edit;
    std::optional<std::string> refusal = std::nullopt;
};
using Edits = std::vector<NamedEdit>;

// `count` places spread evenly over `n` elements of `size` bytes from `begin`.
std::vector<size_t> spread(size_t begin, size_t n, size_t size, size_t count) {
    std::vector<size_t> at;
    if (n == 0) return at;
    for (size_t k = 0; k < count && k < n; ++k) at.push_back(begin + size * (k * n / std::min(count, n)));
    return at;
}

void realsAt(const std::vector<size_t> &places, Edits &edits) {
    for (size_t at : places)
        for (double v : kRealValues)
            edits.push_back({"byte " + std::to_string(at) + " = " + std::to_string(v),
                             [at, v](Bytes &b) { putDouble(b, at, v); }});
}

void intsAt(const std::vector<size_t> &places, const std::vector<int64_t> &values, Edits &edits) {
    for (size_t at : places)
        for (int64_t v : values)
            edits.push_back({"int at byte " + std::to_string(at) + " = " + std::to_string(v),
                             [at, v](Bytes &b) { putInt(b, at, static_cast<int32_t>(v)); }});
}

// A length word: 0, one more, one less, the largest and more than a text holds.
void lengthsAt(const std::vector<size_t> &places, Edits &edits) {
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

// ---- the delay lines -------------------------------------------------------------

// The most points a delay line keeps (DelayLineMostPoints of the runtime).
constexpr int64_t kMostPoints = 1 << 20;

const std::string kRefused = "fmi2DeSerializeFMUstate: image refused: ";
const std::string kCountRefusal =
    "a delay buffer's point count lies outside 1..1048576 (the points a delay line keeps)";
const std::string kEndsRefusal = "a delay buffer's tail and head are not its first and last point";
const std::string kCursorRefusal = "a delay buffer's cursor lies outside its points";
const std::string kPointsRefusal = "the delay lines' points are not as many as their records say";
const std::string kTimeRefusal = "a delay buffer time is not a finite number";
const std::string kValueRefusal = "a delay buffer value is not a number between -1e60 and 1e60";

// Line `k` of an image laid out again with `count` points (0 up to more than
// a line keeps), its record saying so. Fewer keep its oldest point, which
// every read reaches back to, and its newest; more put older points before
// its oldest, a second apart, with its value. The cursor stays at its point
// where that point stays, else at the oldest point kept before it.
void relayLine(Bytes &image, const Places &p, size_t k, int64_t count) {
    std::vector<ImageDelayLine> lines = delayLinesOf(image, p);
    ASSERT_LT(k, lines.size());
    ImageDelayLine &line = lines[k];
    const auto n = static_cast<int64_t>(line.times.size());
    std::vector<double> times, values;
    int64_t cursor = line.record.cursor;
    if (count >= n) {
        const int64_t more = count - n;
        for (int64_t i = 0; i < more; ++i) {
            times.push_back(line.times[0] - static_cast<double>(more - i));
            values.push_back(line.values[0]);
        }
        times.insert(times.end(), line.times.begin(), line.times.end());
        values.insert(values.end(), line.values.begin(), line.values.end());
        cursor += more;
    } else if (count > 0) {
        const int64_t firstNewest = n - (count - 1);
        times.push_back(line.times[0]);
        values.push_back(line.values[0]);
        times.insert(times.end(), line.times.begin() + firstNewest, line.times.end());
        values.insert(values.end(), line.values.begin() + firstNewest, line.values.end());
        cursor = cursor >= firstNewest ? cursor - firstNewest + 1 : 0;
    } else {
        cursor = 0;
    }
    line.times = times;
    line.values = values;
    line.record.Buffersize = static_cast<int32_t>(count);
    line.record.tail = 0;
    line.record.head = static_cast<int32_t>(count - 1);
    line.record.cursor = static_cast<int32_t>(cursor);
    putDelayLines(image, p, lines);
}

// Each delay line's record and points, edited one at a time, each with what
// the image check makes of it. The points a delay reads: the first and the
// last of each line's run of times and of values (a check that stops one
// short of a run's end lets the last one through), at values a run never
// holds, at the ends of their range and beyond it; where the check lets them
// through (finite times, values up to 1e60 in size, any finite delay), they
// reach the delay's look-up and its interpolation. The record: the line's
// count of points from none to more than a line keeps, laid out with as
// many points, and against points that are one more or one less; its tail
// and head, which are its first and last point; its cursor at its ends and
// beyond them. The line's delays.
void lineEdits(const Bytes &image, const Places &p, Edits &edits) {
    const std::vector<ImageDelayLine> lines = delayLinesOf(image, p);
    ASSERT_FALSE(lines.empty());
    for (size_t k = 0; k < lines.size(); ++k) {
        const ImageDelayLine &line = lines[k];
        const size_t n = line.times.size();
        ASSERT_GT(n, 0u);
        const size_t times = delayPointsAt(lines, p, k), values = times + 8 * n;
        const size_t oldest = 0, newest = 8 * (n - 1);
        const std::string name = "line " + std::to_string(k) + " ";
        const auto add = [&](const std::string &what, Edit edit, const std::string &refusal) {
            edits.push_back({name + what, std::move(edit), refusal});
        };
        const auto put = [&](const std::string &what, size_t at, const std::vector<double> &vs, bool time) {
            for (double v : vs) {
                const bool refused = time ? !std::isfinite(v) : !(std::fabs(v) <= 1e60);
                add(what + " = " + std::to_string(v), [at, v](Bytes &b) { putDouble(b, at, v); },
                    refused ? (time ? kTimeRefusal : kValueRefusal) : "");
            }
        };
        put("newest time", times + newest,
            {kNaN, kInf, -kInf, 1e300, -1e300, 1e-300, -1e-300, 0, line.times[0] - 1}, true);
        put("oldest time", times + oldest, {kNaN, -kInf, 1e300, -1e300, 1e-300}, true);
        put("newest value", values + newest,
            {kNaN, kInf, -kInf, 1e300, -1e300, 1e59, -1e59, 1e60, std::nextafter(1e60, kInf), -1e60}, false);
        put("oldest value", values + oldest,
            {kNaN, kInf, -kInf, 1e300, -1e300, 1e59, -1e59, std::nextafter(-1e60, -kInf)}, false);
        auto record = [&](const std::string &what, std::function<void(DelayBuffer &)> change,
                          const std::string &refusal) {
            const size_t at = line.recordAt;
            add(what,
                [at, change](Bytes &b) {
                    DelayBuffer r = delayRecordOf(b, at);
                    change(r);
                    putDelayRecord(b, at, r);
                },
                refusal);
        };
        record("lastDelay = 1e300", [](DelayBuffer &r) { r.lastDelay = 1e300; }, "");
        record("lastDelay = 1e-300", [](DelayBuffer &r) { r.lastDelay = 1e-300; }, "");
        record("lastDelay = -1e300", [](DelayBuffer &r) { r.lastDelay = -1e300; }, "");
        record("maxDelay = 1e300", [](DelayBuffer &r) { r.maxDelay = 1e300; }, "");
        record("maxDelay = 1e-300", [](DelayBuffer &r) { r.maxDelay = 1e-300; }, "");
        // The count, with as many points.
        for (int64_t count : {int64_t{0}, int64_t{1}})
            add("laid out with " + std::to_string(count) + " points",
                [p, k, count](Bytes &b) { relayLine(b, p, k, count); }, count == 0 ? kCountRefusal : "");
        // More than a line keeps, the record otherwise whole: refused before
        // its points are counted.
        record("count one more than a line keeps",
               [](DelayBuffer &r) {
                   r.Buffersize = kMostPoints + 1;
                   r.head = kMostPoints;
               },
               kCountRefusal);
        // A count the points do not match.
        record("count one more than its points",
               [](DelayBuffer &r) {
                   ++r.Buffersize;
                   ++r.head;
               },
               kPointsRefusal);
        if (n > 1)
            record("count one less than its points",
                   [](DelayBuffer &r) {
                       --r.Buffersize;
                       --r.head;
                       r.cursor = std::min(r.cursor, r.head);
                   },
                   kPointsRefusal);
        add("one point more than its count",
            [p, k](Bytes &b) {
                std::vector<ImageDelayLine> all = delayLinesOf(b, p);
                all[k].times.push_back(all[k].times.back() + 1);
                all[k].values.push_back(all[k].values.back());
                putDelayLines(b, p, all);
            },
            kPointsRefusal);
        // Its ends and cursor.
        record("tail = 1", [](DelayBuffer &r) { r.tail = 1; }, kEndsRefusal);
        record("tail = -1", [](DelayBuffer &r) { r.tail = -1; }, kEndsRefusal);
        record("head one past its last point", [](DelayBuffer &r) { ++r.head; }, kEndsRefusal);
        record("head one before its last point", [](DelayBuffer &r) { --r.head; }, kEndsRefusal);
        record("cursor at its oldest point", [](DelayBuffer &r) { r.cursor = 0; }, "");
        record("cursor at its newest point", [](DelayBuffer &r) { r.cursor = r.head; }, "");
        record("cursor one past its newest point", [](DelayBuffer &r) { r.cursor = r.head + 1; }, kCursorRefusal);
        record("cursor = -1", [](DelayBuffer &r) { r.cursor = -1; }, kCursorRefusal);
    }
}

enum class FieldClass {
    Counts,          // the '#' counts of the arrays and texts, and the delay lines' points' size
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
    DelayRings,      // each line's record and the points a delay reads (lineEdits)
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

Edits editsOf(FieldClass field, UnitImageRun &run, const Places &p) {
    Edits edits;
    switch (field) {
    case FieldClass::Counts: {
        std::vector<size_t> counts = p.counts;
        counts.push_back(p.pointsSize);
        lengthsAt(counts, edits);
        break;
    }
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
    case FieldClass::DelayValues:
        realsAt(spread(p.pointsBegin, (p.pointsEnd - p.pointsBegin) / 8, 8, 32), edits);
        break;
    case FieldClass::DelayRings: lineEdits(run.image, p, edits); break;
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
    for (const NamedEdit &e : edits) {
        SCOPED_TRACE(e.name);
        run.host.clear();
        Bytes image = run.image;
        e.edit(image);
        resealImage(image, run.guid.c_str());
        fmi2FMUstate state = nullptr;
        const fmi2Status status = run.fmi.fmi2DeSerializeFMUstate(run.c, image.data(), image.size(), &state);
        ASSERT_TRUE(status == fmi2OK || status == fmi2Error) << status;
        if (e.refusal.has_value()) {
            EXPECT_EQ(status, e.refusal->empty() ? fmi2OK : fmi2Error) << run.host.dump();
            if (!e.refusal->empty()) {
                EXPECT_TRUE(run.host.has(kRefused + *e.refusal, fmi2Error)) << run.host.dump();
            }
        }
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

// Vantrel has no table objects, so no handles, and its one delay line never
// starts: it holds one point, so its image carries two numbers of delay
// contents. Korbisan2's CS image holds 19 points in its six lines (38
// numbers, 15 of the 32 places edited are times, which are refused only when
// not finite, and 17 values). The delay lines are edited in Korbisan2's Model
// Exchange, where a delayed jump is an event: 50 edits of each line, 27
// refused and 23 restored, and one more refused (a count one less than its
// points) for each of the four lines that hold more than one point.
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
    {"Vantrel", CS, kDelayValues, 10, 10},    {"Vantrel", ME, kDelayValues, 10, 10},
    {"Korbisan2", CS, kDelayValues, 156, 164}, {"Korbisan2", ME, kDelayRings, 166, 138},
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
// LineWord: a word of a delay line's record, which says where the line's
// points lie among those the image carries for it; a bound `atHead` is
// counted from the line's last point.
// PointCount: the line's count of points, laid out with as many points
// (relayLine) where a line can hold them, else set alone.
// A delay line's words are those of the line that holds the most points.
enum class Holds { Range, IterationRange, Wraps, LineWord, PointCount };
struct BlockWord {
    const char *refusedAs;   // the start of its refusal
    size_t offset;           // in ModelData; in a DelayBuffer for a line's word
    bool real;
    Holds holds;
    double least = 0, most = 0;   // Range, IterationRange, LineWord, PointCount
    bool leastAtHead = false, mostAtHead = false;
};

#define BLOCK_INT(field, holds, least, most) \
    BlockWord { "the model block's " #field " lies outside ", offsetof(ModelData, field), false, holds, least, most }
#define BLOCK_REAL(field, least, most)                                                                 \
    BlockWord {                                                                                        \
        "the model block's " #field " lies outside ", offsetof(ModelData, field), true, Holds::Range, least, \
            most                                                                                       \
    }
#define LINE_WORD(field, least, leastAtHead, most, mostAtHead, refusal)                                       \
    BlockWord {                                                                                             \
        refusal, offsetof(DelayBuffer, field), false, Holds::LineWord, least, most, leastAtHead, mostAtHead \
    }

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
    BlockWord{"a delay buffer's point count lies outside 1..1048576 (the points a delay line keeps)",
              offsetof(DelayBuffer, Buffersize), false, Holds::PointCount, 1, kMostPoints},
    LINE_WORD(tail, 0, false, 0, false, "a delay buffer's tail and head are not its first and last point"),
    LINE_WORD(head, 0, true, 0, true, "a delay buffer's tail and head are not its first and last point"),
    LINE_WORD(cursor, 0, false, 0, true, "a delay buffer's cursor lies outside its points"),
    // How far the line's merging got: up to one past its newest point.
    LINE_WORD(compactedEnd, 0, false, 1, true, "a delay buffer's compactedEnd lies outside 0..its point count"),
    // None, a merge or a thinning under way.
    LINE_WORD(compacting, 0, false, 2, false, "a delay buffer's compacting is not 0, 1 or 2"),
};

#undef BLOCK_INT
#undef BLOCK_REAL
#undef LINE_WORD

// The extremes of an int32 and a large index; for a real, beyond its range
// either way, far beyond it, and NaN.
const int64_t kLargeIndex = 1 << 20;
const std::vector<double> kBlockIntValues = {INT_MAX, INT_MIN, -1, kLargeIndex};
const std::vector<double> kBlockRealValues = {-1, 2, 1e300, kNaN};

// The values a word is tried at: the extremes, then for a word with a range
// the last value accepted and the first refused at each of its ends (where
// an int32 holds it), so that a bound off by one is caught.
std::vector<double> blockWordValues(const BlockWord &word, double least, double most) {
    std::vector<double> values = word.real ? kBlockRealValues : kBlockIntValues;
    if (word.holds == Holds::Wraps) return values;
    const double below = word.real ? std::nextafter(least, -HUGE_VAL) : least - 1;
    const double above = word.real ? std::nextafter(most, HUGE_VAL) : most + 1;
    for (double value : {below, least, most, above})
        if ((word.real || (value >= INT_MIN && value <= INT_MAX)) &&
            std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
    return values;
}

// The phases the image is saved in: where each word is counted next (the
// initialisation count at fmi2ExitInitializationMode, the passes and events
// at the first event, the lines' points at the next step).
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
    // The line words are those of the line that holds the most points.
    const std::vector<ImageDelayLine> lines = delayLinesOf(run.image, places);
    ASSERT_FALSE(lines.empty());
    size_t line = 0;
    for (size_t j = 1; j < lines.size(); ++j)
        if (lines[j].times.size() > lines[line].times.size()) line = j;
    const DelayBuffer &record = lines[line].record;
    for (const BlockWord &word : kBlockWords) {
        const bool ofLine = word.holds == Holds::LineWord || word.holds == Holds::PointCount;
        const size_t at = (ofLine ? lines[line].recordAt : places.blockBegin) + word.offset;
        const double least = word.least + (word.leastAtHead ? record.head : 0);
        const double most = word.most + (word.mostAtHead ? record.head : 0);
        for (double value : blockWordValues(word, least, most)) {
            SCOPED_TRACE(std::string(word.refusedAs) + std::to_string(value));
            const bool refused = word.holds != Holds::Wraps && !(value >= least && value <= most);
            Bytes image = run.image;
            // A count a line can hold comes with as many points; beyond, the
            // count is refused before the points are counted.
            if (word.holds == Holds::PointCount && value >= 0 && value <= kMostPoints)
                relayLine(image, places, line, static_cast<int64_t>(value));
            else if (word.real)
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
