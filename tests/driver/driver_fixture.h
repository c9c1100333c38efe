// Fixture of the driver tests: one test host (its logger formats like a real
// host and records what it got) shared by all instances, and an FMU instance
// built by hand around a ModelData block of the scripted model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/fmu_instance.h"
#include "solvers/delay_buffers.h"
#include "support/thread_context.h"
#include "host_callbacks.h"
#include "scripted_model.h"

// Lines of the shared host's log (all threads).
std::vector<LogLine> hostLog();
void clearHostLog();
// True when a recorded message equals text.
bool hostLogged(const std::string &text);
// Index of the first record whose message equals text, -1 when none.
int hostLogIndex(const std::string &text);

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
    std::string name_;
};

// Marks instance (or none) as the one in evaluation on this thread.
void markInEvaluation(FmuInstance *instance);
