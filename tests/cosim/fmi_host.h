// A small FMI 2.0 host for the Co-Simulation tests and the benchmark: loads a
// unit library with dlopen, records every log message, and counts the memory
// the unit takes from and returns to the host.
#pragma once

#include <string>
#include <vector>

#include "fmi/fmi2_types.h"

struct FmiApi {
    void *handle = nullptr;
    fmi2InstantiateTYPE *instantiate = nullptr;
    fmi2FreeInstanceTYPE *freeInstance = nullptr;
    fmi2SetDebugLoggingTYPE *setDebugLogging = nullptr;
    fmi2SetupExperimentTYPE *setupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE *enterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE *exitInitializationMode = nullptr;
    fmi2TerminateTYPE *terminate = nullptr;
    fmi2ResetTYPE *reset = nullptr;
    fmi2GetRealTYPE *getReal = nullptr;
    fmi2SetRealTYPE *setReal = nullptr;
    fmi2DoStepTYPE *doStep = nullptr;
    fmi2CancelStepTYPE *cancelStep = nullptr;
    fmi2GetBooleanStatusTYPE *getBooleanStatus = nullptr;
    fmi2GetRealStatusTYPE *getRealStatus = nullptr;
    fmi2GetFMUstateTYPE *getFMUstate = nullptr;
    fmi2SetFMUstateTYPE *setFMUstate = nullptr;
    fmi2FreeFMUstateTYPE *freeFMUstate = nullptr;
    fmi2SetRealInputDerivativesTYPE *setRealInputDerivatives = nullptr;
    fmi2GetRealOutputDerivativesTYPE *getRealOutputDerivatives = nullptr;

    // Loads the library and resolves the functions; false with a reason.
    bool load(const std::string &path, std::string &error);
    void unload();
};

struct LogEntry {
    fmi2Status status;
    std::string text;
};

// Host side of one instance: the callbacks, the messages and the memory count.
struct FmiHost {
    std::vector<LogEntry> log;
    long outstandingAllocations = 0;
    fmi2CallbackFunctions callbacks;

    FmiHost();
    ~FmiHost();
    FmiHost(const FmiHost &) = delete;
    FmiHost &operator=(const FmiHost &) = delete;
    // True when some message contains the text.
    bool logged(const std::string &text) const;
    // The first message that contains the text, or "".
    std::string find(const std::string &text) const;
};

// The unit's GUID, read from its answer to a wrong one.
std::string discoverGuid(const FmiApi &api);

// Value references of the unit's arrays (index | kind << 24 | level << 28).
constexpr fmi2ValueReference valueReference(unsigned kind, unsigned index, unsigned level) {
    return index | kind << 24 | level << 28;
}
constexpr fmi2ValueReference stateReference(unsigned i) { return valueReference(2, i, 0); }
constexpr fmi2ValueReference outputReference(unsigned i) { return valueReference(4, i, 1); }
constexpr fmi2ValueReference parameterReference(unsigned i) { return valueReference(1, i, 0); }
