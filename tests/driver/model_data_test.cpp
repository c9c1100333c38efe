// The ModelData glue: template, copies, reset, accessors and string variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver_fixture.h"
#include "arrays/arrays.h"
#include "support/thread_context.h"

namespace {

// Fixture: each test starts with no evaluate script, empty homotopy flags, a zero pass count and
// an empty host log, so every log-size assertion counts only the lines that test itself produced.
class ModelDataGlue : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
    }
};

// The template holds the start values, and every variable-size area lies after the fixed ModelData
// header, below the reported size and aligned for doubles; the last check requires the SM_NRESTORE
// = 3 restore doubles, 24 bytes, to fit before the end of the block.
TEST_F(ModelDataGlue, TemplateValuesAndAreasInsideTheBlock) {
    ModelData *t = nullptr;
    size_t size = 0;
    getModelDataTemplate(&t, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(size, modelDataSize());
    EXPECT_EQ(t->homotopyLambda, 1.0);
    EXPECT_EQ(t->homotopyStep, 0.1);
    EXPECT_EQ(t->modelTimesA[0], -1e33);
    EXPECT_EQ(t->modelTimesA[1], -1e33);
    EXPECT_EQ(t->crossingControl[0], 1e30);
    EXPECT_EQ(t->templateDoubles[2], -1e30);
    EXPECT_EQ(t->dims.nRelations, SM_NRELATIONS);
    // Every area lies behind the header and inside the block.
    const size_t offsets[] = {t->offDelayBuffers, t->offModelReals, t->offExternalObjects, t->offStringBuffers,
                              t->offHomotopySaved, t->offRestoreSaved};
    for (size_t off : offsets) {
        EXPECT_GE(off, sizeof(ModelData));
        EXPECT_LT(off, size);
        EXPECT_EQ(off % alignof(double), 0u);
    }
    EXPECT_GE(size, t->offRestoreSaved + SM_NRESTORE * sizeof(double));
}

// Strings and reals written through a raw byte copy of a block are not seen in the source block,
// and the source's values stay as they were.
TEST_F(ModelDataGlue, ByteCopyOfABlockIsIndependent) {
    TestInstance a;
    setStringVariable(a.md(), "original", 3);
    mdModelReals(a.md())[1] = 4.0;
    ModelData *copy = static_cast<ModelData *>(std::aligned_alloc(16, modelDataSize()));
    // The storage from aligned_alloc is never given to initModelData; the memcpy supplies every
    // byte of the copy.
    std::memcpy(copy, a.md(), modelDataSize());
    setStringVariable(copy, "changed", 3);
    mdModelReals(copy)[1] = 5.0;
    EXPECT_STREQ(getStringVariable(a.md(), 3), "original");
    EXPECT_STREQ(getStringVariable(copy, 3), "changed");
    EXPECT_EQ(mdModelReals(a.md())[1], 4.0);
    std::free(copy);
}

// On fresh storage, initModelData also drops the calling thread's binding to any block and zeroes
// its function flag before filling the template values, for example homotopyLambda 1.0; a null
// pointer is accepted.
TEST_F(ModelDataGlue, InitClearsTheThreadsBinding) {
    TestInstance a;
    setCurrentModelData(a.md());
    threadContext()->functionFlag = 3;
    ModelData *block = static_cast<ModelData *>(std::aligned_alloc(16, modelDataSize()));
    initModelData(block);
    EXPECT_EQ(threadContext()->currentModelData, nullptr);
    EXPECT_EQ(threadContext()->functionFlag, 0);
    EXPECT_EQ(block->homotopyLambda, 1.0);
    initModelData(nullptr);   // nothing happens
    std::free(block);
}

// Each destructor call is recorded in call order as the int the object points to, paired with the
// block it was given.
std::vector<std::pair<int, ModelData *>> destroyed;
void destroyObject(void *object, ModelData *md) { destroyed.push_back({*static_cast<int *>(object), md}); }

// Reset walks the external-object slots from last to first. With ids 0..3 and slot 2 lacking a
// destructor, the calls come as 3, 1, 0, each receiving the block. Every slot ends with a null
// object and destructor, so a second reset calls nothing.
TEST_F(ModelDataGlue, ResetDestroysExternalObjectsInReverseOrder) {
    TestInstance a;
    static int ids[SM_NEXTERNAL] = {0, 1, 2, 3};
    ExternalObjectSlot *slots = mdExternalObjects(a.md());
    for (int k = 0; k < SM_NEXTERNAL; ++k) slots[k] = {&ids[k], destroyObject, EXTERNAL_OBJECT_OTHER};
    slots[2].destructor = nullptr;   // an object without destructor: slot cleared, nothing called
    destroyed.clear();
    resetModelData(a.md());
    ASSERT_EQ(destroyed.size(), 3u);
    EXPECT_EQ(destroyed[0].first, 3);
    EXPECT_EQ(destroyed[1].first, 1);
    EXPECT_EQ(destroyed[2].first, 0);
    EXPECT_EQ(destroyed[0].second, a.md());
    for (int k = 0; k < SM_NEXTERNAL; ++k) {
        EXPECT_EQ(slots[k].object, nullptr);
        EXPECT_EQ(slots[k].destructor, nullptr);
    }
    destroyed.clear();
    resetModelData(a.md());
    EXPECT_TRUE(destroyed.empty());
}

// A Model Exchange reset releases what a run built; the next initialisation
// builds it again from a clean block.
TEST_F(ModelDataGlue, ResetThenInitialiseRebuildsTheRun) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    ModelData *md = a.md();
    ASSERT_NE(mdDelayBuffers(md)[0].line, nullptr);
    mdModelReals(md)[0] = 3.0;
    mdRelMemory(md)[1] = 1;
    mdConditionMemory(md, 1)[0] = 1;
    md->homotopyLambda = 0.45;   // a fall-back that gave up half-way
    md->homotopyActive = 1;
    md->restoreValid = 1;
    md->modelTimeB = 7.0;
    setStringVariable(md, "kept", 0);
    std::strcpy(md->resourcesDirectory, "/res/");

    // Reset frees the delay lines (line null, Buffersize 0), zeroes model reals and relation and
    // condition memory, and clears restoreValid. It puts modelTimeB back to -1e33 and homotopy
    // back to lambda 1, inactive, but keeps string variables and resourcesDirectory.
    resetModelData(md);
    EXPECT_EQ(mdDelayBuffers(md)[0].line, nullptr);
    EXPECT_EQ(mdDelayBuffers(md)[0].Buffersize, 0);
    EXPECT_EQ(mdModelReals(md)[0], 0.0);
    EXPECT_EQ(mdRelMemory(md)[1], 0);
    EXPECT_EQ(mdConditionMemory(md, 1)[0], 0);
    EXPECT_EQ(md->restoreValid, 0);
    EXPECT_EQ(md->modelTimeB, -1e33);
    EXPECT_EQ(md->homotopyLambda, 1.0);
    EXPECT_EQ(md->homotopyActive, 0);
    EXPECT_STREQ(getStringVariable(md, 0), "kept");
    EXPECT_STREQ(md->resourcesDirectory, "/res/");

    // A second initialisation after reset succeeds and rebuilds the delay line; initCallCount
    // reaching 2 shows reset does not clear that counter.
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
    EXPECT_NE(mdDelayBuffers(md)[0].line, nullptr);
    EXPECT_EQ(md->initCallCount, 2);
}

// A string variable holds at most 499 characters: 499 are stored without a log line, while 500 are
// cut to 499 and log two lines, a notice and then the stored text. Each index outside
// 0..SM_NSTRINGS-1 (0..13) logs one internal error and reads back as empty.
TEST_F(ModelDataGlue, StringVariables) {
    TestInstance a;
    markInEvaluation(a.get());   // log lines of the glue reach this instance
    const std::string exact(499, 'x');
    setStringVariable(a.md(), exact.c_str(), 0);
    EXPECT_EQ(getStringVariable(a.md(), 0), exact);
    EXPECT_TRUE(hostLog().empty());

    const std::string longer = std::string(499, 'y') + "z";
    setStringVariable(a.md(), longer.c_str(), 13);
    EXPECT_EQ(getStringVariable(a.md(), 13), std::string(499, 'y'));
    std::vector<LogLine> log = hostLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "Truncated string variable to");
    EXPECT_EQ(log[1].message, std::string(499, 'y'));

    clearHostLog();
    setStringVariable(a.md(), "out of range", SM_NSTRINGS);
    setStringVariable(a.md(), "out of range", -1);
    EXPECT_EQ(hostLog().size(), 2u);
    EXPECT_TRUE(hostLogged("Internal error in String handling."));
    EXPECT_STREQ(getStringVariable(a.md(), SM_NSTRINGS), "");
    EXPECT_STREQ(getStringVariable(a.md(), -1), "");
    markInEvaluation(nullptr);
}

// The array is written to consecutive variables from the start index, and the call returns the
// count written. From 12, three strings would need 12..14, past the last index 13, so nothing is
// written, 0 is returned and an error is logged; from 11 it fills 11..13 and returns 3.
TEST_F(ModelDataGlue, StringArrayVariables) {
    TestInstance a;
    markInEvaluation(a.get());
    int32_t dims[1] = {3};
    const char *texts[3] = {"one", "two", "three"};
    StringArray array{1, dims, texts};
    EXPECT_EQ(setStringArrayVariables(a.md(), array, 12), 0);
    EXPECT_TRUE(hostLogged("Internal error in String array handling."));
    EXPECT_STREQ(getStringVariable(a.md(), 12), "");
    EXPECT_EQ(setStringArrayVariables(a.md(), array, 11), 3);
    EXPECT_STREQ(getStringVariable(a.md(), 11), "one");
    EXPECT_STREQ(getStringVariable(a.md(), 13), "three");
    markInEvaluation(nullptr);
}

// With a null block the accessors use the template: the event phase is set and read there, the
// delay buffers and profiling area are the template's, and beforeModelCall returns the template's
// homotopy-saved area 1.
TEST_F(ModelDataGlue, AccessorsFallBackToTheTemplate) {
    ModelData *t = modelDataTemplate();
    setEventPhase(nullptr, 4);
    EXPECT_EQ(t->eventPhase, 4);
    EXPECT_EQ(getEventPhase(nullptr), 4);
    // Puts the shared template's phase back to 0 so later tests do not see 4.
    setEventPhase(nullptr, 0);
    int32_t count = -1;
    EXPECT_EQ(getBlockProfiling(nullptr, &count), mdBlockProfiling(t));
    EXPECT_EQ(count, 0);
    DelayBuffer *buffers = nullptr;
    getDelayStateBlock(nullptr, &buffers, &count);
    EXPECT_EQ(count, SM_NDELAYS);
    EXPECT_EQ(buffers, mdDelayBuffers(t));
    EXPECT_EQ(beforeModelCall(nullptr, nullptr, nullptr), mdHomotopySaved(t, 1));
}

// With a null block, getIUSER reads the block bound to the thread; the binding is removed
// afterwards so it does not outlive the instances.
TEST_F(ModelDataGlue, SettingsAreReadThroughTheBlock) {
    TestInstance a, b;
    EXPECT_EQ(getDUSER(a.md()), a->DUSER);
    EXPECT_EQ(getIUSER(b.md()), b->IUSER);
    setCurrentModelData(a.md());
    EXPECT_EQ(getIUSER(nullptr), a->IUSER);
    setCurrentModelData(nullptr);
}

// resetSettings writes 0 to duser[0], [3] and [4] and 1 to duser[1], keeps duser[2] at 5, and
// clears the inline request. declare_ leaves the code at 17 and fills X and U with the scripted
// model's declared start values.
TEST_F(ModelDataGlue, ResetSettingsAndDeclare) {
    double duser[DUSER_SIZE] = {5, 5, 5, 5, 5};
    int32_t iuser[IUSER_SIZE] = {};
    iuser[IUSER_INLINE_REQUEST] = 1;
    resetSettings(duser, iuser);
    EXPECT_EQ(duser[0], 0.0);
    EXPECT_EQ(duser[1], 1.0);
    EXPECT_EQ(duser[2], 5.0);
    EXPECT_EQ(duser[3], 0.0);
    EXPECT_EQ(duser[4], 0.0);
    EXPECT_EQ(iuser[IUSER_INLINE_REQUEST], 0);

    double X[2] = {}, DP[3] = {}, U[1] = {};
    int32_t code = 17;
    declare_(X, DP, U, nullptr, &code);
    EXPECT_EQ(code, 17);
    EXPECT_EQ(X[1], 2.0);
    EXPECT_EQ(U[0], 3.0);
}

// clearSampleFlags zeroes the active time-event flags but leaves the pre-active ones, here index
// 1, set.
TEST_F(ModelDataGlue, ClearSampleFlags) {
    TestInstance a;
    mdTimeEventActive(a.md())[0] = 1;
    mdTimeEventActive(a.md())[1] = 1;
    mdTimeEventPreActive(a.md())[1] = 1;
    clearSampleFlags(a.md());
    EXPECT_EQ(mdTimeEventActive(a.md())[0], 0);
    EXPECT_EQ(mdTimeEventActive(a.md())[1], 0);
    EXPECT_EQ(mdTimeEventPreActive(a.md())[1], 1);
}

}  // namespace
