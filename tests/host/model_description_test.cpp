/*
 * Checks readModelDescription, which reads a description file into a ModelDescription or throws
 * runtime_error. Each test either reads the fixture file named by HOST_FIXTURE_DESCRIPTION or
 * writes a small description into a TemporaryDirectory and reads it back. It then compares fields
 * such as variables, states, state dependencies, bounds and units. Refusals are matched by a piece
 * of their message; where the tests check, the message also names the file's path and stays short.
 * An optional DescriptionLimits argument bounds variables, states, event indicators and file size.
 */
#include "model_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fmu_archive.h"

namespace {

TEST(ModelDescription, ReadsTheTestUnitsDescription) {
  // The fixture's path comes from the macro. Its figures below (27 variables, 2 states, 1 event
  // indicator) are the ones the limits test tightens against.
  vexsim::ModelDescription md = vexsim::readModelDescription(HOST_FIXTURE_DESCRIPTION);
  EXPECT_EQ(md.guid, "{5f0c7d2e-4b1a-4c8e-9d3f-host-fixture}");
  EXPECT_EQ(md.numberOfEventIndicators, 1);
  EXPECT_TRUE(md.hasModelExchange);
  EXPECT_TRUE(md.hasCoSimulation);
  EXPECT_EQ(md.meModelIdentifier, "HostFixture");
  EXPECT_EQ(md.stopTime, 2.0);
  EXPECT_EQ(md.tolerance, 1e-8);
  EXPECT_EQ(md.stepSize, 0.1);
  ASSERT_EQ(md.variables.size(), 27u);
  // States in the order of the Derivatives list.
  ASSERT_EQ(md.states.size(), 2u);
  EXPECT_EQ(md.variables[md.states[0]].name, "x");
  EXPECT_EQ(md.variables[md.states[1]].name, "v");
  ASSERT_EQ(md.outputs.size(), 4u);
  EXPECT_EQ(md.variables[md.outputs[3]].name, "crossings");
  // find gives an index into variables, or -1 for a name that is not there, as the last check
  // shows.
  const vexsim::Variable& label = md.variables[md.find("label")];
  EXPECT_EQ(label.type, vexsim::VariableType::String);
  EXPECT_EQ(label.start, "abc");
  EXPECT_EQ(md.variables[md.find("x")].nominal, 1.0);
  // Value references are per type.
  EXPECT_EQ(*md.nameOf(vexsim::VariableType::Integer, 0), "crossings");
  // Integer 0 and Real 0 name different variables; nameOf's result is dereferenced, so each of
  // these lookups must find a name.
  EXPECT_EQ(*md.nameOf(vexsim::VariableType::Real, 0), "x");
  EXPECT_EQ(md.find("nothing"), -1);
}

// Two states x and y, an input u and a parameter p; the derivatives' unknowns
// carry the given attribute texts (nullptr: no dependencies attribute).
std::string describedDependencies(const char* ofX, const char* ofY) {
  // index is the 1-based position in ModelVariables: x 1, der(x) 2, y 3, der(y) 4, u 5, p 6.
  auto unknown = [](int index, const char* dependencies) {
    return "<Unknown index=\"" + std::to_string(index) + "\"" +
           (dependencies ? " dependencies=\"" + std::string(dependencies) + "\"" : "") + "/>";
  };
  // der(y)'s unknown is listed before der(x)'s, so y is state 0 and x is state 1 in every case
  // below.
  return "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><ModelExchange modelIdentifier=\"M\"/>"
         "<ModelVariables><ScalarVariable name=\"x\" valueReference=\"1\"><Real/></ScalarVariable>"
         "<ScalarVariable name=\"der(x)\" valueReference=\"2\"><Real derivative=\"1\"/></ScalarVariable>"
         "<ScalarVariable name=\"y\" valueReference=\"3\"><Real/></ScalarVariable>"
         "<ScalarVariable name=\"der(y)\" valueReference=\"4\"><Real derivative=\"3\"/></ScalarVariable>"
         "<ScalarVariable name=\"u\" valueReference=\"5\" causality=\"input\"><Real start=\"0\"/></ScalarVariable>"
         "<ScalarVariable name=\"p\" valueReference=\"6\" causality=\"parameter\"><Real start=\"1\"/></ScalarVariable>"
         "</ModelVariables><ModelStructure><Derivatives>" +
         unknown(4, ofY) + unknown(2, ofX) + "</Derivatives></ModelStructure></fmiModelDescription>";
}

// Per derivative, in state order (the order of the Derivatives list), the
// positions of the states it depends on; inputs, parameters and any other
// variable listed are no state columns. One derivative without the
// attribute may depend on anything.
TEST(ModelDescription, ReadsTheStatesEachDerivativeDependsOn) {
  vexsim::TemporaryDirectory folder;
  const std::string path = folder.path() + "/md.xml";
  using Pattern = std::vector<std::vector<int>>;
  struct Case {
    const char* ofX;
    const char* ofY;
    std::optional<Pattern> pattern;
  };
  // In the first case der(x) lists 3 (y, state 0) and 5 (u, no state), which gives {0} in row 1,
  // and der(y)'s empty list gives an empty row 0. Any whitespace separates indices, and repeats
  // and order are kept: '3 1 3' gives {0, 1, 0}. Variables 2 and 4 are derivatives, not states, so
  // '2 4' gives nothing. An empty attribute means no dependencies, while a missing one on any
  // derivative leaves the whole pattern unset (nullopt).
  const Case cases[] = {
      {"3 5", "", Pattern{{}, {0}}},  // y is state 0: der(y) on none, der(x) on y (and u)
      {" 1\n\t3 ", "3 1 3", Pattern{{0, 1, 0}, {1, 0}}},
      {"5", "5", Pattern{{}, {}}},
      // A parameter (BouncingBall's der(v) on g) or any other variable of the
      // unit, as units list them: no state column.
      {"1 6", "6", Pattern{{}, {1}}},
      {"2 4", "3", Pattern{{0}, {}}},
      {"1", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // trunc rewrites the one file for each case.
    std::ofstream(path, std::ios::trunc) << describedDependencies(c.ofX, c.ofY);
    const vexsim::ModelDescription md = vexsim::readModelDescription(path);
    // Each case keeps the same two states; only the dependency texts change.
    ASSERT_EQ(md.states.size(), 2u);
    EXPECT_EQ(md.variables[md.states[0]].name, "y");
    // stateDependencies is optional, so the nullopt cases are compared as well.
    EXPECT_EQ(md.stateDependencies, c.pattern) << (c.ofX ? c.ofX : "-") << " / " << (c.ofY ? c.ofY : "-");
  }
}

// The bounds of Real and Integer variables and the unit of a Real, for the
// check of an input file's values; a bound that is no number makes the
// description malformed.
TEST(ModelDescription, ReadsBoundsAndUnits) {
  vexsim::TemporaryDirectory folder;
  const std::string path = folder.path() + "/md.xml";
  const std::string head = "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"M\"/>"
                           "<ModelVariables>";
  // T and n share valueReference 1 and are both taken, one a Real and one an Integer.
  std::ofstream(path) << head
                      << "<ScalarVariable name=\"T\" valueReference=\"1\" causality=\"input\">"
                         "<Real unit=\"K\" min=\"0\" start=\"273.15\"/></ScalarVariable>"
                         "<ScalarVariable name=\"n\" valueReference=\"1\" causality=\"input\">"
                         "<Integer min=\"-2\" max=\"7\"/></ScalarVariable>"
                         "<ScalarVariable name=\"y\" valueReference=\"2\"><Real max=\"1e3\"/></ScalarVariable>"
                         "</ModelVariables></fmiModelDescription>";
  const vexsim::ModelDescription md = vexsim::readModelDescription(path);
  const vexsim::Variable &T = md.variables[0], &n = md.variables[1], &y = md.variables[2];
  // min and max are optional doubles, for Integer bounds as well, and an absent bound is nullopt.
  EXPECT_EQ(T.min, 0.0);
  EXPECT_EQ(T.max, std::nullopt);
  EXPECT_EQ(T.unit, "K");
  EXPECT_EQ(n.min, -2.0);
  EXPECT_EQ(n.max, 7.0);
  EXPECT_EQ(y.min, std::nullopt);
  // '1e3' is read as the number 1000.
  EXPECT_EQ(y.max, 1000.0);
  // A Real with no unit attribute gets an empty unit.
  EXPECT_EQ(y.unit, "");
  std::ofstream(path, std::ios::trunc) << head
                                       << "<ScalarVariable name=\"T\" valueReference=\"1\"><Real min=\"zero\"/>"
                                          "</ScalarVariable></ModelVariables></fmiModelDescription>";
  // A bound such as 'zero' throws rather than being left unset.
  EXPECT_THROW(vexsim::readModelDescription(path), std::runtime_error);
}

// A variable listed under Derivatives must carry a derivative attribute, and that attribute must
// name a variable other than itself. Each state may have only one derivative, and ModelStructure
// may not list more unknowns than there are variables, even when the repeats name one output.
TEST(ModelDescription, RefusesBrokenDescriptions) {
  vexsim::TemporaryDirectory folder;
  const std::string head = "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">";
  const std::string me = "<ModelExchange modelIdentifier=\"M\"/>";
  struct Case {
    std::string text;
    const char* message;
  };
  // Variable positions in messages count from 1 (the duplicate 'a' is variables 1 and 3), and so
  // do dependency indices: with six variables, 0 and 7 are out of range. A dependency list must be
  // whitespace-separated non-negative integers, so '1,3', '-1' and the overlong '99999999999' are
  // refused as text. It may also not hold more entries than there are variables: seven 1s against
  // six variables are refused, although repeats are otherwise kept. The first case is cut off
  // mid-tag, so only its general text is checked.
  const Case cases[] = {
      {"<fmiModelDescription", "model description"},
      {"<other/>", "the root element is not <fmiModelDescription>"},
      {"<fmiModelDescription fmiVersion=\"3.0\">" + me + "</fmiModelDescription>", "is not FMI 2.0"},
      {head + "</fmiModelDescription>", "neither <ModelExchange> nor <CoSimulation>"},
      {head + "<ModelExchange/></fmiModelDescription>", "<ModelExchange> has no modelIdentifier"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\"><Real/></ScalarVariable></ModelVariables></fmiModelDescription>",
       "variable 'a' has no valueReference"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"-1\"><Real/></ScalarVariable></ModelVariables></fmiModelDescription>",
       "bad valueReference"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"/></ModelVariables></fmiModelDescription>",
       "variable 'a' has no type element"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"><Real start=\"x\"/></ScalarVariable></ModelVariables>"
                   "<ModelStructure><Derivatives><Unknown index=\"1\"/></Derivatives></ModelStructure></fmiModelDescription>",
       "derivative 'a' does not name its state"},
      {head + me + "<ModelStructure><Outputs><Unknown index=\"3\"/></Outputs></ModelStructure></fmiModelDescription>",
       "variable index out of range"},
      {head + me + "<DefaultExperiment stopTime=\"soon\"/></fmiModelDescription>",
       "attribute stopTime='soon' is not a number"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"><Real/></ScalarVariable>"
                   "<ScalarVariable name=\"b\" valueReference=\"2\"><Real/></ScalarVariable>"
                   "<ScalarVariable name=\"a\" valueReference=\"3\"><Integer/></ScalarVariable></ModelVariables>"
                   "</fmiModelDescription>",
       "the variable name 'a' is used twice (variables 1 and 3)"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\" numberOfEventIndicators=\"2000000000\">" + me +
           "</fmiModelDescription>",
       "numberOfEventIndicators=\"2000000000\" is more than vexsim takes (1000000)"},
      {head + me + "<ModelVariables><ScalarVariable name=\"x\" valueReference=\"1\"><Real/></ScalarVariable>"
                   "<ScalarVariable name=\"der(x)\" valueReference=\"2\"><Real derivative=\"1\"/></ScalarVariable>"
                   "</ModelVariables><ModelStructure><Derivatives><Unknown index=\"2\"/><Unknown index=\"2\"/>"
                   "</Derivatives></ModelStructure></fmiModelDescription>",
       "the state 'x' has two derivatives"},
      {head + me + "<ModelVariables><ScalarVariable name=\"y\" valueReference=\"1\"><Real/></ScalarVariable>"
                   "</ModelVariables><ModelStructure><Outputs><Unknown index=\"1\"/><Unknown index=\"1\"/>"
                   "</Outputs></ModelStructure></fmiModelDescription>",
       "ModelStructure lists more unknowns than there are variables"},
      {head + me + "<ModelVariables><ScalarVariable name=\"x\" valueReference=\"1\"><Real derivative=\"1\"/></ScalarVariable>"
                   "</ModelVariables><ModelStructure><Derivatives><Unknown index=\"1\"/>"
                   "</Derivatives></ModelStructure></fmiModelDescription>",
       "variable 'x' is declared the derivative of itself"},
      {head + me + "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"><Real/></ScalarVariable>"
                   "<ScalarVariable name=\"b\" valueReference=\"2\"><Real derivative=\"2\"/></ScalarVariable>"
                   "</ModelVariables></fmiModelDescription>",
       "variable 'b' is declared the derivative of itself"},
      {describedDependencies("1 x", ""),
       "the dependencies of unknown 2 hold 'x', which is not a variable index"},
      {describedDependencies("-1", ""),
       "the dependencies of unknown 2 hold '-1', which is not a variable index"},
      {describedDependencies("1", "99999999999"),
       "the dependencies of unknown 4 hold '99999999999', which is not a variable index"},
      {describedDependencies("1,3", ""), "hold '1,3', which is not a variable index"},
      {describedDependencies("7", ""),
       "the dependencies of derivative 'der(x)' refer to variable index 7, which is out of range"},
      {describedDependencies("0", ""), "refer to variable index 0, which is out of range"},
      // Checked even where another derivative gives no list.
      {describedDependencies(nullptr, "7"), "the dependencies of derivative 'der(y)' refer to variable index 7"},
      {describedDependencies("1 1 1 1 1 1 1", ""),
       "the dependencies of unknown 2 list more knowns than there are variables"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes its own file, so the path in the message identifies the case.
    const std::string path = folder.path() + "/md" + std::to_string(n++) + ".xml";
    std::ofstream(path) << c.text;
    try {
      vexsim::readModelDescription(path);
      // Reached only if the text was accepted, which no case allows.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Every refusal must name the file it came from.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// Names and values from the description are quoted as short, escaped
// excerpts: a 5 MB name makes no 5 MB message, and characters given as
// references (a line break, a C1 control) reach the message escaped.
TEST(ModelDescription, QuotesTextFromTheFileAsShortEscapedExcerpts) {
  vexsim::TemporaryDirectory folder;
  // 5 << 20 is 5242880 bytes, the size the message reports for the name.
  const std::string huge(5 << 20, 'n');
  const std::string head = "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"M\"/>";
  auto twice = [&](const std::string& name) {
    return head + "<ModelVariables><ScalarVariable name=\"" + name + "\" valueReference=\"1\"><Real/></ScalarVariable>" +
           "<ScalarVariable name=\"" + name + "\" valueReference=\"2\"><Real/></ScalarVariable></ModelVariables>" +
           "</fmiModelDescription>";
  };
  struct Case {
    const char* tag;
    std::string text;
    std::string message;
  };
  // An excerpt is the first 40 bytes, then '...', then the full length in bytes. The escaped cases
  // expect a line break, a carriage return and a tab to be written as \n, \r and \t.
  const Case cases[] = {
      {"huge_duplicate_name", twice(huge),
       "the variable name '" + huge.substr(0, 40) + "...' (5242880 bytes) is used twice (variables 1 and 2)"},
      {"escaped_duplicate_name", twice("a&#10;b&#x9B;2J"), "the variable name 'a\\nb\\u009B2J' is used twice"},
      {"huge_attribute", head + "<DefaultExperiment stopTime=\"" + std::string(1000000, 'x') + "\"/></fmiModelDescription>",
       "attribute stopTime='" + std::string(40, 'x') + "...' (1000000 bytes) is not a number"},
      {"escaped_identifier",
       "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"M&#13;&#10;x\"/></fmiModelDescription>",
       "<CoSimulation> modelIdentifier 'M\\r\\nx' is not a C identifier"},
      {"escaped_version", "<fmiModelDescription fmiVersion=\"3&#9;0\"/>", "fmiVersion '3\\t0' is not FMI 2.0"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/" + c.tag + ".xml";
    std::ofstream(path) << c.text;
    try {
      vexsim::readModelDescription(path);
      ADD_FAILURE() << c.tag << ": accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.tag << ": " << what.substr(0, 300);
      // Besides the path, a message may add fewer than 250 bytes, far less than the 1 MB and 5 MB
      // values.
      EXPECT_LT(what.size(), path.size() + 250) << c.tag;
    }
  }
}

// The model identifier names the library file in the archive, so it must be
// a plain C identifier: nothing that could lead out of the unpacked folder.
TEST(ModelDescription, RefusesModelIdentifiersThatAreNotCIdentifiers) {
  vexsim::TemporaryDirectory folder;
  // One byte over the length limit; the accepted list below holds a name of exactly the limit.
  const std::string tooLong(vexsim::kMaxModelIdentifierLength + 1, 'm');
  // Refused forms: separators of either kind, '..', a leading digit, a space, a dot and the
  // overlong name, each tried under both elements.
  for (const std::string& identifier :
       {std::string("../../../../elsewhere/evil"), std::string("a/b"), std::string("a\\b"),
        std::string(".."), std::string("9lives"), std::string("with space"), std::string("a.b"),
        tooLong}) {
    for (const char* element : {"ModelExchange", "CoSimulation"}) {
      const std::string path = folder.path() + "/md.xml";
      std::ofstream(path, std::ios::trunc)
          << "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><" << element
          << " modelIdentifier=\"" << identifier << "\"/></fmiModelDescription>";
      try {
        vexsim::readModelDescription(path);
        ADD_FAILURE() << "accepted " << element << " modelIdentifier " << identifier;
      } catch (const std::runtime_error& e) {
        // The message names the element that holds the identifier.
        EXPECT_NE(std::string(e.what()).find(std::string("<") + element + "> modelIdentifier"),
                  std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("is not a C identifier"), std::string::npos) << e.what();
      }
    }
  }
  for (const std::string& identifier :
       {std::string("_M"), std::string("Model_2"), std::string(vexsim::kMaxModelIdentifierLength, 'm')}) {
    const std::string path = folder.path() + "/ok.xml";
    std::ofstream(path, std::ios::trunc) << "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
                                            "<CoSimulation modelIdentifier=\"" << identifier
                                         << "\"/></fmiModelDescription>";
    // A CoSimulation identifier is kept in csModelIdentifier as written.
    EXPECT_EQ(vexsim::readModelDescription(path).csModelIdentifier, identifier);
  }
}

// A description declares no document type: any DOCTYPE is refused, before
// the parser could expand an entity it declares or fetch its DTD.
TEST(ModelDescription, RefusesAnyDoctype) {
  vexsim::TemporaryDirectory folder;
  const std::string body =
      "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"M\"/>"
      "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"><Real start=\"%s\"/>"
      "</ScalarVariable></ModelVariables></fmiModelDescription>";
  // with puts the given text in place of %s, the start value of 'a'.
  auto with = [&](const std::string& start) {
    std::string text = body;
    text.replace(text.find("%s"), 2, start);
    return text;
  };
  // A bare DOCTYPE, one with an external identifier, one declaring an entity and one whose entity
  // expands another six times all get the same message. Expanded, those entities would make start
  // '2' or a 60-character run of 'a'.
  const std::string cases[] = {
      "<!DOCTYPE fmiModelDescription>" + with("1"),
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fmiModelDescription SYSTEM \"file:///etc/passwd\">" + with("1"),
      "<!DOCTYPE fmiModelDescription [<!ENTITY e \"2\">]>" + with("&e;"),
      "<!DOCTYPE fmiModelDescription [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
          with("&b;"),
  };
  int n = 0;
  for (const std::string& text : cases) {
    const std::string path = folder.path() + "/md" + std::to_string(n++) + ".xml";
    std::ofstream(path) << text;
    try {
      vexsim::readModelDescription(path);
      // Reached only if a DOCTYPE was accepted.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "has a DOCTYPE declaration; a model description has none, and vexsim reads none"),
                std::string::npos)
          << e.what();
    }
  }
  // The same body without a DOCTYPE reads, and keeps start '1' as text.
  const std::string path = folder.path() + "/plain.xml";
  std::ofstream(path) << with("1");
  EXPECT_EQ(vexsim::readModelDescription(path).variables.at(0).start, "1");
}

// Namespace slips the XML parser recovers from do not make a description
// unreadable; a later error is reported as itself.
TEST(ModelDescription, ReadsThroughNamespaceSlips) {
  vexsim::TemporaryDirectory folder;
  const std::string path = folder.path() + "/md.xml";
  // Left without its end tag so that each read can append its own. It holds a prefix bound to a
  // relative URI and an undeclared prefix, both of which the parser recovers from.
  const std::string description =
      "<fmiModelDescription xmlns:tool=\"relative/uri\" fmiVersion=\"2.0\" guid=\"g\">"
      "<CoSimulation modelIdentifier=\"M\"/><undeclared:Extra/>"
      "<ModelVariables><ScalarVariable name=\"a\" valueReference=\"1\"><tool:Annotations/>"
      "<Real start=\"2\"/></ScalarVariable></ModelVariables>";
  std::ofstream(path, std::ios::trunc) << description << "</fmiModelDescription>";
  const vexsim::ModelDescription md = vexsim::readModelDescription(path);
  ASSERT_EQ(md.variables.size(), 1u);
  // The variable reads despite the tool:Annotations element inside it.
  EXPECT_EQ(md.variables[0].start, "2");
  // The misspelled end tag is an error the parser does not recover from, and the report must say
  // 'mismatch'.
  std::ofstream(path, std::ios::trunc) << description << "</fmiModelDescriptio>";
  try {
    vexsim::readModelDescription(path);
    ADD_FAILURE() << "accepted a mismatched end tag";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
  }
}

// Each limit refuses a description just beyond it and takes one at it (the
// test unit's description: 27 variables, 2 states, 1 event indicator).
TEST(ModelDescription, RefusesSizesBeyondTheLimits) {
  // The fixture's size in bytes, so the file-size limit can be set one below it and at it.
  const auto bytes = std::filesystem::file_size(HOST_FIXTURE_DESCRIPTION);
  struct Case {
    const char* what;
    // tighten sets one limit just beyond the fixture when atLimit is 0 and at it when atLimit is
    // 1. For variables, 26 + 0 = 26 refuses the 27 variables and 26 + 1 = 27 takes them; for file
    // bytes, b - 1 refuses and b takes.
    void (*tighten)(vexsim::DescriptionLimits&, std::uintmax_t bytes, int atLimit);
    const char* message;
  };
  const Case cases[] = {
      {"variables", [](vexsim::DescriptionLimits& l, std::uintmax_t, int d) { l.variables = 26 + d; },
       "it has 27 variables, more than vexsim takes (26)"},
      {"states", [](vexsim::DescriptionLimits& l, std::uintmax_t, int d) { l.states = 1 + d; },
       "it has 2 continuous states, more than vexsim takes (1)"},
      {"event indicators",
       [](vexsim::DescriptionLimits& l, std::uintmax_t, int d) { l.eventIndicators = d; },
       "numberOfEventIndicators=\"1\" is more than vexsim takes (0)"},
      {"file size", [](vexsim::DescriptionLimits& l, std::uintmax_t b, int d) { l.fileBytes = b - 1 + d; },
       "bytes; vexsim reads at most"},
  };
  for (const Case& c : cases) {
    // Default-constructed, so every other limit keeps its default and only the limit under test is
    // tightened.
    vexsim::DescriptionLimits beyond;
    c.tighten(beyond, bytes, 0);
    try {
      vexsim::readModelDescription(HOST_FIXTURE_DESCRIPTION, beyond);
      ADD_FAILURE() << "accepted beyond the limit on " << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    vexsim::DescriptionLimits at;
    c.tighten(at, bytes, 1);
    EXPECT_NO_THROW(vexsim::readModelDescription(HOST_FIXTURE_DESCRIPTION, at)) << c.what;
  }
}

}  // namespace
