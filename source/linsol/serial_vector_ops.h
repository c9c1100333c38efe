// Compiled vector kernels for SUNDIALS' serial vectors: the operations CVODE
// runs several times per step (linear sums, scaling, constants, the
// weighted root-mean-square norm, the absolute values and reciprocals of
// the error weights and the scaled additions that correct the history
// array), computed as the serial vector computes them, element by element
// with the same expressions in the same order, so that every result is the
// same to the bit. The serial vector of Debian's SUNDIALS 6.4.1 is built
// without optimisation: its loops keep every operand in memory, and they
// cost a sixth of a heat-pump day. The units link their own CVODE, built
// with -O2, where these kernels (at the units' -O3) still measured a few
// per cent of the heat-pump Co-Simulation day; vexsim's Model Exchange runs
// Debian's library, where they save the sixth. Operations not installed
// here stay SUNDIALS' own.
#pragma once

#include <nvector/nvector_serial.h>

// Installs them in v's operations; clones of v (CVODE's own vectors, when v
// is the vector CVODE is initialised with) carry them on. Returns 0, or 1
// when v is not a serial vector.
int useSerialVectorOps(N_Vector v);
