// A small FMI host for the tests of the Vantrel unit: loads the unit, keeps
// the log lines of each instance, reads the model description and integrates
// a Model Exchange instance with fixed RK4 steps that stop at time events.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vex/value_reference.h"
#include "host_callbacks.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vantrel_variables.h"

// Value references of the unit's arrays by index (by name: vantrel_variables.h).
constexpr fmi2ValueReference vrParameter(unsigned i) { return encodeReference(KIND_PARAMETER, i, LEVEL_PARAMETER); }
constexpr fmi2ValueReference vrState(unsigned i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
constexpr fmi2ValueReference vrDerivative(unsigned i) { return encodeReference(KIND_DERIVATIVE, i, LEVEL_DERIVATIVE); }
constexpr fmi2ValueReference vrOutput(unsigned i) { return encodeReference(KIND_OUTPUT, i, LEVEL_OUTPUT); }
constexpr fmi2ValueReference vrAuxiliary(unsigned i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }

const FmiUnit &vantrelUnit();

// One instance with its own host (callbacks and log); freed with the object.
class Instance {
public:
    Instance(fmi2Type type, bool loggingOn, const char *name = "vantrel");
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    fmi2Component component() const { return component_; }
    const FmiUnit &fmi() const { return fmi_; }
    FmiHost &log() { return host_; }
    double real(fmi2ValueReference vr);
    fmi2Status setReal(fmi2ValueReference vr, double value);
    // setup (start 0, stop tStop, no tolerance), enter and exit initialisation.
    fmi2Status initialize(double stopTime = 2.0);
    // Model Exchange: event iteration until no new discrete states are
    // needed; returns the last event info.
    fmi2EventInfo eventIteration();

private:
    const FmiUnit &fmi_;
    FmiHost host_;
    fmi2Component component_ = nullptr;
};

// States and outputs sampled on a grid, and the event times met.
struct Trajectory {
    std::vector<double> time;
    std::vector<std::vector<double>> states;   // per sample: X[0..2]
    std::vector<std::vector<double>> outputs;  // per sample: Y[0..2]
    std::vector<double> events;
};

// Integration of an initialised Model Exchange instance (in event mode after
// fmi2ExitInitializationMode), one step at a time, so that several instances
// can be advanced interleaved.
class MeSimulation {
public:
    MeSimulation(Instance &instance, double stopTime, double h, int every);
    // One RK4 step (and the event it ends at); false once the stop time was
    // reached and the instance terminated.
    bool step();
    // An event the host raises between steps: event mode, `change` (e.g.
    // setting tunable parameters), the event iteration, continuous-time mode.
    void hostEvent(const std::function<void()> &change);
    double time() const { return t_; }
    Trajectory trajectory;

private:
    void sample();
    void derivatives(double t, const double *x, double *dx);
    Instance &instance_;
    const FmiUnit &fmi_;
    fmi2Component c_;
    double stopTime_, h_;
    int every_;
    int steps_ = 0;
    bool done_ = false;
    double t_ = 0;
    double x_[3] = {0, 0, 0};
    double z_[4] = {0, 0, 0, 0};
    fmi2EventInfo info_{};
};

// Integrates an initialised Model Exchange instance from 0 to stopTime with
// RK4 steps of h, stopping at every announced time event and handling state
// events at the end of the step in which an indicator changed sign. Samples
// every `every` steps and after each event. Records failures with gtest.
Trajectory simulateModelExchange(Instance &instance, double stopTime, double h, int every);

// The variables of a model description.
struct DescribedVariable {
    std::string name;
    fmi2ValueReference valueReference = 0;
    std::string type;        // Real, Integer, Boolean, String
    std::string causality;
    std::string variability;
    std::string initial;
    std::string start;       // empty when none
    int derivative = 0;      // 1-based index of the state, 0 when none
};
struct ModelDescription {
    std::map<std::string, std::string> attributes;           // of fmiModelDescription
    std::map<std::string, std::map<std::string, std::string>> elements;  // ModelExchange, CoSimulation, DefaultExperiment
    std::vector<DescribedVariable> variables;
    std::vector<int> outputs, derivatives, initialUnknowns;  // 1-based indices
};
// Reads the file; an empty error text means success.
ModelDescription readModelDescription(const std::string &path, std::string &error);
