// What the benchmarks share: reading their command line, loading the unit,
// an input file read as a master reads it, a Co-Simulation run to a time, a
// wall clock, running a command, and the solver work a unit reports in its
// log lines when an instance terminates.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fmi2/fmi2_types.h"

class FmiHost;
struct FmiUnit;

// Reads the command line as "--name value" pairs and hands each to `take`,
// which says whether it knows the name. False when a name is unknown or
// lacks its value.
bool readOptionPairs(int argc, char **argv,
                     const std::function<bool(const std::string &name, const std::string &value)> &take);

// Loads a unit and finds its GUID; says on stderr why it cannot load it.
// `path` is what a host is given: the unit's library, an unpacked .fmu
// folder or an .fmu archive (unpacked into a temporary folder, removed once
// the library is open), so that one benchmark binary times any build's unit
// through the FMI functions alone. Where the unit comes with its model
// description (a folder, an archive, or a library inside an unpacked .fmu),
// `references` receives every variable's value reference by name; for a bare
// library it stays empty and the caller falls back on references it knows.
bool loadUnit(FmiUnit &api, const std::string &path, std::string &guid,
              std::map<std::string, fmi2ValueReference> *references = nullptr);

// The reference of `name` from a unit's description, or `known` where the
// unit came without one. False (said on stderr) when a description lacks the
// name: another model than the benchmark expects.
bool referenceOf(const std::map<std::string, fmi2ValueReference> &references, const std::string &name,
                 fmi2ValueReference known, fmi2ValueReference &reference);

// One input column of a CSV file (time first) as a master uses it: read
// linearly between rows, held before the first and after the last.
struct InputSeries {
    std::vector<double> times, values;
    double at(double t) const;
    // The slope of the row interval that `t` starts (0 outside the rows).
    double slopeAt(double t) const;
};

// Reads the first column after time of a CSV file; says on stderr why not.
bool readInputSeries(const std::string &path, InputSeries &series);

// A Co-Simulation instance named `name`, the Reals `starts` set (one call
// each, in turn), initialised from time 0 with tolerance 1e-6 and stepped
// on a grid of `step` seconds to the first grid point at or past `at`;
// `beforeStep`, where given, is called before each step with its start time
// (to set inputs, as a master does). nullptr (the instance freed) when a
// call fails.
fmi2Component coSimulationAt(const FmiUnit &api, const std::string &guid, const char *name, const FmiHost &host,
                             const std::vector<std::pair<fmi2ValueReference, double>> &starts, double at,
                             double step, const std::function<bool(fmi2Component, double)> &beforeStep = {});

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
