// ModelData blocks as values: copying one block's values over another that
// keeps its own pointers, clearing the pointers of a copy that leaves the
// process, and checking a block that came from outside.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fmi/fmu_state.h"
#include "fmi/fmu_state_fields.h"
#include "solvers/delay_buffers.h"

namespace {

// The pointers and per-instance words a block keeps when values arrive.
struct KeptWords {
    double *duser;
    int32_t *iuser;
    double *jac[4];
    int32_t jacN[3];
    int64_t jacL[3];
    int32_t jacI;
    int32_t jacFlag;
    char resourcesDirectory[RESOURCES_DIRECTORY_SIZE];
};

void keep(KeptWords &kept, const ModelData *md) {
    kept.duser = md->duser;
    kept.iuser = md->iuser;
    kept.jac[0] = md->jacA;
    kept.jac[1] = md->jacB;
    kept.jac[2] = md->jacC;
    kept.jac[3] = md->jacD;
    std::memcpy(kept.jacN, md->jacN, sizeof kept.jacN);
    std::memcpy(kept.jacL, md->jacL, sizeof kept.jacL);
    kept.jacI = md->jacI;
    kept.jacFlag = md->jacFlag;
    std::memcpy(kept.resourcesDirectory, md->resourcesDirectory, sizeof kept.resourcesDirectory);
}

void putBack(const KeptWords &kept, ModelData *md) {
    md->duser = kept.duser;
    md->iuser = kept.iuser;
    md->jacA = kept.jac[0];
    md->jacB = kept.jac[1];
    md->jacC = kept.jac[2];
    md->jacD = kept.jac[3];
    std::memcpy(md->jacN, kept.jacN, sizeof kept.jacN);
    std::memcpy(md->jacL, kept.jacL, sizeof kept.jacL);
    md->jacI = kept.jacI;
    md->jacFlag = kept.jacFlag;
    std::memcpy(md->resourcesDirectory, kept.resourcesDirectory, sizeof kept.resourcesDirectory);
}

int32_t count(int32_t n) { return n > 0 ? n : 0; }

// The layout part of the header: sizes and offsets of the model's areas.
bool sameLayout(const ModelData *a, const ModelData *b) {
    return std::memcmp(&a->dims, &b->dims, sizeof a->dims) == 0 && a->totalSize == b->totalSize &&
           std::memcmp(&a->offDelayBuffers, &b->offDelayBuffers,
                       reinterpret_cast<const char *>(&a->offRestoreSaved + 1) -
                           reinterpret_cast<const char *>(&a->offDelayBuffers)) == 0;
}

// The numbers of a delay buffer that an image brings, with their rules; the
// storage pointers are the destination's own, and the size and indices are
// checked against the buffer. A word added to DelayBuffer stops the build
// here until it is placed.
struct DelayWord {
    size_t offset;
    FieldRule rule;
    const char *refusal;
};
const DelayWord kDelayWords[] = {
    {offsetof(DelayBuffer, lastDelay), FieldRule::Finite, "a delay buffer's lastDelay is not a finite number"},
    {offsetof(DelayBuffer, maxDelay), FieldRule::FiniteNotNegative,
     "a delay buffer's maxDelay is not a finite number >= 0"},
};

// A word of the block that the runtime counts with (adds to) or indexes by,
// and the values a run holds in it: from `least` to what `most` says (a
// bound of its own, or the size of the area it indexes), or any value where
// the runtime wraps the count. Out of range, a count overflows a signed
// integer at its next step and an index reaches outside its area.
struct CountedWord {
    const char *name;
    size_t offset;                         // in ModelData; in DelayBuffer for a line's indices
    FieldType type;
    double least;                          // unused where the runtime wraps it
    double (*most)(const ModelData *md);   // null: the runtime wraps it
    const char *why;
};

#define UP_TO(bound) [](const ModelData *) { return static_cast<double>(bound); }
#define BLOCK_WORD(field, type, least, most, why) \
    CountedWord { #field, offsetof(ModelData, field), FieldType::type, least, most, why }

const CountedWord kCountedWords[] = {
    BLOCK_WORD(eventIterationPass, Int32, 0, UP_TO(1000),
               "counted at every pass and taken modulo 11; a run stops at the iteration limit"),
    BLOCK_WORD(eventIterationLimit, Int32, 0, UP_TO(EVENT_ITERATION_LIMIT), "the pass count is compared with it"),
    BLOCK_WORD(eventCount, Int32, 0, nullptr, "a statistic, counted at every event pass"),
    BLOCK_WORD(initCallCount, Int32, 0, nullptr,
               "counted at every initialisation call, and only compared for equality (with lastHomotopyStart and "
               "the model's marks of the systems an initialisation solved)"),
    BLOCK_WORD(lastParameterChangeCount, Int32, 0, UP_TO(INT32_MAX),
               "compared with IUSER[PARAMETER_CHANGES], which is never negative"),
    BLOCK_WORD(blockProfilingCount, Int32, 0,
               [](const ModelData *md) { return static_cast<double>(md->dims.nBlockProfiling); },
               "the number of profiling entries read"),
    BLOCK_WORD(homotopyLambda, Double, 0, UP_TO(1), "the homotopy's parameter, the step added to it"),
    BLOCK_WORD(previousLambda, Double, 0, UP_TO(1), "the homotopy's last good parameter"),
    BLOCK_WORD(homotopyStep, Double, 0, UP_TO(1), "added to the parameter, halved and doubled"),
};

#undef UP_TO
#undef BLOCK_WORD

static_assert(sizeof(DelayBuffer) == sizeof(double *) + 2 * sizeof(double) + 6 * sizeof(int32_t),
              "DelayBuffer has a word that the image check does not know: add it to kDelayWords or to the "
              "check of the points an image carries (delayLineFault)");

// "<owner><name> lies outside <least>..<most> (<why>)" when the word at `base` +
// its offset is out of its row's range; "" when it is in range or wraps.
std::string countedWordFault(const CountedWord &word, const ModelData *md, const void *base, const char *owner) {
    if (word.most == nullptr) return "";
    const char *at = static_cast<const char *>(base) + word.offset;
    double value;
    if (word.type == FieldType::Int32) {
        int32_t i;
        std::memcpy(&i, at, sizeof i);
        value = i;
    } else {
        std::memcpy(&value, at, sizeof value);
    }
    const double most = word.most(md);
    if (value >= word.least && value <= most) return "";
    char range[64];
    std::snprintf(range, sizeof range, "%.17g..%.17g", word.least, most);
    return std::string(owner) + word.name + " lies outside " + range + " (" + word.why + ")";
}

bool isFlag(int32_t value) { return value == 0 || value == 1; }

// A delay line's record in an image says how many points the image carries
// for it, as a line that holds exactly them, oldest first: one at the least
// (a line holds its start point from the beginning) and no more than a
// line keeps; the look-up cursor lies among them, and the end of what the
// line merged no further than one past them. Beyond them a line's reads,
// copies and merges would leave its storage.
std::string delayLineFault(const DelayBuffer &b) {
    if (b.Buffersize < 1 || b.Buffersize > DelayLineMostPoints)
        return "a delay buffer's point count lies outside 1.." + std::to_string(DelayLineMostPoints) +
               " (the points a delay line keeps)";
    if (b.tail != 0 || b.head != b.Buffersize - 1)
        return "a delay buffer's tail and head are not its first and last point";
    if (b.cursor < 0 || b.cursor > b.head) return "a delay buffer's cursor lies outside its points";
    // How far the merging got: a point among them, or one past the newest.
    if (b.compactedEnd < 0 || b.compactedEnd > b.Buffersize)
        return "a delay buffer's compactedEnd lies outside 0..its point count";
    if (b.compacting < 0 || b.compacting > 2) return "a delay buffer's compacting is not 0, 1 or 2";
    return "";
}
bool finiteNotNegative(double value) { return std::isfinite(value) && value >= 0; }

// The block's own words against what a running instance holds in them:
// each one here, out of range, makes a run hang or compute something else.
std::string modelWordFault(ModelData *md) {
    const int32_t phase = md->eventPhase;
    if (phase < EVENT_PHASE_SUPPRESS || phase > EVENT_PHASE_SET_VALUES || phase == 1)
        return "the model block's eventPhase is not an event phase";
    if (md->busy != 0) return "the model block's busy flag is set (a state is never saved inside a model call)";
    if (!std::isfinite(md->time)) return "the model block's time is not a finite number";
    if (!std::isfinite(md->startTime)) return "the model block's startTime is not a finite number";
    for (const CountedWord &word : kCountedWords) {
        std::string fault = countedWordFault(word, md, md, "the model block's ");
        if (!fault.empty()) return fault;
    }
    if (!finiteNotNegative(md->eventEpsilon)) return "the model block's eventEpsilon is not a finite number >= 0";
    if (!finiteNotNegative(md->nonlinearTolerance))
        return "the model block's nonlinearTolerance is not a finite number >= 0";
    if (!isFlag(md->homotopyActive)) return "the model block's homotopyActive is not 0 or 1";
    if (!isFlag(md->initializing)) return "the model block's initializing is not 0 or 1";
    if (!isFlag(md->eventEvaluation)) return "the model block's eventEvaluation is not 0 or 1";
    if (!isFlag(md->blockActive)) return "the model block's blockActive is not 0 or 1";
    if (!isFlag(md->restoreValid)) return "the model block's restoreValid is not 0 or 1";
    if (!isFlag(md->inlineIntegration)) return "the model block's inlineIntegration is not 0 or 1";
    for (int32_t k = 0; k < count(md->dims.nDelays); ++k)
        for (const DelayWord &word : kDelayWords)
            if (fieldBreach(word.rule, FieldType::Double,
                            reinterpret_cast<const char *>(&mdDelayBuffers(md)[k]) + word.offset) != nullptr)
                return word.refusal;
    return "";
}

}  // namespace

void copyModelDataValues(ModelData *to, const ModelData *from) {
    if (to == from) return;
    // Nothing here allocates: a restore calls it once nothing may fail any
    // more. The areas of the destination's delay buffers, external objects
    // and profiling entries are left out of the block copy and taken over
    // element by element, keeping what points somewhere.
    KeptWords kept;
    keep(kept, to);
    const int32_t delays = count(to->dims.nDelays);
    const int32_t objects = count(to->dims.nExternalObjects);
    const int32_t profiles = count(to->dims.nBlockProfiling);
    auto *base = reinterpret_cast<char *>(to);
    const auto *source = reinterpret_cast<const char *>(from);
    struct Area {
        size_t begin, end;
    } areas[3] = {
        {static_cast<size_t>(reinterpret_cast<char *>(mdDelayBuffers(to)) - base), 0},
        {static_cast<size_t>(reinterpret_cast<char *>(mdExternalObjects(to)) - base), 0},
        {static_cast<size_t>(reinterpret_cast<char *>(mdBlockProfiling(to)) - base), 0},
    };
    areas[0].end = areas[0].begin + static_cast<size_t>(delays) * sizeof(DelayBuffer);
    areas[1].end = areas[1].begin + static_cast<size_t>(objects) * sizeof(ExternalObjectSlot);
    areas[2].end = areas[2].begin + static_cast<size_t>(profiles) * sizeof(BlockProfilingEntry);
    std::sort(std::begin(areas), std::end(areas), [](const Area &a, const Area &b) { return a.begin < b.begin; });
    const size_t total = to->totalSize;
    size_t at = 0;
    for (const Area &area : areas) {
        if (area.begin > at) std::memcpy(base + at, source + at, std::min(area.begin, total) - at);
        at = std::max(at, area.end);
    }
    if (at < total) std::memcpy(base + at, source + at, total - at);

    putBack(kept, to);
    // The delay buffers' records go with their points (delayCopy, or the
    // image's points), which lie elsewhere in the destination's line.
    BlockProfilingEntry *toProfiles = mdBlockProfiling(to);
    const BlockProfilingEntry *fromProfiles = mdBlockProfiling(const_cast<ModelData *>(from));
    for (int32_t k = 0; k < profiles; ++k) {
        BlockProfilingEntry entry = fromProfiles[k];
        entry.name = toProfiles[k].name;
        toProfiles[k] = entry;
    }
}

void clearModelDataPointers(ModelData *block) {
    block->duser = nullptr;
    block->iuser = nullptr;
    block->jacA = block->jacB = block->jacC = block->jacD = nullptr;
    for (int32_t k = 0; k < count(block->dims.nDelays); ++k) mdDelayBuffers(block)[k].line = nullptr;
    for (int32_t k = 0; k < count(block->dims.nExternalObjects); ++k) mdExternalObjects(block)[k] = ExternalObjectSlot{};
    for (int32_t k = 0; k < count(block->dims.nBlockProfiling); ++k) mdBlockProfiling(block)[k].name = nullptr;
    std::memset(block->resourcesDirectory, 0, sizeof block->resourcesDirectory);
}

std::string modelDataLayoutFault(const ModelData *block, size_t size) {
    const ModelData *unit = modelDataTemplate();
    if (size != unit->totalSize) return "the model block has another size than this unit's";
    if (!sameLayout(block, unit)) return "the model block has another layout than this unit's";
    return "";
}

std::string modelDataImageFault(const ModelData *block, size_t size) {
    const std::string layoutFault = modelDataLayoutFault(block, size);
    if (!layoutFault.empty()) return layoutFault;
    auto *md = const_cast<ModelData *>(block);
    for (int32_t k = 0; k < count(md->dims.nDelays); ++k) {
        std::string fault = delayLineFault(mdDelayBuffers(md)[k]);
        if (!fault.empty()) return fault;
    }
    std::string fault = modelWordFault(md);
    if (!fault.empty()) return fault;
    for (int32_t k = 0; k < count(md->dims.nStringVariables); ++k)
        if (std::memchr(mdStringBuffer(md, k), '\0', STRING_VARIABLE_SIZE) == nullptr)
            return "a string variable is not terminated";
    return "";
}
