// The radiator at nominal conditions: from the nominal heat flow, inlet
// temperature and exponent, the outlet temperature of each of the five
// elements, their heat flows and the conductance per element.
#include "korbisan2_equations.h"
#include "korbisan2_nonlinear.h"
#include "korbisan2_radiator_sizing.h"
#include "solvers/builtins.h"

namespace korbisan2 {
namespace {

// Temperature drop of the water per watt of element heat flow.
constexpr double kDrop = 0.0002497609942638623;
// Fixed total that the five element heat flows are made to add up to; the first element's flow
// W[472] is derived from it rather than solved for.
constexpr double kNominalHeatFlow = 20000.0;

// Names, nominal scales and W slots of the five unknowns, index for index; the element heat flows
// run in reverse order, so unknown 1 is element 4's flow and unknown 3 is element 2's.
const char *const kNames[5] = {"rad.TWat_nominal[5]", "rad.QEle_flow_nominal[4]", "rad.QEle_flow_nominal[3]",
                               "rad.QEle_flow_nominal[2]", "rad.UAEle"};
const double kNominals[5] = {300.0, 1.0, 1.0, 1.0, 1.0};
const int32_t kSlots[5] = {481, 475, 474, 473, 492};

// Expression texts passed to checkedPower so that a failing power names the term of element e;
// they are indexed with the same 0-based element number as elementLaw.
const char *const kRadiantBase[5] = {
    "rad.k*rad.TWat_nominal[1]-rad.TRad_nominal", "rad.k*rad.TWat_nominal[2]-rad.TRad_nominal",
    "rad.k*rad.TWat_nominal[3]-rad.TRad_nominal", "rad.k*rad.TWat_nominal[4]-rad.TRad_nominal",
    "rad.k*rad.TWat_nominal[5]-rad.TRad_nominal"};
const char *const kConvectiveBase[5] = {"rad.k*rad.TWat_nominal[1]-293.15", "rad.k*rad.TWat_nominal[2]-293.15",
                                        "rad.k*rad.TWat_nominal[3]-293.15", "rad.k*rad.TWat_nominal[4]-293.15",
                                        "rad.k*rad.TWat_nominal[5]-293.15"};
const char *const kRadiantLimit = "0.1*(rad.k*(318.15-rad.TRad_nominal))";
const char *const kConvectiveLimit = "2.5*rad.k";

struct Radiator {
    double k, n, TRad, fraRad;
};
// k from W[493], exponent n from DP[24], radiant temperature from DP[23] and radiant fraction from
// DP[21], read fresh on every evaluation.
Radiator radiator(const SystemRun &run) { return {run.W[493], run.DP[24], run.DP[23], run.DP[21]}; }

// Regularised radiator law of element e (0-based) at water temperature T:
// a, b, s, cc, u and r into t[0..5]. Below the thresholds the power is
// continued by its tangent, so the law stays defined near zero difference.
void elementLaw(const Radiator &r, int e, double T, double *t) {
    // Below each limit the power x^n is replaced by its tangent at the limit L, L^n*(1-n) +
    // n*L^(n-1)*x; for example n = 2, L = 1 and x = 0.5 give -1 + 1 = 0, and the value meets the
    // true power at x = L.
    const double a = r.k * T;
    const double b = a - r.TRad;
    const double limitRadiant = 0.1 * (r.k * (318.15 - r.TRad));
    const double limitConvective = 2.5 * r.k;
    const double s = b > limitRadiant ? 1.0 : 0.0;
    const double cc = a - 293.15;
    const double u = cc > limitConvective ? 1.0 : 0.0;
    const double p = s != 0 ? checkedPower(b, kRadiantBase[e], r.n, "rad.n")
                            : checkedPower(limitRadiant, kRadiantLimit, r.n, "rad.n") * (1 - r.n) +
                                  r.n * checkedPower(limitRadiant, kRadiantLimit, r.n - 1, "rad.n-1") * b;
    const double q = u != 0 ? checkedPower(cc, kConvectiveBase[e], r.n, "rad.n")
                            : checkedPower(limitConvective, kConvectiveLimit, r.n, "rad.n") * (1 - r.n) +
                                  r.n * checkedPower(limitConvective, kConvectiveLimit, r.n - 1, "rad.n-1") * cc;
    t[0] = a;
    t[1] = b;
    t[2] = s;
    t[3] = cc;
    t[4] = u;
    // The law blends the radiant and convective powers by fraRad; the caller multiplies it by UA.
    t[5] = r.fraRad * p + (1 - r.fraRad) * q;
}

// Radiant and convective parts of the law's slope for element e with the
// flags s and u and the differences b and cc.
double radiantSlope(const Radiator &r, int e, double b, double s) {
    // Derivative of the law's radiant part with respect to the water temperature: the chain rule
    // contributes the factor k, and below the limit it is the tangent's constant slope.
    const double slope = s != 0 ? checkedPower(b, kRadiantBase[e], r.n - 1, "rad.n-1.0") * r.n * r.k
                                : r.n * checkedPower(0.1 * (r.k * (318.15 - r.TRad)), kRadiantLimit, r.n - 1,
                                                     "rad.n-1") * r.k;
    return r.fraRad * slope;
}
double convectiveSlope(const Radiator &r, int e, double cc, double u) {
    const double slope = u != 0 ? checkedPower(cc, kConvectiveBase[e], r.n - 1, "rad.n-1.0") * r.n * r.k
                                : r.n * checkedPower(2.5 * r.k, kConvectiveLimit, r.n - 1, "rad.n-1") * r.k;
    return (1 - r.fraRad) * slope;
}

// Starts element 5's temperature at W[107], gives each element heat flow a fifth of W[106], and
// takes UA as that fifth over the gap between the mean of DP[22] and W[107] and the
// fraRad-weighted mix of W[108] and DP[23].
void startValues(SystemRun &run, double *values) {
    const double *W = run.W;
    const double *DP = run.DP;
    values[0] = W[107];
    values[1] = values[2] = values[3] = 0.2 * W[106];
    values[4] = divide(0.2 * W[106], "0.2*rad.Q_flow_nominal",
                       0.5 * (DP[22] + W[107]) - ((1 - DP[21]) * W[108] + DP[21] * DP[23]),
                       "0.5*(rad.T_a_nominal+rad.T_b_nominal)-((1-rad.fraRad)*rad.TAir_nominal+rad.fraRad*"
                       "rad.TRad_nominal)");
}

void residuals(SystemRun &run, bool withJacobian) {
    double *W = run.W;
    const double *DP = run.DP;
    double *t = run.temporaries();
    double *f = run.residualsOut();
    const Radiator r = radiator(run);

    double e5[6];
    // t[0] is UA times k. t[1..9] hold element 5's law terms and a few shared constants, and t[10
    // + 6e] holds the six values of element e, so the four laws sit at t[15], t[21], t[27] and
    // t[33].
    t[0] = r.k * W[492];
    elementLaw(r, 4, W[481], e5);
    t[1] = e5[0];
    t[2] = 318.15 - r.TRad;
    t[3] = r.k * t[2];
    t[4] = 0.1 * t[3];
    t[5] = e5[2];
    t[6] = 1 - r.fraRad;
    t[7] = 2.5 * r.k;
    t[8] = e5[4];
    t[9] = e5[5];
    W[476] = t[0] * t[9];
    // For example, a sum of 16000 for the other four leaves 4000 for the first element.
    W[472] = kNominalHeatFlow - (((W[473] + W[474]) + W[475]) + W[476]);
    // Water enters at DP[22] and cools by kDrop per watt across each element in turn; 4000 W
    // lowers it by about 0.999 K.
    W[477] = DP[22] - kDrop * W[472];
    W[478] = W[477] - kDrop * W[473];
    W[479] = W[478] - kDrop * W[474];
    W[480] = W[479] - kDrop * W[475];
    for (int e = 0; e < 4; ++e) elementLaw(r, e, W[477 + e], t + 10 + 6 * e);
    // Substituting the chain, the W[476] terms cancel and f[0] reduces to W[481] - DP[22] +
    // 20000*kDrop, which is why its Jacobian entry below is just 1.
    f[0] = W[481] - W[480] + kDrop * W[476];
    f[1] = W[472] - t[0] * t[15];
    f[2] = W[473] - t[0] * t[21];
    f[3] = W[474] - t[0] * t[27];
    f[4] = W[475] - t[0] * t[33];
    if (!withJacobian) return;

    // Slope of the law times UA for the element whose a, b, s, cc, u sit
    // at g[0..4].
    auto scaledSlope = [&](int e, const double *g) {
        return t[0] * (radiantSlope(r, e, g[1], g[2]) + convectiveSlope(r, e, g[3], g[4]));
    };
    // t[36] is the derivative of f[1] with respect to each of the three solved element flows: -1
    // through W[472], plus UA times element 1's slope times kDrop through W[477].
    t[34] = radiantSlope(r, 0, t[11], t[12]);
    t[35] = convectiveSlope(r, 0, t[13], t[14]);
    t[36] = -1 - (kDrop * t[0]) * (t[34] + t[35]);
    t[37] = scaledSlope(4, e5);
    t[38] = t[9] * r.k;
    t[39] = scaledSlope(1, t + 16);
    t[40] = -kDrop * t[39];
    t[41] = scaledSlope(2, t + 22);
    t[42] = scaledSlope(3, t + 28);

    double *J = run.jacobian();
    // at(i, j) is the derivative of residual i with respect to unknown j in kSlots order, stored
    // column by column in 5 rows.
    auto at = [J](int i, int j) -> double & { return J[j * 5 + i]; };
    at(0, 0) = 1;
    at(1, 0) = t[36] * t[37];
    at(1, 1) = at(1, 2) = at(1, 3) = t[36];
    // The UA column adds the direct term: the law times k, minus t[0]'s own derivative k times the
    // element law.
    at(1, 4) = t[36] * t[38] - t[15] * r.k;
    at(2, 0) = -kDrop * t[39] * t[37];
    at(2, 1) = at(2, 2) = t[40];
    // W[478] reduces to DP[22] - 20000*kDrop + kDrop*(W[474] + W[475] + W[476]), so f[2] depends
    // on its own flow W[473] only directly.
    at(2, 3) = 1;
    at(2, 4) = -kDrop * t[39] * t[38] - t[21] * r.k;
    at(3, 0) = -kDrop * t[41] * t[37];
    at(3, 1) = -kDrop * t[41];
    at(3, 2) = 1;
    at(3, 4) = -kDrop * t[41] * t[38] - t[27] * r.k;
    at(4, 0) = -kDrop * t[42] * t[37];
    at(4, 1) = 1;
    at(4, 4) = -kDrop * t[42] * t[38] - t[33] * r.k;
}

const SystemDescription kRadiatorSizing{
    1,
    5,
    "Tag: initialization.nonlinear[1]",
    kNames,
    kNominals,
    kSlots,
    {64, 89, 159, 164, 174, 179, 189, 0, 25, 26},
    startValues,
    residuals,
};

}  // namespace

bool solveRadiatorSizing(int32_t *demand, int32_t *level, ModelData *md, double *W, const double *DP, int32_t *IUSER,
                         int32_t *QiErr) {
    // Runs the shared protocol of the model's algebraic loops and passes its result through
    // unchanged.
    return solveSystem(kRadiatorSizing, demand, level, md, W, DP, IUSER, QiErr);
}

}  // namespace korbisan2
