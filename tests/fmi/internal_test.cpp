// Looks inside an instance of the statically linked test model: the result
// codes of the driver that the FMI layer maps to success, and the words an
// event update leaves behind.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "driver/fmu_instance.h"
#include "fmi/fmu_state_copy.h"
#include "fmi/saved_state.h"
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

// A run that is over evaluates nothing any more: the values of its state are
// computed at the restore, beside the instance. An evaluation there that runs
// out of memory fails the restore, the instance as it was: the values would
// be neither computed nor trustworthy (an image may bring any). The state's
// derivative is forged here so that a value kept from it would show.
TEST_F(Internal, AnEndedRunsValuesOutOfMemoryFailTheRestore) {
    toContinuousTime();
    ASSERT_EQ(fmi2Terminate(instance), fmi2OK);
    const double computed = instance->F[0];
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(instance, &state), fmi2OK);
    static_cast<SavedState *>(state)->F[0] = computed + 1000;
    ASSERT_EQ(fmi2Reset(instance), fmi2OK);
    testModelOutOfMemoryAt = DEMAND_AUXILIARIES;
    const fmi2Status failed = fmi2SetFMUstate(instance, state);
    testModelOutOfMemoryAt = -1;
    EXPECT_EQ(failed, fmi2Error);
    EXPECT_EQ(instance->phase, InstancePhase::Instantiated);
    // With memory the values are the model's.
    EXPECT_EQ(fmi2SetFMUstate(instance, state), fmi2OK);
    EXPECT_EQ(instance->F[0], computed);
    EXPECT_EQ(fmi2FreeFMUstate(instance, &state), fmi2OK);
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

// Entering event mode evaluates the model once where the host evaluated
// nothing at the time it set (the delay lines record their value before the
// event from the auxiliaries), and not at all where it has: a host that reads
// the derivatives or the event indicators after each step pays nothing, nor
// one that changes an input after reading, nor a model whose delay lines
// have not started.
struct EnterEventCase {
    const char *name;
    bool delay;                          // the model's delay line runs
    fmi2Status (*read)(FmuInstance *);   // what the host reads at the event point
    long passes;                         // evaluations by fmi2EnterEventMode
};

void PrintTo(const EnterEventCase &k, std::ostream *os) { *os << k.name; }

class EnterEventMode : public Internal, public ::testing::WithParamInterface<EnterEventCase> {};

TEST_P(EnterEventMode, EvaluatesOnlyWhatTheHostLeftUncomputed) {
    if (GetParam().delay) set(TM_DELAY_TIME, 10);
    toContinuousTime();
    ASSERT_EQ(fmi2SetTime(instance, 0.5), fmi2OK);
    const double x[TM_NX] = {0.5, 0.75};
    ASSERT_EQ(fmi2SetContinuousStates(instance, x, TM_NX), fmi2OK);
    ASSERT_EQ(GetParam().read(instance), fmi2OK);
    const long before = testModelPasses.load();
    ASSERT_EQ(fmi2EnterEventMode(instance), fmi2OK);
    EXPECT_EQ(testModelPasses.load() - before, GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, EnterEventMode,
    ::testing::Values(
        EnterEventCase{"nothing", true, [](FmuInstance *) { return fmi2OK; }, 1},
        EnterEventCase{"nothing_no_delay_line", false, [](FmuInstance *) { return fmi2OK; }, 0},
        EnterEventCase{"derivatives", true,
                       [](FmuInstance *i) {
                           double f[TM_NX];
                           return fmi2GetDerivatives(i, f, TM_NX);
                       },
                       0},
        EnterEventCase{"derivatives_then_input_set", true,
                       [](FmuInstance *i) {
                           double f[TM_NX];
                           const fmi2ValueReference u = TM_VR_U(0);
                           const double value = 3;
                           const fmi2Status read = fmi2GetDerivatives(i, f, TM_NX);
                           return read != fmi2OK ? read : fmi2SetReal(i, &u, 1, &value);
                       },
                       0},
        EnterEventCase{"auxiliary", true,
                       [](FmuInstance *i) {
                           const fmi2ValueReference vr = TM_VR_W(TM_W_TWICE_Y0);
                           double w;
                           return fmi2GetReal(i, &vr, 1, &w);
                       },
                       0},
        EnterEventCase{"indicators", true,
                       [](FmuInstance *i) {
                           double z[2 * TM_NRELATIONS];
                           return fmi2GetEventIndicators(i, z, 2 * TM_NRELATIONS);
                       },
                       0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A parameter set in a run under way builds the table objects again; when
// they cannot be built, the call is refused whole and leaves the
// parameter-change count as it was, whichever setter made it (a counted
// change would run the parameter blocks again and restart the integrator).
// The test model has no table objects: it is given one for the test, and a
// failing assertion in the parameters the objects are built from, so that
// every rebuild fails.
struct RefusedSetCase {
    const char *name;
    fmi2Status (*set)(FmuInstance *);
};

void PrintTo(const RefusedSetCase &k, std::ostream *os) { *os << k.name; }

class RefusedSet : public Internal, public ::testing::WithParamInterface<RefusedSetCase> {};

TEST_P(RefusedSet, LeavesTheParameterChangeCountAsItWas) {
    ASSERT_EQ(fmi2EnterInitializationMode(instance), fmi2OK);
    instance->modelData->dims.nExternalObjects = 1;
    instance->DP[TM_FAIL_ASSERT] = 1;
    const int32_t count = instance->IUSER[IUSER_PARAMETER_CHANGES];
    EXPECT_EQ(GetParam().set(instance), fmi2Error);
    EXPECT_EQ(instance->IUSER[IUSER_PARAMETER_CHANGES], count);
    EXPECT_STREQ(instance->SP[0], TM_STRING_START);
    EXPECT_EQ(instance->DP[TM_VALUE_A], 2.9);
    instance->modelData->dims.nExternalObjects = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Setters, RefusedSet,
    ::testing::Values(RefusedSetCase{"real",
                                     [](FmuInstance *i) {
                                         const fmi2ValueReference vr = TM_VR_DP(TM_VALUE_A);
                                         const double value = 3.5;
                                         return fmi2SetReal(i, &vr, 1, &value);
                                     }},
                      RefusedSetCase{"string",
                                     [](FmuInstance *i) {
                                         const fmi2ValueReference vr = TM_VR_SP(0);
                                         const fmi2String text = "another text";
                                         return fmi2SetString(i, &vr, 1, &text);
                                     }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// Table objects built by an initialisation serve a state of another run only
// when that run built its own at the same start time from the same numbers
// and texts: a run started at another time, or with another text parameter
// (a table's file or table name), needs its own built at a restore.
TEST_F(Internal, RunObjectsServeOnlyAStateOfTheSameStartAndParameters) {
    toContinuousTime();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(instance, &saved), fmi2OK);
    auto *state = static_cast<SavedState *>(saved);
    // The test model builds no objects: the instance is taken to hold some.
    instance->objectsRun = 1;
    EXPECT_TRUE(servesState(instance, state));
    ASSERT_EQ(TM_NSP, 2);
    struct Edit {
        const char *name;
        std::function<void(bool)> apply;   // true: edit, false: undo
    };
    const double start = state->modelData->startTime, number = state->builtDP[TM_NDP - 1];
    const std::string first = state->builtSP[0], last = state->builtSP[TM_NSP - 1];
    const Edit edits[] = {
        {"start time", [&](bool on) { state->modelData->startTime = on ? start + 3600 : start; }},
        {"number parameter", [&](bool on) { state->builtDP[TM_NDP - 1] = on ? number + 1 : number; }},
        {"first text parameter", [&](bool on) { std::strcpy(state->builtSP[0], on ? "other.txt" : first.c_str()); }},
        {"last text parameter",
         [&](bool on) { std::strcpy(state->builtSP[TM_NSP - 1], on ? "other" : last.c_str()); }},
    };
    for (const Edit &e : edits) {
        e.apply(true);
        EXPECT_FALSE(servesState(instance, state)) << e.name;
        e.apply(false);
        EXPECT_TRUE(servesState(instance, state)) << e.name;
    }
    instance->objectsRun = 0;
    EXPECT_EQ(fmi2FreeFMUstate(instance, &saved), fmi2OK);
}
