// The storage of a delay line: its points in blocks of a fixed size, found
// through an index, so that a line grows by a block, gives whole blocks back
// as it forgets, and a saved state shares the blocks instead of copying
// them. A block held by more than one line (an instance's and its saved
// states') is never written: a write copies it first. The line's whole
// blocks before its newest are sealed into one shared record, so that a
// save or restore takes a reference to that record and to the newest
// blocks, whatever the history holds. The line's record (DelayBuffer, which
// images carry) keeps its counts: `head` + 1 points, `Buffersize` the same,
// `tail` 0 and `cursor` an index among them, counted from the oldest point.
// Only the delay functions use this header.
//
// The owner counts are plain integers: no block or sealed record is ever
// reachable from two instances. The lines that share one are an
// instance's, its saved states', the records it copies its run onto
// (the perturbed evaluations of a directional derivative, an ended run's
// values) and the spare lines its image calls keep, and a host may hand a state only to the instance that saved it
// (any other pointer is refused before it is read); an image carries
// points, not blocks, and a state made from one gets blocks of its own.
// An instance is driven by one thread at a time, and the runtime starts
// none of its own, so no two threads ever count the same owner.
#pragma once

#include <cstdint>

#include "modeldata/model_data.h"   // DelayBuffer

constexpr int kDelayBlockShift = 12;
constexpr int32_t kDelayBlockPoints = int32_t{1} << kDelayBlockShift;   // 64 KiB of points
// The room a line's first block starts with.
constexpr int32_t kDelayFirstBlockPoints = 16;
// The most points a line holds (DelayLineMostPoints), and the blocks they
// can lie in when the oldest is not at the start of its block.
constexpr int32_t kDelayLineMostPoints = int32_t{1} << 20;
constexpr int32_t kDelayLineMostBlocks = kDelayLineMostPoints / kDelayBlockPoints + 1;

struct DelayPoint {
    double t, v;
};

// A block's points follow its header. A line's first block starts with
// room for a few points and grows as its points come (a line of an
// ordinary run, and each line of a state restored from a small image,
// takes a few hundred bytes); every later block has room for
// kDelayBlockPoints.
struct DelayBlock {
    int32_t owners;                // the lines whose index holds it
    int32_t capacity;              // points it has room for
};
static_assert(sizeof(DelayBlock) % alignof(DelayPoint) == 0, "a block's points follow its header");
inline DelayPoint *blockPoints(DelayBlock *block) { return reinterpret_cast<DelayPoint *>(block + 1); }
inline const DelayPoint *blockPoints(const DelayBlock *block) { return reinterpret_cast<const DelayPoint *>(block + 1); }

// A line's sealed blocks: the index's first `count` entries, held by the
// lines that share them (a line and its saved states). A sealed record
// held by more than one line is never changed: a line that changes it
// makes its own first.
// `blocks` mirrors the first entries of the index of every line holding
// the record (DelayLine::blocks[0 .. sealedCount), sealedCount == count):
// a read goes through the index alone, the record only carries those
// entries from line to line with one reference. The two are kept in step
// by the functions under "sealed records" in delay_line.cpp, which set
// both together: newSealed and sealBefore copy entries from the index,
// unseal and dropSealed cut them where the index gives blocks up (their
// callers putPointElsewhere, setPointCount, dropOldest, dropBlocksAt and
// fillLine), and shareLine copies index and record together.
struct DelaySealed {
    int32_t owners;                // the lines holding it
    int32_t count;
    DelayBlock *blocks[kDelayLineMostBlocks];
};

// A block's owners are the lines holding it in their index beyond their
// sealed blocks and the sealed records holding it.
struct DelayLine {
    int32_t first;          // where in blocks[0] the oldest point lies
    int32_t blockCount;     // blocks in the index
    int32_t sealedCount;    // of them, the first ones, held through `sealed`
    // The points before this one (counted from the oldest) were compacted
    // already (see delay_compaction.cpp): a later pass starts from it, so
    // that no point's error adds to another's. While `thinning`, the points
    // before it were thinned instead.
    int32_t compactedEnd;
    // The line keeps twice the history its reads reach (a host may lengthen
    // its delay; see delayKeepForLengthening).
    bool lengthening;
    // A compaction of the full line is under way, a slice at each new point
    // (see delay_buffers.cpp).
    bool compacting;
    // A thinning is under way, the same way.
    bool thinning;
    DelayBlock *spare;      // a block given back, taken by the next growth
    DelaySealed *sealed;    // null where sealedCount is 0
    DelayBlock *blocks[kDelayLineMostBlocks];
};

// The line of a record, null where it has no storage.
inline DelayLine *lineOf(const DelayBuffer &b) { return b.line; }
inline int32_t pointsOf(const DelayBuffer &b) { return b.line ? b.head + 1 : 0; }
// The record's count after points were added or dropped: its newest point
// and its size say it both (images carry them).
inline void setRecordCount(DelayBuffer &b, int32_t count) {
    b.head = count - 1;
    b.Buffersize = count;
}

inline const DelayBlock *blockAt(const DelayLine *l, int32_t i, int32_t &slot) {
    const int32_t p = l->first + i;
    slot = p & (kDelayBlockPoints - 1);
    return l->blocks[p >> kDelayBlockShift];
}
inline double timeAt(const DelayBuffer &b, int32_t i) {
    int32_t slot;
    return blockPoints(blockAt(b.line, i, slot))[slot].t;
}
inline double valueAt(const DelayBuffer &b, int32_t i) {
    int32_t slot;
    return blockPoints(blockAt(b.line, i, slot))[slot].v;
}

// A new line of one point (0, 0); null when memory runs out.
DelayLine *newDelayLine();
// A line with room for `points` points (blocks made, no point yet; none for
// 0); null when memory runs out.
DelayLine *newDelayLineFor(int32_t points);
// Gives back every block (a shared one goes when its last owner lets it go).
void freeDelayLine(DelayLine *line);

// Sets point i (< the record's count + 1: one after the newest appends) to
// (t, v), copying a shared block first, growing a first block that has no
// room for it, and adding a block where the point starts one (sealing the
// whole ones before it). False when memory runs out (nothing changed).
bool putPointElsewhere(DelayBuffer &b, int32_t i, double t, double v);
// The same, written in place where the block is the line's alone, not
// sealed, and has room, as it has at nearly every evaluation: inline,
// since each evaluation stores into every continuous delay.
inline bool putPoint(DelayBuffer &b, int32_t i, double t, double v) {
    const DelayLine *line = b.line;
    const int32_t p = line->first + i;
    const int32_t j = p >> kDelayBlockShift;
    if (j < line->blockCount && j >= line->sealedCount) {
        DelayBlock *block = line->blocks[j];
        const int32_t slot = p & (kDelayBlockPoints - 1);
        if (slot < block->capacity && block->owners == 1) {
            blockPoints(block)[slot] = DelayPoint{t, v};
            return true;
        }
    }
    return putPointElsewhere(b, i, t, v);
}
// The record's count; blocks no point lies in any more go back (one is kept
// as the spare).
void setPointCount(DelayBuffer &b, int32_t count);
// Drops the `m` oldest points (fewer than it holds); whole blocks go back.
void dropOldest(DelayBuffer &b, int32_t m);
// Drops the `n` points from point `at` (>= 1, with points after them; the
// later ones move down). Whole blocks' worth leave the index, so that only
// the points sharing a block with them move (at most half a block); what is
// no whole block costs a move of every later point. False when memory for a
// shared block ran out (the line is then unusable: the caller stops the run).
bool dropPointsAt(DelayBuffer &b, int32_t at, int32_t n);
// Whether the line (none: false) can take `points` points from its start
// (fillLine) with the blocks it owns alone and its spare.
bool lineTakesWithoutAllocating(const DelayLine *line, int32_t points);
// Replaces the line's points by `n` >= 1 points, oldest first, in blocks it
// owns alone (lineTakesWithoutAllocating).
void fillLine(DelayBuffer &b, const double *times, const double *values, int32_t n);
// Makes `to` hold what `from` holds, sharing its blocks; `to` keeps its own
// line object (it must have one where `from` has) and what the model marked
// it for.
void shareLine(DelayBuffer &to, const DelayBuffer &from);
