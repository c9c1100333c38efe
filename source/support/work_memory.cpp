// Per-thread work memory: stack-like buffers released to marks.
#include "support/work_memory.h"

#include <cstdlib>
#include <cstring>

#include "support/messages.h"
#include "support/thread_context.h"

// Gives each thread five buffers, created together on a thread's first request and filled like
// stacks. Reservations in the four element buffers move currentMark.place forward through allocIn,
// which checks the room first and raises the buffer's out-of-memory error instead of moving.
// Nothing is freed one by one: callers take a mark and later release back to it. The character
// buffer has its own pointer, stringmark, which keepString releases to a saved mark while keeping
// one result. A null EndRealbuffer means the thread has no buffers: initWorkMemory tests it and
// freeWorkMemory restores it.
const char *const outOfMemoryReals =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can change the memory size by setting the variable Advanced.RealBufferSize.";
const char *const outOfMemoryIntegers =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can increase the size of 'Integerbuffer' in vexilo/source/matrixop.";
const char *const outOfMemoryArraySizes =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Sizebuffer' in vexilo/source/matrixop.";
const char *const outOfMemoryStrings =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or uninitialized "
    "variables.\nYou can increase the size of 'Stringbuffer' in vexilo/source/matrixop.";

namespace {

// The calling thread's context with its work memory created.
ThreadContext *contextWithMemory() {
    // Every entry point that reads or moves a place comes through here, so a thread's first
    // request creates its buffers; when creation fails, the places stay null and allocIn returns
    // null.
    ThreadContext *context = threadContext();
    if (!context->EndRealbuffer) initWorkMemory();
    return context;
}

// Reserves n elements at *place below end. The room is checked in 64-bit
// arithmetic before the place moves, so a negative or huge count cannot
// wrap the pointer; on failure the place stays and the error is raised (the
// caller gets null when no trap takes the error).
template <class T>
T *allocIn(T *&place, T *end, int n, const char *conditionText, const char *message) {
    if (!place) return nullptr;  // work memory could not be created (already reported)
    int64_t room = static_cast<int64_t>(end - place);
    // The request must fit strictly below end. With 10 elements of room, 9 succeeds and 10 fails,
    // so the last element of each buffer is never handed out; n of 0 returns the place without
    // moving it.
    if (n < 0 || static_cast<int64_t>(n) >= room) {
        assertCondition(0, conditionText, message);
        return nullptr;
    }
    T *result = place;
    place += n;
    return result;
}

}  // namespace

void initWorkMemory() {
    ThreadContext *context = threadContext();
    if (context->EndRealbuffer) return;
    double *reals = static_cast<double *>(std::calloc(WORK_REAL_BUFFER_SIZE, sizeof(double)));
    int32_t *integers = static_cast<int32_t *>(std::calloc(WORK_INTEGER_BUFFER_SIZE, sizeof(int32_t)));
    int32_t *sizes = static_cast<int32_t *>(std::calloc(WORK_SIZE_BUFFER_SIZE, sizeof(int32_t)));
    const char **strings = static_cast<const char **>(std::calloc(WORK_STRING_BUFFER_SIZE, sizeof(char *)));
    char *characters = static_cast<char *>(std::calloc(WORK_CHARACTER_BUFFER_SIZE, 1));
    // All five buffers are freed on any failure, and freeing null does nothing, so a thread never
    // keeps only part of its buffers. EndRealbuffer stays null, so the next request tries again.
    if (!reals || !integers || !sizes || !strings || !characters) {
        std::free(reals);
        std::free(integers);
        std::free(sizes);
        std::free(strings);
        std::free(characters);
        // The heap is exhausted: unlike a full buffer, no other point cures it.
        raiseOutOfMemory(outOfMemoryReals);
        return;
    }
    // The ends point one past each buffer. The base and current marks both start at the
    // beginnings, so releasing all memory returns here.
    context->EndRealbuffer = reals + WORK_REAL_BUFFER_SIZE;
    context->EndIntegerbuffer = integers + WORK_INTEGER_BUFFER_SIZE;
    context->EndSizebuffer = sizes + WORK_SIZE_BUFFER_SIZE;
    context->EndStringbuffer = strings + WORK_STRING_BUFFER_SIZE;
    BufferPlace start{reals, integers, sizes, strings};
    context->baseMark = MemoryMark{start, start};
    context->currentMark = MemoryMark{start, start};
    context->startsimplestring = characters;
    context->stringmark = characters;
    context->Endsimplestring = characters + WORK_CHARACTER_BUFFER_SIZE;
}

double *allocReals(int n) {
    ThreadContext *c = contextWithMemory();
    return allocIn(c->currentMark.place.Realbuffer, c->EndRealbuffer, n,
                   "currentMark.place.Realbuffer<EndRealbuffer", outOfMemoryReals);
}

int32_t *allocIntegers(int n) {
    ThreadContext *c = contextWithMemory();
    return allocIn(c->currentMark.place.Integerbuffer, c->EndIntegerbuffer, n,
                   "currentMark.place.Integerbuffer<EndIntegerbuffer", outOfMemoryIntegers);
}

int32_t *allocSizes(int n) {
    ThreadContext *c = contextWithMemory();
    return allocIn(c->currentMark.place.Sizebuffer, c->EndSizebuffer, n,
                   "currentMark.place.Sizebuffer<EndSizebuffer", outOfMemoryArraySizes);
}

const char **allocStrings(int n) {
    ThreadContext *c = contextWithMemory();
    return allocIn(c->currentMark.place.Stringbuffer, c->EndStringbuffer, n,
                   "currentMark.place.Stringbuffer<EndStringbuffer", outOfMemoryStrings);
}

// Moves lastPlace to the current place and returns the old pair, so releaseToMark with the
// returned mark restores both, and nested marks unwind in order.
MemoryMark takeMark() { return takeMark(threadContext()); }

void takeMarkPlace(BufferPlace *out) {
    MemoryMark mark = takeMark();
    if (out) *out = mark.place;
}

// Returns to the place of the most recent takeMark but leaves lastPlace as it is, so a second call
// lands on the same place, not on an older mark.
void releaseToLastMark() {
    ThreadContext *c = contextWithMemory();
    c->currentMark.place = c->currentMark.lastPlace;
}

void releaseToMark(MemoryMark m) { releaseToMark(threadContext(), m); }

void releaseAllWorkMemory() { releaseAllWorkMemory(threadContext()); }

char *getStringMark() { return contextWithMemory()->stringmark; }

void setStringMark(char *p) {
    ThreadContext *c = contextWithMemory();
    if (p) c->stringmark = p;
}

const char *keepString(const char *result, char *savedMark) {
    ThreadContext *c = contextWithMemory();
    if (!savedMark) return result;
    auto address = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
    // A null result, or one lying outside the region between savedMark and stringmark, is not in
    // released memory, so everything above savedMark is given back and the result is returned
    // unchanged.
    if (!result || address(result) < address(savedMark) || address(result) >= address(c->stringmark)) {
        c->stringmark = savedMark;
        return result;
    }
    // Example: savedMark at offset 100, stringmark at 160, a 3-character result at 130. Then len
    // is 4, the text moves to 100 and stringmark becomes 104. memmove is used because the old and
    // new places may overlap.
    size_t len = std::strlen(result) + 1;
    if (address(result) + len <= address(c->stringmark)) {
        std::memmove(savedMark, result, len);
        c->stringmark = savedMark + len;
        return savedMark;
    }
    return result;
}

// Frees through the base mark's places and startsimplestring, which hold the pointers calloc
// returned. It then nulls every field, so a later request creates fresh buffers.
void freeWorkMemory(ThreadContext *context) {
    if (!context || !context->EndRealbuffer) return;
    std::free(context->baseMark.place.Realbuffer);
    std::free(context->baseMark.place.Integerbuffer);
    std::free(context->baseMark.place.Sizebuffer);
    std::free(context->baseMark.place.Stringbuffer);
    std::free(context->startsimplestring);
    context->baseMark = MemoryMark{};
    context->currentMark = MemoryMark{};
    context->stringmark = nullptr;
    context->startsimplestring = nullptr;
    context->Endsimplestring = nullptr;
    context->EndRealbuffer = nullptr;
    context->EndIntegerbuffer = nullptr;
    context->EndSizebuffer = nullptr;
    context->EndStringbuffer = nullptr;
}

void freeThreadWorkMemory() { freeWorkMemory(threadContext()); }

void releaseWorkMemory() { freeThreadWorkMemory(); }
