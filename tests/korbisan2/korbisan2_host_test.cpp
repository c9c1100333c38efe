// The Korbisan2 unit as a host sees it: loaded with dlopen beside Vantrel,
// instantiated with its GUID, its sizes and defaults read through the FMI
// functions, and its initialisation run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

struct LoadedUnit {
    FmiUnit fmi;
    std::string guid;
    explicit LoadedUnit(const std::string &name) {
        std::string error;
        EXPECT_TRUE(fmi.load(modelUnit(name).library, error)) << error;
        guid = describedGuid(modelUnit(name).modelDescription);
    }
    ~LoadedUnit() { fmi.unload(); }
};

uint32_t parameter(uint32_t i) { return encodeReference(KIND_PARAMETER, i, LEVEL_PARAMETER); }
uint32_t state(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
uint32_t auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }

TEST(Korbisan2Host, BothUnitsLoadAndInstantiateInOneProcess) {
    LoadedUnit korbisan("Korbisan2");
    LoadedUnit vantrel("Vantrel");
    ASSERT_NE(korbisan.fmi.fmi2Instantiate, nullptr);
    ASSERT_NE(vantrel.fmi.fmi2Instantiate, nullptr);
    EXPECT_NE(korbisan.guid, vantrel.guid);
    EXPECT_EQ(discoverGuid(korbisan.fmi), korbisan.guid);

    FmiHost host;
    fmi2Component k =
        korbisan.fmi.fmi2Instantiate("k", fmi2ModelExchange, korbisan.guid.c_str(), "", host.callbacks(), 0, 0);
    fmi2Component v =
        vantrel.fmi.fmi2Instantiate("v", fmi2ModelExchange, vantrel.guid.c_str(), "", host.callbacks(), 0, 0);
    ASSERT_NE(k, nullptr);
    ASSERT_NE(v, nullptr);
    // Each unit refuses the other's GUID.
    fmi2Component crossed =
        korbisan.fmi.fmi2Instantiate("x", fmi2ModelExchange, vantrel.guid.c_str(), "", host.callbacks(), 0, 0);
    EXPECT_EQ(crossed, nullptr);
    if (crossed) korbisan.fmi.fmi2FreeInstance(crossed);

    // Each instance answers with its own model's values.
    for (auto [fmi, c] : {std::pair{&korbisan.fmi, k}, std::pair{&vantrel.fmi, v}}) {
        ASSERT_EQ(fmi->fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(fmi->fmi2EnterInitializationMode(c), fmi2OK);
    }
    double korbisanStates[2], vantrelParameter;
    const fmi2ValueReference ks[2] = {state(1), state(7)};
    const fmi2ValueReference vp = parameter(5);
    EXPECT_EQ(korbisan.fmi.fmi2GetReal(k, ks, 2, korbisanStates), fmi2OK);
    EXPECT_EQ(vantrel.fmi.fmi2GetReal(v, &vp, 1, &vantrelParameter), fmi2OK);
    // heaCap.T starts at the air volume's start temperature DP[1], formed
    // through the start equation's constants: one bit above 293.15.
    EXPECT_EQ(korbisanStates[0], 293.15000000000003);
    // The initial call writes the condenser energy's start value from its
    // own constant, one bit above the declared start.
    EXPECT_EQ(korbisanStates[1], 666485.0918400001);
    EXPECT_EQ(vantrelParameter, 293.15);
    korbisan.fmi.fmi2FreeInstance(k);
    vantrel.fmi.fmi2FreeInstance(v);
}

TEST(Korbisan2Host, ReadsDefaultsAndInitialisesItsFrame) {
    LoadedUnit unit("Korbisan2");
    FmiHost host;
    fmi2Component c = unit.fmi.fmi2Instantiate("k", fmi2CoSimulation, unit.guid.c_str(), "", host.callbacks(), 0, 0);
    ASSERT_NE(c, nullptr);
    // A host-set parameter is kept through the initialisation.
    const fmi2ValueReference p = parameter(524);
    const double tau = 600;
    EXPECT_EQ(unit.fmi.fmi2SetReal(c, &p, 1, &tau), fmi2OK);
    ASSERT_EQ(unit.fmi.fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2True, 86400), fmi2OK);
    ASSERT_EQ(unit.fmi.fmi2EnterInitializationMode(c), fmi2OK);
    const std::vector<fmi2ValueReference> refs = {korbisan2::TDryBul, parameter(9), parameter(299), parameter(0),
                                                  korbisan2::heatPumpSystem_heatPump_senT_b1_T};
    std::vector<double> values(refs.size());
    ASSERT_EQ(unit.fmi.fmi2GetReal(c, refs.data(), refs.size(), values.data()), fmi2OK);
    EXPECT_EQ(values, (std::vector<double>{273.15, -21600, 11, 101325, 313.15}));
    ASSERT_EQ(unit.fmi.fmi2ExitInitializationMode(c), fmi2OK);
    const std::vector<fmi2ValueReference> after = {auxiliary(106), auxiliary(1732), auxiliary(3344), p};
    std::vector<double> got(after.size());
    ASSERT_EQ(unit.fmi.fmi2GetReal(c, after.data(), after.size(), got.data()), fmi2OK);
    // The constant block ran in the initial call.
    EXPECT_EQ(got, (std::vector<double>{20000, 11, 1924992000, 600}));

    // The instance's whole model block, with the model's own areas, goes
    // through a serialised FMU state and back.
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(unit.fmi.fmi2GetFMUstate(c, &state), fmi2OK);
    size_t size = 0;
    ASSERT_EQ(unit.fmi.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
    std::vector<fmi2Byte> bytes(size);
    ASSERT_EQ(unit.fmi.fmi2SerializeFMUstate(c, state, bytes.data(), size), fmi2OK);
    const double changed = 300;
    EXPECT_EQ(unit.fmi.fmi2SetReal(c, &p, 1, &changed), fmi2OK);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(unit.fmi.fmi2DeSerializeFMUstate(c, bytes.data(), size, &restored), fmi2OK);
    ASSERT_EQ(unit.fmi.fmi2SetFMUstate(c, restored), fmi2OK);
    ASSERT_EQ(unit.fmi.fmi2GetReal(c, after.data(), after.size(), got.data()), fmi2OK);
    EXPECT_EQ(got, (std::vector<double>{20000, 11, 1924992000, 600}));
    unit.fmi.fmi2FreeFMUstate(c, &state);
    unit.fmi.fmi2FreeFMUstate(c, &restored);
    unit.fmi.fmi2FreeInstance(c);
}

}  // namespace
