/*
 * Builds the driver tests' instances by hand around one process-wide FmiHost, whose recorded log
 * the free functions read. Each TestInstance zero-allocates an FmuInstance, its arrays and a
 * ModelData block. The ModelData block shares its user arrays with the instance. dsblock runs the
 * model entry point with the instance's own arrays, marking the instance as the one in evaluation
 * and then restoring the one marked before. The destructor frees what the constructor allocated,
 * after releasing the message batch and resetting the model data.
 */
#include "driver_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {
// Function-local static: the host is created on first use, and every instance and every log reader
// gets the same object.
FmiHost &sharedHost() {
    static FmiHost host;
    return host;
}
}  // namespace

std::vector<LogLine> hostLog() { return sharedHost().snapshot(); }

void clearHostLog() { sharedHost().clear(); }

int hostLogIndex(const std::string &text) {
    // Searches a copy from snapshot(), so the index refers to that copy; with two equal messages
    // the lower index is returned.
    std::vector<LogLine> copy = hostLog();
    for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i].message == text) return (int)i;
    return -1;
}

bool hostLogged(const std::string &text) { return hostLogIndex(text) >= 0; }

TestInstance::TestInstance(const char *name, int loggingOn) : name_(name) {
    instance_ = static_cast<FmuInstance *>(std::calloc(1, sizeof(FmuInstance)));
    FmuInstance *i = instance_;
    i->functions = sharedHost().callbacks();
    i->instanceName = const_cast<char *>(name_.c_str());
    i->loggingOn = loggingOn;
    i->nX = 2;
    // Each array gets eight zero-filled doubles although nX is 2, leaving room for tests that
    // index past the state count.
    i->X = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->F = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->U = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->Y = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->W = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->Z = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->DP = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->builtDP = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->inputDerivatives = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->inputBase = static_cast<double *>(std::calloc(8, sizeof(double)));
    i->savedOutputs = static_cast<double *>(std::calloc(8, sizeof(double)));
    // DUSER and modelDUSER start as one block, and likewise IUSER and modelIUSER; the destructor
    // frees only DUSER and IUSER, so the pairs must stay shared.
    i->DUSER = i->modelDUSER = static_cast<double *>(std::calloc(DUSER_SIZE, sizeof(double)));
    i->IUSER = i->modelIUSER = static_cast<int32_t *>(std::calloc(IUSER_SIZE, sizeof(int32_t)));
    i->pendingEnd = i->pendingText;
    i->level = -1;
    // 16-byte aligned block sized by modelDataSize(); it is released with std::free after
    // resetModelData in the destructor.
    ModelData *md = static_cast<ModelData *>(std::aligned_alloc(16, modelDataSize()));
    initModelData(md);
    md->duser = i->DUSER;
    md->iuser = i->IUSER;
    i->modelData = md;
}

TestInstance::~TestInstance() {
    FmuInstance *i = instance_;
    releaseMessageBatch(i);
    resetModelData(i->modelData);
    std::free(i->modelData);
    for (double *p : {i->X, i->F, i->U, i->Y, i->W, i->Z, i->DP, i->builtDP, i->inputDerivatives, i->inputBase,
                      i->savedOutputs, i->DUSER})
        std::free(p);
    std::free(i->IUSER);
    std::free(i);
}

int32_t TestInstance::dsblock(int32_t &demand) {
    FmuInstance *i = instance_;
    i->QiErr = 0;
    // Saving and restoring the previous marker means a nested call leaves the outer instance
    // marked when it returns.
    FmuInstance *previous = instanceInEvaluation;
    instanceInEvaluation = i;
    dsblock_(&demand, &i->level, &i->time, i->X, nullptr, i->U, i->DP, nullptr, nullptr, i->F, i->Y, i->W, i->Z,
             i->modelDUSER, i->modelIUSER, i->SP, i->modelData, &i->QiErr);
    instanceInEvaluation = previous;
    return i->QiErr;
}

void markInEvaluation(FmuInstance *instance) { instanceInEvaluation = instance; }
