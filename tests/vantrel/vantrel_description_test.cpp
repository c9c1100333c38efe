// The generated model description and the FMU package against the unit they
// describe: identity, counts, value references, start values and structure.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "vantrel_host.h"

namespace {

const ModelDescription &description() {
    static ModelDescription md = [] {
        std::string error;
        ModelDescription result = readModelDescription(modelUnit("Vantrel").modelDescription, error);
        EXPECT_TRUE(error.empty()) << error;
        return result;
    }();
    return md;
}

unsigned kindOf(fmi2ValueReference vr) { return referenceKind(vr); }
unsigned levelOf(fmi2ValueReference vr) { return referenceLevel(vr); }
unsigned indexOf(fmi2ValueReference vr) { return referenceIndex(vr); }
// The reference without its level: which array slot it names.
fmi2ValueReference slotOf(fmi2ValueReference vr) { return encodeReference(referenceKind(vr), referenceIndex(vr), 0); }

TEST(VantrelDescription, IdentityExperimentAndCapabilities) {
    const ModelDescription &md = description();
    EXPECT_EQ(md.attributes.at("fmiVersion"), "2.0");
    EXPECT_EQ(md.attributes.at("modelName"), "Modelica.Thermal.FluidHeatFlow.Examples.Vantrel");
    EXPECT_EQ(md.attributes.at("numberOfEventIndicators"), "4");
    const std::string &guid = md.attributes.at("guid");
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    EXPECT_EQ(md.elements.at("ModelExchange").at("modelIdentifier"), "Vantrel");
    EXPECT_EQ(md.elements.at("CoSimulation").at("modelIdentifier"), "Vantrel");
    // In-memory and serialised FMU states and directional derivatives work.
    for (const char *element : {"ModelExchange", "CoSimulation"}) {
        EXPECT_EQ(md.elements.at(element).at("canGetAndSetFMUstate"), "true") << element;
        EXPECT_EQ(md.elements.at(element).at("canSerializeFMUstate"), "true") << element;
        EXPECT_EQ(md.elements.at(element).at("providesDirectionalDerivative"), "true") << element;
    }
    EXPECT_EQ(std::stod(md.elements.at("DefaultExperiment").at("startTime")), 0.0);
    EXPECT_EQ(std::stod(md.elements.at("DefaultExperiment").at("stopTime")), 2.0);
    EXPECT_EQ(std::stod(md.elements.at("DefaultExperiment").at("tolerance")), 1e-6);
}

// Co-Simulation declares the derivatives the unit takes and answers: inputs it
// can interpolate, and output derivatives up to the declared order, which the
// unit answers with the outputs' change over the last integration (here one
// whole step without events).
TEST(VantrelDescription, DeclaresTheCoSimulationDerivativesTheUnitAnswers) {
    const std::map<std::string, std::string> &cs = description().elements.at("CoSimulation");
    ASSERT_EQ(cs.count("canInterpolateInputs"), 1u);
    ASSERT_EQ(cs.count("maxOutputDerivativeOrder"), 1u);
    EXPECT_EQ(cs.at("canInterpolateInputs"), "true");
    const int maxOrder = std::stoi(cs.at("maxOutputDerivativeOrder"));
    EXPECT_EQ(maxOrder, 1);
    for (const char *attribute : {"canInterpolateInputs", "maxOutputDerivativeOrder"})
        EXPECT_EQ(description().elements.at("ModelExchange").count(attribute), 0u) << attribute;

    Instance instance(fmi2CoSimulation, false);
    const FmiUnit &fmi = instance.fmi();
    ASSERT_EQ(instance.initialize(2.0), fmi2OK) << instance.log().dump();
    // Past the ramps' time events (up to t = 1), then one step of 0.1.
    for (int k = 0; k < 12; ++k)
        ASSERT_EQ(fmi.fmi2DoStep(instance.component(), 0.1 * k, 0.1, 1), fmi2OK) << instance.log().dump();
    const fmi2ValueReference outputs[] = {vrOutput(0), vrOutput(1), vrOutput(2)};
    double before[3], after[3];
    for (int i = 0; i < 3; ++i) before[i] = instance.real(outputs[i]);
    ASSERT_EQ(fmi.fmi2DoStep(instance.component(), 1.2, 0.1, 1), fmi2OK) << instance.log().dump();
    for (int i = 0; i < 3; ++i) after[i] = instance.real(outputs[i]);
    for (int order = 1; order <= maxOrder; ++order) {
        const fmi2Integer orders[] = {order, order, order};
        double derivatives[3] = {0, 0, 0};
        ASSERT_EQ(fmi.fmi2GetRealOutputDerivatives(instance.component(), outputs, 3, orders, derivatives), fmi2OK)
            << instance.log().dump();
        for (int i = 0; i < 3; ++i) {
            const double quotient = (after[i] - before[i]) / 0.1;
            EXPECT_NE(quotient, 0.0) << "output " << i << " does not change over the step";
            EXPECT_NEAR(derivatives[i], quotient, 1e-9 * std::fabs(quotient)) << "output " << i;
        }
    }
}

TEST(VantrelDescription, InstantiatesWithItsGuidOnlyAndRefusesAnother) {
    const FmiUnit &fmi = vantrelUnit();
    ASSERT_NE(fmi.fmi2Instantiate, nullptr);
    Instance good(fmi2ModelExchange, false);
    EXPECT_NE(good.component(), nullptr);
    fmi2CallbackFunctions callbacks{nullptr, std::calloc, std::free, nullptr, nullptr};
    fmi2Component other = fmi.fmi2Instantiate("other", fmi2ModelExchange, "{00000000-0000-0000-0000-000000000000}", "",
                                          &callbacks, 0, 0);
    EXPECT_EQ(other, nullptr);
    if (other) fmi.fmi2FreeInstance(other);
}

TEST(VantrelDescription, CountsAndStructureMatchTheUnit) {
    const ModelDescription &md = description();
    std::map<unsigned, std::set<unsigned>> byKind;
    std::set<std::string> names;
    for (const DescribedVariable &v : md.variables) {
        EXPECT_TRUE(names.insert(v.name).second) << "duplicate " << v.name;
        EXPECT_TRUE(byKind[kindOf(v.valueReference)].insert(indexOf(v.valueReference)).second) << v.name;
    }
    EXPECT_EQ(byKind[2].size(), 3u);   // states
    EXPECT_EQ(byKind[3].size(), 3u);   // derivatives
    EXPECT_EQ(byKind[4].size(), 3u);   // outputs
    EXPECT_EQ(byKind[1].size(), 39u);  // parameters
    // Array bounds of the unit: nX 3, nY 3, nDP 39, nW 154.
    const std::map<unsigned, unsigned> bounds = {{1, 39}, {2, 3}, {3, 3}, {4, 3}, {6, 154}};
    for (const DescribedVariable &v : md.variables) {
        unsigned kind = kindOf(v.valueReference);
        ASSERT_TRUE(bounds.count(kind)) << v.name << " has kind " << kind;
        EXPECT_LT(indexOf(v.valueReference), bounds.at(kind)) << v.name;
        unsigned level = levelOf(v.valueReference);
        // A getter must evaluate up to the level the value is computed at.
        if (kind == 3) {
            EXPECT_GE(level, 2u) << v.name;
        } else if (kind == 4) {
            EXPECT_GE(level, 1u) << v.name;
            EXPECT_EQ(v.causality, "output") << v.name;
        } else if (kind == 6) {
            EXPECT_EQ(level, 3u) << v.name;
        } else if (kind == 1) {
            EXPECT_EQ(v.causality, "parameter") << v.name;
        }
    }
    for (const char *name : {"pipe.T", "heatCapacitor.T", "speed.phi", "pipe.V_flow", "valve.Kv",
                             "idealPump.V_flow", "idealPump.flange_a.tau", "pipe.V_flowNominal", "valve.kv0"})
        EXPECT_TRUE(names.count(name)) << name;

    // Each derivative names its state, in the state order of the unit.
    ASSERT_EQ(md.derivatives.size(), 3u);
    for (unsigned i = 0; i < 3; i++) {
        const DescribedVariable &der = md.variables.at(md.derivatives[i] - 1);
        EXPECT_EQ(slotOf(der.valueReference), encodeReference(KIND_DERIVATIVE, i, 0)) << der.name;
        ASSERT_GT(der.derivative, 0) << der.name;
        const DescribedVariable &state = md.variables.at(der.derivative - 1);
        EXPECT_EQ(state.valueReference, vrState(i)) << state.name;
    }
    std::set<fmi2ValueReference> outputs;
    for (int k : md.outputs) outputs.insert(slotOf(md.variables.at(k - 1).valueReference));
    EXPECT_EQ(outputs, (std::set<fmi2ValueReference>{encodeReference(KIND_OUTPUT, 0, 0), encodeReference(KIND_OUTPUT, 1, 0),
                                                     encodeReference(KIND_OUTPUT, 2, 0)}));
    // Initial unknowns: outputs, derivatives and the states the initialisation calculates.
    std::set<int> initial(md.initialUnknowns.begin(), md.initialUnknowns.end());
    for (int k : md.outputs) EXPECT_TRUE(initial.count(k));
    for (int k : md.derivatives) EXPECT_TRUE(initial.count(k));
    EXPECT_TRUE(std::is_sorted(md.initialUnknowns.begin(), md.initialUnknowns.end()));
}

// The generator encodes the references with the constants it reads from the
// runtime's value-reference header; the header of references by name that it
// writes must decode, with the runtime's own functions, to the kind, index and
// level each was made from, and name the references the description lists.
TEST(VantrelDescription, GeneratedReferencesDecodeWithTheRuntimeEncoding) {
    std::map<std::string, fmi2ValueReference> described;
    for (const DescribedVariable &v : description().variables) described[v.name] = v.valueReference;
    ASSERT_EQ(std::size(vantrel::kVariables), described.size());
    for (const vantrel::Variable &v : vantrel::kVariables) {
        EXPECT_EQ(v.reference, encodeReference(v.kind, v.index, v.level)) << v.name;
        EXPECT_EQ(referenceKind(v.reference), v.kind) << v.name;
        EXPECT_EQ(referenceIndex(v.reference), v.index) << v.name;
        EXPECT_EQ(referenceLevel(v.reference), v.level) << v.name;
        ASSERT_TRUE(described.count(v.name)) << v.name;
        EXPECT_EQ(described.at(v.name), v.reference) << v.name;
    }
    // The names reach the same slots as the references by index.
    EXPECT_EQ(vantrel::speed_phi, vrState(2));
    EXPECT_EQ(vantrel::der_heatCapacitor_T, vrDerivative(1));
    EXPECT_EQ(vantrel::dTPipe, vrOutput(2));
    EXPECT_EQ(vantrel::valve_kv0, vrParameter(13));
    EXPECT_EQ(vantrel::omega, vrAuxiliary(153));
}

// The variability a host reads follows from the kind in the value
// reference, the same rule by which the unit's setters decide: kind 1 may be
// written in every state (tunable) unless what the model computes from it is
// fixed by the initialisation (fixed: settable up to the end of
// initialisation, as the three friction parameters of the pipe that size its
// coefficient above the laminar flow), kind 14 in none (fixed, and not a parameter the host
// sets); the rest are variables of the model.
TEST(VantrelDescription, VariabilityFollowsTheValueReferenceKind) {
    const std::set<std::string> initial = {"pipe.dpLaminar", "pipe.V_flowNominal", "pipe.dpNominal"};
    for (const DescribedVariable &v : description().variables) {
        switch (kindOf(v.valueReference)) {
        case 1:
            EXPECT_EQ(v.causality, "parameter") << v.name;
            EXPECT_EQ(v.variability, initial.count(v.name) ? "fixed" : "tunable") << v.name;
            EXPECT_EQ(v.initial, "exact") << v.name;
            break;
        case 14:
            EXPECT_EQ(v.causality, "calculatedParameter") << v.name;
            EXPECT_EQ(v.variability, "fixed") << v.name;
            break;
        default:
            EXPECT_NE(v.causality, "parameter") << v.name;
            EXPECT_EQ(v.variability, v.type == "Real" ? "continuous" : "discrete") << v.name;
        }
    }
    for (const char *name : {"valve.kv0", "pipe.tapT", "valve.LinearCharacteristic"}) {
        auto it = std::find_if(description().variables.begin(), description().variables.end(),
                               [&](const DescribedVariable &v) { return v.name == name; });
        ASSERT_NE(it, description().variables.end()) << name;
        EXPECT_EQ(it->variability, "tunable") << name;
    }
}

TEST(VantrelDescription, EveryValueReferenceIsReadAndStartValuesHold) {
    const ModelDescription &md = description();
    Instance instance(fmi2ModelExchange, false);
    ASSERT_NE(instance.component(), nullptr);
    const FmiUnit &fmi = instance.fmi();
    ASSERT_EQ(fmi.fmi2SetupExperiment(instance.component(), 0, 0, 0, 1, 2.0), fmi2OK);
    ASSERT_EQ(fmi.fmi2EnterInitializationMode(instance.component()), fmi2OK) << instance.log().dump();
    for (const DescribedVariable &v : md.variables) {
        double value = NAN;
        if (v.type == "Real") {
            ASSERT_EQ(fmi.fmi2GetReal(instance.component(), &v.valueReference, 1, &value), fmi2OK) << v.name;
        } else {
            ASSERT_EQ(v.type, "Boolean") << v.name;
            fmi2Boolean b = -1;
            ASSERT_EQ(fmi.fmi2GetBoolean(instance.component(), &v.valueReference, 1, &b), fmi2OK) << v.name;
            value = b;
        }
        EXPECT_TRUE(std::isfinite(value)) << v.name;
        if (!v.start.empty()) {
            double start = v.start == "false" ? 0.0 : v.start == "true" ? 1.0 : std::stod(v.start);
            EXPECT_EQ(value, start) << v.name;
        }
    }
    // The initialisation takes the temperatures from TAmb.
    EXPECT_DOUBLE_EQ(instance.real(vrState(0)), 293.15);
    EXPECT_DOUBLE_EQ(instance.real(vrState(1)), 293.15);
    EXPECT_EQ(fmi.fmi2ExitInitializationMode(instance.component()), fmi2OK);
    double z[4];
    EXPECT_EQ(fmi.fmi2GetEventIndicators(instance.component(), z, 4), fmi2OK);
    EXPECT_EQ(z[0], z[1]);
    EXPECT_EQ(z[2], z[3]);
}

class UnitPackage : public ::testing::TestWithParam<ModelUnitCase> {};

TEST_P(UnitPackage, HoldsDescriptionLibraryAndResourcesFolder) {
    const ModelUnitCase &unit = GetParam();
    int error = 0;
    zip_t *archive = zip_open(unit.fmu.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr) << "cannot open " << unit.fmu;
    std::set<std::string> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++) entries.insert(zip_get_name(archive, i, 0));
    EXPECT_TRUE(entries.count("modelDescription.xml"));
    EXPECT_TRUE(entries.count("binaries/linux64/" + unit.name + ".so"));
    EXPECT_TRUE(entries.count("resources/"));

    // The packaged description is the generated one.
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, "modelDescription.xml", 0, &stat), 0);
    std::string packaged(stat.size, '\0');
    zip_file_t *file = zip_fopen(archive, "modelDescription.xml", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, packaged.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    zip_close(archive);
    std::ifstream in(unit.modelDescription, std::ios::binary);
    std::stringstream generated;
    generated << in.rdbuf();
    EXPECT_EQ(packaged, generated.str());
}

// Each unit's description names the unit and lists the states the unit's
// reference results are compared by, under the references the table uses.
TEST_P(UnitPackage, DescriptionNamesTheUnitAndItsReferenceStates) {
    const ModelUnitCase &unit = GetParam();
    std::string error;
    ModelDescription md = readModelDescription(unit.modelDescription, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(md.elements.at("ModelExchange").at("modelIdentifier"), unit.name);
    EXPECT_EQ(md.elements.at("CoSimulation").at("modelIdentifier"), unit.name);
    EXPECT_EQ(std::stod(md.elements.at("DefaultExperiment").at("stopTime")), unit.stopTime);
    for (const ReferenceState &state : unit.states) {
        auto it = std::find_if(md.variables.begin(), md.variables.end(),
                               [&](const DescribedVariable &v) { return v.name == state.name; });
        ASSERT_NE(it, md.variables.end()) << state.name;
        EXPECT_EQ(it->valueReference, state.valueReference) << state.name;
        EXPECT_EQ(referenceKind(it->valueReference), KIND_STATE) << state.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, UnitPackage, ::testing::ValuesIn(modelUnits()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
