// The integrator session's own error weights: CVODE's, including its refusal
// of a weight without a positive sum where an absolute tolerance is zero.
#include "cvode_session.h"

#include <gtest/gtest.h>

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

}  // namespace
