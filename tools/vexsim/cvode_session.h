// A CVODE integrator (BDF, dense direct linear solver, root finding) with
// the SUNDIALS objects it owns.
#pragma once

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include <optional>
#include <string>
#include <vector>

#include "coloured_jacobian.h"

namespace vexsim {

// CVODE's work since the session began, restarts included.
struct SolverCounts {
  long steps = 0;
  long rhs = 0;                 // right-hand sides, those of the Jacobians included
  long jacobians = 0;           // computed ones
  long jacobiansHandedOn = 0;   // the last one handed to the first step after a restart
  long factorisations = 0;      // set-ups of the linear solver
  long errorTestFailures = 0;
  long convergenceFailures = 0; // of the nonlinear solver
  long rootEvaluations = 0;     // evaluations of the event indicators
  long restarts = 0;
};

class CvodeSession {
 public:
  // y0 gives the size and the initial values; rootCount may be 0. With a
  // pattern (per derivative, the 0-based states it depends on) whose column
  // groups are fewer than the states, Jacobians come from one evaluation of
  // rhs per group; otherwise CVODE forms them column by column.
  CvodeSession(CVRhsFn rhs, CVRootFn roots, int rootCount, void* userData, double t0,
               const std::vector<double>& y0, double relativeTolerance,
               const std::vector<double>& absoluteTolerances,
               const std::optional<std::vector<std::vector<int>>>& pattern = std::nullopt);
  ~CvodeSession();
  CvodeSession(const CvodeSession&) = delete;
  CvodeSession& operator=(const CvodeSession&) = delete;

  // One internal step, never past tStop; returns the CVODE flag and the
  // time reached. The first step after a start or restart is at least the
  // resolution of time, as in the units' Co-Simulation.
  int step(double tStop, double& tReached);
  // Restarts at t with new values and tolerances (after an event). With
  // handOnJacobian, the first Jacobian CVODE asks for is the last one the
  // session computed, while that is younger than the period after which
  // CVODE renews its own (Jacobians from groups of columns only); without,
  // a later restart does not hand the present one on either.
  void reinit(double t, const std::vector<double>& y, const std::vector<double>& absoluteTolerances,
              bool handOnJacobian);

  double* y() { return N_VGetArrayPointer(y_); }
  // Derivative evaluations per Jacobian (the states when CVODE forms them).
  size_t jacobianEvaluations() const;
  std::vector<double> values() const;
  // Whether the last factorisation of the Newton matrix went block by block
  // (the pattern splits the states into blocks and the matrix fitted it).
  bool factorisedByBlocks() const;
  static std::string flagName(int flag);
  SolverCounts counts() const;

 private:
  void checkSetup(int flag, const char* function);
  void release();
  // CVODE hands every callback the session, which passes the caller's data on.
  static int rhsOfSession(sunrealtype t, N_Vector y, N_Vector ydot, void* session);
  static int rootsOfSession(sunrealtype t, N_Vector y, sunrealtype* g, void* session);
  // CVODE's error weights for the tolerances (cvEwtSetSV) in one pass.
  static int errorWeightsOfSession(N_Vector y, N_Vector ewt, void* session);
  // Checks the tolerances in atol_ with CVODE, which then takes its weights
  // from the session.
  void useTolerances();
  static int jacobianOfSession(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* session,
                               N_Vector tmp1, N_Vector tmp2, N_Vector tmp3);

  CVRhsFn rhs_;
  CVRootFn roots_;
  void* userData_;
  std::optional<ColumnGroups> groups_;
  long stepsTaken() const;
  SUNMatrix kept_ = nullptr;  // the last Jacobian computed from the groups
  bool keptValid_ = false;
  bool offerKept_ = false;
  long keptAtStep_ = 0;       // steps since the session began when computed
  long handedOn_ = 0;

  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  N_Vector atol_ = nullptr;
  SUNMatrix matrix_ = nullptr;
  SUNLinearSolver solver_ = nullptr;
  void* memory_ = nullptr;
  double rtol_;
  bool atolHasZero_ = false;
  bool floorRefused_ = false;  // the bounded first step failed: CVODE takes its own
  std::optional<std::string> heldMessages_;  // CVODE's messages during a bounded first step
  size_t size_;
  SolverCounts before_;  // the work of the integrations ended by restarts
};

}  // namespace vexsim
