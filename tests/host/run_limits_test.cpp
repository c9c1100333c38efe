// vexsim on descriptions and units that do not fit together, on sizes beyond
// its limits, and on variables the unit will not read or set: the run fails
// with a message naming the cause instead of writing made-up values.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "run_helpers.h"

using hosttest::RunResult;
using hosttest::runVexsim;

namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;

// Edits below map this declaration to itself followed by new ones, so added variables land right
// after it; the text must match the fixture description exactly to serve as that anchor.
const std::string kLastVariable =
    "<ScalarVariable name=\"hangAt\" valueReference=\"15\" causality=\"parameter\" "
    "variability=\"fixed\"><Real start=\"-1\"/></ScalarVariable>";

// Variables the description declares but the unit does not know.
const Edits kGhosts = {
    {kLastVariable,
     kLastVariable +
         "<ScalarVariable name=\"ghostReal\" valueReference=\"99\" causality=\"parameter\" "
         "variability=\"fixed\"><Real start=\"1\"/></ScalarVariable>"
         "<ScalarVariable name=\"ghostInteger\" valueReference=\"99\" causality=\"parameter\" "
         "variability=\"fixed\"><Integer start=\"1\"/></ScalarVariable>"
         "<ScalarVariable name=\"ghostBoolean\" valueReference=\"7\" causality=\"parameter\" "
         "variability=\"fixed\"><Boolean start=\"true\"/></ScalarVariable>"
         "<ScalarVariable name=\"ghostInput\" valueReference=\"98\" causality=\"input\" "
         "variability=\"continuous\"><Real start=\"0\"/></ScalarVariable>"}};

// One run of the fixture library against an edited description: the run's extra arguments, the
// exit code it must end with, and a text that must appear somewhere in its standard error.
struct DescriptionCase {
  const char* tag;
  Edits edits;
  std::vector<std::string> args;
  int exitCode;
  const char* message;
  // Null means no input file; otherwise the text is written to input.csv in the case's folder and
  // passed with --input-file.
  const char* input = nullptr;  // text of an input file, when given
};

// gtest prints a parameter with this, so a failing case shows only its tag rather than the
// struct's bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.tag; }

class DescriptionAndUnit : public ::testing::TestWithParam<DescriptionCase> {};

// Shared by the parameterised cases and the Limits tests that build their cases at run time, so
// both check failures the same way.
void expectFailureNamingTheCause(const DescriptionCase& c) {
  const std::string folder = hosttest::workFolder(std::string(c.tag) + "_description");
  // The library is run with a separate description rather than a packed FMU, so the edited
  // description is set against the unchanged unit.
  std::vector<std::string> args{HOST_FIXTURE_LIBRARY, "--model-description",
                                hosttest::fixtureDescription(folder, c.edits)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (c.input) {
    hosttest::writeFile(folder + "/input.csv", c.input);
    // The input-file arguments come after the case's own, whatever those are.
    args.insert(args.end(), {"--input-file", folder + "/input.csv"});
  }
  RunResult r = runVexsim(c.tag, args);
  // The message is matched as a substring anywhere in standard error, so a case may give just its
  // leading part, as most of the ghost cases do.
  EXPECT_EQ(r.exitCode, c.exitCode) << c.tag << ": " << r.errors;
  EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.tag << ": " << r.errors;
}

// The whole check lives in expectFailureNamingTheCause; the test body only hands it the parameter.
TEST_P(DescriptionAndUnit, MismatchFailsTheRunNamingTheCause) { expectFailureNamingTheCause(GetParam()); }

// Tags double as test names through the lambda below, so each must be unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionAndUnit,
    ::testing::Values(
        // Variables asked for by name that the unit refuses.
        DescriptionCase{"refused_output_real_me", kGhosts,
                        {"--interface-type", "me", "--output-variables", "x,ghostReal"}, 1,
                        "the unit refused to give 'ghostReal' (fmi2GetReal ('ghostReal') returned "
                        "fmi2Warning at t = 0"},
        DescriptionCase{"refused_output_integer_cs", kGhosts,
                        {"--interface-type", "cs", "--output-variables", "ghostInteger"}, 1,
                        "the unit refused to give 'ghostInteger'"},
        DescriptionCase{"refused_output_boolean_cs", kGhosts,
                        {"--interface-type", "cs", "--output-variables", "x,ghostBoolean"}, 1,
                        "the unit refused to give 'ghostBoolean'"},
        DescriptionCase{"refused_start_real_cs", kGhosts,
                        {"--interface-type", "cs", "--start-value", "ghostReal", "2"}, 1,
                        "the unit refused to set 'ghostReal' (fmi2SetReal (start value of "
                        "'ghostReal') returned fmi2Warning"},
        DescriptionCase{"refused_start_boolean_me", kGhosts,
                        {"--interface-type", "me", "--start-value", "ghostBoolean", "false"}, 1,
                        "the unit refused to set 'ghostBoolean'"},
        DescriptionCase{"refused_input_me", kGhosts, {"--interface-type", "me"}, 1,
                        "the unit refused to set 'ghostInput' (fmi2SetReal (input 'ghostInput') "
                        "returned fmi2Warning at t = 0",
                        "time,ghostInput\n0,1\n2,1\n"},
        DescriptionCase{"refused_input_cs", kGhosts, {"--interface-type", "cs"}, 1,
                        "the unit refused to set 'ghostInput'", "time,ghostInput\n0,1\n2,1\n"},
        // Array sizes the unit does not share.
        DescriptionCase{"more_event_indicators",
                        {{"numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\"2\""}},
                        {"--interface-type", "me"}, 1,
                        "the unit does not agree with the model description's 2 event indicators "
                        "(numberOfEventIndicators): fmi2GetEventIndicators with ni = 2 returned "
                        "fmi2Warning"},
        DescriptionCase{"no_event_indicators",
                        {{"numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\"0\""}},
                        {"--interface-type", "me"}, 1,
                        "the unit does not agree with the model description's 0 event indicators"},
        DescriptionCase{"more_states",
                        {{kLastVariable,
                          kLastVariable +
                              "<ScalarVariable name=\"w\" valueReference=\"97\"><Real start=\"0\"/>"
                              "</ScalarVariable><ScalarVariable name=\"der(w)\" valueReference=\"96\">"
                              "<Real derivative=\"25\"/></ScalarVariable>"},
                         {"</Derivatives>", "<Unknown index=\"26\"/></Derivatives>"}},
                        {"--interface-type", "me"}, 1,
                        "the unit does not agree with the model description's 3 continuous states"},
        // Descriptions vexsim does not take.
        DescriptionCase{"absurd_event_indicators",
                        {{"numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\"2000000000\""}},
                        {"--interface-type", "me"}, 1,
                        "numberOfEventIndicators=\"2000000000\" is more than vexsim takes (1000000)"},
        DescriptionCase{"derivative_of_itself", {{"<Real derivative=\"1\"/>", "<Real derivative=\"2\"/>"}},
                        {"--interface-type", "me"}, 1,
                        "variable 'der(x)' is declared the derivative of itself"},
        DescriptionCase{"duplicate_name", {{"name=\"hangAt\"", "name=\"k\""}}, {}, 1,
                        "the variable name 'k' is used twice (variables 5 and 24)"},
        DescriptionCase{"interface_not_offered",
                        {{"<ModelExchange modelIdentifier=\"HostFixture\"/>", ""}},
                        {"--interface-type", "me"}, 2, "the unit does not offer Model Exchange"}),
    [](const auto& info) { return std::string(info.param.tag); });

// Texts beyond what the XML parser takes are named as such, not by what the
// parser stumbled over after giving up on them. (Built here rather than as
// test parameters, which every test process would build.)
TEST(Limits, TextsTooLongForTheParserAreNamed) {
  // 11,000,000 bytes is 1,000,000 over the 10,000,000-byte limit the first two messages name; the
  // name case likewise uses 60,000 against 50,000.
  const std::string huge(11000000, 'h');
  // All three edits insert their oversized text right after the opening ModelVariables tag, so
  // each expected message names the same line.
  const DescriptionCase cases[] = {
      {"huge_comment", {{"<ModelVariables>", "<!--" + huge + "--><ModelVariables>"}}, {}, 1,
       "comment or attribute value longer than 10000000 bytes (at line 8)"},
      {"huge_text", {{"<ModelVariables>", "<ModelVariables>" + huge}}, {}, 1,
       "a text longer than 10000000 bytes (at line 8)"},
      {"huge_name", {{"<ModelVariables>", "<ModelVariables><" + std::string(60000, 'n') + "/>"}}, {}, 1,
       "a name longer than 50000 bytes (at line 8), more than vexsim reads"},
  };
  // A failing case reports its tag and standard error but does not stop the cases after it.
  for (const DescriptionCase& c : cases) expectFailureNamingTheCause(c);
}

// More states than a dense Jacobian is sensible for: refused for Model
// Exchange before the unit is loaded.
TEST(Limits, ModelExchangeRefusesMoreStatesThanItsDenseJacobianTakes) {
  std::string variables, derivatives;
  // One more than the 10000 states the expected message gives as the most Model Exchange takes.
  const int states = 10001;
  // Each state is a pair of variables, with s_i and der(s_i) as the (2i+1)th and (2i+2)th; for i =
  // 0, s0 is variable 1, der(s0) is variable 2 with derivative="1", and the Unknown index is 2.
  for (int i = 0; i < states; ++i) {
    const std::string n = std::to_string(i);
    // Value references 2i and 2i+1 keep every pair distinct; the derivative attribute 2i+1 is the
    // 1-based position of s_i, not a value reference.
    variables += "<ScalarVariable name=\"s" + n + "\" valueReference=\"" + std::to_string(2 * i) +
                 "\"><Real start=\"0\"/></ScalarVariable><ScalarVariable name=\"der(s" + n +
                 ")\" valueReference=\"" + std::to_string(2 * i + 1) + "\"><Real derivative=\"" +
                 std::to_string(2 * i + 1) + "\"/></ScalarVariable>";
    // The Unknown index names der(s_i) by its 1-based position, 2i+2, so the list declares exactly
    // 10001 derivatives.
    derivatives += "<Unknown index=\"" + std::to_string(2 * i + 2) + "\"/>";
  }
  // Written by hand instead of edited from the fixture description, because 10001 states would
  // otherwise need 20002 edits.
  const std::string path = hosttest::workFolder("many_states_description") + "/md.xml";
  hosttest::writeFile(path,
                      "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
                      "<ModelExchange modelIdentifier=\"M\"/><CoSimulation modelIdentifier=\"M\"/>"
                      "<ModelVariables>" + variables + "</ModelVariables><ModelStructure><Derivatives>" +
                          derivatives + "</Derivatives></ModelStructure></fmiModelDescription>");
  RunResult r = runVexsim("many_states", {HOST_FIXTURE_LIBRARY, "--model-description", path,
                                          "--interface-type", "me"});
  // Exit code 2, as for interface_not_offered, in contrast to the 1 of the runs above that reach
  // the unit.
  EXPECT_EQ(r.exitCode, 2) << r.errors;
  EXPECT_NE(r.errors.find("the unit has 10001 continuous states; vexsim's Model Exchange takes at "
                          "most 10000 (it uses a dense Jacobian): run it with --interface-type cs"),
            std::string::npos)
      << r.errors;
}

// A grid of exactly --max-rows rows is written in full, events included in
// Model Exchange when the limit leaves room for them.
TEST(Limits, MaxRowsAdmitsALongerGrid) {
  // Each interface type has its own row limit.
  struct Case {
    const char* type;
    const char* maxRows;
  };
  // The grid from 0 to 2.0 at 0.001 is 2001 points; cs is given exactly that, while me gets 9
  // more, room for the extra rows written at the test unit's events.
  for (const Case& c : {Case{"cs", "2001"}, Case{"me", "2010"}}) {
    RunResult r = runVexsim(std::string("max_rows_") + c.type,
                            {HOST_FIXTURE_FMU, "--interface-type", c.type, "--output-interval",
                             "0.001", "--max-rows", c.maxRows, "--output-variables", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // At least rather than equal: in Model Exchange the event rows come on top of the 2001 grid
    // rows.
    EXPECT_GE(r.rows.size(), 2001u) << c.type;
    // The last row on the stop time shows the limit did not cut the grid short.
    EXPECT_EQ(r.rows.back()[0], 2.0);
  }
}

}  // namespace
