// The blocks of delay lines: made, shared, copied before a write to a shared
// one, and given back.
#include "solvers/delay_line.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

DelayBlock *newBlock() {
    void *memory = std::malloc(sizeof(DelayBlock));
    if (!memory) return nullptr;
    auto *block = static_cast<DelayBlock *>(memory);
    new (&block->owners) std::atomic<int32_t>(1);
    return block;
}

// Lets a block go: the last owner frees it, or keeps it as its line's spare
// where the line has none (`line` null: never kept).
void letGo(DelayLine *line, DelayBlock *block) {
    if (block->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (line != nullptr && line->spare == nullptr) {
        block->owners.store(1, std::memory_order_relaxed);
        line->spare = block;
        return;
    }
    std::free(block);
}

DelayBlock *takeBlock(DelayLine *line) {
    if (DelayBlock *spare = line->spare) {
        line->spare = nullptr;
        return spare;
    }
    return newBlock();
}

DelayLine *newLineObject() {
    auto *line = static_cast<DelayLine *>(std::calloc(1, sizeof(DelayLine)));
    return line;
}

// Blocks holding positions first .. first + count - 1.
int32_t blocksFor(int32_t first, int32_t count) { return count > 0 ? ((first + count - 1) >> kDelayBlockShift) + 1 : 1; }

// A block of the line's own (copied where it is shared), or null when the
// copy cannot be had. Only the slots in use are copied.
DelayBlock *ownBlock(DelayBuffer &b, int32_t j) {
    DelayLine *line = b.line;
    DelayBlock *block = line->blocks[j];
    if (block->owners.load(std::memory_order_acquire) == 1) return block;
    DelayBlock *copy = takeBlock(line);
    if (!copy) return nullptr;
    const int32_t begin = j == 0 ? line->first : 0;
    const int32_t last = line->first + b.head;   // the newest point's position
    const int32_t end = (last >> kDelayBlockShift) > j ? kDelayBlockPoints : (last & (kDelayBlockPoints - 1)) + 1;
    if (end > begin) {
        const size_t n = static_cast<size_t>(end - begin) * sizeof(double);
        std::memcpy(copy->times + begin, block->times + begin, n);
        std::memcpy(copy->values + begin, block->values + begin, n);
    }
    line->blocks[j] = copy;
    letGo(line, block);
    return copy;
}

}  // namespace

DelayLine *newDelayLine() {
    DelayLine *line = newLineObject();
    if (!line) return nullptr;
    line->blocks[0] = newBlock();
    if (!line->blocks[0]) {
        std::free(line);
        return nullptr;
    }
    line->blockCount = 1;
    line->blocks[0]->times[0] = 0.0;
    line->blocks[0]->values[0] = 0.0;
    return line;
}

DelayLine *newDelayLineFor(int32_t points) {
    DelayLine *line = newLineObject();
    if (!line) return nullptr;
    const int32_t blocks = points > 0 ? blocksFor(0, points) : 0;
    for (int32_t j = 0; j < blocks; ++j) {
        line->blocks[j] = newBlock();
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
    for (int32_t j = 0; j < line->blockCount; ++j) letGo(nullptr, line->blocks[j]);
    std::free(line->spare);
    std::free(line);
}

bool putPoint(DelayBuffer &b, int32_t i, double t, double v) {
    DelayLine *line = b.line;
    const int32_t p = line->first + i;
    const int32_t j = p >> kDelayBlockShift;
    DelayBlock *block;
    if (j == line->blockCount) {
        block = takeBlock(line);
        if (!block) return false;
        line->blocks[j] = block;
        line->blockCount = j + 1;
    } else {
        block = ownBlock(b, j);
        if (!block) return false;
    }
    const int32_t slot = p & (kDelayBlockPoints - 1);
    block->times[slot] = t;
    block->values[slot] = v;
    return true;
}

void setPointCount(DelayBuffer &b, int32_t count) {
    DelayLine *line = b.line;
    b.head = count - 1;
    b.Buffersize = count;
    const int32_t keep = blocksFor(line->first, count);
    while (line->blockCount > keep) letGo(line, line->blocks[--line->blockCount]);
}

void dropOldest(DelayBuffer &b, int32_t m) {
    DelayLine *line = b.line;
    const int32_t count = b.head + 1 - m;
    line->first += m;
    const int32_t gone = line->first >> kDelayBlockShift;
    if (gone > 0) {
        for (int32_t j = 0; j < gone; ++j) letGo(line, line->blocks[j]);
        std::memmove(line->blocks, line->blocks + gone, static_cast<size_t>(line->blockCount - gone) * sizeof(DelayBlock *));
        line->blockCount -= gone;
        line->first &= kDelayBlockPoints - 1;
    }
    b.head = count - 1;
    b.Buffersize = count;
    b.cursor = b.cursor >= m ? b.cursor - m : 0;
    line->compactedEnd = line->compactedEnd >= m ? line->compactedEnd - m : 0;
}

bool lineTakesWithoutAllocating(const DelayBuffer &b, int32_t points) {
    const DelayLine *line = b.line;
    if (!line) return false;
    int32_t own = line->spare != nullptr ? 1 : 0;
    for (int32_t j = 0; j < line->blockCount; ++j)
        if (line->blocks[j]->owners.load(std::memory_order_acquire) == 1) ++own;
    return own >= blocksFor(0, points);
}

void fillLine(DelayBuffer &b, const double *times, const double *values, int32_t n) {
    DelayLine *line = b.line;
    // The blocks it owns alone go to the front; shared ones are let go.
    int32_t own = 0;
    for (int32_t j = 0; j < line->blockCount; ++j) {
        DelayBlock *block = line->blocks[j];
        if (block->owners.load(std::memory_order_acquire) == 1)
            line->blocks[own++] = block;
        else
            letGo(line, block);
    }
    line->blockCount = own;
    const int32_t needed = blocksFor(0, n);
    while (line->blockCount < needed) line->blocks[line->blockCount++] = takeBlock(line);
    line->first = 0;
    line->compactedEnd = 0;
    for (int32_t j = 0; j < needed; ++j) {
        const int32_t begin = j * kDelayBlockPoints;
        const int32_t m = n - begin < kDelayBlockPoints ? n - begin : kDelayBlockPoints;
        std::memcpy(line->blocks[j]->times, times + begin, static_cast<size_t>(m) * sizeof(double));
        std::memcpy(line->blocks[j]->values, values + begin, static_cast<size_t>(m) * sizeof(double));
    }
    setPointCount(b, n);
}

void shareLine(DelayBuffer &to, const DelayBuffer &from) {
    DelayLine *line = to.line;
    const DelayLine *source = from.line;
    for (int32_t j = 0; j < source->blockCount; ++j) source->blocks[j]->owners.fetch_add(1, std::memory_order_relaxed);
    for (int32_t j = 0; j < line->blockCount; ++j) letGo(nullptr, line->blocks[j]);
    std::memcpy(line->blocks, source->blocks, static_cast<size_t>(source->blockCount) * sizeof(DelayBlock *));
    line->blockCount = source->blockCount;
    line->first = source->first;
    line->compactedEnd = source->compactedEnd;
}
