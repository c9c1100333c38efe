// A model unit (a row of the table of units) loaded as a host loads it, run
// for a while, its state saved and serialised: the image the seal tests
// damage, cut and edit, with the instance that wrote it to hand them to.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "korbisan2_variables.h"
#include "model_units.h"
#include "state_image_host.h"
#include "unit_loader.h"
#include "vantrel_variables.h"

// Where the run saves its state: in initialisation mode, just out of it (at
// the start time, in continuous-time mode or ready to step), or on its way.
enum class SavedAt { Initialization, Start, Running };

struct UnitImageRun {
    FmiUnit fmi;
    FmiHost host;
    fmi2Component c = nullptr;
    fmi2Type type;
    std::string name, guid;
    size_t nx = 0, nz = 0;
    double time = 0;              // where the image was saved
    double h = 0;                 // the step the run was made with
    fmi2FMUstate saved = nullptr;
    Bytes image;

    // Running: Vantrel to 0.45 s in steps of 0.05 s, Korbisan2 to 1,800 s in
    // steps of 300 s: past initialisation, with delays and table objects in
    // use. Korbisan2's Model Exchange, whose explicit Euler needs short steps
    // for the fast states, runs to 10 s in steps of 0.1 s.
    // `undefinedTolerance`: the value fmi2SetupExperiment is given with
    // toleranceDefined = fmi2False.
    UnitImageRun(const std::string &unit, fmi2Type runType, SavedAt at = SavedAt::Running,
                 double undefinedTolerance = 0)
        : type(runType), name(unit) {
        std::string error;
        if (!fmi.load(modelUnit(unit).library, error)) {
            ADD_FAILURE() << error;
            return;
        }
        guid = describedGuid(modelUnit(unit).modelDescription);
        nx = unit == "Vantrel" ? vantrel::kStateCount : korbisan2::kStateCount;
        nz = eventIndicators();
        c = fmi.fmi2Instantiate("sealed", type, guid.c_str(), "", host.callbacks(), 0, 1);
        if (c == nullptr) {
            ADD_FAILURE() << "fmi2Instantiate failed: " << host.dump();
            return;
        }
        EXPECT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, undefinedTolerance, 0, fmi2False, 0), fmi2OK) << host.dump();
        EXPECT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        const bool vantrel = unit == "Vantrel", euler = !vantrel && type == fmi2ModelExchange;
        h = vantrel ? 0.05 : euler ? 0.1 : 300;
        if (at != SavedAt::Initialization) {
            leaveInitialization();
            if (at == SavedAt::Running) {
                time = vantrel ? 0.45 : euler ? 10 : 1800;
                step(0, time);
            }
        }
        EXPECT_EQ(fmi.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
        if (saved != nullptr) image = serializeState(fmi, c, saved);
        host.clear();
    }
    ~UnitImageRun() {
        if (c != nullptr) {
            if (saved != nullptr) fmi.fmi2FreeFMUstate(c, &saved);
            fmi.fmi2FreeInstance(c);
        }
        fmi.unload();
    }
    UnitImageRun(const UnitImageRun &) = delete;
    UnitImageRun &operator=(const UnitImageRun &) = delete;

    // Out of initialisation mode, and in Model Exchange through the event
    // iteration into continuous-time mode. Each call's status is asserted.
    void leaveInitialization() {
        EXPECT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        if (type == fmi2ModelExchange) {
            fmi2EventInfo info{};
            int passes = 0;
            do EXPECT_EQ(fmi.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
            while (info.newDiscreteStatesNeeded && ++passes < 100);
            EXPECT_EQ(fmi.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
        }
    }
    // Steps as the host of stepAndSample does, observing the first state.
    Samples step(double t0, double t1) {
        const std::vector<fmi2ValueReference> observed = {modelUnit(name).states.at(0).valueReference};
        return stepAndSample(fmi, c, type, nx, nz, t0, t1, h, observed);
    }
    // The number of event indicators the unit's model description states.
    size_t eventIndicators() const {
        std::ifstream in(modelUnit(name).modelDescription);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string key = "numberOfEventIndicators=\"";
        const size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << "no indicator count in the model description of " << name;
        return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()));
    }
    // The image of the instance's present state.
    Bytes currentImage() {
        fmi2FMUstate now = nullptr;
        EXPECT_EQ(fmi.fmi2GetFMUstate(c, &now), fmi2OK) << host.dump();
        if (now == nullptr) return {};
        Bytes bytes = serializeState(fmi, c, now);
        EXPECT_EQ(fmi.fmi2FreeFMUstate(c, &now), fmi2OK);
        return bytes;
    }
};
