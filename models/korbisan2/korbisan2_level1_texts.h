// Name prefixes of the controller's quantities and the forms of relation and
// difference texts, so that each stored text is put together from the
// model's paths the same way everywhere in the level-1 block.
#pragma once

#define K2_CONTROLLER "heatPumpSystem.hPSystemController."
#define K2_ENVELOPE K2_CONTROLLER "safetyControl.operationalEnvelope."
#define K2_BOUNDARY K2_ENVELOPE "boundaryMap."
#define K2_ON_OFF K2_CONTROLLER "safetyControl.onOffController."
#define K2_CONTROLS K2_CONTROLLER "hPControls."
#define K2_PERFORMANCE "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating."

// "a op b" and "(a)-(b)" as relationEvent logs them; relations with memory
// write their difference with blanks around the minus sign.
#define K2_RELATION(a, op, b) a " " op " " b
#define K2_DIFFERENCE(a, b) "(" a ")-(" b ")"
#define K2_MEMORY_DIFFERENCE(a, b) "(" a ") - (" b ")"
