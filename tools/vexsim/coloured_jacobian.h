// The difference-quotient Jacobian of a Model Exchange unit whose
// derivatives depend on few states: columns that no derivative shares are
// perturbed together, so a Jacobian costs one derivative evaluation per
// group instead of one per state, with the increments of CVODE's own dense
// difference quotients (the same matrix on the pattern, zero elsewhere).
#pragma once

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_matrix.h>

#include <cstddef>
#include <vector>

namespace vexsim {

struct ColumnGroups {
  size_t size = 0;                        // states (rows and columns)
  std::vector<std::vector<int>> groups;   // 0-based columns of each group
  std::vector<std::vector<int>> rows;     // per column: the rows that depend on it
};

// Groups the columns of a pattern (per row, the 0-based columns it depends
// on) greedily, those acting on most rows first: each column joins the first
// group none of whose columns acts on a row it acts on. Columns that act on no
// row join no group; each group lists its columns in ascending order.
ColumnGroups groupColumns(const std::vector<std::vector<int>>& rowColumns);

// Every column alone, acting on every row: CVODE's column-by-column
// difference quotients.
ColumnGroups singleColumns(size_t size);

// Fills the pattern's entries of the dense matrix J (the others are left as
// they are; CVODE zeroes the matrix before it asks for a Jacobian) from one
// evaluation of f per group at y plus the group's increments: per column j
// max(sqrt(unit roundoff) |y_j|, minimum increment / ewt_j), the minimum
// increment 1000 |h| unit roundoff N ||fy||_wrms (1 when fy is zero).
// yWork and fWork are scratch vectors of the size of y. Returns 0, or the
// first non-zero flag of f (positive: recoverable, negative: failure).
int groupedDifferenceQuotients(const ColumnGroups& groups, CVRhsFn f, void* data, sunrealtype t, N_Vector y,
                               N_Vector fy, N_Vector ewt, sunrealtype h, SUNMatrix J, N_Vector yWork,
                               N_Vector fWork);

// The same inside a CVODE Jacobian function: the error weights and the step
// size of the step being attempted come from CVODE's memory (tmp1 to tmp3
// are CVODE's scratch vectors). A failed query of CVODE answers -1.
int colouredCvodeJacobian(void* cvodeMemory, const ColumnGroups& groups, CVRhsFn f, void* data, sunrealtype t,
                          N_Vector y, N_Vector fy, SUNMatrix J, N_Vector tmp1, N_Vector tmp2, N_Vector tmp3);

}  // namespace vexsim
