// One Korbisan2 instance as a host makes it: the unit loaded with dlopen,
// instantiated with the GUID of its model description and logging on, and
// real values set and read through the FMI functions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ios>
#include <string>

#include "host_callbacks.h"
#include "model_units.h"
#include "unit_loader.h"

namespace korbisan2test {

struct HostInstance {
    FmiUnit fmi;
    FmiHost host;
    fmi2Component c = nullptr;

    explicit HostInstance(fmi2Type type = fmi2ModelExchange) {
        std::string error;
        EXPECT_TRUE(fmi.load(modelUnit("Korbisan2").library, error)) << error;
        const std::string guid = describedGuid(modelUnit("Korbisan2").modelDescription);
        c = fmi.fmi2Instantiate("k", type, guid.c_str(), "", host.callbacks(), 0, 1);
        EXPECT_NE(c, nullptr);
    }
    ~HostInstance() {
        if (c) fmi.fmi2FreeInstance(c);
        fmi.unload();
    }
    HostInstance(const HostInstance &) = delete;
    HostInstance &operator=(const HostInstance &) = delete;

    void set(uint32_t reference, double value) { ASSERT_EQ(fmi.fmi2SetReal(c, &reference, 1, &value), fmi2OK); }
    double get(uint32_t reference) {
        double value = NAN;
        EXPECT_EQ(fmi.fmi2GetReal(c, &reference, 1, &value), fmi2OK) << std::hex << reference;
        return value;
    }
};

}  // namespace korbisan2test
