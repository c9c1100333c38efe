// The second half of the derivative level: the stream mixing at the radiator
// outlet, the sink pump volume and its heat input, the four temperature
// sensors on the water circuits, the condenser-heat map with its limiters,
// the third-order delays of the heat flows, the radiator energy balances,
// the evaporator side and the coefficient of performance with its moving
// average. Runs only while the block opened in part 18 is still open; what
// it computes rests on the pump flows and heat capacities solved there.
#include <cmath>
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "solvers/relations.h"
#include "support/work_memory.h"

namespace korbisan2 {
namespace {

// Kelvin from a water enthalpy (cp 4184 J/(kg K), 0 at 273.15 K).
inline double waterTemperature(double h) { return 273.15 + 0.0002390057361376673 * h; }

// Rate of the third-order delays of the heat flows (three equal stages).
constexpr double kDelayRate = 0.123242114796779;

// Sensors on the sink side regularise their flow ratio below 4.78e-5 kg/s:
// a cubic joins the two linear branches |ratio| without a kink.
double sinkFlowRatio(double mFlow, double ratio) {
    if (mFlow > 4.784688995215311e-05) return ratio;
    if (mFlow < -4.784688995215311e-05) return -ratio;
    const double e = 20900 * mFlow;
    return -10450 * mFlow * (e * e - 3) * ratio;
}

// The source side flows the other way (the port's flow is negative in
// normal operation); the small flow is 5.98e-5 kg/s.
double sourceFlowRatio(double mFlow, double ratio) {
    if (-mFlow > 5.980861244019139e-05) return ratio;
    if (-mFlow < -5.980861244019139e-05) return -ratio;
    const double t = -16720 * mFlow;
    return 8360 * mFlow * (t * t - 3) * ratio;
}

// Relations whose decision is kept between events by the relation service
// itself: evaluated at every call, it writes the crossing pair.
bool memoryRelation(ModelData *md, double *Z, const int32_t *demand, const int32_t *IUSER, int k, double a,
                    double b, int side, int sense, const char *text, const char *differenceText) {
    double *const fields = relationFields(md, k);
    fields[REL_SCALE * kRelationStride] = a > 1 ? a : (-a > 1 ? -a : 1);
    fields[REL_DIFFERENCE * kRelationStride] = a - b;
    return relationEventMemory(md, text, differenceText, Z, k, *demand == DEMAND_CROSSINGS ? 1 : 0, modelTime(md),
                               IUSER[IUSER_LOG_FLAGS], side, sense) != 0;
}

// a * x = b solved in place for a quantity whose coefficient is a mass or an
// averaging time: a zero coefficient is an error whatever b is. x starts from
// the stored last solution.
double massOrTimeEquation(double a, double b, double start, const char *name, const char *bText, const char *aText) {
    double x = start;
    if (a != 0 || a != a)
        x = b / a;
    else
        reportSingularScalarSystem(name, bText, aText, b, a, 3);
    return x;
}

// ---- stream mixing and the sink pump volume ------------------------------------------------

void mixingAtRadiatorOutlet(ModelData *md, const double *W) {
    double *when = whenState(md);
    double *hidden = modelDoubles(md);
    const double s = when[47];
    when[49] = s > 1e-10 ? 1 : (s > 0 ? (1e10 * s) * (1e10 * s) * (3 - 2e10 * s) : 0);
    const double alpha1 = when[48], alpha2 = when[49];
    hidden[404] = 1 - alpha1;
    hidden[405] = alpha1 * hidden[402] + 9.569377990430622e-11 * (1 - alpha1);
    hidden[406] = 1 - alpha2;
    hidden[407] = alpha2 * hidden[403] + 1e-10 * (1 - alpha2);
    hidden[408] = hidden[405] + hidden[407];
    const double h = divide(hidden[405] * W[89] + hidden[407] * W[584],
                            "(stream_alpha1*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha1))*"
                            "rad.port_b.h_outflow+(stream_alpha2*max( -preSou.ports[1].m_flow, 0.0)+1E-10*(1.0-"
                            "stream_alpha2))*preSou.ports[1].h_outflow",
                            hidden[408],
                            "stream_alpha1*max(rad.port_a.m_flow, 0.0)+9.569377990430622E-11*(1.0-stream_alpha1)+"
                            "stream_alpha2*max( -preSou.ports[1].m_flow, 0.0)+1E-10*(1.0-stream_alpha2)");
    when[4] = h;
    when[14] = h;
    when[15] = h;
    when[43] = h;
}

// The sink pump volume's enthalpy, which the extrapolation history records.
void sinkPumpEnthalpy(ModelData *md, const double *X, double *W) {
    W[630] = massOrTimeEquation(-W[1553], -X[21], extrapolationLast(md)[6], "heatPumpSystem.port_a1.h_outflow",
                                " -heatPumpSystem.pumSin.vol.dynBal.U", " -heatPumpSystem.pumSin.vol.dynBal.m");
}

void sinkPumpVolume(ModelData *md, const double *X, double *F, double *W) {
    sinkPumpEnthalpy(md, X, W);
    W[1559] = whenState(md)[43] * W[87];
    W[1560] = -W[630] * W[87];
    W[1556] = W[1559] + W[1560];

    beginStatement("AixLib.Fluid.Movers.BaseClasses.Characteristics.power(\nheatPumpSystem.pumSin.eff.per.power, "
                   "\nheatPumpSystem.pumSin.VMachine_flow, \nheatPumpSystem.pumSin.y_actual, "
                   "\nheatPumpSystem.pumSin.eff.powDer, \n0.05)");
    PowerParameters power;
    int32_t nine = 9;
    powerCurveRecord(&power, RealVectorView(&W[1655], &nine), RealVectorView(&W[1646], &nine));
    RealArray slopes = RealVectorView(&W[1785], &nine);
    W[1484] = characteristicsPower(&power, W[1487], W[1483], &slopes, 0.05);
    endStatement();
    resetAfterStatement();

    // The pump's power turns into heat of the water; below the smallest
    // flow the heat input fades out smoothly.
    W[1606] = W[1601] != 0 ? W[1484] : 0;
    const double v = std::fabs(W[1487]) - 3.2165884194763144e-06;
    if (v > 1.6082942097381572e-06) {
        W[1528] = W[1606];
    } else if (v < -1.6082942097381572e-06) {
        W[1528] = 0;
    } else {
        const double w = 621776.7830941876 * v;
        W[1528] = 0.5 * W[1606] - 155444.1957735469 * v * (w * w - 3) * W[1606];
    }
    F[21] = W[1556] + W[1528];
}

// ---- condenser and sensors on the sink side ----------------------------------------------------

void condenserVolume(const double *X, double *F, double *W) {
    W[1358] = W[630];
    W[1103] = W[630] * W[87];
    W[1104] = -W[631] * W[87];
    W[1100] = W[1103] + W[1104];
    W[1073] = X[20] - W[1147];
    F[7] = W[630] * W[87] + W[1104] + W[1073];
}

// The room-side sensor between the heat pump and the radiator: its fluid
// temperature follows the flow direction, blended around zero flow.
void supplySensor(const double *X, const double *DP, double *F, double *W) {
    W[3470] = waterTemperature(W[631]);
    W[3471] = waterTemperature(W[88]);
    const double m = W[87];
    if (m > 1e-4) {
        W[3469] = W[3470];
    } else if (m < -1e-4) {
        W[3469] = W[3471];
    } else {
        const double w = 1e4 * m;
        W[3469] = 2500 * m * (w * w - 3) * (W[3471] - W[3470]) + 0.5 * (W[3470] + W[3471]);
    }
    if (m > 1e-4) {
        W[3463] = m;
    } else if (m < -1e-4) {
        W[3463] = -m;
    } else {
        const double e = 1e4 * m;
        W[3463] = -5000 * m * (e * e - 3) * m;
    }
    const double q = divide((DP[523] - X[29]) * W[3467], "(senT_a1.TAmb-senT_a1.T)*senT_a1.tauHeaTraInv",
                            1 + W[3468] * W[3463], "1+senT_a1.ratTau*senT_a1.k");
    F[29] = (W[3469] - X[29]) * W[3463] + q;
}

void condenserOutletSensor(const double *X, double *F, double *W) {
    W[1355] = waterTemperature(W[631]);
    W[1347] = 2.09 * W[87];
    const double k = sinkFlowRatio(W[87], W[1347]);
    W[1345] = k;
    const double q = divide((291.15 - X[13]) * W[1353],
                            "(291.15-heatPumpSystem.heatPump.senT_b1.T)*heatPumpSystem.heatPump.senT_b1.tauHeaTraInv",
                            1 + 1200 * k, "1+1200.0*heatPumpSystem.heatPump.senT_b1.k");
    F[13] = (W[1355] - X[13]) * W[1345] + q;
}

void condenserInletSensor(const double *X, double *F, double *W) {
    W[1373] = waterTemperature(W[1358]);
    W[1365] = 2.09 * W[87];
    const double k = sinkFlowRatio(W[87], W[1365]);
    W[1363] = k;
    const double q = divide((291.15 - X[14]) * W[1371],
                            "(291.15-heatPumpSystem.heatPump.senT_a1.T)*heatPumpSystem.heatPump.senT_a1.tauHeaTraInv",
                            1 + 1200 * k, "1+1200.0*heatPumpSystem.heatPump.senT_a1.k");
    F[14] = (W[1373] - X[14]) * W[1363] + q;
}

// ---- condenser heat from its map ------------------------------------------------------------------

#define K2_QCON "heatPumpSystem.heatPump.innerCycle.PerformanceDataHPHeating.Qdot_ConTable."

// The map's inputs held inside its range: above the upper limit the lower
// one is not looked at (its crossing pair keeps its last values).
double limitedInput(ModelData *md, double *Z, const int32_t *demand, const int32_t *IUSER, int kUpper, double u,
                    double uMax, double uMin, const char *const texts[4]) {
    if (memoryRelation(md, Z, demand, IUSER, kUpper, u, uMax, 0, 0, texts[0], texts[1])) return uMax;
    if (memoryRelation(md, Z, demand, IUSER, kUpper + 1, u, uMin, 1, 0, texts[2], texts[3])) return uMin;
    return u;
}

// The map's inputs within its range, at their four relations.
void condenserMapInputs(ModelData *md, const int32_t *demand, const int32_t *IUSER, double *W, double *Z) {
    static const char *const firstLimiter[4] = {
        K2_QCON "u1 > " K2_QCON "limiter1.uMax", "(" K2_QCON "u1) - (" K2_QCON "limiter1.uMax)",
        K2_QCON "u1 < " K2_QCON "limiter1.uMin", "(" K2_QCON "u1) - (" K2_QCON "limiter1.uMin)"};
    static const char *const secondLimiter[4] = {
        K2_QCON "u2 > " K2_QCON "limiter2.uMax", "(" K2_QCON "u2) - (" K2_QCON "limiter2.uMax)",
        K2_QCON "u2 < " K2_QCON "limiter2.uMin", "(" K2_QCON "u2) - (" K2_QCON "limiter2.uMin)"};
    W[825] = limitedInput(md, Z, demand, IUSER, 90, W[790], W[867], W[868], firstLimiter);
    W[826] = limitedInput(md, Z, demand, IUSER, 92, W[791], W[872], W[873], secondLimiter);
}

void condenserHeat(ModelData *md, const int32_t *demand, const int32_t *IUSER, const double *DP, double *Y,
                   double *W, double *Z) {
    condenserMapInputs(md, demand, IUSER, W, Z);

    static const char tableText[] = "Modelica.Blocks.Tables.Internal.getTable2DValue(\n" K2_QCON
                                    "combiTable2D.tableID, \n" K2_QCON "combiTable2D.u1, \n" K2_QCON
                                    "combiTable2D.u2)";
    beginStatement(tableText);
    W[792] = getTable2DValue(externalObjectOf(tableIdOf(W[866], tableText)), W[825], W[826]);
    endStatement();

    W[786] = W[792] * W[1296];
    W[771] = Y[0] - W[786];
    W[770] = DP[381] * Y[0] - DP[380] * W[771];
}

#undef K2_QCON

void delayChain(const double *X, double *F, double input, int first) {
    F[first] = kDelayRate * (input - X[first]);
    F[first + 1] = kDelayRate * (X[first] - X[first + 1]);
    F[first + 2] = kDelayRate * (X[first + 1] - X[first + 2]);
}

// ---- radiator ---------------------------------------------------------------------------------------

// Each element takes the water of the one before (the first from the
// condenser) and passes its own on, plus its convective and radiative heat.
void radiatorBalances(double *F, double *W) {
    const double m = W[87];
    W[177] = W[631] * m;
    W[178] = -W[88] * m;
    W[174] = W[177] + W[178];
    W[147] = W[537] + W[549];
    F[2] = W[177] + W[178] + W[147];

    static const int enthalpy[5] = {88, 204, 275, 346, 89};
    for (int element = 2; element <= 4; ++element) {
        const int j = 71 * (element - 2);
        W[248 + j] = W[enthalpy[element - 2]] * m;
        W[249 + j] = -W[enthalpy[element - 1]] * m;
        W[245 + j] = W[248 + j] + W[249 + j];
        W[218 + j] = W[537 + element - 1] + W[549 + element - 1];
        F[element + 1] = W[248 + j] + W[249 + j] + W[218 + j];
    }

    W[460] = W[346] * m;
    W[461] = -W[89] * m;
    W[457] = W[460] + W[461];
    W[430] = W[541] + W[553];
    F[6] = W[460] + W[461] + W[430];
}

// ---- evaporator and the sensors on the source side -----------------------------------------------

void evaporator(const double *X, const double *U, double *F, double *W) {
    W[633] = 0.2511083924442489 * X[9];
    W[1197] = waterTemperature(W[633]);
    W[1285] = W[1197] - X[10];
    W[1284] = 937.5 * W[1285];
    W[1289] = X[10] - U[0];
    W[1294] = -75 * W[1289];
    W[1292] = W[1284] + W[1294];
    F[10] = 0.0003333333333333333 * (W[1284] + W[1294]);

    W[1240] = -W[1302] * W[601];
    W[1241] = W[633] * W[601];
    W[1237] = W[1240] + W[1241];
    W[1210] = X[17] - W[1284];
    F[9] = W[1237] + W[1210];
}

void evaporatorOutletSensor(const double *X, double *F, double *W) {
    W[1334] = waterTemperature(W[633]);
    W[1326] = -1.672 * W[601];
    const double k = sourceFlowRatio(W[601], W[1326]);
    W[1324] = k;
    const double q = divide((273.15 - X[12]) * W[1332],
                            "(273.15-heatPumpSystem.heatPump.senT_b2.T)*heatPumpSystem.heatPump.senT_b2.tauHeaTraInv",
                            1 + 1200 * k, "1+1200.0*heatPumpSystem.heatPump.senT_b2.k");
    F[12] = (W[1334] - X[12]) * W[1324] + q;
}

// ---- coefficient of performance ------------------------------------------------------------------

// Below 200 W of electric power, or without heat, the COP is 0: the
// division is reached only with a power of at least 200.
void coefficientOfPerformance(ModelData *md, const double *X, const double *DP, const double *Y, double *W,
                              double *Z, const int32_t *IUSER) {
    W[3416] = DP[515] * Y[0];
    W[3421] = DP[512] * X[13] + DP[513] * X[14];
    W[3423] = W[87] * W[3421];
    W[3417] = W[87] * W[3421] * 4180;
    double cop = 0;
    if (!korbisan2Relation(md, Z, IUSER, 76, W[3416], 200, RelationOperator::Less,
                           "heatPumpSystem.hPSystemController.calcCOP.Pel < 200",
                           "(heatPumpSystem.hPSystemController.calcCOP.Pel)-(200)") &&
        !korbisan2Relation(md, Z, IUSER, 77, W[3417], 1e-15, RelationOperator::Less,
                           "heatPumpSystem.hPSystemController.calcCOP.QHeat < 1E-15",
                           "(heatPumpSystem.hPSystemController.calcCOP.QHeat)-(1E-15)"))
        cop = divide(W[3417], "heatPumpSystem.hPSystemController.calcCOP.QHeat", W[3416],
                     "heatPumpSystem.hPSystemController.calcCOP.Pel");
    W[3419] = cop;
}

// The COP's moving average: its derivative is the input minus the input one
// averaging time ago, over the averaging time (delay line 5).
void copMovingAverage(ModelData *md, double *F, const double *W) {
    enum { kCopDelay = 5 };
    DelayBuffer *buffers = mdDelayBuffers(md);
    int32_t &started = mdDelayStates(md)[kCopDelay];
    const double aveTime = W[3418];
    if (started == 0)
        started = delayInit(buffers, kCopDelay, std::fabs(aveTime), KORBISAN2_DELAY_LINE_SIZE, modelTime(md), W[3419]);
    double *hidden = modelDoubles(md);
    hidden[409] = delayValue(buffers, kCopDelay, std::fabs(aveTime), aveTime, modelTime(md), W[3419],
                             "delay(heatPumpSystem.hPSystemController.calcCOP.movAve.u, "
                             "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime)");
    F[28] = massOrTimeEquation(aveTime, W[3419] - hidden[409], extrapolationLast(md)[7],
                               "der(heatPumpSystem.hPSystemController.calcCOP.movAve.y)",
                               "heatPumpSystem.hPSystemController.calcCOP.movAve.u-delay("
                               "heatPumpSystem.hPSystemController.calcCOP.movAve.u, "
                               "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime)",
                               "heatPumpSystem.hPSystemController.calcCOP.movAve.aveTime");
}

// ---- connector copies ------------------------------------------------------------------------------

void connectorCopies(double *W) {
    W[597] = -W[63];
    W[3401] = -W[601];
    W[1150] = -W[1147];
    W[1151] = -W[1159];
    W[1025] = -W[87];
    W[1071] = -W[1073];
    W[1287] = -W[1284];
    W[1288] = -W[1294];
    W[1208] = -W[1210];
    W[782] = -W[771];
    W[1612] = -W[1528];
    for (int i = 0; i < 5; ++i) W[496 + 3 * i] = -W[537 + i];
    for (int i = 0; i < 5; ++i) W[511 + 3 * i] = -W[549 + i];
    W[535] = -W[115];
    W[561] = -W[116];
    W[145] = -W[147];
    W[216] = -W[218];
    W[287] = -W[289];
    W[358] = -W[360];
    W[428] = -W[430];
    W[20] = -W[49];

    W[3425] = W[3417];
    W[3426] = W[3417];
    W[3422] = W[87];
    W[3433] = W[3416];
    W[1070] = W[1060];
    W[1069] = W[1060];
    W[1207] = W[1197];
    W[1206] = W[1197];
    W[1398] = W[770];
    W[1387] = W[771];
    W[827] = W[792];
    W[1607] = W[1528];
    for (int i = 0; i < 5; ++i) W[495 + 3 * i] = W[537 + i];
    for (int i = 0; i < 5; ++i) W[510 + 3 * i] = W[549 + i];
    // Each radiator volume's temperature on its two heat ports.
    for (int base : {134, 205, 276, 347, 417}) {
        W[base + 10] = W[base];
        W[base + 9] = W[base];
    }
    W[69] = W[65];
    W[783] = W[782];
    W[542] = W[535];
    W[554] = W[561];
}

}  // namespace

bool level2Part19(DSBLOCK_PARAMS) {
    if (md->blockActive == 0) return true;
    if (indicatorsAlone(md, IUSER)) {
        // The relations of the map's inputs and of the COP, the enthalpies
        // the extrapolation history records or level 3 checks, and the COP's
        // delay with its point.
        sinkPumpEnthalpy(md, X, W);
        condenserMapInputs(md, demand, IUSER, W, Z);
        W[633] = 0.2511083924442489 * X[9];
        coefficientOfPerformance(md, X, DP, Y, W, Z, IUSER);
        copMovingAverage(md, F, W);
        return true;
    }
    mixingAtRadiatorOutlet(md, W);
    sinkPumpVolume(md, X, F, W);
    condenserVolume(X, F, W);
    supplySensor(X, DP, F, W);
    condenserOutletSensor(X, F, W);
    condenserHeat(md, demand, IUSER, DP, Y, W, Z);
    delayChain(X, F, W[770], 18);
    radiatorBalances(F, W);
    delayChain(X, F, W[771], 15);
    evaporator(X, U, F, W);
    evaporatorOutletSensor(X, F, W);
    condenserInletSensor(X, F, W);
    coefficientOfPerformance(md, X, DP, Y, W, Z, IUSER);
    copMovingAverage(md, F, W);
    connectorCopies(W);
    return true;
}

}  // namespace korbisan2
