// A Korbisan2 Co-Simulation instance made through the FMI functions of the
// model and runtime linked statically into the test program, so that a test
// can look inside it (its FmuInstance and integrator record).
#pragma once

#include "cosim/cosim_step.h"
#include "host_callbacks.h"

namespace korbisan2test {

struct StaticInstance {
    FmiHost host;
    FmuInstance *c = nullptr;
    explicit StaticInstance(const char *name) {
        c = static_cast<FmuInstance *>(
            fmi2Instantiate(name, fmi2CoSimulation, modelDescriptor.guid, nullptr, host.callbacks(), 0, 0));
    }
    ~StaticInstance() {
        if (c) fmi2FreeInstance(c);
    }
    StaticInstance(const StaticInstance &) = delete;
    StaticInstance &operator=(const StaticInstance &) = delete;
};

}  // namespace korbisan2test
