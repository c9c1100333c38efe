// A normal life of each unit in each interface type, driven as a strict
// master drives it: such a host stops at the first status other than fmi2OK,
// so every call of the life must answer fmi2OK. The model's own warnings may
// go to the log; no error may.
//
// The life: instantiate; set up with a tolerance and a stop time; set a
// parameter and the inputs before and in initialisation; initialise; run the
// default experiment (Model Exchange: the test's own explicit Euler with
// event iteration at time events, indicator sign changes and step events,
// completed integrator steps, time, inputs and states set, and the parameter
// and inputs set again in event mode; Co-Simulation: steps with the inputs
// and their derivatives changing, and the parameter set between steps);
// halfway, get, set, serialise and deserialise the state and take a
// directional derivative; terminate, reset and run again, set up without
// tolerance and stop time; terminate; free.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "loaded_unit.h"
#include "reference_data.h"
#include "vex/value_reference.h"

namespace {

struct LifeCase {
    const char *unit;
    fmi2Type type;
};

void PrintTo(const LifeCase &c, std::ostream *out) { *out << c.unit << (c.type == fmi2CoSimulation ? " CS" : " ME"); }

// What a unit brings to the life.
struct UnitLife {
    double stopTime;                          // of the first run
    double tolerance;
    fmi2ValueReference parameter;             // tunable, set in each phase that allows it
    double parameterValue;                    // its start value; a run moves it by a thousandth and back
    std::vector<fmi2ValueReference> inputs;   // Korbisan2: the outdoor temperature
    std::vector<fmi2ValueReference> outputs;
    size_t states, indicators;
    double step;                              // explicit Euler step, or communication step
};

UnitLife unitLife(const std::string &unit, fmi2Type type) {
    const bool cs = type == fmi2CoSimulation;
    if (unit == "Korbisan2")
        // Model Exchange: explicit Euler needs steps far below the
        // evaporator's time constant, so the run covers the first ten
        // minutes (time events and the controller's state events come in
        // them) rather than the default day.
        return {cs ? 86400.0 : 600.0, 1e-6, korbisan2::heaCap_C, 96576, {korbisan2::TDryBul}, {korbisan2::Pel},
                korbisan2::kStateCount, 2 * 96, cs ? 60.0 : 0.02};
    return {2.0, 1e-6, vantrel::heatFlow_Q_flow, 10.0, {}, {vantrel::dTCapacitorAmbient, vantrel::dTCapacitorPipe, vantrel::dTPipe},
            vantrel::kStateCount, 2 * 2, cs ? 0.01 : 1e-3};
}

std::vector<fmi2ValueReference> referencesOf(uint32_t kind, uint32_t level, size_t n) {
    std::vector<fmi2ValueReference> references;
    for (size_t i = 0; i < n; ++i) references.push_back(encodeReference(kind, static_cast<uint32_t>(i), level));
    return references;
}

// Fails the test, naming the call, at the first status other than fmi2OK.
#define STRICT_CALL(function, ...)                                                                               \
    ASSERT_EQ(u.fmi.function(__VA_ARGS__), fmi2OK) << #function " answered another status than fmi2OK at t = " \
                                                    << t << "\n"                                               \
                                                    << u.host.dump()

class StrictMasterLife : public ::testing::TestWithParam<LifeCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(readCsv(WEATHER_DATA_DIR "/outdoor_temperature_day1_60s.csv", outdoor, error)) << error;
        ASSERT_GE(outdoor.column("TDryBul"), 1);
        ASSERT_GE(outdoor.rows.size(), 2u);
    }

    // The outdoor temperature at t, linear between the rows, and its slope.
    double input(double time, double *slope = nullptr) const {
        const int column = outdoor.column("TDryBul");
        const double interval = outdoor.rows[1][0] - outdoor.rows[0][0];
        size_t k = std::min(static_cast<size_t>(time / interval), outdoor.rows.size() - 2);
        const std::vector<double> &a = outdoor.rows[k], &b = outdoor.rows[k + 1];
        const double rate = (b[column] - a[column]) / (b[0] - a[0]);
        if (slope != nullptr) *slope = rate;
        return a[column] + (time - a[0]) * rate;
    }

    void setInputs(LoadedUnit &u, const UnitLife &r, double t) {
        for (fmi2ValueReference vr : r.inputs) {
            const double value = input(t);
            STRICT_CALL(fmi2SetReal, u.c, &vr, 1, &value);
        }
    }

    // The parameter at its start value, or moved by a thousandth.
    void setParameter(LoadedUnit &u, const UnitLife &r, double t, bool moved) {
        const double value = r.parameterValue * (moved ? 1.001 : 1.0);
        STRICT_CALL(fmi2SetReal, u.c, &r.parameter, 1, &value);
    }

    void eventIteration(LoadedUnit &u, double t, fmi2EventInfo &info) {
        info.newDiscreteStatesNeeded = fmi2True;
        for (int passes = 0; info.newDiscreteStatesNeeded; ++passes) {
            ASSERT_LT(passes, 100) << "event iteration does not end at t = " << t;
            STRICT_CALL(fmi2NewDiscreteStates, u.c, &info);
            ASSERT_FALSE(info.terminateSimulation) << "t = " << t;
        }
    }

    // Halfway through a run: the state taken, copied through an image and
    // set back (twice, from the copy and the image), and the derivatives'
    // sensitivity to the first state.
    void stateAndDerivatives(LoadedUnit &u, const UnitLife &r, double t) {
        fmi2FMUstate saved = nullptr, restored = nullptr;
        STRICT_CALL(fmi2GetFMUstate, u.c, &saved);
        size_t size = 0;
        STRICT_CALL(fmi2SerializedFMUstateSize, u.c, saved, &size);
        std::vector<fmi2Byte> image(size);
        STRICT_CALL(fmi2SerializeFMUstate, u.c, saved, image.data(), size);
        STRICT_CALL(fmi2DeSerializeFMUstate, u.c, image.data(), size, &restored);
        STRICT_CALL(fmi2SetFMUstate, u.c, restored);
        STRICT_CALL(fmi2SetFMUstate, u.c, saved);
        STRICT_CALL(fmi2FreeFMUstate, u.c, &restored);
        STRICT_CALL(fmi2FreeFMUstate, u.c, &saved);

        const std::vector<fmi2ValueReference> states = referencesOf(KIND_STATE, LEVEL_STATE, r.states);
        const std::vector<fmi2ValueReference> derivatives = referencesOf(KIND_DERIVATIVE, LEVEL_DERIVATIVE, r.states);
        const double seed = 1;
        std::vector<double> sensitivity(r.states);
        STRICT_CALL(fmi2GetDirectionalDerivative, u.c, derivatives.data(), derivatives.size(), states.data(), 1, &seed,
                    sensitivity.data());
    }

    void readOutputs(LoadedUnit &u, const UnitLife &r, double t) {
        std::vector<double> values(r.outputs.size());
        STRICT_CALL(fmi2GetReal, u.c, r.outputs.data(), r.outputs.size(), values.data());
    }

    // Model Exchange from initialisation to stop.
    void modelExchangeRun(LoadedUnit &u, const UnitLife &r, double stop) {
        double t = 0;
        fmi2EventInfo info{};
        ASSERT_NO_FATAL_FAILURE(eventIteration(u, t, info));
        ASSERT_NO_FATAL_FAILURE(setParameter(u, r, t, false));
        ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
        STRICT_CALL(fmi2EnterContinuousTimeMode, u.c);
        std::vector<double> x(r.states), dx(r.states), nominals(r.states), z(r.indicators), zBefore(r.indicators);
        STRICT_CALL(fmi2GetNominalsOfContinuousStates, u.c, nominals.data(), r.states);
        STRICT_CALL(fmi2GetContinuousStates, u.c, x.data(), r.states);
        STRICT_CALL(fmi2GetEventIndicators, u.c, zBefore.data(), r.indicators);
        int events = 0;
        bool halfway = false, moved = false;
        while (t < stop) {
            double next = std::min(t + r.step, stop);
            if (info.nextEventTimeDefined && info.nextEventTime > t && info.nextEventTime < next)
                next = info.nextEventTime;
            STRICT_CALL(fmi2GetDerivatives, u.c, dx.data(), r.states);
            for (size_t i = 0; i < r.states; ++i) x[i] += (next - t) * dx[i];
            t = next;
            STRICT_CALL(fmi2SetTime, u.c, t);
            ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
            STRICT_CALL(fmi2SetContinuousStates, u.c, x.data(), r.states);
            STRICT_CALL(fmi2GetEventIndicators, u.c, z.data(), r.indicators);
            bool stateEvent = false;
            for (size_t i = 0; i < r.indicators; ++i) stateEvent |= (z[i] > 0) != (zBefore[i] > 0);
            fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
            STRICT_CALL(fmi2CompletedIntegratorStep, u.c, fmi2True, &stepEvent, &terminate);
            ASSERT_FALSE(terminate) << "t = " << t;
            ASSERT_NO_FATAL_FAILURE(readOutputs(u, r, t));
            zBefore = z;
            if (!halfway && t >= stop / 2) {
                halfway = true;
                ASSERT_NO_FATAL_FAILURE(stateAndDerivatives(u, r, t));
            }
            const bool timeEvent = info.nextEventTimeDefined && t >= info.nextEventTime;
            if (!(timeEvent || stateEvent || stepEvent)) continue;
            ++events;
            STRICT_CALL(fmi2EnterEventMode, u.c);
            moved = !moved;
            ASSERT_NO_FATAL_FAILURE(setParameter(u, r, t, moved));
            ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
            ASSERT_NO_FATAL_FAILURE(eventIteration(u, t, info));
            STRICT_CALL(fmi2EnterContinuousTimeMode, u.c);
            if (info.nominalsOfContinuousStatesChanged) {
                STRICT_CALL(fmi2GetNominalsOfContinuousStates, u.c, nominals.data(), r.states);
            }
            STRICT_CALL(fmi2GetContinuousStates, u.c, x.data(), r.states);
            STRICT_CALL(fmi2GetEventIndicators, u.c, zBefore.data(), r.indicators);
        }
        // The life is to meet events, not just integrate.
        EXPECT_GT(events, 0) << "no event up to t = " << stop;
    }

    // Co-Simulation from initialisation to stop.
    void coSimulationRun(LoadedUnit &u, const UnitLife &r, double stop) {
        double t = 0;
        bool halfway = false, moved = false;
        int steps = 0;
        while (t < stop) {
            const double h = std::min(r.step, stop - t);
            ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
            for (fmi2ValueReference vr : r.inputs) {
                double slope = 0;
                input(t, &slope);
                const fmi2Integer order = 1;
                STRICT_CALL(fmi2SetRealInputDerivatives, u.c, &vr, 1, &order, &slope);
            }
            if (++steps % 10 == 0) {
                moved = !moved;
                ASSERT_NO_FATAL_FAILURE(setParameter(u, r, t, moved));
            }
            STRICT_CALL(fmi2DoStep, u.c, t, h, fmi2True);
            t += h;
            ASSERT_NO_FATAL_FAILURE(readOutputs(u, r, t));
            const std::vector<fmi2Integer> orders(r.outputs.size(), 1);
            std::vector<double> outputDerivatives(r.outputs.size());
            STRICT_CALL(fmi2GetRealOutputDerivatives, u.c, r.outputs.data(), r.outputs.size(), orders.data(),
                        outputDerivatives.data());
            if (!halfway && t >= stop / 2) {
                halfway = true;
                ASSERT_NO_FATAL_FAILURE(stateAndDerivatives(u, r, t));
            }
        }
    }

    // Set-up (with or without tolerance and stop time), initialisation with
    // the parameter and inputs set before and in it, and the run.
    void run(LoadedUnit &u, const UnitLife &r, fmi2Type type, bool withToleranceAndStop, double stop) {
        const double t = 0;
        STRICT_CALL(fmi2SetupExperiment, u.c, withToleranceAndStop, r.tolerance, 0.0, withToleranceAndStop, stop);
        ASSERT_NO_FATAL_FAILURE(setParameter(u, r, t, false));
        ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
        STRICT_CALL(fmi2EnterInitializationMode, u.c);
        ASSERT_NO_FATAL_FAILURE(setParameter(u, r, t, false));
        ASSERT_NO_FATAL_FAILURE(setInputs(u, r, t));
        STRICT_CALL(fmi2ExitInitializationMode, u.c);
        if (type == fmi2ModelExchange)
            ASSERT_NO_FATAL_FAILURE(modelExchangeRun(u, r, stop));
        else
            ASSERT_NO_FATAL_FAILURE(coSimulationRun(u, r, stop));
    }

    CsvTable outdoor;
};

TEST_P(StrictMasterLife, AnswersFmi2OkAtEveryCall) {
    const LifeCase &k = GetParam();
    const UnitLife r = unitLife(k.unit, k.type);
    LoadedUnit u(k.unit, k.type, fmi2False);
    ASSERT_NE(u.c, nullptr) << "fmi2Instantiate\n" << u.host.dump();
    const double t = r.stopTime;
    ASSERT_NO_FATAL_FAILURE(run(u, r, k.type, true, r.stopTime));
    STRICT_CALL(fmi2Terminate, u.c);
    STRICT_CALL(fmi2Reset, u.c);
    ASSERT_NO_FATAL_FAILURE(run(u, r, k.type, false, r.stopTime / 4));
    STRICT_CALL(fmi2Terminate, u.c);
    u.fmi.fmi2FreeInstance(u.c);
    u.c = nullptr;
    for (const LogLine &line : u.host.snapshot()) EXPECT_LT(line.status, fmi2Error) << line.message;
}

INSTANTIATE_TEST_SUITE_P(Units, StrictMasterLife,
                         ::testing::Values(LifeCase{"Vantrel", fmi2ModelExchange}, LifeCase{"Vantrel", fmi2CoSimulation},
                                           LifeCase{"Korbisan2", fmi2ModelExchange},
                                           LifeCase{"Korbisan2", fmi2CoSimulation}),
                         [](const auto &info) {
                             return std::string(info.param.unit) +
                                    (info.param.type == fmi2ModelExchange ? "_ME" : "_CS");
                         });

}  // namespace
