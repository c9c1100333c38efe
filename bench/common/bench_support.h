// What the benchmarks share: a wall clock, running a command, and the solver
// work a unit reports in its log lines when an instance terminates.
#pragma once

#include <string>

class FmiHost;

double wallSeconds();

// Runs a shell command; true when it exited with status 0.
bool runCommand(const std::string &command);

// The number after "label" and its colon in text, or -1.
long countAfter(const std::string &text, const std::string &label);

// Solver work of one run, -1 where the unit's log does not give it.
struct SolverWork {
    long rhs = -1, steps = -1, jacobians = -1, events = -1;
    // Integrator restarts, LU factorisations, error test failures,
    // crossing-function evaluations and Jacobians reused at restarts.
    long restarts = -1, factorisations = -1, errorTestFailures = -1, crossings = -1, jacobiansReused = -1;
};

// The work a Co-Simulation instance logged at fmi2Terminate (logging on):
// right-hand sides (with those for Jacobians), CVODE steps, Jacobians and
// time, state and step events.
SolverWork coSimulationWork(const FmiHost &host);

// Prints the unit's non-OK log lines to stderr (after a failed run).
void printUnitErrors(const FmiHost &host);
