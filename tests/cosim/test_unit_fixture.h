// The scriptable test unit in Co-Simulation: the library loaded once for a
// fixture's tests, one instance per test, and the calls they all make.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "host_callbacks.h"
#include "test_model.h"
#include "unit_loader.h"

template <class Base = ::testing::Test>
class TestUnitFixture : public Base {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(api.load(TEST_UNIT_A, error)) << error;
    }
    void TearDown() override {
        if (c) api.fmi2FreeInstance(c);
        c = nullptr;
    }
    void set(fmi2ValueReference vr, double value) { ASSERT_EQ(api.fmi2SetReal(c, &vr, 1, &value), fmi2OK); }
    double get(fmi2ValueReference vr) {
        double v = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(api.fmi2GetReal(c, &vr, 1, &v), fmi2OK);
        return v;
    }
    // The instance's time (NaN where the unit does not answer).
    double time() {
        double t = std::numeric_limits<double>::quiet_NaN();
        api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t);
        return t;
    }
    // The count of the statistics line that names `what`, which the unit
    // logs at the end of the run (the instance is terminated), or -1.
    int eventCount(const char *what) {
        api.fmi2Terminate(c);
        for (const LogLine &e : host.lines) {
            if (e.message.rfind("Event count", 0) != 0) continue;
            const size_t at = e.message.find(what);
            if (at == std::string::npos) return -1;
            return std::atoi(e.message.c_str() + e.message.find(':', at) + 1);
        }
        return -1;
    }

    static inline FmiUnit api;
    FmiHost host;
    fmi2Component c = nullptr;
};
