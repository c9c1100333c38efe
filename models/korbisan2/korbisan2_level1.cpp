// The level-1 block of part 18: the heat-pump controller and the output. This
// file holds the block and its first half, the safety control: the
// operational envelope with its hysteresis, the hourly calendar sample with
// the hour and day flag, the threshold of the set-point signal, the minimum
// run and lock timers and the starts within the last hour.
#include "korbisan2_level1.h"

#include <cmath>
#include <cstdint>

#include "arrays/arrays.h"
#include "korbisan2_blocks.h"
#include "korbisan2_equations.h"
#include "korbisan2_level1_texts.h"
#include "korbisan2_when.h"
#include "solvers/builtins.h"
#include "solvers/delay_buffers.h"
#include "solvers/time_events.h"
#include "support/strings.h"
#include "support/thread_context.h"

namespace korbisan2 {
namespace {

#define K2_UHIGH K2_BOUNDARY "uppCombiTable1Ds.y[1]"
#define K2_ULOW K2_BOUNDARY "lessUpp.uLow"
#define K2_RETURN K2_ENVELOPE "toDegCT_ret_co.y"
#define K2_EVAPORATOR K2_ENVELOPE "toDegCT_flow_ev.y"
#define K2_RUN_TIME K2_ON_OFF "runTimControl.runTim.y"
#define K2_LOCK_TIME K2_ON_OFF "locTimControl.runTim.y"
#define K2_RUNS_IN_HOUR K2_ON_OFF "runPerHouBoundary.runCouLesMax.u"
#define K2_MOVING_AVERAGE K2_CONTROLS "ConvTSetToNSet.movAve.y"
#define K2_THRESHOLD K2_CONTROLS "ConvTSetToNSet.lessThreshold.threshold"

const char *const kUpperLimitStatement =
    "Modelica.Blocks.Tables.Internal.getTable1DValue(\n" K2_BOUNDARY "uppCombiTable1Ds.tableID, \n1, \n" K2_EVAPORATOR
    ")";

// The discrete variables' pre values (numbers of the discrete-change check).
enum {
    PRE_RUNS_PER_HOUR = 1,   // runPerHouBoundary.intToReal.y
    PRE_TOO_HOT = 2,         // boundaryMap.lessUpp.y
    PRE_FIRST_HOUR = 3,      // calTime.firstHourSampling
    PRE_HOUR = 4,            // calTime.hour
    PRE_WAS_ON = 5,          // onOffController.pre1.u
    PRE_STARTS = 6,          // runPerHouBoundary.triggeredAdd.y
};

// Condition memories of the three edge clauses.
enum { RUN_TIMER = 0, LOCK_TIMER = 1, START_COUNTER = 2 };

// Sample slot of the hourly calendar sample and the delay of the start count.
enum { HOURLY_SAMPLE_SLOT = 2, START_COUNT_DELAY = 3 };

double asFlag(bool value) { return value ? 1.0 : 0.0; }

// Upper and lower limit of the return temperature; the lower one must lie
// below the upper one or the hysteresis cannot work.
void envelopeLimits(ModelData *md, double *W, double *Z, const int32_t *IUSER, const double *DP) {
    beginStatement(kUpperLimitStatement);
    W[2775] = getTable1DValue(externalObjectOf(tableIdOf(W[2787], kUpperLimitStatement)), 1, W[2689]);
    endStatement();
    W[2795] = DP[497] * W[2775] - W[2800];

    auto limitsInOrder = [&] {
        return korbisan2Relation(md, Z, IUSER, 81, W[2775], W[2795], RelationOperator::Greater,
                                 K2_RELATION(K2_UHIGH, ">", K2_ULOW), K2_DIFFERENCE(K2_UHIGH, K2_ULOW));
    };
    if (!limitsInOrder()) {
        const int ok = limitsInOrder() ? 1 : 0;
        const char *message = concatString(
            concatString(concatString(concatString("Hysteresis limits wrong (uHigh = ", realText(W[2775])),
                                      " <= uLow = "),
                         realText(W[2795])),
            ")");
        assertCondition(ok, K2_RELATION(K2_UHIGH, ">", K2_ULOW), message);
    }
    resetAfterStatement();
}

// The return temperature is too high from above uHigh until it falls below
// uLow; only the relation that can end the present state is evaluated.
bool returnTooHot(ModelData *md, const double *W, double *Z, const int32_t *IUSER) {
    if (discretePre(md)[PRE_TOO_HOT] == 0)
        return korbisan2Relation(md, Z, IUSER, 82, W[2688], W[2775], RelationOperator::Greater,
                                 K2_RELATION(K2_RETURN, ">", K2_UHIGH), K2_DIFFERENCE(K2_RETURN, K2_UHIGH));
    return korbisan2Relation(md, Z, IUSER, 83, W[2688], W[2795], RelationOperator::GreaterOrEqual,
                             K2_RELATION(K2_RETURN, ">=", K2_ULOW), K2_DIFFERENCE(K2_RETURN, K2_ULOW));
}

void operationalEnvelope(ModelData *md, const double *X, const double *DP, double *W, double *Z,
                         const int32_t *IUSER) {
    W[2688] = X[13] - 273.15;
    W[2689] = X[11] - 273.15;
    envelopeLimits(md, W, Z, IUSER, DP);

    W[2794] = asFlag(returnTooHot(md, W, Z, IUSER));
    W[2789] = W[2794];
    W[2790] = asFlag(korbisan2Relation(md, Z, IUSER, 84, W[2689], W[2797], RelationOperator::Less,
                                  K2_RELATION(K2_EVAPORATOR, "<", K2_BOUNDARY "conXMin.k"),
                                  K2_DIFFERENCE(K2_EVAPORATOR, K2_BOUNDARY "conXMin.k")));
    W[2791] = asFlag(korbisan2Relation(md, Z, IUSER, 85, W[2689], W[2798], RelationOperator::Greater,
                                  K2_RELATION(K2_EVAPORATOR, ">", K2_BOUNDARY "conXMax.k"),
                                  K2_DIFFERENCE(K2_EVAPORATOR, K2_BOUNDARY "conXMax.k")));

    modelDoubles(md)[308] = asFlag(anyFlagTrue(&W[2789], 3));
    W[2585] = asFlag(modelDoubles(md)[308] == 0);
}

// The calendar hour advances at each hourly sample; the first sample after
// the calendar started takes it from the local time stamp instead.
void calendarHour(ModelData *md, const double *DP, double *W) {
    if (initialCall(md) != 0) {
        iterateAgain(md) = 1;
        W[3386] = 0;
    } else {
        const int s = md->eventEvaluation != 0 ? sample(md, modelTime(md), W[3384], 3600, HOURLY_SAMPLE_SLOT,
                                                        initialCall(md), md->eventEvaluation)
                                               : 0;
        if (s != 0) iterateAgain(md) = 1;
        W[3386] = asFlag(s != 0);
    }
    W[3314] = modelTime(md) + DP[506] + W[3378];

    WhenClause hourly;
    if (sampleClauseFires(md, W[3386] != 0, hourly)) {
        const double *pre = discretePre(md);
        if (pre[PRE_FIRST_HOUR] != 0)
            W[3318] = integerOf(std::floor(rem(W[3314], 86400) / 3600));
        else
            W[3318] = pre[PRE_HOUR] != 23 ? pre[PRE_HOUR] + 1 : 0;
    }
    W[3391] = asFlag(6 <= W[3318] && W[3318] < 22);
}

// An edge clause: armed at the initial call, its body runs at the event at
// which the condition becomes true.
template <typename Body>
void whenRising(ModelData *md, int slot, bool condition, Body body) {
    WhenClause clause;
    if (initialCall(md) != 0) armWhenCondition(md, slot, condition);
    if (whenFires(md, slot, condition, clause)) body();
}

// Minimum run and lock times: each timer counts from the event time of its
// edge, and is 0 while its condition is false.
void onOffTimers(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    W[2814] = discretePre(md)[PRE_WAS_ON];
    W[2834] = asFlag(W[2814] == 0);

    whenRising(md, RUN_TIMER, W[2814] != 0, [&] { W[2837] = modelTime(md); });
    W[2836] = W[2814] != 0 ? modelTime(md) - W[2837] : 0;
    W[2811] = asFlag(korbisan2Relation(md, Z, IUSER, 71, W[2836], 300, RelationOperator::GreaterOrEqual,
                                  K2_RELATION(K2_RUN_TIME, ">=", "300.0"), K2_DIFFERENCE(K2_RUN_TIME, "300.0")));

    whenRising(md, LOCK_TIMER, W[2834] != 0, [&] { W[2832] = modelTime(md); });
    W[2831] = W[2834] != 0 ? modelTime(md) - W[2832] : 0;
    W[2839] = asFlag(korbisan2Relation(md, Z, IUSER, 72, W[2831], 300, RelationOperator::GreaterOrEqual,
                                  K2_RELATION(K2_LOCK_TIME, ">=", "300.0"), K2_DIFFERENCE(K2_LOCK_TIME, "300.0")));
}

// Starts counted at each switch-on, and the count of one hour earlier from
// the discrete delay: their difference may not reach three.
void startsPerHour(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER) {
    whenRising(md, START_COUNTER, W[2814] != 0, [&] { W[2820] = discretePre(md)[PRE_STARTS] + 1; });
    W[2827] = W[2820];

    // The discrete delay keeps its switching times in its own ring and its
    // crossing pair in Z[144], Z[145] (relation 73 has no texts); it does not
    // read relation 73's active word, so none is passed.
    W[2828] = delayDiscrete(mdDelayBuffers(md), discretePre(md)[PRE_RUNS_PER_HOUR], 3600,
                            &mdDelayStates(md)[START_COUNT_DELAY], START_COUNT_DELAY, KORBISAN2_DELAY_LINE_SIZE,
                            modelTime(md), md->eventEvaluation, &mdRelDifference(md)[73], &mdRelEpsilon(md)[73],
                            &relationEpsilonLast(md)[73], nullptr, &Z[144], &iterateAgain(md));

    W[2818] = DP[499] * W[2827] + DP[500] * W[2828];
    W[2840] = asFlag(korbisan2Relation(md, Z, IUSER, 74, W[2818], 3, RelationOperator::Less,
                                  K2_RELATION(K2_RUNS_IN_HOUR, "<", "3"), K2_DIFFERENCE(K2_RUNS_IN_HOUR, "3")));
    W[2841] = asFlag(W[2839] != 0 && W[2840] != 0);
}

}  // namespace

void safetyControl(DSBLOCK_PARAMS) {
    operationalEnvelope(md, X, DP, W, Z, IUSER);
    calendarHour(md, DP, W);
    W[3405] = asFlag(korbisan2Relation(md, Z, IUSER, 69, X[27], W[3406], RelationOperator::Less,
                                  K2_RELATION(K2_MOVING_AVERAGE, "<", K2_THRESHOLD),
                                  K2_DIFFERENCE(K2_MOVING_AVERAGE, K2_THRESHOLD)));
    onOffTimers(md, W, Z, IUSER);
    startsPerHour(md, DP, W, Z, IUSER);
}

// One block over both halves; errors leave through the evaluation's trap, so
// the part always goes on to the level-2 guard.
bool level1Block(DSBLOCK_PARAMS) {
    if (openLevelBlock(md, 1, demand, level)) {
        safetyControl(DSBLOCK_ARGS);
        speedSetPointAndOutput(DSBLOCK_ARGS);
    }
    return true;
}

}  // namespace korbisan2
