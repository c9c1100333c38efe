#pragma once

#include <functional>
#include <vector>

#include <cvode/cvode.h>

// Robertson's chemical kinetics on unknowns 0 to 2 of y: their rates into dy.
// Stiff enough that CVODE's Newton iteration fails without correct solves.
void robertsonRates(const double *y, double *dy);

// Integrates y' = rhs(y) with CVODE's BDF method from y(0) = (1, 0, ..., 0) to
// t = 40 at relative tolerance 1e-6, with absolute tolerances on Robertson's
// scales (1e-14 for the second unknown, 1e-6 for the third, 1e-8 elsewhere),
// through the linear solver `makeSolver` builds for CVODE's vector and dense
// matrix. Returns the state at t = 40, or an empty vector when CVODE fails.
std::vector<double> integrateStiffToForty(SUNContext context, CVRhsFn rhs, int n,
                                          const std::function<SUNLinearSolver(N_Vector, SUNMatrix)> &makeSolver);
