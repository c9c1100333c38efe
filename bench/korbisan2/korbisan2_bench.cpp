// Benchmark of the Korbisan2 unit (heat-pump heating) at tolerance 1e-6.
//
// 1. One day in Co-Simulation in process (fmi2DoStep every 60 s, the outdoor
//    temperature set at each communication point): wall time, best of N, with
//    CVODE's steps, right-hand sides, Jacobians, LU factorisations, restarts
//    and events.
// 2. The same day with a constant outdoor temperature, and with one that
//    alternates by 1e-9 K each minute: an input that moves without changing
//    anything should cost little more than none. The real day again with the
//    input's slope to the next row given at each communication point
//    (fmi2SetRealInputDerivatives), as vexsim gives it: a continuous input
//    should cost little more than a constant one.
// 3. The same day through the host program vexsim, in Model Exchange (the
//    host's CVODE) and in Co-Simulation, and their ratio (ME / CS); and the
//    Co-Simulation day written hourly against written every 60 s: vexsim
//    steps to every row of the file either way, so writing less should cost
//    no more.
// 4. One fmi2GetDerivatives after fmi2SetContinuousStates at a mid-day state
//    (the pump-flow systems are solved on every call): mean time.
// 5. One year in Co-Simulation with hourly outdoor temperatures, and through
//    vexsim in Model Exchange.
// 6. With a base build's vexsim and unit: January through vexsim in both
//    interface types, this build's time over the base's.
// 7. The time to open the unit: dlopen (the unit and what it needs) up to
//    its first fmi2Instantiate, in a fresh process each time, best of N.
// Each figure with an aim is printed beside it.
//
//   korbisan2_bench --unit Korbisan2.so --vexsim vexsim --fmu Korbisan2.fmu
//                   --day-input day.csv --year-input year.csv [--iterations N]
//                   [--stop-time T] [--year-stop-time T] [--work-dir DIR]
//                   [--base-vexsim VEXSIM --base-fmu UNIT.fmu]
//
// Exits non-zero when a run fails, so one short iteration serves as a smoke
// test.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_callbacks.h"
#include "reference_data.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

struct Options {
    std::string unit, vexsim, fmu, dayInput, yearInput, workDir = ".";
    // The build a change is measured against (vexsim and its .fmu): January
    // through both, in turn.
    std::string baseVexsim, baseFmu;
    int iterations = 5;
    double stopTime = 86400, yearStopTime = 8760 * 3600.0, tolerance = 1e-6;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--vexsim") o.vexsim = value;
        else if (name == "--fmu") o.fmu = value;
        else if (name == "--base-vexsim") o.baseVexsim = value;
        else if (name == "--base-fmu") o.baseFmu = value;
        else if (name == "--day-input") o.dayInput = value;
        else if (name == "--year-input") o.yearInput = value;
        else if (name == "--work-dir") o.workDir = value;
        else if (name == "--iterations") o.iterations = std::atoi(value.c_str());
        else if (name == "--stop-time") o.stopTime = std::atof(value.c_str());
        else if (name == "--year-stop-time") o.yearStopTime = std::atof(value.c_str());
        else return false;
        return true;
    });
    return read && !o.unit.empty() && !o.dayInput.empty() && !o.yearInput.empty() && o.iterations > 0 && o.stopTime > 0 &&
           o.yearStopTime > 0;
}

const uint32_t kInput = encodeReference(KIND_INPUT, 0, LEVEL_INPUT);
constexpr int kStates = 30;
constexpr int kIndicators = 192;   // two crossing functions per relation

// Input values on a regular grid (time, value rows).
struct Input {
    double interval = 0;
    std::vector<double> values;
    double at(double t) const {
        const size_t k = static_cast<size_t>(std::lround(t / interval));
        return values[k < values.size() ? k : values.size() - 1];
    }
};

// The first value of input over the same grid, alternating by `step` from
// one interval to the next (0 for a constant input).
Input alternating(const Input &input, double step) {
    Input out;
    out.interval = input.interval;
    for (size_t k = 0; k < input.values.size(); ++k) out.values.push_back(input.values[0] + (k % 2) * step);
    return out;
}

void printWork(const SolverWork &w) {
    std::printf("  CVODE steps %ld, right-hand sides %ld, Jacobians %ld (reused at restarts %ld), LU factorisations %ld\n"
                "  restarts %ld, error test failures %ld, crossing-function evaluations %ld, events %ld\n",
                w.steps, w.rhs, w.jacobians, w.jacobiansReused, w.factorisations, w.restarts, w.errorTestFailures,
                w.crossings, w.events);
}

bool readInput(const std::string &path, Input &input) {
    CsvTable table;
    std::string error;
    if (!readCsv(path, table, error) || table.rows.size() < 2 || table.names.size() < 2) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    input.interval = table.rows[1][0] - table.rows[0][0];
    for (const auto &row : table.rows) input.values.push_back(row[1]);
    return input.interval > 0;
}

struct Unit {
    FmiUnit api;
    std::string guid;
};

// One Co-Simulation run over [0, stopTime] with communication steps of the
// input's interval, the input held over each step or, with slopes, ramped to
// the next row; the counting run logs and reads the solver work.
bool coSimulationRun(const Unit &u, const Input &input, double stopTime, double tolerance, bool counting,
                     SolverWork &work, double &seconds, double *reached = nullptr, std::string *why = nullptr,
                     bool slopes = false) {
    FmiHost host;
    const double start = wallSeconds();
    fmi2Component c =
        u.api.fmi2Instantiate("bench", fmi2CoSimulation, u.guid.c_str(), nullptr, host.callbacks(), 0, counting);
    if (!c) return false;
    double value = input.at(0);
    bool ok = u.api.fmi2SetupExperiment(c, fmi2True, tolerance, 0.0, fmi2True, stopTime) == fmi2OK &&
              u.api.fmi2SetReal(c, &kInput, 1, &value) == fmi2OK &&
              u.api.fmi2EnterInitializationMode(c) == fmi2OK && u.api.fmi2ExitInitializationMode(c) == fmi2OK;
    const long n = std::lround(std::ceil(stopTime / input.interval - 1e-9));
    double t = 0;
    for (long k = 0; ok && k < n; ++k) {
        const double h = k + 1 == n ? stopTime - t : input.interval;
        value = input.at(t);
        const double slope = (input.at(t + h) - value) / h;
        const fmi2Integer order = 1;
        ok = u.api.fmi2SetReal(c, &kInput, 1, &value) == fmi2OK &&
             (!slopes || slope == 0 || u.api.fmi2SetRealInputDerivatives(c, &kInput, 1, &order, &slope) == fmi2OK) &&
             u.api.fmi2DoStep(c, t, h, fmi2True) == fmi2OK;
        t += h;
    }
    if (reached) *reached = t;
    ok = ok && u.api.fmi2Terminate(c) == fmi2OK;
    u.api.fmi2FreeInstance(c);
    seconds = wallSeconds() - start;
    if (!ok) {
        if (why) {
            // The unit's first error, whose text may come in several lines.
            int lines = 0;
            for (const LogLine &line : host.snapshot())
                if (line.status >= fmi2Error && lines++ < 4) *why += (why->empty() ? "" : " ") + line.message;
        } else {
            printUnitErrors(host);
        }
        return false;
    }
    if (counting) work = coSimulationWork(host);
    return true;
}

// Best wall time of the iterations, after a counting run when asked.
template <class Run>
bool measure(int iterations, bool count, SolverWork &work, double &best, Run run) {
    double seconds = 0;
    if (count && !run(true, work, seconds)) return false;
    best = 1e300;
    for (int i = 0; i < iterations; ++i) {
        if (!run(false, work, seconds)) return false;
        if (seconds < best) best = seconds;
    }
    return true;
}

// One vexsim run: which program and unit, over what, with or without
// --tolerance (Model Exchange's January runs at vexsim's own tolerance).
struct VexsimRun {
    std::string program, fmu, input, tag;
    const char *type;
    double stopTime, interval;
    bool tolerance;
};

bool vexsimRun(const Options &o, const VexsimRun &r, double &seconds) {
    std::ostringstream cmd;
    cmd << "'" << r.program << "' --interface-type " << r.type << " --start-time 0 --stop-time " << r.stopTime;
    if (r.tolerance) cmd << " --tolerance " << o.tolerance;
    cmd << " --output-interval " << r.interval << " --input-file '" << r.input << "' --output-file '" << o.workDir
        << "/" << r.tag << ".csv' '" << r.fmu << "' > '" << o.workDir << "/" << r.tag << ".log' 2>&1";
    const double start = wallSeconds();
    const bool ok = runCommand(cmd.str());
    seconds = wallSeconds() - start;
    if (!ok) std::fprintf(stderr, "vexsim failed: %s\n", cmd.str().c_str());
    return ok;
}

bool vexsimRun(const Options &o, const char *type, double &seconds, bool year = false) {
    const VexsimRun r{o.vexsim,  o.fmu,  year ? o.yearInput : o.dayInput,
                      std::string("korbisan2_bench_") + type + (year ? "_year" : ""),
                      type,      year ? o.yearStopTime : o.stopTime,
                      year ? 3600.0 : 60.0,
                      true};
    return vexsimRun(o, r, seconds);
}

// January (hourly input and output) through this build's vexsim and the
// base build's, in turn, best of the iterations each: this build's time over
// the base's, for Co-Simulation at the benchmark's tolerance and Model
// Exchange at vexsim's own.
bool januaryAgainstBase(const Options &o) {
    const double stop = std::min(31 * 86400.0, o.yearStopTime);
    std::printf("\nJanuary through vexsim, 0..%g h, hourly input and output, this build / the base build "
                "(runs in turn, best of %d)\n",
                stop / 3600, o.iterations);
    for (const char *type : {"cs", "me"}) {
        const bool tolerance = std::string(type) == "cs";
        const VexsimRun mine{o.vexsim, o.fmu, o.yearInput, std::string("korbisan2_bench_january_") + type, type,
                             stop, 3600.0, tolerance};
        VexsimRun base = mine;
        base.program = o.baseVexsim;
        base.fmu = o.baseFmu;
        base.tag += "_base";
        double mineBest = 1e300, baseBest = 1e300;
        for (int i = 0; i < o.iterations; ++i) {
            double s = 0;
            if (!vexsimRun(o, base, s)) return false;
            baseBest = std::min(baseBest, s);
            if (!vexsimRun(o, mine, s)) return false;
            mineBest = std::min(mineBest, s);
        }
        std::printf("  %s: %.3f s / %.3f s = %.2f%s\n", tolerance ? "Co-Simulation" : "Model Exchange", mineBest,
                    baseBest, mineBest / baseBest, stop >= 31 * 86400.0 ? "   (aim: at most 0.70)" : "");
    }
    return true;
}

// The states of a Co-Simulation run at time `at`, and the input there.
bool statesAt(const Unit &u, const Input &input, double at, std::vector<double> &states, double &value) {
    FmiHost host;
    fmi2Component c = u.api.fmi2Instantiate("mid", fmi2CoSimulation, u.guid.c_str(), nullptr, host.callbacks(), 0, 0);
    if (!c) return false;
    bool ok = u.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0) == fmi2OK &&
              u.api.fmi2EnterInitializationMode(c) == fmi2OK && u.api.fmi2ExitInitializationMode(c) == fmi2OK;
    double t = 0;
    while (ok && t < at) {
        value = input.at(t);
        ok = u.api.fmi2SetReal(c, &kInput, 1, &value) == fmi2OK &&
             u.api.fmi2DoStep(c, t, input.interval, fmi2True) == fmi2OK;
        t += input.interval;
    }
    states.assign(kStates, 0);
    std::vector<fmi2ValueReference> refs;
    for (uint32_t i = 0; i < kStates; ++i) refs.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    ok = ok && u.api.fmi2GetReal(c, refs.data(), refs.size(), states.data()) == fmi2OK;
    if (!ok) printUnitErrors(host);
    u.api.fmi2FreeInstance(c);
    return ok;
}

// Mean time of one derivative evaluation (or, with indicators, one
// evaluation of the crossing functions) at the given state: each call sets
// the states again, so the unit evaluates anew.
bool derivativeTime(const Unit &u, double t, const std::vector<double> &states, double value, long calls,
                    double &micros, bool indicators = false) {
    FmiHost host;
    fmi2Component c = u.api.fmi2Instantiate("me", fmi2ModelExchange, u.guid.c_str(), nullptr, host.callbacks(), 0, 0);
    if (!c) return false;
    fmi2EventInfo info{};
    bool ok = u.api.fmi2SetupExperiment(c, fmi2False, 0, 0.0, fmi2False, 0) == fmi2OK &&
              u.api.fmi2SetReal(c, &kInput, 1, &value) == fmi2OK &&
              u.api.fmi2EnterInitializationMode(c) == fmi2OK && u.api.fmi2ExitInitializationMode(c) == fmi2OK;
    info.newDiscreteStatesNeeded = fmi2True;
    while (ok && info.newDiscreteStatesNeeded) ok = u.api.fmi2NewDiscreteStates(c, &info) == fmi2OK;
    ok = ok && u.api.fmi2EnterContinuousTimeMode(c) == fmi2OK && u.api.fmi2SetTime(c, t) == fmi2OK;
    std::vector<double> x = states, dx(kStates), z(kIndicators);
    // The best of ten rounds, as the day is the best of its runs: a round
    // that another process interrupted prices every evaluation of the day.
    constexpr long kRounds = 10;
    const long perRound = std::max(calls / kRounds, 1L);
    micros = 1e300;
    for (long round = 0; ok && round < kRounds; ++round) {
        const double start = wallSeconds();
        for (long k = 0; ok && k < perRound; ++k) {
            // A change below the states' accuracy, so that no call repeats the last.
            x[1] = states[1] + (k % 2) * 1e-12;
            ok = u.api.fmi2SetContinuousStates(c, x.data(), kStates) == fmi2OK &&
                 (indicators ? u.api.fmi2GetEventIndicators(c, z.data(), kIndicators)
                             : u.api.fmi2GetDerivatives(c, dx.data(), kStates)) == fmi2OK;
        }
        micros = std::min(micros, (wallSeconds() - start) * 1e6 / perRound);
    }
    if (!ok) printUnitErrors(host);
    u.api.fmi2FreeInstance(c);
    return ok;
}

// Runs task in a child process (a fork of this one, which has not loaded the
// unit) and reads back the double it writes; false when the child fails.
template <typename Task>
bool inChild(Task task, double &result) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        double value = 0;
        bool ok = task(value);
        ok = ok && write(channel[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        _exit(ok ? 0 : 1);
    }
    close(channel[1]);
    bool ok = child > 0 && read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    int status = 0;
    ok = child > 0 && waitpid(child, &status, 0) == child && ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok;
}

// dlopen of the unit up to its first instance, in fresh processes, best of
// iterations; false when the unit does not open or instantiate.
bool openTime(const std::string &unit, const std::string &guid, int iterations, double &best) {
    best = 0;
    for (int k = 0; k < iterations; ++k) {
        double seconds = 0;
        bool ok = inChild(
            [&](double &value) {
                const double start = wallSeconds();
                FmiUnit api;
                std::string error;
                if (!api.load(unit, error)) return false;
                FmiHost host;
                fmi2Component c =
                    api.fmi2Instantiate("open", fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, 0);
                value = wallSeconds() - start;
                return c != nullptr;
            },
            seconds);
        if (!ok) return false;
        if (k == 0 || seconds < best) best = seconds;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: korbisan2_bench --unit UNIT.so --day-input DAY.csv --year-input YEAR.csv\n"
                     "                       [--vexsim VEXSIM --fmu UNIT.fmu] [--iterations N] [--stop-time T]\n"
                     "                       [--year-stop-time T] [--work-dir DIR]\n"
                     "                       [--base-vexsim VEXSIM --base-fmu UNIT.fmu]\n");
        return 2;
    }
    // The GUID comes from a child too: this process opens the unit only after
    // the open times are taken.
    double guidLength = 0;
    std::string guid;
    int guidChannel[2];
    if (pipe(guidChannel) != 0) return 1;
    bool guidOk = inChild(
        [&](double &value) {
            FmiUnit api;
            std::string error;
            if (!api.load(o.unit, error)) return false;
            std::string found = discoverGuid(api);
            value = static_cast<double>(found.size());
            return write(guidChannel[1], found.data(), found.size()) == static_cast<ssize_t>(found.size());
        },
        guidLength);
    close(guidChannel[1]);
    guid.resize(static_cast<size_t>(guidLength));
    guidOk = guidOk && read(guidChannel[0], guid.data(), guid.size()) == static_cast<ssize_t>(guid.size());
    close(guidChannel[0]);
    double openSeconds = 0;
    if (!guidOk || !openTime(o.unit, guid, o.iterations, openSeconds)) {
        std::fprintf(stderr, "cannot open and instantiate %s in a fresh process\n", o.unit.c_str());
        return 1;
    }

    Unit u;
    if (!loadUnit(u.api, o.unit, u.guid)) return 1;
    Input day, year;
    if (!readInput(o.dayInput, day) || !readInput(o.yearInput, year)) return 1;

    std::printf("Korbisan2, tolerance %g, best of %d run(s)\n\n", o.tolerance, o.iterations);
    std::printf("Opening the unit (dlopen to the first fmi2Instantiate, fresh process): %.2f ms\n\n",
                openSeconds * 1e3);
    SolverWork work;
    double seconds = 0;
    if (!measure(o.iterations, true, work, seconds, [&](bool counting, SolverWork &w, double &s) {
            return coSimulationRun(u, day, o.stopTime, o.tolerance, counting, w, s);
        })) {
        std::fprintf(stderr, "Co-Simulation run failed\n");
        return 1;
    }
    const bool fullDay = o.stopTime == 86400;
    std::printf("Co-Simulation in process, 0..%g s, step %g s: %.3f s%s\n", o.stopTime, day.interval, seconds,
                fullDay ? "   (aim: at most 0.30 s)" : "");
    printWork(work);
    if (work.steps <= 0 || work.rhs <= 0 || work.jacobians < 0 || work.events < 0) {
        std::fprintf(stderr, "Co-Simulation statistics missing from the unit's log\n");
        return 1;
    }

    // The same day with a constant input and with one that moves by 1e-9 K
    // each minute: what the restarts at a moved input cost.
    const Input still = alternating(day, 0.0), moving = alternating(day, 1e-9);
    SolverWork stillWork, movingWork;
    double stillSeconds = 0, movingSeconds = 0;
    auto runOf = [&](const Input &input) {
        return [&o, &u, &input](bool counting, SolverWork &w, double &s) {
            return coSimulationRun(u, input, o.stopTime, o.tolerance, counting, w, s);
        };
    };
    if (!measure(o.iterations, true, stillWork, stillSeconds, runOf(still)) ||
        !measure(o.iterations, true, movingWork, movingSeconds, runOf(moving))) {
        std::fprintf(stderr, "Co-Simulation run with a constant or alternating input failed\n");
        return 1;
    }
    std::printf("\nThe same with a constant input of %.2f K: %.3f s\n", still.values[0], stillSeconds);
    printWork(stillWork);
    std::printf("The same with the input alternating by 1e-9 K each minute: %.3f s\n", movingSeconds);
    printWork(movingWork);
    std::printf("  alternating / constant: %.2f   (aim: at most 1.10)\n", movingSeconds / stillSeconds);
    SolverWork slopeWork;
    double slopeSeconds = 0;
    if (!measure(o.iterations, true, slopeWork, slopeSeconds, [&](bool counting, SolverWork &w, double &s) {
            return coSimulationRun(u, day, o.stopTime, o.tolerance, counting, w, s, nullptr, nullptr, true);
        })) {
        std::fprintf(stderr, "Co-Simulation run with the input's slopes failed\n");
        return 1;
    }
    std::printf("The real day with the input's slope to the next row given at each step: %.3f s\n", slopeSeconds);
    printWork(slopeWork);
    std::printf("  with slopes / constant: %.2f%s\n", slopeSeconds / stillSeconds,
                fullDay ? "   (aim: at most 1.10)" : "");

    if (!o.vexsim.empty() && !o.fmu.empty()) {
        const VexsimRun hourly{o.vexsim, o.fmu, o.dayInput, "korbisan2_bench_cs_hourly", "cs", o.stopTime, 3600.0,
                               true};
        double me = 1e300, cs = 1e300, csHourly = 1e300;
        for (int i = 0; i < o.iterations; ++i) {
            double s = 0;
            if (!vexsimRun(o, "me", s)) return 1;
            me = std::min(me, s);
            if (!vexsimRun(o, "cs", s)) return 1;
            cs = std::min(cs, s);
            if (!vexsimRun(o, hourly, s)) return 1;
            csHourly = std::min(csHourly, s);
        }
        std::printf("\nThrough vexsim, 0..%g s, output every 60 s\n", o.stopTime);
        std::printf("  Model Exchange (vexsim's CVODE) %.3f s, Co-Simulation (unit's CVODE) %.3f s\n", me, cs);
        std::printf("  vexsim ME day / CS day: %.2f%s\n", me / cs, fullDay ? "   (aim: at most 1.0)" : "");
        std::printf("  Co-Simulation written hourly %.3f s; hourly / every 60 s: %.2f%s\n", csHourly, csHourly / cs,
                    fullDay ? "   (aim: at most 1.0)" : "");
    }

    std::vector<double> states;
    double value = 0;
    const double mid = std::min(43200.0, std::floor(o.stopTime / 2 / day.interval) * day.interval);
    double micros = 0, indicatorMicros = 0;
    if (!statesAt(u, day, mid, states, value) || !derivativeTime(u, mid, states, value, 20000, micros) ||
        !derivativeTime(u, mid, states, value, 20000, indicatorMicros, true)) {
        std::fprintf(stderr, "derivative or crossing-function evaluation failed\n");
        return 1;
    }
    std::printf("\none derivative after setting the states (fmi2SetContinuousStates + fmi2GetDerivatives) at "
                "t = %g s: %.2f us per call   (aim: at most 2 us)\n",
                mid, micros);
    std::printf("fmi2SetContinuousStates + fmi2GetEventIndicators at t = %g s: %.2f us per call\n", mid,
                indicatorMicros);
    // The day's model evaluations priced at those host calls: the rest of
    // the day is the unit's CVODE, linear algebra and bookkeeping. A host
    // call also sets the states and checks the call, so this prices an
    // evaluation high and the ratio low.
    const double evaluationSeconds =
        (static_cast<double>(work.rhs) * micros + static_cast<double>(work.crossings) * indicatorMicros) * 1e-6;
    std::printf("the Co-Simulation day over its %ld right-hand sides and %ld crossing evaluations at those "
                "prices (%.3f s): %.2f\n",
                work.rhs, work.crossings, evaluationSeconds, seconds / evaluationSeconds);

    // The year: one run, timed, without the unit's logging. A run that the
    // unit ends early is reported with the time it reached.
    double reached = 0;
    std::string why;
    const bool yearDone = coSimulationRun(u, year, o.yearStopTime, o.tolerance, false, work, seconds, &reached, &why);
    const bool fullYear = o.yearStopTime >= 365 * 86400.0;
    std::printf("\nCo-Simulation in process, 0..%g h, hourly input and step: %.3f s", o.yearStopTime / 3600, seconds);
    if (yearDone) {
        std::printf("%s\n", fullYear ? "   (aim: at most 30 s)" : "");
    } else {
        std::printf(", ended by the unit at t = %g s (day %.1f): %s\n", reached, reached / 86400, why.c_str());
        if (o.yearStopTime <= 86400) return 1;   // a short year run must complete
    }
    if (!o.vexsim.empty() && !o.fmu.empty()) {
        double me = 0;
        if (!vexsimRun(o, "me", me, true)) return 1;
        std::printf("Model Exchange through vexsim, 0..%g h, hourly input: %.3f s%s\n", o.yearStopTime / 3600, me,
                    fullYear ? "   (aim: at most 60 s)" : "");
        if (!o.baseVexsim.empty() && !o.baseFmu.empty() && !januaryAgainstBase(o)) return 1;
    }
    u.api.unload();
    return 0;
}
