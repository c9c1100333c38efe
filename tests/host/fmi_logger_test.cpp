/*
 * Checks that expandReferences replaces a reference such as #r7# with the name of the variable of
 * that type and value reference, and turns ## into one #. It leaves references to no variable,
 * malformed references and a lone # as written.
 */
#include "fmi_logger.h"

#include <gtest/gtest.h>

namespace {

TEST(LoggerReferences, BecomeVariableNames) {
  vexsim::ModelDescription md;
  vexsim::Variable real;
  real.name = "pipe.T";
  real.valueReference = 7;
  vexsim::Variable integer = real;
  integer.name = "n";
  integer.type = vexsim::VariableType::Integer;
  md.variables = {real, integer};
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"#r7# = 3", "pipe.T = 3"}, Case{"#i7#, #r7#", "n, pipe.T"},
                 Case{"a ## b", "a # b"}, Case{"#r8# unknown", "#r8# unknown"},
                 Case{"#b7# no Boolean", "#b7# no Boolean"}, Case{"#rx#", "#rx#"},
                 Case{"trailing #", "trailing #"}, Case{"##r7##", "#r7#"}})
    EXPECT_EQ(vexsim::expandReferences(c.in, &md), c.out) << c.in;
  // Without a description no reference is replaced, but ## still becomes #.
  EXPECT_EQ(vexsim::expandReferences("#r7# ##", nullptr), "#r7# #");
}

}  // namespace
