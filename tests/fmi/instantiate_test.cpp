// Instantiation, GUID check, names, set-up and release, as a host sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <string>

#include "test_units.h"
#include "test_model.h"

namespace {

// Each test loads unit A afresh in SetUp and keeps an FmiHost whose callbacks collect every logged
// line; the tests free their own instances and check outstandingAllocations() to see that nothing
// is left behind.
class Instantiate : public ::testing::Test {
protected:
    void SetUp() override { unit = loadUnit(kUnitA); }
    FmiUnit unit;
    FmiHost host;
};

// The GUID check is case-sensitive, so "{TEST-MODEL-A}" fails against "{test-model-A}". With
// loggingOn = 0 the refusal is still logged as exactly two lines: an fmi2Error that names both
// GUIDs, then an fmi2Fatal "Instantiation failed", both under the instance name "inst".
TEST_F(Instantiate, GuidDifferingOnlyInCaseIsRefusedAndReportedWithLoggingOff) {
    fmi2Component c =
        unit.fmi2Instantiate("inst", fmi2ModelExchange, "{TEST-MODEL-A}", nullptr, host.callbacks(), 0, 0);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(host.lines.size(), 2u) << host.dump();
    EXPECT_EQ(host.lines[0].message, "Invalid GUID: {TEST-MODEL-A}, expected {test-model-A}");
    EXPECT_EQ(host.lines[0].status, fmi2Error);
    EXPECT_EQ(host.lines[0].instance, "inst");
    EXPECT_EQ(host.lines[1].message, "Instantiation failed");
    EXPECT_EQ(host.lines[1].status, fmi2Fatal);
    EXPECT_EQ(outstandingAllocations(), 0);
}

// The FMI 2.0 fmi2Type has only fmi2ModelExchange (0) and fmi2CoSimulation (1), so the cast value
// 2 is neither of them.
TEST_F(Instantiate, UnknownTypeGivesNullAndSaysWhy) {
    fmi2Component c =
        unit.fmi2Instantiate("inst", static_cast<fmi2Type>(2), kGuidA, nullptr, host.callbacks(), 0, 1);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(host.has("fmi2Instantiate: fmuType = 2 is neither fmi2ModelExchange nor fmi2CoSimulation", fmi2Error))
        << host.dump();
    EXPECT_EQ(outstandingAllocations(), 0);
}

// host.clear() at the end of each pass means the second pass's has() checks see only the
// Co-Simulation instance's lines. The allocation count must fall back to zero after each free, not
// only after the last.
TEST_F(Instantiate, BothTypesInstantiateAndReleaseEverything) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        fmi2Component c = unit.fmi2Instantiate("inst", type, kGuidA, nullptr, host.callbacks(), 0, 1);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(host.has("fmi2Instantiate completed", fmi2OK)) << host.dump();
        unit.fmi2FreeInstance(c);
        EXPECT_TRUE(host.has("fmiFreeModelInstance"));
        EXPECT_EQ(outstandingAllocations(), 0);
        host.clear();
    }
    // A null component goes to fmi2FreeInstance; the test only needs the call to return.
    unit.fmi2FreeInstance(nullptr);
}

// Host text that holds printf conversions must show up verbatim in the GUID error, as the stored
// instance name and as a logged string value, and is never expanded as a format.
TEST_F(Instantiate, OutsideTextReachesTheLoggerIntact) {
    const char *odd = "%s%n%d";
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, odd, nullptr, host.callbacks(), 0, 0), nullptr);
    EXPECT_TRUE(host.has("Invalid GUID: %s%n%d, expected {test-model-A}")) << host.dump();

    host.clear();
    fmi2Component c = unit.fmi2Instantiate(odd, fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    const LogLine *line = host.find("fmi2Instantiate completed");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->instance, odd);
    fmi2ValueReference vr = TM_VR_SP(0);
    fmi2String text = "50%s of %n";
    EXPECT_EQ(unit.fmi2SetString(c, &vr, 1, &text), fmi2OK);
    EXPECT_TRUE(host.has("fmi2SetString: #s134217728# = 50%s of %n")) << host.dump();
    unit.fmi2FreeInstance(c);
}

// A null callback struct, a missing allocator and a missing logger each give null. Only the last
// case, a null GUID, is checked in the log, where it appears as "<NULL>" and is followed by the
// fatal line.
TEST_F(Instantiate, MissingHostInputGivesNull) {
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, nullptr, 0, 1), nullptr);
    fmi2CallbackFunctions noAllocator = *host.callbacks();
    noAllocator.allocateMemory = nullptr;
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, &noAllocator, 0, 1), nullptr);
    fmi2CallbackFunctions noLogger = *host.callbacks();
    noLogger.logger = nullptr;
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, &noLogger, 0, 1), nullptr);
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, nullptr, nullptr, host.callbacks(), 0, 1), nullptr);
    EXPECT_TRUE(host.has("Invalid GUID: <NULL>, expected {test-model-A}", fmi2Error)) << host.dump();
    EXPECT_TRUE(host.has("Instantiation failed", fmi2Fatal));
    EXPECT_EQ(outstandingAllocations(), 0);
}

// Refuses the first string-parameter buffer (501 bytes) and counts the rest.
std::atomic<long> refusedAllocations{0};
// Incremented for each block refuseFirstStringBuffer hands out and decremented by freeCounted, so
// it returns to zero only when every block the unit obtained has been given back.
std::atomic<long> liveAllocations{0};
void *refuseFirstStringBuffer(size_t n, size_t size) {
    // Because of the &&, fetch_add runs only for 501 one-byte requests. refusedAllocations
    // therefore counts every such request, and only the first of them (old value 0) is refused.
    if (n == 501 && size == 1 && refusedAllocations.fetch_add(1) == 0) return nullptr;
    void *p = std::calloc(n, size);
    if (p != nullptr) ++liveAllocations;
    return p;
}
// A null pointer is ignored without touching the count, in the same way free(nullptr) does
// nothing.
void freeCounted(void *p) {
    if (p == nullptr) return;
    --liveAllocations;
    std::free(p);
}

TEST_F(Instantiate, FailedStringBufferReleasesOnlyWhatWasAllocated) {
    fmi2CallbackFunctions refusing = *host.callbacks();
    refusing.allocateMemory = refuseFirstStringBuffer;
    refusing.freeMemory = freeCounted;
    // The counters are globals that keep their values from earlier tests in the process, so they
    // start from zero here.
    refusedAllocations = 0;
    liveAllocations = 0;
    EXPECT_EQ(unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, &refusing, 0, 1), nullptr);
    // A count of exactly one shows that instantiation stopped at the refused buffer and asked for
    // no further 501-byte block.
    EXPECT_EQ(refusedAllocations.load(), 1);
    EXPECT_TRUE(host.has("Instantiation failed", fmi2Fatal)) << host.dump();
    EXPECT_EQ(liveAllocations.load(), 0);
}

// A 2000-character name is kept as its first 1024 characters. A null name becomes "<NULL>" on
// later lines. When instantiation fails because of the GUID "x", the fatal line carries an empty
// instance name.
TEST_F(Instantiate, LongNameIsCutAndNullNameBecomesPlaceholder) {
    std::string longName(2000, 'n');
    fmi2Component c =
        unit.fmi2Instantiate(longName.c_str(), fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    host.clear();
    // Used only to make the instance log a line that carries its stored name; the status is not
    // checked.
    unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back().instance, std::string(1024, 'n'));
    unit.fmi2FreeInstance(c);

    host.clear();
    c = unit.fmi2Instantiate(nullptr, fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0);
    EXPECT_EQ(host.lines.back().instance, "<NULL>");
    unit.fmi2FreeInstance(c);

    host.clear();
    EXPECT_EQ(unit.fmi2Instantiate(nullptr, fmi2ModelExchange, "x", nullptr, host.callbacks(), 0, 0), nullptr);
    ASSERT_NE(host.find("Instantiation failed"), nullptr);
    EXPECT_EQ(host.find("Instantiation failed")->instance, "");
}

// The warning goes to the log only: the call answers fmi2OK, which strict
// hosts need to go on.
TEST_F(Instantiate, ModelExchangeToleranceIsDroppedWithWarning) {
    // toleranceDefined = 1 on a Model Exchange instance produces the warning but still answers
    // fmi2OK. The start time 2.0 is still taken, so the time read in initialization mode is 2.0.
    fmi2Component c = unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(unit.fmi2SetupExperiment(c, 1, 1e-6, 2.0, 1, 5.0), fmi2OK);
    EXPECT_TRUE(host.has("fmi2SetupExperiment: tolerance control not supported for fmuType fmi2ModelExchange, "
                         "setting toleranceDefined to fmi2False",
                         fmi2Warning))
        << host.dump();
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    fmi2ValueReference vr = TM_VR_TIME;
    double t = -1;
    EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, &t), fmi2OK);
    EXPECT_EQ(t, 2.0);
    unit.fmi2FreeInstance(c);
}

// A non-null stepFinished produces a warning about asynchronous stepping, but the instance is
// still created.
TEST_F(Instantiate, CoSimulationWithStepFinishedWarnsAndCarriesOn) {
    fmi2CallbackFunctions functions = *host.callbacks();
    functions.stepFinished = [](fmi2ComponentEnvironment, fmi2Status) {};
    fmi2Component c = unit.fmi2Instantiate("inst", fmi2CoSimulation, kGuidA, nullptr, &functions, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(host.has("fmi2Instantiate: Callback function stepFinished != NULL but asynchronous fmiDoStep is not "
                         "supported",
                         fmi2Warning));
    unit.fmi2FreeInstance(c);
}

// The start texts are read after fmi2EnterInitializationMode. The second comes back as exactly 500
// 'a' characters, which fits the 501-byte buffer (500 characters plus the terminator) that
// refuseFirstStringBuffer refuses.
TEST_F(Instantiate, StringParametersHoldTheirStartTextCutAt500) {
    fmi2Component c = unit.fmi2Instantiate("inst", fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    fmi2ValueReference vr[2] = {TM_VR_SP(0), TM_VR_SP(1)};
    fmi2String values[2] = {};
    ASSERT_EQ(unit.fmi2GetString(c, vr, 2, values), fmi2OK);
    EXPECT_STREQ(values[0], TM_STRING_START);
    EXPECT_EQ(std::string(values[1]), std::string(500, 'a'));
    unit.fmi2FreeInstance(c);
}

// These are the fixed strings of FMI 2.0: "default" for the types platform and "2.0" for the
// version.
TEST_F(Instantiate, VersionQueries) {
    EXPECT_STREQ(unit.fmi2GetTypesPlatform(), "default");
    EXPECT_STREQ(unit.fmi2GetVersion(), "2.0");
}

// Two units loaded into one process have different entry points and keep their state apart. Each
// refuses the other's GUID, and a rate set on a's instance does not reach b's.
TEST(TwoUnits, KeepApartInOneProcess) {
    FmiHost host;
    FmiUnit a = loadUnit(kUnitA);
    FmiUnit b = loadUnit(kUnitB);
    ASSERT_NE(a.fmi2Instantiate, b.fmi2Instantiate);
    // Each unit knows only its own GUID.
    EXPECT_EQ(a.fmi2Instantiate("a", fmi2ModelExchange, kGuidB, nullptr, host.callbacks(), 0, 0), nullptr);
    EXPECT_EQ(b.fmi2Instantiate("b", fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 0), nullptr);
    fmi2Component ca = a.fmi2Instantiate("a", fmi2ModelExchange, kGuidA, nullptr, host.callbacks(), 0, 0);
    fmi2Component cb = b.fmi2Instantiate("b", fmi2ModelExchange, kGuidB, nullptr, host.callbacks(), 0, 0);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    fmi2ValueReference rate = TM_VR_DP(TM_RATE);
    double three = 3.0;
    ASSERT_EQ(a.fmi2SetReal(ca, &rate, 1, &three), fmi2OK);
    // f[0] is the first derivative. In a it follows the rate that was set to 3.0; in b it is 1.0,
    // the value when no rate has been set.
    for (auto [unit, c, expected] : {std::tuple{&a, ca, 3.0}, std::tuple{&b, cb, 1.0}}) {
        ASSERT_EQ(unit->fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        double f[2] = {};
        ASSERT_EQ(unit->fmi2GetDerivatives(c, f, 2), fmi2OK);
        EXPECT_EQ(f[0], expected);
    }
    // Freeing one unit's instance leaves the other working.
    a.fmi2FreeInstance(ca);
    double f[2] = {};
    EXPECT_EQ(b.fmi2GetDerivatives(cb, f, 2), fmi2OK);
    b.fmi2FreeInstance(cb);
    // The allocation count covers both units, so both instances must have released everything.
    EXPECT_EQ(outstandingAllocations(), 0);
}

}  // namespace
