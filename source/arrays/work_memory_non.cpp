// Process-wide memory that is never released.
#include "arrays/work_memory_non.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// One buffer: its storage (taken from the heap on first use, so that a
// library that never needs it carries none) and its place.
template <class T, int Size>
struct NonBuffer {
    T *start = nullptr;
    T *place = nullptr;

    // Takes the lock, allocates all Size elements zeroed on the first call, then hands out the
    // next n elements by moving place forward. A failed calloc, a negative n, or an n not below
    // the remaining room returns nullptr after reporting the condition. For example, with Size 10
    // and place at start + 3, n = 6 succeeds and n = 7 fails.
    T *alloc(int n, const char *conditionText, const char *message, std::mutex &lock) {
        std::unique_lock<std::mutex> guard(lock);
        if (!start) {
            start = static_cast<T *>(std::calloc(Size, sizeof(T)));
            place = start;
        }
        // At most Size - 1 elements are usable, like the work memory.
        if (!start || n < 0 || static_cast<int64_t>(n) >= static_cast<int64_t>(start + Size - place)) {
            // The lock is released before the report, so assertCondition runs without holding it.
            guard.unlock();
            assertCondition(0, conditionText, message);
            return nullptr;
        }
        T *result = place;
        // Place only moves forward: nothing handed out is reused or freed.
        place += n;
        return result;
    }
};

// One mutex serialises allocation in all five buffers.
struct NonMemory {
    std::mutex lock;
    NonBuffer<double, NON_REAL_BUFFER_SIZE> reals;
    NonBuffer<int32_t, NON_INTEGER_BUFFER_SIZE> integers;
    NonBuffer<int32_t, NON_SIZE_BUFFER_SIZE> sizes;
    NonBuffer<const char *, NON_STRING_BUFFER_SIZE> strings;
    NonBuffer<char, NON_CHARACTER_BUFFER_SIZE> characters;
};

NonMemory &nonMemory() {
    // Lives until the process ends: texts and arrays in it are never released.
    static NonMemory *memory = new NonMemory;
    return *memory;
}

}  // namespace

double *allocRealsNon(int n) {
    NonMemory &m = nonMemory();
    return m.reals.alloc(n, "currentMarkNon.place.Realbuffer<EndRealbufferNon", outOfMemoryReals, m.lock);
}

int32_t *allocIntegersNon(int n) {
    NonMemory &m = nonMemory();
    return m.integers.alloc(n, "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon", outOfMemoryIntegers, m.lock);
}

int32_t *allocSizesNon(int n) {
    NonMemory &m = nonMemory();
    return m.sizes.alloc(n, "currentMarkNon.place.Sizebuffer<EndSizebufferNon", outOfMemoryArraySizes, m.lock);
}

const char **allocStringsNon(int n) {
    NonMemory &m = nonMemory();
    return m.strings.alloc(n, "currentMarkNon.place.Stringbuffer<EndStringbufferNon", outOfMemoryStrings, m.lock);
}

const char *copyStringNon(const char *text) {
    ThreadContext *c = threadContext();
    // Only a text lying in the thread's range [startsimplestring, Endsimplestring) is copied; a
    // null text or a thread without that buffer gets the pointer back as it is.
    if (!text || !c->startsimplestring || text < c->startsimplestring || text >= c->Endsimplestring) return text;
    const size_t length = std::strlen(text);
    // A text whose length plus terminator cannot fit in the buffer is refused here, before the
    // cast to int.
    if (length >= static_cast<size_t>(NON_CHARACTER_BUFFER_SIZE)) {
        assertCondition(0, "stringmark+len+1<Endsimplestring", "Room to allocate string");
        return text;
    }
    NonMemory &m = nonMemory();
    char *copy = m.characters.alloc(static_cast<int>(length + 1), "stringmark+len+1<Endsimplestring",
                                    "Room to allocate string", m.lock);
    // When the buffer is full, the caller keeps the original pointer.
    if (!copy) return text;
    std::memcpy(copy, text, length + 1);
    return copy;
}

StringArray StringArrayToNon(StringArray a) {
    const int c = StringNrElements(a);
    for (int i = 0; i < c; ++i) a.data[i] = copyStringNon(a.data[i]);
    return a;
}
