// FMU-state copies and images. Saving and restoring whole instance states is
// not available in this build: every entry point answers with a clear
// message and leaves the instance as it was.
#include "fmi/fmu_instance.h"

namespace {

FmuInstance *asInstance(fmi2Component c) { return static_cast<FmuInstance *>(c); }

fmi2Status refuse(FmuInstance *instance, const char *name) {
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: FMU states are not supported by this unit",
                name);
    return fmi2Error;
}

fmi2Status nullArgument(FmuInstance *instance, const char *name, const char *what) {
    instanceLog(instance, instance->instanceName, fmi2Warning, "", "%s: %s == NULL", name, what);
    return fmi2Warning;
}

}  // namespace

FMI2_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    if (FMUstate == nullptr) return nullArgument(instance, "fmi2GetFMUstate", "FMUstate");
    return refuse(instance, "fmi2GetFMUstate");
}

FMI2_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    if (FMUstate == nullptr) return nullArgument(instance, "fmi2SetFMUstate", "FMUstate");
    return refuse(instance, "fmi2SetFMUstate");
}

FMI2_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
    // Nothing can have been handed out, so there is nothing to release.
    if (FMUstate != nullptr) *FMUstate = nullptr;
    return fmi2OK;
}

FMI2_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t *size) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    const char *name = "fmi2SerializedFMUstateSize";
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    if (size == nullptr) return nullArgument(instance, name, "size");
    return refuse(instance, name);
}

FMI2_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[],
                                             size_t size) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    const char *name = "fmi2SerializeFMUstate";
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    if (serializedState == nullptr) return nullArgument(instance, name, "serializedState");
    return refuse(instance, name);
}

FMI2_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate *FMUstate) {
    FmuInstance *instance = asInstance(c);
    if (instance == nullptr) return fmi2Error;
    const char *name = "fmi2SerializeFMUstate";   // the name this function has always reported under
    if (serializedState == nullptr) return nullArgument(instance, name, "serializedState");
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    return refuse(instance, "fmi2DeSerializeFMUstate");
}
