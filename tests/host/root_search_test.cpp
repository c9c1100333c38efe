// The host's search for roots of the event indicators against CVODE's own
// (CVodeRootInit), on the same integrator: the same calls of the right-hand
// side and of the indicators, at the same points bit for bit and in the same
// order, and the same roots, over integrations that restart at each root.
#include "cvode_session.h"

#include <gtest/gtest.h>

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "linsol/block_triangular_solver.h"
#include "linsol/contiguous_dense_ops.h"
#include "linsol/serial_vector_ops.h"

namespace {

constexpr int kStates = 2;

// One call of the right-hand side or of the indicators: what, where.
struct Call {
  char kind;
  double t;
  double y[kStates];
  bool operator==(const Call& o) const {
    return kind == o.kind && std::memcmp(&t, &o.t, sizeof t) == 0 && std::memcmp(y, o.y, sizeof y) == 0;
  }
};

struct Problem {
  const char* what;
  // The indicators at t and y (the oscillator below) after a number of
  // restarts; false: they fail.
  bool (*indicators)(int restarts, double t, const double* y, double* g);
  int count;
};

struct Run {
  const Problem* problem;
  std::vector<Call> calls;
  int restarts = 0;
};

void log(Run& run, char kind, double t, N_Vector y) {
  Call call{kind, t, {}};
  std::memcpy(call.y, N_VGetArrayPointer(y), sizeof call.y);
  run.calls.push_back(call);
}

// A damped oscillator: y0 = e^(-t/10) cos t, roughly.
int oscillator(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
  log(*static_cast<Run*>(data), 'f', t, y);
  const double* v = N_VGetArrayPointer(y);
  double* d = N_VGetArrayPointer(ydot);
  d[0] = v[1];
  d[1] = -v[0] - 0.2 * v[1];
  return 0;
}

int indicators(sunrealtype t, N_Vector y, sunrealtype* g, void* data) {
  Run& run = *static_cast<Run*>(data);
  log(run, 'g', t, y);
  return run.problem->indicators(run.restarts, t, N_VGetArrayPointer(y), g) ? 0 : 1;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Problem kProblems[] = {
    {"sign changes", [](int, double t, const double* y, double* g) {
       g[0] = y[0];
       g[1] = y[1] - 0.5;
       g[2] = t - 1.3;
       return true;
     }, 3},
    // Two crossings a hair apart: the first is the root, at each of them.
    {"close crossings", [](int, double, const double* y, double* g) {
       g[0] = y[0] - 0.3;
       g[1] = y[0] - 0.3000001;
       g[2] = 0.2 - y[0];
       return true;
     }, 3},
    // Zero at a stop time that a step ends on exactly: a root without a
    // change of sign (and at the next start, a zero to leave aside).
    {"zero at a step's end", [](int, double t, const double*, double* g) {
       g[0] = t - 1.0;
       g[1] = t - 2.5;
       return true;
     }, 2},
    // Zero at the start and for a while after: left aside, and watched
    // again once not zero, without a root.
    {"zero at the start", [](int, double t, const double* y, double* g) {
       g[0] = 0.0;
       g[1] = t < 0.7 ? 0.0 : t - 0.7;
       g[2] = y[0] - 0.5;
       return true;
     }, 3},
    // Values that are not finite never make a root; products that underflow
    // to zero are no crossing either.
    {"not finite and tiny", [](int, double t, const double* y, double* g) {
       g[0] = kNan;
       g[1] = kInf * (y[0] - 0.6);
       g[2] = 1e-200 * (2.0 + y[0]);
       g[3] = t - 1.7;
       // Zero after a value that is not finite: no root either.
       g[4] = t < 1.0 ? kInf : 0.0;
       return true;
     }, 5},
    // Zero through the first integration, so left aside; not zero after
    // the restart at the root of the other (which the restart moves away
    // from zero), yet left aside until the end of the first step; then
    // watched, to a root of its own.
    {"left aside across a restart", [](int restarts, double t, const double* y, double* g) {
       g[0] = restarts == 0 ? 0.0 : 0.9 - t;
       g[1] = restarts == 0 ? y[0] - 0.95 : 1.0;
       return true;
     }, 2},
    {"fails at the start", [](int, double, const double*, double*) { return false; }, 1},
    {"fails later", [](int, double t, const double* y, double* g) {
       g[0] = y[0];
       return t < 2.2;
     }, 1},
};

// What a run returned at each step: the flag, the time and the states.
struct Outcome {
  std::vector<Call> steps;  // kind: 'r' root, 's' other success, 'x' failure
  std::vector<Call> calls;
  long indicatorCalls = 0;
};

// Steps to the stop times 0.5, 1, ... 4 and restarts at each root, as the
// Model Exchange driver does; step() and restart() hide the integrator.
template <class Step, class Restart>
void drive(Outcome& out, Run& run, Step step, Restart restart) {
  double t = 0;
  int k = 1;
  while (t < 4.0) {
    double y[kStates];
    const int flag = step(0.5 * k, t, y);
    // A failure's time and states are CVODE's last values, which callers
    // do not use.
    Call at = flag < 0 ? Call{'x', 0, {}} : Call{flag == CV_ROOT_RETURN ? 'r' : 's', t, {y[0], y[1]}};
    out.steps.push_back(at);
    if (flag < 0) break;
    if (flag == CV_ROOT_RETURN) {
      ++run.restarts;
      restart(t, y);
    }
    if (t >= 0.5 * k) ++k;
  }
  out.calls = run.calls;
}

N_Vector withKernels(N_Vector v) {
  useSerialVectorOps(v);
  return v;
}

// CVODE's own search, on the integrator that CvodeSession builds.
Outcome withCvodeRoots(const Problem& problem) {
  Run run{&problem, {}};
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = withKernels(N_VNew_Serial(kStates, context));
  N_VGetArrayPointer(y)[0] = 1.0;
  N_VGetArrayPointer(y)[1] = 0.0;
  N_Vector atol = N_VNew_Serial(kStates, context);
  N_VConst(1e-10, atol);
  void* memory = CVodeCreate(CV_BDF, context);
  CVodeInit(memory, oscillator, 0.0, y);
  CVodeSetUserData(memory, &run);
  CVodeSetErrHandlerFn(memory, [](int, const char*, const char*, char*, void*) {}, nullptr);
  CVodeSVtolerances(memory, 1e-8, atol);
  SUNMatrix matrix = SUNDenseMatrix(kStates, kStates, context);
  useContiguousDenseOps(matrix);
  SUNLinearSolver solver = shapedLinearSolver(y, matrix, nullptr, context);
  CVodeSetLinearSolver(memory, solver, matrix);
  CVodeSetMaxNumSteps(memory, -1);
  CVodeRootInit(memory, problem.count, indicators);
  CVodeSetNoInactiveRootWarn(memory);
  Outcome out;
  long before = 0;
  drive(
      out, run,
      [&](double tStop, double& t, double* values) {
        CVodeSetStopTime(memory, tStop);
        const int flag = CVode(memory, tStop, y, &t, CV_ONE_STEP);
        std::memcpy(values, N_VGetArrayPointer(y), kStates * sizeof(double));
        return flag;
      },
      [&](double t, const double* values) {
        long count = 0;
        CVodeGetNumGEvals(memory, &count);
        before += count;
        std::memcpy(N_VGetArrayPointer(y), values, kStates * sizeof(double));
        CVodeReInit(memory, t, y);
        CVodeSVtolerances(memory, 1e-8, atol);
      });
  long count = 0;
  CVodeGetNumGEvals(memory, &count);
  out.indicatorCalls = before + count;
  CVodeFree(&memory);
  SUNLinSolFree(solver);
  SUNMatDestroy(matrix);
  N_VDestroy(atol);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return out;
}

Outcome withHostRoots(const Problem& problem) {
  Run run{&problem, {}};
  vexsim::CvodeSession session(oscillator, indicators, problem.count, &run, 0.0, {1.0, 0.0}, 1e-8,
                               std::vector<double>(kStates, 1e-10));
  Outcome out;
  drive(
      out, run,
      [&](double tStop, double& t, double* values) {
        const int flag = session.step(tStop, t);
        std::memcpy(values, session.y(), kStates * sizeof(double));
        return flag;
      },
      [&](double t, const double* values) {
        session.reinit(t, std::vector<double>(values, values + kStates), std::vector<double>(kStates, 1e-10));
      });
  out.indicatorCalls = session.counts().rootEvaluations;
  return out;
}

std::string describe(const Call& c) {
  return std::string(1, c.kind) + " t=" + std::to_string(c.t) + " y=" + std::to_string(c.y[0]) + "," +
         std::to_string(c.y[1]);
}

TEST(RootSearch, FindsWhatCvodeFindsWithTheSameCalls) {
  for (const Problem& problem : kProblems) {
    SCOPED_TRACE(problem.what);
    const Outcome cvode = withCvodeRoots(problem);
    const Outcome host = withHostRoots(problem);
    ASSERT_EQ(host.steps.size(), cvode.steps.size());
    for (size_t i = 0; i < cvode.steps.size(); ++i)
      ASSERT_TRUE(host.steps[i] == cvode.steps[i])
          << "step " << i << ": " << describe(host.steps[i]) << " against " << describe(cvode.steps[i]);
    ASSERT_EQ(host.calls.size(), cvode.calls.size());
    for (size_t i = 0; i < cvode.calls.size(); ++i)
      ASSERT_TRUE(host.calls[i] == cvode.calls[i])
          << "call " << i << ": " << describe(host.calls[i]) << " against " << describe(cvode.calls[i]);
    EXPECT_EQ(host.indicatorCalls, cvode.indicatorCalls);
  }
}

// The cases above do what they are there for: roots, zero ends, failures.
TEST(RootSearch, CasesReachWhatTheyTest) {
  struct Expect {
    const char* what;
    int roots;
    bool fails;
    double firstRoot;  // exactly, where the indicator is exactly zero there
  };
  const Expect expects[] = {{"sign changes", 3, false, kNan},     {"close crossings", 3, false, kNan},
                            {"zero at a step's end", 2, false, 1.0}, {"zero at the start", 1, false, kNan},
                            {"not finite and tiny", 2, false, kNan}, {"left aside across a restart", 2, false, kNan},
                            {"fails at the start", 0, true, kNan},
                            {"fails later", 1, true, kNan}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.what);
    const Problem* problem = nullptr;
    for (const Problem& p : kProblems)
      if (std::string(p.what) == e.what) problem = &p;
    ASSERT_NE(problem, nullptr);
    const Outcome out = withCvodeRoots(*problem);
    int roots = 0;
    double first = kNan;
    for (const Call& c : out.steps) {
      if (c.kind == 'r' && roots++ == 0) first = c.t;
    }
    EXPECT_EQ(roots, e.roots);
    if (!std::isnan(e.firstRoot)) {
      EXPECT_EQ(first, e.firstRoot);
    }
    EXPECT_EQ(out.steps.back().kind == 'x', e.fails);
  }
}

}  // namespace
