// The integrator session's own error weights: CVODE's, including its refusal
// of a weight without a positive sum where an absolute tolerance is zero.
#include "cvode_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int decay(sunrealtype, N_Vector y, N_Vector ydot, void*) {
  for (int i = 0; i < 2; ++i) N_VGetArrayPointer(ydot)[i] = -N_VGetArrayPointer(y)[i];
  return 0;
}

TEST(CvodeSession, RefusesAZeroSumOnlyWhereAnAbsoluteToleranceIsZero) {
  struct Case {
    const char* what;
    std::vector<double> y0, atol;
    bool integrates;
  };
  const Case cases[] = {
      {"positive tolerances", {0.0, 1.0}, {1e-10, 1e-10}, true},
      {"zero tolerance, state not zero", {0.0, 1.0}, {1e-10, 0.0}, true},
      {"zero tolerance on a zero state", {0.0, 1.0}, {0.0, 1e-10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexsim::CvodeSession session(decay, nullptr, 0, nullptr, 0.0, c.y0, 1e-6, c.atol);
    double t = 0;
    const int flag = session.step(1.0, t);
    if (c.integrates) {
      EXPECT_GE(flag, 0);
      EXPECT_GT(t, 0.0);
    } else {
      EXPECT_EQ(flag, CV_ILL_INPUT);
    }
  }
}

// A restart hands the last Jacobian on to its first step when asked to (after
// an event), while CVODE would not have renewed it yet: it renews its own
// every 200 steps, and the restart counts a handed one's age from the step it
// was computed at. Two decaying states, each its own column: one group.
struct HandOnCase {
  const char* what;
  int stepsBefore;  // CVODE steps taken before the restart
  bool handOn;
  long handedOn;
};

class CvodeSessionRestart : public ::testing::TestWithParam<HandOnCase> {};

TEST_P(CvodeSessionRestart, HandsTheLastJacobianOnOnlyWhenAskedAndYoungEnough) {
  const HandOnCase& c = GetParam();
  const std::vector<std::vector<int>> diagonal = {{0}, {1}};
  vexsim::CvodeSession session(decay, nullptr, 0, nullptr, 0.0, {1.0, 2.0}, 1e-6, {1e-10, 1e-10}, diagonal);
  double t = 0;
  for (int i = 0; i < c.stepsBefore; ++i) ASSERT_GE(session.step(1e6, t), 0);
  // The only Jacobian so far is the first step's.
  ASSERT_EQ(session.counts().jacobians, 1);
  session.reinit(t, session.values(), {1e-10, 1e-10}, c.handOn);
  ASSERT_GE(session.step(1e6, t), 0);
  const vexsim::SolverCounts counts = session.counts();
  EXPECT_EQ(counts.jacobiansHandedOn, c.handedOn);
  EXPECT_EQ(counts.jacobians, 2 - c.handedOn);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, CvodeSessionRestart,
    ::testing::Values(HandOnCase{"afterAnEvent", 5, true, 1}, HandOnCase{"statesSetAnew", 5, false, 0},
                      HandOnCase{"youngest", 198, true, 1}, HandOnCase{"tooOld", 199, true, 0}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
