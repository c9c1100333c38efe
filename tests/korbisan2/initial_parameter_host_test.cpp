// A parameter the model reads only while it initialises: the host may set it
// before and in initialisation mode, and the run uses it; after
// fmi2ExitInitializationMode a value would have no effect, so the setter
// refuses it with fmi2Error and changes nothing, the run goes on, and the
// model description declares it fixed. Every parameter the description
// declares tunable is taken after the initialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

struct InitialParameter {
    std::string unit;
    std::string name;
    fmi2ValueReference vr;
    double changed;           // a value other than the start value
    fmi2ValueReference shows; // a value the initialisation computes from it
};

std::ostream &operator<<(std::ostream &os, const InitialParameter &p) { return os << p.unit << "_" << p.name; }

std::string descriptionOf(const std::string &unit) {
    std::ifstream in(modelUnit(unit).modelDescription);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ScalarVariable element of `name` in the unit's model description.
std::string variableElement(const std::string &unit, const std::string &name) {
    const std::string text = descriptionOf(unit);
    const size_t at = text.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('>', at) - at);
}

class InitialParameterTest : public ::testing::TestWithParam<InitialParameter> {};

// The value the initialisation computes from the parameter, with the
// parameter set (or not) before or in initialisation mode.
double shownValue(const InitialParameter &p, bool set, bool inInitialisation) {
    LoadedUnit u(p.unit, fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return NAN;
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    if (set && !inInitialisation) EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (set && inInitialisation) EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    return u.get(p.shows);
}

TEST_P(InitialParameterTest, SetBeforeOrInInitialisationIsUsed) {
    const InitialParameter &p = GetParam();
    const double unset = shownValue(p, false, false);
    const double before = shownValue(p, true, false);
    const double during = shownValue(p, true, true);
    EXPECT_NE(before, unset);
    EXPECT_EQ(during, before);
}

TEST_P(InitialParameterTest, RefusedAfterInitialisationChangingNothing) {
    const InitialParameter &p = GetParam();
    LoadedUnit u(p.unit, fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2CoSimulation);
    const double start = u.get(p.vr);
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, 0.1, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &p.vr, 1, &p.changed), fmi2Error);
    EXPECT_NE(u.host.dump().find("may not change"), std::string::npos) << u.host.dump();
    EXPECT_EQ(u.get(p.vr), start);
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0.1, 0.1, fmi2True), fmi2OK) << u.host.dump();
}

TEST_P(InitialParameterTest, DescribedAsFixedParameter) {
    const std::string element = variableElement(GetParam().unit, GetParam().name);
    ASSERT_FALSE(element.empty());
    EXPECT_NE(element.find("causality=\"parameter\""), std::string::npos) << element;
    EXPECT_NE(element.find("variability=\"fixed\""), std::string::npos) << element;
    EXPECT_NE(element.find("valueReference=\"" + std::to_string(GetParam().vr) + "\""), std::string::npos) << element;
}

INSTANTIATE_TEST_SUITE_P(
    Units, InitialParameterTest,
    ::testing::Values(
        // The friction coefficient above the laminar flow, W[121].
        InitialParameter{"Vantrel", "pipe.dpNominal", vantrel::pipe_dpNominal, 2.0,
                         encodeReference(KIND_AUXILIARY, 121, LEVEL_AUXILIARY)}),
    [](const ::testing::TestParamInfo<InitialParameter> &info) {
        return info.param.unit + "_" + std::regex_replace(info.param.name, std::regex("[^A-Za-z0-9]"), "_");
    });

// Every parameter the description declares tunable is taken after the
// initialisation, Real, Integer and Boolean alike.
TEST(TunableParameterWalk, EveryTunableParameterIsTakenAfterInitialisation) {
    for (const std::string unit : {"Vantrel"}) {
        const std::string text = descriptionOf(unit);
        const std::regex variable(
            "<ScalarVariable name=\"([^\"]+)\" valueReference=\"([0-9]+)\"[^>]*causality=\"parameter\" "
            "variability=\"tunable\"[^>]*>\\s*<(Real|Integer|Boolean) start=\"([^\"]*)\"");
        int walked = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it, ++walked) {
            const std::string name = (*it)[1];
            const fmi2ValueReference vr = static_cast<fmi2ValueReference>(std::stoul((*it)[2]));
            const std::string type = (*it)[3], start = (*it)[4];
            LoadedUnit u(unit, fmi2CoSimulation);
            ASSERT_NE(u.c, nullptr);
            u.start(fmi2CoSimulation);
            fmi2Status status;
            if (type == "Real") {
                const double x = std::stod(start), v = x != 0 ? x * 1.1 : 0.1;
                status = u.fmi.fmi2SetReal(u.c, &vr, 1, &v);
            } else if (type == "Integer") {
                const fmi2Integer v = std::stoi(start) + 1;
                status = u.fmi.fmi2SetInteger(u.c, &vr, 1, &v);
            } else {
                const fmi2Boolean v = start == "true" ? fmi2False : fmi2True;
                status = u.fmi.fmi2SetBoolean(u.c, &vr, 1, &v);
            }
            EXPECT_EQ(status, fmi2OK) << unit << " " << name << "\n" << u.host.dump();
        }
        EXPECT_GT(walked, 0) << "no tunable parameter found in the description of " << unit;
    }
}

}  // namespace
