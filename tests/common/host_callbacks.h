// The host side of FMI 2.0 instances in the tests: the callback record handed
// to fmi2Instantiate, a logger that formats each message with its variadic
// arguments (as FMI 2.0 hosts do) and records the line, and memory functions
// that count the blocks the units have not given back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fmi2/fmi2_types.h"

struct LogLine {
    std::string instance;
    fmi2Status status;
    std::string category;
    std::string message;   // after the host has formatted it
};

// One host: the instances instantiated with its callbacks log into it (from
// any thread). Tests read `lines` directly once the instances are quiet.
class FmiHost {
public:
    FmiHost();
    FmiHost(const FmiHost &) = delete;
    FmiHost &operator=(const FmiHost &) = delete;

    const fmi2CallbackFunctions *callbacks() const { return &functions_; }
    fmi2CallbackFunctions *mutableCallbacks() { return &functions_; }

    std::vector<LogLine> lines;
    void record(LogLine line);
    void clear();
    // A copy of the lines, taken under the lock.
    std::vector<LogLine> snapshot() const;

    // Lines whose message is exactly the text (and of the status, when given).
    bool has(const std::string &message) const;
    bool has(const std::string &message, fmi2Status status) const;
    const LogLine *find(const std::string &message) const;
    // Messages that begin with prefix, in order.
    std::vector<std::string> startingWith(const std::string &prefix) const;
    // Lines whose message contains the text: whether there is one, the first
    // one ("" when none), whether one of this status contains all the texts.
    bool contains(const std::string &text) const;
    std::string firstContaining(const std::string &text) const;
    bool containsAll(fmi2Status status, const std::vector<std::string> &texts) const;
    std::string dump() const;

private:
    mutable std::mutex lock_;
    fmi2CallbackFunctions functions_;
};

// Blocks handed out by the hosts' allocateMemory and not yet freed (all hosts).
long outstandingAllocations();
