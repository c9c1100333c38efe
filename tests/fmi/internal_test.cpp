// Looks inside an instance of the statically linked test model: the result
// codes of the driver that the FMI layer maps to success, and the words an
// event update leaves behind.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "driver/fmu_instance.h"
#include "support/messages.h"
#include "test_model.h"

namespace {

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
const fmi2CallbackFunctions kCallbacks = {quietLogger, calloc, free, nullptr, nullptr};

class Internal : public ::testing::Test {
protected:
    void SetUp() override {
        instance = static_cast<FmuInstance *>(
            fmi2Instantiate("internal", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override { fmi2FreeInstance(instance); }
    void set(int index, double value) {
        fmi2ValueReference vr = TM_VR_DP(index);
        ASSERT_EQ(fmi2SetReal(instance, &vr, 1, &value), fmi2OK);
    }
    void toContinuousTime() {
        ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(instance), fmi2OK);
        fmi2EventInfo info{};
        do ASSERT_EQ(fmi2NewDiscreteStates(instance, &info), fmi2OK);
        while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(fmi2EnterContinuousTimeMode(instance), fmi2OK);
    }
    // One event update straight through the driver, with the whole iteration.
    int32_t eventUpdate() {
        int32_t demand = DEMAND_EVENT;
        int32_t qiErr = 0;
        setEventPhase(instance->modelData, 0);
        dsblock_(&demand, &instance->level, &instance->time, instance->X, nullptr, instance->U, instance->DP,
                 nullptr, nullptr, instance->F, instance->Y, instance->W, instance->Z, instance->modelDUSER,
                 instance->modelIUSER, instance->SP, instance->modelData, &qiErr);
        return qiErr;
    }
    FmuInstance *instance = nullptr;
};

TEST_F(Internal, EventUpdateWithoutChangeReportsIt) {
    toContinuousTime();
    EXPECT_EQ(eventUpdate(), QIERR_NO_DISCRETE_CHANGE);
    // Through the model call the code counts as success and is remembered.
    EXPECT_EQ(callModel(instance, DEMAND_EVENT, nullptr, nullptr), 0);
    EXPECT_EQ(instance->eventWithoutChange, 1);
}

TEST_F(Internal, MemoryRelationChangeIsReportedApart) {
    set(TM_MEMORY_CHANGE, 1);
    toContinuousTime();
    EXPECT_EQ(eventUpdate(), QIERR_MEMORY_RELATION_ONLY);
    EXPECT_EQ(callModel(instance, DEMAND_EVENT, nullptr, nullptr), 0);
    EXPECT_EQ(instance->eventWithoutChange, 0);
}

TEST_F(Internal, ADiscreteChangeIsNeitherCode) {
    set(TM_TIME_EVENT_AT, 0.25);
    toContinuousTime();
    ASSERT_EQ(fmi2SetTime(instance, 0.25), fmi2OK);
    EXPECT_EQ(eventUpdate(), 0);
    EXPECT_EQ(instance->W[TM_W_TIME_REACHED], 1.0);
}

TEST_F(Internal, IterationLimitGivesQiErrOne) {
    set(TM_FLIP_PASSES, 1000);
    ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
    EXPECT_EQ(fmi2ExitInitializationMode(instance), fmi2Error);
    EXPECT_EQ(instance->QiErr, 1);
    EXPECT_EQ(instance->phase, InstancePhase::EndedByError);
}

TEST_F(Internal, ResetRebuildsTheModelData) {
    set(TM_TIME_EVENT_AT, 0.25);
    toContinuousTime();
    ASSERT_EQ(fmi2SetTime(instance, 0.25), fmi2OK);
    ASSERT_EQ(eventUpdate(), 0);
    ASSERT_NE(mdModelReals(instance->modelData)[TM_R_EVENT_COUNT], 0.0);
    ASSERT_EQ(fmi2Reset(instance), fmi2OK);
    EXPECT_EQ(mdModelReals(instance->modelData)[TM_R_EVENT_COUNT], 0.0);
    EXPECT_EQ(instance->modelData->duser, instance->DUSER);
    EXPECT_EQ(instance->modelData->iuser, instance->IUSER);
    EXPECT_EQ(instance->IUSER[IUSER_PARAMETER_CHANGES], 0);
    EXPECT_EQ(instance->phase, InstancePhase::Instantiated);
}

TEST_F(Internal, ResourceLocationKeepsAnAbsolutePath) {
    struct Case {
        const char *uri;
        const char *stored;
    };
    const Case cases[] = {{"file:///home/u/r", "/home/u/r/"},
                          {"file:/home/u/r/", "/home/u/r/"},
                          {"file://localhost/home/u/r", "/home/u/r/"},
                          {"file:///home/u/my%20resources", "/home/u/my resources/"},
                          {"/home/u/r", ""},
                          {nullptr, ""}};
    for (const Case &k : cases) {
        auto *c = static_cast<FmuInstance *>(
            fmi2Instantiate("r", fmi2ModelExchange, modelDescriptor.guid, k.uri, &kCallbacks, 0, 0));
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->modelData->resourcesDirectory, k.stored) << (k.uri ? k.uri : "null");
        fmi2FreeInstance(c);
    }
}

TEST_F(Internal, ResourcesFolderLiesTwoLevelsAboveTheLibrary) {
    // Linked statically, the "library" is this test program in
    // <build>/tests/fmi, so the folder is <build>/resources/.
    EXPECT_EQ(std::string(getResourcesDirectory(nullptr)), std::string(TEST_BINARY_DIR) + "/resources/");
    // A per-instance directory answers first.
    setResourcesDirectory(instance->modelData, "/tmp/r");
    EXPECT_STREQ(getResourcesDirectory(instance->modelData), "/tmp/r/");
}

TEST_F(Internal, FreeingAnInstanceClearsTheProcessWideSettings) {
    auto *other = static_cast<FmuInstance *>(
        fmi2Instantiate("other", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0));
    ASSERT_NE(other, nullptr);
    fmi2FreeInstance(other);
    EXPECT_EQ(runtimeGlobals()->DUSER, nullptr);
    EXPECT_EQ(runtimeGlobals()->IUSER, nullptr);
}

}  // namespace
