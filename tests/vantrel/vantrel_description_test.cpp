// The generated model description and the FMU package against the unit they
// describe: identity, counts, value references, start values and structure.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "vantrel_host.h"

namespace {

const ModelDescription &description() {
    static ModelDescription md = [] {
        std::string error;
        ModelDescription result = readModelDescription(VANTREL_MODEL_DESCRIPTION, error);
        EXPECT_TRUE(error.empty()) << error;
        return result;
    }();
    return md;
}

unsigned kindOf(fmi2ValueReference vr) { return (vr >> 24) & 0xF; }
unsigned levelOf(fmi2ValueReference vr) { return vr >> 28; }
unsigned indexOf(fmi2ValueReference vr) { return vr & 0xFFFFFF; }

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
        EXPECT_EQ(der.valueReference & 0x0FFFFFFF, 0x03000000u | i) << der.name;
        ASSERT_GT(der.derivative, 0) << der.name;
        const DescribedVariable &state = md.variables.at(der.derivative - 1);
        EXPECT_EQ(state.valueReference, vrState(i)) << state.name;
    }
    std::set<fmi2ValueReference> outputs;
    for (int k : md.outputs) outputs.insert(md.variables.at(k - 1).valueReference & 0x0FFFFFFF);
    EXPECT_EQ(outputs, (std::set<fmi2ValueReference>{0x04000000, 0x04000001, 0x04000002}));
    // Initial unknowns: outputs, derivatives and the states the initialisation calculates.
    std::set<int> initial(md.initialUnknowns.begin(), md.initialUnknowns.end());
    for (int k : md.outputs) EXPECT_TRUE(initial.count(k));
    for (int k : md.derivatives) EXPECT_TRUE(initial.count(k));
    EXPECT_TRUE(std::is_sorted(md.initialUnknowns.begin(), md.initialUnknowns.end()));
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

TEST(VantrelPackage, HoldsDescriptionLibraryAndResourcesFolder) {
    int error = 0;
    zip_t *archive = zip_open(VANTREL_FMU, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr) << "cannot open " << VANTREL_FMU;
    std::set<std::string> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++) entries.insert(zip_get_name(archive, i, 0));
    EXPECT_TRUE(entries.count("modelDescription.xml"));
    EXPECT_TRUE(entries.count("binaries/linux64/Vantrel.so"));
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
    std::ifstream in(VANTREL_MODEL_DESCRIPTION, std::ios::binary);
    std::stringstream generated;
    generated << in.rdbuf();
    EXPECT_EQ(packaged, generated.str());
}

}  // namespace
