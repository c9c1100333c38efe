// Runs before time 0 are ordinary for the heat pump (its calendar starts in
// 2010; time 0 is 2017). The moving average of the outdoor temperature
// reads it 300 s late, so a jump of the weather at -300 s comes out of the
// delay line at 0: the next time event that Model Exchange announces lies
// among the doubles crowded around 0, up to 1e18 of them from -300 + 300.
// The host program's Model Exchange must finish such a run, and so must
// Co-Simulation, with the same room temperature at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "loaded_unit.h"
#include "reference_data.h"

namespace {

struct JumpCase {
    const char *name;
    const char *at;   // the time of the weather's jump
};

void PrintTo(const JumpCase &k, std::ostream *os) { *os << "jump at " << k.at; }

// The run from -600 s to 0 with the weather falling by 10 K at `at`; an
// empty table and vexsim's messages in *failure when it failed. A hang is
// ended after two minutes (the run takes well under a second).
CsvTable runBeforeZero(const JumpCase &k, const std::string &type, std::string *failure) {
    const std::string stem = std::string(WORK_DIR) + "/korbisan2_before_zero_" + k.name + "_" + type;
    {
        std::ofstream weather(stem + ".weather.csv");
        weather << "time,TDryBul\n-600,270\n" << k.at << ",270\n" << k.at << ",260\n0,260\n";
    }
    const std::string command = "timeout 120 " + std::string(VEXSIM_PATH) + " --interface-type " + type +
                                " --start-time -600 --stop-time 0 --output-interval 60 --input-file " + stem +
                                ".weather.csv --output-variables TDryBul,vol.dynBal.medium.T --output-file " + stem +
                                ".csv " + KORBISAN2_FMU + " 2>" + stem + ".log";
    CsvTable table;
    if (const int status = std::system(command.c_str()); status != 0) {
        std::ifstream log(stem + ".log");
        std::stringstream text;
        text << log.rdbuf();
        *failure = type + " failed (status " + std::to_string(status) + ", 124 when it hung): " + command + "\n" +
                   text.str();
        return table;
    }
    if (!readCsv(stem + ".csv", table, *failure)) return CsvTable{};
    return table;
}

class JumpOneDelayBeforeZero : public ::testing::TestWithParam<JumpCase> {};

TEST_P(JumpOneDelayBeforeZero, ModelExchangeFinishesAsCoSimulationDoes) {
    std::string failure;
    const CsvTable me = runBeforeZero(GetParam(), "me", &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    const CsvTable cs = runBeforeZero(GetParam(), "cs", &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(me.rows.empty());
    ASSERT_EQ(cs.rows.size(), 11u);
    EXPECT_EQ(me.rows.back()[0], 0.0);
    EXPECT_EQ(me.rows.back()[1], 260.0);
    const int room = me.column("vol.dynBal.medium.T");
    ASSERT_GE(room, 0);
    EXPECT_NEAR(me.rows.back()[room], cs.rows.back()[room], 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, JumpOneDelayBeforeZero,
                         ::testing::Values(JumpCase{"at", "-300"}, JumpCase{"just_after", "-299.999999999"},
                                           JumpCase{"just_before", "-300.000000001"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
