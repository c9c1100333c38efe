// Processor clock, interrupt check and the non-linear solver summary.
#include "support/simulator_services.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "support/messages.h"

namespace {

// Guards clockOffset and lastReading, which cpuClock reads and updates as a pair across threads.
std::mutex clockMutex;
double clockOffset = 0.0;
double lastReading = 0.0;

// The solver's own arrays, only stored and handed back by getNonlinearCounters.
int32_t nonlinearCount = 0;
int32_t *nonlinearCalls = nullptr;
int32_t *nonlinearResidues = nullptr;
int32_t *nonlinearIterations = nullptr;

}  // namespace

// Ticks are milliseconds, the unit the runtime's CPU-time users divide by.
double cpuClock() {
    std::clock_t now = std::clock();
    // std::clock gives -1 when processor time is unavailable; the reading is then 0.
    if (now == static_cast<std::clock_t>(-1)) return 0.0;
    double reading = static_cast<double>(now) * (1000.0 / CLOCKS_PER_SEC);
    std::lock_guard<std::mutex> lock(clockMutex);
    // A drop below the last reading is taken as a wrap of the 32-bit counter, so 2^32 joins the
    // offset for this and every later reading. For example, last 4294967000 and now 100 returns
    // 4294967396.
    if (reading < lastReading) clockOffset += 4294967296.0;
    lastReading = reading;
    return reading + clockOffset;
}

double elapsedCpuSeconds(int flag, double *start) {
    if (flag == 0) {
        if (start) *start = cpuClock();
        return 0.0;
    }
    // A null start measures from 0; milliseconds become seconds.
    return (cpuClock() - (start ? *start : 0.0)) / 1000.0;
}

int interruptCheck(int, int, const double *, const char *const *) { return 0; }

int useSparseSolver(int kind) { return kind == 2 ? 1 : 0; }

void nonlinearSummarySetTag(int nSystems, int system, const char *tag) {
    if (!(currentLogFlags() & LOG_FLAG_NONLINEAR_SUMMARY) || !tag || nSystems <= 0) return;
    RuntimeGlobals *g = runtimeGlobals();
    if (!g->nonlinearTags) {
        // The first call fixes the table size; calls with another nSystems are then ignored.
        g->nonlinearTags = static_cast<char **>(std::calloc(static_cast<size_t>(nSystems), sizeof(char *)));
        if (!g->nonlinearTags) return;
        g->nonlinearTagTableSize = nSystems;
    }
    if (nSystems != g->nonlinearTagTableSize || system < 1 || system > nSystems) return;
    size_t len = std::strlen(tag);
    // Only the first tag of each system is kept. The five-character prefix is skipped, so "Tag:
    // abc" keeps "abc", and a shorter tag keeps empty text.
    if (len == 4 || g->nonlinearTags[system - 1]) return;
    const char *text = tag + (len < 5 ? len : 5);  // without "Tag: "
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    if (!copy) return;
    std::strcpy(copy, text);
    g->nonlinearTags[system - 1] = copy;
    ++g->nonlinearTagsStored;
}

const char *nonlinearSummaryTag(int system) {
    RuntimeGlobals *g = runtimeGlobals();
    if (!g->nonlinearTags || system < 1 || system > g->nonlinearTagTableSize) return nullptr;
    return g->nonlinearTags[system - 1];
}

void registerNonlinearCounters(int count, int32_t *calls, int32_t *residues, int32_t *iterations) {
    nonlinearCount = count;
    nonlinearCalls = calls;
    nonlinearResidues = residues;
    nonlinearIterations = iterations;
}

void getNonlinearCounters(int *count, int32_t **calls, int32_t **residues, int32_t **iterations, int *cpuFlag) {
    if (count) *count = nonlinearCount;
    if (calls) *calls = nonlinearCalls;
    if (residues) *residues = nonlinearResidues;
    if (iterations) *iterations = nonlinearIterations;
    // The CPU flag is always 0.
    if (cpuFlag) *cpuFlag = 0;
}
