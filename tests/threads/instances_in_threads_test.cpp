// Instances of Vantrel and of the test unit created, initialised, stepped and
// freed on eight threads at once give bit for bit the results of the same
// runs made one after the other on a single thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host_callbacks.h"
#include "test_model.h"
#include "unit_loader.h"

namespace {

// Number of jobs: the test runs job(0) to job(7) once one after another, then once on that many
// threads, one job per thread.
const int kThreads = 8;

// Loading stops at the first unit that fails, so error names that failure and vantrelGuid stays
// empty; the test checks both before any job runs.
struct Units {
    FmiUnit vantrel, testUnit;
    std::string vantrelGuid;
    std::string error;
    Units() {
        if (!vantrel.load(VANTREL_UNIT, error) || !testUnit.load(TEST_UNIT_A, error)) return;
        vantrelGuid = discoverGuid(vantrel);
    }
};

// The function-local static is built on the first call, which the test makes on the main thread
// before any thread starts; from then on the threads only read it.
const Units &units() {
    static Units u;
    return u;
}

// Vantrel's value references: states and outputs.
constexpr fmi2ValueReference vantrelState(unsigned i) { return 0x02000000u | i; }
constexpr fmi2ValueReference vantrelOutput(unsigned i) { return 0x14000000u | i; }

// What a run records: at every communication point the time, the states and
// the outputs, and each status that was not fmi2OK.
struct Record {
    // Each sample adds the time, then one value per reference. Example: Co-Simulation Vantrel with
    // stop 1.2, step 0.02 and 6 references gives 61 samples of 7 values, 427 doubles.
    std::vector<double> values;
    // Each entry is the function name and the numeric status, in call order, so two runs match
    // only if they fail the same way at the same point.
    std::vector<std::string> problems;
    // The defaulted comparison compares doubles by value, and NaN never equals NaN, so the test
    // compares the values with memcmp instead.
    bool operator==(const Record &) const = default;
};

// One instance and its own host, advanced one communication step per call.
class Run {
public:
    // Derived destructors have run by now, and host_ is destroyed only after this body, so the
    // host's callbacks outlive the instance they serve.
    virtual ~Run() {
        if (c_) fmi_.fmi2FreeInstance(c_);
    }
    // False once the run has reached its stop time (or failed).
    virtual bool advance() = 0;
    Record record;

protected:
    // Only a reference is kept, so the unit must outlive the run; here it is the static Units.
    Run(const FmiUnit &fmi) : fmi_(fmi) {}
    void check(fmi2Status status, const char *what) {
        if (status != fmi2OK) record.problems.push_back(std::string(what) + " " + std::to_string(status));
    }
    // The buffer starts as NaN, so a failed read still adds one value per reference and keeps the
    // record's layout fixed.
    void sample(double t, const std::vector<fmi2ValueReference> &refs) {
        std::vector<double> v(refs.size(), std::nan(""));
        check(fmi_.fmi2GetReal(c_, refs.data(), refs.size(), v.data()), "fmi2GetReal");
        record.values.push_back(t);
        record.values.insert(record.values.end(), v.begin(), v.end());
    }
    const FmiUnit &fmi_;
    FmiHost host_;
    fmi2Component c_ = nullptr;
};

// Co-Simulation: the unit integrates with its own integrator.
class CoSimulationRun : public Run {
public:
    CoSimulationRun(const FmiUnit &fmi, const std::string &guid, const char *name, bool logging, double stop,
                    double h, std::vector<fmi2ValueReference> refs,
                    std::vector<std::pair<fmi2ValueReference, double>> parameters)
        : Run(fmi), stop_(stop), h_(h), refs_(std::move(refs)) {
        c_ = fmi_.fmi2Instantiate(name, fmi2CoSimulation, guid.c_str(), nullptr, host_.callbacks(), 0, logging);
        if (!c_) {
            record.problems.push_back("fmi2Instantiate");
            return;
        }
        check(fmi_.fmi2SetupExperiment(c_, 1, 1e-6, 0.0, 1, stop_), "fmi2SetupExperiment");
        check(fmi_.fmi2EnterInitializationMode(c_), "fmi2EnterInitializationMode");
        for (auto [vr, value] : parameters) check(fmi_.fmi2SetReal(c_, &vr, 1, &value), "fmi2SetReal");
        check(fmi_.fmi2ExitInitializationMode(c_), "fmi2ExitInitializationMode");
        sample(0.0, refs_);
    }
    bool advance() override {
        // Time is steps_ * h_, not a running sum, so it does not drift. The 1e-12 margin absorbs
        // rounding: with stop 1.2 and step 0.02, advance returns true 60 times and terminates on
        // the 60th.
        if (!c_ || steps_ * h_ >= stop_ - 1e-12) return false;
        const double t = steps_ * h_;
        ++steps_;
        const fmi2Status status = fmi_.fmi2DoStep(c_, t, h_, fmi2True);
        check(status, "fmi2DoStep");
        // A step that fails ends the run without a sample; the failure stays in problems.
        if (status != fmi2OK) return false;
        sample(steps_ * h_, refs_);
        // Terminate comes after the final sample, once, on the step that reaches the stop time.
        if (steps_ * h_ >= stop_ - 1e-12) check(fmi_.fmi2Terminate(c_), "fmi2Terminate");
        return true;
    }

private:
    double stop_, h_;
    int steps_ = 0;
    std::vector<fmi2ValueReference> refs_;
};

// Model Exchange: explicit Euler steps by the host, time events and step
// events handled by event iteration.
class ModelExchangeRun : public Run {
public:
    ModelExchangeRun(const FmiUnit &fmi, const std::string &guid, const char *name, bool logging, double stop,
                     double h, std::vector<fmi2ValueReference> states, std::vector<fmi2ValueReference> refs)
        : Run(fmi), stop_(stop), h_(h), refs_(std::move(refs)), n_(states.size()) {
        c_ = fmi_.fmi2Instantiate(name, fmi2ModelExchange, guid.c_str(), nullptr, host_.callbacks(), 0, logging);
        if (!c_) {
            record.problems.push_back("fmi2Instantiate");
            return;
        }
        check(fmi_.fmi2SetupExperiment(c_, 0, 0.0, 0.0, 1, stop_), "fmi2SetupExperiment");
        check(fmi_.fmi2EnterInitializationMode(c_), "fmi2EnterInitializationMode");
        check(fmi_.fmi2ExitInitializationMode(c_), "fmi2ExitInitializationMode");
        // Event iteration must finish before continuous-time mode, which the state read below
        // needs.
        events();
        check(fmi_.fmi2EnterContinuousTimeMode(c_), "fmi2EnterContinuousTimeMode");
        x_.assign(n_, 0.0);
        dx_.assign(n_, 0.0);
        check(fmi_.fmi2GetContinuousStates(c_, x_.data(), n_), "fmi2GetContinuousStates");
        sample(0.0, refs_);
    }
    bool advance() override {
        if (!c_ || t_ >= stop_ - 1e-12) return false;
        double next = t_ + h_;
        // The step is cut at the next time event and at the stop time. Example: t_ = 0.998, h
        // 0.002 and an event at 0.999 give next = 0.999, a step of 0.001.
        if (info_.nextEventTimeDefined && info_.nextEventTime < next) next = info_.nextEventTime;
        if (next > stop_) next = stop_;
        // Explicit Euler: derivatives at the old time and states, before the new ones are set.
        check(fmi_.fmi2GetDerivatives(c_, dx_.data(), n_), "fmi2GetDerivatives");
        for (size_t i = 0; i < n_; ++i) x_[i] += (next - t_) * dx_[i];
        t_ = next;
        check(fmi_.fmi2SetTime(c_, t_), "fmi2SetTime");
        check(fmi_.fmi2SetContinuousStates(c_, x_.data(), n_), "fmi2SetContinuousStates");
        fmi2Boolean enter = fmi2False, terminate = fmi2False;
        check(fmi_.fmi2CompletedIntegratorStep(c_, fmi2True, &enter, &terminate), "fmi2CompletedIntegratorStep");
        // Event mode is entered when the unit asks for it, or when the clipped step has reached
        // the announced event time.
        if (enter || (info_.nextEventTimeDefined && t_ >= info_.nextEventTime)) {
            check(fmi_.fmi2EnterEventMode(c_), "fmi2EnterEventMode");
            events();
            check(fmi_.fmi2EnterContinuousTimeMode(c_), "fmi2EnterContinuousTimeMode");
            // States are read back because the event iteration may have reset them.
            check(fmi_.fmi2GetContinuousStates(c_, x_.data(), n_), "fmi2GetContinuousStates");
        }
        sample(t_, refs_);
        if (t_ >= stop_ - 1e-12) check(fmi_.fmi2Terminate(c_), "fmi2Terminate");
        return true;
    }

private:
    // info_ is cleared and newDiscreteStatesNeeded is set, so the loop calls fmi2NewDiscreteStates
    // at least once and repeats until the unit needs no more or asks to stop.
    void events() {
        info_ = fmi2EventInfo{};
        info_.newDiscreteStatesNeeded = fmi2True;
        while (info_.newDiscreteStatesNeeded && !info_.terminateSimulation)
            check(fmi_.fmi2NewDiscreteStates(c_, &info_), "fmi2NewDiscreteStates");
    }
    // Unlike the Co-Simulation run, time here is a running sum, because steps vary in length at
    // events.
    double stop_, h_, t_ = 0.0;
    std::vector<fmi2ValueReference> refs_;
    size_t n_;
    std::vector<double> x_, dx_;
    fmi2EventInfo info_{};
};

// The runs one thread makes, interleaved step by step: a Vantrel instance
// (Co-Simulation or Model Exchange, with or without logging) and a test-unit
// instance whose parameters depend on the job number.
std::vector<Record> job(int k) {
    const Units &u = units();
    const std::string name = "job" + std::to_string(k);
    std::vector<fmi2ValueReference> vantrelValues = {vantrelState(0), vantrelState(1), vantrelState(2),
                                                     vantrelOutput(0), vantrelOutput(1), vantrelOutput(2)};
    std::vector<std::unique_ptr<Run>> runs;
    // Even jobs use Co-Simulation, odd jobs Model Exchange; logging is on for k = 0, 4 (k % 4 ==
    // 0) and k = 1, 5 (k % 4 == 1).
    if (k % 2 == 0)
        runs.push_back(std::make_unique<CoSimulationRun>(u.vantrel, u.vantrelGuid, name.c_str(), k % 4 == 0, 1.2,
                                                         0.02, vantrelValues,
                                                         std::vector<std::pair<fmi2ValueReference, double>>{}));
    else
        runs.push_back(std::make_unique<ModelExchangeRun>(
            u.vantrel, u.vantrelGuid, name.c_str(), k % 4 == 1, 1.2, 2e-3,
            std::vector<fmi2ValueReference>{vantrelState(0), vantrelState(1), vantrelState(2)}, vantrelValues));
    // Parameters grow with k, so each job is distinct. Example: k = 2 gives crossing level 0.4,
    // time event 0.31, denominator 1.2. Logging is on for k = 0, 3, 6.
    runs.push_back(std::make_unique<CoSimulationRun>(
        u.testUnit, "{test-model-A}", (name + "-unit").c_str(), k % 3 == 0, 1.0, 0.01,
        std::vector<fmi2ValueReference>{TM_VR_X(0), TM_VR_X(1), TM_VR_Y(0), TM_VR_W(TM_W_ABOVE)},
        std::vector<std::pair<fmi2ValueReference, double>>{{TM_VR_DP(TM_CROSSING_LEVEL), 0.3 + 0.05 * k},
                                                           {TM_VR_DP(TM_TIME_EVENT_AT), 0.25 + 0.03 * k},
                                                           {TM_VR_DP(TM_DENOMINATOR), 1.0 + 0.1 * k}}));
    bool more = true;
    while (more) {
        more = false;
        // advance() comes before ||, so every run is advanced in each round even when an earlier
        // one has finished; the loop ends once all return false.
        for (auto &run : runs) more = run->advance() || more;
    }
    std::vector<Record> records;
    // Records follow push order: Vantrel first, the test unit second.
    for (auto &run : runs) records.push_back(run->record);
    return records;
}

TEST(InstancesInThreads, GiveTheResultsOfOneThreadBitForBit) {
    ASSERT_TRUE(units().error.empty()) << units().error;
    ASSERT_FALSE(units().vantrelGuid.empty());
    std::vector<std::vector<Record>> single(kThreads);
    // The single-thread pass gives the reference results.
    for (int k = 0; k < kThreads; ++k) single[k] = job(k);
    for (int k = 0; k < kThreads; ++k)
        for (const Record &r : single[k]) {
            // The message is only streamed when the check fails, so front() is only reached with a
            // non-empty list.
            EXPECT_TRUE(r.problems.empty()) << "job " << k << ": " << r.problems.front();
            // The test unit alone gives 101 samples of 5 values, 505 doubles.
            EXPECT_GT(r.values.size(), 100u) << "job " << k;
        }

    std::vector<std::vector<Record>> parallel(kThreads);
    // Each thread waits at the latch until all have arrived, so the jobs start together and
    // overlap as much as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([k, &parallel, &start] {
            start.arrive_and_wait();
            parallel[k] = job(k);
        });
    // All threads are joined before parallel is read.
    for (std::thread &t : threads) t.join();

    for (int k = 0; k < kThreads; ++k) {
        ASSERT_EQ(parallel[k].size(), single[k].size()) << "job " << k;
        for (size_t r = 0; r < single[k].size(); ++r) {
            EXPECT_EQ(parallel[k][r].problems, single[k][r].problems) << "job " << k << " run " << r;
            ASSERT_EQ(parallel[k][r].values.size(), single[k][r].values.size()) << "job " << k << " run " << r;
            // Bit for bit: compare the representations, so that even a NaN
            // or a signed zero must match.
            EXPECT_EQ(std::memcmp(parallel[k][r].values.data(), single[k][r].values.data(),
                                  single[k][r].values.size() * sizeof(double)),
                      0)
                << "job " << k << " run " << r;
        }
    }
}

}  // namespace
