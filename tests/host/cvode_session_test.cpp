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

// A state near 0 that moves fast, against a small absolute tolerance: CVODE's
// own first step is the mean of its bounds, which far into a run lies below
// the spacing of the times.
int rising(sunrealtype, N_Vector, N_Vector ydot, void*) {
  N_VGetArrayPointer(ydot)[0] = 1e3;
  return 0;
}

// Far faster than any step the time resolves at the start.
int stiffDecay(sunrealtype, N_Vector y, N_Vector ydot, void*) {
  N_VGetArrayPointer(ydot)[0] = -1e20 * (N_VGetArrayPointer(y)[0] - 1);
  return 0;
}

// A restart late in a long run (2^30 s, where times are 2.4e-7 s apart)
// takes a first step that moves the time, without CVODE's "t + h = t"
// warning: it is bounded below by the resolution of time.
TEST(CvodeSessionFirstStep, MovesTheTimeAfterARestartLateInARun) {
  vexsim::CvodeSession session(rising, nullptr, 0, nullptr, 0.0, {0.0}, 1e-8, {1e-10});
  double t = 0;
  ASSERT_GE(session.step(1.0, t), 0);
  const double late = 1073741824.0;  // 2^30
  testing::internal::CaptureStderr();
  session.reinit(late, {0.0}, {1e-10}, false);
  int flag = 0;
  for (int i = 0; i < 3 && flag >= 0; ++i) flag = session.step(late + 1.0, t);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_GE(flag, 0);
  EXPECT_GT(t, late);
  EXPECT_NEAR(session.values()[0], 1e3 * (t - late), 1e-6);
  EXPECT_EQ(warnings.find("t + h = t"), std::string::npos) << warnings;
}

// Where the bounded first step fails for want of a shorter one, CVODE starts
// again at the same point with its own first step, and the run goes on,
// without CVODE's error about the failed step, which no longer holds.
TEST(CvodeSessionFirstStep, FallsBackToCvodesOwnWhereTheBoundFails) {
  vexsim::CvodeSession session(stiffDecay, nullptr, 0, nullptr, 0.0, {0.0}, 1e-8, {1e-10});
  double t = 0;
  int flag = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2000 && flag >= 0 && t < 1e-12; ++i) flag = session.step(1.0, t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(flag, 0) << vexsim::CvodeSession::flagName(flag);
  EXPECT_GT(t, 0.0);
  EXPECT_NEAR(session.values()[0], 1.0, 1e-6);
  EXPECT_EQ(session.counts().restarts, 1);
}

}  // namespace
