// The reset of a ModelData block after a run: model-sized areas cleared,
// external objects destroyed, delay buffers freed, homotopy words back to
// their template values.
#include <cstring>

#include "modeldata/model_glue.h"
#include "solvers/delay_buffers.h"
#include "support/thread_context.h"

namespace {

size_t count(int32_t n) { return n > 0 ? (size_t)n : 0; }

}  // namespace

// A destructor runs outside any evaluation; a model error raised inside it
// must not leave this function.
void releaseExternalObjects(ModelData *md) {
    if (!md) return;
    ExternalObjectSlot *slots = mdExternalObjects(md);
    for (int32_t k = md->dims.nExternalObjects - 1; k >= 0; --k) {
        void *object = slots[k].object;
        slots[k].object = nullptr;
        ExternalObjectDestructor destructor = slots[k].destructor;
        if (object && destructor) {
            runWithErrorTrap([&] { destructor(object, md); });
        }
        slots[k].destructor = nullptr;
        slots[k].kind = EXTERNAL_OBJECT_OTHER;
    }
}

void resetModelData(ModelData *md) {
    if (!md) return;
    const ModelDataLayout &d = md->dims;
    const size_t nRel1 = count(d.nRelations) + 1;
    const size_t nCross = 2 * count(d.nRelations) + 1;

    std::memset(mdDelayStates(md), 0, count(d.nDelays) * sizeof(int32_t));
    std::memset(mdNonlinear(md), 0, count(d.nNonlinearDoubles) * sizeof(double));
    std::memset(mdDiscretePre(md, 0), 0, 2 * count(d.nDiscrete) * sizeof(double));
    std::memset(mdRestoreSet(md, 0), 0, 2 * count(d.nRestore) * sizeof(double));
    std::memset(mdRestoreSaved(md), 0, count(d.nRestore) * sizeof(double));
    std::memset(mdConditionMemory(md, 0), 0, 2 * count(d.nConditions) * sizeof(int32_t));
    std::memset(mdModelReals(md), 0, count(d.nModelReals) * sizeof(double));
    std::memset(mdModelIntegers(md), 0, count(d.nModelIntegers) * sizeof(int32_t));
    std::memset(mdPreviousCrossing(md), 0, nCross * sizeof(double));
    std::memset(mdCrossingHistory(md, 0), 0, 4 * nCross * sizeof(double));
    std::memset(mdRelDoubles(md, 0), 0, 5 * nRel1 * sizeof(double));
    std::memset(mdTimeEventCurrent(md), 0, count(d.nTimeEventSlots) * sizeof(double));
    std::memset(mdTimeEventNext(md), 0, count(d.nTimeEventSlots) * sizeof(double));
    std::memset(mdTimeEventActive(md), 0, count(d.nTimeEventSlots) * sizeof(int32_t));
    std::memset(mdTimeEventPreActive(md), 0, count(d.nTimeEventSlots) * sizeof(int32_t));
    std::memset(mdRelActive(md), 0, nRel1 * sizeof(int32_t));
    std::memset(mdRelMemory(md), 0, nRel1 * sizeof(int32_t));
    std::memset(mdModelFlags(md), 0, count(d.nModelFlags) * sizeof(int32_t));
    std::memset(mdHomotopySaved(md, 1), 0, 2 * (count(d.nHomotopyVariables) + 1) * sizeof(double));

    setModelTimes(md, -1e33);
    md->restoreValid = 0;
    md->restoreFlags[0] = md->restoreFlags[1] = 0;

    releaseExternalObjects(md);

    BlockProfilingEntry *profiling = mdBlockProfiling(md);
    for (int32_t k = 0; k < d.nBlockProfiling; ++k) profiling[k].calls = 0;

    delayFree(mdDelayBuffers(md), d.nDelays);

    // The next initialisation starts a fresh run: the homotopy fall-back words
    // go back to their template values (a fall-back that gave up would
    // otherwise leave lambda below 1 and evaluate the simplified problem),
    // and the re-entrancy guard is released.
    ModelData *t = modelDataTemplate();
    md->homotopyLambda = t->homotopyLambda;
    md->previousLambda = t->previousLambda;
    md->homotopyStep = t->homotopyStep;
    md->homotopyActive = 0;
    md->homotopyRestore = 0;
    md->busy = 0;
}

void resetDefaultModelData() { resetModelData(modelDataTemplate()); }
