// What an instance hands out after a restore is what the instance that saved
// the state hands out, whatever the image says of the values the model
// computes: a host that forged them in an image gets them computed again.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

std::vector<fmi2ValueReference> referencesOf(uint32_t kind, uint32_t level, size_t n) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < n; ++i) refs.push_back(encodeReference(kind, static_cast<uint32_t>(i), level));
    return refs;
}

// Where the arrays of the run lie in an image: one block of doubles, each
// array its count + 1 long, in the order states, derivatives, parameters,
// build parameters, inputs, outputs, auxiliaries. The block is found by the
// states, and every array is checked against what the saving instance hands
// out before a test writes into it.
struct ImageArrays {
    size_t states = 0, derivatives = 0, outputs = 0;   // byte offsets
    bool found = false;
};

struct UnitSizes {
    size_t nX, nDP, nU, nY;
};

UnitSizes sizesOf(const std::string &unit) {
    if (unit == "Vantrel") return {vantrel::kStateCount, vantrel::kParameterCount, vantrel::kInputCount, 3};
    return {korbisan2::kStateCount, korbisan2::kParameterCount, korbisan2::kInputCount, 1};
}

ImageArrays arraysOf(const Bytes &image, const std::vector<double> &states, const UnitSizes &n) {
    ImageArrays a;
    const size_t length = states.size() * sizeof(double);
    for (size_t at = 0; at + length <= image.size(); ++at)
        if (std::memcmp(image.data() + at, states.data(), length) == 0) {
            EXPECT_FALSE(a.found) << "the states lie twice in the image";
            a.found = true;
            a.states = at;
        }
    a.derivatives = a.states + (n.nX + 1) * sizeof(double);
    a.outputs = a.derivatives + ((n.nX + 1) + 2 * (n.nDP + 1) + (n.nU + 1)) * sizeof(double);
    return a;
}

double valueAt(const Bytes &image, size_t at) {
    double v = 0;
    if (at + sizeof v <= image.size()) std::memcpy(&v, image.data() + at, sizeof v);
    return v;
}

void writeAt(Bytes &image, size_t at, double v) {
    if (at + sizeof v <= image.size()) std::memcpy(image.data() + at, &v, sizeof v);
}

// How the run ended before its state was saved.
enum class Ending { Terminate, Error };

struct EndedCase {
    const char *name;
    const char *unit;
    fmi2Type type;
    Ending ending;
};

void PrintTo(const EndedCase &k, std::ostream *os) { *os << k.name; }

class EndedRunImage : public ::testing::TestWithParam<EndedCase> {
protected:
    // A short run, then its end.
    void runAndEnd(LoadedUnit &u) {
        const EndedCase &k = GetParam();
        const bool vantrel = std::string(k.unit) == "Vantrel";
        // Model Exchange steps by explicit Euler: the heat-pump system's
        // fast states need short steps.
        const double h = vantrel ? 0.1 : k.type == fmi2CoSimulation ? 60 : 10;
        u.start(k.type);
        if (k.type == fmi2CoSimulation) {
            for (int s = 0; s < 3; ++s) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, s * h, h, fmi2True), fmi2OK) << u.host.dump();
        } else {
            stepAndSample(u.fmi, u.c, fmi2ModelExchange, u.states(), u.eventIndicators(), 0, 3 * h, vantrel ? h / 10 : 0.5, {});
            ASSERT_FALSE(HasFailure());
        }
        if (k.ending == Ending::Terminate) {
            ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump();
            return;
        }
        // Co-Simulation: a step that fails. The pump-and-valve circuit fails
        // inside CVODE on a step far too long; the heat-pump system on a
        // state set far out of range.
        if (!vantrel) {
            const fmi2ValueReference x23 = encodeReference(KIND_STATE, 23, LEVEL_STATE);
            const double out = -1;
            ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &x23, 1, &out), fmi2OK);
        }
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 3 * h, vantrel ? 1e300 : h, fmi2True), fmi2Error) << u.host.dump();
    }
};

// The image of the ended run with every derivative and output forged,
// restored into a new instance: each value is handed out as the instance
// that saved the state hands it out.
TEST_P(EndedRunImage, HandsOutWhatTheSavingInstanceHandsOut) {
    const EndedCase &k = GetParam();
    const UnitSizes n = sizesOf(k.unit);
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    runAndEnd(u);
    ASSERT_FALSE(HasFailure());
    const std::vector<fmi2ValueReference> derivatives = referencesOf(KIND_DERIVATIVE, LEVEL_DERIVATIVE, n.nX);
    const std::vector<fmi2ValueReference> outputs = referencesOf(KIND_OUTPUT, LEVEL_OUTPUT, n.nY);
    const std::vector<double> states = u.get(referencesOf(KIND_STATE, LEVEL_STATE, n.nX));
    const std::vector<double> saving = u.get(derivatives), savingOutputs = u.get(outputs);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &saved), fmi2OK) << u.host.dump();
    Bytes image = serializeState(u.fmi, u.c, saved);
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &saved), fmi2OK);

    const ImageArrays at = arraysOf(image, states, n);
    ASSERT_TRUE(at.found);
    for (size_t i = 0; i < n.nX; ++i) {
        ASSERT_EQ(valueAt(image, at.derivatives + i * sizeof(double)), saving[i]) << "derivative " << i;
        writeAt(image, at.derivatives + i * sizeof(double), 12345.0 + i);
    }
    for (size_t i = 0; i < n.nY; ++i) {
        ASSERT_EQ(valueAt(image, at.outputs + i * sizeof(double)), savingOutputs[i]) << "output " << i;
        writeAt(image, at.outputs + i * sizeof(double), 23456.0 + i);
    }

    LoadedUnit fresh(k.unit, k.type, fmi2False);
    ASSERT_NE(fresh.c, nullptr);
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(fresh.fmi.fmi2DeSerializeFMUstate(fresh.c, image.data(), image.size(), &loaded), fmi2OK)
        << fresh.host.dump();
    ASSERT_EQ(fresh.fmi.fmi2SetFMUstate(fresh.c, loaded), fmi2OK) << fresh.host.dump();
    EXPECT_EQ(fresh.get(derivatives), saving) << fresh.host.dump();
    EXPECT_EQ(fresh.get(outputs), savingOutputs);
    if (k.type == fmi2ModelExchange) {
        std::vector<double> given(n.nX, -1);
        EXPECT_EQ(fresh.fmi.fmi2GetDerivatives(fresh.c, given.data(), n.nX), fmi2OK) << fresh.host.dump();
        EXPECT_EQ(given, saving);
    }
    EXPECT_EQ(fresh.fmi.fmi2FreeFMUstate(fresh.c, &loaded), fmi2OK);
}

const EndedCase kEndedCases[] = {
    {"Vantrel_ME_Terminated", "Vantrel", fmi2ModelExchange, Ending::Terminate},
    {"Vantrel_CS_Terminated", "Vantrel", fmi2CoSimulation, Ending::Terminate},
    {"Vantrel_CS_Error", "Vantrel", fmi2CoSimulation, Ending::Error},
    {"Korbisan2_ME_Terminated", "Korbisan2", fmi2ModelExchange, Ending::Terminate},
    {"Korbisan2_CS_Terminated", "Korbisan2", fmi2CoSimulation, Ending::Terminate},
    {"Korbisan2_CS_Error", "Korbisan2", fmi2CoSimulation, Ending::Error},
};

INSTANTIATE_TEST_SUITE_P(BothUnits, EndedRunImage, ::testing::ValuesIn(kEndedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
