#include "root_search.h"

#include <sundials/sundials_types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vexsim {

namespace {

// CVODE's test of the direction of a crossing with no direction given:
// 0 * glo <= 0, which only a value that is not finite fails.
bool anyDirection(double glo) { return 0.0 * glo <= 0.0; }

// CVODE's tolerance for a root's time.
double timeTolerance(double tn, double h) { return (std::fabs(tn) + std::fabs(h)) * SUN_UNIT_ROUNDOFF * 100.0; }

}  // namespace

RootSearch::RootSearch(CVRootFn g, void* data, int count, N_Vector like)
    : g_(g), data_(data), count_(count), glo_(count), ghi_(count), grout_(count), watched_(count, 1) {
  start_ = N_VClone(like);
  y_ = N_VClone(like);
  if (!start_ || !y_) {
    if (start_) N_VDestroy(start_);
    if (y_) N_VDestroy(y_);
    throw std::runtime_error("CVODE: cannot allocate vectors");
  }
}

RootSearch::~RootSearch() {
  N_VDestroy(start_);
  N_VDestroy(y_);
}

void RootSearch::restart(double t0, N_Vector y0) {
  N_VScale(1.0, y0, start_);
  t0_ = t0;
  startPending_ = true;
}

int RootSearch::evaluate(double t, N_Vector y, std::vector<double>& g) {
  ++evaluations_;
  return g_(t, y, g.data(), data_) != 0 ? -1 : 0;
}

void RootSearch::watch(int i) {
  if (!watched_[i]) {
    watched_[i] = 1;
    --unwatched_;
  }
}

int RootSearch::checkStart(void* cvodeMemory) {
  startPending_ = false;
  // The first step's nonlinear solver has not changed CVODE's step size nor
  // its scaled derivative zn[1] yet.
  sunrealtype h = 0, tcur = 0, gamma = 0, rl1 = 0;
  N_Vector ypred = nullptr, yn = nullptr, fn = nullptr, zn1 = nullptr;
  void* userData = nullptr;
  if (CVodeGetCurrentStep(cvodeMemory, &h) != CV_SUCCESS ||
      CVodeGetNonlinearSystemData(cvodeMemory, &tcur, &ypred, &yn, &fn, &gamma, &rl1, &zn1, &userData) !=
          CV_SUCCESS)
    return -1;
  tlo_ = t0_;
  ttol_ = timeTolerance(t0_, h);
  if (evaluate(tlo_, start_, glo_) != 0) return -1;
  bool zero = false;
  for (int i = 0; i < count_; ++i)
    if (std::fabs(glo_[i]) == 0.0) {
      zero = true;
      if (watched_[i]) {
        watched_[i] = 0;
        ++unwatched_;
      }
    }
  if (!zero) return 0;
  // Some indicator is zero at the start: look a little further on.
  const double ratio = ttol_ / std::fabs(h) > 0.1 ? ttol_ / std::fabs(h) : 0.1;
  const double tplus = tlo_ + ratio * h;
  N_VLinearSum(1.0, start_, ratio, zn1, y_);
  if (evaluate(tplus, y_, ghi_) != 0) return -1;
  for (int i = 0; i < count_; ++i)
    if (!watched_[i] && std::fabs(ghi_[i]) != 0.0) {
      watch(i);
      glo_[i] = ghi_[i];
    }
  return 0;
}

int RootSearch::checkStep(void* cvodeMemory, N_Vector y, double& t) {
  sunrealtype h = 0, tn = 0, gamma = 0, rl1 = 0;
  N_Vector zn0 = nullptr, yn = nullptr, fn = nullptr, zn1 = nullptr;
  void* userData = nullptr;
  // After a step CVODE's zn[0] (its "ypred") holds the states at tn, and the
  // last step's size is the h CVODE's own check uses.
  if (CVodeGetLastStep(cvodeMemory, &h) != CV_SUCCESS ||
      CVodeGetNonlinearSystemData(cvodeMemory, &tn, &zn0, &yn, &fn, &gamma, &rl1, &zn1, &userData) !=
          CV_SUCCESS)
    return -1;
  thi_ = tn;
  if (evaluate(thi_, zn0, ghi_) != 0) return -1;
  ttol_ = timeTolerance(tn, h);

  // The common step: every indicator watched, none zero or changed sign:
  // the products of the indicators' values at both ends are all positive
  // (one that underflows to zero only sends the step to CVODE's full test;
  // one that is not a number is no crossing for CVODE either). Two at a
  // time, without branches.
  if (unwatched_ == 0) {
    using Pair = double __attribute__((vector_size(16)));
    using PairMask = long long __attribute__((vector_size(16)));
    const double* lo = glo_.data();
    const double* hi = ghi_.data();
    const Pair zero = {0.0, 0.0};
    PairMask crossing = {0, 0};
    int i = 0;
    for (; i + 2 <= count_; i += 2) {
      Pair a, b;
      std::memcpy(&a, lo + i, sizeof a);
      std::memcpy(&b, hi + i, sizeof b);
      crossing |= a * b <= zero;
    }
    bool any = (crossing[0] | crossing[1]) != 0;
    if (i < count_) any |= lo[i] * hi[i] <= 0.0;
    if (!any) {
      tlo_ = thi_;
      glo_.swap(ghi_);
      return 0;
    }
  }

  const int found = find(cvodeMemory);
  if (found < 0) return -1;
  for (int i = 0; i < count_; ++i)
    if (grout_[i] != 0.0) watch(i);
  tlo_ = trout_;
  glo_ = grout_;
  if (found == 0) return 0;
  CVodeGetDky(cvodeMemory, trout_, 0, y);
  t = trout_;
  return 1;
}

int RootSearch::find(void* cvodeMemory) {
  // CVODE's cvRootfind, with every direction watched.
  int imax = 0;
  double maxfrac = 0;
  bool zero = false, change = false;
  for (int i = 0; i < count_; ++i) {
    if (!watched_[i]) continue;
    if (std::fabs(ghi_[i]) == 0.0) {
      if (anyDirection(glo_[i])) zero = true;
    } else if (glo_[i] * ghi_[i] < 0.0 && anyDirection(glo_[i])) {
      const double frac = std::fabs(ghi_[i] / (ghi_[i] - glo_[i]));
      if (frac > maxfrac) {
        change = true;
        maxfrac = frac;
        imax = i;
      }
    }
  }
  if (!change) {
    trout_ = thi_;
    grout_ = ghi_;
    return zero ? 1 : 0;
  }

  double alph = 1.0;
  int side = 0, sideprev = -1;
  for (;;) {
    if (std::fabs(thi_ - tlo_) <= ttol_) break;
    // The Illinois weights: twice or half the secant's when the change was
    // found on the same side twice in a row.
    if (sideprev == side)
      alph = (side == 2) ? alph * 2.0 : alph * 0.5;
    else
      alph = 1.0;
    double tmid = thi_ - (thi_ - tlo_) * ghi_[imax] / (ghi_[imax] - alph * glo_[imax]);
    if (std::fabs(tmid - tlo_) < 0.5 * ttol_) {
      const double fracint = std::fabs(thi_ - tlo_) / ttol_;
      const double fracsub = (fracint > 5.0) ? 0.1 : 0.5 / fracint;
      tmid = tlo_ + fracsub * (thi_ - tlo_);
    }
    if (std::fabs(thi_ - tmid) < 0.5 * ttol_) {
      const double fracint = std::fabs(thi_ - tlo_) / ttol_;
      const double fracsub = (fracint > 5.0) ? 0.1 : 0.5 / fracint;
      tmid = thi_ - fracsub * (thi_ - tlo_);
    }
    CVodeGetDky(cvodeMemory, tmid, 0, y_);
    if (evaluate(tmid, y_, grout_) != 0) return -1;

    maxfrac = 0;
    zero = false;
    change = false;
    sideprev = side;
    for (int i = 0; i < count_; ++i) {
      if (!watched_[i]) continue;
      if (std::fabs(grout_[i]) == 0.0) {
        if (anyDirection(glo_[i])) zero = true;
      } else if (glo_[i] * grout_[i] < 0.0 && anyDirection(glo_[i])) {
        const double frac = std::fabs(grout_[i] / (grout_[i] - glo_[i]));
        if (frac > maxfrac) {
          change = true;
          maxfrac = frac;
          imax = i;
        }
      }
    }
    if (change) {
      // The change lies between tlo and tmid.
      thi_ = tmid;
      ghi_ = grout_;
      side = 1;
      if (std::fabs(thi_ - tlo_) <= ttol_) break;
      continue;
    }
    if (zero) {
      thi_ = tmid;
      ghi_ = grout_;
      break;
    }
    // The change lies between tmid and thi.
    tlo_ = tmid;
    glo_ = grout_;
    side = 2;
    if (std::fabs(thi_ - tlo_) <= ttol_) break;
  }
  trout_ = thi_;
  grout_ = ghi_;
  return 1;
}

}  // namespace vexsim
