// A CVODE integrator (BDF, dense direct linear solver, root finding) with
// the SUNDIALS objects it owns.
#pragma once

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include <string>
#include <vector>

namespace vexsim {

class CvodeSession {
 public:
  // y0 gives the size and the initial values; rootCount may be 0.
  CvodeSession(CVRhsFn rhs, CVRootFn roots, int rootCount, void* userData, double t0,
               const std::vector<double>& y0, double relativeTolerance,
               const std::vector<double>& absoluteTolerances);
  ~CvodeSession();
  CvodeSession(const CvodeSession&) = delete;
  CvodeSession& operator=(const CvodeSession&) = delete;

  // One internal step, never past tStop; returns the CVODE flag and the
  // time reached.
  int step(double tStop, double& tReached);
  // Restarts at t with new values and tolerances (after an event).
  void reinit(double t, const std::vector<double>& y, const std::vector<double>& absoluteTolerances);

  double* y() { return N_VGetArrayPointer(y_); }
  std::vector<double> values() const;
  static std::string flagName(int flag);

 private:
  void checkSetup(int flag, const char* function);
  void release();

  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  N_Vector atol_ = nullptr;
  SUNMatrix matrix_ = nullptr;
  SUNLinearSolver solver_ = nullptr;
  void* memory_ = nullptr;
  double rtol_;
  size_t size_;
};

}  // namespace vexsim
