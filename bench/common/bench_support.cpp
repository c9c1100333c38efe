#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "host_callbacks.h"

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
