// Column groups of the state Jacobian of the heat-pump model, for the
// integrator's finite differences (layout of ModelDescriptor::jacobianGroups).
#pragma once

#include <cstddef>
#include <cstdint>

extern const int32_t modelJacobianGroups[];
// Number of int32 words in the table.
extern const size_t modelJacobianGroupsLength;
