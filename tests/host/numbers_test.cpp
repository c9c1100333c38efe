#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FormatDouble, ReadsBackToTheSameValue) {
  for (double x : {0.1, 1.0 / 3, 293.15, -2.5e-300, 1e300, 3 * 0.1, 5e-324, 0.0, -0.0}) {
    std::string text = vexsim::formatDouble(x);
    auto back = vexsim::parseDouble(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::signbit(*back), std::signbit(x)) << text;
    EXPECT_EQ(*back, x) << text;
  }
  EXPECT_EQ(vexsim::formatDouble(0.1), "0.10000000000000001");
  EXPECT_EQ(vexsim::formatDouble(2.0), "2");
  EXPECT_EQ(vexsim::formatDouble(1e-5), "1.0000000000000001e-05");
}

TEST(ParseNumbers, AcceptWholeTextsOnly) {
  EXPECT_EQ(vexsim::parseDouble(" 2.5 "), 2.5);
  EXPECT_EQ(vexsim::parseDouble("+1e3"), 1000.0);
  EXPECT_FALSE(vexsim::parseDouble("1.0x"));
  EXPECT_FALSE(vexsim::parseDouble(""));
  EXPECT_FALSE(vexsim::parseDouble("1,5"));
  EXPECT_FALSE(vexsim::parseDouble("1e999"));
  EXPECT_EQ(vexsim::parseInt("-42"), -42);
  EXPECT_FALSE(vexsim::parseInt("2.0"));
  EXPECT_FALSE(vexsim::parseInt("2147483648"));
  EXPECT_EQ(vexsim::parseBool("true"), true);
  EXPECT_EQ(vexsim::parseBool("0"), false);
  EXPECT_FALSE(vexsim::parseBool("yes"));
}

}  // namespace
