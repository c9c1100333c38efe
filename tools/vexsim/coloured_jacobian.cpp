#include "coloured_jacobian.h"

#include <sundials/sundials_types.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>

namespace vexsim {

ColumnGroups groupColumns(const std::vector<std::vector<int>>& rowColumns) {
  ColumnGroups g;
  g.size = rowColumns.size();
  const int n = static_cast<int>(g.size);
  g.rows.assign(g.size, {});
  for (int row = 0; row < n; ++row)
    for (int column : rowColumns[row])
      if (column >= 0 && column < n && (g.rows[column].empty() || g.rows[column].back() != row))
        g.rows[column].push_back(row);
  // A column may not join the groups of the columns that share one of its
  // rows: takenBy[group] is the last column that found the group closed.
  std::vector<int> takenBy(g.size, -1);
  std::vector<std::vector<int>> groupOfRow(g.size);  // per row: the groups acting on it
  // Columns acting on most rows first: they bound the number of groups, and
  // the smaller ones fill the gaps beside them (Korbisan2: 7 groups, the
  // size of its largest row, against 8 in state order).
  std::vector<int> order(g.size);
  for (int column = 0; column < n; ++column) order[column] = column;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return g.rows[a].size() > g.rows[b].size(); });
  for (int column : order) {
    // A state no derivative depends on has a zero column: nothing to perturb.
    if (g.rows[column].empty()) continue;
    for (int row : g.rows[column])
      for (int other : groupOfRow[row]) takenBy[other] = column;
    int chosen = 0;
    while (chosen < static_cast<int>(g.groups.size()) && takenBy[chosen] == column) ++chosen;
    if (chosen == static_cast<int>(g.groups.size())) g.groups.emplace_back();
    g.groups[chosen].push_back(column);
    for (int row : g.rows[column]) groupOfRow[row].push_back(chosen);
  }
  for (std::vector<int>& columns : g.groups) std::sort(columns.begin(), columns.end());
  return g;
}

ColumnGroups singleColumns(size_t size) {
  ColumnGroups g;
  g.size = size;
  std::vector<int> all(size);
  for (size_t i = 0; i < size; ++i) all[i] = static_cast<int>(i);
  g.rows.assign(size, all);
  for (size_t i = 0; i < size; ++i) g.groups.push_back({static_cast<int>(i)});
  return g;
}

int groupedDifferenceQuotients(const ColumnGroups& groups, CVRhsFn f, void* data, sunrealtype t, N_Vector y,
                               N_Vector fy, N_Vector ewt, sunrealtype h, SUNMatrix J, N_Vector yWork,
                               N_Vector fWork) {
  const sunrealtype uround = SUN_UNIT_ROUNDOFF;
  const sunrealtype srur = std::sqrt(uround);
  const sunrealtype fnorm = N_VWrmsNorm(fy, ewt);
  const sunrealtype minInc =
      fnorm != 0 ? 1000 * std::fabs(h) * uround * static_cast<sunrealtype>(groups.size) * fnorm : 1;
  const sunrealtype* yv = N_VGetArrayPointer(y);
  const sunrealtype* fyv = N_VGetArrayPointer(fy);
  const sunrealtype* w = N_VGetArrayPointer(ewt);
  sunrealtype* yp = N_VGetArrayPointer(yWork);
  const sunrealtype* fp = N_VGetArrayPointer(fWork);
  std::copy(yv, yv + groups.size, yp);
  std::vector<sunrealtype> inc(groups.size);
  for (const std::vector<int>& columns : groups.groups) {
    for (int j : columns) {
      inc[j] = std::max(srur * std::fabs(yv[j]), minInc / w[j]);
      yp[j] = yv[j] + inc[j];
    }
    const int flag = f(t, yWork, fWork, data);
    for (int j : columns) yp[j] = yv[j];
    if (flag != 0) return flag;
    for (int j : columns) {
      // As CVODE scales the difference: 1/inc times (f - fy).
      const sunrealtype scale = 1 / inc[j];
      sunrealtype* column = SUNDenseMatrix_Column(J, j);
      for (int i : groups.rows[j]) column[i] = scale * (fp[i] - fyv[i]);
    }
  }
  return 0;
}

int colouredCvodeJacobian(void* cvodeMemory, const ColumnGroups& groups, CVRhsFn f, void* data, sunrealtype t,
                          N_Vector y, N_Vector fy, SUNMatrix J, N_Vector tmp1, N_Vector tmp2, N_Vector tmp3) {
  // The step being attempted: gamma = h rl1 of the current nonlinear system
  // (CVodeGetCurrentStep gives the step planned after the last success,
  // which a failed attempt has since cut).
  sunrealtype tcur = 0, gamma = 0, rl1 = 0;
  N_Vector ypred = nullptr, yn = nullptr, fn = nullptr, zn1 = nullptr;
  void* userData = nullptr;
  if (CVodeGetNonlinearSystemData(cvodeMemory, &tcur, &ypred, &yn, &fn, &gamma, &rl1, &zn1, &userData) !=
          CV_SUCCESS ||
      rl1 == 0)
    return -1;
  if (CVodeGetErrWeights(cvodeMemory, tmp3) != CV_SUCCESS) return -1;
  return groupedDifferenceQuotients(groups, f, data, t, y, fy, tmp3, gamma / rl1, J, tmp1, tmp2);
}

}  // namespace vexsim
