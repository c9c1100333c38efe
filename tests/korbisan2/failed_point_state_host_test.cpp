// The heat-pump unit given an outdoor temperature or a room conductance far
// beyond any physical value (1e300 K, 1e200 W/K), at which the model cannot
// be evaluated: Model Exchange's fmi2EnterEventMode answers a status it may
// answer (fmi2Error, the instance left in continuous-time mode as it was),
// and a state saved there with fmi2OK restores from its image as it does
// from memory, or the save, or the writing of its image, is refused, saying
// why.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

struct FailedPointCase {
    fmi2Type type;
    fmi2ValueReference vr;
    double value;
    const char *name;
    bool integrate = true;   // Model Exchange: a host's step from there, and event mode (else one evaluation)
};

void PrintTo(const FailedPointCase &k, std::ostream *os) { *os << k.name; }

std::vector<fmi2ValueReference> stateRefs() {
    std::vector<fmi2ValueReference> refs;
    for (uint32_t i = 0; i < korbisan2::kStateCount; ++i) refs.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    return refs;
}

class FailedPoint : public ::testing::TestWithParam<FailedPointCase> {};

TEST_P(FailedPoint, StateRestoresFromItsImageAsFromMemoryOrIsRefusedSayingWhy) {
    const FailedPointCase &k = GetParam();
    LoadedUnit u("Korbisan2", k.type, fmi2False);
    u.start(k.type);
    if (HasFatalFailure()) return;
    fmi2FMUstate before = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &before), fmi2OK) << u.host.dump();
    if (k.type == fmi2ModelExchange) {
        // The derivatives at the new input, which the model computes (the
        // delay lines take the input); then an explicit Euler host's step
        // of a second from there, the indicators asked for at its end, and
        // event mode: the model cannot be evaluated there.
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, 1.0), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &k.vr, 1, &k.value), fmi2OK) << u.host.dump();
        std::vector<double> f(korbisan2::kStateCount), x(f.size()), z(u.eventIndicators());
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
        if (k.integrate) {
            ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size()), fmi2OK) << u.host.dump();
            for (size_t i = 0; i < x.size(); ++i) x[i] += f[i];
            ASSERT_EQ(u.fmi.fmi2SetTime(u.c, 2.0), fmi2OK) << u.host.dump();
            ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size()), fmi2OK) << u.host.dump();
            ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size()), fmi2OK) << u.host.dump();
            u.host.clear();
            EXPECT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2Error) << u.host.dump();
            EXPECT_TRUE(u.host.contains("fmi2EnterEventMode: ")) << u.host.dump();
            // Still in continuous-time mode: the host may set another point there.
            EXPECT_EQ(u.fmi.fmi2SetTime(u.c, 1.5), fmi2OK) << u.host.dump();
        }
    } else {
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &k.vr, 1, &k.value), fmi2OK) << u.host.dump();
        EXPECT_NE(u.fmi.fmi2DoStep(u.c, 0, 60, fmi2True), fmi2OK) << u.host.dump();
    }

    u.host.clear();
    fmi2FMUstate state = nullptr;
    const fmi2Status saved = u.fmi.fmi2GetFMUstate(u.c, &state);
    if (saved != fmi2OK) {
        EXPECT_EQ(saved, fmi2Error);
        EXPECT_EQ(state, nullptr);
        EXPECT_TRUE(u.host.contains("fmi2GetFMUstate: the state cannot be saved, its image would be refused: "))
            << u.host.dump();
    } else {
        // Saved: restored from memory and from its image alike (a state
        // saved after an error that ended the instance is refused alike both
        // ways), or its image is not written, saying why.
        const std::vector<fmi2ValueReference> states = stateRefs();
        std::vector<double> fromMemory(states.size()), fromImage(states.size());
        const fmi2Status restored = u.fmi.fmi2SetFMUstate(u.c, state);
        if (restored == fmi2OK) {
            ASSERT_EQ(u.fmi.fmi2GetReal(u.c, states.data(), states.size(), fromMemory.data()), fmi2OK);
        }
        size_t size = 0;
        ASSERT_EQ(u.fmi.fmi2SerializedFMUstateSize(u.c, state, &size), fmi2OK) << u.host.dump();
        std::vector<fmi2Byte> image(size);
        u.host.clear();
        const fmi2Status written = u.fmi.fmi2SerializeFMUstate(u.c, state, image.data(), size);
        if (written != fmi2OK) {
            EXPECT_EQ(written, fmi2Error);
            EXPECT_TRUE(u.host.contains("fmi2SerializeFMUstate: the state cannot be written as an image: "))
                << u.host.dump();
        } else {
            fmi2FMUstate read = nullptr;
            ASSERT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), size, &read), fmi2OK) << u.host.dump();
            ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, read), restored) << u.host.dump();
            if (restored == fmi2OK) {
                ASSERT_EQ(u.fmi.fmi2GetReal(u.c, states.data(), states.size(), fromImage.data()), fmi2OK);
                EXPECT_EQ(fromImage, fromMemory);
            }
            u.fmi.fmi2FreeFMUstate(u.c, &read);
        }
        u.fmi.fmi2FreeFMUstate(u.c, &state);
    }

    // The state saved before restores as ever, and the run goes on from it.
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, before), fmi2OK) << u.host.dump();
    u.fmi.fmi2FreeFMUstate(u.c, &before);
    if (k.type == fmi2CoSimulation) {
        EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0, 60, fmi2True), fmi2OK) << u.host.dump();
    } else {
        EXPECT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
    }
}

const fmi2ValueReference kConductance = encodeReference(KIND_PARAMETER, 5, LEVEL_PARAMETER);

INSTANTIATE_TEST_SUITE_P(
    HeatPump, FailedPoint,
    ::testing::Values(FailedPointCase{fmi2ModelExchange, korbisan2::TDryBul, 1e300, "ModelExchangeOutdoor1e300"},
                      FailedPointCase{fmi2ModelExchange, korbisan2::TDryBul, 1e300, "ModelExchangeOutdoor1e300Evaluated",
                                      false},
                      FailedPointCase{fmi2ModelExchange, kConductance, 1e200, "ModelExchangeConductance1e200"},
                      FailedPointCase{fmi2CoSimulation, korbisan2::TDryBul, 1e300, "CoSimulationOutdoor1e300"},
                      FailedPointCase{fmi2CoSimulation, kConductance, 1e200, "CoSimulationConductance1e200"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
