// CPU clock, interrupt check and the non-linear solver summary.
#include <gtest/gtest.h>

#include "logger_capture.h"
#include "support/messages.h"
#include "support/simulator_services.h"

TEST(SimulatorServices, SparseSolverAndInterrupt) {
    EXPECT_EQ(useSparseSolver(1), 0);
    // Of the values tried, only 2 selects the sparse solver.
    EXPECT_EQ(useSparseSolver(2), 1);
    EXPECT_EQ(useSparseSolver(0), 0);
    double x[2] = {1, 2};
    const char *names[2] = {"a", "b"};
    // No interrupt is reported, with or without variables.
    EXPECT_EQ(interruptCheck(5, 2, x, names), 0);
    EXPECT_EQ(interruptCheck(0, 0, nullptr, nullptr), 0);
}

TEST(SimulatorServices, CpuClockDoesNotDecrease) {
    double previous = cpuClock();
    for (int k = 0; k < 1000; ++k) {
        double now = cpuClock();
        ASSERT_GE(now, previous);
        previous = now;
    }
    double start = -1.0;
    // Mode 0 stores the current clock in start and returns 0; mode 1 returns the time since then.
    EXPECT_EQ(elapsedCpuSeconds(0, &start), 0.0);
    EXPECT_GE(start, 0.0);
    EXPECT_GE(elapsedCpuSeconds(1, &start), 0.0);
}

TEST(SimulatorServices, NonlinearSummaryTags) {
    BoundModelData bound;
    nonlinearSummarySetTag(3, 1, "Tag: first");
    // Without the summary flag, setting a tag stores nothing.
    EXPECT_EQ(nonlinearSummaryTag(1), nullptr) << "nothing is kept without the summary flag";
    bound.iuser[IUSER_LOG_FLAGS] = LOG_FLAG_NONLINEAR_SUMMARY;
    nonlinearSummarySetTag(3, 1, "Tag: first");
    // The "Tag:" prefix is stripped and a later call for the same index replaces the text.
    nonlinearSummarySetTag(3, 1, "Tag: replaced");
    // A tag that is empty after the prefix stores nothing.
    nonlinearSummarySetTag(3, 2, "Tag:");
    // A call with another system count (4) does not store index 3, and index 9 lies beyond the
    // three systems.
    nonlinearSummarySetTag(4, 3, "Tag: other size");
    nonlinearSummarySetTag(3, 9, "Tag: out of range");
    EXPECT_STREQ(nonlinearSummaryTag(1), "first");
    EXPECT_EQ(nonlinearSummaryTag(2), nullptr);
    EXPECT_EQ(nonlinearSummaryTag(3), nullptr);
    EXPECT_EQ(runtimeGlobals()->nonlinearTagsStored, 1);
}

TEST(SimulatorServices, NonlinearCountersAreThoseRegistered) {
    int32_t calls[2] = {3, 4}, residues[2] = {5, 6}, iterations[2] = {7, 8};
    registerNonlinearCounters(2, calls, residues, iterations);
    int count = 0, cpuFlag = 1;
    int32_t *c = nullptr, *r = nullptr, *i = nullptr;
    // The getter hands back the registered arrays themselves and reports the CPU flag as 0.
    getNonlinearCounters(&count, &c, &r, &i, &cpuFlag);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(c, calls);
    EXPECT_EQ(r, residues);
    EXPECT_EQ(i, iterations);
    EXPECT_EQ(cpuFlag, 0);
    // Unregisters so later tests see no counters.
    registerNonlinearCounters(0, nullptr, nullptr, nullptr);
}
