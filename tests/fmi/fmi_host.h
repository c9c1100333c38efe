// A small FMI 2.0 host for tests: loads a unit with dlopen, resolves the 44
// functions by name, and records every logger call with its text formatted
// from the variadic arguments.
#pragma once

#include <string>
#include <vector>

#include "fmi/fmi2_types.h"

struct LogLine {
    std::string instance;
    fmi2Status status;
    std::string category;
    std::string message;
};

struct FmiUnit {
    void *handle = nullptr;
#define FMI_FUNCTION(name) name##TYPE *name = nullptr;
#include "fmi_function_list.inc"
#undef FMI_FUNCTION
};

// Loads the unit at path; fails the running test when a function is missing.
FmiUnit loadUnit(const char *path);

class Host {
public:
    Host();
    const fmi2CallbackFunctions *callbacks() const { return &functions_; }
    fmi2CallbackFunctions *mutableCallbacks() { return &functions_; }

    std::vector<LogLine> lines;
    void clear() { lines.clear(); }
    // True when a line has exactly this message (and status, when given).
    bool has(const std::string &message) const;
    bool has(const std::string &message, fmi2Status status) const;
    const LogLine *find(const std::string &message) const;
    // Messages that begin with prefix, in order.
    std::vector<std::string> startingWith(const std::string &prefix) const;
    std::string dump() const;

private:
    fmi2CallbackFunctions functions_;
};

// Blocks handed out by the host's allocateMemory and not yet freed.
long outstandingAllocations();

extern const char *const kUnitA;
extern const char *const kUnitB;
extern const char *const kGuidA;
extern const char *const kGuidB;
