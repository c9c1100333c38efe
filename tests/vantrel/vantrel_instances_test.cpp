// Several instances in one process, and instances on two threads, give the
// results of a single run; the trajectory lies near the reference results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "model_units.h"
#include "vantrel_host.h"

namespace {

const double kStop = 2.0;
const double kStep = 1e-3;

Trajectory singleRun() {
    Instance instance(fmi2ModelExchange, false, "single");
    EXPECT_EQ(instance.initialize(kStop), fmi2OK) << instance.log().dump();
    return simulateModelExchange(instance, kStop, kStep, 5);
}

const Trajectory &reference() {
    static Trajectory t = singleRun();
    return t;
}

void expectIdentical(const Trajectory &a, const Trajectory &b, const char *what) {
    ASSERT_EQ(a.time.size(), b.time.size()) << what;
    EXPECT_EQ(a.events, b.events) << what;
    for (size_t i = 0; i < a.time.size(); i++) {
        ASSERT_EQ(a.time[i], b.time[i]) << what << " sample " << i;
        ASSERT_EQ(a.states[i], b.states[i]) << what << " t = " << a.time[i];
        ASSERT_EQ(a.outputs[i], b.outputs[i]) << what << " t = " << a.time[i];
    }
}

TEST(VantrelInstances, TwoInstancesSteppedInTurnMatchASingleRun) {
    const Trajectory &single = reference();
    Instance first(fmi2ModelExchange, false, "first");
    Instance second(fmi2ModelExchange, true, "second");
    ASSERT_EQ(first.initialize(kStop), fmi2OK);
    ASSERT_EQ(second.initialize(kStop), fmi2OK);
    MeSimulation a(first, kStop, kStep, 5);
    MeSimulation b(second, kStop, kStep, 5);
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
        if (moreA) moreA = a.step();
        if (moreB) moreB = b.step();
    }
    expectIdentical(single, a.trajectory, "first");
    expectIdentical(single, b.trajectory, "second");
}

TEST(VantrelInstances, OneInstancePerThreadMatchesASingleRun) {
    const Trajectory &single = reference();
    Trajectory results[2];
    std::thread threads[2];
    for (int k = 0; k < 2; k++) {
        threads[k] = std::thread([k, &results] {
            Instance instance(fmi2ModelExchange, k == 1, k == 0 ? "thread0" : "thread1");
            EXPECT_EQ(instance.initialize(kStop), fmi2OK);
            results[k] = simulateModelExchange(instance, kStop, kStep, 5);
        });
    }
    for (std::thread &t : threads) t.join();
    expectIdentical(single, results[0], "thread 0");
    expectIdentical(single, results[1], "thread 1");
}

// The trajectory as a table named like the unit's reference: time, then
// the states the reference holds.
CsvTable asTable(const Trajectory &trajectory, const ModelUnitCase &unit) {
    CsvTable table;
    table.names.push_back("time");
    for (const ReferenceState &s : unit.states) table.names.push_back(s.name);
    for (size_t i = 0; i < trajectory.time.size(); i++) {
        std::vector<double> row{trajectory.time[i]};
        for (const ReferenceState &s : unit.states) row.push_back(trajectory.states[i].at(referenceIndex(s.valueReference)));
        table.rows.push_back(row);
    }
    return table;
}

// The reference comes from a variable-step integration at tolerance 1e-6;
// during the fast transients (the first 0.05 s, the ramps) its own error
// reaches about 1e-3 K, and the unit's flow is solved to the non-linear
// tolerance 1e-4, so temperatures are compared to 2e-3 K. The angle, a
// polynomial in time between the events, the RK4 steps follow to 1e-7.
TEST(VantrelInstances, TrajectoryLiesNearTheReference) {
    const Trajectory &single = reference();
    const ModelUnitCase &unit = modelUnit("Vantrel");
    CsvTable rows;
    std::string error;
    ASSERT_TRUE(readCsv(unit.referenceCsv, rows, error)) << error;
    ASSERT_GT(rows.rows.size(), 4000u);
    std::vector<ColumnBound> bounds = stateBounds(unit);
    for (ColumnBound &b : bounds)
        if (b.name == "speed.phi") b.absolute = 1e-7;
    // Rows at event instants appear twice (before and after the event) and are
    // left out.
    Comparison comparison =
        compareWithReference(asTable(single, unit), rows, bounds, unit.eventInstants, 1e-9, MissingRows::Skip);
    for (const Deviation &d : comparison.columns)
        EXPECT_LE(d.error, d.allowed) << d.name << " at " << d.time << ": " << d.value << " vs " << d.reference;
    const int compared = comparison.compared;
    EXPECT_GT(compared, 300);
    bool atOne = false;
    for (size_t i = 0; i < single.time.size(); i++) {
        if (std::fabs(single.time[i] - 1.0) > 1e-9) continue;
        EXPECT_NEAR(single.states[i][2], 0.775, 1e-9);
        atOne = true;
    }
    EXPECT_TRUE(atOne);
}

// The circuit at the default parameters, written out independently: the flow
// V follows from pump, valve and pipe in closed form,
//   dp0*n^2*(1 - V/(V_flow0*n)) - V = rho*V^2/(rho0*dp0*Kv^2) (forward flow,
//   linear pipe friction), with n the pump speed and Kv = Kv1*kv0^(1 - yLim),
// and the temperatures obey
//   C_pipe*der(pipe.T) = V*rho*cp*(TAmb - pipe.T) + G*(heatCapacitor.T - pipe.T),
//   C*der(heatCapacitor.T) = Q_flow - G*(heatCapacitor.T - pipe.T),
// with C_pipe = 0.1, C = 0.1, G = 1, Q_flow = 10.
double ramp(double t, double start, double height, double duration, double offset) {
    if (t < start) return offset;
    if (t < start + duration) return offset + (t - start) * height / duration;
    return offset + height;
}

double circuitFlow(double t) {
    double n = ramp(t, 0.4, 0.5, 0.1, 0.5);
    double y = std::min(1.0, ramp(t, 0.9, 0.5, 0.1, 0.5));
    double kv = 0.01 * std::exp(std::log(100.0) * y);
    double a = 1 / (10 * kv * kv), b = n + 1, c = 2 * n * n;
    return (-b + std::sqrt(b * b + 4 * a * c)) / (2 * a);
}

TEST(VantrelInstances, TemperaturesFollowTheCircuitEquations) {
    const Trajectory &unit = reference();
    auto f = [](double t, double tp, double tc, double *d) {
        double v = circuitFlow(t);
        d[0] = (v * (293.15 - tp) + (tc - tp)) / 0.1;
        d[1] = (10 - (tc - tp)) / 0.1;
    };
    double tp = 293.15, tc = 293.15;
    const double h = 1e-5;
    size_t next = 0;
    for (int n = 0; n <= 200000 && next < unit.time.size(); n++) {
        double t = n * h;
        while (next < unit.time.size() && std::fabs(unit.time[next] - t) < 1e-9) {
            EXPECT_NEAR(unit.states[next][0], tp, 1e-6) << "pipe.T at " << t;
            EXPECT_NEAR(unit.states[next][1], tc, 1e-6) << "heatCapacitor.T at " << t;
            next++;
        }
        double k1[2], k2[2], k3[2], k4[2];
        f(t, tp, tc, k1);
        f(t + h / 2, tp + h / 2 * k1[0], tc + h / 2 * k1[1], k2);
        f(t + h / 2, tp + h / 2 * k2[0], tc + h / 2 * k2[1], k3);
        f(t + h, tp + h * k3[0], tc + h * k3[1], k4);
        tp += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]);
        tc += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]);
    }
    EXPECT_GT(next, 300u);
}

}  // namespace
