// One instance of the Korbisan2 model as the driver sets it up, for tests
// that call the model's functions directly: its arrays (X, U, DP, F, Y, W, Z,
// DUSER, IUSER), its ModelData declared with the model's start values, the
// solver settings and delay lines dsblock_ gives every initial call, and the
// calls of a block function on them. The test fixture on top binds the
// instance to the thread and captures what the runtime logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korbisan2_model.h"
#include "modeldata/model_data.h"

namespace korbisan2test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the runtime logged since the log was last cleared, one line a message.
std::vector<std::string> &logLines();
void captureLine(const char *text, int, int);

// The arrays and the ModelData block of one instance. W starts as NaN so a
// test sees which slots the model wrote.
struct ModelInstance {
    std::vector<double> X = std::vector<double>(KORBISAN2_NX, 0.0), U = std::vector<double>(KORBISAN2_NU, 0.0),
                        DP = std::vector<double>(KORBISAN2_NDP, 0.0), F = std::vector<double>(KORBISAN2_NX, 0.0),
                        Y = std::vector<double>(KORBISAN2_NY, 0.0), W = std::vector<double>(KORBISAN2_NW, kNaN),
                        Z = std::vector<double>(2 * KORBISAN2_NRELATIONS, 0.0),
                        DUSER = std::vector<double>(DUSER_SIZE, 0.0);
    std::vector<int32_t> IUSER = std::vector<int32_t>(IUSER_SIZE, 0);
    ModelData *md = nullptr;
    int32_t demand = 0, level = -1, QiErr = 0;
    double time = 0;

    // Opens the instance at once unless told otherwise.
    explicit ModelInstance(bool openNow = true);
    ~ModelInstance();
    ModelInstance(const ModelInstance &) = delete;
    ModelInstance &operator=(const ModelInstance &) = delete;

    // Allocates and declares a fresh ModelData block (not yet bound to the
    // thread), closing the one before.
    void open();
    // Resets, unbinds and frees the ModelData block; once.
    void close();

    // A model or block function on this instance's arrays, with the given
    // model time argument (the instance's own time by default).
    template <class Result>
    Result call(Result (*f)(DSBLOCK_PARAMS), double *at = nullptr) {
        return f(&demand, &level, at ? at : &time, X.data(), nullptr, U.data(), DP.data(), nullptr, nullptr,
                 F.data(), Y.data(), W.data(), Z.data(), DUSER.data(), IUSER.data(), nullptr, md, &QiErr);
    }
    // The discrete-change check at the end of an event pass (kind 1) or a
    // step.
    void checkChanges(int32_t kind, int32_t stepFlag = 0);
};

// The instance bound to the thread for the whole test, with the runtime's
// messages captured. A derived SetUp calls this one first; a test may call
// TearDown() and SetUp() to start again on a fresh ModelData block.
class ModelFixture : public ::testing::Test, public ModelInstance {
protected:
    ModelFixture() : ModelInstance(false) {}
    void SetUp() override;
    void TearDown() override;

    // Under an error trap, as dsblock_ runs an evaluation: QiErr 1 when a
    // model error left it. The log is cleared first.
    void run(const std::function<void()> &body);
    // Under an error trap; true when a model error left the body.
    bool raises(const std::function<void()> &body);
    // modelEvaluate at the instance's time, under the error trap.
    void evaluate();
    // An initial call as dsblock_ makes it: initializing, an event
    // evaluation in the given phase, parameters changed.
    void initialCall(int32_t eventPhase = 0);
    std::string log() const;
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
};

}  // namespace korbisan2test
