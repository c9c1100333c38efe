#include "cvode_session.h"

#include <cvode/cvode_ls.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "linsol/contiguous_dense_ops.h"
#include "linsol/first_step.h"
#include "linsol/jacobian_reuse.h"
#include "linsol/block_triangular_solver.h"
#include "linsol/serial_vector_ops.h"
#include "linsol/wide_kernels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vexsim {

namespace {

// CVODE's own messages, except the failures of the unit's callbacks, which
// the host reports itself with the failing FMI function. Those of a bounded
// first step are held until it is known whether CVODE starts again.
void forwardCvodeMessage(int code, const char* module, const char* function, char* message, void* held) {
  if (code == CV_RHSFUNC_FAIL || code == CV_RTFUNC_FAIL || code == CV_FIRST_RHSFUNC_ERR ||
      code == CV_REPTD_RHSFUNC_ERR || code == CV_UNREC_RHSFUNC_ERR)
    return;
  char line[1024];
  std::snprintf(line, sizeof line, "[%s] %s %s: %s\n", code < 0 ? "Error" : "Warning", module ? module : "CVODE",
                function ? function : "", message ? message : "");
  auto* messages = static_cast<std::optional<std::string>*>(held);
  if (*messages) **messages += line;
  else std::fputs(line, stderr);
}

// 1 / (rtol |y| + atol) into weight, a vector of its own: one loop without
// overlap checks, four elements an instruction in the AVX2 build.
VEX_WIDE_KERNEL void weightsInto(double* __restrict weight, const double* __restrict y,
                                 const double* __restrict atol, double rtol, size_t n) {
  for (size_t i = 0; i < n; ++i) weight[i] = 1.0 / (rtol * std::fabs(y[i]) + atol[i]);
}

}  // namespace

CvodeSession::CvodeSession(CVRhsFn rhs, CVRootFn roots, int rootCount, void* userData, double t0,
                           const std::vector<double>& y0, double relativeTolerance,
                           const std::vector<double>& absoluteTolerances,
                           const std::optional<std::vector<std::vector<int>>>& pattern)
    : rhs_(rhs), roots_(roots), userData_(userData), rtol_(relativeTolerance), size_(y0.size()) {
  try {
    checkSetup(SUNContext_Create(nullptr, &context_), "SUNContext_Create");
    const auto n = static_cast<sunindextype>(size_);
    y_ = N_VNew_Serial(n, context_);
    atol_ = N_VNew_Serial(n, context_);
    if (!y_ || !atol_) throw std::runtime_error("CVODE: cannot allocate vectors");
    // CVODE clones its own vectors from y: they all get the compiled kernels.
    useSerialVectorOps(y_);
    for (size_t i = 0; i < size_; ++i) {
      N_VGetArrayPointer(y_)[i] = y0[i];
      N_VGetArrayPointer(atol_)[i] = absoluteTolerances[i];
    }
    memory_ = CVodeCreate(CV_BDF, context_);
    if (!memory_) throw std::runtime_error("CVodeCreate failed");
    checkSetup(CVodeInit(memory_, rhsOfSession, t0, y_), "CVodeInit");
    checkSetup(CVodeSetErrHandlerFn(memory_, forwardCvodeMessage, &heldMessages_), "CVodeSetErrHandlerFn");
    checkSetup(CVodeSetUserData(memory_, this), "CVodeSetUserData");
    useTolerances();
    matrix_ = SUNDenseMatrix(n, n, context_);
    // CVODE copies and scales the Jacobian at every set-up of the solver.
    useContiguousDenseOps(matrix_);
    // The dependency lists order the states into blocks of the Jacobian,
    // each factorised on its own (a matrix with an entry outside the lists
    // goes to the dense solver).
    MatrixPattern shape;
    const bool shaped = pattern && pattern->size() == size_;
    if (shaped)
      for (size_t row = 0; row < size_; ++row)
        for (int column : (*pattern)[row]) {
          shape.rows.push_back(static_cast<int32_t>(row));
          shape.columns.push_back(column);
        }
    solver_ = shapedLinearSolver(y_, matrix_, shaped ? &shape : nullptr, context_);
    if (!matrix_ || !solver_) throw std::runtime_error("CVODE: cannot create the dense linear solver");
    checkSetup(CVodeSetLinearSolver(memory_, solver_, matrix_), "CVodeSetLinearSolver");
    if (pattern && pattern->size() == size_) {
      ColumnGroups groups = groupColumns(*pattern);
      if (groups.groups.size() < size_) {
        groups_ = std::move(groups);
        checkSetup(CVodeSetJacFn(memory_, jacobianOfSession), "CVodeSetJacFn");
        kept_ = SUNDenseMatrix(n, n, context_);
        if (!kept_) throw std::runtime_error("CVODE: cannot allocate a matrix");
      }
    }
    checkSetup(CVodeSetJacEvalFrequency(memory_, kStepsBetweenJacobians), "CVodeSetJacEvalFrequency");
    checkSetup(CVodeSetMaxNumSteps(memory_, -1), "CVodeSetMaxNumSteps");
    if (rootCount > 0) {
      checkSetup(CVodeRootInit(memory_, rootCount, rootsOfSession), "CVodeRootInit");
      checkSetup(CVodeSetNoInactiveRootWarn(memory_), "CVodeSetNoInactiveRootWarn");
    }
  } catch (...) {
    release();
    throw;
  }
}

CvodeSession::~CvodeSession() { release(); }

int CvodeSession::rhsOfSession(sunrealtype t, N_Vector y, N_Vector ydot, void* session) {
  auto* s = static_cast<CvodeSession*>(session);
  return s->rhs_(t, y, ydot, s->userData_);
}

int CvodeSession::rootsOfSession(sunrealtype t, N_Vector y, sunrealtype* g, void* session) {
  auto* s = static_cast<CvodeSession*>(session);
  return s->roots_(t, y, g, s->userData_);
}

void CvodeSession::useTolerances() {
  checkSetup(CVodeSVtolerances(memory_, rtol_, atol_), "CVodeSVtolerances");
  atolHasZero_ = N_VMin(atol_) == 0.0;
  checkSetup(CVodeWFtolerances(memory_, errorWeightsOfSession), "CVodeWFtolerances");
}

// CVODE's weights are 1 / (rtol |y| + atol) from three vector operations and
// a fourth test where an absolute tolerance is zero; the same operations
// here in one loop give the same weights to the bit.
int CvodeSession::errorWeightsOfSession(N_Vector y, N_Vector ewt, void* session) {
  auto* s = static_cast<CvodeSession*>(session);
  const double* yv = N_VGetArrayPointer(y);
  const double* atol = N_VGetArrayPointer(s->atol_);
  double* weight = N_VGetArrayPointer(ewt);
  const double rtol = s->rtol_;
  const size_t n = s->size_;
  if (s->atolHasZero_) {
    // N_VMin's order: a sum that is not a number is passed over after the first.
    double least = rtol * std::fabs(yv[0]) + atol[0];
    for (size_t i = 1; i < n; ++i) {
      const double sum = rtol * std::fabs(yv[i]) + atol[i];
      if (sum < least) least = sum;
    }
    if (least <= 0.0) return -1;
  }
  weightsInto(weight, yv, atol, rtol, n);
  return 0;
}

// The groups' evaluations go through the caller's right-hand side, with its
// checks and its answer to a failure, which the Jacobian passes on to CVODE.
int CvodeSession::jacobianOfSession(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* session,
                                    N_Vector tmp1, N_Vector tmp2, N_Vector tmp3) {
  auto* s = static_cast<CvodeSession*>(session);
  if (s->offerKept_) {
    s->offerKept_ = false;
    if (SUNMatCopy(s->kept_, J) == SUNMAT_SUCCESS) {
      ++s->handedOn_;
      return 0;
    }
  }
  const int flag =
      colouredCvodeJacobian(s->memory_, *s->groups_, s->rhs_, s->userData_, t, y, fy, J, tmp1, tmp2, tmp3);
  if (flag == 0) {
    s->keptValid_ = SUNMatCopy(J, s->kept_) == SUNMAT_SUCCESS;
    s->keptAtStep_ = s->stepsTaken();
  }
  return flag;
}

long CvodeSession::stepsTaken() const {
  long steps = 0;
  CVodeGetNumSteps(memory_, &steps);
  return before_.steps + steps;
}

size_t CvodeSession::jacobianEvaluations() const { return groups_ ? groups_->groups.size() : size_; }

void CvodeSession::release() {
  if (memory_) CVodeFree(&memory_);
  if (solver_) SUNLinSolFree(solver_);
  if (matrix_) SUNMatDestroy(matrix_);
  if (kept_) SUNMatDestroy(kept_);
  if (atol_) N_VDestroy(atol_);
  if (y_) N_VDestroy(y_);
  if (context_) SUNContext_Free(&context_);
  memory_ = nullptr;
  solver_ = nullptr;
  matrix_ = kept_ = nullptr;
  atol_ = y_ = nullptr;
  context_ = nullptr;
}

void CvodeSession::checkSetup(int flag, const char* function) {
  if (flag < 0)
    throw std::runtime_error(std::string(function) + " failed: " + flagName(flag));
}

int CvodeSession::step(double tStop, double& tReached) {
  int flag = CVodeSetStopTime(memory_, tStop);
  if (flag < 0) return flag;
  for (;;) {
    sunrealtype t = 0;
    if ((flag = CVodeGetCurrentTime(memory_, &t)) < 0) return flag;
    const double from = t;
    // The first step after a start moves the time (linsol/first_step.h),
    // unless CVODE has just started again because it failed there.
    bool first = false;
    if (!floorRefused_ && (flag = boundFirstStep(memory_, from, &first)) < 0) return flag;
    if (first) heldMessages_.emplace();
    flag = CVode(memory_, tStop, y_, &t, CV_ONE_STEP);
    tReached = t;
    if (!first) {
      floorRefused_ = false;
      return flag;
    }
    const std::string held = std::move(*heldMessages_);
    heldMessages_.reset();
    const int released = releaseFirstStep(memory_);
    // CVODE leaves y at its start after a failed first step: it starts again
    // there and takes its own first step, as without the bound, and what it
    // said of the failed one no longer holds.
    if (released < 0 || !failedAtTheFloor(flag) || t != from) {
      std::fputs(held.c_str(), stderr);
      return released < 0 ? released : flag;
    }
    floorRefused_ = true;
    before_ = counts();
    ++before_.restarts;
    if ((flag = CVodeReInit(memory_, from, y_)) < 0) return flag;
  }
}

void CvodeSession::reinit(double t, const std::vector<double>& y,
                          const std::vector<double>& absoluteTolerances, bool handOnJacobian) {
  // A restart sets CVODE's counters back to zero.
  before_ = counts();
  ++before_.restarts;
  for (size_t i = 0; i < size_; ++i) {
    N_VGetArrayPointer(y_)[i] = y[i];
    N_VGetArrayPointer(atol_)[i] = absoluteTolerances[i];
  }
  checkSetup(CVodeReInit(memory_, t, y_), "CVodeReInit");
  useTolerances();
  if (!handOnJacobian) keptValid_ = false;
  offerKept_ = keptValid_ && keptJacobianYoungEnough(keptAtStep_, stepsTaken());
}

bool CvodeSession::factorisedByBlocks() const { return blockTriangularFactors(solver_) == 1; }

SolverCounts CvodeSession::counts() const {
  long steps = 0, rhs = 0, jacobians = 0, rhsOfJacobians = 0, setups = 0, errorTests = 0, convergence = 0,
       roots = 0;
  CVodeGetNumSteps(memory_, &steps);
  CVodeGetNumRhsEvals(memory_, &rhs);
  CVodeGetNumJacEvals(memory_, &jacobians);
  CVodeGetNumLinRhsEvals(memory_, &rhsOfJacobians);
  CVodeGetNumLinSolvSetups(memory_, &setups);
  CVodeGetNumErrTestFails(memory_, &errorTests);
  CVodeGetNumNonlinSolvConvFails(memory_, &convergence);
  CVodeGetNumGEvals(memory_, &roots);
  // CVODE counts the Jacobians handed on as its own; the grouped ones call
  // the right-hand side themselves.
  SolverCounts c = before_;
  jacobians -= handedOn_ - before_.jacobiansHandedOn;
  if (groups_) rhsOfJacobians = jacobians * static_cast<long>(groups_->groups.size());
  c.steps += steps;
  c.rhs += rhs + rhsOfJacobians;
  c.jacobians += jacobians;
  c.jacobiansHandedOn = handedOn_;
  c.factorisations += setups;
  c.errorTestFailures += errorTests;
  c.convergenceFailures += convergence;
  c.rootEvaluations += roots;
  return c;
}

std::vector<double> CvodeSession::values() const {
  const double* p = N_VGetArrayPointer(y_);
  return std::vector<double>(p, p + size_);
}

std::string CvodeSession::flagName(int flag) {
  char* name = CVodeGetReturnFlagName(flag);
  std::string text = name ? name : "unknown flag " + std::to_string(flag);
  std::free(name);
  return text;
}

}  // namespace vexsim
