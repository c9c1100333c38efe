// Computes the finite-difference Jacobian of an initialised Co-Simulation
// instance both by the column groups of a table and column by column, at the
// instance's states and the given time.
#pragma once

#include <cstdint>
#include <vector>

struct FmuInstance;

struct JacobianComparison {
    bool ok = false;                 // both computations succeeded
    std::vector<double> grouped;     // column-major, n x n
    std::vector<double> column;
    double largestDifference = 0;    // relative to the column's largest entry
};

JacobianComparison compareJacobians(FmuInstance *c, double t, const int32_t *groups);
