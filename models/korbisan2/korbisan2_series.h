// What the first series (parameter changes) and the initialisation series
// (initial call) share: the two pumps' slots and texts, the table file-name
// choice, the envelope table and its corner-point selection, and the
// pressure-curve check.
#pragma once

#include "korbisan2_equations.h"

namespace korbisan2 {

extern const char *const kNoName;

// A pump's slots and texts; the sink pump and the source pump run the same
// statements over these.
struct PumpSlots {
    int dpCurve;        // DP run of the curve data (25 values)
    int dpVolume;       // DP of vol.tau, riseTime, y_start
    int dpConstant;     // DP copied twice to the constant-speed slots
    int wSpeeds;        // W run of the nominal-speed data (5 values)
    int wData;          // W run of the copied curve data (30 values)
    int wSpeedCopies;   // two copies of the normalised speeds
    int wVolume;        // m_flow_nominal; +4 m_flow, +8 rho_default
    int wTau;           // vol.tau, +1 m_flow_small; then state mass source, f_cut, y_start, gaiSpe.k
    int wStateMass, wFilterCut, wStart, wGain;
    int wCurve;         // pressure V_flow[1]; dp at +9; power data at +18
    int wConstantSpeed; // two slots
    int wFlowFlags;     // two slots: flag, V_flow_max
    int wEfficiency;    // dpMax, delta, kRes
    int wExtendedDp;    // pCur3.dp[2..10]
    int wPowerDerivatives;
    int wMonotonic;     // check result; the second curve flag at +1
    int doubles;        // modelDoubles words (12)
    const char *rhoText, *filterDenominatorText, *speedNominalText, *flowMaxText, *checkText;
    const char *splineText;
    const char *dpText, *flowText;   // Modelica paths of the curve arrays
};

extern const PumpSlots kSinkPump;
extern const PumpSlots kSourcePump;

// File name passed to a table constructor (first series: the emptiness of
// the name was tested by its own statement before).
const char *tableFileName(double tableOnFile, double isEmptyFlag);
// The same choice where the emptiness test is made only when the table is
// read from a file and its name is not the default.
inline const char *tableFileNameTested(double tableOnFile) {
    const char *fileName = kNoName;   // the model's file-name parameter
    if (tableOnFile != 0 && __builtin_strcmp(fileName, "NoName") != 0 && !isEmpty(fileName)) return fileName;
    return kNoName;
}

// 1.0 when every slope of the pump's pressure curve lies below -kRes: the
// quotients run from the last interval (k = 9) down to the first over the
// given flow differences (index k-2), each a checked division.
double pressureCurveFalls(const double *W, const PumpSlots &p, const double *flowDifferences, double minusKRes);

// Creates the envelope's 1-D table (id 3) from W[2777..2780] into W[2787].
void createEnvelopeTable(double *DP, double *W, const char *fileName);
// The envelope table's first and last abscissa into W[2785], W[2786].
void readEnvelopeLimits(double *W);

// Corner points of an envelope selected by flag (non-zero or NaN: the first
// set), then its xMax, xMin and yMax.
inline void selectCorners(double *W, int to, int firstSet, int secondSet, double flag) {
    for (int i = 0; i < 4; ++i) W[to + i] = flag != 0 ? W[firstSet + i] : W[secondSet + i];
    W[to + 4] = W[to + 2];
    W[to + 5] = W[to];
    W[to + 6] = max2(W[to + 1], W[to + 3]);
}

}  // namespace korbisan2
