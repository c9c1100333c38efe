// The level-1 block of part 18 in two halves: the safety control with the
// calendar hour, then the heat pump's speed set-point and the output.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

// Operational envelope with its hysteresis, hourly calendar sample, hour and
// day flag, threshold of the set-point signal, run and lock timers, starts
// within the last hour.
void safetyControl(DSBLOCK_PARAMS);
// Limited inputs and value of the electric-power map, heating curve with
// summer cut-off, two-point control, switch of the speed set-point, nSet, Y.
void speedSetPointAndOutput(DSBLOCK_PARAMS);

}  // namespace korbisan2
