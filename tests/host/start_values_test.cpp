// Start values from the command line checked against the unit's description
// before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fmu_archive.h"
#include "options.h"
#include "variable_access.h"

namespace {

// A value outside a Real's or an Integer's declared min or max is refused as
// a command-line error naming the variable, the value and the bound; the
// bounds themselves and values inside them are taken.
TEST(StartValues, OutsideTheDeclaredBoundsAreRefused) {
  // The description is written into a temporary folder and read back below.
  vexsim::TemporaryDirectory folder;
  const std::string path = folder.path() + "/md.xml";
  // T declares only a minimum and a unit, f and n declare both bounds, u is an input with only a
  // maximum, and p declares no bounds at all.
  std::ofstream(path) << "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"M\"/>"
                         "<ModelVariables>"
                         "<ScalarVariable name=\"T\" valueReference=\"1\" causality=\"parameter\" "
                         "variability=\"fixed\"><Real unit=\"K\" min=\"0\" start=\"293.15\"/></ScalarVariable>"
                         "<ScalarVariable name=\"f\" valueReference=\"2\" causality=\"parameter\" "
                         "variability=\"fixed\"><Real min=\"-1\" max=\"2.5\" start=\"0\"/></ScalarVariable>"
                         "<ScalarVariable name=\"n\" valueReference=\"1\" causality=\"parameter\" "
                         "variability=\"fixed\"><Integer min=\"1\" max=\"7\" start=\"3\"/></ScalarVariable>"
                         "<ScalarVariable name=\"u\" valueReference=\"3\" causality=\"input\">"
                         "<Real max=\"100\"/></ScalarVariable>"
                         "<ScalarVariable name=\"p\" valueReference=\"4\" causality=\"parameter\" "
                         "variability=\"fixed\"><Real start=\"0\"/></ScalarVariable>"
                         "</ModelVariables></fmiModelDescription>";
  // One description is parsed once and shared by every case.
  const vexsim::ModelDescription md = vexsim::readModelDescription(path);
  struct Case {
    const char* name;
    const char* value;
    std::string refusal;  // empty: taken
  };
  // -0x1p-1074 is the negative value closest to zero, yet it is still refused; the message prints
  // the parsed number (-5e-324, and 1000 for 1e3), not the given text. T's refusal also carries
  // the unit's note on K. p takes -1e300 because it declares no bounds. The bounds themselves (0,
  // -1, 2.5, 7) are taken.
  const Case cases[] = {
      {"T", "-10", "--start-value: 'T' = -10 is below the minimum 0 the unit declares for it (in K: degrees Celsius + "
                   "273.15)"},
      {"T", "0", ""},
      {"T", "-0x1p-1074", "--start-value: 'T' = -5e-324 is below the minimum 0 the unit declares for it (in K: "
                          "degrees Celsius + 273.15)"},
      {"f", "2.5", ""},
      {"f", "-1", ""},
      {"f", "2.6", "--start-value: 'f' = 2.6 is above the maximum 2.5 the unit declares for it"},
      {"n", "0", "--start-value: 'n' = 0 is below the minimum 1 the unit declares for it"},
      {"n", "8", "--start-value: 'n' = 8 is above the maximum 7 the unit declares for it"},
      {"n", "7", ""},
      {"u", "1e3", "--start-value: 'u' = 1000 is above the maximum 100 the unit declares for it"},
      {"p", "-1e300", ""},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case's name and value.
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    const std::vector<vexsim::StartValue> given{{c.name, c.value}};
    if (c.refusal.empty()) {
      // A value that is taken resolves to exactly one entry.
      EXPECT_EQ(vexsim::resolveStartValues(md, given).size(), 1u);
      continue;
    }
    try {
      vexsim::resolveStartValues(md, given);
      // Reached only when no UsageError was thrown for a value that should be refused.
      ADD_FAILURE() << "taken";
    } catch (const vexsim::UsageError& e) {
      // The refusal text must match in full, including the option name and the bound.
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
}

}  // namespace
