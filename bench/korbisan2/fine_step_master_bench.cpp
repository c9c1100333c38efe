// Benchmark of Korbisan2 under a master that steps it finely: what a step
// costs once its delay lines hold hundreds of thousands of points, how even
// that cost is from step to step, what saving and restoring a state before
// every step costs as the lines fill, and whether the delays still read what
// they should at the finest steps.
//
// Korbisan2 in Co-Simulation from 0, the outdoor temperature TDryBul of
// `--day-input` read linearly between its rows at each step's start and set
// before the step (held over it), as a master sets an input. One pattern per
// process:
//
//   held          every `--step` (1 ms) to `--stop-time` (320 s) at
//                 `--tolerance` (1e-6): the process CPU time of the steps
//                 (CLOCK_PROCESS_CPUTIME_ID around them) and their wall time.
//                 Run each build's unit in turn on one core (taskset -c N) for
//                 ratios; aim: at most 1.1 times the fixed rings of 4b2ac33.
//   longest       the same run, each fmi2DoStep timed alone: its thread CPU
//                 time (CLOCK_THREAD_CPUTIME_ID) and minor page faults
//                 (getrusage's ru_minflt) around the call; the longest and the
//                 99.9th percentile of both, when the longest came, how
//                 many steps took above 1 ms and above 2 ms and most of
//                 those within half a second. Aim:
//                 no step above 1 ms of CPU or 64 minor faults, compactions
//                 of a full line included.
//   save-restore  before every step fmi2GetFMUstate into the same state
//                 object and fmi2SetFMUstate from it, as a master that may
//                 roll back (120 s by default: pass --stop-time 120): the
//                 median wall and thread CPU time of the pair over the first
//                 and over the last `--window` seconds (30). Aim: last / first
//                 at most 1.3 (a saved state shares the lines' blocks rather
//                 than copying every point).
//   accuracy      one run every `--step` and one every `--coarse-step` (1 s)
//                 at `--tolerance`, both to `--stop-time`, each with the first
//                 value set before fmi2EnterInitializationMode and again with
//                 it set only after the initialisation, before the first step,
//                 as FMPy's masters set it (`--first-set before|after|both`,
//                 both by default; after it, the unit starts from TDryBul's
//                 start value and jumps to the first value at 0): the outdoor
//                 temperature's 300 s moving average
//                   heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y
//                 at the end, which its delay of TDryBul feeds, beside the
//                 exact average of the input that run held (computed by the
//                 host from the values it set), and every message the unit
//                 logged (a delay line that thins at its most points says so
//                 with a warning). Each run is judged against its own input,
//                 not against the other grid: two runs' errors may cancel.
//                 Aim: every run within 1e-4 K of its exact average
//                 (e.g. --step 0.0002 --stop-time 400 --tolerance 1e-9).
//
//   fine_step_master_bench --unit UNIT --day-input day.csv --pattern held|longest|save-restore|accuracy|all
//                          [--stop-time 320] [--step 0.001] [--tolerance 1e-6] [--window 30]
//                          [--coarse-step 1] [--first-set before|after|both] [--tsv PATH]
//                          [--steps-out PATH]
//
// UNIT is the library, an unpacked .fmu folder or an .fmu archive of any
// build, so that one binary times every build. --pattern all runs the four
// in turn in one process (the smoke test; no figures). --tsv writes the figures as
// rows (name, pattern, value) for bench/compare_units.sh. --steps-out writes
// the CPU time of each step of the pattern `longest` (us, one a line), so
// that the least of several runs for each step takes a loaded machine's
// stalls out of the figures.
//
// Exits non-zero when a call fails (not when an aim is missed), so a short
// run serves as a smoke test.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "moving_average_unit.h"
#include "unit_loader.h"

namespace {

struct Options {
    std::string unit, dayInput, pattern, tsv, stepsOut, firstSet = "both";
    double stopTime = 320, step = 0.001, tolerance = 1e-6, window = 30, coarseStep = 1;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--day-input") o.dayInput = value;
        else if (name == "--pattern") o.pattern = value;
        else if (name == "--stop-time") o.stopTime = std::atof(value.c_str());
        else if (name == "--step") o.step = std::atof(value.c_str());
        else if (name == "--tolerance") o.tolerance = std::atof(value.c_str());
        else if (name == "--window") o.window = std::atof(value.c_str());
        else if (name == "--coarse-step") o.coarseStep = std::atof(value.c_str());
        else if (name == "--tsv") o.tsv = value;
        else if (name == "--steps-out") o.stepsOut = value;
        else if (name == "--first-set") o.firstSet = value;
        else return false;
        return true;
    });
    const bool known = o.pattern == "held" || o.pattern == "longest" || o.pattern == "save-restore" ||
                       o.pattern == "accuracy" || o.pattern == "all";
    const bool start = o.firstSet == "before" || o.firstSet == "after" || o.firstSet == "both";
    return read && known && start && !o.unit.empty() && !o.dayInput.empty() && o.stopTime > 0 && o.step > 0 &&
           o.tolerance > 0 && o.window > 0 && o.coarseStep > 0;
}

using Unit = MovingAverageUnit;

double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The value at fraction q of sorted values (the nearest rank).
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// An instance initialised at 0: nullptr (said on stderr) when a call fails.
// With firstBefore the day's first value is set before the initialisation;
// without it the unit initialises from TDryBul's start value and the first
// value comes with the first step, as FMPy's masters set it.
fmi2Component start(const Unit &u, const FmiHost &host, double tolerance, double stopTime, bool firstBefore = true) {
    const FmiUnit &api = u.api;
    fmi2Component c = api.fmi2Instantiate("fine", fmi2CoSimulation, u.guid.c_str(), nullptr, host.callbacks(),
                                          fmi2False, fmi2False);
    if (c == nullptr) return nullptr;
    const double u0 = u.day.at(0);
    if (api.fmi2SetupExperiment(c, fmi2True, tolerance, 0.0, fmi2True, stopTime) == fmi2OK &&
        (!firstBefore || api.fmi2SetReal(c, &u.input, 1, &u0) == fmi2OK) &&
        api.fmi2EnterInitializationMode(c) == fmi2OK &&
        api.fmi2ExitInitializationMode(c) == fmi2OK)
        return c;
    printUnitErrors(host);
    api.fmi2FreeInstance(c);
    return nullptr;
}

// Steps c every `step` seconds to stopTime, TDryBul set before each step;
// `around` makes each step's calls (set the input, step) and may time them.
// Times come from the step count, so that a million steps do not drift.
template <typename Around>
bool stepTo(const Unit &u, fmi2Component c, double step, double stopTime, Around around) {
    const FmiUnit &api = u.api;
    const long n = std::lround(std::ceil(stopTime / step - 1e-9));
    for (long k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * step, next = k + 1 == n ? stopTime : static_cast<double>(k + 1) * step;
        const double value = u.day.at(t);
        if (api.fmi2SetReal(c, &u.input, 1, &value) != fmi2OK) return false;
        if (!around(k, t, [&] { return api.fmi2DoStep(c, t, next - t, fmi2True) == fmi2OK; })) return false;
    }
    return true;
}

bool finish(const Unit &u, const FmiHost &host, fmi2Component c, bool ok) {
    ok = ok && u.api.fmi2Terminate(c) == fmi2OK;
    if (!ok) printUnitErrors(host);
    u.api.fmi2FreeInstance(c);
    return ok;
}

FILE *openRows(const Options &o) { return o.tsv.empty() ? nullptr : std::fopen(o.tsv.c_str(), "w"); }

bool closeRows(FILE *tsv, const Options &o) { return o.tsv.empty() || (tsv != nullptr && std::fclose(tsv) == 0); }

int held(const Unit &u, const Options &o) {
    FmiHost host;
    fmi2Component c = start(u, host, o.tolerance, o.stopTime);
    if (c == nullptr) return 1;
    long steps = 0;
    const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = wallSeconds();
    const bool ok = stepTo(u, c, o.step, o.stopTime, [&steps](long, double, auto doStep) {
        ++steps;
        return doStep();
    });
    const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = wallSeconds() - wall0;
    if (!finish(u, host, c, ok)) return 1;
    std::printf("%ld steps of %g s at tolerance %g: %.3f s CPU (process), %.3f s wall, %.2f us CPU a step\n", steps,
                o.step, o.tolerance, cpu, wall, 1e6 * cpu / static_cast<double>(steps));
    FILE *tsv = openRows(o);
    if (tsv != nullptr) {
        std::fprintf(tsv, "CPU s\theld\t%.4f\n", cpu);
        std::fprintf(tsv, "wall s\theld\t%.4f\n", wall);
    }
    return closeRows(tsv, o) ? 0 : 1;
}

int longest(const Unit &u, const Options &o) {
    FmiHost host;
    fmi2Component c = start(u, host, o.tolerance, o.stopTime);
    if (c == nullptr) return 1;
    const long n = std::lround(std::ceil(o.stopTime / o.step - 1e-9));
    std::vector<double> cpu, faults;
    // The vectors are filled in before the run, so that the host's own
    // pages do not count against a step.
    cpu.assign(n, 0);
    faults.assign(n, 0);
    const bool ok = stepTo(u, c, o.step, o.stopTime, [&](long k, double, auto doStep) {
        const long faults0 = minorFaults();
        const double cpu0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool done = doStep();
        cpu[k] = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        faults[k] = static_cast<double>(minorFaults() - faults0);
        return done;
    });
    if (!finish(u, host, c, ok)) return 1;
    const long slowest = std::max_element(cpu.begin(), cpu.end()) - cpu.begin();
    const long faultiest = std::max_element(faults.begin(), faults.end()) - faults.begin();
    const double cpuMax = cpu[slowest], cpuTail = quantile(cpu, 0.999), cpuMedian = quantile(cpu, 0.5);
    const double faultMax = faults[faultiest], faultTail = quantile(faults, 0.999);
    std::printf("%ld steps of %g s at tolerance %g, each fmi2DoStep alone:\n", n, o.step, o.tolerance);
    std::printf("  CPU: longest %.3f ms (the step at %.3f s), 99.9th percentile %.3f ms, median %.1f us\n",
                1e3 * cpuMax, static_cast<double>(slowest) * o.step, 1e3 * cpuTail, 1e6 * cpuMedian);
    std::printf("  minor page faults: most %.0f (the step at %.3f s), 99.9th percentile %.0f\n", faultMax,
                static_cast<double>(faultiest) * o.step, faultTail);
    // A master stepping in real time misses its deadline at each such step,
    // however rare: the count says how often, not only how badly.
    const auto above = [&cpu](double s) { return std::count_if(cpu.begin(), cpu.end(), [s](double c) { return c > s; }); };
    std::printf("  steps above 1 ms of CPU: %ld, above 2 ms: %ld\n", static_cast<long>(above(1e-3)),
                static_cast<long>(above(2e-3)));
    // A full line's work spread over steps shows as many slow steps within
    // a short stretch; a loaded machine's as slow steps anywhere.
    const long span = std::max(1L, std::lround(0.5 / o.step));
    long crowded = 0, crowdedAt = 0, inSpan = 0;
    for (long k = 0; k < n; ++k) {
        inSpan += cpu[k] > 1e-3;
        if (k >= span) inSpan -= cpu[k - span] > 1e-3;
        if (inSpan > crowded) crowded = inSpan, crowdedAt = k;
    }
    std::printf("  most steps above 1 ms within 0.5 s: %ld (ending at %.3f s)\n", crowded,
                static_cast<double>(crowdedAt) * o.step);
    // The five longest, so that a stall can be placed in the run (an event,
    // a full line's compaction).
    std::vector<long> order(n);
    for (long k = 0; k < n; ++k) order[k] = k;
    const long shown = std::min(5L, n);
    std::partial_sort(order.begin(), order.begin() + shown, order.end(),
                      [&cpu](long a, long b) { return cpu[a] > cpu[b]; });
    std::printf("  the longest steps:");
    for (long i = 0; i < shown; ++i)
        std::printf(" %.3f ms at %.3f s%s", 1e3 * cpu[order[i]], static_cast<double>(order[i]) * o.step,
                    i + 1 < shown ? "," : "\n");
    std::printf("aim: no step above 1 ms CPU or 64 minor faults: %s\n",
                cpuMax <= 1e-3 && faultMax <= 64 ? "meets it" : "MISSES it");
    if (!o.stepsOut.empty()) {
        FILE *out = std::fopen(o.stepsOut.c_str(), "w");
        if (out == nullptr) return 1;
        for (double c : cpu) std::fprintf(out, "%.1f\n", 1e6 * c);
        if (std::fclose(out) != 0) return 1;
    }
    FILE *tsv = openRows(o);
    if (tsv != nullptr) {
        std::fprintf(tsv, "step CPU ms, longest\tlongest\t%.4f\n", 1e3 * cpuMax);
        std::fprintf(tsv, "step CPU ms, 99.9th percentile\tlongest\t%.4f\n", 1e3 * cpuTail);
        std::fprintf(tsv, "steps above 1 ms CPU\tlongest\t%ld\n", static_cast<long>(above(1e-3)));
        std::fprintf(tsv, "step minor faults, most\tlongest\t%.0f\n", faultMax);
        std::fprintf(tsv, "step minor faults, 99.9th percentile\tlongest\t%.0f\n", faultTail);
    }
    return closeRows(tsv, o) ? 0 : 1;
}

int saveRestore(const Unit &u, const Options &o) {
    FmiHost host;
    fmi2Component c = start(u, host, o.tolerance, o.stopTime);
    if (c == nullptr) return 1;
    const FmiUnit &api = u.api;
    fmi2FMUstate state = nullptr;
    std::vector<double> firstWall, firstCpu, lastWall, lastCpu;
    bool saved = true;
    const bool ok = stepTo(u, c, o.step, o.stopTime, [&](long, double t, auto doStep) {
        const double wall0 = clockSeconds(CLOCK_MONOTONIC), cpu0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        saved = api.fmi2GetFMUstate(c, &state) == fmi2OK && api.fmi2SetFMUstate(c, state) == fmi2OK;
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0, cpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        if (t < o.window) {
            firstWall.push_back(wall);
            firstCpu.push_back(cpu);
        } else if (t >= o.stopTime - o.window) {
            lastWall.push_back(wall);
            lastCpu.push_back(cpu);
        }
        return saved && doStep();
    });
    const bool freed = state == nullptr || api.fmi2FreeFMUstate(c, &state) == fmi2OK;
    if (!finish(u, host, c, ok && freed)) return 1;
    const double fw = quantile(firstWall, 0.5), fc = quantile(firstCpu, 0.5);
    const double lw = quantile(lastWall, 0.5), lc = quantile(lastCpu, 0.5);
    std::printf("save (into the same state) and restore before every %g s step to %g s, medians:\n", o.step,
                o.stopTime);
    std::printf("  first %g s: %.2f us wall, %.2f us CPU\n", o.window, 1e6 * fw, 1e6 * fc);
    std::printf("  last %g s:  %.2f us wall, %.2f us CPU\n", o.window, 1e6 * lw, 1e6 * lc);
    std::printf("  last / first: %.3f wall, %.3f CPU (aim: at most 1.3) %s\n", lw / fw, lc / fc,
                lw / fw <= 1.3 && lc / fc <= 1.3 ? "meets it" : "MISSES it");
    FILE *tsv = openRows(o);
    if (tsv != nullptr) {
        std::fprintf(tsv, "save+restore us wall, first\tsave-restore\t%.3f\n", 1e6 * fw);
        std::fprintf(tsv, "save+restore us CPU, first\tsave-restore\t%.3f\n", 1e6 * fc);
        std::fprintf(tsv, "save+restore us wall, last\tsave-restore\t%.3f\n", 1e6 * lw);
        std::fprintf(tsv, "save+restore us CPU, last\tsave-restore\t%.3f\n", 1e6 * lc);
    }
    return closeRows(tsv, o) ? 0 : 1;
}

struct Average {
    bool ok = false;
    long steps = 0;
    double seconds = 0, end = 0, expected = 0;
    std::vector<LogLine> log;
};

// One run's moving average at the end beside the exact average of the input
// it held, which the host computes from what it set: with the history before
// the start held at the value the unit initialised with (u0, the day's first
// value or TDryBul's start value),
//   y(T) = y(0) + (integral of u over [T - aveTime, T] - aveTime * u0) / aveTime.
Average averageRun(const Unit &u, const Options &o, double step, bool firstBefore) {
    Average r;
    FmiHost host;
    fmi2Component c = start(u, host, o.tolerance, o.stopTime, firstBefore);
    if (c == nullptr) return r;
    double y0 = 0, aveTime = 0, u0 = 0;
    bool ok = u.api.fmi2GetReal(c, &u.average, 1, &y0) == fmi2OK &&
              u.api.fmi2GetReal(c, &u.averageTime, 1, &aveTime) == fmi2OK &&
              u.api.fmi2GetReal(c, &u.input, 1, &u0) == fmi2OK;
    const double from = o.stopTime - aveTime;
    double window = from < 0 ? -from * u0 : 0;
    const double wall0 = wallSeconds();
    ok = ok && stepTo(u, c, step, o.stopTime, [&](long, double t, auto doStep) {
             const double next = std::min(o.stopTime, t + step), a = std::max(t, from);
             if (next > a) window += (next - a) * u.day.at(t);
             ++r.steps;
             return doStep();
         });
    r.seconds = wallSeconds() - wall0;
    ok = ok && u.api.fmi2GetReal(c, &u.average, 1, &r.end) == fmi2OK;
    if (aveTime > 0) r.expected = y0 + (window - aveTime * u0) / aveTime;
    r.ok = finish(u, host, c, ok);
    r.log = host.snapshot();
    return r;
}

// Each run is judged against its own input's exact average, not against
// another run: two runs' errors may cancel, and the two grids' held inputs
// average apart by themselves.
int accuracy(const Unit &u, const Options &o) {
    constexpr double aim = 1e-4;
    bool meets = true;
    std::string rows;
    for (const bool firstBefore : {true, false}) {
        const char *when = firstBefore ? "before" : "after";
        if (o.firstSet != "both" && o.firstSet != when) continue;
        for (const auto &[what, step] : {std::pair{"fine", o.step}, std::pair{"coarse", o.coarseStep}}) {
            const Average r = averageRun(u, o, step, firstBefore);
            if (!r.ok) return 1;
            const double off = r.end - r.expected;
            meets = meets && std::fabs(off) <= aim;
            std::printf("%s run, the first value set %s the initialisation, a step every %g s at tolerance %g: "
                        "%ld steps in %.1f s\n",
                        what, when, step, o.tolerance, r.steps, r.seconds);
            std::printf("  movAve.y at %g s %.9f K, exact average of the input held %.9f K: %.3g K off "
                        "(aim: within %g K) %s\n",
                        o.stopTime, r.end, r.expected, off, aim, std::fabs(off) <= aim ? "meets it" : "MISSES it");
            std::printf("  %zu messages logged%s\n", r.log.size(), r.log.empty() ? "" : ":");
            for (const LogLine &line : r.log)
                std::printf("    [%d %s] %s\n", static_cast<int>(line.status), line.category.c_str(),
                            line.message.c_str());
            char row[512];
            std::snprintf(row, sizeof row,
                          "movAve.y K\t%s, first set %s\t%.9f\nexact average K\t%s, first set %s\t%.9f\n"
                          "movAve.y - exact average K\t%s, first set %s\t%.3g\n"
                          "messages logged\t%s, first set %s\t%zu\n",
                          what, when, r.end, what, when, r.expected, what, when, off, what, when, r.log.size());
            rows += row;
        }
    }
    std::printf("\naim: every run within %g K of the exact average of its own input: %s\n", aim,
                meets ? "meets it" : "MISSES it");
    FILE *tsv = openRows(o);
    if (tsv != nullptr) std::fputs(rows.c_str(), tsv);
    return closeRows(tsv, o) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: fine_step_master_bench --unit UNIT --day-input day.csv\n"
                     "                              --pattern held|longest|save-restore|accuracy|all [--stop-time T]\n"
                     "                              [--step H] [--tolerance TOL] [--window W] [--coarse-step H]\n"
                     "                              [--first-set before|after|both] [--tsv PATH]\n"
                     "                              [--steps-out PATH]\n");
        return 2;
    }
    Unit u;
    if (!loadMovingAverageUnit(o.unit, o.dayInput, u)) return 1;
    std::printf("Korbisan2 Co-Simulation 0..%g s, TDryBul read linearly from the day's file at each step's start, "
                "held over the step\n\n",
                o.stopTime);
    if (o.pattern == "held") return held(u, o);
    if (o.pattern == "longest") return longest(u, o);
    if (o.pattern == "save-restore") return saveRestore(u, o);
    if (o.pattern == "accuracy") return accuracy(u, o);
    // All four in turn, for the smoke test (the rows of the last one only).
    return held(u, o) != 0 || longest(u, o) != 0 || saveRestore(u, o) != 0 || accuracy(u, o) != 0 ? 1 : 0;
}
