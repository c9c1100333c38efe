// A tolerance the host leaves undefined (fmi2SetupExperiment with
// toleranceDefined = fmi2False) has no value: whatever number comes with it
// (fmusim passes -1 when it is given no tolerance), the unit's default
// stands, and its states save, serialise and restore as with none. Both
// units, both interface types, driven as a host drives them.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "unit_image_run.h"

namespace {

struct Case {
    const char *unit;
    fmi2Type type;
};

class UndefinedTolerance : public ::testing::TestWithParam<Case> {};

TEST_P(UndefinedTolerance, ItsValueIsIgnoredAndTheStateSavesAndRestores) {
    const Case k = GetParam();
    const double inf = std::numeric_limits<double>::infinity();
    const UnitImageRun plain(k.unit, k.type);
    ASSERT_FALSE(plain.image.empty());
    for (double value : {-1.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE("undefined tolerance " + std::to_string(value));
        // The run saves its state with fmi2OK (asserted by the run) ...
        UnitImageRun run(k.unit, k.type, SavedAt::Running, value);
        ASSERT_FALSE(run.image.empty()) << run.host.dump();
        // ... and it is the state of the run given 0: the value left no trace.
        EXPECT_TRUE(run.image == plain.image);
        restoreImage(run.fmi, run.c, run.image, &run.host);
        EXPECT_EQ(run.step(run.time, run.time + 2 * run.h).size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothUnitsBothTypes, UndefinedTolerance,
                         ::testing::Values(Case{"Vantrel", fmi2CoSimulation}, Case{"Vantrel", fmi2ModelExchange},
                                           Case{"Korbisan2", fmi2CoSimulation},
                                           Case{"Korbisan2", fmi2ModelExchange}),
                         [](const auto &info) {
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2CoSimulation ? "CoSimulation" : "ModelExchange");
                         });

}  // namespace
