// Column groups of the state Jacobian of the heat-pump model. The 30
// derivatives are sparse in the states: the radiator elements see their
// neighbours, the room's heat capacity and the sink flow; the delay chains
// see their own stages and the two sensor temperatures of the heat-pump
// maps; the sensors see their own state and the flow and enthalpy of their
// circuit. So columns whose derivative rows are disjoint are perturbed
// together and the integrator needs 8 evaluations instead of 30.
//
// Which derivative depends on which state (states and derivatives 0-based;
// the pump flows rest on the filter states X[23] (sink) and X[26] (source),
// the map inputs of the output and condenser heat on X[11] and X[13]):
//   F[1] room air: X[0..6]
//   F[1+i], radiator element i = 1..5: X[1], X[1+i], X[23] and the water it
//     takes in: X[i] from the element before, X[7] (condenser) for i = 1
//   F[7] condenser: X[7], X[8], X[20], X[21], X[23]     F[8]: X[7], X[8]
//   F[9] evaporator: X[9], X[10], X[17], X[24], X[26]   F[10]: X[9], X[10]
//   F[11]: X[11], X[24], X[26]   F[12]: X[9], X[12], X[26]
//   F[13]: X[7], X[13], X[23]    F[14]: X[14], X[21], X[23]
//   F[15], F[18] (first delay stages): X[11], X[13] and the stage itself;
//     the later stages their own and the previous stage
//   F[21] sink pump volume: X[6], X[21], X[23]   F[22], F[25]: their own state
//   F[23], F[26]: the two filter states    F[24]: X[24], X[26]
//   F[27]: none (input and its delay)      F[28] COP average: X[11], X[13], X[14], X[23]
//   F[29] supply sensor: X[2], X[7], X[23], X[29]
// Columns and rows below are 1-based (state i is column i + 1).
#include "korbisan2_jacobian_groups.h"

const int32_t modelJacobianGroups[] = {
    8,  // groups
    10, 1, 8, 10, 12, 17, 20, 23, 26, 28, 29,
    6, 2, 9, 11, 13, 14, 30,
    6, 3, 15, 16, 18, 19, 21,
    3, 4, 22, 25,
    2, 5, 27,
    1, 6,
    1, 7,
    1, 24,
    // group 1, kind 0: per row the group's column acting on it
    0, 0, 1, 8, 0, 0, 0, 0, 8, 8, 10, 10, 12, 10, 8, 0, 12, 17, 17, 12, 20, 20, 0, 23, 23, 0, 26, 26, 0, 12, 8,
    // groups 2 to 8, kind 1: number of columns, then per column {column, row count, rows}
    1, 6, 2, 6, 2, 3, 4, 5, 6, 7, 9, 2, 8, 9, 11, 2, 10, 11, 13, 1, 13, 14, 4, 14, 16, 19, 29, 30, 1, 30,
    1, 6, 3, 4, 2, 3, 4, 30, 15, 2, 15, 29, 16, 2, 16, 17, 18, 2, 10, 18, 19, 2, 19, 20, 21, 2, 8, 21,
    1, 3, 4, 3, 2, 4, 5, 22, 3, 8, 15, 22, 25, 3, 10, 12, 25,
    1, 2, 5, 3, 2, 5, 6, 27, 5, 10, 12, 13, 25, 27,
    1, 1, 6, 3, 2, 6, 7,
    1, 1, 7, 3, 2, 7, 22,
    1, 1, 24, 12, 3, 4, 5, 6, 7, 8, 14, 15, 22, 24, 29, 30,
};

const size_t modelJacobianGroupsLength = sizeof modelJacobianGroups / sizeof modelJacobianGroups[0];
