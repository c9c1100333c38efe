// The table of model units the unit-level suites run over: where the build
// puts each unit, its reference results and how closely a simulation must
// follow them. A new unit is one more row in model_units.cpp.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reference_data.h"

// A state compared with the reference: its name (the reference column and
// the variable of the model description), its value reference and the
// largest absolute deviation the reference's own accuracy supports.
struct ReferenceState {
    std::string name;
    uint32_t valueReference = 0;
    double bound = 0;
};

// A value the model gives exactly (in closed form) at a time.
struct KnownValue {
    std::string name;
    double time = 0;
    double value = 0;
};

struct ModelUnitCase {
    // Identity and build products (from the name, by the build's layout).
    std::string name;              // model identifier
    std::string library;           // the shared library
    std::string fmu;               // the FMU package
    std::string modelDescription;  // the generated model description
    // Reference results; a unit without them (one still being built) has an
    // empty referenceCsv, and the suites that simulate against a reference
    // pass it by.
    std::string referenceCsv;
    double stopTime = 0;                   // end of the reference results
    std::vector<double> eventInstants;     // where the reference repeats a row
    std::vector<ReferenceState> states;    // in the order of the unit's states
    std::vector<KnownValue> knownValues;
};

const std::vector<ModelUnitCase> &modelUnits();
// The row of the unit `name`; a test fails when there is none.
const ModelUnitCase &modelUnit(const std::string &name);

// The unit's state bounds for compareWithReference.
std::vector<ColumnBound> stateBounds(const ModelUnitCase &unit);
// Names of the unit's states, comma-separated (for a host's output list).
std::string stateNames(const ModelUnitCase &unit);

// gtest prints a parameter by its name.
inline std::ostream &operator<<(std::ostream &os, const ModelUnitCase &unit) { return os << unit.name; }
