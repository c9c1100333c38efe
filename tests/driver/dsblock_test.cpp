// The dsblock_ driver: passes of the event iteration, its limit, the result
// codes of event updates, the error trap and the re-entrancy guard.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "support/messages.h"

namespace {

// The scripted model and the host log are shared by all tests, so each test starts from a reset
// model and an empty log.
class Dsblock : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
    }
};

// With no relations a single evaluation is enough; the test also expects the start time to be
// recorded, the iteration limit to be set to 25 and busy to be cleared on return.
TEST_F(Dsblock, InitialisationWithoutRelationsTakesOnePass) {
    TestInstance a;
    a.md()->dims.nRelations = 0;
    scripted().evaluate = [](PassArgs &p) { *p.level = 0; };
    int32_t demand = DEMAND_INITIALIZE;
    EXPECT_EQ(a.dsblock(demand), 0);
    EXPECT_EQ(scripted().evaluations, 1);
    EXPECT_EQ(a->level, 0);
    EXPECT_EQ(a.md()->initCallCount, 1);
    EXPECT_EQ(a.md()->startTime, a->time);
    EXPECT_EQ(a.md()->eventIterationLimit, 25);
    EXPECT_EQ(a.md()->busy, 0);
}

// Event phases 0 and 4 both get a second pass inside the same call and end in phase 0 with level
// 0.
TEST_F(Dsblock, InitialisationWithRelationsTakesTwoPassesInOneCall) {
    for (int32_t phase : {0, 4}) {
        TestInstance a;
        a.md()->eventPhase = phase;
        scripted().evaluations = 0;
        EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
        EXPECT_EQ(scripted().evaluations, 2) << phase;
        EXPECT_EQ(a.md()->eventPhase, 0);
        EXPECT_EQ(a->level, 0);
    }
}

// In phases 2 and 5 the call returns after one pass, leaving phase 3 for the next call.
TEST_F(Dsblock, InitialisationInEventPhaseReturnsAfterOnePass) {
    for (int32_t phase : {2, 5}) {
        TestInstance a;
        a.md()->eventPhase = phase;
        a->level = -1;
        scripted().evaluations = 0;
        EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
        EXPECT_EQ(scripted().evaluations, 1) << phase;
        EXPECT_EQ(a.md()->eventPhase, 3);
        EXPECT_EQ(a->level, 0);
    }
}

// The model sees log flags of 0 during initialisation although a flag was set beforehand; a
// crossing of -3 becomes 1, the previous crossing becomes 1, and pre values and nonlinear call
// counts are zeroed.
TEST_F(Dsblock, InitialisationSetUp) {
    TestInstance a;
    a->time = 2.5;
    a.iuser()[IUSER_LOG_FLAGS] = 0x40;
    a->Z[0] = a->Z[3] = -3.0;
    mdDiscretePre(a.md(), 1)[1] = 7.0;
    nonlinearCallCount[1] = 9;
    std::vector<int32_t> flagsSeen;
    scripted().evaluate = [&](PassArgs &p) { flagsSeen.push_back(p.IUSER[IUSER_LOG_FLAGS]); };
    a.dsblock(DEMAND_INITIALIZE);
    EXPECT_EQ(flagsSeen.at(0), 0);
    EXPECT_EQ(a.md()->startTime, 2.5);
    EXPECT_EQ(a.md()->eventEpsilon, 1e-10);
    EXPECT_EQ(a.md()->nonlinearTolerance, 1e-4);
    EXPECT_EQ(a->Z[3], 1.0);
    EXPECT_EQ(mdPreviousCrossing(a.md())[0], 1.0);
    EXPECT_EQ(mdDiscretePre(a.md(), 1)[1], 0.0);
    EXPECT_EQ(nonlinearCallCount[1], 0);
    EXPECT_EQ(runtimeDimensions.nRelations, SM_NRELATIONS);
    EXPECT_EQ(a.iuser()[IUSER_PARAMETER_CHANGES], 1);
}

// A second initialisation keeps the first delay line pointer, so the buffers are not allocated
// again.
TEST_F(Dsblock, DelayBuffersAreAllocatedOnce) {
    TestInstance a;
    EXPECT_EQ(mdDelayBuffers(a.md())[0].line, nullptr);
    a.dsblock(DEMAND_INITIALIZE);
    DelayLine *first = mdDelayBuffers(a.md())[0].line;
    ASSERT_NE(first, nullptr);
    a.dsblock(DEMAND_INITIALIZE);
    EXPECT_EQ(mdDelayBuffers(a.md())[0].line, first);
}

// A model whose relations flip in every pass.
TEST_F(Dsblock, EventIterationLimit) {
    // Limit 25 gives passes 1 to 26 after the initialisation pass, 27 evaluations in all; only the
    // last runs with the event flag set, and the failure line reports time 4.
    TestInstance a;
    std::vector<int32_t> logFlagsPerPass;
    scripted().evaluate = [&](PassArgs &p) {
        p.md->eventIterationRequest = 1;
        logFlagsPerPass.push_back(p.IUSER[IUSER_LOG_FLAGS]);
    };
    a->time = 4.0;
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 1);
    // The initialisation pass, then passes 1 to 26.
    ASSERT_EQ(logFlagsPerPass.size(), 27u);
    for (size_t k = 0; k < 26; ++k) EXPECT_EQ(logFlagsPerPass[k] & LOG_FLAG_EVENTS, 0) << k;
    EXPECT_EQ(logFlagsPerPass[26] & LOG_FLAG_EVENTS, LOG_FLAG_EVENTS);
    std::vector<LogLine> log = hostLog();
    std::vector<std::string> messages;
    for (const LogLine &r : log) messages.push_back(r.message);
    const std::vector<std::string> expected = {
        "", "On the final iteration for restart conditions we get:", "",
        "ERROR: Finding consistent restart conditions failed at time:  4", ""};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(a.md()->terminateWord, 1);
    EXPECT_EQ(a.md()->busy, 0);
}

// Once the model sets the quiet bit, the final-iteration lines are not logged and the event bit
// stays off.
TEST_F(Dsblock, QuietFlagSuppressesTheFinalIterationLines) {
    TestInstance a;
    scripted().evaluate = [](PassArgs &p) {
        p.md->eventIterationRequest = 1;
        p.IUSER[IUSER_LOG_FLAGS] |= LOG_FLAG_QUIET;
    };
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 1);
    EXPECT_FALSE(hostLogged("On the final iteration for restart conditions we get:"));
    EXPECT_EQ(a.iuser()[IUSER_LOG_FLAGS] & LOG_FLAG_EVENTS, 0);
}

// Expected codes: -995 for an event or terminal call with no change, -994 when only memory
// relations changed, 0 when a discrete value changed or for an auxiliaries call; level always
// takes the demand.
TEST_F(Dsblock, EventUpdateResultCodes) {
    struct Case {
        int32_t demand;
        bool memoryChange;
        bool discreteChange;
        int32_t expected;
    };
    const Case cases[] = {
        {DEMAND_EVENT, false, false, -995}, {DEMAND_EVENT, true, false, -994}, {DEMAND_TERMINAL, false, false, -995},
        {DEMAND_EVENT, false, true, 0},      {DEMAND_AUXILIARIES, false, false, 0},
    };
    for (const Case &c : cases) {
        TestInstance a;
        a.dsblock(DEMAND_INITIALIZE);
        scripted().evaluate = [&c](PassArgs &p) {
            if (c.memoryChange) p.md->memoryRelationChange = 1;
            if (c.discreteChange) p.md->discreteChangeFlag = 1;
        };
        int32_t demand = c.demand;
        EXPECT_EQ(a.dsblock(demand), c.expected) << c.demand;
        EXPECT_EQ(a->level, c.demand);
        scripted().evaluate = nullptr;
    }
}

// When no change occurred and a saved set is valid, the saved values and times are copied back and
// validity is cleared.
TEST_F(Dsblock, NoChangeRestoresTheSavedEventSet) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    ModelData *md = a.md();
    scripted().evaluate = [](PassArgs &p) {
        p.md->restoreValid = 1;
        p.md->savedTimes[0] = 1.5;
        p.md->savedTimes[1] = 2.5;
        mdRestoreSaved(p.md)[2] = 9.0;
    };
    EXPECT_EQ(a.dsblock(DEMAND_EVENT), -995);
    EXPECT_EQ(mdRestoreSet(md, 1)[2], 9.0);
    EXPECT_EQ(md->modelTimeB, 1.5);
    EXPECT_EQ(md->modelTimesC[1], 2.5);
    EXPECT_EQ(md->restoreValid, 0);
}

// In phase 2 an event call that asks for another pass stops after one evaluation, moves to phase 3
// and level 0, and returns 0.
TEST_F(Dsblock, EventPassInPhaseTwoAsksForTheNextPass) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a.md()->eventPhase = 2;
    a->level = 3;
    scripted().evaluate = [](PassArgs &p) { p.md->eventIterationRequest = 1; };
    scripted().evaluations = 0;
    EXPECT_EQ(a.dsblock(DEMAND_EVENT), 0);
    EXPECT_EQ(scripted().evaluations, 1);
    EXPECT_EQ(a.md()->eventPhase, 3);
    EXPECT_EQ(a->level, 0);
}

// raiseError leaves the evaluation at once, so `after` stays false; the call returns 1, clears
// busy, logs the message and starts no homotopy because the model never marked it used.
TEST_F(Dsblock, ModelErrorEndsTheCallThroughTheTrap) {
    TestInstance a;
    a->time = 12.5;
    bool after = false;
    scripted().evaluate = [&](PassArgs &) {
        raiseError("broken");
        after = true;
    };
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 1);
    EXPECT_FALSE(after);
    EXPECT_EQ(a.md()->busy, 0);
    EXPECT_FALSE(hostLogged("Trying to solve non-linear system using global homotopy-method."));
    EXPECT_TRUE(hostLogged("broken"));
    EXPECT_EQ(scripted().evaluations, 1);
    // The trap is released: an error after the call does not jump.
    EXPECT_FALSE(errorTrapArmed());
}

// A terminate code placed in QiErr by the model comes back from the event call unchanged.
TEST_F(Dsblock, ModelTerminationIsPassedOn) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    // The model's sequencer copies its terminate word into QiErr.
    scripted().evaluate = [](PassArgs &p) { *p.QiErr = p.md->terminateWord = QIERR_TERMINATED; };
    EXPECT_EQ(a.dsblock(DEMAND_EVENT), QIERR_TERMINATED);
}

// With busy set, an auxiliaries call returns 0 and an outputs call returns 1, and neither
// evaluates; an initialisation call runs regardless.
TEST_F(Dsblock, ReentrantCallIsRefused) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a.md()->busy = 1;
    scripted().evaluations = 0;
    a->QiErr = 0;
    int32_t demand = DEMAND_AUXILIARIES;
    EXPECT_EQ(a.dsblock(demand), 0);
    demand = DEMAND_OUTPUTS;
    EXPECT_EQ(a.dsblock(demand), 1);
    EXPECT_EQ(scripted().evaluations, 0);
    // An initialisation call passes.
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
    EXPECT_GT(scripted().evaluations, 0);
}

// A raised parameter change counter turns the next derivatives call into an event evaluation,
// mirrored in IUSER; the call after that is ordinary again.
TEST_F(Dsblock, ChangedParametersMakeAnEventEvaluation) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    a->level = 2;
    a.iuser()[IUSER_PARAMETER_CHANGES] += 1;
    std::vector<int32_t> eventEvaluation;
    scripted().evaluate = [&](PassArgs &p) { eventEvaluation.push_back(p.md->eventEvaluation); };
    EXPECT_EQ(a.dsblock(DEMAND_DERIVATIVES), 0);
    ASSERT_EQ(eventEvaluation.size(), 1u);
    EXPECT_EQ(eventEvaluation[0], 1);
    EXPECT_EQ(a.iuser()[IUSER_EVENT_EVALUATION], 1);
    EXPECT_EQ(a->level, DEMAND_DERIVATIVES);
    // Seen once: the next call is an ordinary one.
    eventEvaluation.clear();
    a.dsblock(DEMAND_DERIVATIVES);
    EXPECT_EQ(eventEvaluation.at(0), 0);
}

// Relation 2 was not evaluated, so its memory becomes 1 and both its crossings become 0.1 even
// where the model wrote 4 or 0; relation 1 keeps its crossing 3 and its memory 7 becomes 3.
TEST_F(Dsblock, InactiveRelationsGetNeutralCrossings) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    ModelData *md = a.md();
    // Relation 1 evaluated, relation 2 not (and zero crossing).
    scripted().evaluate = [](PassArgs &p) {
        mdRelActive(p.md)[1] = 1;
        mdRelMemory(p.md)[1] = 7;
        mdRelMemory(p.md)[2] = 5;
        p.Z[0] = 3.0;
        p.Z[1] = -2.0;
        p.Z[2] = 4.0;
        p.Z[3] = 0.0;
    };
    a.dsblock(DEMAND_EVENT);
    EXPECT_EQ(mdRelMemory(md)[1], 3);
    EXPECT_EQ(mdRelMemory(md)[2], 1);
    EXPECT_EQ(a->Z[0], 3.0);
    EXPECT_EQ(a->Z[2], 0.1);
    EXPECT_EQ(a->Z[3], 0.1);
}

}  // namespace
