// Co-Simulation of the Vantrel unit through its exported FMI functions: the
// trajectory against the reference result, the fmi2DoStep boundary cases, the
// re-initialisation after a value is set, and the integrator statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_callbacks.h"
#include "model_units.h"
#include "unit_loader.h"
#include "value_references.h"

namespace {

FmiUnit api;
std::string guid;

class VantrelCoSimulation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(api.load(VANTREL_SO, error)) << error;
        guid = discoverGuid(api);
        ASSERT_FALSE(guid.empty());
    }

    void TearDown() override {
        if (c) api.fmi2FreeInstance(c);
        c = nullptr;
    }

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

    FmiHost host;
    fmi2Component c = nullptr;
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
    // The instance keeps stepping after a refused step.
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
        BoundaryCase{"pastStop", 0.3, 0.2, 0.0, 0.101, false, fmi2Warning, "trying to compute past tStop", NaN},
        BoundaryCase{"pointOff", 2.0, 0.2, 1e-12, 0.01, false, fmi2Warning, "currentCommunicationPoint = ", NaN},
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

TEST_F(VantrelCoSimulation, StepAfterTerminateIsRefused) {
    start(1e-6, 2.0);
    stepTo(0.1, 0.05);
    ASSERT_EQ(api.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(api.fmi2DoStep(c, time(), 0.05, 1), fmi2Warning);
    EXPECT_TRUE(host.contains("fmi2DoStep: model is terminated"));
}

} // namespace
