// Co-Simulation of the Vantrel unit through its exported FMI functions: the
// trajectory against the reference result, the fmi2DoStep boundary cases, the
// re-initialisation after a value is set, and the integrator statistics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host_callbacks.h"
#include "model_units.h"
#include "reference_data.h"
#include "unit_loader.h"
#include "vantrel_unit_fixture.h"
#include "value_references.h"

namespace {

class VantrelCoSimulation : public VantrelUnitFixture<> {
protected:
    // Instantiates and initialises a Co-Simulation instance on [0, stopTime].
    void start(double tolerance, double stopTime, bool logging = false) {
        c = api.fmi2Instantiate("vantrel", fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, logging);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, tolerance, 0.0, 1, stopTime), fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK);
    }

    double time() {
        double t = std::numeric_limits<double>::quiet_NaN();
        api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t);
        return t;
    }

    double state(unsigned i) {
        fmi2ValueReference vr = stateReference(i);
        double v = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(api.fmi2GetReal(c, &vr, 1, &v), fmi2OK);
        return v;
    }

    // Steps to `until` with the communication step h; the last step lands on `until`.
    void stepTo(double until, double h) {
        int k = 0;
        for (double t = time(); t < until - 1e-12; t = time()) {
            double step = std::fmin(h, until - t);
            ASSERT_EQ(api.fmi2DoStep(c, t, step, 1), fmi2OK) << "at t = " << t;
            ASSERT_LT(++k, 1000000);
        }
    }

    // The log message that begins with the given header, or "".
    std::string message(const std::string &header) {
        for (const LogLine &e : host.lines)
            if (e.message.rfind(header, 0) == 0) return e.message;
        return "";
    }
};

TEST_F(VantrelCoSimulation, FollowsReferenceTrajectory) {
    const ModelUnitCase &unit = modelUnit("Vantrel");
    CsvTable reference;
    std::string error;
    ASSERT_TRUE(readCsv(unit.referenceCsv, reference, error)) << error;
    ASSERT_GT(reference.rows.size(), 4000u);
    start(1e-8, 2.0);
    const double h = 0.001;
    // The states after each communication step, named as in the reference.
    CsvTable result;
    result.names.push_back("time");
    for (const ReferenceState &s : unit.states) result.names.push_back(s.name);
    for (int k = 0; k < 2000; ++k) {
        double t = time();
        ASSERT_EQ(api.fmi2DoStep(c, t, h, 1), fmi2OK) << "at t = " << t;
        std::vector<double> row{time()};
        for (const ReferenceState &s : unit.states) {
            double v = std::numeric_limits<double>::quiet_NaN();
            EXPECT_EQ(api.fmi2GetReal(c, &s.valueReference, 1, &v), fmi2OK) << s.name;
            row.push_back(v);
        }
        result.rows.push_back(row);
    }
    // Relative deviation: the reference was computed at tolerance 1e-6, and
    // temperatures near 300 K carry its error in their fourth decimal.
    std::vector<ColumnBound> bounds;
    for (const ReferenceState &s : unit.states) bounds.push_back({s.name, 1e-5, 1e-5});
    Comparison comparison =
        compareWithReference(result, reference, bounds, unit.eventInstants, 1e-3, MissingRows::Skip);
    EXPECT_NEAR(time(), 2.0, 1e-12);
    EXPECT_GT(comparison.compared, 1900);
    for (const Deviation &d : comparison.columns)
        EXPECT_LE(d.error, d.allowed) << d.name << " at t = " << d.time << ": " << d.value << " vs " << d.reference;
    EXPECT_NEAR(state(2), 1.775, 1e-6);
}

TEST_F(VantrelCoSimulation, TimeEventOnCommunicationPointIsHandledInThatStep) {
    start(1e-6, 2.0, true);
    // The ramp's events at 0.4 and 0.5 both lie on the end of a step.
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.4, 1), fmi2OK);
    ASSERT_EQ(api.fmi2DoStep(c, 0.4, 0.1, 1), fmi2OK);
    ASSERT_EQ(time(), 0.5);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    std::string events = message("Event count");
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.find("Number of time events                    : 2\n"), std::string::npos) << events;
}

struct BoundaryCase {
    const char *name;
    double stopTime;
    double start;          // where the instance stands before the step
    double pointOffset;    // currentCommunicationPoint - instance time
    double step;
    bool pastStopByRounding;  // step to the next double above stopTime instead
    fmi2Status status;
    const char *text;      // expected message part ("" for none)
    double timeAfter;      // NaN: unchanged
};

class VantrelDoStepBoundary : public VantrelCoSimulation, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(VantrelDoStepBoundary, AnswersAsSpecified) {
    const BoundaryCase &b = GetParam();
    start(1e-6, b.stopTime, true);
    if (b.start > 0) {
        ASSERT_EQ(api.fmi2DoStep(c, 0.0, b.start, 1), fmi2OK);
    }
    double t = time();
    double x2 = state(2);
    double step = b.pastStopByRounding ? std::nextafter(b.stopTime, 10.0) - t : b.step;
    host.lines.clear();
    EXPECT_EQ(api.fmi2DoStep(c, t + b.pointOffset, step, 1), b.status);
    if (*b.text) {
        EXPECT_TRUE(host.contains(b.text)) << b.name;
    }
    if (std::isnan(b.timeAfter)) {
        EXPECT_EQ(time(), t);
        EXPECT_EQ(state(2), x2);
    } else {
        EXPECT_NEAR(time(), b.timeAfter, 1e-15);
    }
    // A host's mistake (a wrong point, a step past the stop time) is an
    // error, and the instance keeps stepping after the refused step.
    if (b.status != fmi2OK && time() < b.stopTime - 1e-3) {
        EXPECT_EQ(api.fmi2DoStep(c, time(), 1e-3, 1), fmi2OK);
    }
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, VantrelDoStepBoundary,
    ::testing::Values(
        BoundaryCase{"clipped", 0.3, 0.2, 0.0, 0.0, true, fmi2OK, "Reducing communicationStepSize", 0.3},
        BoundaryCase{"pastStop", 0.3, 0.2, 0.0, 0.101, false, fmi2Error, "trying to compute past tStop", NaN},
        BoundaryCase{"pointOff", 2.0, 0.2, 1e-12, 0.01, false, fmi2Error, "currentCommunicationPoint = ", NaN},
        BoundaryCase{"pointRounding", 2.0, 0.2, 2.7755575615628914e-17, 0.01, false, fmi2OK, "", 0.21},
        BoundaryCase{"negative", 2.0, 0.2, 0.0, -0.01, false, fmi2Error, "communicationStepSize", NaN},
        BoundaryCase{"notANumber", 2.0, 0.2, 0.0, NaN, false, fmi2Error, "communicationStepSize", NaN},
        BoundaryCase{"infinite", 2.0, 0.2, 0.0, Inf, false, fmi2Error, "communicationStepSize", NaN}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VantrelCoSimulation, StepOfSizeZeroOnlyRunsAnEventUpdate) {
    start(1e-6, 2.0, true);
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.25, 1), fmi2OK);
    double x[3] = {state(0), state(1), state(2)};
    ASSERT_EQ(api.fmi2DoStep(c, 0.25, 0.0, 1), fmi2OK);
    EXPECT_EQ(time(), 0.25);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(state(i), x[i]);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    std::string events = message("Event count");
    EXPECT_NE(events.find("Number of explicit event updates         : 1\n"), std::string::npos) << events;
}

TEST_F(VantrelCoSimulation, SetStateIsIntegratedFromAfterAnOutputWasRead) {
    start(1e-6, 2.0);
    stepTo(1.0, 0.1);
    fmi2ValueReference phi = stateReference(2);
    double zero = 0.0;
    ASSERT_EQ(api.fmi2SetReal(c, &phi, 1, &zero), fmi2OK);
    fmi2ValueReference out = outputReference(0);
    double y = 0;
    ASSERT_EQ(api.fmi2GetReal(c, &out, 1, &y), fmi2OK);
    ASSERT_EQ(api.fmi2DoStep(c, time(), 0.1, 1), fmi2OK);
    // The pump turns at speed 1 after the ramp: 0.1 rad in 0.1 s from 0.
    EXPECT_NEAR(state(2), 0.1, 1e-6);
}

TEST_F(VantrelCoSimulation, SetParameterReinitialisesTheIntegrator) {
    start(1e-6, 2.0);
    stepTo(1.0, 0.1);
    // speedRamp.offset and height change nothing before the next step reads them
    // only when CVODE is re-initialised with the new right-hand side.
    fmi2ValueReference height = parameterReference(31);
    double twice = 1.5;
    ASSERT_EQ(api.fmi2SetReal(c, &height, 1, &twice), fmi2OK);
    double phi0 = state(2);
    ASSERT_EQ(api.fmi2DoStep(c, time(), 0.1, 1), fmi2OK);
    EXPECT_NEAR(state(2) - phi0, 0.2, 1e-6);
}

TEST_F(VantrelCoSimulation, StatisticsHaveTheirLines) {
    start(1e-6, 2.0, true);
    stepTo(0.6, 0.01);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    std::string stats = message("Sundials CVode Statistics\n");
    ASSERT_FALSE(stats.empty());
    const char *lines[] = {
        "    Stop time                                : 0.60 s\n",
        "    Simulation time                          : ",
        "    Number of external steps                 : ",
        "    Number of internal steps                 : ",
        "    Number of non-linear iterations          : ",
        "    Number of non-linear convergence failures: ",
        "    Number of f function evaluations         : ",
        "    Number of g function evaluations         : ",
        "    Number of Jacobian-evaluations (direct)  : ",
        "    Suggested tolerance scale factor         : ",
        "    Grouping used                            : ",
    };
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = stats.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
    // One external step per communication step, more where a time event splits one.
    const std::string label = "Number of external steps                 : ";
    size_t external = stats.find(label);
    ASSERT_NE(external, std::string::npos);
    int steps = std::atoi(stats.c_str() + external + label.size());
    EXPECT_GE(steps, 60);
    EXPECT_LE(steps, 64);
    // The model carries column groups for its Jacobian.
    EXPECT_NE(stats.find("    Grouping used                            : yes\n"), std::string::npos) << stats;
    std::string rejected = message("Rejected count\n");
    ASSERT_FALSE(rejected.empty());
    EXPECT_NE(rejected.find("    Number of f function evaluations         : 0 (0.00 s)\n"), std::string::npos) << rejected;
    EXPECT_NE(rejected.find("    Number of Jac function evaluations       : 0\n"), std::string::npos) << rejected;
}

TEST_F(VantrelCoSimulation, FreeWithoutTerminateReturnsAllMemory) {
    start(1e-6, 2.0);
    stepTo(0.2, 0.05);
    EXPECT_GT(outstandingAllocations(), 0);
    api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(outstandingAllocations(), 0);
}

TEST_F(VantrelCoSimulation, RestoredStateStepsAgainAndCountsTheRejectedWork) {
    start(1e-8, 2.0, true);
    stepTo(0.5, 0.05);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(api.fmi2GetFMUstate(c, &saved), fmi2OK);
    stepTo(1.2, 0.05);
    double first[3] = {state(0), state(1), state(2)};
    ASSERT_EQ(api.fmi2SetFMUstate(c, saved), fmi2OK);
    EXPECT_NEAR(time(), 0.5, 1e-12);
    stepTo(1.2, 0.05);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(state(i), first[i], 1e-5 * std::fabs(first[i]));
    ASSERT_EQ(api.fmi2FreeFMUstate(c, &saved), fmi2OK);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    std::string rejected = message("Rejected count\n");
    const std::string label = "Number of external steps                 : ";
    size_t at = rejected.find(label);
    ASSERT_NE(at, std::string::npos) << rejected;
    EXPECT_GE(std::atoi(rejected.c_str() + at + label.size()), 14) << rejected;
}

// The states on a 1 ms grid, 0..2 s, tolerance 1e-6, with the internal
// steps CVODE needed.
struct GridRun {
    std::vector<double> time;
    std::vector<std::array<double, 3>> states;
    int internalSteps = -1;
};

// The rows of a CSV result (time first); empty when it cannot be read.
std::vector<std::vector<double>> readRows(const std::string &path) {
    CsvTable table;
    std::string error;
    if (!readCsv(path, table, error)) return {};
    return table.rows;
}

std::vector<std::vector<double>> readReference() { return readRows(modelUnit("Vantrel").referenceCsv); }

std::vector<std::vector<double>> readModelExchangeRun() {
#ifndef VEXSIM
    return {};
#else
    // vexsim integrates the unit in Model Exchange with its own CVODE.
    const std::string out = std::string(WORK_DIR) + "/cosim_vantrel_me.csv";
    std::string command = std::string("'") + VEXSIM + "' --interface-type me --start-time 0 --stop-time 2 "
                          "--tolerance 1e-6 --output-interval 0.001 --output-variables pipe.T,heatCapacitor.T,speed.phi "
                          "--output-file '" + out + "' '" + VANTREL_FMU + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return readRows(out);
#endif
}

TEST_F(VantrelCoSimulation, FineGridTakesFewerStepsThanPointsAndKeepsTheTrajectory) {
    start(1e-6, 2.0, true);
    GridRun run;
    double t = 0;
    for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(api.fmi2DoStep(c, t, 0.001, 1), fmi2OK) << "at t = " << t;
        t += 0.001;
        run.time.push_back(time());
        run.states.push_back({state(0), state(1), state(2)});
    }
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    std::string stats = message("Sundials CVode Statistics\n");
    const std::string label = "Number of internal steps                 : ";
    ASSERT_NE(stats.find(label), std::string::npos) << stats;
    run.internalSteps = std::atoi(stats.c_str() + stats.find(label) + label.size());
    EXPECT_LT(run.internalSteps, 2000);
    EXPECT_GT(run.internalSteps, 0);

    // Against the reference result: every grid point has a row there.
    auto reference = readReference();
    size_t next = 0, compared = 0;
    double worst = 0, worstTime = 0;
    for (size_t k = 0; k < run.time.size(); ++k) {
        const double now = run.time[k];
        while (next < reference.size() && reference[next][0] < now - 1e-9) ++next;
        if (next == reference.size() || std::fabs(reference[next][0] - now) > 1e-9) continue;
        for (unsigned i = 0; i < 3; ++i) {
            double d = std::fabs(run.states[k][i] - reference[next][i + 1]);
            if (d > worst) worst = d, worstTime = now;
        }
        ++compared;
    }
    EXPECT_EQ(compared, run.time.size());
    std::printf("largest difference to the reference: %.3g K at t = %g\n", worst, worstTime);
    EXPECT_LE(worst, 2e-3) << "at t = " << worstTime;

    // Against Model Exchange at the same tolerance (vexsim stops its CVODE at
    // every output point, so its error is smaller): the two may differ by the
    // global error of an integration at this tolerance, a few tolerances
    // relative to the values (about 5 after the ramp's end at 1 s).
    auto modelExchange = readModelExchangeRun();
#ifdef VEXSIM
    ASSERT_FALSE(modelExchange.empty());
#endif
    next = 0;
    compared = 0;
    worst = 0;
    for (size_t k = 0; k < run.time.size(); ++k) {
        const double now = run.time[k];
        while (next < modelExchange.size() && modelExchange[next][0] < now - 1e-9) ++next;
        if (next == modelExchange.size() || std::fabs(modelExchange[next][0] - now) > 1e-9) continue;
        for (unsigned i = 0; i < 3; ++i) {
            const double x = modelExchange[next][i + 1];
            double d = std::fabs(run.states[k][i] - x) / (1e-6 * std::fmax(1.0, std::fabs(x)));
            if (d > worst) worst = d, worstTime = now;
        }
        ++compared;
    }
    EXPECT_GE(compared, run.time.size() - 1);
    std::printf("largest difference to Model Exchange: %.3g tolerances at t = %g\n", worst, worstTime);
    EXPECT_LE(worst, 10.0) << "at t = " << worstTime;
}

// A state saved on a communication point holds the solution there; restoring
// it continues from there, each time the same way.
TEST_F(VantrelCoSimulation, StateSavedOnAFineGridRestoresTheSameTrajectory) {
    start(1e-6, 2.0);
    stepTo(0.7, 0.001);
    const std::array<double, 3> saved{state(0), state(1), state(2)};
    fmi2FMUstate copy = nullptr;
    ASSERT_EQ(api.fmi2GetFMUstate(c, &copy), fmi2OK);
    auto follow = [&]() {
        std::vector<std::array<double, 3>> states;
        for (int k = 0; k < 400; ++k) {
            EXPECT_EQ(api.fmi2DoStep(c, time(), 0.001, 1), fmi2OK);
            states.push_back({state(0), state(1), state(2)});
        }
        return states;
    };
    auto first = follow();
    std::vector<std::array<double, 3>> again[2];
    for (auto &run : again) {
        ASSERT_EQ(api.fmi2SetFMUstate(c, copy), fmi2OK);
        EXPECT_EQ(time(), 0.7);
        for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(state(i), saved[i]);
        run = follow();
    }
    ASSERT_EQ(first.size(), again[0].size());
    for (size_t k = 0; k < first.size(); ++k) {
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_NEAR(again[0][k][i], first[k][i], 1e-5 * std::fmax(1.0, std::fabs(first[k][i])));
            EXPECT_EQ(again[1][k][i], again[0][k][i]);
        }
    }
    ASSERT_EQ(api.fmi2FreeFMUstate(c, &copy), fmi2OK);
}

// A run may start anywhere, also at or beyond the time 1e100 with which the
// model says "no time event" (and the unit "no output point"): its first
// step goes forward from the start, and the last successful time never lies
// before the start nor before an earlier one, also when a step of a
// thousandth of the start time fails.
TEST_F(VantrelCoSimulation, LastSuccessfulTimeOnlyMovesForwardFromTheStart) {
    for (const double start : {0.0, -5.0, 1e15, 9.9e99, 1e100, 2e100, 1e200}) {
        SCOPED_TRACE(start);
        c = api.fmi2Instantiate("vantrel", fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, 0);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-6, start, 0, 0), fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK);
        ASSERT_EQ(time(), start);
        EXPECT_EQ(api.fmi2DoStep(c, start, 0.1, fmi2True), fmi2OK) << host.dump();
        EXPECT_EQ(time(), start + 0.1);
        for (int k = 0; k < 2; ++k) {
            const double before = time();
            const fmi2Status status = api.fmi2DoStep(c, before, std::fabs(start) * 1e-3 + 0.5, fmi2True);
            EXPECT_TRUE(status == fmi2OK || status == fmi2Error) << status;
            EXPECT_GE(time(), before);
            EXPECT_GE(time(), start);
        }
        api.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A master that adds its step of 0.01 s to its time lands an ulp or two past
// the ramps' time events (0.4000000000000002, 0.5000000000000002,
// 0.9000000000000006, 1.0000000000000007): what is left of its step after
// the event is below the resolution of time, nothing is integrated there,
// and the output derivatives are the quotient over the step, in which the
// outputs moved, not 0 over the ulps after the event. At every step they
// are fmi2OK, finite and follow the outputs.
TEST_F(VantrelCoSimulation, OutputDerivativesJustPastAnEventSpanTheStepBeforeIt) {
    start(1e-6, 2.0);
    const std::array<fmi2ValueReference, 3> vr = {outputReference(0), outputReference(1), outputReference(2)};
    const std::array<fmi2Integer, 3> order = {1, 1, 1};
    std::array<double, 3> before{}, after{}, derivative{};
    const double h = 0.01;
    int pastEvents = 0;
    double t = 0;
    ASSERT_EQ(api.fmi2GetReal(c, vr.data(), vr.size(), before.data()), fmi2OK);
    for (int k = 0; k < 120; ++k, before = after) {
        const double tc = t;
        ASSERT_EQ(api.fmi2DoStep(c, tc, h, fmi2True), fmi2OK) << host.dump();
        t += h;
        ASSERT_EQ(time(), t);
        ASSERT_EQ(api.fmi2GetReal(c, vr.data(), vr.size(), after.data()), fmi2OK);
        host.clear();
        ASSERT_EQ(api.fmi2GetRealOutputDerivatives(c, vr.data(), vr.size(), order.data(), derivative.data()), fmi2OK)
            << "at t = " << t << host.dump();
        const bool justPastAnEvent = t == 0.4000000000000002 || t == 0.5000000000000002 || t == 0.9000000000000006 ||
                                     t == 1.0000000000000007;
        pastEvents += justPastAnEvent;
        for (size_t i = 0; i < vr.size(); ++i) {
            SCOPED_TRACE("output " + std::to_string(i) + " at t = " + std::to_string(t));
            ASSERT_TRUE(std::isfinite(derivative[i]));
            const double quotient = (after[i] - before[i]) / (t - tc);
            if (justPastAnEvent) {
                EXPECT_GT(std::fabs(quotient), 1.0);
                EXPECT_NEAR(derivative[i], quotient, 1e-9 * std::fabs(quotient));
            }
        }
    }
    EXPECT_EQ(pastEvents, 4);
}

// A first step below the resolution of time integrates nothing: there is no
// interval to estimate over, as before the first step, and the answer is 0
// with fmi2Warning, not the outputs divided by the step.
TEST_F(VantrelCoSimulation, OutputDerivativesAfterAFirstStepBelowResolutionAreZeroWithAWarning) {
    start(1e-6, 2.0);
    const std::array<fmi2ValueReference, 3> vr = {outputReference(0), outputReference(1), outputReference(2)};
    const std::array<fmi2Integer, 3> order = {1, 1, 1};
    std::array<double, 3> derivative{7, 7, 7};
    ASSERT_EQ(api.fmi2DoStep(c, 0, 1e-200, fmi2True), fmi2OK) << host.dump();
    ASSERT_GT(time(), 0.0);
    host.clear();
    EXPECT_EQ(api.fmi2GetRealOutputDerivatives(c, vr.data(), vr.size(), order.data(), derivative.data()),
              fmi2Warning);
    EXPECT_EQ(derivative, (std::array<double, 3>{0, 0, 0}));
    EXPECT_TRUE(host.contains("fmi2GetRealOutputDerivatives: time interval for estimate is ")) << host.dump();
    // The next step that integrates gives the quotient over it.
    ASSERT_EQ(api.fmi2DoStep(c, time(), 0.01, fmi2True), fmi2OK) << host.dump();
    EXPECT_EQ(api.fmi2GetRealOutputDerivatives(c, vr.data(), vr.size(), order.data(), derivative.data()), fmi2OK);
}

TEST_F(VantrelCoSimulation, StepAfterTerminateIsRefused) {
    start(1e-6, 2.0);
    stepTo(0.1, 0.05);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(api.fmi2DoStep(c, time(), 0.05, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: model is terminated"));
}

} // namespace
