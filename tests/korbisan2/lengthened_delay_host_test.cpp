// The outdoor temperature's moving average, whose averaging time is a
// tunable parameter: lengthened at 2,000 s into a run over the example
// weather, in both interface types. A lengthening within the history the
// delay line keeps acts at once and exactly: from the set on, the average's
// rate is (u(t) - u(t - aveTime)) / aveTime with the new averaging time,
// which reads input from before the set. One beyond it is refused at the set
// (fmi2Error, naming the parameter and the longest delay the line can still
// give), changes nothing (no value of the call is taken) and the run goes on
// as if the call had not been made.
//
// The host sets the input so that it is the weather file's piecewise linear
// curve exactly: a Co-Simulation host also gives its slope over each
// communication step, which ends on the file's rows; a Model Exchange host
// sets it at every point of its explicit Euler steps, which hit the rows. A
// delay line that records such an input and interpolates linearly between
// its points gives the curve's value to rounding, so the bound on the rate
// is far below the rate itself (which near 2,000 s is a few 1e-5 K/s: a
// bound of 1e-4 K/s could not tell a wrong delay from a right one).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "reference_data.h"

namespace {

const fmi2ValueReference kAveTime = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_aveTime;
const char *const kAveTimeName = "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime";
const fmi2ValueReference kCopAveTime = korbisan2::heatPumpSystem_hPSystemController_calcCOP_movAve_aveTime;
const fmi2ValueReference kAverage = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const fmi2ValueReference kRate = korbisan2::der_heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const fmi2ValueReference kOutdoor = korbisan2::TDryBul;

constexpr double kChangeAt = 2000;
constexpr double kStartAveTime = 300;
constexpr double kCopStartAveTime = 60;
// The communication step, and the spacing of the points the rate is
// compared at: it divides the weather's minute and the time of the change.
constexpr double kGrid = 20;
// The Model Exchange host's Euler step: a binary fraction, so that its
// points hit the grid and the weather's rows exactly.
constexpr double kEuler = 1.0 / 64;
// The rate's bound: rounding of differences of some 261 K over a few
// hundred seconds, with room.
constexpr double kRateBound = 1e-9;

// The example day's outdoor temperature, linear between its rows; before
// the start the value at the start (the input a delay line starts with).
struct Weather {
    CsvTable table;
    int column = -1;

    bool read(std::string &error) {
        if (!readCsv(std::string(WEATHER_DATA_DIR) + "/outdoor_temperature_day1_60s.csv", table, error)) return false;
        column = table.column("TDryBul");
        return column >= 1 && table.rows.size() >= 2;
    }
    // The row interval that holds t (the one that starts at t on a row).
    size_t interval(double t) const {
        const double spacing = table.rows[1][0] - table.rows[0][0];
        return std::min(static_cast<size_t>(std::max(t, 0.0) / spacing), table.rows.size() - 2);
    }
    double slope(double t) const {
        const std::vector<double> &a = table.rows[interval(t)], &b = table.rows[interval(t) + 1];
        return (b[column] - a[column]) / (b[0] - a[0]);
    }
    double at(double t) const {
        const std::vector<double> &a = table.rows[interval(t)];
        return a[column] + (std::max(t, 0.0) - a[0]) * slope(t);
    }
    // The moving average's rate with averaging time d.
    double rate(double t, double d) const { return (at(t) - at(t - d)) / d; }
};

// A host that runs Korbisan2 over the weather; `ok` turns false at the first
// call that does not answer fmi2OK.
struct WeatherHost {
    LoadedUnit u;
    fmi2Type type;
    const Weather &weather;
    bool ok = true;
    double t = 0;
    double euler = kEuler;
    double nextEvent = std::numeric_limits<double>::infinity();
    std::vector<double> x, dx, z, zBefore;

    WeatherHost(fmi2Type type_, const Weather &w) : u("Korbisan2", type_, fmi2False), type(type_), weather(w) {}

    bool call(fmi2Status status) { return ok = ok && status == fmi2OK; }

    bool setInput(double at) {
        const double value = weather.at(at);
        if (!call(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &value))) return false;
        if (type == fmi2ModelExchange) return true;
        const fmi2Integer order = 1;
        const double slope = weather.slope(at);
        return call(u.fmi.fmi2SetRealInputDerivatives(u.c, &kOutdoor, 1, &order, &slope));
    }

    bool eventIteration() {
        fmi2EventInfo info{};
        int passes = 0;
        do {
            if (!call(u.fmi.fmi2NewDiscreteStates(u.c, &info))) return false;
        } while (info.newDiscreteStatesNeeded && ++passes < 100);
        nextEvent = info.nextEventTimeDefined ? info.nextEventTime : std::numeric_limits<double>::infinity();
        return call(u.fmi.fmi2EnterContinuousTimeMode(u.c)) && call(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), z.size()));
    }

    bool start() {
        if (u.c == nullptr) return ok = false;
        x.resize(u.states()), dx.resize(u.states()), z.resize(u.eventIndicators()), zBefore.resize(z.size());
        const double value = weather.at(0);
        call(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &value));
        call(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0));
        call(u.fmi.fmi2EnterInitializationMode(u.c));
        call(u.fmi.fmi2ExitInitializationMode(u.c));
        return type == fmi2CoSimulation ? ok : ok && eventIteration();
    }

    // One explicit Euler step to the next point of the Euler grid, or to an
    // earlier time event; an event the indicators show is handled at the
    // step's end.
    bool eulerStep() {
        const double next = std::fmin((std::floor(t / euler + 1e-9) + 1) * euler, nextEvent);
        if (!call(u.fmi.fmi2GetContinuousStates(u.c, x.data(), x.size())) ||
            !call(u.fmi.fmi2GetDerivatives(u.c, dx.data(), dx.size())))
            return false;
        for (size_t i = 0; i < x.size(); ++i) x[i] += (next - t) * dx[i];
        t = next;
        fmi2Boolean event = fmi2False, terminate = fmi2False;
        if (!call(u.fmi.fmi2SetTime(u.c, t)) || !call(u.fmi.fmi2SetContinuousStates(u.c, x.data(), x.size())) ||
            !setInput(t) || !call(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &event, &terminate)) ||
            !call(u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size())))
            return false;
        event = event || t >= nextEvent;
        for (size_t i = 0; i < z.size(); ++i) event = event || (z[i] > 0) != (zBefore[i] > 0);
        if (!event) {
            zBefore = z;
            return true;
        }
        return call(u.fmi.fmi2EnterEventMode(u.c)) && eventIteration();
    }

    // On to `to` (on the grid); `sample` is called at each point of the grid
    // on the way, `to` included, with the input set there.
    bool advanceTo(double to, const std::function<void(double)> &sample = nullptr) {
        while (ok && t < to) {
            if (type == fmi2CoSimulation) {
                if (!setInput(t) || !call(u.fmi.fmi2DoStep(u.c, t, kGrid, fmi2True))) return false;
                t += kGrid;
                if (!setInput(t)) return false;
            } else {
                const double gridPoint = t + kGrid;
                while (ok && t < gridPoint) eulerStep();
                if (!ok) return false;
            }
            if (sample) sample(t);
        }
        return ok;
    }

    // Sets the values at the present point as a host sets tunable
    // parameters: a Model Exchange host in event mode, which it leaves
    // whatever the answer. No values: the same without the set.
    fmi2Status setParameters(const fmi2ValueReference *vr, const double *values, size_t n) {
        if (type == fmi2ModelExchange) call(u.fmi.fmi2EnterEventMode(u.c));
        const fmi2Status status = n > 0 ? u.fmi.fmi2SetReal(u.c, vr, n, values) : fmi2OK;
        if (type == fmi2ModelExchange) eventIteration();
        return status;
    }

    fmi2FMUstate save() {
        fmi2FMUstate state = nullptr;
        call(u.fmi.fmi2GetFMUstate(u.c, &state));
        return state;
    }
    // Back to the state saved at the change, as it was then.
    bool restore(fmi2FMUstate state) {
        ok = true;
        t = kChangeAt;
        u.host.clear();
        return call(u.fmi.fmi2SetFMUstate(u.c, state)) &&
               (type == fmi2CoSimulation || call(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), z.size())));
    }
};

std::string typeName(fmi2Type type) { return type == fmi2CoSimulation ? "CS" : "ME"; }

// The rate at every point of the grid from `from` to `to` within
// kRateBound of the weather's with averaging time d.
void expectExactRates(WeatherHost &h, double from, double to, double d) {
    h.advanceTo(to, [&](double t) {
        if (t < from) return;
        const double rate = h.u.get(kRate);
        EXPECT_NEAR(rate, h.weather.rate(t, d), kRateBound) << "t = " << t << ", aveTime = " << d;
    });
    ASSERT_TRUE(h.ok) << h.u.host.dump();
}

// One run to the change per interface type, its state saved there; each
// value of the table starts from it.
class LengthenedAverage : public ::testing::TestWithParam<fmi2Type> {
protected:
    Weather weather;
    std::unique_ptr<WeatherHost> host;
    fmi2FMUstate atChange = nullptr;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(weather.read(error)) << error;
        host = std::make_unique<WeatherHost>(GetParam(), weather);
        ASSERT_TRUE(host->start()) << host->u.host.dump();
        // The run before the change gives the rate of its own averaging
        // time: the comparison holds for a line that was never lengthened.
        expectExactRates(*host, kChangeAt - 300, kChangeAt, kStartAveTime);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(host->t, kChangeAt);
        atChange = host->save();
        ASSERT_TRUE(host->ok) << host->u.host.dump();
    }
    void TearDown() override {
        if (host && atChange != nullptr) host->u.fmi.fmi2FreeFMUstate(host->u.c, &atChange);
    }
};

// Within twice the averaging time the line has read so far.
TEST_P(LengthenedAverage, WithinTheKeptHistoryActsAtOnceAndExactly) {
    WeatherHost &h = *host;
    for (double d : {301.0, 400.0, 600.0}) {
        SCOPED_TRACE(typeName(GetParam()) + ", aveTime = " + std::to_string(d));
        ASSERT_TRUE(h.restore(atChange)) << h.u.host.dump();
        ASSERT_EQ(h.setParameters(&kAveTime, &d, 1), fmi2OK)
            << "the line kept less than twice the averaging time read so far:\n" << h.u.host.dump();
        ASSERT_TRUE(h.ok) << h.u.host.dump();
        // The first points read what the line held before the set; the run
        // goes on past one averaging time.
        expectExactRates(h, kChangeAt, kChangeAt + d + 2 * kGrid, d);
    }
}

// Beyond what the line holds: refused at the set, or, where the line holds
// it after all, exact as above.
TEST_P(LengthenedAverage, BeyondTheKeptHistoryIsRefusedAtTheSet) {
    WeatherHost &h = *host;
    // The run from the change without any set: the averages and rates a
    // refused call must leave as they are, to the bit.
    std::vector<double> unchanged;
    ASSERT_TRUE(h.restore(atChange)) << h.u.host.dump();
    h.setParameters(nullptr, nullptr, 0);
    h.advanceTo(kChangeAt + 300, [&](double) {
        for (double v : h.u.get({kAverage, kRate})) unchanged.push_back(v);
    });
    ASSERT_TRUE(h.ok) << h.u.host.dump();

    const std::regex said(std::string("fmi2SetReal: ") + kAveTimeName +
                          " = ([0-9.e+]+) s reaches further back than the ([0-9.e+]+) s its delay line still holds");
    for (double d : {1000.0, 5000.0}) {
        SCOPED_TRACE(typeName(GetParam()) + ", aveTime = " + std::to_string(d));
        ASSERT_TRUE(h.restore(atChange)) << h.u.host.dump();
        // The COP's averaging time first in the same call, shortened (which
        // its line can always give): a refused call takes none of its values.
        const fmi2ValueReference both[] = {kCopAveTime, kAveTime};
        const double values[] = {kCopStartAveTime - 1, d};
        const fmi2Status status = h.setParameters(both, values, 2);
        ASSERT_TRUE(h.ok) << h.u.host.dump();
        if (status == fmi2OK) {
            expectExactRates(h, kChangeAt, kChangeAt + 300, d);
            continue;
        }
        EXPECT_EQ(status, fmi2Error);
        std::smatch m;
        const std::string message = h.u.host.firstContaining(kAveTimeName);
        ASSERT_TRUE(std::regex_search(message, m, said)) << h.u.host.dump();
        EXPECT_EQ(std::stod(m[1]), d);
        // The line holds at least what its reads reached, and not what was
        // asked.
        const double longest = std::stod(m[2]);
        EXPECT_GE(longest, kStartAveTime);
        EXPECT_LT(longest, d);
        EXPECT_EQ(h.u.get(kAveTime), kStartAveTime);
        EXPECT_EQ(h.u.get(kCopAveTime), kCopStartAveTime);
        std::vector<double> after;
        h.advanceTo(kChangeAt + 300, [&](double) {
            for (double v : h.u.get({kAverage, kRate})) after.push_back(v);
        });
        ASSERT_TRUE(h.ok) << h.u.host.dump();
        EXPECT_EQ(after, unchanged);
    }
}

// A Model Exchange host in the middle of an Euler step of 0.05 s sets the
// averaging time in continuous-time mode: it may still evaluate anywhere in
// the step, back to its start. The longest value the refusal of a longer one
// names, and one a little shorter, are read there (the rate is the
// weather's with the new averaging time), and the run goes on; one a little
// longer is refused.
TEST(LengthenedInAStep, AcceptedValuesReadFromTheStepsStart) {
    Weather weather;
    std::string error;
    ASSERT_TRUE(weather.read(error)) << error;
    WeatherHost h(fmi2ModelExchange, weather);
    h.euler = 0.05;
    ASSERT_TRUE(h.start()) << h.u.host.dump();
    ASSERT_TRUE(h.advanceTo(800)) << h.u.host.dump();
    const double stepStart = h.t, inStep = stepStart + 0.04;
    ASSERT_EQ(h.u.fmi.fmi2SetTime(h.u.c, inStep), fmi2OK);
    const auto set = [&](double d) { return h.u.fmi.fmi2SetReal(h.u.c, &kAveTime, 1, &d); };

    ASSERT_EQ(set(5000), fmi2Error);
    const std::regex said("than the ([0-9.e+]+) s its delay line still holds");
    std::smatch m;
    const std::string message = h.u.host.firstContaining(kAveTimeName);
    ASSERT_TRUE(std::regex_search(message, m, said)) << h.u.host.dump();
    const double longest = std::stod(m[1]);
    // The line holds twice the 300 s read so far, from the step's start.
    EXPECT_GE(longest, 2 * kStartAveTime);
    EXPECT_LT(longest, 2 * kStartAveTime + 1);
    EXPECT_EQ(set(longest + 0.01), fmi2Error) << h.u.host.dump();
    for (double d : {longest, longest - 0.01}) {
        SCOPED_TRACE("aveTime = " + std::to_string(d));
        h.u.host.clear();
        ASSERT_EQ(set(d), fmi2OK) << h.u.host.dump();
        std::vector<double> dx(h.x.size());
        for (double at : {inStep, stepStart + 0.02, stepStart}) {
            ASSERT_EQ(h.u.fmi.fmi2SetTime(h.u.c, at), fmi2OK);
            EXPECT_EQ(h.u.fmi.fmi2GetDerivatives(h.u.c, dx.data(), dx.size()), fmi2OK) << at << h.u.host.dump();
        }
        // At the step's start the input set there is the weather's.
        EXPECT_NEAR(h.u.get(kRate), weather.rate(stepStart, d), kRateBound);
    }
    EXPECT_TRUE(h.advanceTo(820)) << h.u.host.dump();
}

// Both averaging times set in short Co-Simulation runs at a constant
// outdoor temperature: a value is refused only when the line no longer holds
// what it would read. Before the run, and while a line still holds its start
// value, any length is taken (a read before the start gives that value); a
// shortening always is.
struct SetCase {
    const char *name;
    double at;   // the time of the set; negative: in initialisation mode
    fmi2ValueReference parameter;
    const char *parameterName;
    double value;
    bool refused;
};

void PrintTo(const SetCase &k, std::ostream *os) { *os << k.name; }

class AveragingTimeSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(AveragingTimeSet, IsRefusedOnlyBeyondWhatTheLineHolds) {
    const SetCase &k = GetParam();
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const double outdoor = 270;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &outdoor), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    const double before = u.get(k.parameter);
    auto set = [&] { return u.fmi.fmi2SetReal(u.c, &k.parameter, 1, &k.value); };
    if (k.at < 0) {
        ASSERT_EQ(set(), fmi2OK) << u.host.dump();
    }
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    double t = 0;
    for (; t < k.at; t += 100) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, 100, fmi2True), fmi2OK) << u.host.dump();
    if (k.at >= 0) {
        const fmi2Status status = set();
        if (k.refused) {
            EXPECT_EQ(status, fmi2Error);
            const std::string said = "fmi2SetReal: " + std::string(k.parameterName) + " = " + std::to_string(int(k.value)) +
                                     " s reaches further back than the ";
            EXPECT_TRUE(u.host.containsAll(fmi2Error, {said, " s its delay line still holds"})) << u.host.dump();
            EXPECT_EQ(u.get(k.parameter), before);
        } else {
            EXPECT_EQ(status, fmi2OK) << u.host.dump();
        }
    }
    if (!k.refused) {
        EXPECT_EQ(u.get(k.parameter), k.value);
    }
    // The run goes on either way, past the averaging times.
    for (int i = 0; i < 3; ++i, t += 100) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, 100, fmi2True), fmi2OK) << u.host.dump();
}

const char *const kCopAveTimeName = "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime";

INSTANTIATE_TEST_SUITE_P(
    Korbisan2, AveragingTimeSet,
    ::testing::Values(SetCase{"in_initialisation", -1, kAveTime, kAveTimeName, 5000, false},
                      SetCase{"while_the_start_value_is_held", 100, kAveTime, kAveTimeName, 5000, false},
                      SetCase{"far_before_the_start", 100, kAveTime, kAveTimeName, 5e7, false},
                      SetCase{"beyond_the_history", 1500, kAveTime, kAveTimeName, 5000, true},
                      SetCase{"shortened", 1500, kAveTime, kAveTimeName, 200, false},
                      SetCase{"cop_beyond_the_history", 1500, kCopAveTime, kCopAveTimeName, 10000, true}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Korbisan2, LengthenedAverage, ::testing::Values(fmi2CoSimulation, fmi2ModelExchange),
                         [](const auto &info) { return typeName(info.param); });

}  // namespace
