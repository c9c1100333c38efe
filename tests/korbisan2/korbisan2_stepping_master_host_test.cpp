// A Co-Simulation master as many scripted hosts are written: it sets nothing
// before or during the initialisation, and before every step it sets the
// outdoor temperature to the weather's value at the step's start
// (interpolated between the file's rows), then steps. Each set is a jump of
// the input at a communication point, which the delay line behind the 300 s
// moving average keeps as two points, the first one from the start value
// (273.15 K) to the weather's 260.95 K among them; at steps of a few
// milliseconds the line holds far more points than it can keep unthinned.
// The average must be that of a master stepping every second over the same
// weather, up to what holding the input over a second or over a millisecond
// changes (a few 1e-5 K for this weather).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

const fmi2ValueReference kAverage = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
constexpr double kOutdoorAverageTime = 300;

// The example day's outdoor temperatures (a row a minute), linearly
// interpolated between the rows.
struct Weather {
    std::vector<double> times, values;

    bool read(const std::string &path) {
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) return false;   // the header
        while (std::getline(in, line)) {
            std::istringstream row(line);
            double t = 0, value = 0;
            char comma = 0;
            if (!(row >> t >> comma >> value) || comma != ',') return false;
            times.push_back(t);
            values.push_back(value);
        }
        return times.size() > 1;
    }
    double at(double t) const {
        size_t i = 1;
        while (i + 1 < times.size() && times[i] < t) ++i;
        const double w = (t - times[i - 1]) / (times[i] - times[i - 1]);
        return values[i - 1] + w * (values[i] - values[i - 1]);
    }
};

struct MasterRun {
    double startValue = 0;          // the outdoor temperature before the first set
    std::vector<double> averages;   // at every whole second from the start
};

// The run of a master stepping by `step` (a whole fraction of a second) up to
// `span`, each communication point computed from the step's number, as such
// masters do.
MasterRun runMaster(const Weather &weather, double step, double span) {
    MasterRun run;
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    EXPECT_NE(u.c, nullptr);
    if (u.c == nullptr) return run;
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-9, 0, fmi2False, 0), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    run.startValue = u.get(outdoor);
    run.averages.push_back(u.get(kAverage));
    const long perSecond = std::lround(1 / step);
    const long steps = std::lround(span / step);
    for (long i = 0; i < steps; ++i) {
        const double t = i * step;
        const double outside = weather.at(t);
        if (u.fmi.fmi2SetReal(u.c, &outdoor, 1, &outside) != fmi2OK ||
            u.fmi.fmi2DoStep(u.c, t, step, fmi2True) != fmi2OK) {
            ADD_FAILURE() << "step at t = " << t << " not taken\n" << u.host.dump();
            return run;
        }
        if ((i + 1) % perSecond == 0) run.averages.push_back(u.get(kAverage));
    }
    return run;
}

struct MasterCase {
    const char *name;
    double step;
    double span;
};

void PrintTo(const MasterCase &k, std::ostream *os) { *os << k.name; }

class InputSetAtEveryStep : public ::testing::TestWithParam<MasterCase> {};

// The span reaches past the averaging time, so that the average reads the
// points the line recorded when it was already full (it fills within the
// first 100 s at 5 ms steps, 20 s at 1 ms), the two points of the first set
// among them. A delay line that thinned its older part gave averages 2.64 K
// below the second-stepping master's at 400 s at 5 ms steps, 0.78 K at 320 s
// at 1 ms (and 0.079 K at 8 ms, 0.036 K at 10 ms, 1.5e-3 K at 20 ms). The
// tolerance is 1e-9: a master that sets the input at every step restarts
// CVODE at every step, and at 1e-8 the 320,000 restarts of the 1 ms master
// alone move the average by 1.5e-4 K.
TEST_P(InputSetAtEveryStep, AveragesAsAMasterSteppingEverySecond) {
    const MasterCase &k = GetParam();
    Weather weather;
    ASSERT_TRUE(weather.read(std::string(WEATHER_DATA_DIR) + "/outdoor_temperature_day1_60s.csv"));
    const MasterRun seconds = runMaster(weather, 1, k.span);
    ASSERT_FALSE(HasFailure());
    const MasterRun fine = runMaster(weather, k.step, k.span);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(seconds.averages.size(), std::size_t(std::lround(k.span)) + 1);
    ASSERT_EQ(fine.averages.size(), seconds.averages.size());

    // The second-stepping master's average is that of the input it held over
    // each second (the start value before the start), which its delay line
    // holds unthinned: the reference is right.
    const double window = kOutdoorAverageTime;
    for (long t = 1; t < long(seconds.averages.size()); ++t) {
        double sum = (window - std::min<double>(t, window)) * seconds.startValue;
        for (long s = std::max<long>(0, t - long(window)); s < t; ++s) sum += weather.at(s);
        ASSERT_NEAR(seconds.averages[t], sum / window, 1e-4) << "t = " << t;
    }
    double worst = 0;
    size_t worstAt = 0;
    for (size_t s = 0; s < seconds.averages.size(); ++s) {
        const double d = std::fabs(fine.averages[s] - seconds.averages[s]);
        if (!(d <= worst)) {
            worst = d;
            worstAt = s;
        }
    }
    EXPECT_LE(worst, 1e-4) << "at t = " << worstAt << " s: " << fine.averages[worstAt] << " K against "
                           << seconds.averages[worstAt] << " K";
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, InputSetAtEveryStep,
                         ::testing::Values(MasterCase{"every_5ms", 0.005, 400}, MasterCase{"every_1ms", 0.001, 320}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
