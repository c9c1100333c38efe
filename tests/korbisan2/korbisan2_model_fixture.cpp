/*
 * Creates one model instance for tests and runs model functions on it under the runtime's error
 * trap. open allocates an aligned ModelData block, declares the start values into the arrays and
 * allocates the delay lines; close resets, unbinds and frees the block. The fixture's SetUp sends
 * runtime messages into one shared static list and passes the fresh block to setCurrentModelData.
 * TearDown puts back messageToFmiLogger.
 */
#include "korbisan2_model_fixture.h"

#include <cstdlib>

#include "driver/fmu_instance.h"
#include "modeldata/model_glue.h"
#include "modeldata/model_seam.h"
#include "solvers/delay_buffers.h"
#include "support/message_sink.h"
#include "support/thread_context.h"

namespace korbisan2test {

std::vector<std::string> &logLines() {
    // A function-local static, so one list is shared by all instances and tests.
    static std::vector<std::string> lines;
    return lines;
}
// A null text is stored as an empty line.
void captureLine(const char *text, int, int) { logLines().emplace_back(text ? text : ""); }

ModelInstance::ModelInstance(bool openNow) {
    if (openNow) open();
}

void ModelInstance::open() {
    // Closing first frees a block left from an earlier open.
    close();
    // The size is rounded up to a multiple of the 16-byte alignment that std::aligned_alloc is
    // given; for example, 1000 bytes becomes 1008.
    md = static_cast<ModelData *>(std::aligned_alloc(16, (modelDataSize() + 15) / 16 * 16));
    initModelData(md);
    md->duser = DUSER.data();
    md->iuser = IUSER.data();
    modelDeclare(X.data(), DP.data(), U.data(), nullptr, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // The solver settings and the delay lines dsblock_ gives every initial call.
    md->eventEpsilon = 1e-10;
    md->nonlinearTolerance = 1e-4;
    EXPECT_TRUE(delayAllocate(mdDelayBuffers(md), md->dims.nDelays));
}

ModelInstance::~ModelInstance() { close(); }

void ModelInstance::close() {
    if (!md) return;
    resetModelData(md);
    unbindModelData(md);
    std::free(md);
    // After this, a second close (as in the destructor) returns at once.
    md = nullptr;
}

void ModelInstance::checkChanges(int32_t kind, int32_t stepFlag) {
    checkDiscreteChanges(&time, X.data(), nullptr, U.data(), DP.data(), nullptr, nullptr, F.data(), Y.data(),
                         W.data(), Z.data(), DUSER.data(), IUSER.data(), nullptr, md, kind, stepFlag);
}

void ModelFixture::SetUp() {
    logLines().clear();
    setMessageSink(captureLine);
    open();
    // Runs after open, because open replaces md.
    setCurrentModelData(md);
}

void ModelFixture::TearDown() {
    close();
    setMessageSink(messageToFmiLogger);
    resetAfterStatement();
}

void ModelFixture::run(const std::function<void()> &body) {
    logLines().clear();
    if (runWithErrorTrap(body)) {
        QiErr = 1;
        resetAfterStatement();
    }
}

bool ModelFixture::raises(const std::function<void()> &body) {
    logLines().clear();
    const int jumped = runWithErrorTrap(body);
    // Unlike run, this leaves QiErr as it is.
    if (jumped) resetAfterStatement();
    return jumped != 0;
}

void ModelFixture::evaluate() {
    run([&] {
        md->time = time;
        call(modelEvaluate);
    });
}

void ModelFixture::initialCall(int32_t eventPhase) {
    md->initializing = 1;
    md->eventEvaluation = 1;   // as dsblock_ sets it for an initial call
    md->eventPhase = eventPhase;
    md->parametersChanged = 1;
    evaluate();
}

std::string ModelFixture::log() const {
    std::string all;
    for (auto &line : logLines()) all += line + "\n";
    return all;
}

}  // namespace korbisan2test
