// What the Model Exchange host must set again: whatever differs from the
// point the unit was last given, to the bit, and everything once the point
// is forgotten.
#include "given_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vexsim::GivenPoint;

const double kTime = 2.5;
const std::vector<double> kStates = {1.0, 0.0, -3.0};

struct Case {
  const char* name;
  bool forget;  // forgotten after it was given
  double time;
  bool leftLimit;
  std::vector<double> states;
  bool time_;    // expected: the time and the inputs must be set
  bool states_;  // expected: the states must be set
};

class GivenPointNeeds : public ::testing::TestWithParam<Case> {};

TEST_P(GivenPointNeeds, AreWhatDiffersFromThePointGiven) {
  const Case& c = GetParam();
  GivenPoint point;
  point.given(kTime, false, kStates.data(), kStates.size());
  if (c.forget) point.forget();
  const GivenPoint::Needs needs = point.needs(c.time, c.leftLimit, c.states.data(), c.states.size());
  EXPECT_EQ(needs.time, c.time_);
  EXPECT_EQ(needs.states, c.states_);
}

const double kNextTime = std::nextafter(kTime, 3.0);
const double kNextOne = std::nextafter(1.0, 2.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenPointNeeds,
    ::testing::Values(Case{"the_same_point", false, kTime, false, kStates, false, false},
                      Case{"a_later_time", false, kNextTime, false, kStates, true, true},
                      Case{"left_limits_of_the_inputs", false, kTime, true, kStates, true, true},
                      Case{"a_state_one_ulp_away", false, kTime, false, {kNextOne, 0.0, -3.0}, false, true},
                      Case{"a_negative_zero_state", false, kTime, false, {1.0, -0.0, -3.0}, false, true},
                      Case{"the_last_state_changed", false, kTime, false, {1.0, 0.0, -4.0}, false, true},
                      Case{"fewer_states", false, kTime, false, {1.0, 0.0}, false, true},
                      Case{"the_same_point_forgotten", true, kTime, false, kStates, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GivenPointNeeds, EverythingBeforeAPointIsGiven) {
  GivenPoint point;
  const GivenPoint::Needs needs = point.needs(kTime, false, kStates.data(), kStates.size());
  EXPECT_TRUE(needs.time);
  EXPECT_TRUE(needs.states);
}

TEST(GivenPointNeeds, NothingForTheSameTimeOfAUnitWithoutStates) {
  GivenPoint point;
  point.given(kTime, false, nullptr, 0);
  EXPECT_FALSE(point.needs(kTime, false, nullptr, 0).time);
  EXPECT_FALSE(point.needs(kTime, false, nullptr, 0).states);
  EXPECT_TRUE(point.needs(kNextTime, false, nullptr, 0).time);
}

}  // namespace
