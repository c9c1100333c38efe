// Internal result generation, switched on in instances of the statically
// linked test model (the instance word that instantiation leaves 0): the
// result file's name, the ring of samples, the warnings, and the trajectory
// file read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_helpers.h"
#include "files/amat_reader.h"
#include "driver/fmu_instance.h"
#include "driver/result_generation.h"
#include "test_model.h"

namespace {

std::vector<std::string> &logLines() {
    static std::vector<std::string> lines;
    return lines;
}

void recordingLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String message, ...) {
    va_list args;
    va_start(args, message);
    char text[2048];
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    logLines().push_back(text);
}

const fmi2CallbackFunctions kCallbacks = {recordingLogger, calloc, free, nullptr, nullptr};

bool logged(const std::string &part) {
    for (const std::string &l : logLines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

class ResultGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        logLines().clear();
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        ASSERT_EQ(chdir(scratch.dir().c_str()), 0);
    }
    void TearDown() override {
        for (FmuInstance *i : instances) fmi2FreeInstance(i);
        ASSERT_EQ(chdir(oldDir), 0);
    }
    // An instance with result generation switched on.
    FmuInstance *make(const char *name, fmi2Type type = fmi2ModelExchange) {
        auto *i = static_cast<FmuInstance *>(fmi2Instantiate(name, type, modelDescriptor.guid, nullptr, &kCallbacks, 0, 1));
        EXPECT_NE(i, nullptr);
        if (i) {
            i->resultGeneration = 1;
            instances.push_back(i);
        }
        return i;
    }
    void toContinuousTime(FmuInstance *i) {
        ASSERT_EQ(fmi2SetupExperiment(i, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
        if (i->fmuType == fmi2CoSimulation) return;
        fmi2EventInfo info{};
        do ASSERT_EQ(fmi2NewDiscreteStates(i, &info), fmi2OK);
        while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(fmi2EnterContinuousTimeMode(i), fmi2OK);
    }
    // A completed integrator step at t with the states set to (t, -t).
    void step(FmuInstance *i, double t, bool flush) {
        ASSERT_EQ(fmi2SetTime(i, t), fmi2OK);
        double x[2] = {t, -t};
        ASSERT_EQ(fmi2SetContinuousStates(i, x, 2), fmi2OK);
        fmi2Boolean enter = 0, terminate = 0;
        ASSERT_EQ(fmi2CompletedIntegratorStep(i, flush, &enter, &terminate), fmi2OK);
    }
    ScratchDir scratch;
    char oldDir[4096];
    std::vector<FmuInstance *> instances;
};

struct Result {
    std::vector<std::string> names;
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> data;   // data_2 rows
};

Result readResult(const std::string &file) {
    Result r;
    AmatGetFile g;
    EXPECT_EQ(amatGetOpen(file.c_str(), "Atrajectory", "1.1", &g), 0) << amatErrorMessage();
    if (!g.stream) return r;
    EXPECT_EQ(g.binTrans, 1);
    Amatrix m;
    amatInitMatrix(&m);
    int ret;
    while ((ret = amatGetMatrixDefault(&g, &m)) == 0) {
        std::string name = m.name;
        if (name == "name") r.names = textRows(m);
        if (name == "data_2") {
            r.rows = m.nrow;
            r.cols = m.ncol;
            for (int i = 0; i < m.nrow; ++i) {
                std::vector<double> row;
                for (int j = 0; j < m.ncol; ++j) row.push_back(element(m, i, j));
                r.data.push_back(row);
            }
        }
        amatFreeMatrix(&m);
    }
    EXPECT_EQ(ret, 3) << amatErrorMessage();
    amatGetClose(&g);
    return r;
}

TEST_F(ResultGeneration, FileNamesReplaceCharactersAndNumberLaterSetUps) {
    FmuInstance *a = make("a b.c");
    FmuInstance *b = make("a b.c");
    ASSERT_EQ(fmi2EnterInitializationMode(a), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(b), fmi2OK);
    ASSERT_NE(resultFileName(a), nullptr);
    std::smatch match;
    std::string first = resultFileName(a);
    ASSERT_TRUE(std::regex_match(first, match, std::regex("a_b_c_internal([0-9]*)\\.mat"))) << first;
    int number = match[1].str().empty() ? 1 : std::stoi(match[1].str());
    EXPECT_EQ(std::string(resultFileName(b)), "a_b_c_internal" + std::to_string(number + 1) + ".mat");
    EXPECT_TRUE(logged("Setting up result generation"));
    EXPECT_TRUE(std::filesystem::exists(first));
}

TEST_F(ResultGeneration, ModelExchangeRunReadsBack) {
    FmuInstance *i = make("run");
    toContinuousTime(i);
    std::string file = resultFileName(i);
    for (int k = 1; k <= 5; ++k) step(i, 0.1 * k, false);
    // The file is readable while the simulation runs.
    EXPECT_GE(readResult(file).rows, 0);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    EXPECT_EQ(i->resultWriter, nullptr);
    Result r = readResult(file);
    ASSERT_GE(r.names.size(), 1u + TM_NDP + 2 * TM_NX + TM_NY + TM_NU + TM_NW);
    EXPECT_EQ(r.names[0], "Time");
    EXPECT_EQ(r.names[1 + TM_NDP], "x[1]");
    EXPECT_EQ(r.cols, 1 + 2 * TM_NX + TM_NY + TM_NU + TM_NW);
    // Initial samples at t = 0 (forced), then one per completed step.
    ASSERT_GE(r.rows, 6);
    const std::vector<double> &last = r.data.back();
    EXPECT_FLOAT_EQ((float)last[0], 0.5f);
    EXPECT_FLOAT_EQ((float)last[1], 0.5f);
    EXPECT_FLOAT_EQ((float)last[2], -0.5f);
    for (int k = 1; k < r.rows; ++k) EXPECT_LE(r.data[k - 1][0], r.data[k][0]);
}

TEST_F(ResultGeneration, RingGrowsByChunksThenWritesTheOldest) {
    FmuInstance *i = make("ring");
    toContinuousTime(i);
    int held = resultSamplesHeld(i);
    EXPECT_EQ(resultSlotsWithArrays(i), RESULT_RING_CHUNK);
    int k = 1;
    for (; held + k <= RESULT_RING_CHUNK; ++k) step(i, 0.001 * k, false);
    EXPECT_EQ(resultSamplesHeld(i), RESULT_RING_CHUNK);
    step(i, 0.001 * k++, false);
    EXPECT_EQ(resultSlotsWithArrays(i), 2 * RESULT_RING_CHUNK);
    while (resultSamplesHeld(i) < RESULT_RING_SLOTS) step(i, 0.001 * k++, false);
    EXPECT_EQ(resultSlotsWithArrays(i), RESULT_RING_SLOTS);
    // A full ring writes its oldest chunk to make room.
    step(i, 0.001 * k++, false);
    EXPECT_EQ(resultSamplesHeld(i), RESULT_RING_SLOTS - RESULT_RING_CHUNK + 1);
    EXPECT_EQ(readResult(resultFileName(i)).rows, RESULT_RING_CHUNK);
    int total = held + k - 1;
    std::string file = resultFileName(i);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    Result r = readResult(file);
    EXPECT_EQ(r.rows, total);
    // Forced samples repeat the start time; later ones follow the steps.
    for (int n = 1; n < r.rows; ++n) EXPECT_LE(r.data[n - 1][0], r.data[n][0]) << n;
    EXPECT_FLOAT_EQ((float)r.data.back()[0], (float)(0.001 * (k - 1)));
}

TEST_F(ResultGeneration, RejectedStepDropsLaterSamples) {
    FmuInstance *i = make("redo");
    toContinuousTime(i);
    step(i, 0.1, false);
    step(i, 0.2, false);
    int held = resultSamplesHeld(i);
    step(i, 0.15, false);   // the host went back: 0.2 is dropped
    EXPECT_EQ(resultSamplesHeld(i), held);
    std::string file = resultFileName(i);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    Result r = readResult(file);
    ASSERT_GE(r.rows, 2);
    EXPECT_FLOAT_EQ((float)r.data.back()[0], 0.15f);
}

TEST_F(ResultGeneration, DuplicateSampleWarnsOnce) {
    FmuInstance *i = make("dup");
    toContinuousTime(i);
    step(i, 1.0, true);   // written to the file
    int held = resultSamplesHeld(i);
    step(i, 1.0, false);
    step(i, 0.5, false);
    EXPECT_EQ(resultSamplesHeld(i), held);
    int warnings = 0;
    for (const std::string &l : logLines())
        warnings += l == "Result generation:: duplicate sample point at t = 1.0000 (and others at t < 1.000000) "
                         "neglected.";
    EXPECT_EQ(warnings, 1);
}

TEST_F(ResultGeneration, UnopenableFileSwitchesItOff) {
    // A working folder that no longer exists: no file can be created in it.
    std::filesystem::create_directory(scratch.path("gone"));
    ASSERT_EQ(chdir(scratch.path("gone").c_str()), 0);
    std::filesystem::remove(scratch.path("gone"));
    FmuInstance *i = make("blocked");
    toContinuousTime(i);
    EXPECT_TRUE(logged("Failed to open result blocked_internal"));
    EXPECT_EQ(i->resultGeneration, 0);
    EXPECT_EQ(i->resultWriter, nullptr);
    step(i, 0.1, false);
    EXPECT_EQ(fmi2Terminate(i), fmi2OK);
}

TEST_F(ResultGeneration, CoSimulationStoresEveryCommunicationPoint) {
    FmuInstance *i = make("cs", fmi2CoSimulation);
    toContinuousTime(i);
    std::string file = resultFileName(i);
    const int steps = RESULT_RING_SLOTS + 20;
    for (int k = 0; k < steps; ++k) ASSERT_EQ(fmi2DoStep(i, 0.001 * k, 0.001, 0), fmi2OK);
    EXPECT_TRUE(logged("buffer full at t = "));
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    Result r = readResult(file);
    ASSERT_GE(r.rows, steps);
    EXPECT_NEAR(r.data.back()[0], 0.001 * steps, 1e-6);
    // The state x0 rises at its rate from the model.
    EXPECT_GE(r.data.back()[1], r.data.front()[1]);
}

// With an output interval, a run that starts many intervals after 0 keeps
// the output points after its start, counted by division (a count walked an
// interval at a time from 0 would take 1e12 steps here).
TEST_F(ResultGeneration, CoSimulationStartingLateCountsItsOutputPoints) {
    FmuInstance *i = make("late", fmi2CoSimulation);
    ASSERT_EQ(fmi2SetupExperiment(i, 0, 0, 1e9, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    // The interval as the set-up of result generation takes it (the
    // initialisation resets the settings word).
    i->DUSER[DUSER_OUTPUT_INTERVAL] = 1e-3;
    i->nextOutputTime = i->time;
    std::string file = resultFileName(i);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fmi2DoStep(i, 1e9 + 0.5 * k, 0.5, 0), fmi2OK);
    EXPECT_GT(i->nextOutputTime, 1e9 + 1.5);
    EXPECT_LE(i->nextOutputTime, 1e9 + 1.5 + 2e-3);
    ASSERT_EQ(fmi2Terminate(i), fmi2OK);
    Result r = readResult(file);
    EXPECT_GE(r.rows, 4);
}

// A Co-Simulation run that starts at t with output interval h: its first
// output point is the first k * h after t, whichever way the quotient
// t / h rounds. The times were searched for: each needs one more step of
// the walk from one below the quotient (0: the quotient rounded up to a
// point after t; 1: the quotient's own point lies at or before t; 2: the
// quotient rounded down past a point at t; 3 and 4: counts beyond 2^53
// that share a double). From 2^62 intervals on no count is set: a few steps
// do not reach t, and no point lies ahead (the run keeps its communication
// points); from 2^63 on the quotient fits no count at all.
struct LateStartCase {
    const char *name;
    double start, interval;
    double first;   // NAN: none after the start
};

void PrintTo(const LateStartCase &c, std::ostream *os) { *os << c.name; }

class ResultGenerationLateStart : public ResultGeneration, public ::testing::WithParamInterface<LateStartCase> {};

TEST_P(ResultGenerationLateStart, FirstOutputPointIsTheFirstAfterTheStart) {
    const LateStartCase &c = GetParam();
    FmuInstance *i = make("late", fmi2CoSimulation);
    ASSERT_EQ(fmi2SetupExperiment(i, 0, 0, c.start, 0, 0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(i), fmi2OK);
    // The interval as the set-up of result generation takes it; the sample
    // at the end of the initialisation counts the points.
    i->DUSER[DUSER_OUTPUT_INTERVAL] = c.interval;
    i->nextOutputTime = i->time;
    ASSERT_EQ(fmi2ExitInitializationMode(i), fmi2OK);
    if (std::isnan(c.first))
        EXPECT_LE(i->nextOutputTime, c.start);
    else
        EXPECT_EQ(i->nextOutputTime, c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultGenerationLateStart,
    ::testing::Values(LateStartCase{"quotient_rounded_up", 1.7, 0.1, 1.7000000000000002},
                      LateStartCase{"between_points", 10.2, 0.5, 10.5},
                      LateStartCase{"on_a_point", 10, 0.5, 10.5},
                      LateStartCase{"quotient_rounded_down", 4.3, 0.1, 4.4000000000000004},
                      LateStartCase{"counts_sharing_a_double", 16777216.01, 1e-9, 16777216.010000005},
                      LateStartCase{"more_counts_sharing_a_double", 16777216.02, 1e-9, 16777216.020000003},
                      LateStartCase{"past_two_to_the_62_intervals", 5e6, 1e-12, NAN},
                      LateStartCase{"past_two_to_the_63_intervals", 1e8, 1e-12, NAN}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// FMU states would let a host step back behind samples already written to
// the result file: while result generation is on, getting, restoring and the
// images are refused with a warning naming the function, and nothing is
// made. A state saved before it was switched on is still freed.
TEST_F(ResultGeneration, FmuStatesAreRefused) {
    FmuInstance *i = make("states");
    toContinuousTime(i);
    i->resultGeneration = 0;
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(fmi2GetFMUstate(i, &saved), fmi2OK);
    i->resultGeneration = 1;
    logLines().clear();

    fmi2FMUstate made = nullptr, loaded = nullptr;
    size_t size = 0;
    char image[64] = {};
    struct Refused {
        const char *name;
        fmi2Status status;
    };
    const Refused refused[] = {
        {"fmi2GetFMUstate", fmi2GetFMUstate(i, &made)},
        {"fmi2SetFMUstate", fmi2SetFMUstate(i, saved)},
        {"fmi2SerializedFMUstateSize", fmi2SerializedFMUstateSize(i, saved, &size)},
        {"fmi2SerializeFMUstate", fmi2SerializeFMUstate(i, saved, image, sizeof image)},
        // The image reader reports under the serialiser's name.
        {"fmi2SerializeFMUstate", fmi2DeSerializeFMUstate(i, image, sizeof image, &loaded)},
    };
    for (const Refused &k : refused) {
        EXPECT_EQ(k.status, fmi2Warning) << k.name;
        EXPECT_TRUE(logged(std::string(k.name) + " failed, FMU uses internal result generation; this is not "
                                                 "possible to combine with " + k.name))
            << k.name;
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(fmi2FreeFMUstate(i, &saved), fmi2OK);
    EXPECT_EQ(saved, nullptr);
}

}  // namespace
