// Processor clock, interrupt check and the non-linear solver summary.
#pragma once

#include <cstdint>

// Processor time of the process in clock ticks, monotonic across a wrap of
// a 32-bit tick counter; 0 when the clock fails.
double cpuClock();
// flag 0: stores cpuClock() in *start (returns 0); otherwise returns
// (cpuClock() - *start) / 1000.
double elapsedCpuSeconds(int flag, double *start);
// Always 0 in a model unit (nothing counts interrupts).
int interruptCheck(int nfev, int n, const double *x, const char *const *names);
// 1 for kind 2, else 0.
int useSparseSolver(int kind);
// Keeps the tag (without its "Tag: " prefix) of system k (1-based) when
// IUSER[1] has the summary bit.
void nonlinearSummarySetTag(int nSystems, int system, const char *tag);
// Stored tag of system k (1-based) or null.
const char *nonlinearSummaryTag(int system);
// The non-linear solver registers its per-system counter arrays here.
void registerNonlinearCounters(int count, int32_t *calls, int32_t *residues, int32_t *iterations);
void getNonlinearCounters(int *count, int32_t **calls, int32_t **residues, int32_t **iterations, int *cpuFlag);
