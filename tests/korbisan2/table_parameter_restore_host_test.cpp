// A host changes a value of the heat pump unit's time table after the
// initialisation (a tunable parameter; the running table, built at the
// initialisation, does not see the change), saves the state and runs on from
// it. The state then runs on the same wherever it is restored again: in the
// instance that saved it, after fmi2Reset or fmi2Terminate there, and as an
// image in a new instance, where the table objects are built again from the
// values the run built them with.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

constexpr double kStep = 600;
constexpr int kSteps = 36;   // 6 h
const fmi2ValueReference kTableValue = korbisan2::timTab_table_2_2;

enum class Where { SameInstance, SameInstanceImage, AfterReset, AfterTerminate, FreshInstance };

struct RestoreCase {
    const char *name;
    Where where;
};

void PrintTo(const RestoreCase &k, std::ostream *os) { *os << k.name; }

// heaCap.T first (after the time), then the electric power and every state.
std::vector<fmi2ValueReference> observed() {
    std::vector<fmi2ValueReference> vr{korbisan2::heaCap_T, korbisan2::Pel};
    for (uint32_t i = 0; i < korbisan2::kStateCount; ++i) vr.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    return vr;
}

// An instance that has run 6 h at 268.15 K and then had the table value
// changed from 4000 to 8000.
struct ChangedRun {
    LoadedUnit u{"Korbisan2", fmi2CoSimulation, fmi2False};

    ChangedRun() {
        if (u.c == nullptr) return;
        const fmi2ValueReference outdoor = korbisan2::TDryBul;
        const double cold = 268.15;
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
        u.start(fmi2CoSimulation);
        run(0);
        EXPECT_EQ(u.get(kTableValue), 4000.0);
        const double changed = 8000;
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &kTableValue, 1, &changed), fmi2OK) << u.host.dump();
    }
    Samples run(double t0) {
        return stepAndSample(u.fmi, u.c, fmi2CoSimulation, korbisan2::kStateCount, 0, t0, t0 + kSteps * kStep, kStep,
                             observed());
    }
};

int differingSteps(const Samples &a, const Samples &b) {
    if (a.size() != b.size()) return -1;
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0)
            ++differing;
    return differing;
}

class TableParameterRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(TableParameterRestore, RunsOnAsTheInstanceThatSavedIt) {
    const double t = kSteps * kStep;
    ChangedRun r;
    ASSERT_NE(r.u.c, nullptr);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(r.u.fmi.fmi2GetFMUstate(r.u.c, &saved), fmi2OK);
    const Bytes image = serializeState(r.u.fmi, r.u.c, saved);
    ASSERT_FALSE(image.empty());
    // The run of the instance that saved the state, from the state restored
    // at once (a restore restarts the integration, on a clock that starts at
    // the restored time): 6 h on.
    ASSERT_EQ(r.u.fmi.fmi2SetFMUstate(r.u.c, saved), fmi2OK) << r.u.host.dump();
    const Samples fromTheState = r.run(t);
    ASSERT_EQ(fromTheState.size(), static_cast<size_t>(kSteps));
    LoadedUnit fresh("Korbisan2", fmi2CoSimulation, fmi2False);
    LoadedUnit &into = GetParam().where == Where::FreshInstance ? fresh : r.u;
    switch (GetParam().where) {
    case Where::AfterReset: ASSERT_EQ(r.u.fmi.fmi2Reset(r.u.c), fmi2OK); break;
    case Where::AfterTerminate: ASSERT_EQ(r.u.fmi.fmi2Terminate(r.u.c), fmi2OK); break;
    default: break;
    }
    fmi2FMUstate restored = saved;
    if (GetParam().where == Where::SameInstanceImage || GetParam().where == Where::FreshInstance) {
        restored = nullptr;
        ASSERT_EQ(into.fmi.fmi2DeSerializeFMUstate(into.c, image.data(), image.size(), &restored), fmi2OK)
            << into.host.dump();
    }
    ASSERT_EQ(into.fmi.fmi2SetFMUstate(into.c, restored), fmi2OK) << into.host.dump();
    EXPECT_EQ(into.get(kTableValue), 8000.0);
    const Samples again =
        stepAndSample(into.fmi, into.c, fmi2CoSimulation, korbisan2::kStateCount, 0, t, t + kSteps * kStep, kStep,
                      observed());
    EXPECT_EQ(differingSteps(again, fromTheState), 0)
        << "heaCap.T at the end: " << (again.empty() ? 0.0 : again.back()[1]) << " K against "
        << fromTheState.back()[1] << " K";
}

INSTANTIATE_TEST_SUITE_P(
    Korbisan2_CS, TableParameterRestore,
    ::testing::Values(RestoreCase{"sameInstance", Where::SameInstance},
                      RestoreCase{"sameInstanceImage", Where::SameInstanceImage},
                      RestoreCase{"afterReset", Where::AfterReset},
                      RestoreCase{"afterTerminate", Where::AfterTerminate},
                      RestoreCase{"freshInstance", Where::FreshInstance}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
