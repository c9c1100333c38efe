// Statement texts of the table constructors and the pump-curve checks as the
// model stores them for error traces: already cut to 400 characters.
#pragma once

// The default file name with its quotes, spliced into each text where the model compares or falls
// back to it.
#define KORBISAN2_NONAME "\"NoName\""

namespace korbisan2 {

// Each text holds its statement's first 397 characters followed by "...", the same shape cutText
// produces; the asserts at the end check the length.
inline constexpr char timeTableConstructorText[] =
    "Modelica.Blocks.Types.ExternalCombiTimeTable((if timTab.tableOnFile then timTab.tableName else " KORBISAN2_NONAME
    "), (if timTab.tableOnFile and timTab.fileName <> " KORBISAN2_NONAME
    " and  not Modelica.Utilities.Strings.isEmpty(timTab.fileName) then timTab.fileName else " KORBISAN2_NONAME
    "), timTab.table, timTab.startTime/timTab.timeScale, timTab.columns, timTab.smoothness, timTab.extrapolation, "
    "timTab.shiftTime/timTab.timeScal...";

inline constexpr char condenserTableConstructorText[] =
    "Modelica.Blocks.Types.ExternalCombiTable2D((if "
    "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableOnFile then "
    "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableName else "
    KORBISAN2_NONAME
    "), (if heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.Qdot_ConTable.combiTable2D.tableOnFile and "
    "heatPumpSystem.heatPump.in...";

inline constexpr char powerTableConstructorText[] =
    "Modelica.Blocks.Types.ExternalCombiTable2D((if "
    "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.P_eleTable.combiTable2D.tableOnFile then "
    "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.P_eleTable.combiTable2D.tableName else "
    KORBISAN2_NONAME
    "), (if heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.P_eleTable.combiTable2D.tableOnFile and "
    "heatPumpSystem.heatPump.innerCycle....";

inline constexpr char envelopeTableConstructorText[] =
    "Modelica.Blocks.Types.ExternalCombiTable1D((if "
    "heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.tableOnFile "
    "then heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds.tableName "
    "else " KORBISAN2_NONAME
    "), (if heatPumpSystem.hPSystemController.safetyControl.operationalEnvelope.boundaryMap.uppCombiTable1Ds."
    "tableOnFile ...";

// Builds a pump's pressure-curve check text by splicing the pump's instance name between the fixed
// parts; the same cut applies, so a longer or shorter name shifts where the text ends.
#define KORBISAN2_PRESSURE_CHECK_TEXT(pump)                                                                        \
    "Modelica.Math.BooleanVectors.allTrue({(heatPumpSystem." pump ".eff.per.pressure.dp[2]-heatPumpSystem." pump     \
    ".eff.per.pressure.dp[1])/(heatPumpSystem." pump ".eff.per.pressure.V_flow[2]-heatPumpSystem." pump              \
    ".eff.per.pressure.V_flow[1]) <  -heatPumpSystem." pump ".eff.kRes, (heatPumpSystem." pump                       \
    ".eff.per.pressure.dp[3]-heatPumpSystem." pump ".eff.per.pressure.dp[2])/(heatPumpSystem." pump                  \
    ".eff.per.pressure..."

inline constexpr char sinkPressureCheckText[] = KORBISAN2_PRESSURE_CHECK_TEXT("pumSin");
inline constexpr char sourcePressureCheckText[] = KORBISAN2_PRESSURE_CHECK_TEXT("pumSou");

// sizeof counts the terminating zero, hence the minus one; editing any of these texts without
// keeping exactly 400 characters stops the build here.
static_assert(sizeof timeTableConstructorText - 1 == 400);
static_assert(sizeof condenserTableConstructorText - 1 == 400);
static_assert(sizeof powerTableConstructorText - 1 == 400);
static_assert(sizeof envelopeTableConstructorText - 1 == 400);
static_assert(sizeof sinkPressureCheckText - 1 == 400);
static_assert(sizeof sourcePressureCheckText - 1 == 400);

}  // namespace korbisan2
