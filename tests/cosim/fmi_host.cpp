/*
 * Loads a unit's shared library with dlopen and binds its fmi2 functions to FmiApi's pointers,
 * while FmiHost supplies the callbacks a unit instance is given: the logger keeps each message in
 * the host's log, and the memory callbacks count allocations still outstanding. The memory
 * callbacks find their host through the thread-local currentHost, which the most recently
 * constructed FmiHost sets. discoverGuid uses a throwaway host and a wrong GUID to read the
 * expected GUID back out of the log.
 */
#include "fmi_host.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {

// The memory callbacks carry no host pointer: the host whose instance is being
// created or used is kept here (the tests run single-threaded).
thread_local FmiHost *currentHost = nullptr;

// The variadic arguments are ignored. environment is the componentEnvironment set in the
// constructor, that is, the FmiHost. A null message is stored as an empty string.
void logger(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status, fmi2String, fmi2String message, ...) {
    FmiHost *host = static_cast<FmiHost *>(environment);
    // The unit hands over finished text; it is stored, never used as a format.
    if (host) host->log.push_back({status, message ? message : ""});
}

void *allocateMemory(size_t count, size_t size) {
    // A count or size of zero is raised to 1, so an empty request still gets its own pointer and
    // the counter stays balanced with freeMemory.
    void *p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p && currentHost) currentHost->outstandingAllocations += 1;
    return p;
}

void freeMemory(void *p) {
    // A null pointer leaves the count untouched, matching allocateMemory, which counts only
    // non-null results.
    if (p && currentHost) currentHost->outstandingAllocations -= 1;
    std::free(p);
}

template <class T>
bool resolve(void *handle, const char *name, T *&target, std::string &error) {
    // Each missing symbol appends its name to error, so one failed load names every missing
    // function.
    target = reinterpret_cast<T *>(dlsym(handle, name));
    if (!target) error += std::string(" missing ") + name;
    return target != nullptr;
}

} // namespace

FmiHost::FmiHost() {
    callbacks.logger = logger;
    callbacks.allocateMemory = allocateMemory;
    callbacks.freeMemory = freeMemory;
    callbacks.stepFinished = nullptr;
    callbacks.componentEnvironment = this;
    // A newer host takes over the counting from any older one.
    currentHost = this;
}

FmiHost::~FmiHost() {
    // Clears the pointer only if this host is still current, so destroying an older host leaves a
    // newer one attached.
    if (currentHost == this) currentHost = nullptr;
}

bool FmiHost::logged(const std::string &text) const { return !find(text).empty(); }

// Returns the first entry containing text, or an empty string if none does.
std::string FmiHost::find(const std::string &text) const {
    for (const LogEntry &e : log)
        if (e.text.find(text) != std::string::npos) return e.text;
    return "";
}

bool FmiApi::load(const std::string &path, std::string &error) {
    // RTLD_NOW binds all symbols at load time, so unresolved dependencies fail here rather than at
    // the first call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *e = dlerror();
        error = e ? e : "dlopen failed";
        return false;
    }
    // &= keeps resolving after a failure, so error gathers every missing name.
    bool ok = true;
    ok &= resolve(handle, "fmi2Instantiate", instantiate, error);
    ok &= resolve(handle, "fmi2FreeInstance", freeInstance, error);
    ok &= resolve(handle, "fmi2SetDebugLogging", setDebugLogging, error);
    ok &= resolve(handle, "fmi2SetupExperiment", setupExperiment, error);
    ok &= resolve(handle, "fmi2EnterInitializationMode", enterInitializationMode, error);
    ok &= resolve(handle, "fmi2ExitInitializationMode", exitInitializationMode, error);
    ok &= resolve(handle, "fmi2Terminate", terminate, error);
    ok &= resolve(handle, "fmi2Reset", reset, error);
    ok &= resolve(handle, "fmi2GetReal", getReal, error);
    ok &= resolve(handle, "fmi2SetReal", setReal, error);
    ok &= resolve(handle, "fmi2DoStep", doStep, error);
    ok &= resolve(handle, "fmi2CancelStep", cancelStep, error);
    ok &= resolve(handle, "fmi2GetBooleanStatus", getBooleanStatus, error);
    ok &= resolve(handle, "fmi2GetRealStatus", getRealStatus, error);
    ok &= resolve(handle, "fmi2GetFMUstate", getFMUstate, error);
    ok &= resolve(handle, "fmi2SetFMUstate", setFMUstate, error);
    ok &= resolve(handle, "fmi2FreeFMUstate", freeFMUstate, error);
    ok &= resolve(handle, "fmi2SetRealInputDerivatives", setRealInputDerivatives, error);
    ok &= resolve(handle, "fmi2GetRealOutputDerivatives", getRealOutputDerivatives, error);
    return ok;
}

void FmiApi::unload() {
    // Resetting the handle to null makes a second unload do nothing.
    if (handle) dlclose(handle);
    handle = nullptr;
}

std::string discoverGuid(const FmiApi &api) {
    FmiHost host;
    fmi2Component c = api.instantiate("probe", fmi2CoSimulation, "{not-the-guid}", nullptr, &host.callbacks, 0, 0);
    if (c) api.freeInstance(c);
    // Relies on the unit logging a line with "expected " followed by the GUID. For example, "...
    // expected {abc} \n" gives "{abc}", since 9 is the length of "expected " and trailing newlines
    // and spaces are trimmed. With no such line, the result is empty.
    std::string text = host.find("expected ");
    size_t at = text.find("expected ");
    if (at == std::string::npos) return "";
    std::string guid = text.substr(at + 9);
    while (!guid.empty() && (guid.back() == '\n' || guid.back() == ' ')) guid.pop_back();
    return guid;
}
