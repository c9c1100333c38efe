#include "model_units.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korbisan2_variables.h"
#include "vantrel_variables.h"

namespace {

// Build products follow the build's layout: <units>/<name>.so,
// <fmus>/<name>.fmu and <fmus>/<name>/modelDescription.xml.
ModelUnitCase unit(const std::string &name, const std::string &referenceFile, double stopTime,
                   std::vector<double> eventInstants, std::vector<ReferenceState> states,
                   std::vector<KnownValue> knownValues) {
    ModelUnitCase u;
    u.name = name;
    u.library = std::string(MODEL_UNITS_DIR) + "/" + name + ".so";
    u.fmu = std::string(MODEL_FMUS_DIR) + "/" + name + ".fmu";
    u.modelDescription = std::string(MODEL_FMUS_DIR) + "/" + name + "/modelDescription.xml";
    if (!referenceFile.empty()) u.referenceCsv = std::string(REFERENCE_DATA_DIR) + "/" + referenceFile;
    u.stopTime = stopTime;
    u.eventInstants = std::move(eventInstants);
    u.states = std::move(states);
    u.knownValues = std::move(knownValues);
    return u;
}

std::vector<ModelUnitCase> makeUnits() {
    return {
        // The pump-and-valve circuit. Events: the ramps start at 0.4 and 0.9
        // and end at 0.5 and 1.0; 2.0 is the stop time. The reference was
        // integrated with tolerance 1e-6: its temperatures carry an error of up
        // to 1.5e-3 K, while the angle, a polynomial in time, is exact to 1e-9
        // (read back through a host's output grid, to 1e-4). The angle, the
        // integral of the speed ramp, is 0.775 at 1 s and 1.775 at 2 s.
        unit("Vantrel", "vantrel_reference_states.csv", 2.0, {0.4, 0.5, 0.9, 1.0, 2.0},
             {{"pipe.T", vantrel::pipe_T, 2e-3},
              {"heatCapacitor.T", vantrel::heatCapacitor_T, 2e-3},
              {"speed.phi", vantrel::speed_phi, 1e-4}},
             {{"speed.phi", 1.0, 0.775}, {"speed.phi", 2.0, 1.775}}),
        // The heat-pump heating, still incomplete: it loads and initialises
        // its frame but does not simulate, so it has no reference results
        // yet. Its states are those the description must name.
        unit("Korbisan2", "", 86400.0, {},
             {{"heaCap.T", korbisan2::heaCap_T, 0},
              {"heatPumpSystem.heatPump.senT_b1.T", korbisan2::heatPumpSystem_heatPump_senT_b1_T, 0},
              {"heatPumpSystem.heatPump.senT_a1.T", korbisan2::heatPumpSystem_heatPump_senT_a1_T, 0}},
             {}),
    };
}

}  // namespace

const std::vector<ModelUnitCase> &modelUnits() {
    static const std::vector<ModelUnitCase> units = makeUnits();
    return units;
}

const ModelUnitCase &modelUnit(const std::string &name) {
    for (const ModelUnitCase &u : modelUnits())
        if (u.name == name) return u;
    ADD_FAILURE() << "no model unit " << name << " in the table";
    throw std::out_of_range("no model unit " + name);
}

std::vector<ColumnBound> stateBounds(const ModelUnitCase &unit) {
    std::vector<ColumnBound> bounds;
    for (const ReferenceState &s : unit.states) bounds.push_back({s.name, s.bound, 0});
    return bounds;
}

std::string stateNames(const ModelUnitCase &unit) {
    std::string names;
    for (const ReferenceState &s : unit.states) names += (names.empty() ? "" : ",") + s.name;
    return names;
}
