// Korbisan2 as the delay benches drive it: the unit, the day's outdoor
// temperature they set as TDryBul, and the references of the 300 s moving
// average of TDryBul (whose delay line they watch) and of its averaging time.
#pragma once

#include <map>
#include <string>

#include "bench_support.h"
#include "korbisan2_variables.h"
#include "unit_loader.h"

struct MovingAverageUnit {
    FmiUnit api;
    std::string guid;
    fmi2ValueReference input = 0, average = 0, averageTime = 0;
    InputSeries day;
};

// False (after a message) when the unit, the day's file or a reference
// cannot be had.
inline bool loadMovingAverageUnit(const std::string &unit, const std::string &dayInput, MovingAverageUnit &u) {
    std::map<std::string, fmi2ValueReference> references;
    return loadUnit(u.api, unit, u.guid, &references) && readInputSeries(dayInput, u.day) &&
           referenceOf(references, "TDryBul", korbisan2::TDryBul, u.input) &&
           referenceOf(references, "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.y",
                       korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y, u.average) &&
           referenceOf(references, "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.movAve.aveTime",
                       korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_aveTime,
                       u.averageTime);
}
