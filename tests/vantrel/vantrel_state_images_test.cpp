// Serialised FMU states of Vantrel: saved at t = 0.45 as bytes, the first
// instance freed, restored into a new instance and stepped to 1.0.
#include <gtest/gtest.h>

#include <cstring>

#include "state_image_host.h"
#include "vantrel_host.h"

namespace {

const std::vector<fmi2ValueReference> kObserved = {vrState(0),  vrState(1),  vrState(2),
                                                   vrOutput(0), vrOutput(1), vrOutput(2)};

void prepare(Instance &instance, fmi2Type type) {
    ASSERT_EQ(instance.initialize(2.0), fmi2OK) << instance.log().dump();
    if (type == fmi2ModelExchange) {
        instance.eventIteration();
        ASSERT_EQ(instance.fmi().fmi2EnterContinuousTimeMode(instance.component()), fmi2OK);
    }
}

Samples run(Instance &instance, fmi2Type type, double t0, double t1) {
    return stepAndSample(instance.fmi(), instance.component(), type, 3, 4, t0, t1, 0.005, kObserved);
}

class VantrelStateImages : public ::testing::TestWithParam<fmi2Type> {};

// Model Exchange continues bit for bit. Co-Simulation restarts CVODE at the
// restored time (the first instance keeps its step-size history), so it
// agrees with the first run within the integration tolerance, and bit for
// bit with a restore of the same state kept in memory.
TEST_P(VantrelStateImages, RoundTripIntoANewInstanceContinuesIdentically) {
    fmi2Type type = GetParam();
    Bytes image;
    Samples original, restoredFromMemory;
    {
        Instance first(type, false, "first");
        prepare(first, type);
        run(first, type, 0, 0.45);
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(first.fmi().fmi2GetFMUstate(first.component(), &saved), fmi2OK);
        image = serializeState(first.fmi(), first.component(), saved);
        ASSERT_FALSE(image.empty()) << first.log().dump();
        original = run(first, type, 0.45, 1.0);
        ASSERT_EQ(first.fmi().fmi2SetFMUstate(first.component(), saved), fmi2OK);
        restoredFromMemory = run(first, type, 0.45, 1.0);
        ASSERT_EQ(first.fmi().fmi2FreeFMUstate(first.component(), &saved), fmi2OK);
    }
    // The seal, then the serialised state it covers.
    ASSERT_GT(image.size(), image_seal::kHeaderSize + 8);
    EXPECT_EQ(std::string(image.data(), 8), "VEXSTATE");
    EXPECT_EQ(std::string(image.data() + image_seal::kHeaderSize, 3), "tpl");
    uint32_t length;
    std::memcpy(&length, image.data() + image_seal::kHeaderSize + 4, 4);
    EXPECT_EQ(length, image.size() - image_seal::kHeaderSize);

    Instance second(type, false, "second");
    prepare(second, type);
    fmi2FMUstate restored = nullptr;
    ASSERT_EQ(second.fmi().fmi2DeSerializeFMUstate(second.component(), image.data(), image.size(), &restored), fmi2OK)
        << second.log().dump();
    ASSERT_EQ(second.fmi().fmi2SetFMUstate(second.component(), restored), fmi2OK) << second.log().dump();
    ASSERT_EQ(second.fmi().fmi2FreeFMUstate(second.component(), &restored), fmi2OK);
    Samples again = run(second, type, 0.45, 1.0);
    ASSERT_EQ(again.size(), original.size());
    if (type == fmi2ModelExchange) {
        for (size_t k = 0; k < original.size(); ++k) ASSERT_EQ(again[k], original[k]) << "t = " << original[k][0];
    } else {
        // Relative tolerance 1e-5 (the default); the two runs differ by the
        // integration error of the 0.55 s they cover (about 8e-5 here).
        EXPECT_LT(largestDifference(again, original), 1e-3);
        for (size_t k = 0; k < original.size(); ++k)
            ASSERT_EQ(again[k], restoredFromMemory[k]) << "t = " << original[k][0];
    }
    // A state of this unit serialised again gives the same bytes.
    fmi2FMUstate resaved = nullptr;
    ASSERT_EQ(second.fmi().fmi2DeSerializeFMUstate(second.component(), image.data(), image.size(), &resaved), fmi2OK);
    EXPECT_EQ(serializeState(second.fmi(), second.component(), resaved), image);
    ASSERT_EQ(second.fmi().fmi2FreeFMUstate(second.component(), &resaved), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, VantrelStateImages, ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &info) { return info.param == fmi2ModelExchange ? "ME" : "CS"; });

}  // namespace
