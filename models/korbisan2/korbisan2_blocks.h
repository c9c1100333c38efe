// The equation blocks of parts 17 to 20 in evaluation order: the rest of the
// initial equations, the closing initialisation blocks, and the level-1
// (controller and output), level-2 (derivatives) and level-3 (remaining
// auxiliaries, crossing functions, calendar events) blocks.
//
// Each takes the part's DSblock arguments and returns false when the part
// must be left at once: QiErr (or terminateWord) then says why. A block left
// open by one function (blockActive) is continued by the next one.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

// Part 17 ------------------------------------------------------------------
// Opens the large start-value block: operational envelope, heating curve,
// on/off logic, starts per hour, nSet, the two performance maps, Y[0].
bool initialControllerBlock(DSBLOCK_PARAMS);
// The rest of that block (radiator energies, sink-pump flow system), the
// safety counters' and calendar's initial values and the source-pump flow
// system at the start of the next start-value block.
bool initialPumpBlocks(DSBLOCK_PARAMS);
// After the source-pump flow: heat flows, initial derivatives and stream
// values; leaves the last block open for part 18.
bool initialHeatFlowBlocks(DSBLOCK_PARAMS);

// The pump volume flows in closed form while the homotopy parameter is 0
// (the secant of the pressure curve makes the flow equation linear). Always
// return 0; errors leave through the error trap.
int32_t modelScalarSystem1(DSBLOCK_PARAMS);
int32_t modelScalarSystem2(DSBLOCK_PARAMS);

// Part 18 ------------------------------------------------------------------
// Ends the initialisation: initial derivatives, discrete-change check,
// boundary and pump checks, end of the global homotopy, medium pressures.
// Returns false also while the global homotopy has not reached lambda 1.
bool initializationEndBlocks(DSBLOCK_PARAMS);
// Level 1: the controller and the output.
bool level1Block(DSBLOCK_PARAMS);
// Level 2, first half: the derivatives resting on the pump-flow systems.
bool level2Part18(DSBLOCK_PARAMS);

// Part 19 ------------------------------------------------------------------
// Level 2, second half: heat pump, radiator and controller derivatives.
bool level2Part19(DSBLOCK_PARAMS);
// Level 3, first half: medium checks, time-table and new-year events, mixing.
bool level3Part19(DSBLOCK_PARAMS);

// Part 20 ------------------------------------------------------------------
// Level 3, second half: pump efficiency, error counters, calendar steps.
bool level3Part20(DSBLOCK_PARAMS);

}  // namespace korbisan2
