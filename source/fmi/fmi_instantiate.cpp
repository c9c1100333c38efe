// Creation, set-up and release of an FMU instance: fmi2Instantiate,
// fmi2FreeInstance, fmi2SetupExperiment, fmi2SetDebugLogging and the two
// version queries.
#include <cmath>
#include <cstring>
#include <string>

#include "cosim/cosim_step.h"
#include "driver/finite_values.h"
#include "driver/fmu_instance.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/host_memory.h"
#include "fmi/image_storage.h"
#include "driver/result_generation.h"
#include "support/messages.h"
#include "support/thread_context.h"
#include "support/work_memory.h"

namespace {

bool hasExternalLibraries() {
    return modelDescriptor.externalLibraries != nullptr && modelDescriptor.externalLibraries[0] != nullptr;
}

const char *const kInstantiate = "fmi2Instantiate";

// Finite differences work on seed values, not on whole FMU-state copies.
const int32_t kJacobianByStateCopy = 0;

bool modelHasData() { return modelDataSize() > 0; }

// The refusals of fmi2SetupExperiment, each logged: a tolerance or time that
// is no finite number, and a stop before the start. Values the host
// leaves undefined are not looked at.
bool experimentRefused(FmuInstance *instance, fmi2Boolean toleranceDefined, double tolerance, double startTime,
                       fmi2Boolean stopTimeDefined, double stopTime) {
    const char *name = "fmi2SetupExperiment";
    const char *who = instance->instanceName;
    // An infinite stop time is no stop; a NaN is no time at all.
    if ((toleranceDefined && hostValueRefused(instance, name, tolerance, false, "tolerance")) ||
        hostValueRefused(instance, name, startTime, false, "startTime") ||
        (stopTimeDefined && hostValueRefused(instance, name, stopTime, true, "stopTime")))
        return true;
    if (stopTimeDefined && stopTime < startTime) {
        instanceLog(instance, who, fmi2Error, "", "%s: stopTime = %g is before startTime = %g, ignoring call", name,
                    stopTime, startTime);
        return true;
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file:" URI. The leading slashes collapse to one so the
// path stays absolute ("file:///home/u/r", "file:/home/u/r" and
// "file://localhost/home/u/r" all give "/home/u/r"); percent escapes are
// decoded. Null for any other form.
bool resourcePathFromUri(const char *uri, std::string &path) {
    if (uri == nullptr || std::strncmp(uri, "file:/", 6) != 0) return false;
    const char *p = uri + 5;   // at the first '/'
    if (std::strncmp(p, "//localhost/", 12) == 0) p += 11;
    while (p[0] == '/' && p[1] == '/') ++p;
    path.clear();
    for (; *p != '\0'; ++p) {
        if (*p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
            path.push_back(static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2])));
            p += 2;
        } else {
            path.push_back(*p);
        }
    }
    return true;
}

void *allocateArray(const fmi2CallbackFunctions *functions, uint64_t count, size_t elementSize) {
    return functions->allocateMemory(static_cast<size_t>(count) + 1, elementSize);
}

// Reports the failure of an instantiation through the host's logger and
// releases what was allocated.
FmuInstance *instantiationFailed(FmuInstance *instance, const fmi2CallbackFunctions *functions,
                                  const char *instanceName) {
    functions->logger(functions->componentEnvironment, instanceName != nullptr ? instanceName : "", fmi2Fatal,
                      "", "%s", "Instantiation failed");
    fmiFreeModelInstance(instance);
    return nullptr;
}

bool callbacksUsable(const fmi2CallbackFunctions *functions) {
    return functions != nullptr && functions->logger != nullptr && functions->allocateMemory != nullptr &&
           functions->freeMemory != nullptr;
}

// `made` is the record as soon as it exists, so that the caller can release
// it when an exception cuts the instantiation short.
FmuInstance *instantiateModelExchange(fmi2String instanceName, fmi2String fmuGUID, fmi2String fmuResourceLocation,
                                      const fmi2CallbackFunctions *functions, fmi2Boolean loggingOn,
                                      FmuInstance *&made) {
    const char *hostName = instanceName != nullptr ? instanceName : "";
    if (!modelHasData() && singleInstance != nullptr) {
        instanceLog(singleInstance, instanceName != nullptr ? instanceName : singleInstance->instanceName, fmi2Fatal,
                    "", "%s: multiple instances within same process not supported", kInstantiate);
        return nullptr;
    }
    auto *instance = static_cast<FmuInstance *>(functions->allocateMemory(1, sizeof(FmuInstance)));
    if (instance == nullptr) return nullptr;
    made = instance;
    instance->functions = functions;
    instance->pendingEnd = instance->pendingText;
    instance->pendingText[0] = '\0';

    if (modelHasData()) {
        instance->modelData = static_cast<ModelData *>(functions->allocateMemory(1, modelDataSize()));
        if (instance->modelData == nullptr) return instantiationFailed(instance, functions, instanceName);
        initModelData(instance->modelData);
    }

    std::string resourcePath;
    if (resourcePathFromUri(fmuResourceLocation, resourcePath))
        setResourcesDirectory(instance->modelData, resourcePath.c_str());

    instance->libraryHandles = nullptr;
    const char *modulePath = ownModulePath();
    if (hasExternalLibraries())
        loadExternalLibraries(modelDescriptor.externalLibraries, &instance->libraryHandles, 1, modulePath);

    instance->fmuType = fmi2ModelExchange;
    instance->time = 0;

    instance->instanceName = copyInstanceName(functions, instanceName);
    if (instance->instanceName == nullptr) return instantiationFailed(instance, functions, instanceName);
    instance->loggingOn = loggingOn;

    if (fmuGUID == nullptr || std::strcmp(fmuGUID, modelDescriptor.guid) != 0) {
        instanceLog(instance, hostName, fmi2Error, "", "Invalid GUID: %s, expected %s",
                    fmuGUID != nullptr ? fmuGUID : "<NULL>", modelDescriptor.guid);
        return instantiationFailed(instance, functions, instanceName);
    }

    int32_t d[13] = {};
    claimThreadStorage();
    modelDescriptor.dimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10], &d[11], &d[12]);
    auto count = [](int32_t v) { return v > 0 ? static_cast<uint64_t>(v) : uint64_t{0}; };
    instance->nX = count(d[0]);
    instance->nU = count(d[2]);
    instance->nY = count(d[3]);
    instance->nW = count(d[4]);
    instance->nDP = count(d[5]);
    instance->nSP = count(d[6]);
    instance->nZ = 2 * count(d[8]);
    instance->nExtraReals1 = count(d[11]);
    instance->nExtraReals2 = count(d[12]);

    // The run's storage, as every saved state has its own.
    if (!allocateRunStorage(functions, instance)) return instantiationFailed(instance, functions, instanceName);
    instance->modelDUSER = instance->DUSER;
    instance->modelIUSER = instance->IUSER;
    if (instance->modelData != nullptr) {
        instance->modelData->duser = instance->DUSER;
        instance->modelData->iuser = instance->IUSER;
    }
    setGlobalWorkArrays(instance->DUSER, instance->IUSER);

    instance->previousStates = static_cast<double *>(allocateArray(functions, instance->nX, sizeof(double)));
    instance->formerParameters = static_cast<double *>(allocateArray(functions, instance->nDP, sizeof(double)));
    instance->booleanResetValues =
        static_cast<int32_t *>(allocateArray(functions, modelDescriptor.booleanResetCount, sizeof(int32_t)));
    instance->stringStartValues = static_cast<char **>(allocateArray(functions, instance->nSP, sizeof(char *)));
    if (!instance->previousStates || !instance->formerParameters || !instance->booleanResetValues ||
        !instance->stringStartValues)
        return instantiationFailed(instance, functions, instanceName);

    phaseInstantiated(instance);
    instance->resultGeneration = 0;
    instance->integrator = nullptr;
    instance->startTime = 0;
    const int32_t code = startRun(instance);
    if (code != 0) {
        instanceLog(instance, hostName, fmi2Error, "", "%s: declare_ failed, QiErr = %d", kInstantiate, code);
        return instantiationFailed(instance, functions, instanceName);
    }

    instance->stopTimeDefined = 0;
    instance->stopTime = 0;
    instance->toleranceDefined = 0;
    instance->tolerance = 0;
    instance->jacobianByStateCopy = kJacobianByStateCopy;

    if (!modelHasData()) singleInstance = instance;

    instance->imageBlob = static_cast<ImageBlob *>(functions->allocateMemory(1, sizeof(ImageBlob)));
    if (instance->imageBlob == nullptr) return instantiationFailed(instance, functions, instanceName);

    instanceLog(instance, hostName, fmi2OK, "", "%s completed", kInstantiate);
    return instance;
}

FmuInstance *instantiateCoSimulation(fmi2String instanceName, fmi2String fmuGUID, fmi2String fmuResourceLocation,
                                     const fmi2CallbackFunctions *functions, fmi2Boolean loggingOn,
                                     FmuInstance *&made) {
    FmuInstance *instance =
        instantiateModelExchange(instanceName, fmuGUID, fmuResourceLocation, functions, loggingOn, made);
    if (instance == nullptr) return nullptr;
    const char *hostName = instanceName != nullptr ? instanceName : "";
    if (functions->stepFinished != nullptr)
        instanceLog(instance, hostName, fmi2Warning, "",
                    "%s: Callback function stepFinished != NULL but asynchronous fmiDoStep is not supported",
                    kInstantiate);
    instanceLog(instance, hostName, fmi2OK, "", "%s", kInstantiate);
    return instance;
}

// fmiFreeModelInstance for the exports, which must not let an exception out.
void releaseInstance(FmuInstance *instance) {
    try {
        fmiFreeModelInstance(instance);
    } catch (...) {
        // What could not be released stays allocated; the host goes on.
    }
}

}  // namespace

char *copyInstanceName(const fmi2CallbackFunctions *functions, const char *name) {
    if (name == nullptr) name = "<NULL>";
    size_t length = strnlen(name, INSTANCE_NAME_MAX);
    auto *copy = static_cast<char *>(functions->allocateMemory(length + 1, 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

void fmiFreeModelInstance(FmuInstance *instance) {
    if (instance == nullptr) return;
    const fmi2CallbackFunctions *functions = instance->functions;
    instanceLog(instance, instance->instanceName != nullptr ? instance->instanceName : "", fmi2OK, "", "%s",
                "fmiFreeModelInstance");
    // Saved states the host did not free go with the instance: everything
    // the unit allocated ends here.
    releaseHeldStates(instance);
    releaseImageStorage(instance);
    // A Co-Simulation instance freed without fmi2Terminate still holds its
    // integrator.
    if (instance->integrator != nullptr) freeIntegratorRecord(instance, instance);
    // Freed without fmi2Terminate: the result file is still completed.
    finishResultGeneration(instance);
    if (instance->modelData != nullptr)
        resetModelData(instance->modelData);
    else if (!modelHasData())
        resetDefaultModelData();

    // The runtime's process-wide settings pointers must not outlive the arrays.
    clearGlobalWorkArrays(instance->DUSER, instance->IUSER);

    release(functions, instance->instanceName);
    releaseRunStorage(functions, instance);
    instance->modelDUSER = nullptr;
    instance->modelIUSER = nullptr;
    release(functions, instance->previousStates);
    release(functions, instance->formerParameters);
    release(functions, instance->booleanResetValues);
    release(functions, instance->stringStartValues);
    release(functions, instance->jacobianA);
    release(functions, instance->jacobianB);
    release(functions, instance->jacobianC);
    release(functions, instance->jacobianD);
    release(functions, instance->fdKnown);
    release(functions, instance->fdKnownPlus);
    release(functions, instance->fdKnownMinus);
    release(functions, instance->fdUnknown);
    release(functions, instance->fdUnknownPlus);
    release(functions, instance->fdUnknownMinus);

    if (instance->libraryHandles != nullptr && hasExternalLibraries())
        loadExternalLibraries(modelDescriptor.externalLibraries, &instance->libraryHandles, 0, ownModulePath());

    if (instance->modelData != nullptr) {
        releaseWorkMemory();
        if (instanceInEvaluation == instance) instanceInEvaluation = nullptr;
        release(functions, instance->modelData);
    }
    release(functions, instance->imageBlob);
    releaseMessageBatch(instance);
    bool wasSingle = singleInstance == instance;
    functions->freeMemory(instance);
    if (wasSingle) singleInstance = nullptr;
}

FMI2_EXPORT const char *fmi2GetTypesPlatform(void) { return "default"; }

FMI2_EXPORT const char *fmi2GetVersion(void) { return "2.0"; }

FMI2_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                           const fmi2String categories[]) {
    return guardedCall(c, FmiCall::SetDebugLogging, [&](FmuInstance *instance) {
        // The unit declares no log categories: any category a host names is
        // one it cannot log, and the host would wait for what never comes.
        // Nothing changes, the logging switch included.
        if (nCategories > 0) {
            const char *name = instance->instanceName;
            if (categories == nullptr)
                instanceLog(instance, name, fmi2Error, "",
                            "fmi2SetDebugLogging: categories == NULL with nCategories = %zu", nCategories);
            else if (categories[0] == nullptr)
                instanceLog(instance, name, fmi2Error, "", "fmi2SetDebugLogging: categories[0] == NULL");
            else
                instanceLog(instance, name, fmi2Error, "",
                            "fmi2SetDebugLogging: unknown category \"%.200s\" (this unit declares no log categories)",
                            categories[0]);
            return CALL_ERROR;
        }
        instance->loggingOn = loggingOn;
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions *functions,
                                          fmi2Boolean visible, fmi2Boolean loggingOn) {
    const ContextCall hostCall;
    if (!callbacksUsable(functions)) return nullptr;
    if (!threadContextAvailable()) {
        functions->logger(functions->componentEnvironment, instanceName != nullptr ? instanceName : "", fmi2Fatal,
                          "", "%s", "fmi2Instantiate: no thread-local slot for the runtime context");
        return nullptr;
    }
    const char *hostName = instanceName != nullptr ? instanceName : "";
    if (fmuType != fmi2CoSimulation && fmuType != fmi2ModelExchange) {
        functions->logger(functions->componentEnvironment, hostName, fmi2Error, "",
                          "%s: fmuType = %d is neither fmi2ModelExchange nor fmi2CoSimulation", kInstantiate,
                          static_cast<int>(fmuType));
        return nullptr;
    }
    FmuInstance *made = nullptr;
    try {
        FmuInstance *instance =
            fmuType == fmi2CoSimulation
                ? instantiateCoSimulation(instanceName, fmuGUID, fmuResourceLocation, functions, loggingOn, made)
                : instantiateModelExchange(instanceName, fmuGUID, fmuResourceLocation, functions, loggingOn, made);
        if (instance != nullptr) instance->fmuType = fmuType;
        return instance;
    } catch (const std::exception &e) {
        // Nothing the unit throws may reach the host: what was made goes back.
        const char *what = dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what();
        functions->logger(functions->componentEnvironment, hostName, fmi2Error, "", "%s: %s", kInstantiate, what);
    } catch (...) {
        functions->logger(functions->componentEnvironment, hostName, fmi2Error, "", "%s: %s", kInstantiate,
                          "unexpected exception");
    }
    releaseInstance(made);
    return nullptr;
}

// Frees everything of the instance; no exception leaves.
FMI2_EXPORT void fmi2FreeInstance(fmi2Component c) {
    const ContextCall hostCall;
    releaseInstance(static_cast<FmuInstance *>(c));
}

FMI2_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    return guardedCall(c, FmiCall::SetupExperiment, [&](FmuInstance *instance) {
        if (experimentRefused(instance, toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime))
            return CALL_ERROR;
        instance->startTime = startTime;
        instance->stopTimeDefined = stopTimeDefined;
        instance->stopTime = stopTime;
        CallStatus status = CALL_OK;
        if (toleranceDefined && instance->fmuType == fmi2CoSimulation && !(tolerance > 0)) {
            // The integrator needs a positive relative tolerance; say which one it
            // takes instead of the host's.
            instanceLog(instance, instance->instanceName, fmi2Warning, "",
                        "%s: tolerance = %g is not a positive number, using the default tolerance %g instead",
                        "fmi2SetupExperiment", tolerance, kDefaultCoSimulationTolerance);
            instance->toleranceDefined = 0;
            instance->tolerance = 0;
            status = CALL_WARNING;
        } else if (!toleranceDefined) {
            // An undefined tolerance has no value (fmusim passes -1 so): the
            // unit's default stands, and the value is not kept, as a state
            // saved with it would carry it.
            instance->toleranceDefined = 0;
            instance->tolerance = 0;
        } else if (instance->fmuType == fmi2CoSimulation) {
            instance->tolerance = tolerance;
            instance->toleranceDefined = 1;
        } else {
            // The host integrates Model Exchange with its own tolerance: the
            // unit has none to take, which the log says. The call still
            // answers fmi2OK, since nothing the host asked for went wrong, and
            // strict hosts stop at any other status.
            instanceLog(instance, instance->instanceName, fmi2Warning, "",
                        "%s: tolerance control not supported for fmuType fmi2ModelExchange, setting toleranceDefined "
                        "to fmi2False",
                        "fmi2SetupExperiment");
            instance->toleranceDefined = 0;
            instance->tolerance = 0;
        }
        instance->time = startTime;
        instance->level = 0;
        instanceLog(instance, instance->instanceName, fmi2OK, "", "%s: startTime is set to %g", "fmi2SetupExperiment",
                    startTime);
        return status;
    });
}
