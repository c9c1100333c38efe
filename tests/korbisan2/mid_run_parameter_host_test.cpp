// Every tunable parameter of both units set in the middle of a run, in
// Co-Simulation and in Model Exchange.
//
// The image of a run saved a few steps after the change restores into a new
// instance and into an instance after fmi2Reset, and each runs on bit for bit
// as the state restored in the instance that saved it.
//
// The change acts from the moment it is set. What a change must do depends
// on what the parameter defines, so two rules:
//  - A parameter that defines a signal of time alone (Korbisan2's heat-gain
//    table timTab, Vantrel's valve ramp) is held to that definition: after
//    the change the signal is, at every point of the run, what the
//    definition with the new value gives there, whether that changes it at
//    once or at a later time, and a Model Exchange host is told the
//    definition's next event as the next event time. A change kept back
//    until an event the run had planned before it shows as a point where
//    the signal is still the old definition's.
//  - Every other parameter enters the model's equations, their relations or
//    the events they plan, so wherever it acts at all it acts on the first
//    evaluation after the change. The run is compared with its twin, which
//    makes the same change and undoes it in the same call (the unit sees a
//    parameter change at the same moment, and whatever that sets off, but
//    runs on with the old value): where the two part, they part at the
//    first point, in Model Exchange the evaluation right after the change's
//    event iteration (every Real, the derivatives, the event indicators and
//    the next event time), in Co-Simulation the end of the first step. A
//    parameter that parts from its twin only later acts late. A parameter
//    whose mid-run change parts nothing over the window is ignored there
//    unless the same change made right after the initialisation parts
//    nothing over the same stretch of the run either (then the run does not
//    depend on it at this point: a branch not taken, a factor multiplied by
//    0, a value only checked). Parameters whose effect comes later for a
//    reason of the model are listed, with it, in kActsAtEvents.
// A value the unit refuses (the setter, or the evaluation after the change
// fails) is replaced by the next candidate; a parameter that takes none of
// them names the values and what the unit said.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "described_parameters.h"
#include "heat_gain_table.h"
#include "honest_runs.h"
#include "image_arrays.h"

namespace {

// ---- the runs -----------------------------------------------------------------------------------

// A run of the unit from t0 in steps of h: `before` steps to the change,
// `after` steps after it; the image is saved `saveAfter` steps after the
// change and each restore runs `onAfterImage` steps. Korbisan2's change
// falls where the heat pump runs (it runs from the start, at 0 s for some
// 300 s, at 29,997 s, with the heat gain on, for less than 30 s): in
// Co-Simulation in the heat-gain table's first row (0 W), in Model Exchange
// in its second (4,000 W from 28,800 s). A change of the table falls in its
// second row in both: a Co-Simulation step reads the table's value at its
// end from the object, so only a row still held there past its new end
// shows at the communication points. Vantrel's change falls within the pump's speed ramp (0.4 s to
// 0.5 s) and the window covers the valve ramp (0.9 s to 1 s).
struct Pace {
    double t0, h;
    int before, after, saveAfter, onAfterImage;
    double changeAt() const { return t0 + before * h; }
};

bool isTableParameter(const DescribedParameter &p);

Pace paceOf(const DescribedParameter &p, fmi2Type type) {
    if (p.unit == "Vantrel") return type == fmi2CoSimulation ? Pace{0, 0.15, 3, 7, 2, 3} : Pace{0.3, 0.01, 15, 60, 5, 10};
    if (type == fmi2ModelExchange) return {29997, 0.1, 30, 30, 5, 10};
    return isTableParameter(p) ? Pace{29700, 60, 5, 5, 2, 3} : Pace{0, 60, 1, 5, 2, 3};
}

// A point of a run: its time, then every observed value; in Model Exchange
// also the derivatives, the event indicators and the next event time the
// host knows (-1 for none).
using Point = std::vector<double>;

struct Run {
    bool ok = true;
    std::vector<Point> points;
    double nextEvent = -1;   // the host's next event time where the run stands
};

// One instance and the host's side of its run.
class Host {
public:
    Host(const std::string &unit, fmi2Type type) : u(unit, type, fmi2False), type(type) {
        observed = observedOf(unit);
        nx = u.states();
        nz = type == fmi2ModelExchange ? u.eventIndicators() : 0;
    }
    LoadedUnit u;
    fmi2Type type;
    std::vector<fmi2ValueReference> observed;
    size_t nx = 0, nz = 0;

    bool ok(fmi2Status s) { return s == fmi2OK; }

    // The event iteration to its end and continuous-time mode; the next
    // event time it names into `run`.
    bool iterate(Run &run) {
        fmi2EventInfo info{};
        int passes = 0;
        do {
            if (!ok(u.fmi.fmi2NewDiscreteStates(u.c, &info))) return false;
        } while (info.newDiscreteStatesNeeded && !info.terminateSimulation && ++passes < 100);
        run.nextEvent = info.nextEventTimeDefined ? info.nextEventTime : -1;
        return !info.terminateSimulation && ok(u.fmi.fmi2EnterContinuousTimeMode(u.c));
    }

    bool initialise(double t0, Run &run) {
        return ok(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, t0, fmi2False, 0)) &&
               ok(u.fmi.fmi2EnterInitializationMode(u.c)) && ok(u.fmi.fmi2ExitInitializationMode(u.c)) &&
               (type == fmi2CoSimulation || iterate(run));
    }

    // The point at t; false where a getter does not answer fmi2OK.
    bool sample(double t, Run &run) {
        Point p{t};
        std::vector<double> values(observed.size());
        if (!ok(u.fmi.fmi2GetReal(u.c, observed.data(), observed.size(), values.data()))) return false;
        p.insert(p.end(), values.begin(), values.end());
        if (type == fmi2ModelExchange) {
            std::vector<double> dx(nx), z(nz);
            if (!ok(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx)) ||
                !ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz)))
                return false;
            p.insert(p.end(), dx.begin(), dx.end());
            p.insert(p.end(), z.begin(), z.end());
            p.push_back(run.nextEvent);
        }
        run.points.push_back(p);
        return true;
    }

    // `steps` steps of h from t0 on the grid t0 + k h. Co-Simulation: one
    // fmi2DoStep each. Model Exchange: explicit Euler (short enough for the
    // heat-pump system's fast states), stopping at the next event time
    // where it comes before the grid's next point, with an event iteration
    // at a time event, where the unit asks for one or an indicator changes
    // sign. A point after every step.
    void advance(double t0, double h, int steps, Run &run) {
        std::vector<double> x(nx), dx(nx), z(nz), zBefore(nz);
        if (type == fmi2ModelExchange && !(run.ok = ok(u.fmi.fmi2GetEventIndicators(u.c, zBefore.data(), nz))))
            return;
        double t = t0;
        for (int k = 0; k < steps; ++k) {
            const double grid = t0 + (k + 1) * h;
            while (run.ok && t < grid) {
                double next = grid;
                bool timeEvent = false;
                if (type == fmi2ModelExchange && run.nextEvent > t && run.nextEvent <= grid + 1e-9 * h)
                    next = run.nextEvent, timeEvent = true;
                if (type == fmi2CoSimulation) {
                    run.ok = ok(u.fmi.fmi2DoStep(u.c, t, next - t, fmi2True));
                } else {
                    fmi2Boolean event = fmi2False, terminate = fmi2False;
                    run.ok = ok(u.fmi.fmi2GetContinuousStates(u.c, x.data(), nx)) &&
                             ok(u.fmi.fmi2GetDerivatives(u.c, dx.data(), nx));
                    for (size_t i = 0; run.ok && i < nx; ++i) x[i] += (next - t) * dx[i];
                    run.ok = run.ok && ok(u.fmi.fmi2SetTime(u.c, next)) &&
                             ok(u.fmi.fmi2SetContinuousStates(u.c, x.data(), nx)) &&
                             ok(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &event, &terminate)) &&
                             ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz));
                    for (size_t i = 0; i < nz; ++i) event = event || (z[i] > 0) != (zBefore[i] > 0);
                    if (run.ok && (event || timeEvent))
                        run.ok = ok(u.fmi.fmi2EnterEventMode(u.c)) && iterate(run) &&
                                 ok(u.fmi.fmi2GetEventIndicators(u.c, z.data(), nz));
                    zBefore = z;
                }
                t = next;
                run.ok = run.ok && sample(t, run);
            }
            if (!run.ok) return;
        }
    }

    // The parameter set mid-run as a host sets a tunable one: between steps
    // in Co-Simulation, in event mode in Model Exchange, followed by the
    // event iteration. Then, in Model Exchange, the point at `t`.
    bool change(const DescribedParameter &p, double value, bool twin, double t, Run &run) {
        if (type == fmi2CoSimulation) return ok(setParameter(u, p, value, twin));
        if (!ok(u.fmi.fmi2EnterEventMode(u.c))) return false;
        if (!ok(setParameter(u, p, value, twin))) return false;
        return iterate(run) && sample(t, run);
    }

    fmi2FMUstate save() {
        fmi2FMUstate s = nullptr;
        EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &s), fmi2OK) << u.host.dump();
        return s;
    }
    void restore(fmi2FMUstate s) { ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, s), fmi2OK) << u.host.dump(); }
    bool restoreImage(const Bytes &image) {
        fmi2FMUstate loaded = nullptr;
        const bool done = ok(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), image.size(), &loaded)) &&
                          ok(u.fmi.fmi2SetFMUstate(u.c, loaded));
        EXPECT_TRUE(done) << u.host.dump();
        if (loaded != nullptr) {
            EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &loaded), fmi2OK);
        }
        return done;
    }
    void release(fmi2FMUstate &s) {
        if (s != nullptr) {
            EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &s), fmi2OK);
        }
    }
};

// Bit for bit, NaN included; the first difference named.
std::string firstDifference(const Run &a, const Run &b) {
    if (a.ok != b.ok) return a.ok ? "the second run fails" : "the first run fails";
    if (a.points.size() != b.points.size())
        return std::to_string(a.points.size()) + " points against " + std::to_string(b.points.size());
    for (size_t k = 0; k < a.points.size(); ++k) {
        if (a.points[k].size() != b.points[k].size()) return "points of other sizes";
        for (size_t i = 0; i < a.points[k].size(); ++i)
            if (std::memcmp(&a.points[k][i], &b.points[k][i], sizeof(double)) != 0) {
                std::ostringstream s;
                s.precision(17);
                s << "at t = " << a.points[k][0] << ", value " << i << ": " << a.points[k][i] << " against "
                  << b.points[k][i];
                return s.str();
            }
    }
    return "";
}

// The first point at which two runs part: their index, or -1 where they do
// not part (a run that fails parts where it fails).
long partingPoint(const Run &a, const Run &b) {
    const size_t n = std::min(a.points.size(), b.points.size());
    for (size_t k = 0; k < n; ++k)
        if (a.points[k].size() != b.points[k].size() ||
            std::memcmp(a.points[k].data(), b.points[k].data(), a.points[k].size() * sizeof(double)) != 0)
            return static_cast<long>(k);
    if (a.points.size() != b.points.size() || a.ok != b.ok) return static_cast<long>(n);
    return -1;
}

// ---- signals of time alone ------------------------------------------------------------------------

// Vantrel's valve ramp: offset, then from its start time up by height over
// its duration. Its output is W[88].
struct ValveRamp {
    double height = 0.5, duration = 0.1, offset = 0.5, startTime = 0.9;
    double at(double t) const {
        if (t < startTime) return offset;
        if (t < startTime + duration) return offset + (t - startTime) * height / duration;
        return offset + height;
    }
    double nextEvent(double from) const {
        if (startTime > from) return startTime;
        return startTime + duration > from ? startTime + duration : INFINITY;
    }
};

// A signal a parameter defines: its output's place among a point's values,
// and the signal with the parameter at `value`, at t and its next event
// after t. Empty where the parameter defines no signal of time alone.
struct Signal {
    size_t index = 0;
    std::function<double(double)> at;
    std::function<double(double)> nextEvent;
    explicit operator bool() const { return static_cast<bool>(at); }
};

const std::map<std::string, int> kTableParameters = {
    {"timTab.table[1,1]", 0}, {"timTab.table[1,2]", 1}, {"timTab.table[2,1]", 2}, {"timTab.table[2,2]", 3},
    {"timTab.table[3,1]", 4}, {"timTab.table[3,2]", 5}, {"timTab.startTime", 6}};
const std::map<std::string, int> kRampParameters = {
    {"valveRamp.height", 0}, {"valveRamp.duration", 1}, {"valveRamp.offset", 2}, {"valveRamp.startTime", 3}};

bool isTableParameter(const DescribedParameter &p) {
    return p.unit == "Korbisan2" && kTableParameters.count(p.name) != 0;
}

// The place of auxiliary i among a point's values (after the time).
size_t auxiliaryPlace(const std::string &unit, size_t i) {
    const UnitSizes n = sizesOf(unit);
    return 1 + n.nX + n.nY + i;
}

Signal signalOf(const DescribedParameter &p, double value) {
    Signal s;
    if (p.unit == "Korbisan2" && kTableParameters.count(p.name)) {
        HeatGainTable t;
        const int which = kTableParameters.at(p.name);
        if (which == 6) t.startTime = value;
        else if (which % 2 == 0) t.time[which / 2] = value;
        else t.gain[which / 2] = value;
        s.index = auxiliaryPlace(p.unit, 65);
        s.at = [t](double x) { return t.at(x); };
        s.nextEvent = [t](double x) { return t.nextEvent(x); };
    } else if (p.unit == "Vantrel" && kRampParameters.count(p.name)) {
        ValveRamp r;
        const int which = kRampParameters.at(p.name);
        (which == 0 ? r.height : which == 1 ? r.duration : which == 2 ? r.offset : r.startTime) = value;
        s.index = auxiliaryPlace(p.unit, 88);
        s.at = [r](double x) { return r.at(x); };
        s.nextEvent = [r](double x) { return r.nextEvent(x); };
    }
    return s;
}

// The values tried, in order. A signal's times are moved into the window
// (to two or three steps after the change), so that the change acts there
// as the definition says. The table in its first row: the second row's
// start moved from 28,800 s to two steps on, the start time moved so that
// the second row begins there (the end of the period cannot come before the
// second row's start). In its second row: the present row's start moved
// past the present, its end moved before the planned one, the start time
// past the present. The valve ramp's start moved before its planned one. Other values: 1.5 v + 1, then v / 2, v - 1 and v + 1 % where
// the unit refuses it (a point of a curve whose abscissae must ascend takes
// only a small move); a Boolean the other value.
std::vector<double> candidatesOf(const DescribedParameter &p, const Pace &pace) {
    const double T = pace.changeAt(), h = pace.h;
    if (p.unit == "Korbisan2") {
        const bool secondRow = T >= 28800;
        if (p.name == "timTab.table[2,1]") return {T + 2 * h};
        if (p.name == "timTab.startTime") return {secondRow ? T + 2 * h : T + 2 * h - 28800};
        if (p.name == "timTab.table[3,1]" && secondRow) return {T + 3 * h};
    }
    if (p.unit == "Vantrel" && p.name == "valveRamp.startTime") return {T + 4 * h};
    if (p.type == "Boolean") return {p.start == "true" ? 0.0 : 1.0};
    const double v = std::stod(p.start);
    return {1.5 * v + 1, v / 2, v - 1, v + 0.01 * std::fabs(v)};
}

// Parameters whose mid-run change acts first at a later event, for a reason
// of the model (name: the reason).
const std::map<std::string, std::string> kActsAtEvents = {};

// ---- the walk -------------------------------------------------------------------------------------

// Whether the unit refuses the value set in initialisation mode: the setter
// or the initialisation fails.
bool refusedInInitialisation(const DescribedParameter &p, double value, double t0) {
    LoadedUnit u(p.unit, fmi2CoSimulation, fmi2False);
    if (u.c == nullptr) return false;
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2False, 0, t0, fmi2False, 0), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    return setParameter(u, p, value) != fmi2OK || u.fmi.fmi2ExitInitializationMode(u.c) != fmi2OK;
}

std::string typeName(fmi2Type type) { return type == fmi2CoSimulation ? "Co-Simulation" : "Model Exchange"; }

void walk(const DescribedParameter &p, fmi2Type type) {
    SCOPED_TRACE(typeName(type));
    const Pace pace = paceOf(p, type);
    const double T = pace.changeAt();
    Host host(p.unit, type);
    ASSERT_NE(host.u.c, nullptr);
    Run base;
    ASSERT_TRUE(host.initialise(pace.t0, base)) << host.u.host.dump();
    fmi2FMUstate atStart = host.save();
    const double nextEventAtStart = base.nextEvent;
    host.advance(pace.t0, pace.h, pace.before, base);
    ASSERT_TRUE(base.ok) << host.u.host.dump();
    fmi2FMUstate atChange = host.save();

    // The changed run; a value the unit refuses, or with which the run
    // fails, gives way to the next.
    std::string refusals;
    double value = NAN;
    Run changed;
    const std::vector<double> candidates = candidatesOf(p, pace);
    for (double candidate : candidates) {
        host.restore(atChange);
        host.u.host.clear();
        changed = Run{};
        changed.nextEvent = base.nextEvent;
        if (host.change(p, candidate, false, T, changed)) {
            host.advance(T, pace.h, pace.after, changed);
            if (changed.ok) {
                value = candidate;
                break;
            }
        }
        refusals += "  " + std::to_string(candidate) + ": " + host.u.host.dump() + "\n";
    }
    if (std::isnan(value)) {
        // A value the model cannot take at all (a mass fraction other than
        // 1) is refused alike in initialisation mode.
        for (double candidate : candidates)
            EXPECT_TRUE(refusedInInitialisation(p, candidate, pace.t0))
                << p.name << " = " << candidate << " is refused mid-run only:\n" << refusals;
        host.release(atStart), host.release(atChange);
        return;
    }
    // The run from the change: save its state after saveAfter steps, then on.
    host.restore(atChange);
    changed = Run{};
    changed.nextEvent = base.nextEvent;
    ASSERT_TRUE(host.change(p, value, false, T, changed)) << host.u.host.dump();
    host.advance(T, pace.h, pace.saveAfter, changed);
    ASSERT_TRUE(changed.ok) << host.u.host.dump();
    const double savedAt = T + pace.saveAfter * pace.h;
    fmi2FMUstate saved = host.save();
    const Bytes image = serializeState(host.u.fmi, host.u.c, saved);
    const double nextEventAtSave = changed.nextEvent;
    host.advance(savedAt, pace.h, pace.after - pace.saveAfter, changed);

    // (a) The image restores into a new instance and into one after
    // fmi2Reset, and each runs on as the state restored where it was saved.
    {
        Run same, fresh, reset;
        same.nextEvent = fresh.nextEvent = reset.nextEvent = nextEventAtSave;
        host.restore(saved);
        host.advance(savedAt, pace.h, pace.onAfterImage, same);
        EXPECT_TRUE(same.ok) << host.u.host.dump();
        Host other(p.unit, type);
        ASSERT_NE(other.u.c, nullptr);
        if (other.restoreImage(image)) other.advance(savedAt, pace.h, pace.onAfterImage, fresh);
        EXPECT_EQ(firstDifference(same, fresh), "") << "the image in a new instance against the state";
        ASSERT_EQ(other.u.fmi.fmi2Reset(other.u.c), fmi2OK) << other.u.host.dump();
        if (other.restoreImage(image)) other.advance(savedAt, pace.h, pace.onAfterImage, reset);
        EXPECT_EQ(firstDifference(same, reset), "") << "the image after fmi2Reset against the state";
    }
    host.release(saved);

    // (b) The change acts from the moment it is set.
    const Signal signal = signalOf(p, value);
    if (signal) {
        std::string wrong;
        int compared = 0;
        for (const Point &point : changed.points) {
            const double t = point[0];
            // At an event's time the model may take the event as reached
            // within its time-event tolerance: not compared there.
            const double previous = signal.nextEvent(t - 1e-6);
            if (std::fabs(previous - t) < 1e-6 && previous != t) continue;
            ++compared;
            if (point[signal.index] != signal.at(t))
                wrong += "  t = " + std::to_string(t) + ": " + std::to_string(point[signal.index]) +
                         ", the definition " + std::to_string(signal.at(t)) + "\n";
        }
        EXPECT_EQ(wrong, "") << p.name << " = " << value << " set at " << T;
        EXPECT_GT(compared, pace.after / 2);
        if (type == fmi2ModelExchange) {
            // The host is told a next event no later than the definition's
            // (the model's other time events may come first).
            const double next = signal.nextEvent(T);
            const double told = changed.points.front().back();
            if (std::isfinite(next)) {
                EXPECT_TRUE(told > T && told <= next) << "the next event time after the change: " << told
                                                      << ", the definition's " << next;
            }
        }
        host.release(atStart), host.release(atChange);
        return;
    }
    // The twin, in the same steps as the changed run.
    Run twin;
    twin.nextEvent = base.nextEvent;
    host.restore(atChange);
    ASSERT_TRUE(host.change(p, value, true, T, twin)) << host.u.host.dump();
    host.advance(T, pace.h, pace.saveAfter, twin);
    host.advance(savedAt, pace.h, pace.after - pace.saveAfter, twin);
    const long parting = partingPoint(changed, twin);
    if (parting > 0 && !kActsAtEvents.count(p.unit + " " + p.name))
        ADD_FAILURE() << p.name << " = " << value << " set at " << T << " acts late: the run parts from its twin at t = "
                      << changed.points[std::min<size_t>(parting, changed.points.size() - 1)][0] << " ("
                      << firstDifference(changed, twin) << ")";
    if (parting < 0) {
        // Moves nothing here: then the same change right after the
        // initialisation moves nothing over the same stretch either.
        Run early, earlyTwin;
        for (auto [run, twinned] : {std::pair<Run *, bool>{&early, false}, {&earlyTwin, true}}) {
            host.restore(atStart);
            run->nextEvent = nextEventAtStart;
            ASSERT_TRUE(host.change(p, value, twinned, pace.t0, *run)) << host.u.host.dump();
            host.advance(pace.t0, pace.h, pace.before + pace.after, *run);
        }
        EXPECT_EQ(partingPoint(early, earlyTwin), -1)
            << p.name << " = " << value << " set at " << T << " moves nothing, set at " << pace.t0
            << " it moves the run: " << firstDifference(early, earlyTwin);
    }
    host.release(atStart), host.release(atChange);
}

// The walk runs in groups of parameters of one unit, each group one test
// (a test program's start and the unit's loading cost more than a
// parameter's runs); every message names the parameter.
struct ParameterGroup {
    std::string name;
    std::vector<DescribedParameter> members;
};

void PrintTo(const ParameterGroup &g, std::ostream *os) { *os << g.name; }

constexpr size_t kGroupSize = 20;

std::vector<ParameterGroup> groupsOf(const std::vector<DescribedParameter> &all) {
    std::vector<ParameterGroup> groups;
    for (const DescribedParameter &p : all) {
        if (groups.empty() || groups.back().members.size() == kGroupSize || groups.back().members[0].unit != p.unit)
            groups.push_back({parameterTestName(p), {}});
        groups.back().members.push_back(p);
    }
    for (ParameterGroup &g : groups)
        g.name += "_to_" + std::regex_replace(g.members.back().name, std::regex("[^A-Za-z0-9]"), "_");
    return groups;
}

class MidRunParameterWalk : public ::testing::TestWithParam<ParameterGroup> {};

TEST_P(MidRunParameterWalk, ImageRestoresAndTheChangeActsAtOnce) {
    for (const DescribedParameter &p : GetParam().members) {
        SCOPED_TRACE(p.unit + " " + p.name);
        for (const fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) walk(p, type);
    }
}

INSTANTIATE_TEST_SUITE_P(Described, MidRunParameterWalk,
                         ::testing::ValuesIn(groupsOf(describedParametersOfBothUnits("tunable"))),
                         [](const auto &info) { return info.param.name; });

}  // namespace
