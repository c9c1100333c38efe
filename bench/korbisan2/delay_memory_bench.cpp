// Benchmark of Korbisan2's delay lines under fine communication steps: the
// memory a run takes and whether its delays still read what they should.
//
// Korbisan2 in Co-Simulation from 0 to `--stop-time` seconds (600), the
// outdoor temperature TDryBul of `--day-input` read linearly between its rows
// and set before each step, as a master sets an input: once stepped every
// `--fine-step` seconds (1 ms) and once every `--coarse-step` (1 s), each run
// in a process of its own. Each run reports its peak resident size
// (getrusage's ru_maxrss, read before anything else is asked of the unit
// once the run ends), its minor page faults and its wall time, and the
// outdoor temperature's 300 s moving average
//   heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y
// at the end, which its delay of TDryBul feeds: aveTime * der(y) = u -
// delay(u, aveTime). A delay that has lost the points it should read gives a
// wrong average; the two runs then disagree by more than the input they were
// given explains. So the host also computes the average its own input makes:
// with the history before the start held at the first value,
//   y(T) = y(0) + (integral of u over [T - aveTime, T] - aveTime * u(0)) / aveTime,
// for the input as it held it over each step (a step's value held to its end,
// or ramped with --slopes 1). The image size at the end is printed too.
//
// Aims (the delay lines that keep every point a delay can read): the two
// runs' averages within 1e-5 K of each other, and the fine run's peak
// resident size at most 64 MB.
//
//   delay_memory_bench --unit UNIT --day-input day.csv [--stop-time 600] [--fine-step 0.001]
//                      [--coarse-step 1] [--slopes 0|1] [--only fine|coarse] [--tsv PATH]
//
// UNIT is the library, an unpacked .fmu folder or an .fmu archive of any
// build. --slopes 1 also hands the unit each step's input slope
// (fmi2SetRealInputDerivatives), so both runs see the same piecewise-linear
// input and differ only by what the unit does with it. --only runs one of
// the two in this process (for /usr/bin/time -v). --tsv writes the figures
// as rows (name, run, value) for bench/compare_units.sh.
//
// Exits non-zero when a call fails (not when an aim is missed), so a short
// run serves as a smoke test.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_support.h"
#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "moving_average_unit.h"
#include "unit_loader.h"

namespace {

struct Options {
    std::string unit, dayInput, only, tsv;
    double stopTime = 600, fineStep = 0.001, coarseStep = 1;
    bool slopes = false;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--day-input") o.dayInput = value;
        else if (name == "--stop-time") o.stopTime = std::atof(value.c_str());
        else if (name == "--fine-step") o.fineStep = std::atof(value.c_str());
        else if (name == "--coarse-step") o.coarseStep = std::atof(value.c_str());
        else if (name == "--slopes") o.slopes = value == "1";
        else if (name == "--only") o.only = value;
        else if (name == "--tsv") o.tsv = value;
        else return false;
        return true;
    });
    return read && !o.unit.empty() && !o.dayInput.empty() && o.stopTime > 0 && o.fineStep > 0 && o.coarseStep > 0 &&
           (o.only.empty() || o.only == "fine" || o.only == "coarse");
}

using Unit = MovingAverageUnit;

// What one run reports (sent from its process through a pipe).
struct Result {
    int ok = 0;
    long steps = 0;
    double seconds = 0;
    long startKb = 0, peakKb = 0, minorFaults = 0;
    double averageStart = 0, averageEnd = 0, averageTime = 0, expected = 0;
    size_t imageBytes = 0;
};

long residentKb() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// One run stepped every `step` seconds, in this process.
Result run(const Unit &u, const Options &o, double step) {
    Result r;
    r.startKb = residentKb();
    FmiHost host;
    const FmiUnit &api = u.api;
    fmi2Component c = api.fmi2Instantiate("delays", fmi2CoSimulation, u.guid.c_str(), nullptr, host.callbacks(),
                                          fmi2False, fmi2False);
    if (c == nullptr) return r;
    const double u0 = u.day.at(0);
    bool ok = api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, o.stopTime) == fmi2OK &&
              api.fmi2SetReal(c, &u.input, 1, &u0) == fmi2OK && api.fmi2EnterInitializationMode(c) == fmi2OK &&
              api.fmi2ExitInitializationMode(c) == fmi2OK &&
              api.fmi2GetReal(c, &u.average, 1, &r.averageStart) == fmi2OK &&
              api.fmi2GetReal(c, &u.averageTime, 1, &r.averageTime) == fmi2OK;
    const long n = std::lround(std::ceil(o.stopTime / step - 1e-9));
    const double from = o.stopTime - r.averageTime;  // the window the average ends over
    // The integral of the input over it; before the start the delay reads
    // the first value.
    double window = from < 0 ? -from * u0 : 0;
    const double start = wallSeconds();
    for (long k = 0; ok && k < n; ++k) {
        // Times from the step count, so that a million steps do not drift.
        const double t = static_cast<double>(k) * step, next = k + 1 == n ? o.stopTime : static_cast<double>(k + 1) * step;
        const double h = next - t, value = u.day.at(t), slope = o.slopes ? u.day.slopeAt(t) : 0;
        const fmi2Integer order = 1;
        ok = api.fmi2SetReal(c, &u.input, 1, &value) == fmi2OK &&
             (!o.slopes || api.fmi2SetRealInputDerivatives(c, &u.input, 1, &order, &slope) == fmi2OK) &&
             api.fmi2DoStep(c, t, h, fmi2True) == fmi2OK;
        // The part of the step inside the window, the input as the unit held it.
        const double a = std::max(t, from), b = next;
        if (b > a) window += (b - a) * (value + slope * ((a + b) / 2 - t));
        ++r.steps;
    }
    r.seconds = wallSeconds() - start;
    ok = ok && api.fmi2GetReal(c, &u.average, 1, &r.averageEnd) == fmi2OK;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r.peakKb = usage.ru_maxrss;
    r.minorFaults = usage.ru_minflt;
    if (r.averageTime > 0)
        r.expected = r.averageStart + (window - r.averageTime * u0) / r.averageTime;
    fmi2FMUstate state = nullptr;
    ok = ok && api.fmi2GetFMUstate(c, &state) == fmi2OK &&
         api.fmi2SerializedFMUstateSize(c, state, &r.imageBytes) == fmi2OK && api.fmi2FreeFMUstate(c, &state) == fmi2OK;
    ok = ok && api.fmi2Terminate(c) == fmi2OK;
    if (!ok) printUnitErrors(host);
    api.fmi2FreeInstance(c);
    r.ok = ok;
    return r;
}

// The run in a child process, so that its peak resident size is its own.
Result runApart(const Unit &u, const Options &o, double step) {
    Result r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Result mine = run(u, o, step);
        const bool sent = write(fds[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    if (child < 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = 0;
    close(fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return r;
}

void print(const char *what, double step, const Result &r) {
    std::printf("%s run, a step every %g s: %ld steps in %.2f s\n", what, step, r.steps, r.seconds);
    std::printf("  peak resident size %.1f MB (%.1f MB before the instance), %ld minor page faults\n",
                r.peakKb / 1024.0, r.startKb / 1024.0, r.minorFaults);
    std::printf("  movAve.y at the end %.9f K (host's average of its input %.9f K, difference %.3g K)\n",
                r.averageEnd, r.expected, r.averageEnd - r.expected);
    std::printf("  image at the end %zu bytes\n", r.imageBytes);
}

void writeRows(FILE *tsv, const char *what, const Result &r) {
    std::fprintf(tsv, "peak resident MB\t%s\t%.2f\n", what, r.peakKb / 1024.0);
    std::fprintf(tsv, "minor page faults\t%s\t%ld\n", what, r.minorFaults);
    std::fprintf(tsv, "wall s\t%s\t%.3f\n", what, r.seconds);
    std::fprintf(tsv, "movAve.y K\t%s\t%.9f\n", what, r.averageEnd);
    std::fprintf(tsv, "movAve.y - host's average K\t%s\t%.3g\n", what, r.averageEnd - r.expected);
    std::fprintf(tsv, "image bytes at the end\t%s\t%zu\n", what, r.imageBytes);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: delay_memory_bench --unit UNIT --day-input day.csv [--stop-time T] [--fine-step H]\n"
                     "                          [--coarse-step H] [--slopes 0|1] [--only fine|coarse] [--tsv PATH]\n");
        return 2;
    }
    Unit u;
    if (!loadMovingAverageUnit(o.unit, o.dayInput, u)) return 1;
    std::printf("Korbisan2 Co-Simulation 0..%g s, TDryBul read linearly from the day's file, %s\n\n", o.stopTime,
                o.slopes ? "ramped over each step (slopes given)" : "held over each step");
    if (!o.only.empty()) {
        const bool fine = o.only == "fine";
        const double step = fine ? o.fineStep : o.coarseStep;
        const Result r = run(u, o, step);
        if (!r.ok) return 1;
        print(fine ? "Fine" : "Coarse", step, r);
        return 0;
    }
    const Result coarse = runApart(u, o, o.coarseStep);
    if (!coarse.ok) return 1;
    print("Coarse", o.coarseStep, coarse);
    const Result fine = runApart(u, o, o.fineStep);
    if (!fine.ok) return 1;
    print("Fine", o.fineStep, fine);
    const double apart = fine.averageEnd - coarse.averageEnd, inputsApart = fine.expected - coarse.expected;
    std::printf("\nmovAve.y, fine - coarse: %.3g K (aim: within 1e-5 K) %s\n", apart,
                std::fabs(apart) <= 1e-5 ? "meets it" : "MISSES it");
    std::printf("  of which the two inputs' own averages differ by %.3g K\n", inputsApart);
    std::printf("fine run's peak resident size: %.1f MB (aim: at most 64 MB) %s\n", fine.peakKb / 1024.0,
                fine.peakKb <= 64 * 1024 ? "meets it" : "MISSES it");
    if (!o.tsv.empty()) {
        FILE *tsv = std::fopen(o.tsv.c_str(), "w");
        if (tsv == nullptr) return 1;
        writeRows(tsv, "coarse", coarse);
        writeRows(tsv, "fine", fine);
        std::fprintf(tsv, "movAve.y fine - coarse K\t-\t%.3g\n", apart);
        if (std::fclose(tsv) != 0) return 1;
    }
    return 0;
}
