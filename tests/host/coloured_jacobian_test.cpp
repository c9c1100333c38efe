// The column groups of a derivative pattern, and the grouped difference
// quotients against CVODE's own dense ones on a small sparse problem that
// CVODE integrates: the same increments, so the same matrix.
#include "coloured_jacobian.h"

#include <gtest/gtest.h>

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "cvode_session.h"

// CVODE's own dense difference-quotient Jacobian (its default Jacobian
// function, called with CVODE's memory as the user data).
extern "C" int cvLsDQJac(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* cvodeMemory, N_Vector tmp1,
                         N_Vector tmp2, N_Vector tmp3);

namespace {

using Pattern = std::vector<std::vector<int>>;
using Groups = std::vector<std::vector<int>>;

TEST(ColouredJacobian, GroupsColumnsThatShareNoRow) {
  struct Case {
    const char* what;
    Pattern rowColumns;
    Groups groups;
  };
  const Case cases[] = {
      {"diagonal", {{0}, {1}, {2}}, {{0, 1, 2}}},
      {"dense", {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {{0}, {1}, {2}}},
      {"tridiagonal", {{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5}}, {{1, 4}, {2, 5}, {0, 3}}},
      // Column 3 acts on three rows: taken first it leaves room for two
      // pairs, where state order needs three groups ({0, 2}, {1}, {3}).
      {"largest first", {{2, 3}, {0, 1}, {3}, {1, 3}}, {{0, 3}, {1, 2}}},
      // Column 1 acts on no row: nothing to perturb; 0 and 3 share row 2.
      {"unused column", {{0}, {}, {0, 3}, {2, 3}}, {{0, 2}, {3}}},
      {"no dependencies", {{}, {}}, {}},
      // Repeated and unordered entries act once.
      {"repeats", {{1, 0, 1}, {1, 1}}, {{1}, {0}}},
      // The room-air row of a heating unit depends on the first seven states.
      {"one full row", {{0}, {0, 1, 2, 3}, {2}, {3}}, {{0}, {2}, {3}, {1}}},
  };
  for (const Case& c : cases) {
    const vexsim::ColumnGroups g = vexsim::groupColumns(c.rowColumns);
    EXPECT_EQ(g.groups, c.groups) << c.what;
    ASSERT_EQ(g.size, c.rowColumns.size()) << c.what;
    // Each column's rows, and no row touched twice within a group.
    for (size_t column = 0; column < g.size; ++column) {
      std::set<int> expected;
      for (size_t row = 0; row < g.size; ++row)
        if (std::count(c.rowColumns[row].begin(), c.rowColumns[row].end(), static_cast<int>(column)))
          expected.insert(static_cast<int>(row));
      EXPECT_EQ(std::set<int>(g.rows[column].begin(), g.rows[column].end()), expected) << c.what;
      EXPECT_EQ(g.rows[column].size(), expected.size()) << c.what << ": a row listed twice";
    }
    for (const std::vector<int>& group : g.groups) {
      std::set<int> rows;
      for (int column : group)
        for (int row : g.rows[column]) EXPECT_TRUE(rows.insert(row).second) << c.what;
    }
  }
}

// A stiff, non-linear chain of 7 states: each derivative depends on its
// neighbours, the last one also on the first. A forcing that switches
// steeply makes CVODE cut steps it tried (the step of a Jacobian is then not
// the one planned), and states that change sign and pass near zero make
// increments of both kinds.
constexpr int kN = 7;
const Pattern kChain = {{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {0, 5, 6}};

struct Chain {
  int evaluations = 0;
  int failWhenAbove = 0;  // > 0: evaluation number from which f answers `failure`
  int failure = 0;
};

int chain(sunrealtype t, N_Vector yv, N_Vector fv, void* data) {
  auto* c = static_cast<Chain*>(data);
  ++c->evaluations;
  if (c->failWhenAbove > 0 && c->evaluations >= c->failWhenAbove) return c->failure;
  const double* y = N_VGetArrayPointer(yv);
  double* f = N_VGetArrayPointer(fv);
  for (int i = 0; i < kN; ++i) {
    const double left = i > 0 ? y[i - 1] : 0, right = i + 1 < kN ? y[i + 1] : 0;
    f[i] = 200.0 * (left - 2 * y[i] + right) - y[i] * y[i] * y[i] + 5 * std::tanh(20 * std::sin(2 * t + i));
  }
  f[kN - 1] += 30.0 * std::exp(-y[0] * y[0]);
  return 0;
}

struct Comparison {
  const vexsim::ColumnGroups* groups;
  Chain* problem;
  void* cvode;
  SUNMatrix own;
  int calls = 0;
  double worst = 0;
};

// Forms the Jacobian by the groups and, for comparison, as CVODE would.
int compareAndUse(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* data, N_Vector tmp1, N_Vector tmp2,
                  N_Vector tmp3) {
  auto* c = static_cast<Comparison*>(data);
  const int before = c->problem->evaluations;
  const int flag = vexsim::colouredCvodeJacobian(c->cvode, *c->groups, chain, c->problem, t, y, fy, J, tmp1, tmp2,
                                                 tmp3);
  if (flag != 0) return flag;
  EXPECT_EQ(c->problem->evaluations - before, static_cast<int>(c->groups->groups.size()));
  SUNMatZero(c->own);
  EXPECT_EQ(cvLsDQJac(t, y, fy, c->own, c->cvode, tmp1, tmp2, tmp3), 0);
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      const double a = SM_ELEMENT_D(J, i, j), b = SM_ELEMENT_D(c->own, i, j);
      const bool onPattern = std::count(kChain[i].begin(), kChain[i].end(), j) > 0;
      if (!onPattern) {
        EXPECT_EQ(b, 0.0) << "CVODE's own entry " << i << ", " << j << " outside the pattern";
      }
      c->worst = std::max(c->worst, std::fabs(a - b) / std::max(1.0, std::fabs(b)));
    }
  ++c->calls;
  return 0;
}

int chainThroughComparison(sunrealtype t, N_Vector y, N_Vector f, void* data) {
  return chain(t, y, f, static_cast<Comparison*>(data)->problem);
}

TEST(ColouredJacobian, EqualsCvodesOwnDifferenceQuotients) {
  SUNContext context = nullptr;
  ASSERT_EQ(SUNContext_Create(nullptr, &context), 0);
  N_Vector y = N_VNew_Serial(kN, context);
  for (int i = 0; i < kN; ++i) N_VGetArrayPointer(y)[i] = i % 2 ? 0.1 : -0.1;
  SUNMatrix J = SUNDenseMatrix(kN, kN, context), own = SUNDenseMatrix(kN, kN, context);
  SUNLinearSolver solver = SUNLinSol_Dense(y, J, context);
  void* cvode = CVodeCreate(CV_BDF, context);
  Chain problem;
  const vexsim::ColumnGroups groups = vexsim::groupColumns(kChain);
  ASSERT_EQ(groups.groups.size(), 4u);  // the wrap-around row costs one group over a band's three
  Comparison comparison{&groups, &problem, cvode, own};
  ASSERT_EQ(CVodeInit(cvode, chainThroughComparison, 0.0, y), CV_SUCCESS);
  ASSERT_EQ(CVodeSetUserData(cvode, &comparison), CV_SUCCESS);
  ASSERT_EQ(CVodeSStolerances(cvode, 1e-6, 1e-6), CV_SUCCESS);
  ASSERT_EQ(CVodeSetLinearSolver(cvode, solver, J), CV_SUCCESS);
  ASSERT_EQ(CVodeSetJacFn(cvode, compareAndUse), CV_SUCCESS);
  ASSERT_EQ(CVodeSetMaxNumSteps(cvode, 100000), CV_SUCCESS);
  sunrealtype t = 0;
  ASSERT_EQ(CVode(cvode, 40.0, y, &t, CV_NORMAL), CV_SUCCESS);
  // Many Jacobians along the way, with steps and weights that change.
  EXPECT_GE(comparison.calls, 10);
  EXPECT_LE(comparison.worst, 1e-9);
  CVodeFree(&cvode);
  SUNLinSolFree(solver);
  SUNMatDestroy(J);
  SUNMatDestroy(own);
  N_VDestroy(y);
  SUNContext_Free(&context);
}

// A failing evaluation ends the Jacobian with the evaluation's own flag (so
// CVODE retries a recoverable one with a smaller step), the states as given.
TEST(ColouredJacobian, PassesOnTheFlagOfAFailingEvaluation) {
  SUNContext context = nullptr;
  ASSERT_EQ(SUNContext_Create(nullptr, &context), 0);
  N_Vector y = N_VNew_Serial(kN, context), fy = N_VNew_Serial(kN, context), ewt = N_VNew_Serial(kN, context),
           yWork = N_VNew_Serial(kN, context), fWork = N_VNew_Serial(kN, context);
  for (int i = 0; i < kN; ++i) N_VGetArrayPointer(y)[i] = 0.5 - 0.1 * i;
  N_VConst(1e6, ewt);
  SUNMatrix J = SUNDenseMatrix(kN, kN, context);
  const vexsim::ColumnGroups groups = vexsim::groupColumns(kChain);
  for (int failure : {1, -1, 0}) {
    for (int failing = 1; failing <= 4; ++failing) {
      Chain problem;
      ASSERT_EQ(chain(0.0, y, fy, &problem), 0);
      const std::vector<double> given(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + kN);
      problem = Chain{0, failure ? failing : 0, failure};
      EXPECT_EQ(vexsim::groupedDifferenceQuotients(groups, chain, &problem, 0.0, y, fy, ewt, 1e-3, J, yWork, fWork),
                failure)
          << "failing evaluation " << failing;
      EXPECT_EQ(problem.evaluations, failure ? failing : 4);
      EXPECT_EQ(std::vector<double>(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + kN), given);
    }
  }
  SUNMatDestroy(J);
  for (N_Vector v : {y, fy, ewt, yWork, fWork}) N_VDestroy(v);
  SUNContext_Free(&context);
}

// vexsim's integrator session groups the columns only where that saves
// evaluations, and integrates to the same solution either way.
TEST(ColouredJacobian, SessionUsesGroupsOnlyWhereTheyGain) {
  struct Case {
    const char* what;
    std::optional<Pattern> pattern;
    size_t evaluations;
  };
  const Pattern dense(kN, {0, 1, 2, 3, 4, 5, 6});
  const Case cases[] = {{"chain", kChain, 4}, {"dense", dense, kN}, {"none given", std::nullopt, kN},
                        {"wrong size", Pattern{{0}}, kN}};
  std::vector<double> reference;
  for (const Case& c : cases) {
    Chain problem;
    std::vector<double> y0(kN);
    for (int i = 0; i < kN; ++i) y0[i] = 0.1 * (i + 1);
    vexsim::CvodeSession session(chain, nullptr, 0, &problem, 0.0, y0, 1e-8, std::vector<double>(kN, 1e-10),
                                 c.pattern);
    EXPECT_EQ(session.jacobianEvaluations(), c.evaluations) << c.what;
    double t = 0;
    while (t < 5.0) ASSERT_GE(session.step(5.0, t), 0) << c.what;
    if (reference.empty()) reference = session.values();
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(session.values()[i], reference[i], 1e-6) << c.what << " state " << i;
  }
}

// A cascade of eight states, each relaxing fast to the one before: with its
// pattern the session factorises block by block (eight blocks of one), and
// integrates to the same solution as without it.
int cascade(sunrealtype, N_Vector yv, N_Vector fv, void*) {
  const double* y = N_VGetArrayPointer(yv);
  double* f = N_VGetArrayPointer(fv);
  f[0] = -y[0];
  for (int i = 1; i < 8; ++i) f[i] = -1e3 * (y[i] - y[i - 1]);
  return 0;
}

TEST(ColouredJacobian, SessionFactorisesByTheBlocksOfThePattern) {
  Pattern lowerBidiagonal = {{0}};
  for (int i = 1; i < 8; ++i) lowerBidiagonal.push_back({i - 1, i});
  std::vector<double> reference;
  for (bool withPattern : {false, true}) {
    SCOPED_TRACE(withPattern);
    std::vector<double> y0(8, 1.0);
    vexsim::CvodeSession session(cascade, nullptr, 0, nullptr, 0.0, y0, 1e-8, std::vector<double>(8, 1e-12),
                                 withPattern ? std::optional<Pattern>(lowerBidiagonal) : std::nullopt);
    double t = 0;
    while (t < 2.0) ASSERT_GE(session.step(2.0, t), 0);
    EXPECT_EQ(session.factorisedByBlocks(), withPattern);
    // Each state lags the one before: e^-t (1000 / 999)^i once the fast
    // transients have died away.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(session.values()[i], std::exp(-2.0) * std::pow(1000.0 / 999.0, i), 1e-7) << i;
    if (reference.empty()) reference = session.values();
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(session.values()[i], reference[i], 1e-8) << i;
  }
}

}  // namespace
