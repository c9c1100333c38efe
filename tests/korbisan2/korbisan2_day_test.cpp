// One simulated day of the Korbisan2 unit, run by the host program in both
// interface types with the first day's outdoor temperatures, and checked for
// what the controller promises: the output follows the electric-power map
// while the heat pump runs, the minimum run and pause times, at most three
// starts an hour, the heating curve with its night set-back, the room's
// heat-gain schedule, the same switching sequence in both modes, and the
// same outdoor temperature in both where the host gives Co-Simulation its
// slopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_units.h"
#include "reference_data.h"

namespace {

// Recorded variables, under short names for the checks.
struct Recorded {
    const char *shortName;
    const char *variable;
};
const Recorded kRecorded[] = {
    {"U", "TDryBul"},
    {"Y", "Pel"},
    {"nSet", "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.nSet"},
    {"inEnvelope", "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.swiErr.u2"},
    {"TSet", "heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet"},
    {"hour", "heatPumpSystem.hPSystemController.hPControls.heatCurve.calTime.hour"},
    {"isDay", "heatPumpSystem.hPSystemController.hPControls.heatCurve.isDay"},
    {"gain", "W[65]"},
    {"QCon", "W[786]"},
    {"roomMass", "vol.dynBal.m"},
    {"roomT", "heaCap.T"},
    {"sourceInT", "heatPumpSystem.heatPump.senT_a2.T"},
    {"sinkOutT", "heatPumpSystem.heatPump.senT_b1.T"},
    {"sinkInT", "heatPumpSystem.heatPump.senT_a1.T"},
    {"supplyT", "senT_a1.T"},
    {"sinkFlow", "heatPumpSystem.pumSin.VMachine_flow"},
    {"sourceFlow", "heatPumpSystem.pumSou.VMachine_flow"},
};

// One run's rows as columns by short name.
struct DayRun {
    bool ok = false;
    std::string failure;
    std::vector<double> time;
    std::map<std::string, std::vector<double>> column;
    size_t rows() const { return time.size(); }
    double at(const char *name, size_t row) const { return column.at(name)[row]; }
};

std::string dataFile(const char *name) { return std::string(WEATHER_DATA_DIR) + "/" + name; }

// The unit as vexsim is to load it for a run type: "me" and "cs" the archive
// (Co-Simulation then gets the outdoor temperature's slope over each step),
// "cs-held" its library with a description that denies canInterpolateInputs,
// so that vexsim holds each outdoor temperature over the step as a host
// without slopes does. Empty after a failure, told in *failure.
std::string unitArguments(const std::string &type, std::string *failure) {
    if (type != "cs-held") return std::string(" --interface-type ") + type + " " + KORBISAN2_FMU;
    const std::string unpacked = std::string(KORBISAN2_FMU).substr(0, std::string(KORBISAN2_FMU).size() - 4);
    std::ifstream in(unpacked + "/modelDescription.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string description = text.str();
    const std::string from = "canInterpolateInputs=\"true\"";
    const size_t at = description.find(from);
    if (at == std::string::npos) {
        *failure = "no " + from + " in " + unpacked + "/modelDescription.xml";
        return "";
    }
    description.replace(at, from.size(), "canInterpolateInputs=\"false\"");
    const std::string edited = std::string(WORK_DIR) + "/korbisan2_held_modelDescription.xml";
    std::ofstream(edited) << description;
    return " --interface-type cs --model-description " + edited + " " + unpacked + "/binaries/linux64/Korbisan2.so";
}

DayRun simulateDay(const char *type, double tolerance, double stopTime = 86400) {
    DayRun run;
    std::string variables;
    for (const Recorded &r : kRecorded) variables += (variables.empty() ? "" : ",") + std::string(r.variable);
    const std::string unit = unitArguments(type, &run.failure);
    if (unit.empty()) return run;
    const std::string out = std::string(WORK_DIR) + "/korbisan2_day_" + type + "_" +
                            std::to_string(static_cast<int>(-std::log10(tolerance))) + ".csv";
    const std::string command = std::string(VEXSIM_PATH) + " --start-time 0 --stop-time " +
                                std::to_string(stopTime) + " --tolerance " + std::to_string(tolerance) +
                                " --output-interval 60 --input-file " +
                                dataFile("outdoor_temperature_day1_60s.csv") + " --output-variables " + variables +
                                " --output-file " + out + unit + " 2>" + out + ".log";
    if (std::system(command.c_str()) != 0) {
        run.failure = "vexsim failed: " + command;
        return run;
    }
    CsvTable table;
    if (!readCsv(out, table, run.failure)) return run;
    for (const Recorded &r : kRecorded) {
        const int c = table.column(r.variable);
        if (c < 0) {
            run.failure = std::string("no column ") + r.variable;
            return run;
        }
        std::vector<double> &values = run.column[r.shortName];
        for (const auto &row : table.rows) values.push_back(row[c]);
    }
    for (const auto &row : table.rows) run.time.push_back(row[0]);
    run.ok = true;
    return run;
}

// A switching of the heat pump: the time of the first row of a new phase.
struct Phase {
    double start;
    bool on;
};

// Phases of nSet (on when non-zero). Where the host wrote a row before and
// after an event at the same instant, the later row counts.
std::vector<Phase> phasesOf(const DayRun &run) {
    std::vector<Phase> phases;
    for (size_t i = 0; i < run.rows(); ++i) {
        const bool on = run.at("nSet", i) != 0;
        if (phases.empty() || phases.back().on != on) phases.push_back({run.time[i], on});
    }
    return phases;
}

// Bilinear interpolation in a 2-D table laid out as the model's parameters
// hold it: the first row the u2 abscissae behind a corner value, then rows of
// u1 followed by the values; inputs clamped to the abscissa ranges.
double mapValue(const double (&table)[5][6], double u1, double u2) {
    u1 = std::clamp(u1, table[1][0], table[4][0]);
    u2 = std::clamp(u2, table[0][1], table[0][5]);
    int i = 1;
    while (i < 3 && u1 > table[i + 1][0]) ++i;
    int j = 1;
    while (j < 4 && u2 > table[0][j + 1]) ++j;
    const double a = (u1 - table[i][0]) / (table[i + 1][0] - table[i][0]);
    const double b = (u2 - table[0][j]) / (table[0][j + 1] - table[0][j]);
    return (1 - a) * (1 - b) * table[i][j] + a * (1 - b) * table[i + 1][j] + (1 - a) * b * table[i][j + 1] +
           a * b * table[i + 1][j + 1];
}

// The default electric-power and condenser-heat maps of the heat pump.
const double kPowerMap[5][6] = {{0, -5, 0, 5, 10, 15},
                                {35, 3750, 3750, 3750, 3750, 3833},
                                {45, 4833, 4917, 4958, 5042, 5125},
                                {55, 5583, 5667, 5750, 5833, 5958},
                                {65, 7000, 7125, 7250, 7417, 7583}};
const double kHeatMap[5][6] = {{0, -5, 0, 5, 10, 15},
                               {35, 14500, 16292, 18042, 19750, 21583},
                               {45, 15708, 17167, 18583, 20083, 21583},
                               {55, 15708, 17167, 18583, 20083, 21583},
                               {65, 15708, 17167, 18583, 20083, 21583}};

// The day at tolerance 1e-6 in one interface type, simulated once for all
// the tests of this program.
const DayRun &dayRun(const std::string &type) {
    static std::map<std::string, DayRun> runs;
    if (!runs.count(type)) runs[type] = simulateDay(type.c_str(), 1e-6);
    return runs[type];
}

class Korbisan2Day : public ::testing::TestWithParam<const char *> {
protected:
    const DayRun &run() { return dayRun(GetParam()); }
};

TEST_P(Korbisan2Day, StartsOnTheMapAndTheNightCurve) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    ASSERT_EQ(r.time[0], 0);
    EXPECT_EQ(r.at("Y", 0), 4396);
    EXPECT_EQ(r.at("U", 0), 260.95);
    EXPECT_NEAR(r.at("TSet", 0), 311.325, 1e-9);
    EXPECT_EQ(r.time.back(), 86400);
}

TEST_P(Korbisan2Day, OutputFollowsTheMapsWhileRunning) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    int compared = 0;
    for (size_t i = 0; i < r.rows(); ++i) {
        const double y = r.at("Y", i);
        ASSERT_TRUE(y == 0 || (y >= 3750 && y <= 7583)) << "Y = " << y << " at t = " << r.time[i];
        EXPECT_EQ(y == 0, r.at("nSet", i) == 0) << "t = " << r.time[i];
        EXPECT_EQ(r.at("inEnvelope", i), 1) << "t = " << r.time[i];
        if (r.at("nSet", i) != 1) continue;
        const double u1 = r.at("sinkOutT", i) - 273.15, u2 = r.at("sourceInT", i) - 273.15;
        // Away from the clamp edges, where a bound may be met between two
        // evaluations of the same row.
        if (std::fabs(u1 - 35) < 0.01 || std::fabs(u1 - 65) < 0.01 || std::fabs(u2 + 5) < 0.01 ||
            std::fabs(u2 - 15) < 0.01)
            continue;
        EXPECT_NEAR(y, mapValue(kPowerMap, u1, u2), 1e-9 * y) << "t = " << r.time[i];
        EXPECT_NEAR(r.at("QCon", i), mapValue(kHeatMap, u1, u2), 1e-9 * r.at("QCon", i)) << "t = " << r.time[i];
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

// How closely a run's rows show a switching: the host writes Model
// Exchange rows at each event, Co-Simulation rows only on the 60 s grid (a
// phase seen on k rows lasted more than 60 (k - 1) s).
double switchingResolution(const std::string &type) { return type == "me" ? 1e-6 : 60; }

// On and off phases last at least the minimum run and lock time (300 s).
TEST_P(Korbisan2Day, PhasesLastAtLeastFiveMinutes) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    const std::vector<Phase> phases = phasesOf(r);
    ASSERT_GT(phases.size(), 2u);
    EXPECT_TRUE(phases[0].on);
    EXPECT_EQ(phases[0].start, 0);
    for (size_t k = 0; k + 1 < phases.size(); ++k)
        EXPECT_GE(phases[k + 1].start - phases[k].start, 300 - switchingResolution(GetParam()))
            << (phases[k].on ? "on" : "off") << " phase from " << phases[k].start;
}

// Starts are the rising edges of nSet: the first phase, on from the start,
// is none.
TEST_P(Korbisan2Day, AtMostThreeStartsAnHour) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    std::vector<double> starts;
    const std::vector<Phase> phases = phasesOf(r);
    for (size_t k = 1; k < phases.size(); ++k)
        if (phases[k].on) starts.push_back(phases[k].start);
    ASSERT_GT(starts.size(), 3u);
    for (size_t k = 0; k + 3 < starts.size(); ++k)
        EXPECT_GE(starts[k + 3] - starts[k], 3600 - switchingResolution(GetParam()))
            << "four starts from t = " << starts[k];
}

TEST_P(Korbisan2Day, SetPointFollowsTheHeatingCurve) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    for (size_t i = 0; i < r.rows(); ++i) {
        const double t = r.time[i];
        const double secondOfHour = std::fmod(t, 3600);
        if (secondOfHour == 0) continue;  // either side of an hour boundary may show
        const int hour = static_cast<int>(std::floor(t / 3600)) % 24;
        EXPECT_EQ(r.at("hour", i), hour) << "t = " << t;
        const bool day = hour >= 6 && hour <= 21;
        EXPECT_EQ(r.at("isDay", i), day ? 1 : 0) << "t = " << t;
        const double u = r.at("U", i);
        const double expected =
            u >= 293.15 ? 293.15 : 273.15 + 55 - 0.875 * (u - 273.15 + 20) - 10 * (day ? 0 : 1);
        EXPECT_NEAR(r.at("TSet", i), expected, 1e-9) << "t = " << t << ", U = " << u;
    }
}

TEST_P(Korbisan2Day, GainScheduleRoomMassAndPumpFlows) {
    const DayRun &r = run();
    ASSERT_TRUE(r.ok) << r.failure;
    for (size_t i = 0; i < r.rows(); ++i) {
        const double t = r.time[i];
        if (t != 28800 && t != 64800) {
            EXPECT_EQ(r.at("gain", i), t > 28800 && t < 64800 ? 4000 : 0) << "t = " << t;
        }
        EXPECT_EQ(r.at("roomMass", i), 48.16459779131432) << "t = " << t;
        if (t < 600) continue;   // the pumps' speed filters start at rest
        EXPECT_GT(r.at("sinkFlow", i), 0) << "t = " << t;
        EXPECT_LT(r.at("sinkFlow", i), 0.001608294209738157) << "t = " << t;
        EXPECT_GT(r.at("sourceFlow", i), 0) << "t = " << t;
        EXPECT_LT(r.at("sourceFlow", i), 0.018520506831383704) << "t = " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Korbisan2Day, ::testing::Values("me", "cs", "cs-held"));

// Both interface types switch the heat pump in the same sequence, at the
// same times up to the integrators' event location: Model Exchange rows show
// each switching itself, Co-Simulation rows the first grid time at or after
// it. Model Exchange runs at 1e-6 and 1e-8 place every switching of the day
// within 0.2 s of each other; the two modes differ by up to 2.2 s at either
// tolerance where Co-Simulation holds each outdoor temperature over its 60 s
// step while Model Exchange interpolates it. 5 s bounds that.
class Korbisan2DayModes : public ::testing::TestWithParam<const char *> {};

TEST_P(Korbisan2DayModes, MeAndCsSwitchAlike) {
    const DayRun &me = dayRun("me"), &cs = dayRun(GetParam());
    ASSERT_TRUE(me.ok) << me.failure;
    ASSERT_TRUE(cs.ok) << cs.failure;
    const std::vector<Phase> a = phasesOf(me), b = phasesOf(cs);
    ASSERT_EQ(a.size(), b.size());
    const double bound = 5, grid = 60;
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].on, b[k].on) << "phase " << k;
        EXPECT_GE(b[k].start, std::ceil((a[k].start - bound) / grid) * grid) << "phase " << k << " at " << a[k].start;
        EXPECT_LE(b[k].start, std::ceil((a[k].start + bound) / grid) * grid) << "phase " << k << " at " << a[k].start;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Korbisan2DayModes, ::testing::Values("cs", "cs-held"),
                         [](const auto &info) { return std::string(info.param) == "cs" ? "slopes" : "held"; });

// Given each step's slope, Co-Simulation ramps the outdoor temperature over
// the step as Model Exchange interpolates it: at every grid time both have
// the same temperature, and so the same heating-curve set temperature, which
// reads nothing else that moves (held over the step, it is up to 0.036 K
// behind).
TEST(Korbisan2DayModes, CsWithSlopesSetsTheTemperatureOfMe) {
    const DayRun &me = dayRun("me"), &cs = dayRun("cs");
    ASSERT_TRUE(me.ok) << me.failure;
    ASSERT_TRUE(cs.ok) << cs.failure;
    // Model Exchange writes two rows at an event; the later one holds from
    // the event on, as Co-Simulation's one row does.
    std::map<double, size_t> meRow;
    for (size_t i = 0; i < me.rows(); ++i) meRow[me.time[i]] = i;
    size_t compared = 0;
    for (size_t i = 0; i < cs.rows(); ++i) {
        if (i + 1 < cs.rows() && cs.time[i + 1] == cs.time[i]) continue;
        const auto m = meRow.find(cs.time[i]);
        ASSERT_NE(m, meRow.end()) << "t = " << cs.time[i];
        EXPECT_NEAR(cs.at("U", i), me.at("U", m->second), 1e-9) << "t = " << cs.time[i];
        EXPECT_NEAR(cs.at("TSet", i), me.at("TSet", m->second), 1e-4) << "t = " << cs.time[i];
        ++compared;
    }
    EXPECT_EQ(compared, 1441u);
}

// The slopes reach the unit through fmi2SetRealInputDerivatives, which
// vexsim's trace of the calls shows like every other call it makes.
TEST(Korbisan2DayModes, TheTraceShowsTheSlopesGiven) {
    const std::string out = std::string(WORK_DIR) + "/korbisan2_slopes_trace";
    const std::string command = std::string(VEXSIM_PATH) + " --stop-time 180 --output-interval 60 --log-fmi-calls" +
                                " --input-file " + dataFile("outdoor_temperature_day1_60s.csv") + " --output-file " +
                                out + ".csv " + KORBISAN2_FMU + " 2>" + out + ".log";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out + ".log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("[call] fmi2SetRealInputDerivatives(vr={"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("order={1}, value={"), std::string::npos) << log.str();
}

// The day as the unit simulated it when these files were made (stored in
// tests/korbisan2/data at tolerances 1e-6 and 1e-8, Co-Simulation with the
// input held over each step): faster code must not move it. Each run switches
// the heat pump in the stored sequence, Model Exchange within 2 s of the
// stored times at both tolerances, Co-Simulation on the stored grid row or
// the one beside it (its rows are 60 s apart); the room air at every tenth
// minute stays within 0.01 K of both stored runs of its interface type (the
// two tolerances differ by at most 0.003 K). Co-Simulation given the slopes
// sees the weather as Model Exchange does, and is held to the stored Model
// Exchange runs (within 0.0013 K of them; 0.05 K from the held ones).
struct StoredDay {
    CsvTable switchings, room;
    std::string failure;
    StoredDay() {
        if (readCsv(std::string(KORBISAN2_TEST_DATA) + "/korbisan2_day_switchings.csv", switchings, failure))
            readCsv(std::string(KORBISAN2_TEST_DATA) + "/korbisan2_day_room.csv", room, failure);
    }
};

class Korbisan2StoredDay : public ::testing::TestWithParam<const char *> {};

TEST_P(Korbisan2StoredDay, SwitchesAndHeatsAsStored) {
    const DayRun &r = dayRun(GetParam());
    ASSERT_TRUE(r.ok) << r.failure;
    const StoredDay stored;
    ASSERT_TRUE(stored.failure.empty()) << stored.failure;
    const std::string type = std::string(GetParam()) == "cs-held" ? "cs" : "me";
    const double timeBound = std::string(GetParam()) == "me" ? 2 : 60;
    const std::vector<Phase> phases = phasesOf(r);
    ASSERT_EQ(phases.size(), stored.switchings.rows.size());
    for (const char *tolerance : {"1e-6", "1e-8"}) {
        const int column = stored.switchings.column(type + "_" + tolerance);
        ASSERT_GE(column, 0);
        for (size_t k = 0; k < phases.size(); ++k) {
            const std::vector<double> &row = stored.switchings.rows[k];
            EXPECT_EQ(phases[k].on, row[0] != 0) << "phase " << k;
            EXPECT_NEAR(phases[k].start, row[column], timeBound) << "phase " << k << ", stored at " << tolerance;
        }
        const int roomColumn = stored.room.column(type + "_" + tolerance);
        ASSERT_GE(roomColumn, 0);
        size_t i = 0;
        for (const std::vector<double> &row : stored.room.rows) {
            // The last row at that time (after an event there).
            while (i < r.rows() && r.time[i] < row[0]) ++i;
            while (i + 1 < r.rows() && r.time[i + 1] == row[0]) ++i;
            ASSERT_LT(i, r.rows());
            ASSERT_EQ(r.time[i], row[0]);
            EXPECT_NEAR(r.at("roomT", i), row[roomColumn], 0.01) << "t = " << row[0] << ", stored at " << tolerance;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Korbisan2StoredDay, ::testing::Values("me", "cs", "cs-held"));

}  // namespace
