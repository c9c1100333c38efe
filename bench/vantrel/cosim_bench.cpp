// Benchmark of Co-Simulation stepping of Vantrel at tolerance 1e-6.
//
// 1. In process, through fmi2DoStep: 0..2 s on a 1 ms and a 10 ms
//    communication grid; CVODE's internal steps per communication point and
//    the time per communication point.
// 2. The same work through the host program vexsim over a run long enough
//    that process start-up does not count (0..50 s, 1 ms grid): the unit in
//    Co-Simulation against the unit in Model Exchange integrated by vexsim's
//    own CVODE, wall time of each and their ratio.
// 3. The short case in Model Exchange through vexsim with its solver work.
//
//   cosim_bench --unit Vantrel.so --vexsim vexsim --fmu Vantrel.fmu [--iterations N]
//               [--stop-time T] [--long-stop-time T] [--step H] [--tolerance TOL] [--work-dir DIR]
//
// Exits non-zero when a run fails, so one short iteration serves as a smoke
// test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "bench_support.h"
#include "host_callbacks.h"
#include "unit_loader.h"

namespace {

struct Options {
    std::string unit, vexsim, fmu, workDir = ".";
    int iterations = 5;
    double stopTime = 2.0, longStopTime = 50.0, step = 0.001, tolerance = 1e-6;
};

struct Work {
    double seconds = 0;          // per run, best of the iterations
    long rhs = -1, steps = -1, jacobians = -1, events = -1;
};

bool parse(int argc, char **argv, Options &o) {
    const bool read = readOptionPairs(argc, argv, [&o](const std::string &name, const std::string &value) {
        if (name == "--unit") o.unit = value;
        else if (name == "--vexsim") o.vexsim = value;
        else if (name == "--fmu") o.fmu = value;
        else if (name == "--work-dir") o.workDir = value;
        else if (name == "--iterations") o.iterations = std::atoi(value.c_str());
        else if (name == "--stop-time") o.stopTime = std::atof(value.c_str());
        else if (name == "--long-stop-time") o.longStopTime = std::atof(value.c_str());
        else if (name == "--step") o.step = std::atof(value.c_str());
        else if (name == "--tolerance") o.tolerance = std::atof(value.c_str());
        else return false;
        return true;
    });
    return read && !o.unit.empty() && o.iterations > 0 && o.step > 0 && o.stopTime > 0 && o.longStopTime > 0;
}

// One Co-Simulation run; the statistics come from the unit's log lines at
// fmi2Terminate (logging on only in the counting run).
bool coSimulationRun(const FmiUnit &api, const std::string &guid, const Options &o, double step, bool counting,
                     Work &w, double &seconds) {
    FmiHost host;
    double start = wallSeconds();
    fmi2Component c = api.fmi2Instantiate("bench", fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, counting);
    if (!c) return false;
    bool ok = api.fmi2SetupExperiment(c, 1, o.tolerance, 0.0, 1, o.stopTime) == fmi2OK &&
              api.fmi2EnterInitializationMode(c) == fmi2OK && api.fmi2ExitInitializationMode(c) == fmi2OK;
    double t = 0;
    long n = (long)(o.stopTime / step + 0.5);
    for (long k = 0; ok && k < n; ++k) {
        double h = k + 1 == n ? o.stopTime - t : step;
        ok = api.fmi2DoStep(c, t, h, 1) == fmi2OK;
        api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t);
    }
    ok = ok && api.fmi2Terminate(c) == fmi2OK;
    api.fmi2FreeInstance(c);
    seconds = wallSeconds() - start;
    if (!ok) {
        printUnitErrors(host);
        return false;
    }
    if (counting) {
        const SolverWork work = coSimulationWork(host);
        w.rhs = work.rhs;
        w.steps = work.steps;
        w.jacobians = work.jacobians;
        w.events = work.events;
    }
    return true;
}

// One run through vexsim in the given interface type ("me" or "cs"); the
// counting run (Model Exchange only) switches the unit's logging on and
// counts the calls the host made.
bool vexsimRun(const Options &o, const char *type, double stopTime, bool counting, Work &w, double &seconds) {
    std::ostringstream cmd;
    std::string tag = std::string("cosim_bench_") + type;
    std::string out = o.workDir + "/" + tag + ".csv", log = o.workDir + "/" + tag + ".log";
    cmd << "'" << o.vexsim << "' --interface-type " << type << " --start-time 0 --stop-time " << stopTime
        << " --tolerance " << o.tolerance << " --output-interval " << o.step << " --output-file '" << out << "'"
        << (counting ? " --logging-on" : "") << " '" << o.fmu << "' > '" << log << "' 2>&1";
    double start = wallSeconds();
    bool ok = runCommand(cmd.str());
    seconds = wallSeconds() - start;
    if (!ok) {
        std::fprintf(stderr, "vexsim failed: %s\n", cmd.str().c_str());
        return false;
    }
    if (counting) {
        std::ifstream in(log);
        std::string line;
        w.rhs = w.steps = w.events = 0;
        while (std::getline(in, line)) {
            if (line.find(": fmi2GetDerivatives") != std::string::npos) ++w.rhs;
            if (line.find(": fmi2CompletedIntegratorStep") != std::string::npos) ++w.steps;
            if (line.find(": fmi2EnterEventMode done") != std::string::npos) ++w.events;
        }
        w.jacobians = -1;   // the host's CVODE does not report through the unit
    }
    return true;
}

template <class Run>
bool measure(const Options &o, Work &w, Run run, bool count = true) {
    double seconds = 0;
    if (count && !run(true, w, seconds)) return false;   // counting run
    w.seconds = 1e300;
    for (int i = 0; i < o.iterations; ++i) {
        if (!run(false, w, seconds)) return false;
        if (seconds < w.seconds) w.seconds = seconds;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: cosim_bench --unit UNIT.so [--vexsim VEXSIM --fmu UNIT.fmu] [--iterations N]\n"
                     "                   [--stop-time T] [--step H] [--tolerance TOL] [--work-dir DIR]\n");
        return 2;
    }
    FmiUnit api;
    std::string guid;
    if (!loadUnit(api, o.unit, guid)) return 1;

    std::printf("Vantrel, tolerance %g, best of %d run(s)\n\n", o.tolerance, o.iterations);
    std::printf("Co-Simulation in process (fmi2DoStep), 0..%g s\n", o.stopTime);
    std::printf("%-10s %8s %10s %12s %14s %12s %10s %8s\n", "grid [s]", "points", "steps", "steps/point",
                "us/point", "time [ms]", "f evals", "events");
    for (double grid : {0.001, 0.01}) {
        Work cs;
        if (!measure(o, cs, [&](bool counting, Work &w, double &s) {
                return coSimulationRun(api, guid, o, grid, counting, w, s);
            })) {
            std::fprintf(stderr, "Co-Simulation run failed\n");
            return 1;
        }
        if (cs.rhs <= 0 || cs.steps <= 0 || cs.jacobians < 0 || cs.events < 0) {
            std::fprintf(stderr, "Co-Simulation statistics missing from the unit's log\n");
            return 1;
        }
        long points = (long)(o.stopTime / grid + 0.5);
        std::printf("%-10g %8ld %10ld %12.3f %14.2f %12.3f %10ld %8ld\n", grid, points, cs.steps,
                    (double)cs.steps / points, cs.seconds * 1e6 / points, cs.seconds * 1e3, cs.rhs, cs.events);
    }
    if (!o.vexsim.empty() && !o.fmu.empty()) {
        std::printf("\nThrough vexsim, 0..%g s, output every %g s (same work: start-up, CSV output)\n",
                    o.longStopTime, o.step);
        Work meLong, csLong;
        if (!measure(o, meLong, [&](bool counting, Work &w, double &s) {
                return vexsimRun(o, "me", o.longStopTime, counting, w, s);
            }, false) ||
            !measure(o, csLong, [&](bool counting, Work &w, double &s) {
                return vexsimRun(o, "cs", o.longStopTime, counting, w, s);
            }, false))
            return 1;
        std::printf("%-46s %12.3f ms\n", "Model Exchange (unit + vexsim's CVODE)", meLong.seconds * 1e3);
        std::printf("%-46s %12.3f ms\n", "Co-Simulation (unit's own CVODE)", csLong.seconds * 1e3);
        std::printf("time ratio CS / ME through vexsim: %.2f\n", csLong.seconds / meLong.seconds);

        Work me;
        if (!measure(o, me, [&](bool counting, Work &w, double &s) {
                return vexsimRun(o, "me", o.stopTime, counting, w, s);
            }))
            return 1;
        std::printf("\nModel Exchange through vexsim, 0..%g s, output every %g s: %ld f evals, %ld steps, %ld events\n",
                    o.stopTime, o.step, me.rhs, me.steps, me.events);
    }
    api.unload();
    return 0;
}
