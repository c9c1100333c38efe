// Per-thread work memory: five fixed buffers filled like stacks (reals,
// integers, array sizes, string pointers, characters) and released to marks.
// Temporaries of model code live here; nothing is freed one by one.
#pragma once

#include <cstdint>

struct ThreadContext;

enum {
    WORK_REAL_BUFFER_SIZE = 500000,
    WORK_INTEGER_BUFFER_SIZE = 50000,
    WORK_SIZE_BUFFER_SIZE = 50000,
    WORK_STRING_BUFFER_SIZE = 10000,
    WORK_CHARACTER_BUFFER_SIZE = 10000,
};

// Where allocation stands in each of the four element buffers.
struct BufferPlace {
    double *Realbuffer;
    int32_t *Integerbuffer;
    int32_t *Sizebuffer;
    const char **Stringbuffer;
};

// A mark: the place when it was taken and the place of the mark before it.
struct MemoryMark {
    BufferPlace place;
    BufferPlace lastPlace;
};

// The out-of-memory texts of the four element buffers; the arrays layer's
// never-released memory raises the same ones.
extern const char *const outOfMemoryReals;
extern const char *const outOfMemoryIntegers;
extern const char *const outOfMemoryArraySizes;
extern const char *const outOfMemoryStrings;

// Creates the calling thread's buffers unless they exist. A failed creation
// raises the reals out-of-memory error.
void initWorkMemory();

// Reserve n elements at the buffer's current place; the memory is not
// cleared. A request that does not fit strictly below the buffer's end (or a
// negative n) raises the buffer's out-of-memory error and leaves the place
// unchanged. When no error trap is armed the error is reported and the
// allocator returns null.
double *allocReals(int n);
int32_t *allocIntegers(int n);
int32_t *allocSizes(int n);
const char **allocStrings(int n);

MemoryMark takeMark();
// takeMark and releaseToMark on a context the caller already holds are
// inline in thread_context.h.
void takeMarkPlace(BufferPlace *out);
void releaseToLastMark();
void releaseToMark(MemoryMark m);
void releaseAllWorkMemory();
// releaseAllWorkMemory(ThreadContext *) is inline in thread_context.h.

// The character buffer's place (texts of Part strings.h live there).
char *getStringMark();
void setStringMark(char *p);
// Releases the character buffer to savedMark but keeps result, moving it
// down to savedMark when it was allocated after that mark.
const char *keepString(const char *result, char *savedMark);

// Frees the five buffers of ctx; nothing when ctx is null or has none.
void freeWorkMemory(ThreadContext *ctx);
void freeThreadWorkMemory();
void releaseWorkMemory();
