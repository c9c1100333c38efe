// A thread whose context cannot be allocated (memory ran out when it first
// needed one) is served by a stand-in for the one call in progress: its next
// call has a context of its own again, and the emergency context that such
// threads share never serves two threads' calls at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

// Allocations of contexts fail on the threads that say so.
thread_local int failingAllocations = 0;

void *failingOnThisThread(size_t count, size_t size) {
    if (failingAllocations != 0) {
        if (failingAllocations > 0) --failingAllocations;
        return nullptr;
    }
    return std::calloc(count, size);
}

struct FailingContexts {
    ContextAllocator before = setContextAllocator(failingOnThisThread);
    ~FailingContexts() { setContextAllocator(before); }
};

// What a new thread sees in one call made with the given number of context
// allocations failing (-1: all of them), and in the call after it, when
// allocations succeed again. Read on the thread: its own context goes with it.
struct TwoCalls {
    ThreadContext *first = nullptr;
    bool keptInCall = false;        // asked again inside the first call: the same
    bool secondIsFirst = false;
    bool secondHasMemory = false;   // the second call's context has work memory
};

TwoCalls twoCalls(int failing) {
    TwoCalls seen;
    std::thread([&] {
        {
            const ContextCall call;
            failingAllocations = failing;
            seen.first = threadContext();
            failingAllocations = 0;
            // The first call's context takes work memory.
            double *reals = allocReals(8);
            if (reals != nullptr) reals[7] = 1;
            seen.keptInCall = threadContext() == seen.first;
        }
        const ContextCall call;
        ThreadContext *second = threadContext();
        seen.secondIsFirst = second == seen.first;
        seen.secondHasMemory = second->EndRealbuffer != nullptr;
    }).join();
    return seen;
}

class StandIn : public ::testing::TestWithParam<int> {};

// One allocation failing gives the thread a stand-in of its own, all of them
// the shared emergency context: either serves the whole call and no more.
// The call after has a new context of the thread's own, without the work
// memory the stand-in took.
TEST_P(StandIn, ServesOneCall) {
    const FailingContexts failing;
    const TwoCalls seen = twoCalls(GetParam());
    ASSERT_NE(seen.first, nullptr);
    EXPECT_TRUE(seen.keptInCall) << "the stand-in serves the whole call";
    EXPECT_FALSE(seen.secondHasMemory) << "the stand-in served the call after";
    if (GetParam() < 0) {
        EXPECT_FALSE(seen.secondIsFirst) << "the emergency context served the call after";
        // Handed on: another thread's failed call has it.
        EXPECT_EQ(twoCalls(GetParam()).first, seen.first);
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadContext, StandIn, ::testing::Values(1, -1),
                         [](const auto &info) { return info.param < 0 ? "Shared" : "OwnStandIn"; });

// A call the host makes from inside another (from its logger, say) that
// takes the stand-in leaves it to the outer call when it returns: the outer
// call goes on in the same context, with the work memory taken in the inner
// one, and only its own return gives the stand-in up.
TEST_P(StandIn, ServesTheOutermostCall) {
    const FailingContexts failing;
    ThreadContext *inner = nullptr;
    bool keptAfterInner = false, memoryKept = false, givenUp = false;
    std::thread([&] {
        {
            const ContextCall outer;
            double *reals = nullptr;
            {
                const ContextCall nested;
                failingAllocations = GetParam();
                inner = threadContext();
                failingAllocations = 0;
                reals = allocReals(8);
            }
            keptAfterInner = threadContext() == inner;
            memoryKept = keptAfterInner && inner->EndRealbuffer != nullptr && reals != nullptr;
        }
        const ContextCall next;
        givenUp = threadContext()->EndRealbuffer == nullptr;
    }).join();
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(keptAfterInner) << "the nested call's return gave the stand-in up";
    EXPECT_TRUE(memoryKept);
    EXPECT_TRUE(givenUp) << "the stand-in served the call after the outermost one";
}

// Threads whose contexts all fail run their calls at the same time; each
// works in its work memory throughout its call. The emergency context they
// share serves one call at a time, so no thread finds another's values in
// its memory (and the thread sanitizer sees no race).
TEST(ThreadContext, SharedStandInServesOneCallAtATime) {
    const FailingContexts failing;
    const int threads = 4, rounds = 200, size = 64;
    std::latch start(threads);
    std::vector<int> damaged(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                const ContextCall call;
                failingAllocations = -1;
                ThreadContext *context = threadContext();
                failingAllocations = 0;
                const MemoryMark mark = takeMark(context);
                double *values = allocReals(size);
                if (values == nullptr) {
                    ++damaged[t];
                    continue;
                }
                for (int i = 0; i < size; ++i) values[i] = t * 1000.0 + i;
                std::this_thread::yield();
                for (int i = 0; i < size; ++i)
                    if (values[i] != t * 1000.0 + i) {
                        ++damaged[t];
                        break;
                    }
                releaseToMark(context, mark);
            }
        });
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(damaged[t], 0) << "thread " << t;
}

}  // namespace
