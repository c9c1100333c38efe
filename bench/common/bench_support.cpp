#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "host_callbacks.h"
#include "unit_loader.h"

bool readOptionPairs(int argc, char **argv,
                     const std::function<bool(const std::string &name, const std::string &value)> &take) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        if (!take(name, argv[++i])) return false;
    }
    return true;
}

bool loadUnit(FmiUnit &api, const std::string &path, std::string &guid) {
    std::string error;
    if (!api.load(path, error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    guid = discoverGuid(api);
    return true;
}

fmi2Component coSimulationAt(const FmiUnit &api, const std::string &guid, const char *name, const FmiHost &host,
                             const std::vector<std::pair<fmi2ValueReference, double>> &starts, double at,
                             double step) {
    fmi2Component c = api.fmi2Instantiate(name, fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, 0);
    if (!c) return nullptr;
    bool running = api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0) == fmi2OK;
    for (const auto &[reference, value] : starts)
        running = running && api.fmi2SetReal(c, &reference, 1, &value) == fmi2OK;
    running = running && api.fmi2EnterInitializationMode(c) == fmi2OK && api.fmi2ExitInitializationMode(c) == fmi2OK;
    for (double t = 0; running && t < at; t += step) running = api.fmi2DoStep(c, t, step, fmi2True) == fmi2OK;
    if (!running) {
        api.fmi2FreeInstance(c);
        return nullptr;
    }
    return c;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool runCommand(const std::string &command) {
    const int rc = std::system(command.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

long countAfter(const std::string &text, const std::string &label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 1);
}

SolverWork coSimulationWork(const FmiHost &host) {
    SolverWork w;
    const std::string stats = host.firstContaining("Sundials CVode Statistics"),
                      events = host.firstContaining("Event count");
    const long f = countAfter(stats, "Number of f function evaluations");
    const long fj = countAfter(events, "Number of f evaluations for Jacobians");
    w.rhs = f < 0 ? -1 : f + (fj > 0 ? fj : 0);
    w.steps = countAfter(stats, "Number of internal steps");
    w.jacobians = countAfter(stats, "Number of Jacobian-evaluations (direct)");
    const long te = countAfter(events, "Number of time events"), se = countAfter(events, "Number of state events"),
               pe = countAfter(events, "Number of step events");
    w.events = te < 0 ? -1 : te + se + pe;
    w.restarts = countAfter(events, "Number of integrator restarts");
    w.factorisations = countAfter(events, "Number of LU factorisations");
    w.errorTestFailures = countAfter(events, "Number of error test failures");
    w.jacobiansReused = countAfter(events, "Number of Jacobians reused at restarts");
    w.crossings = countAfter(stats, "Number of g function evaluations");
    return w;
}

void printUnitErrors(const FmiHost &host) {
    for (const LogLine &e : host.snapshot())
        if (e.status != fmi2OK) std::fprintf(stderr, "unit: %s\n", e.message.c_str());
}
