// The blocks of delay lines: made, grown, shared, copied before a write to
// a shared one, and given back.
#include "solvers/delay_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

size_t blockBytes(int32_t capacity) { return sizeof(DelayBlock) + static_cast<size_t>(capacity) * sizeof(DelayPoint); }

DelayBlock *newBlock(int32_t capacity) {
    void *memory = std::malloc(blockBytes(capacity));
    if (!memory) return nullptr;
    auto *block = static_cast<DelayBlock *>(memory);
    block->owners = 1;
    block->capacity = capacity;
    return block;
}

// Lets a block go: the last owner frees it, or keeps it as its line's spare
// where the line has none and it is a whole block (`line` null: never kept).
void letGo(DelayLine *line, DelayBlock *block) {
    if (--block->owners != 0) return;
    if (line != nullptr && line->spare == nullptr && block->capacity == kDelayBlockPoints) {
        block->owners = 1;
        line->spare = block;
        return;
    }
    std::free(block);
}

// A whole block for the line's next one: its spare, or a new one.
DelayBlock *takeBlock(DelayLine *line) {
    if (DelayBlock *spare = line->spare) {
        line->spare = nullptr;
        return spare;
    }
    return newBlock(kDelayBlockPoints);
}

// ---- sealed records -------------------------------------------------------------------

// A record of `count` of `from`'s blocks from `begin`, each gaining it as an
// owner; null when memory runs out.
DelaySealed *newSealed(const DelaySealed *from, int32_t begin, int32_t count) {
    auto *sealed = static_cast<DelaySealed *>(std::malloc(sizeof(DelaySealed)));
    if (!sealed) return nullptr;
    sealed->owners = 1;
    sealed->count = count;
    for (int32_t j = 0; j < count; ++j) {
        sealed->blocks[j] = from->blocks[begin + j];
        ++sealed->blocks[j]->owners;
    }
    return sealed;
}

// The line lets its sealed record go; the record's last holder lets its
// blocks go (a whole one kept as `keeper`'s spare, when not null).
void releaseSealed(DelayLine *line, DelayLine *keeper) {
    DelaySealed *sealed = line->sealed;
    line->sealed = nullptr;
    line->sealedCount = 0;
    if (!sealed || --sealed->owners != 0) return;
    for (int32_t j = 0; j < sealed->count; ++j) letGo(keeper, sealed->blocks[j]);
    std::free(sealed);
}

// The sealed record the line holds alone cut to its first `count` blocks
// (the others passed to the line or let go); none left at 0.
void cutSealed(DelayLine *line, int32_t count) {
    line->sealed->count = count;
    line->sealedCount = count;
    if (count == 0) {
        std::free(line->sealed);
        line->sealed = nullptr;
    }
}

// The line holds `own` (null: none), of `count` blocks, in place of the
// sealed record it shares.
void replaceSealed(DelayLine *line, DelaySealed *own, int32_t count) {
    releaseSealed(line, line);
    line->sealed = own;
    line->sealedCount = count;
}

// Blocks j and later held by the line itself, its sealed record keeping
// those before. False when memory runs out (nothing changed); never for
// j = 0 or a record the line holds alone.
bool unseal(DelayLine *line, int32_t j) {
    if (j >= line->sealedCount) return true;
    DelaySealed *sealed = line->sealed;
    if (sealed->owners == 1) {
        // The line's alone: the blocks from j pass to the line as they are.
        cutSealed(line, j);
        return true;
    }
    DelaySealed *kept = nullptr;
    if (j > 0 && !(kept = newSealed(sealed, 0, j))) return false;
    for (int32_t k = j; k < line->sealedCount; ++k) ++line->blocks[k]->owners;
    replaceSealed(line, kept, j);
    return true;
}

// Seals the line's blocks before block j, its newest: they pass into its
// sealed record (made its own first where it is shared). Where memory runs
// out they stay the line's own; sealing only saves later work.
void sealBefore(DelayLine *line, int32_t j) {
    if (j <= line->sealedCount) return;
    DelaySealed *sealed = line->sealed;
    if (sealed == nullptr || sealed->owners != 1) {
        DelaySealed *own = newSealed(sealed, 0, line->sealedCount);
        if (!own) return;
        replaceSealed(line, own, line->sealedCount);
        sealed = own;
    }
    for (int32_t k = line->sealedCount; k < j; ++k) sealed->blocks[k] = line->blocks[k];
    sealed->count = j;
    line->sealed = sealed;
    line->sealedCount = j;
}

// Lets the line's `gone` oldest blocks go from its sealed record. False
// where the record does not hold them all or memory runs out (nothing
// changed).
bool dropSealed(DelayLine *line, int32_t gone) {
    DelaySealed *sealed = line->sealed;
    if (gone > line->sealedCount) return false;
    const int32_t rest = line->sealedCount - gone;
    if (sealed->owners == 1) {
        for (int32_t j = 0; j < gone; ++j) letGo(line, sealed->blocks[j]);
        std::memmove(sealed->blocks, sealed->blocks + gone, static_cast<size_t>(rest) * sizeof(DelayBlock *));
        cutSealed(line, rest);
        return true;
    }
    DelaySealed *own = nullptr;
    if (rest > 0 && !(own = newSealed(sealed, gone, rest))) return false;
    replaceSealed(line, own, rest);
    return true;
}

// Blocks holding positions first .. first + count - 1.
int32_t blocksFor(int32_t first, int32_t count) { return count > 0 ? ((first + count - 1) >> kDelayBlockShift) + 1 : 1; }

// The slots of block j that hold points of the line.
void slotsInUse(const DelayBuffer &b, int32_t j, int32_t &begin, int32_t &end) {
    const DelayLine *line = b.line;
    const int32_t last = line->first + b.head;   // the newest point's position
    begin = j == 0 ? line->first : 0;
    end = (last >> kDelayBlockShift) > j ? kDelayBlockPoints : (last & (kDelayBlockPoints - 1)) + 1;
}

// Block j of the line's own, with room for slot `slot`: copied where it is
// shared, grown where it is too small. Null when memory runs out (nothing
// changed). Only the slots in use are copied.
DelayBlock *ownBlock(DelayBuffer &b, int32_t j, int32_t slot) {
    DelayLine *line = b.line;
    DelayBlock *block = line->blocks[j];
    const bool shared = block->owners != 1;
    if (!shared && slot < block->capacity) return block;
    const int32_t capacity = slot < block->capacity ? block->capacity
                                                    : std::min(kDelayBlockPoints, std::max(2 * block->capacity, slot + 1));
    if (!shared) {
        void *grown = std::realloc(block, blockBytes(capacity));
        if (!grown) return nullptr;
        block = static_cast<DelayBlock *>(grown);
        block->capacity = capacity;
        line->blocks[j] = block;
        return block;
    }
    DelayBlock *copy = capacity == kDelayBlockPoints ? takeBlock(line) : newBlock(capacity);
    if (!copy) return nullptr;
    int32_t begin, end;
    slotsInUse(b, j, begin, end);
    end = std::min(end, block->capacity);
    if (end > begin)
        std::memcpy(blockPoints(copy) + begin, blockPoints(block) + begin, static_cast<size_t>(end - begin) * sizeof(DelayPoint));
    line->blocks[j] = copy;
    letGo(line, block);
    return copy;
}

}  // namespace

DelayLine *newDelayLine() {
    auto *line = static_cast<DelayLine *>(std::calloc(1, sizeof(DelayLine)));
    if (!line) return nullptr;
    line->blocks[0] = newBlock(kDelayFirstBlockPoints);
    if (!line->blocks[0]) {
        std::free(line);
        return nullptr;
    }
    line->blockCount = 1;
    blockPoints(line->blocks[0])[0] = DelayPoint{0.0, 0.0};
    return line;
}

DelayLine *newDelayLineFor(int32_t points) {
    auto *line = static_cast<DelayLine *>(std::calloc(1, sizeof(DelayLine)));
    if (!line) return nullptr;
    const int32_t blocks = points > 0 ? blocksFor(0, points) : 0;
    for (int32_t j = 0; j < blocks; ++j) {
        // The last block as large as its points need (a whole one where
        // there are several: the line grows on from there).
        const int32_t rest = points - j * kDelayBlockPoints;
        const int32_t capacity = blocks > 1 ? kDelayBlockPoints : std::max(rest, kDelayFirstBlockPoints);
        line->blocks[j] = newBlock(std::min(capacity, kDelayBlockPoints));
        if (!line->blocks[j]) {
            freeDelayLine(line);
            return nullptr;
        }
        line->blockCount = j + 1;
    }
    return line;
}

void freeDelayLine(DelayLine *line) {
    if (!line) return;
    for (int32_t j = line->sealedCount; j < line->blockCount; ++j) letGo(nullptr, line->blocks[j]);
    releaseSealed(line, nullptr);
    std::free(line->spare);
    std::free(line);
}

bool putPointElsewhere(DelayBuffer &b, int32_t i, double t, double v) {
    DelayLine *line = b.line;
    const int32_t p = line->first + i;
    const int32_t j = p >> kDelayBlockShift;
    const int32_t slot = p & (kDelayBlockPoints - 1);
    DelayBlock *block;
    if (j == line->blockCount) {
        block = j == 0 ? newBlock(kDelayFirstBlockPoints) : takeBlock(line);
        if (!block) return false;
        line->blocks[j] = block;
        line->blockCount = j + 1;
        sealBefore(line, j);
    } else {
        if (!unseal(line, j)) return false;
        block = ownBlock(b, j, slot);
        if (!block) return false;
    }
    blockPoints(block)[slot] = DelayPoint{t, v};
    return true;
}

void setPointCount(DelayBuffer &b, int32_t count) {
    DelayLine *line = b.line;
    setRecordCount(b, count);
    // Points written past the count later were never compacted.
    line->compactedEnd = std::min(line->compactedEnd, count);
    const int32_t keep = blocksFor(line->first, count);
    // Where memory runs out, sealed blocks past the count stay in the index
    // unread until a write reaches them.
    if (keep < line->sealedCount) unseal(line, keep);
    while (line->blockCount > std::max(keep, line->sealedCount)) letGo(line, line->blocks[--line->blockCount]);
}

void dropOldest(DelayBuffer &b, int32_t m) {
    DelayLine *line = b.line;
    const int32_t count = b.head + 1 - m;
    line->first += m;
    const int32_t gone = line->first >> kDelayBlockShift;
    if (gone > 0) {
        if (!dropSealed(line, gone)) {
            unseal(line, 0);
            for (int32_t j = 0; j < gone; ++j) letGo(line, line->blocks[j]);
        }
        std::memmove(line->blocks, line->blocks + gone, static_cast<size_t>(line->blockCount - gone) * sizeof(DelayBlock *));
        line->blockCount -= gone;
        line->first &= kDelayBlockPoints - 1;
    }
    setRecordCount(b, count);
    b.cursor = b.cursor >= m ? b.cursor - m : 0;
    line->compactedEnd = line->compactedEnd >= m ? line->compactedEnd - m : 0;
}

namespace {

// Drops `blocks` whole blocks' worth of points from point `at` (with later
// points): the later points keep their slots, one block further down each.
// The points sharing a block with the dropped ones go into the block that
// stays, whichever of the older or newer ones are fewer.
bool dropBlocksAt(DelayBuffer &b, int32_t at, int32_t blocks) {
    DelayLine *line = b.line;
    const int32_t p = line->first + at, j = p >> kDelayBlockShift, slot = p & (kDelayBlockPoints - 1);
    if (!unseal(line, j)) return false;
    int32_t begin, end;
    slotsInUse(b, j + blocks, begin, end);
    const int32_t olderFrom = j == 0 ? line->first : 0;
    const int32_t older = slot - olderFrom, newer = std::max(0, end - slot);
    // Slots [from, to) of block `source` go into block `kept`; the entries
    // from `gone` on leave the index.
    const bool moveOlder = older <= newer;
    const int32_t source = moveOlder ? j : j + blocks, kept = moveOlder ? j + blocks : j, gone = moveOlder ? j : j + 1;
    const int32_t from = moveOlder ? olderFrom : slot, to = moveOlder ? slot : std::max(slot, end);
    if (to > from) {
        DelayBlock *into = ownBlock(b, kept, to - 1);
        if (!into) return false;
        std::memcpy(blockPoints(into) + from, blockPoints(line->blocks[source]) + from,
                    static_cast<size_t>(to - from) * sizeof(DelayPoint));
    }
    for (int32_t k = gone; k < gone + blocks; ++k) letGo(line, line->blocks[k]);
    std::memmove(line->blocks + gone, line->blocks + gone + blocks,
                 static_cast<size_t>(line->blockCount - gone - blocks) * sizeof(DelayBlock *));
    line->blockCount -= blocks;
    setRecordCount(b, b.head + 1 - blocks * kDelayBlockPoints);
    return true;
}

}  // namespace

bool dropPointsAt(DelayBuffer &b, int32_t at, int32_t n) {
    const int32_t count = b.head + 1;
    if (at + n >= count) {
        setPointCount(b, at);
        return true;
    }
    // What is no whole block: the later points move down over it.
    const int32_t rest = n & (kDelayBlockPoints - 1);
    if (rest > 0) {
        for (int32_t i = at + n; i < count; ++i)
            if (!putPoint(b, i - rest, timeAt(b, i), valueAt(b, i))) return false;
        setPointCount(b, count - rest);
    }
    return n < kDelayBlockPoints || dropBlocksAt(b, at, n >> kDelayBlockShift);
}

namespace {

// Per block of `n` points from the start, the room it needs.
int32_t roomNeeded(int32_t n, int32_t j) { return std::min(kDelayBlockPoints, n - j * kDelayBlockPoints); }

}  // namespace

bool lineTakesWithoutAllocating(const DelayLine *line, int32_t points) {
    if (!line) return false;
    // Its blocks owned alone, in their order, then the spare, each with
    // room for the points that go into it.
    int32_t j = 0;
    const int32_t needed = blocksFor(0, points);
    const bool sealedAlone = line->sealed && line->sealed->owners == 1;
    for (int32_t k = 0; k < line->blockCount && j < needed; ++k) {
        const DelayBlock *block = line->blocks[k];
        if (block->owners != 1 || (k < line->sealedCount && !sealedAlone)) continue;
        if (block->capacity < roomNeeded(points, j)) return false;
        ++j;
    }
    if (j < needed && line->spare != nullptr) ++j;
    return j >= needed;
}

void fillLine(DelayBuffer &b, const double *times, const double *values, int32_t n) {
    DelayLine *line = b.line;
    unseal(line, 0);
    // The blocks it owns alone go to the front; shared ones are let go.
    int32_t own = 0;
    for (int32_t j = 0; j < line->blockCount; ++j) {
        DelayBlock *block = line->blocks[j];
        if (block->owners == 1)
            line->blocks[own++] = block;
        else
            letGo(line, block);
    }
    line->blockCount = own;
    const int32_t needed = blocksFor(0, n);
    while (line->blockCount > needed) letGo(line, line->blocks[--line->blockCount]);
    while (line->blockCount < needed) line->blocks[line->blockCount++] = takeBlock(line);
    line->first = 0;
    line->compactedEnd = 0;
    line->compacting = false;
    line->thinning = false;
    for (int32_t j = 0; j < needed; ++j) {
        const int32_t begin = j * kDelayBlockPoints;
        DelayPoint *points = blockPoints(line->blocks[j]);
        for (int32_t i = 0; i < roomNeeded(n, j); ++i) points[i] = DelayPoint{times[begin + i], values[begin + i]};
    }
    setPointCount(b, n);
}

void shareLine(DelayBuffer &to, const DelayBuffer &from) {
    DelayLine *line = to.line;
    const DelayLine *source = from.line;
    // The sealed blocks come with one reference, whatever their number.
    if (source->sealed) ++source->sealed->owners;
    for (int32_t j = source->sealedCount; j < source->blockCount; ++j)
        ++source->blocks[j]->owners;
    for (int32_t j = line->sealedCount; j < line->blockCount; ++j) letGo(nullptr, line->blocks[j]);
    releaseSealed(line, nullptr);
    std::memcpy(line->blocks, source->blocks, static_cast<size_t>(source->blockCount) * sizeof(DelayBlock *));
    line->blockCount = source->blockCount;
    line->sealed = source->sealed;
    line->sealedCount = source->sealedCount;
    line->first = source->first;
    line->compactedEnd = source->compactedEnd;
    line->compacting = source->compacting;
    line->thinning = source->thinning;
}
