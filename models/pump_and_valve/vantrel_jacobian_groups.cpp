// Column groups of the Jacobian of the pump-and-valve circuit, read by the
// CVODE integrator's finite-difference Jacobian: pipe.T and speed.phi share a
// group (speed.phi acts on no derivative), heatCapacitor.T has its own.
// Layout: number of groups; per group its size and columns; per group a row
// map (kind 0: the group's column acting on each row; kind 1: per column its
// rows). All numbers 1-based.
#include <cstdint>

#include "fmi/cvode_integrator.h"

extern "C" const int32_t *modelJacobianGroups() {
    static const int32_t groups[] = {
        2,                   // groups
        2, 1, 3,             // group 1: pipe.T, speed.phi
        1, 2,                // group 2: heatCapacitor.T
        0, 1, 1, 0,          // group 1, kind 0: rows 1 and 2 depend on column 1
        1, 1, 2, 2, 1, 2,    // group 2, kind 1: column 2 acts on rows 1 and 2
    };
    return groups;
}
