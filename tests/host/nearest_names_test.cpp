#include "nearest_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// A typo, a wrong case, a swap of neighbours, a letter too many or too few
// find the name meant; a name far from all finds none (a guess would mislead
// more than it helps), and only the nearest are offered, at most three.
TEST(NearestNames, AreTheClosestWithinAThirdOfTheName) {
  const Names korbisan2{"TDryBul", "Pel", "vol.dynBal.medium.T", "heaCap.T", "heaCap.C", "X[7]", "X[8]", "W[65]"};
  struct Case {
    const char* typed;
    Names nearest;
  };
  const Case cases[] = {
      {"TDryBulb", {"TDryBul"}},
      {"tdrybul", {"TDryBul"}},
      {"TDyrBul", {"TDryBul"}},
      {"pel", {"Pel"}},
      {"vol.dynBal.medium.t", {"vol.dynBal.medium.T"}},
      {"heaCap.X", {"heaCap.T", "heaCap.C"}},
      {"X[9]", {"X[7]", "X[8]"}},
      {"W[56]", {"W[65]"}},
      {"roomTemperature", {}},
      {"zz", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(vexsim::nearestNames(c.typed, korbisan2), c.nearest) << c.typed;
  EXPECT_EQ(vexsim::nearestNames("a", {"b", "c", "d", "e"}), (Names{"b", "c", "d"}));
  // A name longer than any typed one is compared with nothing.
  const std::string huge(vexsim::kLongestComparedName + 1, 'a');
  EXPECT_EQ(vexsim::nearestNames(huge, {huge + "b"}), Names{});
  EXPECT_EQ(vexsim::nearestNames(huge.substr(1), {huge}), Names{huge});
}

TEST(NearestNames, AreOfferedWholeAndEscaped) {
  EXPECT_EQ(vexsim::didYouMean("Pell", {"Pel", "TDryBul"}), "; did you mean 'Pel'?");
  EXPECT_EQ(vexsim::didYouMean("x", {"a", "b", "c"}), "; did you mean 'a', 'b' or 'c'?");
  EXPECT_EQ(vexsim::didYouMean("ab", {"a\nb", "a", "zz"}), "; did you mean 'a\\nb' or 'a'?");
  const std::string longName = "heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet";
  EXPECT_EQ(vexsim::didYouMean("heatPumpSystem.hPSystemController.hPControls.heatCurve.Tset", {longName}),
            "; did you mean '" + longName + "'?");
  EXPECT_EQ(vexsim::didYouMean("zz", {"Pel"}), "");
}

}  // namespace
