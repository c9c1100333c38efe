// The search for roots of the event indicators that CVODE makes when given
// them with CVodeRootInit (every direction watched), made by the host after
// each of CVODE's steps instead: the same evaluations at the same points in
// the same order, the same roots to the bit. CVODE tests and copies every
// indicator several times per step; here a step without a sign change or a
// zero costs one pass over them (Korbisan2 declares 192 indicators, and
// CVODE's own check took a tenth of a Model Exchange run).
#pragma once

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>

#include <vector>

namespace vexsim {

class RootSearch {
 public:
  // g evaluates count indicators; like is a vector of the states' size.
  RootSearch(CVRootFn g, void* data, int count, N_Vector like);
  ~RootSearch();
  RootSearch(const RootSearch&) = delete;
  RootSearch& operator=(const RootSearch&) = delete;

  // A new integration from t0 and y0 (copied). CVODE checks the indicators
  // at the start between its initial step size and its first step, where no
  // host call falls: startPending() says the first right-hand side of the
  // nonlinear solver must call checkStart() first.
  void restart(double t0, N_Vector y0);
  bool startPending() const { return startPending_; }
  // The check of the start (CVODE's cvRcheck1): indicators exactly zero stop
  // being watched until they are not. Returns 0, or -1 when g failed.
  int checkStart(void* cvodeMemory);
  // After a successful step: 0 when no indicator changed sign or reached
  // zero; 1 with the first root in t and the interpolated states in y
  // (CVODE's cvRcheck3); -1 when g failed. After a root the
  // integration must restart: the part of the step beyond it is not searched.
  int checkStep(void* cvodeMemory, N_Vector y, double& t);

  long evaluations() const { return evaluations_; }

 private:
  // 0, or -1 when g failed (any non-zero flag fails, as in CVODE).
  int evaluate(double t, N_Vector y, std::vector<double>& g);
  // The Illinois search between tlo_ and thi_ (CVODE's cvRootfind): 0 with
  // no root, 1 with the root in trout_, -1 when g failed.
  int find(void* cvodeMemory);
  void watch(int i);

  CVRootFn g_;
  void* data_;
  int count_;
  N_Vector start_ = nullptr;  // the states the integration started from
  N_Vector y_ = nullptr;      // interpolated states
  bool startPending_ = false;
  double t0_ = 0;
  double tlo_ = 0, thi_ = 0, trout_ = 0, ttol_ = 0;
  std::vector<double> glo_, ghi_, grout_;
  // CVODE's gactive: an indicator zero at the start is left aside until it
  // is not. Kept across restarts, as CVODE keeps it.
  std::vector<unsigned char> watched_;
  int unwatched_ = 0;
  long evaluations_ = 0;
};

}  // namespace vexsim
