// The Vantrel unit in a test suite: the library loaded once (its GUID read
// from its model description), one instance per test, freed after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_callbacks.h"
#include "unit_loader.h"

template <class Base = ::testing::Test>
class VantrelUnitFixture : public Base {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(api.load(VANTREL_SO, error)) << error;
        guid = discoverGuid(api);
        ASSERT_FALSE(guid.empty());
    }
    void TearDown() override {
        if (c) api.fmi2FreeInstance(c);
        c = nullptr;
    }

    static inline FmiUnit api;
    static inline std::string guid;
    FmiHost host;
    fmi2Component c = nullptr;
};
