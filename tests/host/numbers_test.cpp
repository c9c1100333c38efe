/*
 * Tests that formatDouble writes the shortest text that parseDouble reads back to the same double,
 * sign of zero included, and that parseDouble, parseInt and parseBool accept only a whole text of
 * their kind.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

TEST(FormatDouble, ReadsBackToTheSameValue) {
  // 5e-324 is the smallest subnormal, and 3 * 0.1 is not 0.3, so both need every digit the
  // shortest text keeps.
  for (double x : {0.1, 1.0 / 3, 293.15, -2.5e-300, 1e300, 3 * 0.1, 5e-324, 0.0, -0.0}) {
    std::string text = vexsim::formatDouble(x);
    auto back = vexsim::parseDouble(text);
    ASSERT_TRUE(back) << text;
    // EXPECT_EQ finds -0.0 equal to 0.0, so the sign is compared on its own.
    EXPECT_EQ(std::signbit(*back), std::signbit(x)) << text;
    EXPECT_EQ(*back, x) << text;
  }
}

// The fewest digits that read back to the same double: what a reader of the
// results sees, and what a reader of the messages sees for a time.
TEST(FormatDouble, WritesTheShortestTextThatReadsBack) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},          {172.8, "172.8"},           {260.95, "260.95"},
      {2.0, "2"},            {1e-5, "1e-05"},            {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},                   {5e-324, "5e-324"},
      {-0.0, "-0"},          {1e22, "1e+22"},            {123456789012.0, "123456789012"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"}, {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(vexsim::formatDouble(value), text) << text;
}

TEST(ParseNumbers, AcceptWholeTextsOnly) {
  // Blanks around the number are taken; trailing text or a comma decimal is not.
  EXPECT_EQ(vexsim::parseDouble(" 2.5 "), 2.5);
  EXPECT_EQ(vexsim::parseDouble("+1e3"), 1000.0);
  EXPECT_FALSE(vexsim::parseDouble("1.0x"));
  EXPECT_FALSE(vexsim::parseDouble(""));
  EXPECT_FALSE(vexsim::parseDouble("1,5"));
  // 1e999 overflows a double and is refused, not read as infinity.
  EXPECT_FALSE(vexsim::parseDouble("1e999"));
  EXPECT_EQ(vexsim::parseInt("-42"), -42);
  EXPECT_FALSE(vexsim::parseInt("2.0"));
  // 2147483648 is one past the largest 32-bit int.
  EXPECT_FALSE(vexsim::parseInt("2147483648"));
  EXPECT_EQ(vexsim::parseBool("true"), true);
  EXPECT_EQ(vexsim::parseBool("0"), false);
  EXPECT_FALSE(vexsim::parseBool("yes"));
}

}  // namespace
