// Copy, scale-and-add-identity, zero and clone for a SUNDIALS dense matrix
// that run over its contiguous column-major data in one pass, in place of
// SUNDIALS' element-by-element loops through column pointers. CVODE runs the
// copy and the scale at every linear-solver set-up and clears the matrix
// before every Jacobian. Results are the same to the bit. They were written
// for Debian's SUNDIALS, built without optimisation, which vexsim's Model
// Exchange still runs; with the units' own CVODE, built with -O2, they still
// save 2 to 3 % of the heat-pump Co-Simulation day.
#pragma once

#include <sundials/sundials_matrix.h>

// Installs them in A's operations (its clones carry them on). Returns 0, or 1
// when A is not a dense matrix.
int useContiguousDenseOps(SUNMatrix A);
