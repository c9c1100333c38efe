// The room air's medium checks, shared by the initial equations and the
// event level.
#include "korbisan2_air_medium.h"

#include "korbisan2_equations.h"
#include "solvers/builtins.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

// Tests relation 60, W[35] >= 0, passing korbisan2Relation both the relation's text and its
// left-minus-right form. The two helpers below do the same for relations 61 and 62 on W[37].
bool pressureNotNegative(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    return korbisan2Relation(md, Z, IUSER, 60, W[35], 0.0, RelationOperator::GreaterOrEqual,
                             "vol.dynBal.medium.p >= 0.0", "(vol.dynBal.medium.p)-(0.0)");
}
bool notTooCold(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    return korbisan2Relation(md, Z, IUSER, 61, W[37], 273.15, RelationOperator::GreaterOrEqual,
                             "vol.dynBal.medium.T >= 273.15", "(vol.dynBal.medium.T)-(273.15)");
}
bool notTooHot(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    return korbisan2Relation(md, Z, IUSER, 62, W[37], 373.15, RelationOperator::LessOrEqual,
                             "vol.dynBal.medium.T <= 373.15", "(vol.dynBal.medium.T)-(373.15)");
}

}  // namespace

void checkAirPressure(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    if (!pressureNotNegative(md, Z, IUSER, W)) {
        // Evaluates the relation a second time and hands that result, not the first one, to
        // assertCondition.
        const int ok = pressureNotNegative(md, Z, IUSER, W) ? 1 : 0;
        // With W[35] = -5 the message reads Pressure (= -5 Pa) of medium "SimpleAir" is negative,
        // followed by the temperature on a new line, with both numbers in realText's form.
        const char *message = concatString(
            concatString(concatString(concatString(concatString("Pressure (= ", realText(W[35])), " Pa) of medium \""),
                                      "SimpleAir"),
                         "\" is negative\n(Temperature = "),
            concatString(realText(W[37]), " K)"));
        assertCondition(ok, "vol.dynBal.medium.p >= 0.0", message);
    }
    // Runs whether or not the check failed, so every call ends its statement.
    resetAfterStatement();
}

void checkAirTemperature(ModelData *md, double *Z, const int32_t *IUSER, const double *W) {
    // The && short-circuits: at T = 250 K notTooCold fails, and relation 62 is not evaluated on
    // this pass.
    bool inRange = notTooCold(md, Z, IUSER, W) && notTooHot(md, Z, IUSER, W);
    if (!inRange) {
        inRange = notTooCold(md, Z, IUSER, W) && notTooHot(md, Z, IUSER, W);
        const char *message = concatString(
            concatString(concatString(concatString(concatString("\nTemperature T (= ", realText(W[37])),
                                                   " K) is not\nin the allowed range ("),
                                      concatString("273.15", " K <= T <= ")),
                         concatString("373.15", " K)\nrequired from medium model \"")),
            concatString("SimpleAir", "\".\n"));
        // Receives inRange as it was recomputed inside the branch, not the first result.
        assertCondition(inRange ? 1 : 0, "vol.dynBal.medium.T >= 273.15 and vol.dynBal.medium.T <= 373.15",
                        message);
    }
    resetAfterStatement();
}

}  // namespace korbisan2
