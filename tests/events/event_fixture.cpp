/*
 * Runs code under the error trap and reads back the message it raised, and builds ModelData blocks
 * in one zeroed allocation with each array at a 16-byte aligned offset after the header. The
 * constructor binds the block to the calling thread and clears the captured lines. The destructor
 * releases the delay buffers, unbinds the block and frees it, in that order.
 */
#include "event_fixture.h"

#include "bare_blocks.h"

#include <cstdlib>
#include <cstring>

#include "solvers/delay_buffers.h"
#include "support/thread_context.h"

std::string raisedError(const std::function<void()> &body) {
    capturedLines().clear();
    if (runWithErrorTrap(body) == 0) return "";
    // The reporter logs a header line, then the message.
    for (const auto &line : capturedLines())
        if (line.level == 2 && line.text.rfind("Error: The following error was detected at time:", 0) != 0)
            return line.text;
    // Reached when an error was raised but no level-2 line other than the header was captured, so
    // a raised error never returns the empty string that means success.
    return "<no message>";
}

namespace {
// Rounds up to a multiple of 16: 0 stays 0 and 17 becomes 32.
size_t alignUp(size_t n) { return (n + 15) / 16 * 16; }
}  // namespace

TestModelData::TestModelData(int nRelations, int nTimeEventSlots, int nDelays) {
    ModelData header{};
    ModelDataLayout &d = header.dims;
    d.nRelations = nRelations;
    d.nTimeEventSlots = nTimeEventSlots;
    d.nDelays = nDelays;
    size_t at = alignUp(sizeof(ModelData));
    auto take = [&at](size_t bytes) {
        size_t off = at;
        // Advances past the bytes and realigns: with four relations, the active array of five
        // int32 values uses 20 bytes and takes 32.
        at = alignUp(at + bytes);
        return off;
    };
    // Relation arrays get one entry more than the relation count, so relations are numbered from
    // 1.
    const size_t nRel1 = nRelations + 1, nCross = 2 * nRelations + 1;
    header.offDelayBuffers = take(nDelays * sizeof(DelayBuffer));
    header.offDelayStates = take(nDelays * sizeof(int32_t));
    header.offActive = take(nRel1 * sizeof(int32_t));
    header.offTimeEventCurrent = take(nTimeEventSlots * sizeof(double));
    header.offTimeEventNext = take(nTimeEventSlots * sizeof(double));
    header.offTimeEventActive = take(nTimeEventSlots * sizeof(int32_t));
    header.offTimeEventPreActive = take(nTimeEventSlots * sizeof(int32_t));
    header.offMemory = take(nRel1 * sizeof(int32_t));
    header.offRelationDoubles = take(5 * nRel1 * sizeof(double));
    header.offPreviousCrossing = take(nCross * sizeof(double));
    header.offCrossingHistory = take(4 * nCross * sizeof(double));
    header.offExternalObjects = take(sizeof(ExternalObjectSlot));
    header.totalSize = at;
    // calloc zeroes every array, so flags, memories and epsilons start at 0 in each test.
    md_ = static_cast<ModelData *>(std::calloc(1, at));
    std::memcpy(md_, &header, sizeof header);
    md_->duser = duser;
    md_->iuser = iuser;
    md_->homotopyLambda = 1.0;
    md_->eventEpsilon = 1e-10;
    md_->eventIterationPass = 1;
    md_->crossingControl[0] = 1e30;
    registerBareBlockWords();
    setCurrentModelData(md_);
    capturedLines().clear();
}

TestModelData::~TestModelData() {
    delayFree(mdDelayBuffers(md_), md_->dims.nDelays);
    unbindModelData(md_);
    std::free(md_);
}
