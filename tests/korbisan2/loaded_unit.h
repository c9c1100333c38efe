// One instance of a built unit (a row of the table of units) loaded with
// dlopen, as the host-style tests of both units drive it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vantrel_variables.h"

// The text of the unit's model description, read once per process: the
// walks over every parameter read it for each run, and a test's own code
// (built at -O0) reads a file of this size slowly.
inline const std::string &descriptionOf(const std::string &unit) {
    static std::mutex guard;
    static std::map<std::string, std::string> texts;
    const std::lock_guard<std::mutex> lock(guard);
    auto it = texts.find(unit);
    if (it == texts.end()) {
        std::ifstream in(modelUnit(unit).modelDescription);
        std::ostringstream text;
        text << in.rdbuf();
        it = texts.emplace(unit, text.str()).first;
    }
    return it->second;
}

struct LoadedUnit {
    FmiUnit fmi;
    FmiHost host;
    fmi2Component c = nullptr;
    std::string name;

    LoadedUnit(const std::string &unit, fmi2Type type, fmi2Boolean loggingOn = fmi2True) : name(unit) {
        std::string error;
        EXPECT_TRUE(fmi.load(modelUnit(unit).library, error)) << error;
        const std::string guid = describedGuid(modelUnit(unit).modelDescription);
        c = fmi.fmi2Instantiate("u", type, guid.c_str(), "", host.callbacks(), 0, loggingOn);
        EXPECT_NE(c, nullptr);
    }
    ~LoadedUnit() {
        if (c != nullptr) fmi.fmi2FreeInstance(c);
        fmi.unload();
    }
    LoadedUnit(const LoadedUnit &) = delete;
    LoadedUnit &operator=(const LoadedUnit &) = delete;

    // Model Exchange into continuous-time mode, Co-Simulation ready to step.
    void start(fmi2Type type) {
        ASSERT_EQ(fmi.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        if (type == fmi2ModelExchange) toContinuousTime();
    }
    // Model Exchange out of initialisation or event mode: the event
    // iteration to its end, then continuous-time mode.
    void toContinuousTime() {
        fmi2EventInfo info{};
        int passes = 0;
        do {
            ASSERT_EQ(fmi.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        } while (info.newDiscreteStatesNeeded && ++passes < 100);
        ASSERT_EQ(fmi.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
    }
    size_t states() const { return name == "Vantrel" ? vantrel::kStateCount : korbisan2::kStateCount; }
    // The number of event indicators the unit's model description states.
    size_t eventIndicators() const {
        const std::string &text = descriptionOf(name);
        const std::string key = "numberOfEventIndicators=\"";
        const size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << "no indicator count in the model description of " << name;
        return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()));
    }
    double get(fmi2ValueReference vr) {
        double value = -12345;
        EXPECT_EQ(fmi.fmi2GetReal(c, &vr, 1, &value), fmi2OK) << host.dump();
        return value;
    }
    std::vector<double> get(const std::vector<fmi2ValueReference> &vr) {
        std::vector<double> values(vr.size(), -12345);
        EXPECT_EQ(fmi.fmi2GetReal(c, vr.data(), vr.size(), values.data()), fmi2OK) << host.dump();
        return values;
    }
};
