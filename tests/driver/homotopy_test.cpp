// The global homotopy fall-back of dsblock_ during initialisation.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "support/messages.h"

namespace {

// Exact texts of the fall-back's start and step-reduction messages, matched against the host log.
const char *const START_LINE = "Trying to solve non-linear system using global homotopy-method.";
const char *const REDUCE_LINE = "Error: reducing step size for homotopy.";

// A model that uses homotopy(): its initialisation fails for the actual
// problem; while the fall-back runs it solves each step unless failStep says
// otherwise, answers -996 below lambda 1 and ends the fall-back at lambda 1.
struct HomotopyModel {
    // Filled only while homotopyActive is set, so its size is the number of fall-back passes.
    std::vector<double> lambdas;        // lambda of each pass while the fall-back runs
    std::vector<int32_t> restoreFlags;  // homotopyRestore seen by each such pass
    std::function<bool(size_t step, double lambda)> failStep = [](size_t, double) { return false; };
    // Make the failing initialisation pass raise an error rather than return a code.
    bool raiseInsteadOfCode = false;
    // Make the model start the fall-back itself with QIERR_HOMOTOPY_START, instead of returning 1
    // and leaving the start to the driver.
    bool askWith997 = false;

    // Installs a lambda capturing this, so the model must outlive every dsblock call that follows.
    void install() {
        scripted().evaluate = [this](PassArgs &p) {
            ModelData *md = p.md;
            md->homotopyUsed = 1;
            if (!md->homotopyActive) {
                // Only the very first pass at lambda 1 fails; once a fall-back pass ran, or while
                // lambda is below 1 outside the fall-back, the pass counts as solved.
                if (md->homotopyLambda < 1 || !lambdas.empty()) return;   // after the fall-back: solved
                if (raiseInsteadOfCode) raiseError("non-linear system failed");
                if (askWith997) {
                    md->homotopyActive = 1;
                    *p.QiErr = md->terminateWord = QIERR_HOMOTOPY_START;
                } else {
                    *p.QiErr = 1;
                }
                return;
            }
            lambdas.push_back(md->homotopyLambda);
            restoreFlags.push_back(md->homotopyRestore);
            if (failStep(lambdas.size() - 1, md->homotopyLambda)) {
                *p.QiErr = 1;
                return;
            }
            // Below lambda 1 the model asks for the next step; at 1 it ends the fall-back itself.
            if (md->homotopyLambda < 1) {
                *p.QiErr = md->terminateWord = QIERR_HOMOTOPY_NEXT_STEP;
            } else {
                md->homotopyActive = 0;
                md->homotopyLambda = 1;
            }
        };
    }
};

class Homotopy : public ::testing::Test {
protected:
    void SetUp() override {
        resetScriptedModel();
        clearHostLog();
    }
};

// A new model data block starts at the actual problem: lambda 1, step 0.1, fall-back inactive.
TEST_F(Homotopy, TemplateStartsWithTheActualProblem) {
    TestInstance a;
    EXPECT_EQ(a.md()->homotopyLambda, 1.0);
    EXPECT_EQ(a.md()->homotopyStep, 0.1);
    EXPECT_EQ(a.md()->homotopyActive, 0);
}

// Both starting routes give 11 passes: lambda 0 and ten steps of 0.1; only the driver-started
// route logs the start line.
TEST_F(Homotopy, StepsFromZeroToOneWithoutFailures) {
    for (bool viaModel : {false, true}) {
        clearHostLog();
        resetScriptedModel();
        TestInstance a;
        HomotopyModel model;
        model.askWith997 = viaModel;
        model.install();
        EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0) << viaModel;
        ASSERT_EQ(model.lambdas.size(), 11u);
        EXPECT_EQ(model.lambdas.front(), 0.0);
        for (size_t k = 1; k + 1 < model.lambdas.size(); ++k)
            EXPECT_NEAR(model.lambdas[k] - model.lambdas[k - 1], 0.1, 1e-12) << k;
        // The tenth advance lands just below 1 by rounding and is snapped to 1.
        EXPECT_EQ(model.lambdas.back(), 1.0);
        EXPECT_EQ(a.md()->homotopyActive, 0);
        EXPECT_EQ(a.md()->homotopyStep, 0.1);
        // Saved at the start and at each of the ten advances.
        EXPECT_EQ(scripted().homotopySaveRestoreFlags, std::vector<int>(11, 0));
        EXPECT_EQ(hostLogIndex(START_LINE) >= 0, !viaModel);
        EXPECT_FALSE(hostLogged(REDUCE_LINE));
    }
}

// The sixth pass at 0.5 fails once; the retry restores 0.4 and halves the step to 0.05, giving
// 0.45 up to 0.7, then the step is back at 0.1 for 0.8, 0.9 and 1.
TEST_F(Homotopy, FailedStepIsRetriedWithHalfTheStep) {
    TestInstance a;
    HomotopyModel model;
    bool failed = false;
    model.failStep = [&failed](size_t step, double) {
        if (step == 5 && !failed) return failed = true;
        return false;
    };
    model.install();
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
    ASSERT_GE(model.lambdas.size(), 6u);
    EXPECT_DOUBLE_EQ(model.lambdas[5], 0.5);
    const std::vector<double> after(model.lambdas.begin() + 6, model.lambdas.end());
    const std::vector<double> expected = {0.45, 0.5, 0.55, 0.6000000000000001, 0.6500000000000001,
                                          0.7000000000000002, 0.8000000000000002, 0.9000000000000001, 1.0};
    EXPECT_EQ(after, expected);
    EXPECT_EQ(model.restoreFlags[6], 1);   // the retry restores the last good point
    EXPECT_EQ(model.restoreFlags[7], 0);
    EXPECT_TRUE(hostLogged(REDUCE_LINE));
    EXPECT_EQ(a.md()->homotopyStep, 0.1);
}

// A failure from lambda 0 on blames the simplified problem, from the first step on reports no
// start, and from later steps reports being stuck after the step shrinks to at most 1e-4; each
// message is the last line logged.
TEST_F(Homotopy, GivesUpWithTheMatchingMessage) {
    struct Case {
        size_t firstFailingStep;
        const char *message;
    };
    const Case cases[] = {
        {0, "Error: could not solve simplified initialization for homotopy method."},
        {1, "Error: adaptive homotopy method could not start using actual - check that actual and simplified "
            "arguments are similar."},
        {2, "Error: adaptive homotopy method got stuck after starting. Can set scripting flag "
            "Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to investigate"},
    };
    for (const Case &c : cases) {
        clearHostLog();
        resetScriptedModel();
        TestInstance a;
        HomotopyModel model;
        model.failStep = [&c](size_t step, double) { return step >= c.firstFailingStep; };
        model.install();
        EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 1) << c.firstFailingStep;
        EXPECT_TRUE(hostLogged(c.message)) << c.firstFailingStep;
        EXPECT_EQ(hostLog().back().message, c.message);
        EXPECT_EQ(a.md()->busy, 0);
        if (c.firstFailingStep > 0) {
            EXPECT_LE(a.md()->homotopyStep, 0.0001);
        }
    }
}

// Every fall-back pass fails, yet the start line appears once: one initialisation call runs the
// fall-back only once.
TEST_F(Homotopy, RunsOncePerInitialisationCall) {
    TestInstance a;
    HomotopyModel model;
    model.failStep = [](size_t, double) { return true; };
    model.install();
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 1);
    std::vector<LogLine> log = hostLog();
    int starts = 0;
    for (const LogLine &r : log) starts += r.message == START_LINE;
    EXPECT_EQ(starts, 1);
}

// An error raised by the failing pass starts the fall-back just as return code 1 does, and it
// reaches lambda 1.
TEST_F(Homotopy, ModelErrorStartsTheFallBack) {
    TestInstance a;
    HomotopyModel model;
    model.raiseInsteadOfCode = true;
    model.install();
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
    ASSERT_FALSE(model.lambdas.empty());
    EXPECT_EQ(model.lambdas.front(), 0.0);
    EXPECT_EQ(model.lambdas.back(), 1.0);
    EXPECT_TRUE(hostLogged(START_LINE));
}

// After initialisation, at a later time, a failing event call returns 1 without the fall-back even
// though the model uses homotopy.
TEST_F(Homotopy, NotOutsideTheStartTime) {
    TestInstance a;
    a.dsblock(DEMAND_INITIALIZE);
    HomotopyModel model;
    model.install();
    a->time = 1.0;   // later than the start time
    a.md()->homotopyUsed = 1;
    scripted().evaluate = [](PassArgs &p) { *p.QiErr = 1; };
    EXPECT_EQ(a.dsblock(DEMAND_EVENT), 1);
    EXPECT_FALSE(hostLogged(START_LINE));
    EXPECT_EQ(a.md()->homotopyActive, 0);
}

// Wraps the installed evaluation to set the quiet bit first; the fall-back still reaches lambda 1,
// but its start line is not logged.
TEST_F(Homotopy, QuietFlagSuppressesTheStartLine) {
    TestInstance a;
    HomotopyModel model;
    model.install();
    auto evaluate = scripted().evaluate;
    scripted().evaluate = [evaluate](PassArgs &p) {
        p.IUSER[IUSER_LOG_FLAGS] |= LOG_FLAG_QUIET;
        evaluate(p);
    };
    EXPECT_EQ(a.dsblock(DEMAND_INITIALIZE), 0);
    EXPECT_FALSE(hostLogged(START_LINE));
    EXPECT_EQ(model.lambdas.back(), 1.0);
}

}  // namespace
