// Fixture of the driver tests: a host logger that formats like a real host
// and records what it got, and an FMU instance built by hand around a
// ModelData block of the scripted model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fmi/fmu_instance.h"
#include "solvers/dsblock5.h"
#include "support/thread_context.h"
#include "scripted_model.h"

struct LogRecord {
    void *environment;
    std::string name;
    fmi2Status status;
    std::string category;
    std::string message;   // after the host has formatted it
};

// Records of the capturing logger (all threads).
std::vector<LogRecord> hostLog();
void clearHostLog();
// True when a recorded message equals text.
bool hostLogged(const std::string &text);
// Index of the first record whose message equals text, -1 when none.
int hostLogIndex(const std::string &text);

// The host logger: formats message with the variadic arguments, as FMI 2.0
// hosts do, and records the result.
void captureLogger(fmi2ComponentEnvironment environment, fmi2String name, fmi2Status status,
                   fmi2String category, fmi2String message, ...);

class TestInstance {
public:
    explicit TestInstance(const char *name = "inst", int loggingOn = 1);
    ~TestInstance();
    TestInstance(const TestInstance &) = delete;
    TestInstance &operator=(const TestInstance &) = delete;

    FmuInstance *get() { return instance_; }
    FmuInstance *operator->() { return instance_; }
    ModelData *md() { return instance_->modelData; }
    int32_t *iuser() { return instance_->IUSER; }
    // dsblock_ with the instance's arguments, the instance marked as in
    // evaluation; returns QiErr (unmapped). demand is updated in place.
    int32_t dsblock(int32_t &demand);
    int32_t dsblock(int32_t &&demand) { return dsblock(demand); }

private:
    FmuInstance *instance_;
    fmi2CallbackFunctions functions_;
    std::string name_;
};

// Marks instance (or none) as the one in evaluation on this thread.
void markInEvaluation(FmuInstance *instance);
