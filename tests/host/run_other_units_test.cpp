// Units of other tools, as vexsim runs them: what their descriptions say
// that this project's units do not.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

// A bouncing ball whose der(v) lists its gravity g, a parameter, among its
// dependencies, as units of other tools do: run in both interface types
// without a word, the ball falling 1 m, bouncing, and coming to rest.
TEST(OtherUnits, ADerivativeThatListsAParameterRuns) {
  for (const char* type : {"me", "cs"}) {
    SCOPED_TRACE(type);
    const RunResult r = runVexsim(std::string("bouncing_ball_") + type,
                                  {BOUNCING_BALL_FMU, "--interface-type", type, "--output-interval", "0.01"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.header, (std::vector<std::string>{"time", "h", "v"}));
    // Model Exchange adds the rows before and after each impact.
    ASSERT_GE(r.rows.size(), 301u);
    EXPECT_EQ(r.rows.back()[0], 3);
    const double g = -9.81, first = std::sqrt(2 / -g);  // the first impact
    const double up = -0.7 * g * first;                   // the speed after it
    // In free fall, before the first impact and after it, up to the
    // integrator's tolerance in Model Exchange.
    for (double at : {0.3, 0.7}) {
      size_t row = 0;
      while (row + 1 < r.rows.size() && r.rows[row][0] < at - 1e-9) ++row;
      const double t = r.rows[row][0];
      ASSERT_NEAR(t, at, 1e-12);
      const double flight = t < first ? t : t - first;
      const double h = (t < first ? 1 : 0) + (t < first ? 0 : up) * flight + g * flight * flight / 2;
      EXPECT_NEAR(r.value(row, "h"), h, 1e-4) << t;
    }
    for (size_t row = 0; row < r.rows.size(); ++row) EXPECT_GT(r.value(row, "h"), -1e-4) << "through the floor";
    EXPECT_EQ(r.value(r.rows.size() - 1, "h"), 0);
    EXPECT_EQ(r.value(r.rows.size() - 1, "v"), 0);
  }
}

}  // namespace
