/*
 * Checks relation switching with hysteresis. relationValue is tested on its own, then
 * relationEvent is driven through evaluate as model code would drive it. Those tests cover the
 * epsilon placed at a change, its tenfold growth from the sixth event pass, the flags, logging and
 * range checks. The memory core relationEventMemory comes last. Each test builds a fresh
 * TestModelData, so memories, epsilons and flags start at zero, then sets eventEvaluation or the
 * pass number before calling.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "event_fixture.h"
#include "solvers/relations.h"

namespace {

enum Op { GE, LT, LE, GT };
// By the table below, side 1 gives t >= 0 with sense 1 and its negation t < 0 with sense 0, and
// side 0 gives t <= 0 or t > 0. A NaN t yields the sense itself.
const int kSide[] = {1, 1, 0, 0};
const int kSense[] = {1, 0, 1, 0};

// One model evaluation of relation k bound through relationEvent, as the
// generated code does it: scale and difference first, the binder only at
// event evaluations, then the crossing pair and the active flag. The scale
// is fixed at 250 (the model's max(|left|, 1) near x = 250) so that the
// widths are exact: width 2.5e-8, maximum epsilon 0.025.
int evaluate(TestModelData &m, double *Z, int k, double left, double right, Op op, int logFlags = 0) {
    ModelData *md = m.md();
    mdRelScale(md)[k] = 250.0;
    mdRelDifference(md)[k] = left - right;
    if (md->eventEvaluation) relationEvent(md, "x >= 250", "(x)-(250)", k, logFlags, kSide[op], kSense[op]);
    // Relation k owns the crossing pair Z[2k-2] and Z[2k-1], so k = 1 uses Z[0] and Z[1]. With a
    // negative epsilon the pair is difference + |epsilon|, which stays positive until the
    // difference drops below -|epsilon|.
    Z[2 * k - 2] = Z[2 * k - 1] = mdRelDifference(md)[k] - mdRelEpsilon(md)[k];
    mdRelActive(md)[k] = 1;
    // Bit 0 of the relation's memory word holds its current value.
    return mdRelMemory(md)[k] & 1;
}

TEST(RelationValue, OperatorsOnNegativeZeroPositiveAndNaN) {
    struct Case {
        Op op;
        double t;
        int expected;
    } cases[] = {
        {GE, -1, 0}, {GE, 0, 1}, {GE, 1, 1}, {GE, NAN, 1},  //
        {LT, -1, 1}, {LT, 0, 0}, {LT, 1, 0}, {LT, NAN, 0},  //
        {LE, -1, 1}, {LE, 0, 1}, {LE, 1, 0}, {LE, NAN, 1},  //
        {GT, -1, 0}, {GT, 0, 0}, {GT, 1, 1}, {GT, NAN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(relationValue(c.t, kSide[c.op], kSense[c.op]), c.expected) << "op " << c.op << " t " << c.t;
}

TEST(RelationEvent, InactiveChangeToTruePlacesEpsilonByDistance) {
    // x >= 250: scale 250, width 2.5e-8, maximum epsilon 0.025.
    struct Case {
        double x;
        double epsilon;
    } cases[] = {{250.0 + 1e-6, -2.5e-8}, {250.0 + 1e-3, -2.5e-14}};
    for (const auto &c : cases) {
        TestModelData m;
        m->eventEvaluation = 1;
        double Z[8] = {};
        // The relation starts false and inactive. The change places an epsilon that depends on the
        // distance past 250, while the nominal epsilon stays at the width.
        EXPECT_EQ(evaluate(m, Z, 1, c.x, 250.0, GE), 1);
        EXPECT_DOUBLE_EQ(mdRelEpsilon(m.md())[1], c.epsilon);
        EXPECT_DOUBLE_EQ(mdRelNominalEpsilon(m.md())[1], -2.5e-8);
        EXPECT_DOUBLE_EQ(Z[0], (c.x - 250.0) + std::fabs(c.epsilon));
        EXPECT_EQ(m->eventIterationRequest, 1);
        EXPECT_EQ(m->discreteChangeFlag, 1);
    }
}

TEST(RelationEvent, ActiveChangeBeforeSixthPassTakesAtLeastTheWidth) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    md->eventIterationPass = 2;
    mdRelActive(md)[1] = 1;
    mdRelMemory(md)[1] = 0;
    mdRelEpsilon(md)[1] = 2.5e-14;  // on the lower side
    double Z[8] = {};
    // The memory says false while the difference 0.001 says true. At pass 2 the epsilon 2.5e-14,
    // which is smaller than the width, is raised to the width with a negative sign.
    EXPECT_EQ(evaluate(m, Z, 1, 250.001, 250.0, GE), 1);
    EXPECT_DOUBLE_EQ(mdRelEpsilon(md)[1], -2.5e-8);

    // A larger epsilon is kept (with the new sign).
    mdRelMemory(md)[1] = 0;
    mdRelEpsilon(md)[1] = 1e-6;
    EXPECT_EQ(evaluate(m, Z, 1, 250.001, 250.0, GE), 1);
    EXPECT_DOUBLE_EQ(mdRelEpsilon(md)[1], -1e-6);
}

TEST(RelationEvent, UnchangedActiveRelationKeepsItsEpsilon) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    mdRelActive(md)[1] = 1;
    mdRelMemory(md)[1] = 1;
    mdRelEpsilon(md)[1] = -3.7e-9;
    double Z[8] = {};
    // The memory is already true and the difference is 10, so there is no change and neither the
    // epsilon nor the flags are touched.
    EXPECT_EQ(evaluate(m, Z, 1, 260.0, 250.0, GE), 1);
    EXPECT_EQ(mdRelEpsilon(md)[1], -3.7e-9);
    EXPECT_EQ(md->eventIterationRequest, 0);
    EXPECT_EQ(md->discreteChangeFlag, 0);
}

TEST(RelationEvent, HysteresisHoldsTheValueWithinEpsilon) {
    // After switching to true just above 250, a difference slightly below 0
    // but within |epsilon| keeps the relation true.
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    double Z[8] = {};
    EXPECT_EQ(evaluate(m, Z, 1, 250.0 + 1e-9, 250.0, GE), 1);
    ASSERT_DOUBLE_EQ(mdRelEpsilon(md)[1], -2.5e-8);
    // Clear the flags so that the next calls show only the requests they raise themselves.
    md->eventIterationRequest = md->discreteChangeFlag = 0;
    // Difference -1e-8 lies within |epsilon| 2.5e-8, so the value stays true; -1e-7 lies beyond it
    // and switches.
    EXPECT_EQ(evaluate(m, Z, 1, 250.0 - 1e-8, 250.0, GE), 1);
    EXPECT_EQ(md->eventIterationRequest, 0);
    EXPECT_EQ(evaluate(m, Z, 1, 250.0 - 1e-7, 250.0, GE), 0);
    EXPECT_EQ(md->eventIterationRequest, 1);
}

TEST(RelationEvent, EpsilonGrowsTenfoldFromTheSixthPassBoundedByTheMaximum) {
    struct Case {
        double epsilonBefore;  // on the lower side
        double grown;          // magnitude after the change
        bool warned;
    } cases[] = {
        {1e-12, 2.5e-8, false},  // bounded below by the width: no warning
        {2.5e-8, 2.5e-7, true},
        {0.01, 0.025, true},     // bounded above by the maximum epsilon
    };
    // 1e-12 grown tenfold is 1e-11, below the width, so 2.5e-8 is used without a warning. 2.5e-8
    // becomes 2.5e-7. 0.01 would become 0.1 and is cut to 0.025.
    for (const auto &c : cases) {
        TestModelData m;
        ModelData *md = m.md();
        md->eventEvaluation = 1;
        md->eventIterationPass = 6;
        mdRelActive(md)[1] = 1;
        mdRelMemory(md)[1] = 0;
        mdRelEpsilon(md)[1] = c.epsilonBefore;
        double Z[8] = {};
        // difference 0.02 < maximum 0.025, above epsilon so the value changes
        EXPECT_EQ(evaluate(m, Z, 1, 250.02, 250.0, GE, RELATION_LOG_EVENTS), 1);
        EXPECT_DOUBLE_EQ(mdRelEpsilon(md)[1], -c.grown);
        char warning[200];
        // %g prints the grown magnitude as the warning does, for example 2.5e-07.
        std::snprintf(warning, sizeof warning, "Warning: Event epsilon of x >= 250 increased to %g.\n", c.grown);
        EXPECT_EQ(logged(warning), c.warned) << warning;
    }
}

TEST(RelationEvent, GrowthWarningOnlyWithEventLogging) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    md->eventIterationPass = 7;
    mdRelActive(md)[1] = 1;
    mdRelEpsilon(md)[1] = 2.5e-8;
    double Z[8] = {};
    // Pass 7 grows the positive epsilon 2.5e-8 tenfold and flips its sign, but log flags 0
    // suppress the warning.
    evaluate(m, Z, 1, 250.02, 250.0, GE, 0);
    EXPECT_DOUBLE_EQ(mdRelEpsilon(md)[1], -2.5e-7);
    EXPECT_TRUE(capturedLines().empty());
}

TEST(RelationEvent, ChangeDuringInitialisationRaisesNoFlags) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    md->initializing = 1;
    double Z[8] = {};
    // The value still switches while initializing; only the event flags stay down.
    EXPECT_EQ(evaluate(m, Z, 1, 300.0, 250.0, GE), 1);
    EXPECT_EQ(md->eventIterationRequest, 0);
    EXPECT_EQ(md->discreteChangeFlag, 0);
}

TEST(RelationEvent, ChangeIsLoggedWithEventLogging) {
    TestModelData m;
    m->eventEvaluation = 1;
    double Z[8] = {};
    evaluate(m, Z, 1, 251.5, 250.0, GE, RELATION_LOG_EVENTS);
    EXPECT_TRUE(logged("Expression x >= 250 became true ( (x)-(250) = 1.5 )"));
}

TEST(RelationEventNoChange, NeverTouchesTheDiscreteChangeWord) {
    TestModelData m;
    ModelData *md = m.md();
    md->eventEvaluation = 1;
    mdRelScale(md)[2] = 1.0;
    mdRelDifference(md)[2] = -0.5;
    // y < 0 with difference -0.5 becomes true and asks for another pass, yet this variant leaves
    // discreteChangeFlag at 0.
    relationEventNoChange(md, "y < 0", "(y)-(0)", 2, 0, kSide[LT], kSense[LT]);
    EXPECT_EQ(mdRelMemory(md)[2], 1);
    EXPECT_EQ(md->eventIterationRequest, 1);
    EXPECT_EQ(md->discreteChangeFlag, 0);
}

TEST(RelationEvent, ExactZeroDifference) {
    for (Op op : {GE, LT, LE, GT}) {
        TestModelData m;
        m->eventEvaluation = 1;
        double Z[8] = {};
        // A difference of exactly 0 satisfies only the non-strict operators GE and LE.
        const int expected = (op == GE || op == LE) ? 1 : 0;
        EXPECT_EQ(evaluate(m, Z, 1, 250.0, 250.0, op), expected) << "op " << op;
    }
}

TEST(RelationEvent, RelationNumberOutsideTheModelIsAnError) {
    TestModelData m(2);
    m->eventEvaluation = 1;
    // With two relations the valid numbers are 1 and 2, so 0, 3 and -1 all lie outside.
    for (int k : {0, 3, -1}) {
        const std::string error = raisedError([&] { relationEvent(m.md(), "r", "d", k, 0, 1, 1); });
        EXPECT_NE(error.find("outside the relations of the model"), std::string::npos) << k;
    }
    double Z[4] = {};
    EXPECT_NE(raisedError([&] { relationEventMemory(m.md(), "r", "d", Z, 3, 0, 0.0, 0, 1, 1); }), "");
}

// ---- memory core -------------------------------------------------------------

int evaluateMemory(TestModelData &m, double *Z, double difference, int crossingDemand = 0) {
    // Uses relation 1 with scale 1 and passes the model time and an optional crossing demand.
    ModelData *md = m.md();
    mdRelScale(md)[1] = 1.0;
    mdRelDifference(md)[1] = difference;
    return relationEventMemory(md, "u >= 0", "(u) - (0)", Z, 1, crossingDemand, md->time, 0, 1, 1);
}

TEST(RelationEventMemory, DifferenceWithinTheBandKeepsTheCrossingPairAtOneTenth) {
    TestModelData m;
    double Z[8] = {};
    // Differences inside [-0.1, 0.1] with crossing demand 1 leave both crossing values at exactly
    // 0.1, whatever their sign.
    for (double d : {0.05, -0.02, 0.09, -0.1}) {
        evaluateMemory(m, Z, d, 1);
        EXPECT_EQ(Z[0], 0.1);
        EXPECT_EQ(Z[1], 0.1);
    }
}

TEST(RelationEventMemory, ValueChangesOnlyAtEventEvaluations) {
    TestModelData m;
    ModelData *md = m.md();
    double Z[8] = {};
    // Initialisation establishes the value true with hysteresis.
    md->initializing = 1;
    md->eventEvaluation = 1;
    EXPECT_EQ(evaluateMemory(m, Z, 1.0), 1);
    // Initialisation sets both bit 0 and bit 1 of the memory.
    EXPECT_EQ(mdRelMemory(md)[1] & 3, 3);
    md->initializing = 0;
    md->eventEvaluation = 0;
    mdRelActive(md)[1] = 0;

    // Between events the value holds and the crossing pair shows the sign change.
    EXPECT_EQ(evaluateMemory(m, Z, 0.5, 4), 1);
    EXPECT_GT(Z[0], 0.0);
    EXPECT_EQ(evaluateMemory(m, Z, -0.5, 4), 1);
    EXPECT_LT(Z[0], 0.0);
    EXPECT_EQ(md->eventIterationRequest, 0);

    // At the event the relation switches and asks for another pass.
    md->eventEvaluation = 1;
    md->eventIterationPass = 2;
    // At pass 2 the held value drops to 0. The switch counts as a memory relation change, not as a
    // discrete change.
    EXPECT_EQ(evaluateMemory(m, Z, -0.5), 0);
    EXPECT_EQ(md->eventIterationRequest, 1);
    EXPECT_EQ(md->memoryRelationChange, 1);
    EXPECT_EQ(md->discreteChangeFlag, 0);
    EXPECT_GT(Z[0], 0.0);  // lower side by value: |epsilon| - difference
}

}  // namespace
