// The first half hour of the example day, run by the host program at the
// tight tolerances 1e-9 and 1e-10 in both interface types. The heat pump
// switches off just after 300 s; the 60 s moving average of its coefficient
// of performance takes that jump delayed, a few picoseconds after the output
// point at 360 s where Model Exchange's CVODE stops. Not told of it, CVODE
// stepped from there with the step size of its history, failed the error
// test seven times over, each failure cutting the step at most tenfold,
// and ended the run at 360 s ("the error test failed repeatedly"). The unit
// announces the delayed jump as a time event, and Model Exchange follows
// Co-Simulation at the same tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "loaded_unit.h"
#include "reference_data.h"

namespace {

struct TightCase {
    const char *name;
    const char *tolerance;
};

void PrintTo(const TightCase &k, std::ostream *os) { *os << "tolerance " << k.tolerance; }

// One run of vexsim over the half hour (Model Exchange adds rows at events);
// an empty table and the failure (with vexsim's messages) in *failure when it
// failed.
CsvTable halfHour(const std::string &type, const std::string &tolerance, std::string *failure) {
    const std::string out = std::string(WORK_DIR) + "/korbisan2_tight_" + type + "_" + tolerance + ".csv";
    const std::string command = std::string(VEXSIM_PATH) + " --interface-type " + type + " --tolerance " +
                                tolerance + " --stop-time 1800 --output-interval 60 --input-file " +
                                WEATHER_DATA_DIR + "/outdoor_temperature_day1_60s.csv --output-file " + out + " " +
                                KORBISAN2_FMU + " 2>" + out + ".log";
    CsvTable table;
    if (std::system(command.c_str()) != 0) {
        std::ifstream log(out + ".log");
        std::stringstream text;
        text << log.rdbuf();
        *failure = type + " failed: " + command + "\n" + text.str();
        return table;
    }
    if (!readCsv(out, table, *failure)) return CsvTable{};
    return table;
}

// The value of column c in the last row at exactly time t (NaN when none):
// Model Exchange writes rows a few picoseconds after an output point too.
double exactlyAt(const CsvTable &table, size_t c, double t) {
    double value = NAN;
    for (const auto &row : table.rows)
        if (row[0] == t) value = row[c];
    return value;
}

class TightTolerance : public ::testing::TestWithParam<TightCase> {};

// Every recorded value (the output and the states) of Model Exchange on the
// output grid within 1e-5 of its largest magnitude over the half hour from
// Co-Simulation's (about 1e-6 at both tolerances: the moving average of the
// coefficient of performance, whose delay line interpolates between the
// points each integrator recorded; the states agree to 3e-7 at 1e-9 and
// 2e-8 at 1e-10).
TEST_P(TightTolerance, ModelExchangeCompletesAndFollowsCoSimulation) {
    const std::string tolerance = GetParam().tolerance;
    std::string failure;
    const CsvTable me = halfHour("me", tolerance, &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    const CsvTable cs = halfHour("cs", tolerance, &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(me.names, cs.names);
    // Co-Simulation's rows are its communication points, every 60 s.
    ASSERT_EQ(cs.rows.size(), 31u);
    // The heat pump switched in the half hour: off just after 300 s.
    const int power = me.column("Pel");
    ASSERT_GE(power, 0);
    EXPECT_GT(exactlyAt(me, power, 300), 200);
    EXPECT_LT(exactlyAt(me, power, 360), 200);
    for (size_t c = 1; c < cs.names.size(); ++c) {
        double scale = 0;
        for (const auto &row : cs.rows) scale = std::max(scale, std::fabs(row[c]));
        for (const auto &row : cs.rows)
            EXPECT_NEAR(exactlyAt(me, c, row[0]), row[c], 1e-5 * scale)
                << cs.names[c] << " at t = " << row[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, TightTolerance,
                         ::testing::Values(TightCase{"e9", "1e-9"}, TightCase{"e10", "1e-10"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
